// The wave format blocks the filter accepts. The block reaches the host's
// callback as a bare pointer, without its length, so every accepted block
// holds at least a PCMWAVEFORMAT, and the filter's stored copy has room for a
// whole WAVEFORMATEX.
#pragma once

#include <cstring>

#include "platform/platform.h"

// sizeof(PCMWAVEFORMAT) and sizeof(WAVEFORMATEX), as laid out on Windows.
inline constexpr ULONG kPcmWaveFormatBytes = 16;
inline constexpr ULONG kWaveFormatExBytes = 18;
// A whole WAVEFORMATEXTENSIBLE, and where its SubFormat starts.
inline constexpr ULONG kWaveFormatExtensibleBytes = 40;
inline constexpr ULONG kSubFormatOffset = 24;

// True when pmt carries a FORMAT_WaveFormatEx block of at least a
// PCMWAVEFORMAT.
inline bool HasWaveFormatBlock(const AM_MEDIA_TYPE* pmt) {
    return IsEqualGUID(pmt->formattype, FORMAT_WaveFormatEx) && pmt->pbFormat &&
           pmt->cbFormat >= kPcmWaveFormatBytes;
}

// wFormatTag, the block's first field (16 bits, little-endian). The block must
// hold at least two bytes.
inline WORD WaveFormatTag(const BYTE* pbFormat) {
    return static_cast<WORD>(pbFormat[0] | (pbFormat[1] << 8));
}

// The PCMWAVEFORMAT at the start of a block of at least kPcmWaveFormatBytes,
// read without assuming its alignment.
inline PCMWAVEFORMAT ReadPcmWaveFormat(const BYTE* pbFormat) {
    PCMWAVEFORMAT format;
    std::memcpy(&format, pbFormat, sizeof(format));
    return format;
}

// True when a block of at least kPcmWaveFormatBytes describes whole frames:
// channels, a rate, and a block of one sample per channel of
// wBitsPerSample rounded up to bytes. In a WAVEFORMATEXTENSIBLE that field is
// the container size, which is what the data is laid out in. Hosts divide by
// nBlockAlign and by the rate, so nothing else is worth accepting.
inline bool IsSelfConsistentPcm(const BYTE* pbFormat) {
    const PCMWAVEFORMAT format = ReadPcmWaveFormat(pbFormat);
    const ULONG cbSample = (static_cast<ULONG>(format.wBitsPerSample) + 7) / 8;
    return format.wf.nChannels != 0 && format.wf.nSamplesPerSec != 0 &&
           format.wf.nBlockAlign != 0 && format.wf.nBlockAlign == format.wf.nChannels * cbSample;
}

// The byte that is silence in pmt's samples: 0x80 for 8-bit PCM (unsigned,
// centred on 128), plain or extensible; 0 for everything else.
inline BYTE SilenceByte(const AM_MEDIA_TYPE* pmt) {
    if (!HasWaveFormatBlock(pmt) || ReadPcmWaveFormat(pmt->pbFormat).wBitsPerSample != 8) {
        return 0;
    }
    const WORD wTag = WaveFormatTag(pmt->pbFormat);
    if (wTag == WAVE_FORMAT_PCM) {
        return 0x80;
    }
    if (wTag != WAVE_FORMAT_EXTENSIBLE || pmt->cbFormat < kWaveFormatExtensibleBytes) {
        return 0;
    }
    GUID subFormat;
    std::memcpy(&subFormat, pmt->pbFormat + kSubFormatOffset, sizeof(subFormat));
    return IsEqualGUID(subFormat, KSDATAFORMAT_SUBTYPE_PCM) ? 0x80 : 0;
}
