// What korvo-mix sets up around the graph for the inputs it checked: the
// mixer, told every input's format and setting, and the notes on inputs that
// the summary carries.
#pragma once

#include <string>

#include "korvo/pcm_mixer.h"
#include "tools/korvo-mix/MixFiles.h"
#include "tools/korvo-mix/MixOptions.h"

// An exact-sum CPcmMixer for the output format, sized for its buffers, with
// each input's format, gain and mute. *ppMixer receives one reference; on
// failure it is NULL and *pFailure says why.
bool CreateMixerFor(const MixOptions& options, const MixInputSet& inputs, CPcmMixer** ppMixer,
                    MixFailure* pFailure);

// A line for each input whose data ran to the end of its file because its
// header's sizes did not say where it ends ("korvo-mix: IN: the header gives
// no data size; read to the end of the file, 3 bytes of a partial last frame
// left out"), or nothing.
std::string InputNotes(const MixOptions& options, const MixInputSet& inputs);
