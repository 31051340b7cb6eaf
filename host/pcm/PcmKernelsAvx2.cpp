// The 16-bit kernel in AVX2: the SSE2 kernel's arithmetic on 32-byte
// vectors, two per step of the unity loop, which runs about twice as fast.
// Enabled per function like the SSE2 file, and chosen at run time only when
// the processor and the operating system both support the 32-byte registers.
//
// The functions keep every vector in a register: mingw-w64's GCC cannot
// align 32-byte spill slots on 64-bit Windows stacks, so a spilled vector
// would fault there.
#include "host/pcm/PcmKernels.h"

#include "host/pcm/KernelTargets.h"

#if KORVO_PCM_X86_KERNELS
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace korvo::pcm {

#if KORVO_PCM_X86_KERNELS

namespace {

// As in the SSE2 kernel: each 16-bit lane counts one per vector, so a block
// holds at most this many vectors before the count is folded.
constexpr size_t kBlockVectors = 32767;

// XCR0 through xgetbv, written out so that no function needs the xsave
// target.
uint64_t ReadXcr0() {
    uint32_t lo = 0;
    uint32_t hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (uint64_t{hi} << 32) | lo;
}

KORVO_AVX2_FUNCTION
inline size_t FoldUnclipped(__m256i unclipped) {
    __m256i sum = _mm256_madd_epi16(unclipped, _mm256_set1_epi16(1));
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(1, 0, 3, 2)));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<size_t>(_mm_cvtsi128_si32(half));
}

KORVO_AVX2_FUNCTION
inline __m256i Load(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KORVO_AVX2_FUNCTION
inline void Store(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// One vector at unity gain; unclipped counts the lanes that did not saturate
// (a lane saturated exactly where the wrapping sum differs).
KORVO_AVX2_FUNCTION
inline __m256i MixUnity(const uint8_t* pIn, uint8_t* pOut, __m256i unclipped) {
    const __m256i x = Load(pIn);
    const __m256i y = Load(pOut);
    const __m256i saturated = _mm256_adds_epi16(x, y);
    Store(pOut, saturated);
    return _mm256_sub_epi16(unclipped, _mm256_cmpeq_epi16(saturated, _mm256_add_epi16(x, y)));
}

// One vector with a gain: full 32-bit products, rounded and shifted, added to
// the widened output and packed back with saturation. Unpacking and packing
// both work within 128-bit halves, so the samples come back in order.
KORVO_AVX2_FUNCTION
inline __m256i MixGain(const uint8_t* pIn, uint8_t* pOut, __m256i vGain, __m256i vRound,
                       __m128i vShift, __m256i unclipped) {
    const __m256i x = Load(pIn);
    const __m256i y = Load(pOut);
    const __m256i lo = _mm256_mullo_epi16(x, vGain);
    const __m256i hi = _mm256_mulhi_epi16(x, vGain);
    const __m256i scaled0 =
        _mm256_sra_epi32(_mm256_add_epi32(_mm256_unpacklo_epi16(lo, hi), vRound), vShift);
    const __m256i scaled1 =
        _mm256_sra_epi32(_mm256_add_epi32(_mm256_unpackhi_epi16(lo, hi), vRound), vShift);
    const __m256i sum0 =
        _mm256_add_epi32(scaled0, _mm256_srai_epi32(_mm256_unpacklo_epi16(y, y), 16));
    const __m256i sum1 =
        _mm256_add_epi32(scaled1, _mm256_srai_epi32(_mm256_unpackhi_epi16(y, y), 16));
    const __m256i saturated = _mm256_packs_epi32(sum0, sum1);
    Store(pOut, saturated);
    const __m256i same0 = _mm256_cmpeq_epi32(
        _mm256_srai_epi32(_mm256_unpacklo_epi16(saturated, saturated), 16), sum0);
    const __m256i same1 = _mm256_cmpeq_epi32(
        _mm256_srai_epi32(_mm256_unpackhi_epi16(saturated, saturated), 16), sum1);
    return _mm256_sub_epi16(unclipped, _mm256_packs_epi32(same0, same1));
}

}  // namespace

bool HaveAvx2() {
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) {
        return false;
    }
    constexpr unsigned int kOsXsave = 1u << 27;
    constexpr unsigned int kAvx = 1u << 28;
    // The system saves the SSE and the upper AVX register halves (XCR0 bits
    // 1 and 2) on a thread switch.
    if ((ecx & (kOsXsave | kAvx)) != (kOsXsave | kAvx) || (ReadXcr0() & 0x6) != 0x6) {
        return false;
    }
    constexpr unsigned int kAvx2 = 1u << 5;
    return __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) && (ebx & kAvx2) != 0;
}

