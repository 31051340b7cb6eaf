// CSilenceSourceFilter: a stream of silence of a given format and length, in
// buffers of a fixed duration (see CPcmSourceFilter). korvo-mix feeds it to
// the mixer's main input, which sets the pace and the length of the output.
#pragma once

#include <cstdint>

#include "host/filters/PcmSourceFilter.h"

// {CF9C84C6-5508-4872-9C18-74255CCB1826}
inline const CLSID CLSID_KorvoSilenceSource = {
    0xcf9c84c6, 0x5508, 0x4872, {0x9c, 0x18, 0x74, 0x25, 0x5c, 0xcb, 0x18, 0x26}};

class CSilenceSourceFilter : public CPcmSourceFilter {
public:
    // cFrames frames of silence per run (0: end-of-stream at once). *ppFilter
    // receives the filter with one reference, which the caller owns; NULL on
    // failure (E_POINTER, E_OUTOFMEMORY).
    static HRESULT Create(const WavFormat& format, uint64_t cFrames, uint32_t msBuffer,
                          CSilenceSourceFilter** ppFilter);

protected:
    // CPcmSourceFilter, on the streaming thread.
    HRESULT OnStart(std::string* pReason) override;
    HRESULT FillBuffer(BYTE* pb, LONG cb, LONG* pcbFilled, std::string* pReason) override;

private:
    CSilenceSourceFilter(const WavFormat& format, uint64_t cFrames, uint32_t msBuffer,
                         HRESULT* phr);

    const uint64_t m_cFrames;
    uint64_t m_cFramesLeft = 0;  // streaming thread
};
