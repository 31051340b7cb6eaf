// The exact mix's kernels. Over the inputs of one pass the mix keeps one
// running sum per sample, wider than the sample, and after every input writes
// the sums saturated into the output, so that the output holds the exact sum
// of every input so far, saturated once, whichever input is the last. The
// order of the inputs thus changes nothing.
//
// Per sample, for every width W (8, 16, 24 or 32 bits): x the input sample
// as a signed W-bit value, v = x times the gain as in PcmKernels.h; the sum
// becomes sum + v (or v, for the first input of a pass); the output sample
// becomes the sum clamped to the W-bit range (8-bit: plus 128). The sums are
// 32-bit for samples of one or two bytes and 64-bit for wider ones: exact for
// thousands of inputs at the largest gain (they wrap, never trap, beyond).
//
// Plain C++ with no platform names. Every function may run on any thread;
// none allocates, locks or waits. Buffers need no alignment and must not
// overlap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/pcm/PcmGain.h"

namespace korvo::pcm {

// Running sums for samples of one width: p32 for one or two bytes, p64 for
// three or four; the other is NULL.
struct SumView {
    int32_t* p32 = nullptr;
    int64_t* p64 = nullptr;

    // The sums from sample iSample on.
    SumView At(size_t iSample) const {
        return SumView{p32 ? p32 + iSample : nullptr, p64 ? p64 + iSample : nullptr};
    }
};

// True when samples of cbSample bytes use 64-bit sums.
inline bool UsesSum64(int cbSample) {
    return cbSample > 2;
}

// Where a 16-bit kernel call takes the sums it adds to.
enum class SumStart {
    kAdd,         // the sums
    kStore,       // none: sets the sums, for the first input of a pass
    kFromOutput,  // the samples pOut holds, which are the exact sums (a clean
                  // pass that goes wide in this call): WidenIntoSum16 and
                  // then kAdd, in one pass over the buffers
};

// Adds cSamples samples of pIn times gain into the sums (bStore: sets the sums
// to the products, as for the first input of a pass) and writes every sum
// saturated into pOut. Answers how many of the samples written saturated.
// The reference that the vector paths must match; gain may be any, silence
// included.
size_t MixIntoSumScalar(int cbSample, const uint8_t* pIn, SumView sum, uint8_t* pOut,
                        size_t cSamples, PcmGain gain, bool bStore);
// The same with a start (kFromOutput for 16-bit samples only).
size_t MixIntoSumScalarFrom(int cbSample, const uint8_t* pIn, SumView sum, uint8_t* pOut,
                            size_t cSamples, PcmGain gain, SumStart start);

// MixIntoSumScalar with a gain that ramps across the frames of one buffer (frames
// iFirstFrame onwards of the ramp's buffer, cChannels samples each).
size_t MixRampIntoSum(int cbSample, const uint8_t* pIn, SumView sum, uint8_t* pOut, size_t cFrames,
                      int cChannels, CPcmRamp* pRamp, size_t iFirstFrame, bool bStore);

// Writes cSamples sums saturated into pOut, after setting them to 0 when
// bZero (an input that adds nothing to a new pass). Answers how many
// saturated.
size_t StoreSum(int cbSample, SumView sum, uint8_t* pOut, size_t cSamples, bool bZero);

// Sets cSamples sums to 0.
void ClearSum(int cbSample, SumView sum, size_t cSamples);

// How many of cSamples sums lie outside the range of cbSample bytes.
size_t CountSaturated(int cbSample, SumView sum, size_t cSamples);

// The 16-bit MixIntoSumScalar in SSE2 and in AVX2, bit for bit, with a
// start; call them only when HaveSse2() or HaveAvx2() is true. Safe on a
// stack aligned to 4 bytes only.
size_t MixIntoSum16Sse2(const uint8_t* pIn, int32_t* pSum, uint8_t* pOut, size_t cSamples,
                        PcmGain gain, SumStart start);
size_t MixIntoSum16Avx2(const uint8_t* pIn, int32_t* pSum, uint8_t* pOut, size_t cSamples,
                        PcmGain gain, SumStart start);

// 16-bit passes start on a clean path: while no partial sum of the pass has
// left the 16-bit range, the output itself holds the exact sums and no wide
// sum is kept, which costs what the sequential mode costs. These add (bStore:
// write, for the first input of a pass) the products into pOut up to the
// first sample (vector paths: the first vector) whose sum would leave the
// range, and answer how many samples they did; pOut is unchanged from there
// on, and the caller goes on with wide sums, made from what pOut holds
// (WidenIntoSum16).
size_t AddWhileInRange16Scalar(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain,
                               bool bStore);
size_t AddWhileInRange16Sse2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain,
                             bool bStore);
size_t AddWhileInRange16Avx2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain,
                             bool bStore);
size_t AddWhileInRange16(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain,
                         bool bStore);
// The 16-bit samples of pOut as sums.
void WidenIntoSum16(const uint8_t* pOut, int32_t* pSum, size_t cSamples);

// MixIntoSumScalar with the fastest path of the kernel set in use
// (LimitKernelSet); kFromOutput for 16-bit samples only.
size_t MixIntoSum(int cbSample, const uint8_t* pIn, SumView sum, uint8_t* pOut, size_t cSamples,
                  PcmGain gain, SumStart start);

}  // namespace korvo::pcm
