/*
 * Feeds one output pin from a thread of its own with numbered samples whose contents follow from
 * the sequence number. Run starts the thread, which repeats DeliverOne until Stop sets the stop
 * flag and joins it, or until a main stream reaches its last sample. Flush and the end-of-stream
 * requests come from other threads and reach the loop through atomics that it polls between
 * samples. The plain configuration members have no lock of their own, so they may change only
 * while no thread runs.
 */
#include "StressSource.h"

#include <cstring>
#include <utility>

#include "StressPattern.h"

namespace {

// {6B0E3C45-2D7A-4F0E-9C51-5A3D0B7E1A05}, a class identifier of our own.
constexpr CLSID kClsidStressSource = {
    0x6b0e3c45, 0x2d7a, 0x4f0e, {0x9c, 0x51, 0x5a, 0x3d, 0x0b, 0x7e, 0x1a, 0x05}};

// The stop time of a segment that runs to the end of the stream.
constexpr REFERENCE_TIME kSegmentOpenEnd = 0x7FFFFFFFFFFFFFFFLL;

}  // namespace

// CStressSourcePin

CStressSourcePin::CStressSourcePin(CStressSource* pSource, CCritSec* pLock, HRESULT* phr)
    : COneTypeOutputPin(L"stress source pin", pSource, pLock, phr, L"Out", &pSource->m_mtOffered),
      m_pSource(pSource) {}

// Larger wishes already in pprop are kept. The allocator may grant fewer than three buffers, but
// one too small for the largest sample fails the call, since DeliverOne fills buffers without
// checking their size.
HRESULT CStressSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    if (!pAlloc || !pprop) {
        return E_POINTER;
    }
    const LONG cbNeeded = m_pSource->BufferSize();
    pprop->cBuffers = pprop->cBuffers > 3 ? pprop->cBuffers : 3;
    pprop->cbBuffer = pprop->cbBuffer > cbNeeded ? pprop->cbBuffer : cbNeeded;
    pprop->cbAlign = pprop->cbAlign > 1 ? pprop->cbAlign : 1;
    ALLOCATOR_PROPERTIES actual = {};
    const HRESULT hr = pAlloc->SetProperties(pprop, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    return actual.cBuffers >= 1 && actual.cbBuffer >= cbNeeded ? S_OK : E_FAIL;
}

// CStressSource

ComPtr<CStressSource> CStressSource::Create(Kind kind, int input, const CMediaType& mt) {
    HRESULT hr = S_OK;
    ComPtr<CStressSource> source(new CStressSource(kind, input, mt, &hr));
    return SUCCEEDED(hr) ? source : nullptr;
}

CStressSource::CStressSource(Kind kind, int input, const CMediaType& mt, HRESULT* phr)
    : CBaseFilter(L"stress source", NULL, &m_csFilter, kClsidStressSource),
      m_kind(kind),
      m_input(input),
      m_mtOffered(mt) {
    // Built in the body, not in the initializer list: the pin receives the address of m_mtOffered,
    // which is declared after m_pPin and so is constructed later.
    m_pPin.reset(new CStressSourcePin(this, &m_csFilter, phr));
}

// Destroying a std::thread that is still joinable terminates the process, so a source released
// without Stop joins here.
CStressSource::~CStressSource() {
    m_bStopRequested = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CStressSource::SetOffered(const CMediaType& mt) {
    m_mtOffered = mt;
}

void CStressSource::SetQueuedProbe(std::function<LONG()> probe) {
    m_probe = std::move(probe);
}

void CStressSource::SetObserver(std::function<void(const CDelivery&)> observer) {
    m_observer = std::move(observer);
}

void CStressSource::SetLastSeq(uint32_t seq) {
    m_lastSeq = seq;
    // A main stream ends anew in every run that reaches its last sample.
    m_bEndOfStreamStarted = false;
    m_bEndOfStreamSent = false;
    m_hrEndOfStream = S_FALSE;
}

void CStressSource::ForgetEndOfStream() {
    m_endOfStreamAt = UINT32_MAX;
    m_bEndOfStreamStarted = false;
    m_bEndOfStreamSent = false;
    m_hrEndOfStream = S_FALSE;
}

// The count includes refused samples. With 40 delivered and n = 3, samples 40, 41 and 42 still go
// out, then the end-of-stream.
void CStressSource::RequestEndOfStream(uint32_t n) {
    m_endOfStreamAt = m_cDelivered.load() + n;
}

CMediaType CStressSource::Offered() const {
    return m_mtOffered;
}

CBasePin* CStressSource::GetPin(int n) {
    return n == 0 ? m_pPin.get() : NULL;
}

LONG CStressSource::BufferSize() const {
    return m_kind == Kind::Main ? kMainBufferSize : MixBufferSize(m_input);
}

HRESULT CStressSource::Flush(REFERENCE_TIME tStart) {
    // Raised before BeginFlush, so that a thread released from its Receive finds the hold at the
    // top of its loop instead of delivering the next sample.
    m_bHoldForFlush = true;
    // BeginFlush first: it releases a Receive held back downstream.
    HRESULT hr = m_pPin->DeliverBeginFlush();
    // m_bStreaming covers the case of no thread to answer: never started, or already finished
    // after a main stream's last sample.
    while (m_bStreaming && !m_bHeld) {
        Sleep(1);
    }
    // A request whose end-of-stream has not gone out yet survives the flush.
    if (m_kind == Kind::Mixing && m_bEndOfStreamSent) {
        ForgetEndOfStream();
    }
    const HRESULT hrEnd = m_pPin->DeliverEndFlush();
    if (SUCCEEDED(hr)) {
        hr = hrEnd;
    }
    const HRESULT hrSegment = m_pPin->DeliverNewSegment(tStart, kSegmentOpenEnd, 1.0);
    m_bHeld = false;
    m_bHoldForFlush = false;
    return SUCCEEDED(hr) ? hrSegment : hr;
}

STDMETHODIMP CStressSource::Stop() {
    CAutoLock lock(&m_csFilter);
    m_bStopRequested = true;
    // Decommits the allocator first: a thread waiting for a buffer returns.
    const HRESULT hr = CBaseFilter::Stop();
    // The join runs with m_csFilter held, so nothing the streaming thread calls, probe and
    // observer included, may wait for that lock.
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_kind == Kind::Mixing) {
        ForgetEndOfStream();
    }
    return hr;
}

