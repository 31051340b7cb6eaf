// CTestSinkFilter: a renderer for tests with one input pin ("In"). It records,
// in order and thread-safely, every sample it takes (bytes, lengths, times,
// media times, type, flags, stream id), every end-of-stream, flush and new
// segment. Its Receive can be made to refuse with a given HRESULT or to block
// until released; its allocator negotiation can be shaped for DecideAllocator
// tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dsbase/Allocator.h"
#include "dsbase/BaseFilter.h"
#include "dsbase/BaseInputPin.h"
#include "dsbase/ComPtr.h"
#include "dsbase/CritSec.h"
#include "dsbase/MediaType.h"
#include "platform/platform.h"

// What the sink saw of one sample.
struct CReceivedSample {
    std::vector<BYTE> data;     // GetActualDataLength bytes from GetPointer
    bool bNullPointer = false;  // GetPointer gave NULL (data stays empty)
    LONG lActual = 0;
    LONG lSize = 0;
    HRESULT hrTime = E_FAIL;  // what GetTime answered
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    HRESULT hrMediaTime = E_FAIL;  // what GetMediaTime answered
    LONGLONG tMediaStart = 0;
    LONGLONG tMediaStop = 0;
    std::optional<CMediaType> mediaType;  // from GetMediaType, when it gave one
    bool bDiscontinuity = false;
    bool bSyncPoint = false;
    bool bPreroll = false;
    bool bHasSample2 = false;       // the sample answered IMediaSample2
    DWORD dwStreamId = 0;           // as the base input pin read it
    DWORD dwSampleFlags = 0;        // likewise
    std::thread::id receiveThread;  // the thread that delivered it
};

// One recorded event, in arrival order.
struct CSinkEvent {
    enum class Kind { Sample, EndOfStream, BeginFlush, EndFlush, NewSegment };
    Kind kind;
    size_t iSample = 0;         // Kind::Sample: index into Samples()
    REFERENCE_TIME tStart = 0;  // Kind::NewSegment
    REFERENCE_TIME tStop = 0;
    double dRate = 0;
};

// An allocator whose SetProperties can refuse its first proposals, and which
// counts them.
class CTestAllocator : public CMemAllocator {
public:
    static ComPtr<CTestAllocator> Create();
    // The next cRefusals calls of SetProperties answer hr and change nothing.
    void RefuseSetProperties(int cRefusals, HRESULT hr = E_FAIL);
    // From now on SetProperties grants buffers of at most cbMax bytes (a
    // larger request gets cbMax, and succeeds); below 0 lifts the limit.
    void LimitBufferSize(LONG cbMax);
    int SetPropertiesCalls() const;

    // IMemAllocator
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                               ALLOCATOR_PROPERTIES* pActual) override;

private:
    explicit CTestAllocator(HRESULT* phr);
    mutable std::mutex m_mutex;  // guards the four below
    int m_cRefusals = 0;
    HRESULT m_hrRefusal = E_FAIL;
    LONG m_cbMaxBuffer = -1;
    int m_cSetProperties = 0;
};

class CTestSinkFilter;

class CTestSinkPin : public CBaseInputPin {
public:
    CTestSinkPin(CTestSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr);

    // CBasePin
    // The sink's predicate; default accepts everything.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Receive blocks only between Active and Inactive; Inactive also releases
    // a blocked Receive, then runs the base (decommit).
    HRESULT Active() override KORVO_REQUIRES(m_pLock);
    HRESULT Inactive() override KORVO_REQUIRES(m_pLock);

    // IMemInputPin
    // The sink's own allocator when it has one, otherwise the base's.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    // The requirements set on the sink, or E_NOTIMPL.
    STDMETHODIMP GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // Base checks (their refusal is answered); then the configured refusal;
    // then the sample is recorded; then, if blocking, waits until released
    // (Unblock, BeginFlush, Stop, or the block timeout); S_OK.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    // S_OK: this renderer may hold a sample back.
    STDMETHODIMP ReceiveCanBlock() override { return S_OK; }

