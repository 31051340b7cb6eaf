/*
 * Plays the downstream end of a connection: it accepts samples, records what arrived and in which
 * order, and lets a test refuse, block or hook the calls. The pin does the streaming work and
 * keeps its results in the filter, where m_mutex guards settings and records alike. One condition
 * variable, m_cv, serves both blocked Receive calls and tests waiting for progress. Set up
 * allocators and the type check before connecting, since they are consulted while the connection
 * is negotiated.
 */
#include "testkit/TestSinkFilter.h"

#include <utility>

namespace {

// {6B0E3C42-2D7A-4F0E-9C51-5A3D0B7E1A02}, a class identifier of our own.
constexpr CLSID kClsidTestSink = {
    0x6b0e3c42, 0x2d7a, 0x4f0e, {0x9c, 0x51, 0x5a, 0x3d, 0x0b, 0x7e, 0x1a, 0x02}};

}  // namespace

// CTestAllocator

CTestAllocator::CTestAllocator(HRESULT* phr) : CMemAllocator(L"test allocator", NULL, phr) {}

ComPtr<CTestAllocator> CTestAllocator::Create() {
    HRESULT hr = S_OK;
    return ComPtr<CTestAllocator>(new CTestAllocator(&hr));
}

// The next cRefusals calls of SetProperties answer hr, then calls reach the base class again. A
// new call replaces whatever count was left.
void CTestAllocator::RefuseSetProperties(int cRefusals, HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cRefusals = cRefusals;
    m_hrRefusal = hr;
}

int CTestAllocator::SetPropertiesCalls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cSetProperties;
}

STDMETHODIMP CTestAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                           ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest) {
        return E_POINTER;
    }
    // Works on a copy, so the size limit below never alters the caller's request.
    ALLOCATOR_PROPERTIES request = *pRequest;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Counted before the refusal check, so refused calls are included; calls with a null
        // request are not.
        ++m_cSetProperties;
        if (m_cRefusals > 0) {
            --m_cRefusals;
            return m_hrRefusal;
        }
        // A negative limit means no limit. With a limit of 100, a request for 400 bytes reaches
        // the base as 100 and one for 50 is unchanged.
        if (m_cbMaxBuffer >= 0 && request.cbBuffer > m_cbMaxBuffer) {
            request.cbBuffer = m_cbMaxBuffer;
        }
    }
    return CMemAllocator::SetProperties(&request, pActual);
}

void CTestAllocator::LimitBufferSize(LONG cbMax) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cbMaxBuffer = cbMax;
}

// CTestSinkPin

CTestSinkPin::CTestSinkPin(CTestSinkFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseInputPin(L"test sink pin", pFilter, pLock, phr, L"In"), m_pSink(pFilter) {}

HRESULT CTestSinkPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) {
        return E_POINTER;
    }
    // Copied under the lock and called outside it, so the test's function may itself call the
    // filter's methods, which take the same non-recursive mutex.
    std::function<HRESULT(const CMediaType*)> accept;
    {
        std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
        accept = m_pSink->m_accept;
    }
    return accept ? accept(pmt) : S_OK;
}

HRESULT CTestSinkPin::Active() {
    // Before the base, so that the first Receive after activation can already block.
    m_pSink->SetInactive(false);
    return CBaseInputPin::Active();
}

HRESULT CTestSinkPin::Inactive() {
    // Before the base: a Receive that slips in while the filter stops must not
    // block again.
    m_pSink->SetInactive(true);
    return CBaseInputPin::Inactive();
}

STDMETHODIMP CTestSinkPin::GetAllocator(IMemAllocator** ppAllocator) {
    // The copy holds a reference of its own, which Detach passes to the caller; the filter keeps
    // its reference in m_ownAllocator.
    ComPtr<CTestAllocator> own;
    {
        std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
        own = m_pSink->m_ownAllocator;
    }
    if (!own) {
        return CBaseInputPin::GetAllocator(ppAllocator);
    }
    if (!ppAllocator) {
        return E_POINTER;
    }
    *ppAllocator = own.Detach();
    return S_OK;
}

STDMETHODIMP CTestSinkPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    const HRESULT hr = CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
    // Only an allocator the base accepted is remembered, so a failed call leaves the previous
    // record in place. Its properties are read before m_mutex is taken.
    if (SUCCEEDED(hr) && pAllocator) {
        ALLOCATOR_PROPERTIES props = {};
        pAllocator->GetProperties(&props);
        std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
        m_pSink->m_notifiedAllocator = ComPtr<IMemAllocator>(pAllocator);
        m_pSink->m_notifiedProps = props;
        m_pSink->m_bNotifiedReadOnly = bReadOnly != FALSE;
    }
    return hr;
}

STDMETHODIMP CTestSinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
    // E_NOTIMPL is the usual answer of a pin that has no requirements.
    if (!m_pSink->m_requirements) {
        return E_NOTIMPL;
    }
    *pProps = *m_pSink->m_requirements;
    return S_OK;
}