KORVO_AVX2_FUNCTION
size_t MixSamples16Avx2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain) {
    if (GainVanishes(gain, 2)) {
        return 0;  // every product rounds to 0: nothing changes
    }
#if defined(__i386__)
    // 32-bit x86 has eight vector registers, fewer than the gain path keeps
    // live: it runs in SSE2 there.
    if (gain != kUnityGain) {
        return MixSamples16Sse2(pIn, pOut, cSamples, gain);
    }
#endif
    constexpr size_t kVectorSamples = 16;
    size_t cClipped = 0;
    size_t i = 0;
    if (gain == kUnityGain) {
        // Two vectors a step, each with a counter of its own.
        const size_t cPairSamples = cSamples & ~size_t{2 * kVectorSamples - 1};
        while (i < cPairSamples) {
            size_t cPairs = (cPairSamples - i) / (2 * kVectorSamples);
            cPairs = cPairs < kBlockVectors ? cPairs : kBlockVectors;
            const size_t iEnd = i + 2 * kVectorSamples * cPairs;
            __m256i unclipped0 = _mm256_setzero_si256();
            __m256i unclipped1 = _mm256_setzero_si256();
            for (; i < iEnd; i += 2 * kVectorSamples) {
                unclipped0 = MixUnity(pIn + 2 * i, pOut + 2 * i, unclipped0);
                unclipped1 = MixUnity(pIn + 2 * i + 32, pOut + 2 * i + 32, unclipped1);
            }
            cClipped +=
                2 * kVectorSamples * cPairs - FoldUnclipped(unclipped0) - FoldUnclipped(unclipped1);
        }
    } else {
        const __m256i vGain = _mm256_set1_epi16(static_cast<int16_t>(gain.mantissa));
        const __m256i vRound = _mm256_set1_epi32(1 << (gain.shift - 1));
        const __m128i vShift = _mm_cvtsi32_si128(static_cast<int>(gain.shift));
        const size_t cVectorSamples = cSamples & ~size_t{kVectorSamples - 1};
        while (i < cVectorSamples) {
            size_t cVectors = (cVectorSamples - i) / kVectorSamples;
            cVectors = cVectors < kBlockVectors ? cVectors : kBlockVectors;
            const size_t iEnd = i + kVectorSamples * cVectors;
            __m256i unclipped = _mm256_setzero_si256();
            for (; i < iEnd; i += kVectorSamples) {
                unclipped = MixGain(pIn + 2 * i, pOut + 2 * i, vGain, vRound, vShift, unclipped);
            }
            cClipped += kVectorSamples * cVectors - FoldUnclipped(unclipped);
        }
    }
    // The tail, under 32 samples, in 16-byte vectors and then one by one;
    // usual buffer sizes have none.
    if (i == cSamples) {
        return cClipped;
    }
    return cClipped + MixSamples16Sse2(pIn + 2 * i, pOut + 2 * i, cSamples - i, gain);
}

#else

bool HaveAvx2() {
    return false;
}

size_t MixSamples16Avx2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain) {
    return MixSamplesScalar(2, pIn, pOut, cSamples, gain);
}

#endif

}  // namespace korvo::pcm
