/*
 * Holds what the output pin of a PCM source works from, namely the format, buffer size, media type
 * and last error, and passes the host's delivery calls on to that pin. The constructor settles the
 * buffer size and the type before it creates the pin, which keeps pointers to the filter and to
 * the type.
 */
#include "host/filters/PcmSourceFilter.h"

#include <new>

#include "host/filters/PcmMediaType.h"

uint32_t FramesPerBuffer(const WavFormat& format, uint32_t msBuffer) {
    // The product is taken in 64 bits and rounded down to whole frames: 11025 Hz for 10 ms gives
    // 110.
    const uint64_t frames = static_cast<uint64_t>(format.nSamplesPerSec) * msBuffer / 1000;
    return frames == 0 ? 1 : static_cast<uint32_t>(frames);
}

CPcmSourceFilter::CPcmSourceFilter(LPCWSTR pName, REFCLSID clsid, const WavFormat& format,
                                   uint32_t msBuffer, HRESULT* phr)
    : CBaseFilter(pName, nullptr, &m_csFilter, clsid), m_format(format) {
    const uint64_t cbBuffer = uint64_t{FramesPerBuffer(format, msBuffer)} * format.nBlockAlign;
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
    // The pin's destructor joins its thread, which may still store an error. Left to member order,
    // m_lastError and its mutex would be destroyed before the pin, as they are declared after it.
    m_pPin.reset();
}

IPin* CPcmSourceFilter::OutputPin() {
    return m_pPin.get();
}

CBasePin* CPcmSourceFilter::GetPin(int n) {
    return n == 0 ? m_pPin.get() : nullptr;
}

HRESULT CPcmSourceFilter::DeliverNext() {
    if (!m_bCallerDriven) {
        return E_UNEXPECTED;
    }
    if (IsStopped()) {
        return VFW_E_WRONG_STATE;
    }
    return m_pPin->DeliverNext();
}

std::string CPcmSourceFilter::LastError() const {
    std::lock_guard<std::mutex> lock(m_mutexError);
    return m_lastError;
}

void CPcmSourceFilter::SetLastError(const std::string& reason) {
    std::lock_guard<std::mutex> lock(m_mutexError);
    m_lastError = reason;
}
