/*
 * Sets up the system's filter graph manager and adapts its event queue to NextEvent. Init must
 * succeed before the other calls, which use the interfaces it fetches without checking them.
 */
#include "host/graph/SystemGraphControl.h"

#include "host/graph/HrText.h"

HRESULT CSystemGraphControl::Init(std::string* pReason) {
    HRESULT hr =
        CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                         reinterpret_cast<void**>(m_pBuilder.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
        *pReason = "the filter graph manager cannot be created (" + HrText(hr) + ")";
        return hr;
    }
    hr = m_pBuilder.As(IID_IMediaControl, &m_pControl);
    if (SUCCEEDED(hr)) {
        hr = m_pBuilder.As(IID_IMediaEvent, &m_pEvent);
    }
    ComPtr<IMediaFilter> pMediaFilter;
    if (SUCCEEDED(hr)) {
        hr = m_pBuilder.As(IID_IMediaFilter, &pMediaFilter);
    }
    // No reference clock: nothing waits for presentation times.
    if (SUCCEEDED(hr)) {
        hr = pMediaFilter->SetSyncSource(nullptr);
    }
    if (FAILED(hr)) {
        *pReason = "the filter graph manager lacks an interface (" + HrText(hr) + ")";
    }
    return hr;
}

HRESULT CSystemGraphControl::NextEvent(DWORD msTimeout, LONG* pCode, LONG_PTR* pParam1) {
    long code = 0;
    LONG_PTR param1 = 0;
    LONG_PTR param2 = 0;
    const HRESULT hr = m_pEvent->GetEvent(&code, &param1, &param2, static_cast<long>(msTimeout));
    if (FAILED(hr)) {
        // Every failure is answered this way, so the caller just sees a poll without an event.
        return S_FALSE;  // E_ABORT: nothing within the timeout
    }
    *pCode = code;
    *pParam1 = param1;
    // Frees what the parameters may own, so *pParam1 is good only as a plain value, such as the
    // HRESULT of EC_ERRORABORT, and not as a pointer.
    m_pEvent->FreeEventParams(code, param1, param2);
    return S_OK;
}
