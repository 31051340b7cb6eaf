/*
 * Answers both what the pin offers and what it accepts from one media type, read through the
 * filter's pointer on every call, so a change the filter makes to that type counts from the next
 * call without touching the pin.
 */
#include "host/filters/OneTypeOutputPin.h"

COneTypeOutputPin::COneTypeOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                                     HRESULT* phr, LPCWSTR pName, const CMediaType* pmtOffered)
    : CBaseOutputPin(pObjectName, pFilter, pLock, phr, pName), m_pmtOffered(pmtOffered) {}

HRESULT COneTypeOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) {
        return E_POINTER;
    }
    return *pmt == *m_pmtOffered ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT COneTypeOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!pMediaType) {
        return E_POINTER;
    }
    if (iPosition < 0) {
        return E_INVALIDARG;
    }
    if (iPosition > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return pMediaType->Set(*m_pmtOffered);
}
