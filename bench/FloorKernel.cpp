/*
 * Performs one mixing step on buffers allocated once in the constructor. Intake must run before
 * either sum: it picks each ring's slot through NextSlot, which records it in m_filled, and clears
 * the output that the sums add into.
 */
#include "bench/FloorKernel.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#endif

CFloorKernel::CFloorKernel(int cInputs, size_t cbBuffer)
    : m_cbBuffer(cbBuffer),
      m_rings(static_cast<size_t>(cInputs), std::vector<uint8_t>(2 * cbBuffer)),
      m_slots(static_cast<size_t>(cInputs), 0),
      m_filled(static_cast<size_t>(cInputs), nullptr),
      m_output(cbBuffer) {}

uint8_t* CFloorKernel::NextSlot(size_t k) {
    uint8_t* const pSlot = m_rings[k].data() + static_cast<size_t>(m_slots[k]) * m_cbBuffer;
    // Flips between 0 and 1, so with 1920-byte buffers the offsets run 0, 1920, 0.
    m_slots[k] ^= 1;
    m_filled[k] = pSlot;
    return pSlot;
}

void CFloorKernel::Intake(const uint8_t* const* apIn) {
    for (size_t k = 0; k < m_rings.size(); ++k) {
        uint8_t* const pSlot = NextSlot(k);
        // The copy overwrites all of these zeros; the clearing is kept as part of the measured
        // work.
        std::memset(pSlot, 0, m_cbBuffer);
        std::memcpy(pSlot, apIn[k], m_cbBuffer);
    }
    std::memset(m_output.data(), 0, m_cbBuffer);
}

void CFloorKernel::SumPlain() {
    const size_t cSamples = m_cbBuffer / 2;
    int16_t* const pOut = reinterpret_cast<int16_t*>(m_output.data());
    for (size_t k = 0; k < m_rings.size(); ++k) {
        const int16_t* const pIn = reinterpret_cast<const int16_t*>(m_filled[k]);
        for (size_t i = 0; i < cSamples; ++i) {
            const int32_t s = int32_t{pOut[i]} + pIn[i];
            // Clipping happens after each input, so order matters: 30000 + 10000 clips to 32767,
            // and adding -10000 then gives 22767, not 30000.
            pOut[i] = static_cast<int16_t>(s > 32767 ? 32767 : (s < -32768 ? -32768 : s));
        }
    }
}

#if defined(__i386__) || defined(__x86_64__)
__attribute__((target("sse2"))) void CFloorKernel::SumSse2() {
    // Each vector holds eight samples, 120 vectors for 1920 bytes; a tail shorter than 16 bytes
    // would not be summed.
    const size_t cVectors = m_cbBuffer / 16;
    uint8_t* const pOut = m_output.data();
    for (size_t k = 0; k < m_rings.size(); ++k) {
        const uint8_t* const pIn = m_filled[k];
        for (size_t i = 0; i < cVectors; ++i) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pIn + 16 * i));
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pOut + 16 * i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(pOut + 16 * i), _mm_adds_epi16(x, y));
        }
    }
}
#else
void CFloorKernel::SumSse2() {
    SumPlain();
}
#endif

void CFloorKernel::StepPlain(const uint8_t* const* apIn) {
    Intake(apIn);
    SumPlain();
}

void CFloorKernel::StepSse2(const uint8_t* const* apIn) {
    Intake(apIn);
    SumSse2();
}
