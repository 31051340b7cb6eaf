/*
 * Plays a list of described samples into the connected input pin and keeps the answers for a test
 * to check. Once running, a thread of the filter's own works through the list; Deliver sends one
 * entry from the caller's thread instead. Both ways go through DeliverDesc, which fills an
 * allocator buffer and hands it on, and Record, which stores the HRESULT and wakes waiters.
 * m_mutex guards the stop and running flags and the results, with m_cvChanged signalling progress.
 * The sample list and settings are read without that lock, so change them only while no streaming
 * thread runs.
 */
#include "testkit/TestSourceFilter.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>

namespace {

// {6B0E3C41-2D7A-4F0E-9C51-5A3D0B7E1A01}, a class identifier of our own.
constexpr CLSID kClsidTestSource = {
    0x6b0e3c41, 0x2d7a, 0x4f0e, {0x9c, 0x51, 0x5a, 0x3d, 0x0b, 0x7e, 0x1a, 0x01}};

// A sample that forwards to a sample of the allocator, for the shapes an
// allocator sample cannot take: without IMediaSample2 (as samples of older
// allocators are), or with a NULL data pointer. Deletes itself on its last
// Release and then releases the wrapped sample.
class CWrappedSample : public IMediaSample2 {
public:
    // Starts with one reference, owned by the creator, and holds its own on pInner, so the wrapped
    // buffer stays out of the allocator for as long as a receiver keeps the wrapper.
    CWrappedSample(IMediaSample2* pInner, bool bExposeSample2, bool bNullPointer)
        : m_pInner(pInner), m_bExposeSample2(bExposeSample2), m_bNullPointer(bNullPointer) {
        m_pInner->AddRef();
    }
    virtual ~CWrappedSample() { m_pInner->Release(); }

    // IUnknown
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        // The class always derives from IMediaSample2; hiding it happens only here, by refusing
        // the IID. A receiver that asks for it then has to fall back on the IMediaSample getters.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMediaSample) ||
            (m_bExposeSample2 && IsEqualIID(riid, IID_IMediaSample2))) {
            *ppv = static_cast<IMediaSample2*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because m_cRef no longer exists after the delete.
        const LONG cRef = --m_cRef;
        if (cRef == 0) {
            delete this;
        }
        return static_cast<ULONG>(cRef);
    }

    // IMediaSample
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
        // Succeeds with a NULL pointer while GetSize and GetActualDataLength still forward, so a
        // receiver can see a length of, say, 188 with no data behind it.
        if (m_bNullPointer) {
            if (!ppBuffer) {
                return E_POINTER;
            }
            *ppBuffer = NULL;
            return S_OK;
        }
        return m_pInner->GetPointer(ppBuffer);
    }
    STDMETHODIMP_(LONG) GetSize() override { return m_pInner->GetSize(); }
    STDMETHODIMP GetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override {
        return m_pInner->GetTime(pStart, pEnd);
    }
    STDMETHODIMP SetTime(REFERENCE_TIME* pStart, REFERENCE_TIME* pEnd) override {
        return m_pInner->SetTime(pStart, pEnd);
    }
    STDMETHODIMP IsSyncPoint() override { return m_pInner->IsSyncPoint(); }
    STDMETHODIMP SetSyncPoint(BOOL b) override { return m_pInner->SetSyncPoint(b); }
    STDMETHODIMP IsPreroll() override { return m_pInner->IsPreroll(); }
    STDMETHODIMP SetPreroll(BOOL b) override { return m_pInner->SetPreroll(b); }
    STDMETHODIMP_(LONG) GetActualDataLength() override { return m_pInner->GetActualDataLength(); }
    STDMETHODIMP SetActualDataLength(LONG l) override { return m_pInner->SetActualDataLength(l); }
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppmt) override {
        return m_pInner->GetMediaType(ppmt);
    }
    STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pmt) override { return m_pInner->SetMediaType(pmt); }
    STDMETHODIMP IsDiscontinuity() override { return m_pInner->IsDiscontinuity(); }
    STDMETHODIMP SetDiscontinuity(BOOL b) override { return m_pInner->SetDiscontinuity(b); }
    STDMETHODIMP GetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) override {
        return m_pInner->GetMediaTime(pStart, pEnd);
    }
    STDMETHODIMP SetMediaTime(LONGLONG* pStart, LONGLONG* pEnd) override {
        return m_pInner->SetMediaTime(pStart, pEnd);
    }

    // IMediaSample2
    STDMETHODIMP GetProperties(DWORD cbProperties, BYTE* pbProperties) override {
        const HRESULT hr = m_pInner->GetProperties(cbProperties, pbProperties);
        // The pointer must also read NULL through this path, or it would disagree with GetPointer.
        // Callers may ask for only the first part of the structure, so it is overwritten only if
        // their buffer reaches past the field. With 8-byte pointers the field spans bytes 48 to 55
        // and end is 56: a request for 48 bytes is left as the inner sample filled it.
        const size_t end = offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer) + sizeof(BYTE*);
        if (SUCCEEDED(hr) && m_bNullPointer && pbProperties && cbProperties >= end) {
            BYTE* const pNull = NULL;
            std::memcpy(pbProperties + offsetof(AM_SAMPLE2_PROPERTIES, pbBuffer), &pNull,
                        sizeof(pNull));
        }
        return hr;
    }
    STDMETHODIMP SetProperties(DWORD cbProperties, const BYTE* pbProperties) override {
        return m_pInner->SetProperties(cbProperties, pbProperties);
    }

