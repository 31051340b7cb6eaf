#include "host/filters/WavWriterFilter.h"

#include <new>

#include "host/filters/PcmMediaType.h"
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
    if (m_format.wBitsPerSample == 0) {
        return 0.0;
    }
    const double fullScale = static_cast<double>(1ull << (m_format.wBitsPerSample - 1));
    return m_peak / fullScale;
}

HRESULT CWavWriterFilter::OpenFile() {
    CAutoLock lock(&m_csReceive);
    WavFormat format;
    if (!PcmFormatOf(m_pPin->CurrentMediaType(), &format)) {
        return VFW_E_NOT_CONNECTED;
    }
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
    m_writer.Abandon();
    std::lock_guard<std::mutex> eventLock(m_mutexEvent);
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
    if (cb < 0 || cb > pSample->GetSize()) {
        Fail("a sample with an invalid data length arrived", pEvent);
        return E_FAIL;
    }
    std::string reason;
    if (!m_writer.Write(pb, static_cast<size_t>(cb), &reason)) {
        Fail(reason, pEvent);
        return E_FAIL;
    }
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
    std::lock_guard<std::mutex> lock(m_mutexEvent);
    if (m_State == State_Running) {
        *pEvent = Event::kComplete;
    } else {
        m_bCompletePending = true;
    }
}

namespace {

// Largest magnitude of cSamples little-endian samples of kBytes bytes (8-bit
// unsigned around 128), at least peak. One loop per width with no branch
// inside, so that the compiler can vectorise it.
template <int kBytes>
uint32_t PeakOf(const BYTE* pb, size_t cSamples, uint32_t peak) {
    for (size_t i = 0; i < cSamples; ++i, pb += kBytes) {
        int32_t v;
        if (kBytes == 1) {
            v = int32_t{pb[0]} - 128;
        } else if (kBytes == 2) {
            v = static_cast<int16_t>(static_cast<uint16_t>(pb[0] | pb[1] << 8));
        } else if (kBytes == 3) {
            v = static_cast<int32_t>(static_cast<uint32_t>(pb[0]) << 8 |
                                     static_cast<uint32_t>(pb[1]) << 16 |
                                     static_cast<uint32_t>(pb[2]) << 24) >>
                8;
        } else {
            v = static_cast<int32_t>(
                static_cast<uint32_t>(pb[0]) | static_cast<uint32_t>(pb[1]) << 8 |
                static_cast<uint32_t>(pb[2]) << 16 | static_cast<uint32_t>(pb[3]) << 24);
        }
        // |INT32_MIN| fits the unsigned magnitude.
        const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        peak = magnitude > peak ? magnitude : peak;
    }
    return peak;
}

}  // namespace

void CWavWriterFilter::MeasurePeak(const BYTE* pb, LONG cb) {
    const int cbSample = (m_format.wBitsPerSample + 7) / 8;
    const size_t cSamples = static_cast<size_t>(cb / cbSample);
    switch (cbSample) {
        case 1:
            m_peak = PeakOf<1>(pb, cSamples, m_peak);
            break;
        case 2:
            m_peak = PeakOf<2>(pb, cSamples, m_peak);
            break;
        case 3:
            m_peak = PeakOf<3>(pb, cSamples, m_peak);
            break;
        default:
            m_peak = PeakOf<4>(pb, cSamples, m_peak);
            break;
    }
}
