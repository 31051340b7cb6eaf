// The exact mix's 16-bit kernel in AVX2: the SSE2 kernel's work on 32-byte
// vectors. Like the sequential AVX2 kernel it keeps every vector in a
// register (mingw-w64's GCC cannot align 32-byte spill slots on 64-bit
// Windows stacks).
#include "host/pcm/SumKernels.h"

#include "host/pcm/KernelTargets.h"

#if KORVO_PCM_X86_KERNELS
#include <immintrin.h>
#endif

namespace korvo::pcm {

#if KORVO_PCM_X86_KERNELS

namespace {

// As in the SSE2 kernel, one loop per combination of unity gain and first
// input, and the saturated sums counted in vector lanes without a branch
// (loud material saturates in most vectors, at random). The samples are
// widened in order (16 to 32 bits per 128-bit half), and the pack, which
// works within 128-bit lanes, is put back in order by one permute.
template <bool kUnity, SumStart kStart>
KORVO_AVX2_FUNCTION __attribute__((always_inline)) inline size_t Loop(const uint8_t* pIn,
                                                                      int32_t* pSum, uint8_t* pOut,
                                                                      size_t cVectorSamples,
                                                                      PcmGain gain) {
    const __m256i vGain = _mm256_set1_epi32(static_cast<int32_t>(gain.mantissa));
    const __m256i vRound = _mm256_set1_epi32(static_cast<int32_t>(1u << (gain.shift - 1)));
    const __m128i vShift = _mm_cvtsi32_si128(static_cast<int>(gain.shift));
    const __m256i vLimit = _mm256_set1_epi32(0x7FFF);
    // Each lane counts at most one per vector: far from 2^32 in any buffer.
    __m256i vCount = _mm256_setzero_si256();
    for (size_t i = 0; i < cVectorSamples; i += 16) {
        __m256i v0 =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 2 * i)));
        __m256i v1 = _mm256_cvtepi16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 2 * i + 16)));
        if (!kUnity) {
            // Below 2^30 in size: the product and its rounding fit a lane.
            v0 = _mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v0, vGain), vRound), vShift);
            v1 = _mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v1, vGain), vRound), vShift);
        }
        __m256i* const pSum0 = reinterpret_cast<__m256i*>(pSum + i);
        __m256i* const pSum1 = reinterpret_cast<__m256i*>(pSum + i + 8);
        if (kStart == SumStart::kAdd) {
            v0 = _mm256_add_epi32(v0, _mm256_loadu_si256(pSum0));
            v1 = _mm256_add_epi32(v1, _mm256_loadu_si256(pSum1));
        } else if (kStart == SumStart::kFromOutput) {
            v0 = _mm256_add_epi32(v0, _mm256_cvtepi16_epi32(_mm_loadu_si128(
                                          reinterpret_cast<const __m128i*>(pOut + 2 * i))));
            v1 = _mm256_add_epi32(v1, _mm256_cvtepi16_epi32(_mm_loadu_si128(
                                          reinterpret_cast<const __m128i*>(pOut + 2 * i + 16))));
        }
        _mm256_storeu_si256(pSum0, v0);
        _mm256_storeu_si256(pSum1, v1);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(v0, v1), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pOut + 2 * i), packed);
        // v ^ (v >> 31) is v, or -v - 1 below 0: above 2^15 - 1 exactly
        // where v is outside the 16-bit range. A lane outside is -1.
        const __m256i f0 = _mm256_xor_si256(v0, _mm256_srai_epi32(v0, 31));
        const __m256i f1 = _mm256_xor_si256(v1, _mm256_srai_epi32(v1, 31));
        vCount = _mm256_sub_epi32(vCount, _mm256_cmpgt_epi32(f0, vLimit));
        vCount = _mm256_sub_epi32(vCount, _mm256_cmpgt_epi32(f1, vLimit));
    }
    __m128i count =
        _mm_add_epi32(_mm256_castsi256_si128(vCount), _mm256_extracti128_si256(vCount, 1));
    count = _mm_add_epi32(count, _mm_shuffle_epi32(count, 0x4E));
    count = _mm_add_epi32(count, _mm_shuffle_epi32(count, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(count));
}

