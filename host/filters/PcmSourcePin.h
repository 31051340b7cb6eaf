// CPcmSourcePin: the output pin ("Out") of a CPcmSourceFilter. It offers and
// accepts only its filter's type, and delivers the stream's buffers from a
// thread of its own or, caller-driven, from the caller of DeliverNext.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "dsbase/CritSec.h"
#include "host/filters/OneTypeOutputPin.h"
#include "platform/platform.h"

class CPcmSourceFilter;

class CPcmSourcePin : public COneTypeOutputPin {
public:
    CPcmSourcePin(CPcmSourceFilter* pFilter, CCritSec* pLock, HRESULT* phr);
    ~CPcmSourcePin() override;

    // CBasePin
    // Commits the allocator (CBaseOutputPin) and starts the streaming thread
    // (none when caller-driven). Called under the filter lock when the filter
    // leaves State_Stopped.
    HRESULT Active() override KORVO_REQUIRES(m_pLock);
    // Asks the streaming thread to stop, decommits the allocator (which
    // releases a thread waiting for a buffer) and joins the thread. The
    // thread never takes the filter lock, so joining under it is safe; a
    // thread inside Deliver returns once the downstream filter, stopped
    // before this one, refuses the sample.
    HRESULT Inactive() override KORVO_REQUIRES(m_pLock);

    // CBaseOutputPin
    // The pin's own allocator first (InitAllocator), then the base's choice:
    // the system's allocator on Windows signals a kernel object for every
    // buffer, which under Wine is a round trip to its server each time.
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
    // A CMemAllocator of this binary (CreateOwnMemoryAllocator).
    HRESULT InitAllocator(IMemAllocator** ppAlloc) override;
    // At least two buffers of exactly one buffer's bytes, alignment 1.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) override;

    // IQualityControl: a source without a clock has nothing to adjust.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;

    // One step of the stream; see CPcmSourceFilter::DeliverNext.
    HRESULT DeliverNext();

private:
    void Stream();

    CPcmSourceFilter* const m_pSource;
    std::thread m_thread;  // started by Active, joined by Inactive
    std::atomic<bool> m_bStopRequested{false};
    // The run's progress: reset by Active, then used only by the thread that
    // delivers (the streaming thread, or the caller of DeliverNext).
    uint64_t m_cFramesSent = 0;
    bool m_bStarted = false;  // OnStart has run
    bool m_bFirstBuffer = true;
    bool m_bEnded = false;  // end-of-stream delivered
};