STDMETHODIMP CStressSource::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_csFilter);
    const HRESULT hr = CBaseFilter::Run(tStart);
    // A main thread that finished by itself stays joinable until Stop, so a further Run without a
    // Stop does not restart it.
    if (FAILED(hr) || m_thread.joinable() || !m_pPin->IsConnected()) {
        return hr;  // already streaming (Run after Pause), or nothing to stream to
    }
    m_bStopRequested = false;
    // Set before the thread exists, so that a Flush coming right after Run waits for it.
    m_bStreaming = true;
    m_thread = std::thread([this] {
        StreamingThread();
        m_bStreaming = false;
    });
    return hr;
}

// The result is stored before the sent flag rises, so whoever sees the flag finds the result of
// this call.
void CStressSource::SendEndOfStream() {
    m_bEndOfStreamStarted = true;
    m_hrEndOfStream = m_pPin->DeliverEndOfStream();
    m_bEndOfStreamSent = true;
    ++m_cEndOfStreams;
}

void CStressSource::StreamingThread() {
    while (!m_bStopRequested) {
        if (m_bHoldForFlush) {
            m_bHeld = true;
            Sleep(1);
            continue;
        }
        if (!m_bEndOfStreamStarted && m_cDelivered >= m_endOfStreamAt) {
            SendEndOfStream();
        }
        // With m_lastSeq = 100, samples 0 to 99 go out. The inner test keeps a requested
        // end-of-stream from being followed by a second one.
        if (m_kind == Kind::Main && m_cDelivered >= m_lastSeq) {
            if (!m_bEndOfStreamStarted) {
                SendEndOfStream();
            }
            return;
        }
        // Stalling loops here rather than blocking, so a starved source still answers a stop or a
        // flush.
        if (m_bStalled) {
            Sleep(1);
            continue;
        }
        if (!DeliverOne()) {
            Sleep(1);  // no buffer: the stop is under way
        }
    }
}

bool CStressSource::DeliverOne() {
    IMediaSample* pSample = NULL;
    if (FAILED(m_pPin->GetDeliveryBuffer(&pSample, NULL, NULL, 0)) || !pSample) {
        return false;
    }
    const uint32_t seq = m_cDelivered.load();
    BYTE* pb = NULL;
    pSample->GetPointer(&pb);
    if (m_kind == Kind::Main) {
        FillMain(seq, pb);
        pSample->SetActualDataLength(MainLength(seq));
        REFERENCE_TIME tStart = MainStart(seq);
        REFERENCE_TIME tStop = tStart + kMainDuration;
        pSample->SetTime(&tStart, &tStop);
        LONGLONG tMediaStart = MainMediaStart(seq);
        LONGLONG tMediaStop = tMediaStart + MainLength(seq);
        pSample->SetMediaTime(&tMediaStart, &tMediaStop);
        // A reused sample keeps the type its last holder left: always set.
        CMediaType mt = m_mtOffered;
        pSample->SetMediaType(seq % kMainTypeEvery == 0 ? &mt : NULL);
    } else {
        FillMix(m_input, seq, pb);
        pSample->SetActualDataLength(MixLength(m_input, seq));
        pSample->SetTime(NULL, NULL);
        pSample->SetMediaTime(NULL, NULL);
        pSample->SetMediaType(NULL);
    }
    pSample->SetDiscontinuity(FALSE);
    pSample->SetSyncPoint(TRUE);
    pSample->SetPreroll(FALSE);

    CDelivery delivery;
    delivery.seq = seq;
    delivery.bAfterEndOfStream = m_bEndOfStreamSent && m_hrEndOfStream == S_OK;
    const LONG cBefore = m_probe ? m_probe() : 0;
    delivery.hr = m_pPin->Deliver(pSample);
    delivery.bQueued = m_probe && m_probe() != cBefore;
    pSample->Release();
    // Only this thread writes the count, so a plain store is enough. It moves whatever the result,
    // so a refused sample's number is not used again, and before the observer runs.
    m_cDelivered = seq + 1;
    if (m_observer) {
        m_observer(delivery);
    }
    // Refused or dropped (flushing, stopping, ended): no need to spin.
    if (delivery.hr != S_OK || (m_kind == Kind::Mixing && !delivery.bQueued)) {
        Sleep(1);
    }
    return true;
}
