/*
 * Mixes integer PCM inputs into a running sum wider than the samples, writing the sum to the
 * output clamped as it goes. The sum itself is never clamped, so a later input can bring an
 * overloaded sample back into range. The functions taking cbSample pick a template for that width,
 * and the mixing and storing ones return how many samples were clamped. For 16 bits,
 * AddWhileInRange16 can instead add straight into the output for as long as nothing clips;
 * WidenIntoSum16 turns such an output into a sum. AddWhileInRange16 and MixIntoSum choose between
 * vector kernels and the scalar loops here.
 */
#include "host/pcm/SumKernels.h"

#include <cstring>
#include <type_traits>

#include "host/pcm/PcmKernels.h"
#include "host/pcm/SampleCodec.h"

namespace korvo::pcm {

namespace {

// The running sum of kBytes-wide samples.
template <int kBytes>
using SumOf = typename std::conditional<(kBytes > 2), int64_t, int32_t>::type;

// Widths above 2 bytes use p64, the others p32. ClearSum makes this choice through UsesSum64, so
// the two must agree.
template <int kBytes>
SumOf<kBytes>* SumPointer(SumView sum) {
    if constexpr (kBytes > 2) {
        return sum.p64;
    } else {
        return sum.p32;
    }
}

// sum + v, wrapping instead of overflowing (only thousands of full-scale
// inputs at the largest gain get there).
template <class TSum>
TSum WrappingAdd(TSum sum, int64_t v) {
    using TUnsigned = typename std::make_unsigned<TSum>::type;
    // Unsigned addition wraps by definition, where signed overflow would be undefined. With a
    // 32-bit sum the cast also drops the upper half of v.
    return static_cast<TSum>(static_cast<TUnsigned>(sum) + static_cast<TUnsigned>(v));
}

// Writes one sum saturated; true when it saturated.
template <int kBytes>
bool WriteSum(uint8_t* pOut, int64_t sum) {
    // Only the output is clamped: a 16-bit sum of 40000 writes 32767 and returns true, while the
    // caller's sum stays 40000.
    const int64_t clamped = Saturate<kBytes>(sum);
    SampleCodec<kBytes>::Write(pOut, static_cast<int32_t>(clamped));
    return clamped != sum;
}

// With bStore the old sums are overwritten without being read, so the first input needs no
// ClearSum before it.
template <int kBytes>
size_t MixInto(const uint8_t* pIn, SumOf<kBytes>* pSum, uint8_t* pOut, size_t cSamples,
               PcmGain gain, bool bStore) {
    using Codec = SampleCodec<kBytes>;
    const int64_t mantissa = gain.mantissa;
    const uint32_t shift = gain.shift;
    // Half of the unit that the shift drops. With mantissa 16384 and shift 15, a sample of 3 gives
    // (49152 + 16384) >> 15 = 2, which is 1.5 rounded up. A shift of 0 is kept apart because shift
    // - 1 would wrap to an invalid shift count.
    const int64_t rounding = shift ? int64_t{1} << (shift - 1) : 0;
    size_t cSaturated = 0;
    for (size_t i = 0; i < cSamples; ++i, pIn += kBytes, pOut += kBytes) {
        const int64_t v = ApplyGain(Codec::Read(pIn), mantissa, shift, rounding);
        pSum[i] = bStore ? static_cast<SumOf<kBytes>>(v) : WrappingAdd(pSum[i], v);
        cSaturated += WriteSum<kBytes>(pOut, pSum[i]);
    }
    return cSaturated;
}

// Counts in frames, unlike MixInto: it covers cFrames * cChannels interleaved samples.
template <int kBytes>
size_t MixRampInto(const uint8_t* pIn, SumOf<kBytes>* pSum, uint8_t* pOut, size_t cFrames,
                   int cChannels, CPcmRamp* pRamp, size_t iFirstFrame, bool bStore) {
    using Codec = SampleCodec<kBytes>;
    const uint32_t shift = pRamp->FractionBits();
    const int64_t rounding = pRamp->Rounding();
    size_t cSaturated = 0;
    pRamp->Begin(iFirstFrame);
    for (size_t f = 0; f < cFrames; ++f) {
        // Taken once per frame, outside the channel loop, so that the channels of a frame share
        // one gain and the ramp's pace does not depend on cChannels.
        const int64_t factor = pRamp->Next();
        for (int c = 0; c < cChannels; ++c, pIn += kBytes, pOut += kBytes, ++pSum) {
            const int64_t v = ApplyGain(Codec::Read(pIn), factor, shift, rounding);
            *pSum = bStore ? static_cast<SumOf<kBytes>>(v) : WrappingAdd(*pSum, v);
            cSaturated += WriteSum<kBytes>(pOut, *pSum);
        }
    }
    return cSaturated;
}

// Rewrites the output from the sum without an input. With bZero it gives silence and a count of 0;
// going through the codec matters for 8 bits, where silence is the byte 128.
template <int kBytes>
size_t StoreInto(SumOf<kBytes>* pSum, uint8_t* pOut, size_t cSamples, bool bZero) {
    size_t cSaturated = 0;
    for (size_t i = 0; i < cSamples; ++i, pOut += kBytes) {
        if (bZero) {
            pSum[i] = 0;
        }
        cSaturated += WriteSum<kBytes>(pOut, pSum[i]);
    }
    return cSaturated;
}

// Gives the count that WriteSum would add up, but leaves the output alone.
template <int kBytes>
size_t CountOutside(const SumOf<kBytes>* pSum, size_t cSamples) {
    size_t cSaturated = 0;
    for (size_t i = 0; i < cSamples; ++i) {
        cSaturated += Saturate<kBytes>(pSum[i]) != pSum[i];
    }
    return cSaturated;
}

}  // namespace

size_t MixIntoSumScalar(int cbSample, const uint8_t* pIn, SumView sum, uint8_t* pOut,
                        size_t cSamples, PcmGain gain, bool bStore) {
    switch (cbSample) {
        case 1:
            return MixInto<1>(pIn, SumPointer<1>(sum), pOut, cSamples, gain, bStore);
        case 2:
            return MixInto<2>(pIn, SumPointer<2>(sum), pOut, cSamples, gain, bStore);
        case 3:
            return MixInto<3>(pIn, SumPointer<3>(sum), pOut, cSamples, gain, bStore);
        case 4:
            return MixInto<4>(pIn, SumPointer<4>(sum), pOut, cSamples, gain, bStore);
        // Another width touches neither sum nor output, and its 0 looks the same as a mix without
        // clipping.
        default:
            return 0;
    }
}

size_t MixRampIntoSum(int cbSample, const uint8_t* pIn, SumView sum, uint8_t* pOut, size_t cFrames,
                      int cChannels, CPcmRamp* pRamp, size_t iFirstFrame, bool bStore) {
    switch (cbSample) {
        case 1:
            return MixRampInto<1>(pIn, SumPointer<1>(sum), pOut, cFrames, cChannels, pRamp,
                                  iFirstFrame, bStore);
        case 2:
            return MixRampInto<2>(pIn, SumPointer<2>(sum), pOut, cFrames, cChannels, pRamp,
                                  iFirstFrame, bStore);
        case 3:
            return MixRampInto<3>(pIn, SumPointer<3>(sum), pOut, cFrames, cChannels, pRamp,
                                  iFirstFrame, bStore);
        case 4:
            return MixRampInto<4>(pIn, SumPointer<4>(sum), pOut, cFrames, cChannels, pRamp,
                                  iFirstFrame, bStore);
        default:
            return 0;
    }
}

size_t StoreSum(int cbSample, SumView sum, uint8_t* pOut, size_t cSamples, bool bZero) {
    switch (cbSample) {
        case 1:
            return StoreInto<1>(SumPointer<1>(sum), pOut, cSamples, bZero);
        case 2:
            return StoreInto<2>(SumPointer<2>(sum), pOut, cSamples, bZero);
        case 3:
            return StoreInto<3>(SumPointer<3>(sum), pOut, cSamples, bZero);
        case 4:
            return StoreInto<4>(SumPointer<4>(sum), pOut, cSamples, bZero);
        default:
            return 0;
    }
}

// Leaves the output as it was; StoreSum with bZero clears both.
void ClearSum(int cbSample, SumView sum, size_t cSamples) {
    for (size_t i = 0; i < cSamples; ++i) {
        if (UsesSum64(cbSample)) {
            sum.p64[i] = 0;
        } else {
            sum.p32[i] = 0;
        }
    }
}

size_t CountSaturated(int cbSample, SumView sum, size_t cSamples) {
    switch (cbSample) {
        case 1:
            return CountOutside<1>(SumPointer<1>(sum), cSamples);
        case 2:
            return CountOutside<2>(SumPointer<2>(sum), cSamples);
        case 3:
            return CountOutside<3>(SumPointer<3>(sum), cSamples);
        case 4:
            return CountOutside<4>(SumPointer<4>(sum), cSamples);
        default:
            return 0;
    }
}

// The output serves as the sum here, which is exact only while nothing is clamped. Returns the
// index of the first sample that would clip, or cSamples. Samples before that index already
// contain this input, so a caller that carries on must not add it to them again.
size_t AddWhileInRange16Scalar(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain,
                               bool bStore) {
    using Codec = SampleCodec<2>;
    const int64_t mantissa = gain.mantissa;
    const uint32_t shift = gain.shift;
    const int64_t rounding = shift ? int64_t{1} << (shift - 1) : 0;
    for (size_t i = 0; i < cSamples; ++i) {
        const int64_t v = ApplyGain(Codec::Read(pIn + 2 * i), mantissa, shift, rounding);
        const int64_t sum = bStore ? v : Codec::Read(pOut + 2 * i) + v;
        // Tested before the write: 30000 + 5000 would need clamping, so 30000 stays in the output
        // and the loop ends. With bStore a gain above 1 can end it too.
        if (sum != Saturate<2>(sum)) {
            return i;
        }
        Codec::Write(pOut + 2 * i, static_cast<int32_t>(sum));
    }
    return cSamples;
}

size_t AddWhileInRange16(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain,
                         bool bStore) {
    // Such an input adds nothing, so the output already is the result, unless this input was to
    // replace it; then it becomes zeros, which is silence in 16 bits.
    if (GainVanishes(gain, 2)) {
        if (bStore) {
            std::memset(pOut, 0, 2 * cSamples);
        }
        return cSamples;
    }
    switch (CurrentKernelSet()) {
        case KernelSet::kAvx2:
            return AddWhileInRange16Avx2(pIn, pOut, cSamples, gain, bStore);
        case KernelSet::kSse2:
            return AddWhileInRange16Sse2(pIn, pOut, cSamples, gain, bStore);
        case KernelSet::kScalar:
            break;
    }
    return AddWhileInRange16Scalar(pIn, pOut, cSamples, gain, bStore);
}

size_t MixIntoSumScalarFrom(int cbSample, const uint8_t* pIn, SumView sum, uint8_t* pOut,
                            size_t cSamples, PcmGain gain, SumStart start) {
    // Must come before the mix, which overwrites pOut. It reads 16-bit samples and fills p32, so
    // kFromOutput only suits a cbSample of 2. The mix then adds to the widened sums, as bStore is
    // false.
    if (start == SumStart::kFromOutput) {
        WidenIntoSum16(pOut, sum.p32, cSamples);
    }
    return MixIntoSumScalar(cbSample, pIn, sum, pOut, cSamples, gain, start == SumStart::kStore);
}

// Recovers the true sum only if the output was never clamped: a sum of 40000 written as 32767
// comes back as 32767.
void WidenIntoSum16(const uint8_t* pOut, int32_t* pSum, size_t cSamples) {
    for (size_t i = 0; i < cSamples; ++i) {
        pSum[i] = SampleCodec<2>::Read(pOut + 2 * i);
    }
}

size_t MixIntoSum(int cbSample, const uint8_t* pIn, SumView sum, uint8_t* pOut, size_t cSamples,
                  PcmGain gain, SumStart start) {
    // The vector paths need a gain that leaves a trace in 16-bit samples.
    if (cbSample == 2 && !GainVanishes(gain, 2)) {
        // The vector kernels receive start itself, so they deal with kFromOutput on their own.
        switch (CurrentKernelSet()) {
            case KernelSet::kAvx2:
                return MixIntoSum16Avx2(pIn, sum.p32, pOut, cSamples, gain, start);
            case KernelSet::kSse2:
                return MixIntoSum16Sse2(pIn, sum.p32, pOut, cSamples, gain, start);
            case KernelSet::kScalar:
                break;
        }
    }
    // Takes the other widths, the scalar kernel set and vanishing gains. The last still need the
    // pass, since start may require the sum to be set, and the output and count come from it.
    return MixIntoSumScalarFrom(cbSample, pIn, sum, pOut, cSamples, gain, start);
}

}  // namespace korvo::pcm
