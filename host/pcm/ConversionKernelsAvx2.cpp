// The conversions that only move bytes, with the byte shuffle that every
// processor with AVX2 has: two groups a step in the two halves of a 32-byte
// register, or two units from one 32-byte load. mingw-w64's GCC cannot align
// 32-byte stack slots on 64-bit Windows, so every vector stays in a register
// (named values, no arrays of them).
#include "host/pcm/ConversionKernels.h"

#include "host/pcm/KernelTargets.h"

#include <algorithm>

#if KORVO_PCM_X86_KERNELS
#include <immintrin.h>
#endif

namespace korvo::pcm {

#if KORVO_PCM_X86_KERNELS

namespace {

// The 16 bytes at p in the low half and those at p + stride in the high one.
KORVO_AVX2_FUNCTION __attribute__((always_inline)) inline __m256i LoadTwo(const uint8_t* p,
                                                                          size_t stride) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

KORVO_AVX2_FUNCTION __attribute__((always_inline)) inline __m256i BroadcastRow(const uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// One window's bytes of both groups.
KORVO_AVX2_FUNCTION __attribute__((always_inline)) inline __m256i Window(const uint8_t* pIn,
                                                                         size_t stride, int offset,
                                                                         __m256i shuffle) {
    return _mm256_shuffle_epi8(LoadTwo(pIn + offset, stride), shuffle);
}

// Pairs of groups with kWindows windows (1 to 4), their shuffles held in
// registers, or any count (0), each shuffle loaded as it is used: as many
// pairs as read no byte past cbIn and write none past cbOut. Answers the
// pairs converted. kPlain: no byte flipped and groups of 16 bytes, the usual
// conversions into 16-bit stereo, with one store and no flip a step.
template <int kWindows, bool kPlain>
KORVO_AVX2_FUNCTION __attribute__((always_inline)) inline size_t ShufflePairsAvx2(
    const ShufflePlan& plan, const uint8_t* pIn, size_t cbIn, uint8_t* pOut, size_t cbOut) {
    const size_t cbInGroup = static_cast<size_t>(plan.cUnitsPerGroup * plan.cbInUnit);
    const size_t cbOutGroup = static_cast<size_t>(plan.cUnitsPerGroup * plan.cbOutUnit);
    // A pair reads its two groups and the second group's last window, and
    // writes a whole 16-byte store at the second group.
    const size_t cbInTouched = std::max(2 * cbInGroup, cbInGroup + plan.cbInReach);
    const size_t cbOutTouched = cbOutGroup + 16;
    const __m256i flip = BroadcastRow(plan.aFlip);
    const __m256i s0 = BroadcastRow(plan.aShuffle[0]);
    const __m256i s1 = BroadcastRow(plan.aShuffle[kWindows > 1 ? 1 : 0]);
    const __m256i s2 = BroadcastRow(plan.aShuffle[kWindows > 2 ? 2 : 0]);
    const __m256i s3 = BroadcastRow(plan.aShuffle[kWindows > 3 ? 3 : 0]);
    const int o0 = plan.aOffset[0];
    const int o1 = plan.aOffset[kWindows > 1 ? 1 : 0];
    const int o2 = plan.aOffset[kWindows > 2 ? 2 : 0];
    const int o3 = plan.aOffset[kWindows > 3 ? 3 : 0];
    size_t cPairs = 0;
    for (size_t cbInDone = 0, cbOutDone = 0;
         cbInDone + cbInTouched <= cbIn && cbOutDone + cbOutTouched <= cbOut;
         cbInDone += 2 * cbInGroup, cbOutDone += 2 * cbOutGroup, ++cPairs) {
        const uint8_t* const pGroups = pIn + cbInDone;
        __m256i v;
        if constexpr (kWindows == 0) {
            v = _mm256_setzero_si256();
            for (int w = 0; w < plan.cWindows; ++w) {
                v = _mm256_or_si256(
                    v, Window(pGroups, cbInGroup, plan.aOffset[w], BroadcastRow(plan.aShuffle[w])));
            }
        } else {
            v = Window(pGroups, cbInGroup, o0, s0);
            if constexpr (kWindows > 1) {
                v = _mm256_or_si256(v, Window(pGroups, cbInGroup, o1, s1));
            }
            if constexpr (kWindows > 2) {
                v = _mm256_or_si256(v, Window(pGroups, cbInGroup, o2, s2));
            }
            if constexpr (kWindows > 3) {
                v = _mm256_or_si256(v, Window(pGroups, cbInGroup, o3, s3));
            }
        }
        uint8_t* const pStore = pOut + cbOutDone;
        if constexpr (kPlain) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(pStore), v);
        } else {
            v = _mm256_xor_si256(v, flip);
            // The second group's store overwrites the first's unused bytes.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pStore), _mm256_castsi256_si128(v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pStore + cbOutGroup),
                             _mm256_extracti128_si256(v, 1));
        }
    }
    return cPairs;
}

