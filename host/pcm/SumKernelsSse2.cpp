// The exact mix's 16-bit kernel in SSE2: the sums in 32-bit lanes, written
// back and packed with saturation into the output in one pass over the
// buffer.
#include "host/pcm/SumKernels.h"

#include "host/pcm/KernelTargets.h"

#if KORVO_PCM_X86_KERNELS
#include <emmintrin.h>
#endif

namespace korvo::pcm {

#if KORVO_PCM_X86_KERNELS

namespace {

// One loop per combination of unity gain and first input, so that neither
// test runs per vector. The saturated sums are counted in vector lanes,
// without a branch: loud material saturates in most vectors, at random.
template <bool kUnity, SumStart kStart>
KORVO_SSE2_FUNCTION __attribute__((always_inline)) inline size_t Loop(const uint8_t* pIn,
                                                                      int32_t* pSum, uint8_t* pOut,
                                                                      size_t cVectorSamples,
                                                                      PcmGain gain) {
    // The mantissa serves as a signed 16-bit factor in the multiplies below, so outside unity it
    // must be below 2^15; a larger one would turn negative.
    const __m128i vGain = _mm_set1_epi16(static_cast<int16_t>(gain.mantissa));
    // Half of the divisor 2^shift, added before the arithmetic shift to round to nearest, halves
    // upwards: with shift 2, a product of 6 gives (6 + 2) >> 2 = 2 and -6 gives -1. The shift must
    // be at least 1, at unity too, since this line runs either way.
    const __m128i vRound = _mm_set1_epi32(static_cast<int32_t>(1u << (gain.shift - 1)));
    const __m128i vShift = _mm_cvtsi32_si128(static_cast<int>(gain.shift));
    const __m128i vLimit = _mm_set1_epi32(0x7FFF);
    // Each lane counts at most one per vector: far from 2^32 in any buffer.
    __m128i vCount = _mm_setzero_si128();
    for (size_t i = 0; i < cVectorSamples; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 2 * i));
        __m128i v0;
        __m128i v1;
        if (kUnity) {
            // Pairing x with itself puts each sample in the top half of a 32-bit lane; the
            // arithmetic shift then drops the lower copy and extends the sign: 0xFFFE becomes
            // 0xFFFEFFFE, then -2.
            v0 = _mm_srai_epi32(_mm_unpacklo_epi16(x, x), 16);
            v1 = _mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16);
        } else {
            // SSE2 has no 32-bit low multiply, so the low and high halves of each product are
            // computed apart and interleaved: -3 times 16384 is 0xFFFF4000, from lo 0x4000 and hi
            // 0xFFFF.
            const __m128i lo = _mm_mullo_epi16(x, vGain);
            const __m128i hi = _mm_mulhi_epi16(x, vGain);
            v0 = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), vRound), vShift);
            v1 = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), vRound), vShift);
        }
        __m128i* const pSum0 = reinterpret_cast<__m128i*>(pSum + i);
        __m128i* const pSum1 = reinterpret_cast<__m128i*>(pSum + i + 4);
        // For kStore neither branch applies, so whatever pSum held before the pass is never read.
        if (kStart == SumStart::kAdd) {
            v0 = _mm_add_epi32(v0, _mm_loadu_si128(pSum0));
            v1 = _mm_add_epi32(v1, _mm_loadu_si128(pSum1));
        } else if (kStart == SumStart::kFromOutput) {
            // The old output has to be read here, before the packed store below overwrites it.
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pOut + 2 * i));
            v0 = _mm_add_epi32(v0, _mm_srai_epi32(_mm_unpacklo_epi16(y, y), 16));
            v1 = _mm_add_epi32(v1, _mm_srai_epi32(_mm_unpackhi_epi16(y, y), 16));
        }
        // The sums are kept unclamped, because the pack loses the excess: a sum of 40000 writes
        // 32767, yet a later input of -10000 must give 30000.
        _mm_storeu_si128(pSum0, v0);
        _mm_storeu_si128(pSum1, v1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + 2 * i), _mm_packs_epi32(v0, v1));
        // v ^ (v >> 31) is v, or -v - 1 below 0: above 2^15 - 1 exactly
        // where v is outside the 16-bit range. A lane outside is -1.
        const __m128i f0 = _mm_xor_si128(v0, _mm_srai_epi32(v0, 31));
        const __m128i f1 = _mm_xor_si128(v1, _mm_srai_epi32(v1, 31));
        // Subtracting a mask of -1 adds one to the lane's count. A sum of -32769 folds to 32768
        // and counts; -32768 folds to 32767 and does not.
        vCount = _mm_sub_epi32(vCount, _mm_cmpgt_epi32(f0, vLimit));
        vCount = _mm_sub_epi32(vCount, _mm_cmpgt_epi32(f1, vLimit));
    }
    // Adds the four lanes together: the first shuffle swaps the 64-bit halves, the second swaps
    // neighbours, and lane 0 then holds the total.
    vCount = _mm_add_epi32(vCount, _mm_shuffle_epi32(vCount, 0x4E));
    vCount = _mm_add_epi32(vCount, _mm_shuffle_epi32(vCount, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(vCount));
}

