/*
 * Turns the filter's bytes into timed samples and pushes them downstream. Active resets the state
 * of the run and then either starts a thread, whose loop calls DeliverNext until it answers
 * anything but S_OK, or leaves those calls to the host. DeliverNext takes a buffer from the
 * allocator agreed on at connection, has the filter fill it, stamps it and delivers it. Inactive
 * ends the run by raising the stop flag, calling the base class and joining the thread, in that
 * order.
 */
#include "host/filters/PcmSourcePin.h"

#include <cstdio>
#include <string>
#include <system_error>

#include "dsbase/Allocator.h"
#include "dsbase/ComPtr.h"
#include "host/filters/PcmSourceFilter.h"
#include "platform/HResultMacros.h"

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
constexpr LONG kBuffers = 2;

// Start time of a frame in 100 ns units, rounded down. Whole seconds and the remaining frames are
// scaled apart to keep the products small: frame 66150 at 44100 Hz gives 10000000 + 5000000.
REFERENCE_TIME FrameTime(uint64_t frame, uint32_t rate) {
    return static_cast<REFERENCE_TIME>(frame / rate * kUnitsPerSecond +
                                       frame % rate * kUnitsPerSecond / rate);
}

}  // namespace

CPcmSourcePin::CPcmSourcePin(CPcmSourceFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : COneTypeOutputPin(L"PCM source pin", pFilter, pLock, phr, L"Out", &pFilter->m_mt),
      m_pSource(pFilter) {}

CPcmSourcePin::~CPcmSourcePin() {
    // The filter is stopped before it is destroyed; this only covers a filter
    // destroyed while active.
    m_bStopRequested = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

// Tries the pin's own allocator first; if creating, sizing or announcing it fails, the base class
// decides instead.
HRESULT CPcmSourcePin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc) {
        return E_POINTER;
    }
    *ppAlloc = nullptr;
    ALLOCATOR_PROPERTIES prop = {};
    // The result is not checked: prop starts zeroed, and DecideBufferSize raises whatever is too
    // small.
    pPin->GetAllocatorRequirements(&prop);
    if (prop.cbAlign == 0) {
        prop.cbAlign = 1;
    }
    ComPtr<IMemAllocator> pAlloc;
    HRESULT hr = InitAllocator(pAlloc.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(pAlloc.Get(), &prop);
    }
    if (SUCCEEDED(hr)) {
        hr = pPin->NotifyAllocator(pAlloc.Get(), FALSE);
    }
    if (SUCCEEDED(hr)) {
        *ppAlloc = pAlloc.Detach();
        return S_OK;
    }
    return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
}

HRESULT CPcmSourcePin::InitAllocator(IMemAllocator** ppAlloc) {
    return CreateOwnMemoryAllocator(ppAlloc);
}

HRESULT CPcmSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    if (!pAlloc || !pprop) {
        return E_POINTER;
    }
    ALLOCATOR_PROPERTIES request = *pprop;
    request.cbBuffer = m_pSource->BufferBytes();
    // A larger count asked for downstream is kept.
    if (request.cBuffers < kBuffers) {
        request.cBuffers = kBuffers;
    }
    if (request.cbAlign <= 0) {
        request.cbAlign = 1;
    }
    ALLOCATOR_PROPERTIES actual = {};
    RETURN_IF_FAILED(pAlloc->SetProperties(&request, &actual));
    // Every buffer must take a whole buffer's worth of frames.
    return actual.cbBuffer >= m_pSource->BufferBytes() && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

STDMETHODIMP CPcmSourcePin::Notify(IBaseFilter* pSender, Quality q) {
    (void)q;
    return pSender ? S_OK : E_POINTER;
}