private:
    IMediaSample2* const m_pInner;  // AddRef'd
    const bool m_bExposeSample2;
    const bool m_bNullPointer;
    std::atomic<LONG> m_cRef{1};
};

}  // namespace

// CTestSourcePin

CTestSourcePin::CTestSourcePin(CTestSourceFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : COneTypeOutputPin(L"test source pin", pFilter, pLock, phr, L"Out", &pFilter->m_mtOffered),
      m_pSource(pFilter) {}

// Raises the proposal already in pprop to this source's needs, never lowering it, then judges the
// allocator's grant against the needs alone. With a minimum of 1024, a largest sample of 1880 and
// 4096 proposed, 4096 is requested, yet a grant of 2000 passes because it holds 1880. Likewise one
// buffer is enough even if more were requested.
HRESULT CTestSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    if (!pAlloc || !pprop) {
        return E_POINTER;
    }
    const LONG cbNeeded = std::max(m_pSource->m_cbMinBuffer, m_pSource->LargestSample());
    pprop->cBuffers = std::max(pprop->cBuffers, m_pSource->m_cBuffers);
    pprop->cbBuffer = std::max(pprop->cbBuffer, cbNeeded);
    // An alignment of 0 becomes 1, which asks for no particular alignment.
    pprop->cbAlign = std::max<LONG>(pprop->cbAlign, 1);
    ALLOCATOR_PROPERTIES actual = {};
    const HRESULT hr = pAlloc->SetProperties(pprop, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    return actual.cBuffers >= 1 && actual.cbBuffer >= cbNeeded ? S_OK : E_FAIL;
}

// CTestSourceFilter

ComPtr<CTestSourceFilter> CTestSourceFilter::Create(const CMediaType& mt,
                                                    std::vector<CSampleDesc> samples) {
    // A failure reported by the constructor through hr turns into a null pointer, so callers need
    // to test only the result.
    HRESULT hr = S_OK;
    ComPtr<CTestSourceFilter> filter(new CTestSourceFilter(mt, std::move(samples), &hr));
    return SUCCEEDED(hr) ? filter : nullptr;
}

CTestSourceFilter::CTestSourceFilter(const CMediaType& mt, std::vector<CSampleDesc> samples,
                                     HRESULT* phr)
    : CBaseFilter(L"test source", NULL, &m_csFilter, kClsidTestSource),
      m_mtOffered(mt),
      m_Samples(std::move(samples)) {
    // Created in the body, once m_mtOffered holds its value, because the pin is given that
    // member's address.
    m_pPin.reset(new CTestSourcePin(this, &m_csFilter, phr));
}

// The thread uses the pin and the sample list, so it must be joined before the members go. The
// lock is dropped first, since the thread needs it to finish.
CTestSourceFilter::~CTestSourceFilter() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopRequested = true;
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CTestSourceFilter::SetSamples(std::vector<CSampleDesc> samples) {
    m_Samples = std::move(samples);
}

void CTestSourceFilter::SetEndOfStream(bool bDeliver) {
    m_bEndOfStream = bDeliver;
}

// When off, Run starts no thread and samples go out only through Deliver.
void CTestSourceFilter::SetAutoStream(bool bAuto) {
    m_bAutoStream = bAuto;
}

// Failure here means any answer other than S_OK, so S_FALSE from the receiver ends the stream too.
void CTestSourceFilter::SetStopOnFailure(bool bStop) {
    m_bStopOnFailure = bStop;
}

void CTestSourceFilter::SetBufferCount(LONG cBuffers) {
    m_cBuffers = cBuffers;
}

void CTestSourceFilter::SetMinBufferSize(LONG cbBuffer) {
    m_cbMinBuffer = cbBuffer;
}

void CTestSourceFilter::SetStopTimeout(std::chrono::milliseconds timeout) {
    m_stopTimeout = timeout;
}

CTestSourcePin* CTestSourceFilter::OutputPin() {
    return m_pPin.get();
}

CBasePin* CTestSourceFilter::GetPin(int n) {
    return n == 0 ? m_pPin.get() : NULL;
}

// Gives 0 for an empty list. DecideBufferSize reads it during negotiation, so a larger sample set
// afterwards does not enlarge the buffers and can end in VFW_E_BUFFER_OVERFLOW.
LONG CTestSourceFilter::LargestSample() const {
    size_t largest = 0;
    for (const CSampleDesc& desc : m_Samples) {
        largest = std::max(largest, desc.data.size());
    }
    return static_cast<LONG>(largest);
}

// The flag is set before the base stops, so that a thread released from its wait finds it and ends
// rather than going on to the next sample. S_FALSE tells that the base succeeded but the thread
// was still busy at the timeout; it stays in m_thread for a later call to collect.
STDMETHODIMP CTestSourceFilter::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStopRequested = true;
    }
    // Decommits the allocator: a thread waiting in GetBuffer comes back.
    const HRESULT hr = CBaseFilter::Stop();
    if (!ReapThread(m_stopTimeout)) {
        return FAILED(hr) ? hr : S_FALSE;
    }
    return hr;
}