// The clean path: the output holds the exact sums, so a vector whose sums
// stay in range is added as the sequential mode adds it; the first one that
// would leave the range ends the loop unwritten.
template <bool kUnity, bool kStore>
KORVO_SSE2_FUNCTION __attribute__((always_inline)) inline size_t CleanLoop(const uint8_t* pIn,
                                                                           uint8_t* pOut,
                                                                           size_t cVectorSamples,
                                                                           PcmGain gain) {
    const __m128i vGain = _mm_set1_epi16(static_cast<int16_t>(gain.mantissa));
    const __m128i vRound = _mm_set1_epi32(static_cast<int32_t>(1u << (gain.shift - 1)));
    const __m128i vShift = _mm_cvtsi32_si128(static_cast<int>(gain.shift));
    const __m128i vBias = _mm_set1_epi32(0x8000);
    const __m128i vHigh = _mm_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    size_t i = 0;
    for (; i < cVectorSamples; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 2 * i));
        __m128i* const pY = reinterpret_cast<__m128i*>(pOut + 2 * i);
        // A first input at unity is a plain copy: 16-bit samples cannot leave the range, so this
        // variant runs to the end.
        if (kUnity && kStore) {
            _mm_storeu_si128(pY, x);
            continue;
        }
        if (kUnity) {
            __m128i y = _mm_loadu_si128(pY);
            // Used twice before it is stored: in a register, not loaded twice.
            __asm__("" : "+x"(y));
            const __m128i wrapped = _mm_add_epi16(x, y);
            // The saturating and the wrapping sum differ exactly where a sample overflows: 30000 +
            // 5000 gives 32767 in one and -30536 in the other. One such sample stops the whole
            // vector before its store, so pOut still holds the old exact sums there.
            if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_adds_epi16(x, y), wrapped)) != 0xFFFF) {
                break;
            }
            _mm_storeu_si128(pY, wrapped);
            continue;
        }
        const __m128i lo = _mm_mullo_epi16(x, vGain);
        const __m128i hi = _mm_mulhi_epi16(x, vGain);
        __m128i v0 = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), vRound), vShift);
        __m128i v1 = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), vRound), vShift);
        // A first input skips only this addition, not the range test, since a product alone can
        // leave the range when the gain is above one.
        if (!kStore) {
            const __m128i y = _mm_loadu_si128(pY);
            v0 = _mm_add_epi32(v0, _mm_srai_epi32(_mm_unpacklo_epi16(y, y), 16));
            v1 = _mm_add_epi32(v1, _mm_srai_epi32(_mm_unpackhi_epi16(y, y), 16));
        }
        // The bias maps -32768..32767 onto 0..65535, so a bit in a lane's upper half means out of
        // range: 32768 becomes 65536, and -32769 becomes -1. Both halves of the vector share one
        // test.
        const __m128i outside =
            _mm_and_si128(_mm_or_si128(_mm_add_epi32(v0, vBias), _mm_add_epi32(v1, vBias)), vHigh);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(outside, _mm_setzero_si128())) != 0xFFFF) {
            break;
        }
        // The sums passed the test, so this pack only narrows them and clamps nothing.
        _mm_storeu_si128(pY, _mm_packs_epi32(v0, v1));
    }
    return i;
}

}  // namespace

