// Media types of integer PCM streams, to and from the WAV format the host
// kit's files carry.
#pragma once

#include "dsbase/MediaType.h"
#include "host/wav/WavFormat.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <mmreg.h>
#endif

// The WAVEFORMATEX of a format, cbSize 0.
WAVEFORMATEX MakeWaveFormatEx(const WavFormat& format);

// A format's wave format block with its speakers, as CPcmMixer takes them:
// a WAVE_FORMAT_EXTENSIBLE block of 40 bytes with the PCM subformat when the
// format names its speakers, the plain WAVEFORMATEX otherwise.
struct WaveFormatBlock {
    alignas(8) BYTE bytes[40] = {};
    const WAVEFORMATEX* Get() const { return reinterpret_cast<const WAVEFORMATEX*>(bytes); }
};
WaveFormatBlock MakeWaveFormatBlock(const WavFormat& format);

// The media type of a PCM stream of this format: MEDIATYPE_Audio,
// MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx with an 18-byte WAVEFORMATEX (cbSize
// 0), fixed-size samples of one frame. False when out of memory.
bool MakePcmMediaType(const WavFormat& format, CMediaType* pmt);

// The WAVEFORMATEX fields of a connection type, if it is integer PCM:
// MEDIATYPE_Audio in FORMAT_WaveFormatEx of at least 16 bytes, format tag
// WAVE_FORMAT_PCM, channels and block align not 0. False otherwise, leaving
// *pFormat alone.
bool PcmFormatOf(const AM_MEDIA_TYPE& mt, WavFormat* pFormat);
