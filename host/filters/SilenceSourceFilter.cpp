/*
 * Supplies a fixed number of silent PCM frames by counting them down. Create builds the filter and
 * passes one reference to the caller. OnStart reloads the count, so each run has the full length,
 * and FillBuffer takes its share off it until a call yields 0 bytes.
 */
#include "host/filters/SilenceSourceFilter.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/HResultMacros.h"

CSilenceSourceFilter::CSilenceSourceFilter(const WavFormat& format, uint64_t cFrames,
                                           uint32_t msBuffer, HRESULT* phr)
    : CPcmSourceFilter(L"Silence source", CLSID_KorvoSilenceSource, format, msBuffer, phr),
      m_cFrames(cFrames) {}

HRESULT CSilenceSourceFilter::Create(const WavFormat& format, uint64_t cFrames, uint32_t msBuffer,
                                     CSilenceSourceFilter** ppFilter) {
    if (!ppFilter) {
        return E_POINTER;
    }
    *ppFilter = nullptr;
    // FillBuffer divides by nBlockAlign, so a zero has to be refused before a filter exists.
    if (format.nBlockAlign == 0 || format.nSamplesPerSec == 0) {
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    std::unique_ptr<CSilenceSourceFilter> pFilter(
        new (std::nothrow) CSilenceSourceFilter(format, cFrames, msBuffer, &hr));
    if (!pFilter) {
        return E_OUTOFMEMORY;
    }
    RETURN_IF_FAILED(hr);
    pFilter->NonDelegatingAddRef();
    *ppFilter = pFilter.release();
    return S_OK;
}

HRESULT CSilenceSourceFilter::OnStart(std::string* pReason) {
    (void)pReason;
    m_cFramesLeft = m_cFrames;
    return S_OK;
}

HRESULT CSilenceSourceFilter::FillBuffer(BYTE* pb, LONG cb, LONG* pcbFilled, std::string* pReason) {
    (void)pReason;
    const uint64_t cFramesWanted = static_cast<uint64_t>(cb) / Format().nBlockAlign;
    // The smaller of room and remainder: with 1000 frames left and room for 480, successive calls
    // give 480, 480, 40 and then 0 frames.
    const uint64_t cFrames = cFramesWanted < m_cFramesLeft ? cFramesWanted : m_cFramesLeft;
    m_cFramesLeft -= cFrames;
    const LONG cbFilled = static_cast<LONG>(cFrames * Format().nBlockAlign);
    // 8-bit PCM is unsigned: its silence is 0x80.
    std::memset(pb, Format().wBitsPerSample == 8 ? 0x80 : 0x00, static_cast<size_t>(cbFilled));
    *pcbFilled = cbFilled;
    return S_OK;
}
