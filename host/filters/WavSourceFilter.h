// CWavSourceFilter: streams the sample data of one integer PCM WAV file from
// its output pin, in buffers of a fixed duration (see CPcmSourceFilter).
#pragma once

#include <cstdint>
#include <string>

#include "host/filters/PcmSourceFilter.h"
#include "host/wav/WavReader.h"

// {99B09586-E682-41F6-9470-BD2D2204AEF7}
inline const CLSID CLSID_KorvoWavSource = {
    0x99b09586, 0xe682, 0x41f6, {0x94, 0x70, 0xbd, 0x2d, 0x22, 0x04, 0xae, 0xf7}};

class CWavSourceFilter : public CPcmSourceFilter {
public:
    // Opens and validates path. *ppFilter receives the filter with one
    // reference, which the caller owns. On failure *ppFilter is NULL and
    // *pReason says why: E_FAIL for a file the reader refuses, E_OUTOFMEMORY.
    static HRESULT Create(const std::string& path, uint32_t msBuffer, CWavSourceFilter** ppFilter,
                          std::string* pReason);

    uint64_t Frames() const { return m_reader.Frames(); }

protected:
    // CPcmSourceFilter, on the streaming thread.
    HRESULT OnStart(std::string* pReason) override;
    HRESULT FillBuffer(BYTE* pb, LONG cb, LONG* pcbFilled, std::string* pReason) override;

private:
    CWavSourceFilter(const WavFormat& format, uint32_t msBuffer, HRESULT* phr);

    CWavReader m_reader;  // opened before the filter exists; streaming thread afterwards
};
