// CTestSourceFilter: a push source with one output pin ("Out") for tests. It
// offers one media type and delivers a list of CSampleDesc through its
// allocator, either on its own streaming thread after Run, or one sample at a
// time on the caller's thread (Deliver). Every Receive result is recorded.
//
// Streaming thread: started by Run (from stopped or paused, once per run);
// delivers the list in order, then EndOfStream if asked; ends early on Stop,
// and on the first result other than S_OK unless SetStopOnFailure(false).
//
// Stop: marks the thread to end, stops the filter (which decommits the
// allocator, so a thread waiting for a buffer ends at once), then waits for
// the thread at most StopTimeout. A thread still inside a downstream Receive
// then (the downstream filter was not stopped first) makes Stop answer
// S_FALSE: the thread is joined later, by the next Pause from stopped (which
// answers VFW_E_WRONG_STATE while it still runs) or by the destructor. A real graph stops
// downstream first, so this does not happen there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dsbase/BaseFilter.h"
#include "dsbase/BaseOutputPin.h"
#include "dsbase/ComPtr.h"
#include "dsbase/CritSec.h"
#include "dsbase/MediaType.h"
#include "host/filters/OneTypeOutputPin.h"
#include "platform/platform.h"
#include "testkit/SampleDesc.h"

class CTestSourceFilter;

class CTestSourcePin : public COneTypeOutputPin {
public:
    CTestSourcePin(CTestSourceFilter* pFilter, CCritSec* pLock, HRESULT* phr);

    // CBaseOutputPin
    // Asks for the source's buffer count and buffers big enough for its
    // largest sample (at least what downstream requires); E_FAIL when the
    // allocator grants less.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) override;

private:
    CTestSourceFilter* m_pSource;
};

class CTestSourceFilter : public CBaseFilter {
public:
    // A new source offering mt, with one reference held by the result.
    static ComPtr<CTestSourceFilter> Create(const CMediaType& mt,
                                            std::vector<CSampleDesc> samples = {});
    ~CTestSourceFilter() override;

    // Configuration; change it only while stopped (not under any lock the
    // streaming thread reads it with). The buffer size is agreed when the pin
    // connects: give the samples (or SetMinBufferSize) before connecting, or a
    // larger sample later is answered VFW_E_BUFFER_OVERFLOW.
    void SetSamples(std::vector<CSampleDesc> samples);
    // EndOfStream after the last sample of the thread's list. Default off.
    void SetEndOfStream(bool bDeliver);
    // Whether Run starts the streaming thread. Default on.
    void SetAutoStream(bool bAuto);
    // Whether the thread ends at the first result other than S_OK. Default on.
    void SetStopOnFailure(bool bStop);
    // Buffers asked for in DecideBufferSize (default 2) and the least buffer
    // size (default 1 byte; the largest sample raises it).
    void SetBufferCount(LONG cBuffers);
    void SetMinBufferSize(LONG cbBuffer);
    // How long Stop waits for the thread. Default 10 s.
    void SetStopTimeout(std::chrono::milliseconds timeout);

    // Delivery on the caller's thread: sample i of the list, through the
    // allocator (the filter must be paused or running). Answers and records
    // the downstream result (or the failure that kept the sample from being
    // sent).
    HRESULT Deliver(size_t i);
    // Stream control downstream, on the caller's thread.
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // One entry per delivered sample, in delivery order (both ways of
    // delivering). Thread-safe.
    std::vector<HRESULT> Results();
    // The result of the thread's EndOfStream; S_FALSE when none was sent.
    HRESULT EndOfStreamResult();
    // Waits until k results are recorded or the streaming thread has ended;
    // TRUE when k were recorded.
    bool WaitForDelivered(size_t k, std::chrono::milliseconds timeout);
    // Waits until no streaming thread is running (TRUE), at most timeout.
    bool WaitForFinished(std::chrono::milliseconds timeout);
    // Clears the recorded results.
    void ClearResults();

    CTestSourcePin* OutputPin();
    CMediaType OfferedType() const { return m_mtOffered; }

    // IMediaFilter
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // CBaseFilter
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

private:
    friend class CTestSourcePin;

    CTestSourceFilter(const CMediaType& mt, std::vector<CSampleDesc> samples, HRESULT* phr);

    void StreamingThread();
    HRESULT DeliverDesc(const CSampleDesc& desc);
    void Record(HRESULT hr);
    // Joins a finished thread; false when one is still running after timeout.
    bool ReapThread(std::chrono::milliseconds timeout);
    LONG LargestSample() const;

    CCritSec m_csFilter;
    std::unique_ptr<CTestSourcePin> m_pPin;
    const CMediaType m_mtOffered;

    // Configuration: written only while stopped, read by the thread.
    std::vector<CSampleDesc> m_Samples;
    bool m_bEndOfStream = false;
    bool m_bAutoStream = true;
    bool m_bStopOnFailure = true;
    LONG m_cBuffers = 2;
    LONG m_cbMinBuffer = 1;
    std::chrono::milliseconds m_stopTimeout{10000};

    // Results and the thread's life; guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_cvChanged;
    std::vector<HRESULT> m_Results;
    HRESULT m_hrEndOfStream = S_FALSE;
    bool m_bThreadRunning = false;
    bool m_bStopRequested = false;
    std::thread m_thread;  // joined only by the application thread
};
