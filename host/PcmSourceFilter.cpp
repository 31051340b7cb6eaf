/*
 * Pushes PCM audio from a DirectShow source filter through one output pin, a fixed-size buffer at
 * a time. Going active resets the per-run state and, unless the filter is caller-driven, starts a
 * thread that repeats the pin's DeliverNext until it returns something other than S_OK. In
 * caller-driven mode the filter's DeliverNext runs the same step on the caller's thread. A step
 * calls OnStart if the run has not started yet, gets a buffer, lets FillBuffer fill it, stamps it
 * from the frame count and delivers it; a short fill ends the stream. A failed start or fill is
 * kept for LastError and signalled as EC_ERRORABORT.
 */
#include "host/PcmSourceFilter.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include "dsbase/ComPtr.h"

namespace {

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
constexpr LONG kBuffers = 2;

// Whole seconds and the remaining frames are converted separately, so the product stays small for
// long streams. At 44100 Hz, frame 44101 gives 10000000 + 226 = 10000226 units. The rate must not
// be zero.
REFERENCE_TIME FrameTime(uint64_t frame, uint32_t rate) {
    return static_cast<REFERENCE_TIME>(frame / rate * kUnitsPerSecond +
                                       frame % rate * kUnitsPerSecond / rate);
}

}  // namespace

bool MakePcmMediaType(const WavFormat& format, CMediaType* pmt) {
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&MEDIASUBTYPE_PCM);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(format.nBlockAlign);
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = format.wFormatTag;
    wfx.nChannels = format.nChannels;
    wfx.nSamplesPerSec = format.nSamplesPerSec;
    wfx.nAvgBytesPerSec = format.nAvgBytesPerSec;
    wfx.nBlockAlign = format.nBlockAlign;
    wfx.wBitsPerSample = format.wBitsPerSample;
    wfx.cbSize = 0;
    // SetFormat copies the block, so wfx may be a local; FALSE means the copy could not be
    // allocated.
    return pmt->SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx)) != FALSE;
}

uint32_t FramesPerBuffer(const WavFormat& format, uint32_t msBuffer) {
    // Multiplied in 64 bits and rounded down: 22050 Hz and 5 ms give 110 frames. A result of zero
    // is raised to one, since an empty buffer would read as the end of the stream.
    const uint64_t frames = static_cast<uint64_t>(format.nSamplesPerSec) * msBuffer / 1000;
    return frames == 0 ? 1 : static_cast<uint32_t>(frames);
}

// CPcmSourcePin

CPcmSourcePin::CPcmSourcePin(CPcmSourceFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(L"PCM source pin", pFilter, pLock, phr, L"Out"), m_pSource(pFilter) {}

CPcmSourcePin::~CPcmSourcePin() {
    // The filter is stopped before it is destroyed; this only covers a filter
    // destroyed while active.
    m_bStopRequested = true;
    // Destroying a std::thread that is still joinable would terminate the process.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

HRESULT CPcmSourcePin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) {
        return E_POINTER;
    }
    // The connection must use exactly the filter's own format; nothing here converts samples.
    return *pmt == m_pSource->MediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPcmSourcePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!pMediaType) {
        return E_POINTER;
    }
    if (iPosition < 0) {
        return E_INVALIDARG;
    }
    if (iPosition > 0) {
        return VFW_S_NO_MORE_ITEMS;
    }
    return pMediaType->Set(m_pSource->MediaType());
}