// The clean path, as in the SSE2 kernel: vectors whose sums stay in range
// are added into the output as they are; the first that would not ends the
// loop unwritten.
template <bool kUnity, bool kStore>
KORVO_AVX2_FUNCTION __attribute__((always_inline)) inline size_t CleanLoop(const uint8_t* pIn,
                                                                           uint8_t* pOut,
                                                                           size_t cVectorSamples,
                                                                           PcmGain gain) {
    const __m256i vGain = _mm256_set1_epi32(static_cast<int32_t>(gain.mantissa));
    const __m256i vRound = _mm256_set1_epi32(static_cast<int32_t>(1u << (gain.shift - 1)));
    const __m128i vShift = _mm_cvtsi32_si128(static_cast<int>(gain.shift));
    const __m256i vBias = _mm256_set1_epi32(0x8000);
    const __m256i vHigh = _mm256_set1_epi32(static_cast<int32_t>(0xFFFF0000u));
    size_t i = 0;
    if (kUnity) {
        // Two vectors a step, tested together: a pair either goes in whole
        // or ends the loop.
        const size_t cPairSamples = cVectorSamples & ~size_t{31};
        for (; i < cPairSamples; i += 32) {
            __m256i* const pY0 = reinterpret_cast<__m256i*>(pOut + 2 * i);
            __m256i* const pY1 = reinterpret_cast<__m256i*>(pOut + 2 * i + 32);
            const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pIn + 2 * i));
            const __m256i x1 =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pIn + 2 * i + 32));
            if (kStore) {
                _mm256_storeu_si256(pY0, x0);
                _mm256_storeu_si256(pY1, x1);
                continue;
            }
            __m256i y0 = _mm256_loadu_si256(pY0);
            __m256i y1 = _mm256_loadu_si256(pY1);
            // Each output vector is used twice before it is stored; in a
            // register, not loaded twice (a load is this loop's bottleneck).
            __asm__("" : "+x"(y0), "+x"(y1));
            const __m256i wrapped0 = _mm256_add_epi16(x0, y0);
            const __m256i wrapped1 = _mm256_add_epi16(x1, y1);
            const __m256i same =
                _mm256_and_si256(_mm256_cmpeq_epi16(_mm256_adds_epi16(x0, y0), wrapped0),
                                 _mm256_cmpeq_epi16(_mm256_adds_epi16(x1, y1), wrapped1));
            if (!_mm256_testc_si256(same, _mm256_set1_epi32(-1))) {
                break;
            }
            _mm256_storeu_si256(pY0, wrapped0);
            _mm256_storeu_si256(pY1, wrapped1);
        }
        return i;
    }
    for (; i < cVectorSamples; i += 16) {
        __m256i* const pY = reinterpret_cast<__m256i*>(pOut + 2 * i);
        __m256i v0 =
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 2 * i)));
        __m256i v1 = _mm256_cvtepi16_epi32(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 2 * i + 16)));
        v0 = _mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v0, vGain), vRound), vShift);
        v1 = _mm256_sra_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v1, vGain), vRound), vShift);
        if (!kStore) {
            v0 = _mm256_add_epi32(
                v0, _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pY))));
            v1 = _mm256_add_epi32(v1, _mm256_cvtepi16_epi32(_mm_loadu_si128(
                                          reinterpret_cast<const __m128i*>(pOut + 2 * i + 16))));
        }
        if (!_mm256_testz_si256(
                _mm256_or_si256(_mm256_add_epi32(v0, vBias), _mm256_add_epi32(v1, vBias)), vHigh)) {
            break;
        }
        _mm256_storeu_si256(pY, _mm256_permute4x64_epi64(_mm256_packs_epi32(v0, v1), 0xD8));
    }
    return i;
}

}  // namespace

KORVO_AVX2_FUNCTION
size_t AddWhileInRange16Avx2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain,
                             bool bStore) {
    if (GainVanishes(gain, 2)) {
        return AddWhileInRange16Scalar(pIn, pOut, cSamples, gain, bStore);
    }
#if defined(__i386__)
    // Eight vector registers are too few for the gain path (see below).
    if (gain != kUnityGain) {
        return AddWhileInRange16Sse2(pIn, pOut, cSamples, gain, bStore);
    }
#endif
    const bool bUnity = gain == kUnityGain;
    // Unity steps by pairs of vectors.
    const size_t cVector = cSamples & ~(bUnity ? size_t{31} : size_t{15});
    size_t cDone;
    if (bUnity) {
        cDone = bStore ? CleanLoop<true, true>(pIn, pOut, cVector, gain)
                       : CleanLoop<true, false>(pIn, pOut, cVector, gain);
    } else {
        cDone = bStore ? CleanLoop<false, true>(pIn, pOut, cVector, gain)
                       : CleanLoop<false, false>(pIn, pOut, cVector, gain);
    }
    if (cDone != cVector || cDone == cSamples) {
        return cDone;
    }
    return cDone +
           AddWhileInRange16Sse2(pIn + 2 * cDone, pOut + 2 * cDone, cSamples - cDone, gain, bStore);
}

namespace {

// The loop for a start known only at run time.
template <bool kUnity>
KORVO_AVX2_FUNCTION __attribute__((always_inline)) inline size_t LoopFrom(
    const uint8_t* pIn, int32_t* pSum, uint8_t* pOut, size_t cVectorSamples, PcmGain gain,
    SumStart start) {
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

KORVO_AVX2_FUNCTION
size_t MixIntoSum16Avx2(const uint8_t* pIn, int32_t* pSum, uint8_t* pOut, size_t cSamples,
                        PcmGain gain, SumStart start) {
    if (GainVanishes(gain, 2)) {
        return MixIntoSumScalarFrom(2, pIn, SumView{pSum, nullptr}, pOut, cSamples, gain, start);
    }
#if defined(__i386__)
    // 32-bit x86 has eight vector registers, fewer than the gain path keeps
    // live: it runs in SSE2 there.
    if (gain != kUnityGain) {
        return MixIntoSum16Sse2(pIn, pSum, pOut, cSamples, gain, start);
    }
#endif
    const size_t cVector = cSamples & ~size_t{15};
    const size_t cSaturated = gain == kUnityGain
                                  ? LoopFrom<true>(pIn, pSum, pOut, cVector, gain, start)
                                  : LoopFrom<false>(pIn, pSum, pOut, cVector, gain, start);
    if (cVector == cSamples) {
        return cSaturated;
    }
    // The tail, under 16 samples, in 16-byte vectors and then one by one.
    return cSaturated + MixIntoSum16Sse2(pIn + 2 * cVector, pSum + cVector, pOut + 2 * cVector,
                                         cSamples - cVector, gain, start);
}

#else

size_t AddWhileInRange16Avx2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain,
                             bool bStore) {
    return AddWhileInRange16Scalar(pIn, pOut, cSamples, gain, bStore);
}

size_t MixIntoSum16Avx2(const uint8_t* pIn, int32_t* pSum, uint8_t* pOut, size_t cSamples,
                        PcmGain gain, SumStart start) {
    return MixIntoSumScalarFrom(2, pIn, SumView{pSum, nullptr}, pOut, cSamples, gain, start);
}

#endif

}  // namespace korvo::pcm
