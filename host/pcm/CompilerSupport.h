// What the host kit's PCM code takes from its compiler beyond standard C++17,
// each behind one name with a plain C++17 fallback, so that a host built with
// another compiler (MSVC, say) can build the kit from its sources:
// - KORVO_PCM_X86_KERNELS is 1 where the SSE2 and AVX2 kernels are compiled:
//   g++ or clang on x86, which take per-function target attributes,
//   <cpuid.h> and GNU inline assembly. Elsewhere it is 0 and the kernels are
//   the scalar ones, which give the same bytes. Defining KORVO_PCM_PORTABLE
//   chooses the fallbacks with any compiler (the tests build the kit so).
// - CountTrailingZeros: the bit scan that counts frames of a power-of-two
//   size with a shift.
#pragma once

#include <cstdint>

#if !defined(KORVO_PCM_PORTABLE) && (defined(__GNUC__) || defined(__clang__)) && \
    (defined(__i386__) || defined(__x86_64__))
#define KORVO_PCM_X86_KERNELS 1
#else
#define KORVO_PCM_X86_KERNELS 0
#endif

#if !defined(KORVO_PCM_PORTABLE) && defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace korvo::pcm {

// The zero bits below the lowest set bit of x, which must not be 0.
inline int CountTrailingZeros(uint32_t x) {
#if !defined(KORVO_PCM_PORTABLE) && (defined(__GNUC__) || defined(__clang__))
    return __builtin_ctz(x);
#elif !defined(KORVO_PCM_PORTABLE) && defined(_MSC_VER)
    unsigned long index = 0;
    _BitScanForward(&index, x);
    return static_cast<int>(index);
#else
    int n = 0;
    for (; (x & 1u) == 0; x >>= 1) {
        ++n;
    }
    return n;
#endif
}

}  // namespace korvo::pcm
