// CExactSum: the running sum of CPcmMixer's exact mode and the rule that
// tells the calls of one pass from the first call of the next.
//
// The calls of one pass come in strictly ascending iMixInput on one thread,
// all on the same output buffer, which the filter clears before the first.
// A pass may start above the last input of the one before (an input skipped
// at its end of stream, a late or newly connected input), and the output
// buffer is usually the same memory every pass. So a call starts a new pass
// when its input is not above the previous call's, when the output is
// another buffer, of another length (every call of a pass has the same; a
// pass that wrote nothing leaves no witness) or of another format, or when
// the output no longer holds what the previous call wrote there: one byte
// that the pass wrote non-zero is kept as a witness. A pass that wrote only
// zeros has a sum of zeros, which a reset would not change; only 8-bit
// output whose every byte is 0, every sample at full negative scale, looks
// like the cleared buffer and is taken to go on.
//
// The sum is sized outside MixBuffer where the host can say how large the
// output buffers are, and cleared only over the samples a pass wrote.
//
// A pass of 16-bit samples starts clean: as long as no partial sum leaves
// the 16-bit range, the output itself holds the exact sums and the wide sums
// are not kept. The first call that would leave the range makes the pass
// wide (Widen): from then on the sums are kept, from what the output holds.
// Other widths keep wide sums from the start.
//
// Streaming thread only (one filter's mixing passes), apart from Reserve and
// Forget, which run while no pass does. Plain C++ with no platform names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/pcm/PcmKernels.h"
#include "host/pcm/SumKernels.h"

namespace korvo::pcm {

class CExactSum {
public:
    CExactSum() = default;
    CExactSum(const CExactSum&) = delete;
    CExactSum& operator=(const CExactSum&) = delete;

    // Room for cSamples sums of samples of cbSample bytes. False when out of
    // memory.
    bool Reserve(int cbSample, size_t cSamples);

    // The start of a call that mixes cSamples samples of layout into
    // pbOutput (cbOutput bytes): *pbNewPass tells whether it starts a pass,
    // and Sum() then has room for cSamples. Allocates only when the room
    // reserved is too small; false when that fails, with nothing changed.
    bool BeginCall(int32_t iMixInput, const uint8_t* pbOutput, size_t cbOutput,
                   const PcmLayout& layout, size_t cSamples, bool* pbNewPass);
    SumView Sum() const { return m_sum; }
    // True while the pass in progress keeps no wide sums (16-bit only).
    bool IsClean() const { return !m_bWide; }
    // Makes the clean pass wide, during a call that mixes cSamplesCall
    // samples and has added the first iDone of them into the output: every
    // sum the output holds exactly becomes a wide one, the rest are 0. The
    // call goes on with wide sums (storing, on a new pass). bKeepCall leaves
    // the call's samples from iDone on to the call, which goes on from what
    // the output holds there (SumStart::kFromOutput) unless it is a new
    // pass's first.
    void Widen(const uint8_t* pbOutput, size_t iDone, size_t cSamplesCall, bool bNewPass,
               bool bKeepCall);
    // The end of that call, which has written cSamples sums into pbOutput,
    // cSaturated of them saturated: on a new pass clears the sums the
    // previous pass left beyond them and, in 8-bit output, writes silence
    // over the rest of the buffer; keeps a witness. Answers how many samples
    // of the pass's output are saturated now.
    uint64_t EndCall(int32_t iMixInput, uint8_t* pbOutput, size_t cbOutput, size_t cSamples,
                     bool bNewPass, size_t cSaturated);

    // The next call starts a new pass.
    void Forget();

private:
    bool Grow(int cbSample, size_t cSamples, bool bKeep);
    void FindWitness(const uint8_t* pbOutput, size_t cbOutput);

    std::unique_ptr<int32_t[]> m_pSum32Storage;
    int32_t* m_pSum32 = nullptr;  // in m_pSum32Storage, at a cache line
    std::unique_ptr<int64_t[]> m_pSum64;
    size_t m_cSum32 = 0;  // room, in sums
    size_t m_cSum64 = 0;
    SumView m_sum;  // of the pass's width

    PcmLayout m_layout;         // the pass's output layout
    bool m_bWide = true;        // the pass keeps wide sums
    size_t m_cSamplesPass = 0;  // output samples the pass has written
    size_t m_cSumsDirty = 0;    // sums that may not be 0, from this pass or before
    int32_t m_iLastInput = INT32_MAX;
    const uint8_t* m_pbLastOutput = nullptr;
    size_t m_cbLastOutput = 0;
    bool m_bWitness = false;
    size_t m_ibWitness = 0;
    uint8_t m_byWitness = 0;
};

}  // namespace korvo::pcm
