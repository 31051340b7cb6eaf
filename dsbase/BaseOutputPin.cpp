/*
 * Links an output pin to its peer's memory transport and pushes samples and stream control across
 * that link. CheckConnect fetches the peer's IMemInputPin, CompleteConnect uses it to settle an
 * allocator, and BreakConnect gives both up. While the filter is active the allocator stays
 * committed, and the streaming thread draws buffers with GetDeliveryBuffer and hands them on with
 * Deliver. That path takes no lock, so the two pointers must not change while streaming runs.
 */
#include "dsbase/BaseOutputPin.h"

#include "dsbase/Allocator.h"
#include "dsbase/BaseFilter.h"
#include "platform/HResultMacros.h"

CBaseOutputPin::CBaseOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                               HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    // The base check also refuses a null pPin, so the query below can use the pointer directly.
    RETURN_IF_FAILED(CBasePin::CheckConnect(pPin));
    ComPtr<IMemInputPin> inputPin;
    const HRESULT hr =
        pPin->QueryInterface(IID_IMemInputPin, inputPin.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr) || !inputPin) {
        return VFW_E_NO_TRANSPORT;
    }
    m_pInputPin = std::move(inputPin);
    return S_OK;
}

HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
    if (!m_pInputPin) {
        return VFW_E_NO_TRANSPORT;
    }
    return DecideAllocator(m_pInputPin.Get(), m_pAllocator.ReleaseAndGetAddressOf());
}

HRESULT CBaseOutputPin::BreakConnect() {
    // Having no allocator is normal here: an attempt that failed before CompleteConnect is rolled
    // back through this method too.
    if (m_pAllocator) {
        RETURN_IF_FAILED(m_pAllocator->Decommit());
        m_pAllocator = nullptr;
    }
    m_pInputPin = nullptr;
    return S_OK;
}

HRESULT CBaseOutputPin::Active() {
    if (!m_pAllocator) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Commit();
}

HRESULT CBaseOutputPin::Inactive() {
    if (!m_pAllocator) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Decommit();
}

STDMETHODIMP CBaseOutputPin::EndOfStream() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::BeginFlush() {
    return E_UNEXPECTED;
}

STDMETHODIMP CBaseOutputPin::EndFlush() {
    return E_UNEXPECTED;
}

HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc) {
        return E_POINTER;
    }
    *ppAlloc = nullptr;
    // CompleteConnect arrives with m_pLock already held, so this is a second entry by the same
    // thread and needs a recursive lock.
    CAutoLock lock(m_pLock);

    // One record for both attempts: the second starts from what the first
    // DecideBufferSize left in it.
    ALLOCATOR_PROPERTIES prop = {};
    // The result is ignored on purpose: a peer such as CBaseInputPin answers E_NOTIMPL, and the
    // zeroed record then stands, with cbAlign raised from 0 to 1 below.
    pPin->GetAllocatorRequirements(&prop);
    if (prop.cbAlign == 0) {
        prop.cbAlign = 1;
    }

    ComPtr<IMemAllocator> allocator;
    HRESULT hr = pPin->GetAllocator(allocator.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr) && allocator && SUCCEEDED(OfferAllocator(pPin, allocator.Get(), &prop))) {
        *ppAlloc = allocator.Detach();
        return S_OK;
    }

    hr = InitAllocator(allocator.ReleaseAndGetAddressOf());
    // Success without an object counts as a failure, so OfferAllocator is not handed a null
    // allocator.
    if (SUCCEEDED(hr) && !allocator) {
        hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) {
        hr = OfferAllocator(pPin, allocator.Get(), &prop);
    }
    RETURN_IF_FAILED(hr);
    *ppAlloc = allocator.Detach();
    return S_OK;
}

HRESULT CBaseOutputPin::OfferAllocator(IMemInputPin* pPin, IMemAllocator* pAlloc,
                                       ALLOCATOR_PROPERTIES* pprop) {
    // The size is settled before the peer hears of the allocator, and a refusal here means it is
    // not notified at all. FALSE tells the peer that the samples are not read-only.
    RETURN_IF_FAILED(DecideBufferSize(pAlloc, pprop));
    return pPin->NotifyAllocator(pAlloc, FALSE);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    if (!ppAlloc) {
        return E_POINTER;
    }
    *ppAlloc = nullptr;
    return CreateMemoryAllocator(ppAlloc);
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
    if (!ppSample) {
        return E_POINTER;
    }
    *ppSample = nullptr;
    IMemAllocator* const pAllocator = Allocator();
    if (!pAllocator) {
        return VFW_E_NO_ALLOCATOR;
    }
    return pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    if (!pSample) {
        return E_POINTER;
    }
    IMemInputPin* const pInputPin = InputPin();
    if (!pInputPin) {
        return VFW_E_NOT_CONNECTED;
    }
    // The answer can be S_FALSE, as from a flushing CBaseInputPin, so a sending loop should stop
    // on anything but S_OK, not just on FAILED.
    return pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::DeliverEndOfStream() {
    // Stream control travels through the peer's IPin, whereas samples use its IMemInputPin.
    IPin* const pConnected = GetConnected();
    if (!pConnected) {
        return VFW_E_NOT_CONNECTED;
    }
    return pConnected->EndOfStream();
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin* const pConnected = GetConnected();
    if (!pConnected) {
        return VFW_E_NOT_CONNECTED;
    }
    return pConnected->BeginFlush();
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin* const pConnected = GetConnected();
    if (!pConnected) {
        return VFW_E_NOT_CONNECTED;
    }
    return pConnected->EndFlush();
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double dRate) {
    IPin* const pConnected = GetConnected();
    if (!pConnected) {
        return VFW_E_NOT_CONNECTED;
    }
    return pConnected->NewSegment(tStart, tStop, dRate);
}
