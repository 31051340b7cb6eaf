// CStressSource: an endless numbered stream for the stress run, one output
// pin ("Out"). A main source delivers main samples (times, media times,
// varying lengths, now and then its type); a mixing source delivers the
// samples of one mixing stream. Sequence numbers run on across runs, so that
// every sample of a source is unique for its life.
//
// Streaming thread: started by Run (when connected and not yet streaming),
// ended by Stop, which joins it. A mixing source starts its stream over in
// every run from stopped, as the graph's sources do: an end-of-stream asked
// for or sent before the stop is forgotten (sequence numbers run on). Each sample's result is
// handed to the observer together with whether the receiving pin queued it, which the queued probe
// tells by its total moving across the Receive call: only this thread delivers to that pin, so
// nothing else moves it meanwhile.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "dsbase/BaseFilter.h"
#include "dsbase/BaseOutputPin.h"
#include "dsbase/ComPtr.h"
#include "dsbase/CritSec.h"
#include "dsbase/MediaType.h"
#include "host/filters/OneTypeOutputPin.h"
#include "platform/platform.h"

class CStressSource;

class CStressSourcePin : public COneTypeOutputPin {
public:
    CStressSourcePin(CStressSource* pSource, CCritSec* pLock, HRESULT* phr);

    // CBaseOutputPin
    // Three buffers of the stream's largest sample.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) override;

private:
    CStressSource* const m_pSource;
};

// What became of one delivered sample.
struct CDelivery {
    uint32_t seq = 0;
    HRESULT hr = S_OK;
    bool bQueued = false;            // the receiving pin's queued total moved
    bool bAfterEndOfStream = false;  // this source had sent end-of-stream before
};

class CStressSource : public CBaseFilter {
public:
    enum class Kind { Main, Mixing };

    // A new source of mixing stream `input` (ignored for Kind::Main) offering
    // mt, with one reference held by the result.
    static ComPtr<CStressSource> Create(Kind kind, int input, const CMediaType& mt);
    ~CStressSource() override;

    // Configuration; only while stopped.
    void SetOffered(const CMediaType& mt);
    // Reads the receiving pin's total of queued samples; without it no sample
    // counts as queued.
    void SetQueuedProbe(std::function<LONG()> probe);
    // Called on the streaming thread after each Receive.
    void SetObserver(std::function<void(const CDelivery&)> observer);
    // Main streams: after sample seq - 1 the thread sends end-of-stream and
    // ends. UINT32_MAX (the default) streams on. Forgets an end-of-stream sent
    // before, so that the next run can end again.
    void SetLastSeq(uint32_t seq);

    // Any time: end-of-stream after n more samples, sent by the streaming
    // thread, which then goes on delivering (more slowly) samples that the
    // receiving pin must no longer queue.
    void RequestEndOfStream(uint32_t n);
    // Only while the thread cannot send one (stopped, or held by Flush):
    // forgets an end-of-stream sent or asked for, as the receiving pin does
    // when its stream starts over (a stop, a flush, a disconnection).
    void ForgetEndOfStream();

    // Any time: while stalled, the streaming thread delivers nothing, as an
    // upstream filter that starves does (no end-of-stream either).
    void SetStalled(bool bStalled) { m_bStalled = bStalled; }

    // A seek, on the caller's thread: BeginFlush downstream, the streaming
    // thread held out of the stream (a Receive it is in returns first), then
    // EndFlush and NewSegment; the stream starts over, forgetting an
    // end-of-stream sent before. The first failure is answered.
    HRESULT Flush(REFERENCE_TIME tStart);

    // Samples handed to Receive so far (any result), and the next seq.
    uint32_t Delivered() const { return m_cDelivered.load(); }
    // Raised before the end-of-stream call, and once it has returned.
    bool EndOfStreamStarted() const { return m_bEndOfStreamStarted.load(); }
    bool EndOfStreamSent() const { return m_bEndOfStreamSent.load(); }
    HRESULT EndOfStreamResult() const { return m_hrEndOfStream.load(); }
    // End-of-streams sent over the source's life.
    uint32_t EndOfStreamCount() const { return m_cEndOfStreams.load(); }

    CStressSourcePin* OutputPin() { return m_pPin.get(); }
    CMediaType Offered() const;

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // CBaseFilter
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

private:
    friend class CStressSourcePin;

    CStressSource(Kind kind, int input, const CMediaType& mt, HRESULT* phr);
    LONG BufferSize() const;
    void StreamingThread();
    // One sample through the allocator to the downstream pin. FALSE when no
    // buffer could be had (the allocator is decommitted: stopping).
    bool DeliverOne();
    void SendEndOfStream();

    const Kind m_kind;
    const int m_input;
    CCritSec m_csFilter;
    std::unique_ptr<CStressSourcePin> m_pPin;

    // Configuration: written only while stopped (no thread), read by it.
    CMediaType m_mtOffered;
    std::function<LONG()> m_probe;
    std::function<void(const CDelivery&)> m_observer;
    uint32_t m_lastSeq = UINT32_MAX;

    std::atomic<uint32_t> m_cDelivered{0};
    // Delivered count after which end-of-stream goes out; UINT32_MAX none.
    std::atomic<uint32_t> m_endOfStreamAt{UINT32_MAX};
    std::atomic<bool> m_bEndOfStreamStarted{false};
    std::atomic<bool> m_bEndOfStreamSent{false};
    std::atomic<uint32_t> m_cEndOfStreams{0};
    std::atomic<HRESULT> m_hrEndOfStream{S_FALSE};
    std::atomic<bool> m_bStopRequested{false};
    std::atomic<bool> m_bStalled{false};
    // Flush asks the thread to stay out of the stream; the thread says when
    // it does.
    std::atomic<bool> m_bHoldForFlush{false};
    std::atomic<bool> m_bHeld{false};
    // While the streaming thread runs (it ends by itself after a main
    // stream's last sample).
    std::atomic<bool> m_bStreaming{false};
    std::thread m_thread;  // started and joined by application threads under m_csFilter
};
