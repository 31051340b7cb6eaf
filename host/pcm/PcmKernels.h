// The sequential mix's kernels: each input added into the output sample with
// saturation at every add. A plain scalar reference for every sample width,
// and SSE2 and AVX2 paths for 16-bit samples that give the same bytes and the
// same clipped count. (The exact mix's kernels are in SumKernels.h.)
//
// The arithmetic, per sample, for every width W (8, 16, 24 or 32 bits):
//   x = the input sample, y = the output sample, both as signed W-bit values
//       (8-bit PCM is unsigned and centred on 128: x = byte - 128);
//   v = x times the gain, rounded to the nearest, halves towards +infinity
//       (PcmGain); v == x exactly at unity gain and v == 0 at silence;
//   s = y + v, computed wide enough that it never overflows;
//   the output sample becomes s clamped to the W-bit range, and the sample
//   counts as clipped exactly when the clamp changed s.
// A gain product that leaves the range alone is not clipped when y brings it
// back.
//
// Plain C++ with no platform names. Every function may run on any thread;
// none allocates, locks or waits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/pcm/PcmGain.h"

namespace korvo::pcm {

// Sample layout of an integer PCM wave format.
struct PcmLayout {
    int cbSample = 0;   // bytes per sample: 1, 2, 3 or 4
    int cChannels = 0;  // samples per frame, at least 1
    int cbFrame = 0;    // nBlockAlign: cbSample * cChannels
    // The speakers of an extensible format (ksmedia.h bits), 0 for none.
    uint32_t dwChannelMask = 0;

    bool SameSamples(const PcmLayout& other) const {
        return cbSample == other.cbSample && cChannels == other.cChannels;
    }
};

// Reads a WAVEFORMATEX block (little-endian, byte offsets of the record) and
// fills *pLayout when it describes integer PCM this kit mixes: wFormatTag 1
// (WAVE_FORMAT_PCM), or WAVE_FORMAT_EXTENSIBLE with cbSize >= 22, the PCM
// subformat and wValidBitsPerSample no larger than the container (whose mask
// it keeps); 8, 16, 24 or 32 bits per sample; at least one channel;
// nBlockAlign equal to channels times bytes per sample. Reads 16 bytes for format tag 1 and 40 for
// WAVE_FORMAT_EXTENSIBLE (after seeing cbSize), nothing beyond. Returns false,
// leaving *pLayout alone, for NULL or anything else.
bool ParsePcmFormat(const uint8_t* pbFormat, PcmLayout* pLayout);

// Adds cSamples samples of cbSample bytes (1, 2, 3 or 4; anything else mixes
// nothing) from pIn into pOut as described above and returns the number of
// samples that saturated. pIn and pOut hold cSamples * cbSample bytes each,
// need no alignment and must not overlap. This is the reference that every
// faster path must match.
size_t MixSamplesScalar(int cbSample, const uint8_t* pIn, uint8_t* pOut, size_t cSamples,
                        PcmGain gain);

// The same for a gain that ramps across the frames of one buffer: pIn and
// pOut hold cFrames frames of cChannels samples, which are frames iFirstFrame
// onwards of the ramp's buffer. Scalar only: a ramp lasts one buffer.
size_t MixSamplesRamp(int cbSample, const uint8_t* pIn, uint8_t* pOut, size_t cFrames,
                      int cChannels, CPcmRamp* pRamp, size_t iFirstFrame);

// True when the processor runs SSE2 code (always on x86-64; tested at run
// time on 32-bit x86; false elsewhere).
bool HaveSse2();

// The 16-bit path in SSE2, bit for bit MixSamplesScalar(2, ...). Call it only
// when HaveSse2() is true. Safe on a stack aligned to 4 bytes only, as threads
// of 32-bit Windows programs may have.
size_t MixSamples16Sse2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain);

// True when the processor runs AVX2 code and the system keeps its 32-byte
// registers (tested at run time; false off x86).
bool HaveAvx2();

// The 16-bit path in AVX2, bit for bit MixSamplesScalar(2, ...). Call it only
// when HaveAvx2() is true. Safe on a stack aligned to 4 bytes only.
size_t MixSamples16Avx2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain);

// The vector paths MixSamples (and the exact mix's kernels) may choose from,
// in order of speed.
enum class KernelSet { kScalar, kSse2, kAvx2 };

// Keeps the kernels to paths no faster than limit (and ones this processor
// has), so that a benchmark can time the paths one against another inside a
// whole mix; answers the set now in use. Any thread; takes effect on the
// next call. Every set gives the same bytes.
KernelSet LimitKernelSet(KernelSet limit);
// The set in use.
KernelSet CurrentKernelSet();

// MixSamplesScalar, with the fastest path this processor has.
size_t MixSamples(int cbSample, const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain);

}  // namespace korvo::pcm