HRESULT CPcmSourcePin::Active() {
    RETURN_IF_FAILED(CBaseOutputPin::Active());
    if (m_thread.joinable()) {
        // Assigning a new thread to a std::thread that is still joinable would terminate the
        // process.
        m_thread.join();  // a thread that ended by itself in the previous run
    }
    // The state is reset before the thread starts, because DeliverNext reads it there without a
    // lock.
    m_bStopRequested = false;
    m_pSource->SetLastError(std::string());
    m_pSource->m_cFramesDelivered = 0;
    m_cFramesSent = 0;
    m_bStarted = false;
    m_bFirstBuffer = true;
    m_bEnded = false;
    if (m_pSource->m_bCallerDriven) {
        return S_OK;
    }
    try {
        m_thread = std::thread([this] { Stream(); });
    } catch (const std::system_error&) {
        // Takes back the base class's activation, since the pin reports failure.
        CBaseOutputPin::Inactive();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CPcmSourcePin::Inactive() {
    // The flag goes up first, so that a delivery failing because of this stop is not reported as
    // an error. The join comes last: the base class's decommit releases a thread that waits for a
    // buffer, and joining before it could wait forever.
    m_bStopRequested = true;
    const HRESULT hr = CBaseOutputPin::Inactive();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return hr;
}

void CPcmSourcePin::Stream() {
    while (!m_bStopRequested && DeliverNext() == S_OK) {
    }
}

HRESULT CPcmSourcePin::DeliverNext() {
    if (m_bEnded) {
        return S_FALSE;
    }
    std::string reason;
    HRESULT hr = S_OK;
    if (!m_bStarted) {
        hr = m_pSource->OnStart(&reason);
        if (FAILED(hr)) {
            m_pSource->SetLastError(reason);
            m_pSource->NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
        // Set only after success, so that OnStart is not repeated for the later buffers of the
        // run.
        m_bStarted = true;
    }
    const WavFormat& format = m_pSource->Format();
    const LONG cbBuffer = m_pSource->BufferBytes();
    ComPtr<IMediaSample> pSample;
    // A failure means decommitted: the filter is stopping.
    RETURN_IF_FAILED(GetDeliveryBuffer(pSample.ReleaseAndGetAddressOf(), nullptr, nullptr, 0));
    BYTE* pb = nullptr;
    if (FAILED(pSample->GetPointer(&pb)) || !pb || pSample->GetSize() < cbBuffer) {
        m_pSource->SetLastError("the allocator gave an unusable buffer");
        m_pSource->NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        return E_FAIL;
    }
    LONG cbFilled = 0;
    hr = m_pSource->FillBuffer(pb, cbBuffer, &cbFilled, &reason);
    if (FAILED(hr)) {
        m_pSource->SetLastError(reason);
        m_pSource->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    if (cbFilled > 0) {
        pSample->SetActualDataLength(cbFilled);
        REFERENCE_TIME tStart = FrameTime(m_cFramesSent, format.nSamplesPerSec);
        // Both times come from the running frame total, so each stop time equals the next start
        // time and rounding errors do not add up.
        m_cFramesSent += static_cast<uint64_t>(cbFilled) / format.nBlockAlign;
        REFERENCE_TIME tStop = FrameTime(m_cFramesSent, format.nSamplesPerSec);
        pSample->SetTime(&tStart, &tStop);
        pSample->SetSyncPoint(TRUE);
        pSample->SetDiscontinuity(m_bFirstBuffer ? TRUE : FALSE);
        m_bFirstBuffer = false;
        hr = Deliver(pSample.Get());
        pSample.Reset();
        if (hr != S_OK) {
            // S_FALSE: downstream wants no more (flushing). A stopped or
            // stopping downstream filter is part of a graph stop, which
            // stops the filters downstream first: no error either.
            if (FAILED(hr) && hr != VFW_E_WRONG_STATE && hr != VFW_E_NOT_COMMITTED &&
                !m_bStopRequested && !m_pSource->IsStopped()) {
                char text[64];
                std::snprintf(text, sizeof(text), "delivery refused downstream (0x%08lX)",
                              static_cast<unsigned long>(hr));
                m_pSource->SetLastError(text);
                m_pSource->NotifyEvent(EC_ERRORABORT, hr, 0);
            }
            // S_FALSE from downstream is not passed on as it is, because callers of DeliverNext
            // take it for the end of the stream.
            return FAILED(hr) ? hr : VFW_E_WRONG_STATE;
        }
        // Counts a buffer only once downstream has accepted it.
        m_pSource->m_cFramesDelivered = m_cFramesSent;
        // A full buffer may still have been the last: data of exactly two buffers gives S_OK
        // twice, then a third call fills 0 bytes and ends the stream.
        if (cbFilled == cbBuffer) {
            return S_OK;
        }
        // A remainder was the last buffer.
    }
    pSample.Reset();
    // A stop that arrives during the last buffer ends the run without end-of-stream.
    if (m_bStopRequested) {
        return VFW_E_WRONG_STATE;
    }
    m_bEnded = true;
    DeliverEndOfStream();
    return S_FALSE;
}
