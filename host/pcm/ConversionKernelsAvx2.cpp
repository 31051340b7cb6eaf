// The conversion that is worth a vector kernel: 24-bit samples narrowed to
// 16 bits, the top two bytes of every three, with the byte shuffle that every
// processor with AVX2 has (on 16-byte vectors, which need no register of 32).
#include "host/pcm/ConversionKernels.h"

#include "host/pcm/KernelTargets.h"

#if KORVO_PCM_X86_KERNELS
#include <immintrin.h>
#endif

namespace korvo::pcm {

void Narrow24To16Scalar(const uint8_t* pIn, uint8_t* pOut, size_t cSamples) {
    for (size_t i = 0; i < cSamples; ++i) {
        // The top two bytes, little-endian, are the sample shifted down by 8.
        pOut[2 * i] = pIn[3 * i + 1];
        pOut[2 * i + 1] = pIn[3 * i + 2];
    }
}

#if KORVO_PCM_X86_KERNELS

KORVO_AVX2_FUNCTION
void Narrow24To16Avx2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples) {
    // Bytes 1, 2, 4, 5, 7, 8, 10, 11 of 12: four samples from a 16-byte load.
    const __m128i pick = _mm_setr_epi8(1, 2, 4, 5, 7, 8, 10, 11, -1, -1, -1, -1, -1, -1, -1, -1);
    size_t i = 0;
    // Eight samples a step from two loads of 16 bytes, the second of which
    // reads 28 bytes in: 10 samples must remain.
    for (; i + 10 <= cSamples; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 3 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 3 * i + 12));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + 2 * i),
                         _mm_unpacklo_epi64(_mm_shuffle_epi8(a, pick), _mm_shuffle_epi8(b, pick)));
    }
    Narrow24To16Scalar(pIn + 3 * i, pOut + 2 * i, cSamples - i);
}

#else

void Narrow24To16Avx2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples) {
    Narrow24To16Scalar(pIn, pOut, cSamples);
}

#endif

}  // namespace korvo::pcm
