// Host kit: CSilenceSourceFilter, a source of silence of a given format and
// length on its output pin ("Out"), streaming on a thread of its own, for the
// mixer's main input: with a mixing callback registered the main input's
// bytes never reach the output, it only sets the pace and the length.
//
//   CSilenceSourceFilter* pSilence = NULL;
//   hr = CSilenceSourceFilter::Create(format, cFrames, 20 /* ms per buffer */, &pSilence);
//   hr = pGraph->AddFilter(pSilence, L"Silence");
//   hr = pGraph->ConnectDirect(pSilence->OutputPin(), pMixerMainInput, NULL);
//
// Give every source of one mix the same buffer duration, so that the buffers
// of the main and the mixing inputs line up (see the host guide's pacing
// rules). End-of-stream follows the last frame.
//
// Part of the host kit: link KorvoMixer::host (or KorvoMixer::host_filters).
#pragma once

#include "host/filters/SilenceSourceFilter.h"
