/*
 * Connects the filter to its downstream peer, with types and buffer sizes decided by the filter.
 * Everything about types depends on the input: until that is connected, this pin offers no types
 * and refuses both types and connections. Quality messages travel the other way, from downstream
 * to the filter and, if it passes them on, through the input pin. Seeking requests are likewise
 * answered through the input pin.
 */
#include "dsbase/TransformOutputPin.h"

#include <cstring>

#include "dsbase/TransformFilter.h"
#include "platform/HResultMacros.h"

CTransformOutputPin::CTransformOutputPin(LPCWSTR pObjectName, CTransformFilter* pTransformFilter,
                                         HRESULT* phr, LPCWSTR pName, CTransformInputPin* pInput)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter),
      m_Seeking(GetOwner(), pInput) {}

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // m_Seeking was built with this pin's GetOwner(), so the reference taken here counts on the
    // pin.
    if (IsEqualIID(riid, IID_IMediaSeeking)) {
        return GetInterface(static_cast<IMediaSeeking*>(&m_Seeking), ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTransformOutputPin::QueryId(LPWSTR* Id) {
    if (!Id) {
        return E_POINTER;
    }
    // An array, not a pointer, so sizeof covers the text and its terminator: 4 characters, 8 bytes
    // with a two-byte WCHAR.
    static const WCHAR kId[] = L"Out";
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kId)));
    if (!*Id) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(*Id, kId, sizeof(kId));
    return S_OK;
}

namespace {

bool IsMainInputConnected(const CTransformInputPin* pInput) {
    return pInput && pInput->IsConnected();
}

}  // namespace

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
    // The output type is derived from the input type, so the input has to be connected first. The
    // filter's hook is not called when it is not.
    if (!IsMainInputConnected(m_pTransformFilter->m_pInput)) {
        return E_UNEXPECTED;
    }
    m_pTransformFilter->AssertFilterLockHeld();
    RETURN_IF_FAILED(m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin));
    return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
    m_pTransformFilter->AssertFilterLockHeld();
    // As on the input pin, the filter's answer cannot hold up the disconnection.
    m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
    m_pTransformFilter->AssertFilterLockHeld();
    // A failure here returns before the base class settles the allocator with the peer.
    RETURN_IF_FAILED(m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin));
    return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* pmtOut) {
    CTransformInputPin* const pInput = m_pTransformFilter->m_pInput;
    if (!IsMainInputConnected(pInput)) {
        return E_INVALIDARG;
    }
    return m_pTransformFilter->CheckTransform(&pInput->CurrentMediaType(), pmtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
    // The type is stored before the filter's hook runs, so the hook can read it from the pin.
    RETURN_IF_FAILED(CBasePin::SetMediaType(pmt));
    m_pTransformFilter->AssertFilterLockHeld();
    return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    // A success code that ends the enumeration: the caller sees an empty list, not an error.
    if (!IsMainInputConnected(m_pTransformFilter->m_pInput)) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

STDMETHODIMP CTransformOutputPin::Notify(IBaseFilter* /*pSender*/, Quality q) {
    const HRESULT hr = m_pTransformFilter->AlterQuality(q);
    // Any answer but S_FALSE, success or failure, means the filter has dealt with the message and
    // it goes no further.
    if (hr != S_FALSE) {
        return hr;
    }
    CTransformInputPin* const pInput = m_pTransformFilter->m_pInput;
    if (!pInput) {
        return VFW_E_NOT_FOUND;
    }
    return pInput->PassNotify(q);
}
