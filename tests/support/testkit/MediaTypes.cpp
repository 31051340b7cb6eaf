/*
 * Builds DirectShow audio media types from a few numbers, and reads byte rates and offered types
 * back for tests. MakePcmType goes through MakeWaveType, while MakeExtensibleType fills the longer
 * structure itself. Both builders derive block align and byte rate from the channel count and
 * sample width, and BytesPerSecond later reads that derived rate.
 */
#include "testkit/MediaTypes.h"

#include <cstring>

#include "dsbase/ComPtr.h"

CMediaType MakeWaveType(WORD wFormatTag, const GUID& subtype, WORD nChannels, DWORD nSamplesPerSec,
                        WORD wBitsPerSample) {
    WAVEFORMATEX wfx;
    std::memset(&wfx, 0, sizeof(wfx));
    wfx.wFormatTag = wFormatTag;
    wfx.nChannels = nChannels;
    wfx.nSamplesPerSec = nSamplesPerSec;
    wfx.wBitsPerSample = wBitsPerSample;
    // One frame in bytes: 2 channels of 16 bits give 2 * 16 / 8 = 4, so 44100 Hz makes 176400
    // bytes a second below.
    wfx.nBlockAlign = static_cast<WORD>(nChannels * wBitsPerSample / 8);
    wfx.nAvgBytesPerSec = nSamplesPerSec * wfx.nBlockAlign;
    wfx.cbSize = 0;

    CMediaType mt;
    mt.majortype = MEDIATYPE_Audio;
    mt.subtype = subtype;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = wfx.nBlockAlign;
    mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx));
    return mt;
}

CMediaType MakePcmType(WORD nChannels, DWORD nSamplesPerSec, WORD wBitsPerSample) {
    return MakeWaveType(WAVE_FORMAT_PCM, MEDIASUBTYPE_PCM, nChannels, nSamplesPerSec,
                        wBitsPerSample);
}

CMediaType MakeExtensibleType(WORD nChannels, DWORD nSamplesPerSec, WORD wContainerBits,
                              WORD wValidBits, const GUID& subFormat) {
    WAVEFORMATEXTENSIBLE wfx;
    std::memset(&wfx, 0, sizeof(wfx));
    wfx.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wfx.Format.nChannels = nChannels;
    wfx.Format.nSamplesPerSec = nSamplesPerSec;
    wfx.Format.wBitsPerSample = wContainerBits;
    wfx.Format.nBlockAlign = static_cast<WORD>(nChannels * wContainerBits / 8);
    wfx.Format.nAvgBytesPerSec = nSamplesPerSec * wfx.Format.nBlockAlign;
    // cbSize counts only the bytes that follow the WAVEFORMATEX part: 40 - 18 = 22.
    wfx.Format.cbSize = sizeof(wfx) - sizeof(WAVEFORMATEX);
    wfx.Samples.wValidBitsPerSample = wValidBits;
    wfx.SubFormat = subFormat;

    CMediaType mt;
    mt.majortype = MEDIATYPE_Audio;
    // Stays PCM whatever subFormat says, so the two can disagree.
    mt.subtype = MEDIASUBTYPE_PCM;
    mt.formattype = FORMAT_WaveFormatEx;
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = wfx.Format.nBlockAlign;
    mt.SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx));
    return mt;
}

LONG BytesPerSecond(const CMediaType& mt) {
    // An extensible block passes too, since it begins with a WAVEFORMATEX.
    if (mt.formattype != FORMAT_WaveFormatEx || mt.cbFormat < sizeof(WAVEFORMATEX) ||
        !mt.pbFormat) {
        return 0;
    }
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, mt.pbFormat, sizeof(wfx));
    return static_cast<LONG>(wfx.nAvgBytesPerSec);
}

std::vector<CMediaType> EnumerateTypes(IPin* pPin) {
    std::vector<CMediaType> types;
    ComPtr<IEnumMediaTypes> pEnum;
    if (FAILED(pPin->EnumMediaTypes(pEnum.ReleaseAndGetAddressOf()))) {
        return types;
    }
    AM_MEDIA_TYPE* pmt = nullptr;
    // Asking for one type at a time allows a null fetched count; S_FALSE at the end, or a failure,
    // stops the loop.
    while (pEnum->Next(1, &pmt, nullptr) == S_OK) {
        types.emplace_back(*pmt);
        DeleteMediaType(pmt);
    }
    return types;
}
