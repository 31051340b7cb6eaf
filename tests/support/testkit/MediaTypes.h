// Media types that tests keep needing.
#pragma once

#include <vector>

#include "dsbase/MediaType.h"
#include "platform/platform.h"

// MEDIATYPE_Audio / MEDIASUBTYPE_PCM / FORMAT_WaveFormatEx with a PCM
// WAVEFORMATEX (cbSize 0, block align and byte rate filled in).
CMediaType MakePcmType(WORD nChannels = 2, DWORD nSamplesPerSec = 44100, WORD wBitsPerSample = 16);
// The same layout with another format tag (subtype left as given), e.g.
// WAVE_FORMAT_IEEE_FLOAT, for types a PCM-only pin must refuse.
CMediaType MakeWaveType(WORD wFormatTag, const GUID& subtype, WORD nChannels = 2,
                        DWORD nSamplesPerSec = 44100, WORD wBitsPerSample = 16);
// MEDIATYPE_Audio / MEDIASUBTYPE_PCM / FORMAT_WaveFormatEx with a whole
// WAVEFORMATEXTENSIBLE: wBitsPerSample the container size, block align and
// byte rate from it, wValidBitsPerSample as given.
CMediaType MakeExtensibleType(WORD nChannels, DWORD nSamplesPerSec, WORD wContainerBits,
                              WORD wValidBits, const GUID& subFormat);
// Bytes of one second of audio of a PCM type made above.
LONG BytesPerSecond(const CMediaType& mt);
// Every type that pPin's enumerator offers, in order; none when it gives no
// enumerator.
std::vector<CMediaType> EnumerateTypes(IPin* pPin);
