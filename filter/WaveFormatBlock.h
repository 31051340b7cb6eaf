// The wave format blocks the filter accepts. The block reaches the host's
// callback as a bare pointer, without its length, so every accepted block
// holds at least a PCMWAVEFORMAT, and the filter's stored copy has room for a
// whole WAVEFORMATEX.
#pragma once

#include "platform/platform.h"

// sizeof(PCMWAVEFORMAT) and sizeof(WAVEFORMATEX), as laid out on Windows.
inline constexpr ULONG kPcmWaveFormatBytes = 16;
inline constexpr ULONG kWaveFormatExBytes = 18;

// TRUE when pmt carries a FORMAT_WaveFormatEx block of at least a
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
