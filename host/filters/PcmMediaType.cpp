/*
 * Translates PCM formats between WavFormat, wave format blocks and DirectShow media types. One
 * plain WAVEFORMATEX conversion feeds both the block with speakers and the media type; the way
 * back checks the type's tags and length before it reads the format bytes. The functions keep no
 * state between calls.
 */
#include "host/filters/PcmMediaType.h"

#include <cstring>

WAVEFORMATEX MakeWaveFormatEx(const WavFormat& format) {
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = format.wFormatTag;
    wfx.nChannels = format.nChannels;
    wfx.nSamplesPerSec = format.nSamplesPerSec;
    wfx.nAvgBytesPerSec = format.nAvgBytesPerSec;
    wfx.nBlockAlign = format.nBlockAlign;
    wfx.wBitsPerSample = format.wBitsPerSample;
    wfx.cbSize = 0;
    return wfx;
}

WaveFormatBlock MakeWaveFormatBlock(const WavFormat& format) {
    WaveFormatBlock block;
    WAVEFORMATEX wfx = MakeWaveFormatEx(format);
    if (format.dwChannelMask == 0) {
        std::memcpy(block.bytes, &wfx, sizeof(wfx));
        return block;
    }
    wfx.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    // Counts the bytes that follow the 18-byte WAVEFORMATEX: 18 + 22 fills the block's 40.
    wfx.cbSize = 22;
    std::memcpy(block.bytes, &wfx, sizeof(wfx));
    // wValidBitsPerSample, dwChannelMask and the subformat, little-endian.
    block.bytes[18] = static_cast<BYTE>(format.wBitsPerSample);
    block.bytes[19] = static_cast<BYTE>(format.wBitsPerSample >> 8);
    // Lowest byte first: a mask of 0x0000003F gives 3F 00 00 00 at offsets 20 to 23.
    for (int i = 0; i < 4; ++i) {
        block.bytes[20 + i] = static_cast<BYTE>(format.dwChannelMask >> (8 * i));
    }
    static const BYTE kSubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::memcpy(block.bytes + 24, kSubtypePcm, sizeof(kSubtypePcm));
    return block;
}

bool MakePcmMediaType(const WavFormat& format, CMediaType* pmt) {
    pmt->InitMediaType();
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&MEDIASUBTYPE_PCM);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    pmt->SetTemporalCompression(FALSE);
    pmt->SetSampleSize(format.nBlockAlign);
    const WAVEFORMATEX wfx = MakeWaveFormatEx(format);
    return pmt->SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx)) != FALSE;
}

bool PcmFormatOf(const AM_MEDIA_TYPE& mt, WavFormat* pFormat) {
    if (mt.majortype != MEDIATYPE_Audio || mt.formattype != FORMAT_WaveFormatEx || !mt.pbFormat ||
        mt.cbFormat < 16) {
        return false;
    }
    WAVEFORMATEX wfx = {};
    // Copies 16 to 18 bytes: a 16-byte block leaves cbSize at the 0 set above, and a longer one is
    // cut to what wfx holds. Copying also means that pbFormat needs no particular alignment.
    std::memcpy(&wfx, mt.pbFormat, mt.cbFormat < sizeof(wfx) ? mt.cbFormat : sizeof(wfx));
    if (wfx.wFormatTag != WAVE_FORMAT_PCM || wfx.nChannels == 0 || wfx.nBlockAlign == 0) {
        return false;
    }
    pFormat->wFormatTag = wfx.wFormatTag;
    pFormat->nChannels = wfx.nChannels;
    pFormat->nSamplesPerSec = wfx.nSamplesPerSec;
    pFormat->nAvgBytesPerSec = wfx.nAvgBytesPerSec;
    pFormat->nBlockAlign = wfx.nBlockAlign;
    pFormat->wBitsPerSample = wfx.wBitsPerSample;
    return true;
}
