/*
 * Takes samples, stream control and connection calls from upstream and passes them to the owning
 * filter. Receive and EndOfStream serialise on m_csReceive, while the flush calls take m_csFilter,
 * so a flush can begin while a delivery is still blocked downstream. In the connection hooks the
 * filter answers first and the base class follows; for a media type the base stores it before the
 * filter hears of it.
 */
#include "dsbase/TransformInputPin.h"

#include <cstring>
#include <cwchar>

#include "dsbase/TransformFilter.h"
#include "platform/HResultMacros.h"

namespace {

HRESULT CopyId(LPCWSTR pId, LPWSTR* Id) {
    if (!Id) {
        return E_POINTER;
    }
    // Counts the terminator: "In" needs (2 + 1) characters, 6 bytes with a two-byte WCHAR. The
    // caller frees the copy with CoTaskMemFree.
    const size_t cb = (std::wcslen(pId) + 1) * sizeof(WCHAR);
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
    if (!*Id) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(*Id, pId, cb);
    return S_OK;
}

}  // namespace

CTransformInputPin::CTransformInputPin(LPCWSTR pObjectName, CTransformFilter* pTransformFilter,
                                       HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

STDMETHODIMP CTransformInputPin::QueryId(LPWSTR* Id) {
    return CopyId(L"In", Id);
}

HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
    m_pTransformFilter->AssertFilterLockHeld();
    RETURN_IF_FAILED(m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin));
    return CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
    m_pTransformFilter->AssertFilterLockHeld();
    // The result is ignored so that the base class's part of the disconnection runs in any case.
    m_pTransformFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
    m_pTransformFilter->AssertFilterLockHeld();
    RETURN_IF_FAILED(m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin));
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) {
    const HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
    // Compared with S_OK rather than tested with FAILED, so S_FALSE is a refusal too.
    if (hr != S_OK) {
        return hr;
    }
    // Without a connected output the input type stands alone; the output's own CheckMediaType
    // later tests the pair.
    CTransformOutputPin* const pOutput = m_pTransformFilter->m_pOutput;
    if (pOutput && pOutput->IsConnected()) {
        return m_pTransformFilter->CheckTransform(pmt, &pOutput->CurrentMediaType());
    }
    return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* pmt) {
    // Stored first, so the filter's hook already finds the new type in CurrentMediaType.
    RETURN_IF_FAILED(CBasePin::SetMediaType(pmt));
    m_pTransformFilter->AssertFilterLockHeld();
    return m_pTransformFilter->SetMediaType(PINDIR_INPUT, pmt);
}

HRESULT CTransformInputPin::CheckStreaming() {
    CTransformOutputPin* const pOutput = m_pTransformFilter->m_pOutput;
    if (!pOutput || !pOutput->IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    return CBaseInputPin::CheckStreaming();
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample) {
    // Held until downstream returns, which makes Stop wait before it takes the output's allocator
    // away.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // A success code such as S_FALSE also keeps the sample from the filter and goes back upstream.
    if (hr == S_OK) {
        hr = m_pTransformFilter->Receive(pSample);
    }
    return hr;
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
    // Waits for a sample in progress, so the end of stream cannot overtake it.
    CAutoLock lock(&m_pTransformFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr == S_OK) {
        hr = m_pTransformFilter->EndOfStream();
    }
    return hr;
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
    // Not m_csReceive: a streaming thread may hold that while blocked downstream, and this flush
    // is what releases it.
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    CTransformOutputPin* const pOutput = m_pTransformFilter->m_pOutput;
    if (!IsConnected() || !pOutput || !pOutput->IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    // This pin must refuse samples before downstream releases the blocked thread, or that thread
    // could bring in new ones. It also lets the filter's Receive see the flush when Transform
    // gives up.
    RETURN_IF_FAILED(CBaseInputPin::BeginFlush());
    return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    CTransformOutputPin* const pOutput = m_pTransformFilter->m_pOutput;
    if (!IsConnected() || !pOutput || !pOutput->IsConnected()) {
        return VFW_E_NOT_CONNECTED;
    }
    // The reverse of BeginFlush: downstream is ready again before this pin accepts samples. If it
    // fails, this pin goes on flushing.
    RETURN_IF_FAILED(m_pTransformFilter->EndFlush());
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                            double dRate) {
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}