HRESULT CPcmSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) {
    if (!pAlloc || !pprop) {
        return E_POINTER;
    }
    ALLOCATOR_PROPERTIES request = *pprop;
    // The size is imposed, not negotiated, because DeliverNext takes any fill shorter than
    // BufferBytes() as the last one. The buffer count is only ever raised.
    request.cbBuffer = m_pSource->BufferBytes();
    if (request.cBuffers < kBuffers) {
        request.cBuffers = kBuffers;
    }
    if (request.cbAlign <= 0) {
        request.cbAlign = 1;
    }
    ALLOCATOR_PROPERTIES actual = {};
    const HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    // Every buffer must take a whole buffer's worth of frames.
    return actual.cbBuffer >= m_pSource->BufferBytes() && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

STDMETHODIMP CPcmSourcePin::Notify(IBaseFilter* pSender, Quality q) {
    (void)q;
    return pSender ? S_OK : E_POINTER;
}

HRESULT CPcmSourcePin::Active() {
    // The base class commits the allocator, without which GetDeliveryBuffer would fail.
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) {
        return hr;
    }
    if (m_thread.joinable()) {
        m_thread.join();  // a thread that ended by itself in the previous run
    }
    // All per-run state is reset before the thread is created, so Stream never sees values from
    // the previous run.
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
        // Undoes the commit made by the base class, as the pin does not become active.
        CBaseOutputPin::Inactive();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CPcmSourcePin::Inactive() {
    // The order matters: the flag stops the loop, the base class then decommits the allocator and
    // so releases a thread blocked waiting for a buffer, and only then can the join finish.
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

// Returns S_OK after a full buffer was accepted, S_FALSE once the end of the stream has been
// signalled, and a failure code otherwise.
HRESULT CPcmSourcePin::DeliverNext() {
    if (m_bEnded) {
        return S_FALSE;
    }
    std::string reason;
    HRESULT hr = S_OK;
    // OnStart runs on the delivering thread, not in Active. The flag is set only on success.
    if (!m_bStarted) {
        hr = m_pSource->OnStart(&reason);
        if (FAILED(hr)) {
            m_pSource->SetLastError(reason);
            m_pSource->NotifyEvent(EC_ERRORABORT, hr, 0);
            return hr;
        }
        m_bStarted = true;
    }
    const WavFormat& format = m_pSource->Format();
    const LONG cbBuffer = m_pSource->BufferBytes();
    ComPtr<IMediaSample> pSample;
    hr = GetDeliveryBuffer(pSample.ReleaseAndGetAddressOf(), nullptr, nullptr, 0);
    if (FAILED(hr)) {
        // Decommitted: the filter is stopping.
        return hr;
    }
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
        // Both times come from the running frame total, so samples abut and rounding does not
        // build up. With 441 frames at 44100 Hz the first spans 0 to 100000, the next 100000 to
        // 200000.
        REFERENCE_TIME tStart = FrameTime(m_cFramesSent, format.nSamplesPerSec);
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
            // S_FALSE from downstream becomes a failure code, keeping S_FALSE for the end of the
            // stream.
            return FAILED(hr) ? hr : VFW_E_WRONG_STATE;
        }
        m_pSource->m_cFramesDelivered = m_cFramesSent;
        // A full buffer never ends the stream. If the data fills the last buffer exactly, the next
        // call gets zero bytes and ends it.
        if (cbFilled == cbBuffer) {
            return S_OK;
        }
        // A remainder was the last buffer.
    }
    pSample.Reset();
    if (m_bStopRequested) {
        return VFW_E_WRONG_STATE;
    }
    // Makes later calls return early, so the end of stream is sent once per run.
    m_bEnded = true;
    DeliverEndOfStream();
    return S_FALSE;
}

// CPcmSourceFilter

CPcmSourceFilter::CPcmSourceFilter(LPCWSTR pName, REFCLSID clsid, const WavFormat& format,
                                   uint32_t msBuffer, HRESULT* phr)
    : CBaseFilter(pName, nullptr, &m_csFilter, clsid), m_format(format) {
    const uint64_t cbBuffer = uint64_t{FramesPerBuffer(format, msBuffer)} * format.nBlockAlign;
    // Checked before narrowing to LONG; a zero block align would also be a divisor in the pin's
    // DeliverNext.
    if (format.nBlockAlign == 0 || cbBuffer > kMaxBufferBytes) {
        *phr = E_INVALIDARG;
        return;
    }
    m_cbBuffer = static_cast<LONG>(cbBuffer);
    if (!MakePcmMediaType(format, &m_mt)) {
        *phr = E_OUTOFMEMORY;
        return;
    }
    m_pPin.reset(new (std::nothrow) CPcmSourcePin(this, &m_csFilter, phr));
    if (!m_pPin) {
        *phr = E_OUTOFMEMORY;
    }
}

CPcmSourceFilter::~CPcmSourceFilter() {
    // Joins the pin's thread while the filter members it uses still exist.
    m_pPin.reset();
}

IPin* CPcmSourceFilter::OutputPin() {
    return m_pPin.get();
}

CBasePin* CPcmSourceFilter::GetPin(int n) {
    return n == 0 ? m_pPin.get() : nullptr;
}

HRESULT CPcmSourceFilter::DeliverNext() {
    // With a streaming thread running, a second driver would race on the pin's counters.
    if (!m_bCallerDriven) {
        return E_UNEXPECTED;
    }
    if (IsStopped()) {
        return VFW_E_WRONG_STATE;
    }
    return m_pPin->DeliverNext();
}

std::string CPcmSourceFilter::LastError() const {
    // The streaming thread may be writing the text, so it is copied under the lock.
    std::lock_guard<std::mutex> lock(m_mutexError);
    return m_lastError;
}

void CPcmSourceFilter::SetLastError(const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_mutexError);
    m_lastError = reason;
}
