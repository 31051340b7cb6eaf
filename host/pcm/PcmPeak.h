// The peak of integer PCM samples: the largest magnitude, as the host kit's
// meters report it (the WAV writer for its output, CPcmMixer per mixing
// input). Plain C++ with no platform names; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo::pcm {

// The largest magnitude among cSamples little-endian samples of cbSample
// bytes at p (1: unsigned, centred on 128; 2, 3 and 4: signed), or peak when
// that is larger. In the samples' own units: full scale is 2^(8 * cbSample -
// 1), which the most negative sample reaches. Another cbSample gives peak.
uint32_t PeakMagnitude(int cbSample, const uint8_t* p, size_t cSamples, uint32_t peak);

}  // namespace korvo::pcm