// Steps of 8 units of 4 bytes, two from each 32-byte load (bUnitPairs):
// as many as read no byte past cbIn and write none past cbOut. Answers the
// units converted.
KORVO_AVX2_FUNCTION __attribute__((always_inline)) inline size_t ShuffleUnitPairsAvx2(
    const ShufflePlan& plan, const uint8_t* pIn, size_t cbIn, uint8_t* pOut, size_t cbOut) {
    const size_t cbUnit = static_cast<size_t>(plan.cbInUnit);
    const size_t cbInStep = 8 * cbUnit;
    const size_t cbInTouched =
        std::max(cbInStep, 6 * cbUnit + static_cast<size_t>(plan.cbPairOffset) + 32);
    const __m256i flip = BroadcastRow(plan.aFlip);
    const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.aPairShuffle[0]));
    const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.aPairShuffle[1]));
    const __m256i s2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.aPairShuffle[2]));
    const __m256i s3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(plan.aPairShuffle[3]));
    // Units 0, 2, 4, 6 are in the low half and 1, 3, 5, 7 in the high one.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t cSteps = 0;
    for (size_t cbInDone = 0, cbOutDone = 0;
         cbInDone + cbInTouched <= cbIn && cbOutDone + 32 <= cbOut;
         cbInDone += cbInStep, cbOutDone += 32, ++cSteps) {
        const uint8_t* const p = pIn + cbInDone + plan.cbPairOffset;
        __m256i v =
            _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), s0);
        v = _mm256_or_si256(
            v, _mm256_shuffle_epi8(
                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2 * cbUnit)), s1));
        v = _mm256_or_si256(
            v, _mm256_shuffle_epi8(
                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4 * cbUnit)), s2));
        v = _mm256_or_si256(
            v, _mm256_shuffle_epi8(
                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 6 * cbUnit)), s3));
        v = _mm256_xor_si256(_mm256_permutevar8x32_epi32(v, order), flip);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + cbOutDone), v);
    }
    return 8 * cSteps;
}

}  // namespace

KORVO_AVX2_FUNCTION
size_t ShuffleUnitsAvx2(const ShufflePlan& plan, const uint8_t* pIn, uint8_t* pOut, size_t cUnits) {
    const size_t cbIn = cUnits * static_cast<size_t>(plan.cbInUnit);
    const size_t cbOut = cUnits * static_cast<size_t>(plan.cbOutUnit);
#if defined(__i386__)
    // Eight vector registers cannot hold the shuffles beside the data, and a
    // spilled one would need 32-byte stack alignment: read each from the plan
    // as it is used.
    return ShufflePairsAvx2<0, false>(plan, pIn, cbIn, pOut, cbOut) * 2 *
           static_cast<size_t>(plan.cUnitsPerGroup);
#else
    if (plan.bUnitPairs) {
        return ShuffleUnitPairsAvx2(plan, pIn, cbIn, pOut, cbOut);
    }
    size_t cPairs = 0;
    switch (plan.cWindows * 2 + (plan.bPlain ? 1 : 0)) {
#define KORVO_SHUFFLE_CASE(kWindows, kPlain)                                                \
    case (kWindows)*2 + (kPlain):                                                           \
        cPairs = ShufflePairsAvx2<(kWindows), (kPlain) != 0>(plan, pIn, cbIn, pOut, cbOut); \
        break;
        KORVO_SHUFFLE_CASE(1, 0)
        KORVO_SHUFFLE_CASE(1, 1)
        KORVO_SHUFFLE_CASE(2, 0)
        KORVO_SHUFFLE_CASE(2, 1)
        KORVO_SHUFFLE_CASE(3, 0)
        KORVO_SHUFFLE_CASE(3, 1)
        KORVO_SHUFFLE_CASE(4, 0)
        KORVO_SHUFFLE_CASE(4, 1)
#undef KORVO_SHUFFLE_CASE
        default:
            cPairs = ShufflePairsAvx2<0, false>(plan, pIn, cbIn, pOut, cbOut);
            break;
    }
    return cPairs * 2 * static_cast<size_t>(plan.cUnitsPerGroup);
#endif
}

#else

size_t ShuffleUnitsAvx2(const ShufflePlan&, const uint8_t*, uint8_t*, size_t) {
    return 0;
}

#endif

}  // namespace korvo::pcm