STDMETHODIMP CTestSinkPin::Receive(IMediaSample* pSample) {
    // The base goes first: it fills m_SampleProps and answers S_FALSE during a flush. Samples it
    // does not pass with S_OK are neither recorded nor counted as refused.
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) {
        return hr;
    }
    {
        std::lock_guard<std::mutex> lock(m_pSink->m_mutex);
        // A refused sample is only counted; it is not recorded and does not block.
        if (m_pSink->m_hrReceive != S_OK) {
            ++m_pSink->m_cRefused;
            return m_pSink->m_hrReceive;
        }
    }
    // Recorded before blocking, so a test can inspect the sample while its Receive call is still
    // held.
    m_pSink->RecordSample(pSample, m_SampleProps);
    m_pSink->WaitWhileBlocked();
    return S_OK;
}

STDMETHODIMP CTestSinkPin::EndOfStream() {
    // Runs before the event is recorded, so once WaitForEndOfStream succeeds for this event, the
    // hook has returned.
    m_pSink->RunEndOfStreamHook();
    CSinkEvent event{CSinkEvent::Kind::EndOfStream};
    m_pSink->RecordEvent(event);
    if (!m_pSink->IsStopped()) {
        m_pSink->NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    return S_OK;
}

STDMETHODIMP CTestSinkPin::BeginFlush() {
    // The base marks the pin as flushing before the blocked calls are released. In the other
    // order, a Receive arriving in between could block again with nobody left to free it.
    const HRESULT hr = CBaseInputPin::BeginFlush();
    m_pSink->RecordEvent(CSinkEvent{CSinkEvent::Kind::BeginFlush});
    m_pSink->ReleaseBlocked();
    return hr;
}

STDMETHODIMP CTestSinkPin::EndFlush() {
    // Recorded while the base is still flushing, so samples let in afterwards come later in the
    // event list.
    m_pSink->RecordEvent(CSinkEvent{CSinkEvent::Kind::EndFlush});
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTestSinkPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CSinkEvent event{CSinkEvent::Kind::NewSegment};
    event.tStart = tStart;
    event.tStop = tStop;
    event.dRate = dRate;
    m_pSink->RecordEvent(event);
    return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

// CTestSinkFilter

ComPtr<CTestSinkFilter> CTestSinkFilter::Create() {
    HRESULT hr = S_OK;
    ComPtr<CTestSinkFilter> filter(new CTestSinkFilter(&hr));
    return SUCCEEDED(hr) ? filter : nullptr;
}

CTestSinkFilter::CTestSinkFilter(HRESULT* phr)
    : CBaseFilter(L"test sink", NULL, &m_csFilter, kClsidTestSink) {
    // The pin shares the filter's critical section and reports a construction failure through phr,
    // which Create turns into a null pointer.
    m_pPin.reset(new CTestSinkPin(this, &m_csFilter, phr));
}

CTestSinkFilter::~CTestSinkFilter() = default;

CBasePin* CTestSinkFilter::GetPin(int n) {
    return n == 0 ? m_pPin.get() : NULL;
}

void CTestSinkFilter::SetAccept(std::function<HRESULT(const CMediaType*)> accept) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accept = std::move(accept);
}

void CTestSinkFilter::SetEndOfStreamHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_endOfStreamHook = std::move(hook);
}

void CTestSinkFilter::RunEndOfStreamHook() {
    // Copied out as in CheckMediaType, so the hook can wait on or query the filter without
    // deadlock.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hook = m_endOfStreamHook;
    }
    if (hook) {
        hook();
    }
}

void CTestSinkFilter::SetAllocatorRequirements(const ALLOCATOR_PROPERTIES& props) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requirements = props;
}

// Returns the same object that the pin offers from its next GetAllocator on, so the test can set
// refusals or a size limit on it.
ComPtr<CTestAllocator> CTestSinkFilter::UseOwnAllocator() {
    ComPtr<CTestAllocator> allocator = CTestAllocator::Create();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ownAllocator = allocator;
    return allocator;
}

// Anything but S_OK refuses samples, success codes such as S_FALSE included; S_OK restores
// acceptance.
void CTestSinkFilter::SetReceiveResult(HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hrReceive = hr;
}

// Holds each later Receive, for at most timeout, until Unblock. A call already waiting keeps its
// old timeout.
void CTestSinkFilter::BlockReceive(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bBlock = true;
    m_blockTimeout = timeout;
}

void CTestSinkFilter::Unblock() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bBlock = false;
    // Waiting calls watch only this count, so clearing m_bBlock alone would not free them.
    ++m_cReleases;
    m_cv.notify_all();
}

// Frees the calls waiting now but leaves m_bBlock set, so a Receive after the flush blocks again.
void CTestSinkFilter::ReleaseBlocked() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_cReleases;
    m_cv.notify_all();
}

void CTestSinkFilter::SetInactive(bool bInactive) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bInactive = bInactive;
    ++m_cReleases;
    m_cv.notify_all();
}

