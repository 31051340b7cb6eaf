// The 16-bit kernel in SSE2. Kept in a file of its own and enabled per
// function, so that no other code of the kit is compiled for SSE2 and the
// 32-bit build still runs its scalar paths on a processor without it.
#include "host/pcm/PcmKernels.h"

#include "host/pcm/KernelTargets.h"

#if KORVO_PCM_X86_KERNELS
#include <emmintrin.h>
#endif

namespace korvo::pcm {

#if KORVO_PCM_X86_KERNELS

// Clipped samples are counted in the vector registers: each lane of the
// counter adds the compare mask (-1) of every sample that did not clip, and
// the block's count is its sample count plus the lanes' sum. A block holds
// at most kBlockVectors vectors, so that no 16-bit lane can overflow, and
// the loop has no branch and no population count per vector.
constexpr size_t kBlockVectors = 32767;

KORVO_SSE2_FUNCTION
inline size_t ClippedInBlock(__m128i unclippedNegated, size_t cVectors) {
    // -(unclipped samples) summed over the eight lanes, as 32-bit values.
    __m128i sum = _mm_madd_epi16(unclippedNegated, _mm_set1_epi16(1));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(1, 0, 3, 2)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, _MM_SHUFFLE(2, 3, 0, 1)));
    return 8 * cVectors - static_cast<size_t>(-_mm_cvtsi128_si32(sum));
}

KORVO_SSE2_FUNCTION
size_t MixSamples16Sse2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain) {
    if (GainVanishes(gain, 2)) {
        return 0;  // every product rounds to 0: nothing changes
    }
    size_t cClipped = 0;
    size_t i = 0;
    const size_t cVectorSamples = cSamples & ~size_t{7};
    // Not vanishing: the shift is at most 30, so products and rounding fit
    // 32-bit lanes.
    const __m128i vGain = _mm_set1_epi16(static_cast<int16_t>(gain.mantissa));
    const __m128i vRound = _mm_set1_epi32(1 << (gain.shift - 1));
    const __m128i vShift = _mm_cvtsi32_si128(static_cast<int>(gain.shift));
    while (i < cVectorSamples) {
        size_t cBlock = (cVectorSamples - i) / 8;
        cBlock = cBlock < kBlockVectors ? cBlock : kBlockVectors;
        const size_t iEnd = i + 8 * cBlock;
        __m128i unclipped = _mm_setzero_si128();
        if (gain == kUnityGain) {
            for (; i < iEnd; i += 8) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 2 * i));
                const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pOut + 2 * i));
                const __m128i saturated = _mm_adds_epi16(x, y);
                // A lane saturated exactly where the wrapping sum differs.
                unclipped =
                    _mm_add_epi16(unclipped, _mm_cmpeq_epi16(saturated, _mm_add_epi16(x, y)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + 2 * i), saturated);
            }
        } else {
            for (; i < iEnd; i += 8) {
                const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 2 * i));
                const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pOut + 2 * i));
                // Full 32-bit products x * mantissa: below 2^30 in size.
                const __m128i lo = _mm_mullo_epi16(x, vGain);
                const __m128i hi = _mm_mulhi_epi16(x, vGain);
                const __m128i scaled0 =
                    _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), vRound), vShift);
                const __m128i scaled1 =
                    _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), vRound), vShift);
                const __m128i sum0 =
                    _mm_add_epi32(scaled0, _mm_srai_epi32(_mm_unpacklo_epi16(y, y), 16));
                const __m128i sum1 =
                    _mm_add_epi32(scaled1, _mm_srai_epi32(_mm_unpackhi_epi16(y, y), 16));
                const __m128i saturated = _mm_packs_epi32(sum0, sum1);
                // Widen the result again: a lane saturated where it no longer
                // equals its sum.
                const __m128i same0 = _mm_cmpeq_epi32(
                    _mm_srai_epi32(_mm_unpacklo_epi16(saturated, saturated), 16), sum0);
                const __m128i same1 = _mm_cmpeq_epi32(
                    _mm_srai_epi32(_mm_unpackhi_epi16(saturated, saturated), 16), sum1);
                unclipped = _mm_add_epi16(unclipped, _mm_packs_epi32(same0, same1));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + 2 * i), saturated);
            }
        }
        cClipped += ClippedInBlock(unclipped, cBlock);
    }
    if (i == cSamples) {
        return cClipped;
    }
    return cClipped + MixSamplesScalar(2, pIn + 2 * i, pOut + 2 * i, cSamples - i, gain);
}

#else

size_t MixSamples16Sse2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain) {
    return MixSamplesScalar(2, pIn, pOut, cSamples, gain);
}

#endif

}  // namespace korvo::pcm