// Runs the clean loop over the whole vectors, then the scalar version over the last samples, under
// eight. The AVX2 version also hands its own remainder to this function.
KORVO_SSE2_FUNCTION
size_t AddWhileInRange16Sse2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain,
                             bool bStore) {
    // Such a gain is sent to the scalar code before its shift is used to build the vector
    // constants.
    if (GainVanishes(gain, 2)) {
        return AddWhileInRange16Scalar(pIn, pOut, cSamples, gain, bStore);
    }
    const size_t cVector = cSamples & ~size_t{7};
    size_t cDone;
    if (gain == kUnityGain) {
        cDone = bStore ? CleanLoop<true, true>(pIn, pOut, cVector, gain)
                       : CleanLoop<true, false>(pIn, pOut, cVector, gain);
    } else {
        cDone = bStore ? CleanLoop<false, true>(pIn, pOut, cVector, gain)
                       : CleanLoop<false, false>(pIn, pOut, cVector, gain);
    }
    // A count short of cVector tells the caller where to go wide, so the tail runs only once every
    // whole vector went in. Of 20 samples, cVector is 16: a stop at 8 is returned as it is, while
    // 16 goes on with the last 4.
    if (cDone != cVector || cDone == cSamples) {
        return cDone;
    }
    return cDone + AddWhileInRange16Scalar(pIn + 2 * cDone, pOut + 2 * cDone, cSamples - cDone,
                                           gain, bStore);
}

namespace {

// The loop for a start known only at run time.
template <bool kUnity>
KORVO_SSE2_FUNCTION __attribute__((always_inline)) inline size_t LoopFrom(
    const uint8_t* pIn, int32_t* pSum, uint8_t* pOut, size_t cVectorSamples, PcmGain gain,
    SumStart start) {
    // The start is chosen once, outside the loop, so each Loop instance has it as a compile-time
    // constant. kAdd leaves the switch for the return below it.
    switch (start) {
        case SumStart::kStore:
            return Loop<kUnity, SumStart::kStore>(pIn, pSum, pOut, cVectorSamples, gain);
        case SumStart::kFromOutput:
            return Loop<kUnity, SumStart::kFromOutput>(pIn, pSum, pOut, cVectorSamples, gain);
        case SumStart::kAdd:
            break;
    }
    return Loop<kUnity, SumStart::kAdd>(pIn, pSum, pOut, cVectorSamples, gain);
}

}  // namespace

// Unlike the clean path this never stops early: all samples are summed and written, and the counts
// of the vector part and of the tail are added.
KORVO_SSE2_FUNCTION
size_t MixIntoSum16Sse2(const uint8_t* pIn, int32_t* pSum, uint8_t* pOut, size_t cSamples,
                        PcmGain gain, SumStart start) {
    if (GainVanishes(gain, 2)) {
        return MixIntoSumScalarFrom(2, pIn, SumView{pSum, nullptr}, pOut, cSamples, gain, start);
    }
    const size_t cVector = cSamples & ~size_t{7};
    const size_t cSaturated = gain == kUnityGain
                                  ? LoopFrom<true>(pIn, pSum, pOut, cVector, gain, start)
                                  : LoopFrom<false>(pIn, pSum, pOut, cVector, gain, start);
    if (cVector == cSamples) {
        return cSaturated;
    }
    // The tail keeps the same start, as each sample depends only on its own sum and output.
    // Offsets are in bytes for pIn and pOut, two per sample, but in elements for pSum.
    return cSaturated + MixIntoSumScalarFrom(2, pIn + 2 * cVector, SumView{pSum + cVector, nullptr},
                                             pOut + 2 * cVector, cSamples - cVector, gain, start);
}

#else

// Without the x86 kernels both entry points remain and forward to the scalar code, so callers need
// no conditional code of their own.
size_t AddWhileInRange16Sse2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain,
                             bool bStore) {
    return AddWhileInRange16Scalar(pIn, pOut, cSamples, gain, bStore);
}

size_t MixIntoSum16Sse2(const uint8_t* pIn, int32_t* pSum, uint8_t* pOut, size_t cSamples,
                        PcmGain gain, SumStart start) {
    return MixIntoSumScalarFrom(2, pIn, SumView{pSum, nullptr}, pOut, cSamples, gain, start);
}

#endif

}  // namespace korvo::pcm