void CTestSinkFilter::WaitWhileBlocked() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Checked under the mutex that every release takes. A stop or flush is therefore either seen
    // here or raises m_cReleases after the snapshot below, and cannot slip between the two.
    if (!m_bBlock || m_bInactive || m_pPin->IsFlushing()) {
        return;
    }
    // A count rather than a flag, so a release is not lost when blocking is switched on again at
    // once: a snapshot of 4 still differs from 5 whatever m_bBlock says by then.
    const unsigned cReleases = m_cReleases;
    ++m_cBlocked;
    // Wakes WaitForBlockedReceive, which waits on the same condition variable.
    m_cv.notify_all();
    if (!m_cv.wait_for(lock, m_blockTimeout, [&] { return m_cReleases != cReleases; })) {
        // The timeout keeps a forgotten Unblock from hanging the streaming thread. The mark stays
        // set until Clear.
        m_bTimedOut = true;
    }
    --m_cBlocked;
    m_cv.notify_all();
}

bool CTestSinkFilter::WaitForBlockedReceive(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [this] { return m_cBlocked > 0; });
}

bool CTestSinkFilter::ReceiveTimedOut() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bTimedOut;
}

// Copies everything a test may ask about, because the sample's buffer can be reused once Receive
// returns. The sample is read without the lock, which is taken only to store the result.
void CTestSinkFilter::RecordSample(IMediaSample* pSample, const AM_SAMPLE2_PROPERTIES& props) {
    CReceivedSample received;
    received.lActual = pSample->GetActualDataLength();
    received.lSize = pSample->GetSize();
    BYTE* pData = NULL;
    pSample->GetPointer(&pData);
    received.bNullPointer = pData == NULL;
    if (pData && received.lActual > 0) {
        received.data.assign(pData, pData + received.lActual);
    }
    received.hrTime = pSample->GetTime(&received.tStart, &received.tStop);
    received.hrMediaTime = pSample->GetMediaTime(&received.tMediaStart, &received.tMediaStop);
    AM_MEDIA_TYPE* pmt = NULL;
    // GetMediaType answers S_FALSE with a null type when the sample carries no change, and
    // mediaType is then left as constructed.
    if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
        received.mediaType = CMediaType(*pmt);
    }
    DeleteMediaType(pmt);
    received.bDiscontinuity = pSample->IsDiscontinuity() == S_OK;
    received.bSyncPoint = pSample->IsSyncPoint() == S_OK;
    received.bPreroll = pSample->IsPreroll() == S_OK;
    IMediaSample2* pSample2 = NULL;
    // Only probes for the interface; the reference gained is given back at once.
    if (SUCCEEDED(
            pSample->QueryInterface(IID_IMediaSample2, reinterpret_cast<void**>(&pSample2)))) {
        received.bHasSample2 = true;
        pSample2->Release();
    }
    // Stream id and flags come from the properties the base Receive gathered, not from a fresh
    // query.
    received.dwStreamId = props.dwStreamId;
    received.dwSampleFlags = props.dwSampleFlags;
    received.receiveThread = std::this_thread::get_id();

    std::lock_guard<std::mutex> lock(m_mutex);
    CSinkEvent event{CSinkEvent::Kind::Sample};
    // Taken before the push, so it is the index of the new sample: 3 when three are already
    // stored.
    event.iSample = m_Samples.size();
    m_Samples.push_back(std::move(received));
    m_Events.push_back(event);
    m_cv.notify_all();
}

void CTestSinkFilter::RecordEvent(CSinkEvent event) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted apart from the list, so WaitForEndOfStream need not search the events.
    if (event.kind == CSinkEvent::Kind::EndOfStream) {
        ++m_cEndOfStream;
    }
    m_Events.push_back(event);
    m_cv.notify_all();
}

// Hands out a copy, which stays stable while streaming goes on adding samples.
std::vector<CReceivedSample> CTestSinkFilter::Samples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Samples;
}

std::vector<CSinkEvent> CTestSinkFilter::Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Events;
}

size_t CTestSinkFilter::SampleCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Samples.size();
}

int CTestSinkFilter::EndOfStreamCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cEndOfStream;
}

int CTestSinkFilter::RefusedCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cRefused;
}

void CTestSinkFilter::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Samples and events go together, since events refer to samples by index. Settings, blocking
    // and the remembered allocator stay as they are.
    m_Samples.clear();
    m_Events.clear();
    m_cEndOfStream = 0;
    m_cRefused = 0;
    m_bTimedOut = false;
}

bool CTestSinkFilter::WaitForSamples(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Counts samples since the last Clear and is tested before sleeping, so enough earlier
    // samples, or n of 0, return true at once.
    return m_cv.wait_for(lock, timeout, [&] { return m_Samples.size() >= n; });
}

bool CTestSinkFilter::WaitForEndOfStream(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_cEndOfStream > 0; });
}

// The allocator from the last accepted NotifyAllocator; Clear does not reset it.
ComPtr<IMemAllocator> CTestSinkFilter::NotifiedAllocator() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notifiedAllocator;
}

// Properties as they stood when the allocator was notified; later changes to the allocator do not
// show here.
ALLOCATOR_PROPERTIES CTestSinkFilter::NotifiedProperties() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_notifiedProps;
}

bool CTestSinkFilter::NotifiedReadOnly() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bNotifiedReadOnly;
}
