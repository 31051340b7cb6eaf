// COneTypeOutputPin: an output pin that offers and accepts exactly one media
// type, the shape of every source the host kit and its tests build. The type
// belongs to the filter, which may change it while stopped.
#pragma once

#include "dsbase/BaseOutputPin.h"
#include "dsbase/MediaType.h"

class COneTypeOutputPin : public CBaseOutputPin {
public:
    // pmtOffered is the filter's and must outlive the pin.
    COneTypeOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                      LPCWSTR pName, const CMediaType* pmtOffered);

    // CBasePin
    // Exactly the offered type (CMediaType equality); VFW_E_TYPE_NOT_ACCEPTED.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Position 0: the offered type; then VFW_S_NO_MORE_ITEMS.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

private:
    const CMediaType* const m_pmtOffered;
};
