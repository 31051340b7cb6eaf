// The function attributes that enable SSE2 or AVX2 code for one function,
// so that no other code of the kit is compiled for them and the 32-bit build
// still runs its scalar paths on a processor without either. Defined only
// where the vector kernels are compiled (KORVO_PCM_X86_KERNELS, see
// CompilerSupport.h). Internal to host/pcm.
#pragma once

#include "host/pcm/CompilerSupport.h"

#if KORVO_PCM_X86_KERNELS
#if defined(__i386__)
// 32-bit Windows guarantees only 4-byte stack alignment on entry; realign so
// that spilled vectors are safe on any caller's thread.
#define KORVO_SSE2_FUNCTION __attribute__((target("sse2"), force_align_arg_pointer))
#define KORVO_AVX2_FUNCTION __attribute__((target("avx2"), force_align_arg_pointer))
#else
#define KORVO_SSE2_FUNCTION __attribute__((target("sse2")))
#define KORVO_AVX2_FUNCTION __attribute__((target("avx2")))
#endif
#endif