    // IPin
    // Recorded; EC_COMPLETE to the graph unless the filter is stopped. S_OK.
    STDMETHODIMP EndOfStream() override;
    // Recorded; BeginFlush also releases a blocked Receive.
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

private:
    CTestSinkFilter* m_pSink;
};

class CTestSinkFilter : public CBaseFilter {
public:
    static ComPtr<CTestSinkFilter> Create();
    ~CTestSinkFilter() override;

    // Configuration; set it before connecting or streaming.
    // Types the input accepts: S_OK accepts. nullptr accepts everything.
    void SetAccept(std::function<HRESULT(const CMediaType*)> accept);
    // Answer of GetAllocatorRequirements (default E_NOTIMPL).
    void SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props);
    // Called on the delivering thread at the start of each EndOfStream, as a
    // renderer calls back upstream (its position, its clock) from there.
    void SetEndOfStreamHook(std::function<void()> hook);
    // GetAllocator hands out this CTestAllocator instead of the base's.
    ComPtr<CTestAllocator> UseOwnAllocator();

    // Receive behaviour; may change at any time from any thread.
    // Every Receive answers hr after the base checks, without recording.
    // S_OK restores normal taking.
    void SetReceiveResult(HRESULT hr);
    // While on, each Receive waits after recording its sample until Unblock
    // (or BeginFlush, Stop, or timeout: then ReceiveTimedOut() tells).
    void BlockReceive(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void Unblock();
    // TRUE once a Receive is waiting in the block (within timeout).
    bool WaitForBlockedReceive(std::chrono::milliseconds timeout);
    bool ReceiveTimedOut();

    // Records, copied out under the sink's lock.
    std::vector<CReceivedSample> Samples();
    std::vector<CSinkEvent> Events();
    size_t SampleCount();
    int EndOfStreamCount();
    int RefusedCount();  // samples answered with SetReceiveResult's code
    void Clear();
    // TRUE once n samples (WaitForSamples) or an end-of-stream are recorded,
    // within timeout.
    bool WaitForSamples(size_t n, std::chrono::milliseconds timeout);
    bool WaitForEndOfStream(std::chrono::milliseconds timeout);

    // The allocator of the last NotifyAllocator (AddRef'd), its properties
    // then, and the read-only flag.
    ComPtr<IMemAllocator> NotifiedAllocator();
    ALLOCATOR_PROPERTIES NotifiedProperties();
    bool NotifiedReadOnly();

    CTestSinkPin* InputPin() { return m_pPin.get(); }

    // CBaseFilter
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

private:
    friend class CTestSinkPin;
    explicit CTestSinkFilter(HRESULT* phr);

    void RecordSample(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props);
    void RecordEvent(CSinkEvent event);
    // Runs the end-of-stream hook, if any, outside m_mutex.
    void RunEndOfStreamHook();
    // Blocks the calling Receive as configured.
    void WaitWhileBlocked();
    // Ends every block in progress (flush, stop).
    void ReleaseBlocked();
    void SetInactive(bool bInactive);

    CCritSec m_csFilter;
    std::unique_ptr<CTestSinkPin> m_pPin;

    // Everything below is guarded by m_mutex; m_cv signals any change.
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::function<HRESULT(const CMediaType*)> m_accept;
    std::function<void()> m_endOfStreamHook;
    std::optional<ALLOCATOR_PROPERTIES> m_requirements;
    ComPtr<CTestAllocator> m_ownAllocator;
    HRESULT m_hrReceive = S_OK;
    bool m_bBlock = false;
    std::chrono::milliseconds m_blockTimeout{10000};
    unsigned m_cReleases = 0;  // bumped by Unblock, BeginFlush, Stop
    bool m_bInactive = false;  // between Inactive and the next Active
    int m_cBlocked = 0;        // Receives waiting in the block now
    bool m_bTimedOut = false;
    std::vector<CReceivedSample> m_Samples;
    std::vector<CSinkEvent> m_Events;
    int m_cEndOfStream = 0;
    int m_cRefused = 0;
    ComPtr<IMemAllocator> m_notifiedAllocator;
    ALLOCATOR_PROPERTIES m_notifiedProps = {};
    bool m_bNotifiedReadOnly = false;
};
