// Host kit: media types as a host handles them around the mixer.
//
// - CMediaType: an AM_MEDIA_TYPE that owns its format block and its pUnk
//   reference and frees both when it goes; pass one to
//   IPin::ConnectionMediaType to read a connection's type without freeing it
//   by hand.
// - FreeMediaType(mt): frees what an AM_MEDIA_TYPE filled in by
//   ConnectionMediaType or an enumerator holds (the format block, the pUnk
//   reference); DeleteMediaType(pmt) frees the record as well, as for the
//   types IEnumMediaTypes::Next hands out. CreateMediaType and CopyMediaType
//   make deep copies.
// - WavFormat and MakePcmFormat: the fields of an integer PCM wave format;
//   MakePcmMediaType and MakeWaveFormatEx turn one into the media type and
//   the WAVEFORMATEX of a PCM stream (what the mixer's inputs accept), and
//   PcmFormatOf reads one back from a connection type.
//
// Part of the host kit: link KorvoMixer::host (or KorvoMixer::host_filters).
#pragma once

#include "dsbase/MediaType.h"
#include "host/filters/PcmMediaType.h"
#include "host/wav/WavFormat.h"
