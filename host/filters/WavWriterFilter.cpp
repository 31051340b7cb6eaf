/*
 * Writes arriving samples to a WAV file and reports the outcome to the graph. The input pin drives
 * it: Active opens the file, Receive and EndOfStream call WriteSample and Complete under
 * m_csReceive, and Inactive closes what is still open. Those calls only choose an event, which the
 * pin passes to Send after leaving the lock. Where locks nest, the order is m_csFilter,
 * m_csReceive, then the event or error mutex; keep to it, or two threads can block each other.
 */
#include "host/filters/WavWriterFilter.h"

#include <new>

#include "host/filters/PcmMediaType.h"
#include "host/pcm/PcmPeak.h"
#include "platform/HResultMacros.h"

CWavWriterFilter::CWavWriterFilter(const std::string& path, const WavFormat* pExpected,
                                   HRESULT* phr)
    : CBaseFilter(L"WAV writer", nullptr, &m_csFilter, CLSID_KorvoWavWriter),
      m_path(path),
      m_bHaveExpected(pExpected != nullptr),
      m_expected(pExpected ? *pExpected : WavFormat()) {
    m_pPin.reset(new (std::nothrow) CWavWriterInputPin(this, &m_csFilter, phr));
    if (!m_pPin) {
        *phr = E_OUTOFMEMORY;
    }
}

CWavWriterFilter::~CWavWriterFilter() {
    // The pin holds pointers to this filter and its lock, so it goes first, while the other
    // members still exist.
    m_pPin.reset();
}

HRESULT CWavWriterFilter::Create(const std::string& path, const WavFormat* pExpected,
                                 CWavWriterFilter** ppFilter) {
    if (!ppFilter) {
        return E_POINTER;
    }
    *ppFilter = nullptr;
    HRESULT hr = S_OK;
    CWavWriterFilter* pFilter = new (std::nothrow) CWavWriterFilter(path, pExpected, &hr);
    if (!pFilter) {
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        delete pFilter;
        return hr;
    }
    pFilter->NonDelegatingAddRef();
    *ppFilter = pFilter;
    return S_OK;
}

STDMETHODIMP CWavWriterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
#if defined(_WIN32)
    if (riid == IID_IAMFilterMiscFlags) {
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    }
#endif
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

#if defined(_WIN32)
STDMETHODIMP_(ULONG) CWavWriterFilter::GetMiscFlags() {
    return AM_FILTER_MISC_FLAGS_IS_RENDERER;
}
#endif

STDMETHODIMP CWavWriterFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_csFilter);
    const HRESULT hr = CBaseFilter::Run(tStart);
    RETURN_IF_FAILED(hr);
    // The base has switched the state by now. A Complete that took this mutex earlier and found
    // the filter not running has left the flag set, and its event goes out here, once.
    std::lock_guard<std::mutex> eventLock(m_mutexEvent);
    if (m_bCompletePending) {
        m_bCompletePending = false;
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    }
    return hr;
}

CBasePin* CWavWriterFilter::GetPin(int n) {
    return n == 0 ? m_pPin.get() : nullptr;
}

IPin* CWavWriterFilter::InputPin() {
    return m_pPin.get();
}

void CWavWriterFilter::SetDataBytes(uint64_t cbData) {
    CAutoLock lock(&m_csFilter);
    m_cbDataKnown = cbData;
}

std::string CWavWriterFilter::LastError() const {
    std::lock_guard<std::mutex> lock(m_mutexError);
    return m_lastError;
}

double CWavWriterFilter::PeakLevel() const {
    CAutoLock lock(&m_csReceive);
    // Without a bit depth the shift below would be by -1.
    if (m_format.wBitsPerSample == 0) {
        return 0.0;
    }
    // For 16 bits full scale is 1 << 15 = 32768, so a peak of 16384 gives 0.5 and the most
    // negative sample gives exactly 1.0.
    const double fullScale = static_cast<double>(1ull << (m_format.wBitsPerSample - 1));
    return m_peak / fullScale;
}