STDMETHODIMP CTestSourceFilter::Pause() {
    // Only a thread left over by a Stop that timed out is waited for; pausing a
    // running source lets its thread go on.
    if (m_State == State_Stopped && !ReapThread(m_stopTimeout)) {
        return VFW_E_WRONG_STATE;
    }
    return CBaseFilter::Pause();
}

STDMETHODIMP CTestSourceFilter::Run(REFERENCE_TIME tStart) {
    const HRESULT hr = CBaseFilter::Run(tStart);
    if (FAILED(hr) || !m_bAutoStream) {
        return hr;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // A thread that finished its list stays joinable until reaped, so Run after Pause does not
    // replay the samples. The test also protects the assignment below: assigning to a joinable
    // std::thread terminates the process.
    if (m_bThreadRunning || m_thread.joinable()) {
        return hr;  // this run's thread is already streaming (Run after Pause)
    }
    m_bStopRequested = false;
    // Set before the thread exists, so that a wait begun right after Run does not take the stream
    // for finished.
    m_bThreadRunning = true;
    m_thread = std::thread([this] { StreamingThread(); });
    return hr;
}

// Waits for the running flag to drop, then joins. On timeout it returns false and leaves m_thread
// untouched; with no thread at all it returns true at once.
bool CTestSourceFilter::ReapThread(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_cvChanged.wait_for(lock, timeout, [this] { return !m_bThreadRunning; })) {
        return false;
    }
    if (m_thread.joinable()) {
        // Moving the handle out under the lock leaves m_thread empty, which lets the next Run
        // start a new thread, while the join itself happens unlocked.
        std::thread finished = std::move(m_thread);
        lock.unlock();
        finished.join();  // it has already left StreamingThread
    }
    return true;
}

void CTestSourceFilter::StreamingThread() {
    bool bAllDelivered = true;
    for (const CSampleDesc& desc : m_Samples) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bStopRequested) {
                bAllDelivered = false;
                break;
            }
        }
        // Called without m_mutex: the receiver may block for long, and Stop needs the lock to
        // raise its flag.
        const HRESULT hr = DeliverDesc(desc);
        Record(hr);
        if (hr != S_OK && m_bStopOnFailure) {
            bAllDelivered = false;
            break;
        }
    }
    // S_FALSE stands for an end-of-stream that was not sent.
    HRESULT hrEndOfStream = S_FALSE;
    bool bStopped;
    {
        // Read again because a stop may arrive during the last sample, after the loop's final
        // check.
        std::lock_guard<std::mutex> lock(m_mutex);
        bStopped = m_bStopRequested;
    }
    if (m_bEndOfStream && bAllDelivered && !bStopped) {
        hrEndOfStream = m_pPin->DeliverEndOfStream();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stored under the same lock as the running flag, so whoever sees the thread finished also
    // sees this result.
    m_hrEndOfStream = hrEndOfStream;
    m_bThreadRunning = false;
    m_cvChanged.notify_all();
}

// Works on the calling thread and returns when the receiver does. An index out of range is
// answered without being recorded.
HRESULT CTestSourceFilter::Deliver(size_t i) {
    if (i >= m_Samples.size()) {
        return E_INVALIDARG;
    }
    const HRESULT hr = DeliverDesc(m_Samples[i]);
    Record(hr);
    return hr;
}

