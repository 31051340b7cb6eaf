// Vector paths of CPcmConversion, bit for bit its scalar rules. Plain C++
// with no platform names; no function allocates, locks or waits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo::pcm {

// cSamples 24-bit samples at pIn narrowed to 16 bits at pOut, an arithmetic
// shift by 8 (the top two bytes of each). The AVX2 form needs HaveAvx2().
void Narrow24To16Scalar(const uint8_t* pIn, uint8_t* pOut, size_t cSamples);
void Narrow24To16Avx2(const uint8_t* pIn, uint8_t* pOut, size_t cSamples);

}  // namespace korvo::pcm