HRESULT CWavWriterFilter::OpenFile() {
    CAutoLock lock(&m_csReceive);
    WavFormat format;
    if (!PcmFormatOf(m_pPin->CurrentMediaType(), &format)) {
        return VFW_E_NOT_CONNECTED;
    }
    // A connection type has no speakers: the expected format's, or the usual
    // ones for the channel count (written only in an extensible header).
    format.dwChannelMask = m_bHaveExpected && m_expected.dwChannelMask != 0
                               ? m_expected.dwChannelMask
                               : StandardChannelMask(format.nChannels);
    // Everything a run reports is reset before the file is created, so a failed creation does not
    // leave the previous run's results showing.
    m_format = format;
    m_bFailed = false;
    m_peak = 0;
    m_cbWritten = 0;
    m_bComplete = false;
    {
        std::lock_guard<std::mutex> eventLock(m_mutexEvent);
        m_bCompletePending = false;
    }
    {
        std::lock_guard<std::mutex> errorLock(m_mutexError);
        m_lastError.clear();
    }
    std::string reason;
    // m_cbDataKnown belongs to m_csFilter, which the caller holds. A SetDataBytes made after this
    // point counts from the next run on.
    const bool bCreated = m_cbDataKnown == CWavWriter::kUnknownSize
                              ? m_writer.Create(m_path, format, &reason)
                              : m_writer.Create(m_path, format, m_cbDataKnown, &reason);
    if (!bCreated) {
        std::lock_guard<std::mutex> errorLock(m_mutexError);
        m_lastError = reason;
        m_bFailed = true;
        return E_FAIL;
    }
    return S_OK;
}

void CWavWriterFilter::CloseFile() {
    CAutoLock lock(&m_csReceive);
    // After a successful Finish the writer is no longer open, so this concerns a file whose stream
    // did not reach its end.
    m_writer.Abandon();
    std::lock_guard<std::mutex> eventLock(m_mutexEvent);
    // A completion that was held back but never sent must not be announced by a later Run.
    m_bCompletePending = false;
}

void CWavWriterFilter::Send(Event event) {
    if (event == Event::kComplete) {
        NotifyEvent(EC_COMPLETE, S_OK, 0);
    } else if (event == Event::kErrorAbort) {
        NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
    }
}

void CWavWriterFilter::Fail(const std::string& reason, Event* pEvent) {
    m_bFailed = true;
    // Closing the writer makes later samples stop at the IsOpen test in WriteSample, where
    // m_bFailed turns the answer into E_FAIL. One failure thus yields one EC_ERRORABORT, however
    // many samples follow.
    m_writer.Abandon();
    {
        std::lock_guard<std::mutex> lock(m_mutexError);
        m_lastError = reason;
    }
    *pEvent = Event::kErrorAbort;
}

HRESULT CWavWriterFilter::WriteSample(IMediaSample* pSample, Event* pEvent) {
    if (!m_writer.IsOpen()) {
        // Failed, completed, or closed by a stop that is under way.
        return m_bFailed ? E_FAIL : VFW_E_WRONG_STATE;
    }
    BYTE* pb = nullptr;
    if (FAILED(pSample->GetPointer(&pb)) || !pb) {
        Fail("a sample without a buffer arrived", pEvent);
        return E_FAIL;
    }
    const LONG cb = pSample->GetActualDataLength();
    // Checked before the cast to size_t, which would turn a negative length into a huge one.
    if (cb < 0 || cb > pSample->GetSize()) {
        Fail("a sample with an invalid data length arrived", pEvent);
        return E_FAIL;
    }
    std::string reason;
    if (!m_writer.Write(pb, static_cast<size_t>(cb), &reason)) {
        Fail(reason, pEvent);
        return E_FAIL;
    }
    // Peak and byte count advance only after a successful write, so they describe samples the
    // writer accepted.
    MeasurePeak(pb, cb);
    m_cbWritten += static_cast<uint64_t>(cb);
    return S_OK;
}

void CWavWriterFilter::Complete(Event* pEvent) {
    if (!m_writer.IsOpen()) {
        return;  // failed, already complete, or stopping
    }
    std::string reason;
    if (!m_writer.Finish(&reason)) {
        Fail(reason, pEvent);
        return;
    }
    m_bComplete = true;
    // The state is looked at under the mutex that Run takes after changing it. Either the filter
    // is seen running and the event goes out from here, or the flag is set in time for Run to find
    // it.
    std::lock_guard<std::mutex> lock(m_mutexEvent);
    if (m_State == State_Running) {
        *pEvent = Event::kComplete;
    } else {
        m_bCompletePending = true;
    }
}

void CWavWriterFilter::MeasurePeak(const BYTE* pb, LONG cb) {
    // Rounds up to whole bytes: 12 bits take 2, 24 bits take 3. The division below drops an
    // incomplete sample at the end, and passing m_peak in carries the maximum on from earlier
    // buffers.
    const int cbSample = (m_format.wBitsPerSample + 7) / 8;
    m_peak = korvo::pcm::PeakMagnitude(cbSample, pb, static_cast<size_t>(cb / cbSample), m_peak);
}