HRESULT CTestSourceFilter::DeliverDesc(const CSampleDesc& desc) {
    IMemInputPin* pInput = m_pPin->InputPin();
    if (!pInput) {
        return VFW_E_NOT_CONNECTED;
    }
    // Goes straight to the connected input pin, taking no buffer, so the receiver itself answers
    // for the NULL.
    if (desc.kind == CSampleDesc::Kind::NullSample) {
        return pInput->Receive(NULL);
    }

    ComPtr<IMediaSample> sample;
    REFERENCE_TIME tStart = desc.tStart;
    REFERENCE_TIME tStop = desc.tStop;
    HRESULT hr =
        m_pPin->GetDeliveryBuffer(sample.ReleaseAndGetAddressOf(), desc.bHasStart ? &tStart : NULL,
                                  desc.bHasStop ? &tStop : NULL, 0);
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* pBuffer = NULL;
    hr = sample->GetPointer(&pBuffer);
    if (FAILED(hr)) {
        return hr;
    }
    const LONG cbData = static_cast<LONG>(desc.data.size());
    if (cbData > sample->GetSize()) {
        return VFW_E_BUFFER_OVERFLOW;
    }
    if (cbData > 0) {
        std::memcpy(pBuffer, desc.data.data(), desc.data.size());
    }
    hr = sample->SetActualDataLength(cbData);
    if (FAILED(hr)) {
        return hr;
    }
    // A stop time counts only together with a start: a desc with just a stop gets both times
    // cleared here, although GetDeliveryBuffer was given the stop.
    sample->SetTime(desc.bHasStart ? &tStart : NULL,
                    desc.bHasStart && desc.bHasStop ? &tStop : NULL);
    LONGLONG tMediaStart = desc.tMediaStart;
    LONGLONG tMediaStop = desc.tMediaStop;
    sample->SetMediaTime(desc.bHasMediaTime ? &tMediaStart : NULL,
                         desc.bHasMediaTime ? &tMediaStop : NULL);
    sample->SetDiscontinuity(desc.bDiscontinuity);
    sample->SetSyncPoint(desc.bSyncPoint);
    sample->SetPreroll(desc.bPreroll);
    // Every property is set, not only those the desc has: some allocators
    // (Wine's) hand a reused sample out with what its last holder left.
    CMediaType mt;
    if (desc.mediaType) {
        mt = *desc.mediaType;
    }
    hr = sample->SetMediaType(desc.mediaType ? &mt : NULL);
    if (FAILED(hr)) {
        return hr;
    }
    ComPtr<IMediaSample2> sample2;
    hr = sample.As(IID_IMediaSample2, &sample2);
    if (FAILED(hr)) {
        return hr;
    }
    {
        // Reads the whole structure and writes it back with only the stream id changed, so the
        // other properties keep the values set above.
        AM_SAMPLE2_PROPERTIES props = {};
        hr = sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
        if (FAILED(hr)) {
            return hr;
        }
        props.dwStreamId = desc.dwStreamId;
        hr = sample2->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props));
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (desc.bHideSample2 || desc.bNullDataPointer) {
        CWrappedSample* pWrapper = new (std::nothrow)
            CWrappedSample(sample2.Get(), !desc.bHideSample2, desc.bNullDataPointer);
        if (!pWrapper) {
            return E_OUTOFMEMORY;
        }
        hr = m_pPin->Deliver(pWrapper);
        // Gives up the creator's reference; a receiver that kept the sample holds its own, and the
        // wrapper lives on until that is released.
        pWrapper->Release();
        return hr;
    }
    return m_pPin->Deliver(sample.Get());
}

// Sends it from the calling thread and returns the answer without storing it; EndOfStreamResult
// reports only on the streaming thread.
HRESULT CTestSourceFilter::DeliverEndOfStream() {
    return m_pPin->DeliverEndOfStream();
}

HRESULT CTestSourceFilter::DeliverBeginFlush() {
    return m_pPin->DeliverBeginFlush();
}

HRESULT CTestSourceFilter::DeliverEndFlush() {
    return m_pPin->DeliverEndFlush();
}

HRESULT CTestSourceFilter::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                             double dRate) {
    return m_pPin->DeliverNewSegment(tStart, tStop, dRate);
}

void CTestSourceFilter::Record(HRESULT hr) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Results.push_back(hr);
    m_cvChanged.notify_all();
}

// Returns a copy, with answers from earlier runs included until ClearResults is called.
std::vector<HRESULT> CTestSourceFilter::Results() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Results;
}

HRESULT CTestSourceFilter::EndOfStreamResult() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hrEndOfStream;
}

void CTestSourceFilter::ClearResults() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Results.clear();
    m_hrEndOfStream = S_FALSE;
}

// Counts recorded answers, refusals included, since the last ClearResults. It gives up early once
// no thread is running: with 3 results and k of 5, a finished stream returns false without using
// up the timeout.
bool CTestSourceFilter::WaitForDelivered(size_t k, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cvChanged.wait_for(lock, timeout,
                         [this, k] { return m_Results.size() >= k || !m_bThreadRunning; });
    return m_Results.size() >= k;
}

// True at once if no thread was ever started. It does not join the thread; Stop still does that.
bool CTestSourceFilter::WaitForFinished(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cvChanged.wait_for(lock, timeout, [this] { return !m_bThreadRunning; });
}
