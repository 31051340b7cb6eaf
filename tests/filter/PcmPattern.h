// 16-bit PCM buffers whose every sample says which input and buffer it came
// from, and their exact sum: the data of the mixing tests whose output must
// be the arithmetic sum of their inputs.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/platform.h"

// Buffer seq of input j, cSamples 16-bit samples: three of them summed never
// overflow, and they differ for every (j, seq, i).
inline std::vector<BYTE> PcmBytes(int input, int seq, int cSamples) {
    std::vector<BYTE> bytes(static_cast<size_t>(cSamples) * 2);
    for (int i = 0; i < cSamples; ++i) {
        const std::int16_t v =
            static_cast<std::int16_t>((input + 1) * 1000 + (seq % 97) * 7 + (i % 53) - 300);
        std::memcpy(&bytes[static_cast<size_t>(i) * 2], &v, 2);
    }
    return bytes;
}

// The sample-by-sample 16-bit sum of equally long buffers.
inline std::vector<BYTE> SumOf(const std::vector<std::vector<BYTE>>& parts) {
    std::vector<BYTE> sum(parts[0].size(), 0);
    for (const std::vector<BYTE>& part : parts) {
        for (size_t i = 0; i + 1 < sum.size(); i += 2) {
            std::int16_t a;
            std::int16_t b;
            std::memcpy(&a, &sum[i], 2);
            std::memcpy(&b, &part[i], 2);
            const std::int16_t c = static_cast<std::int16_t>(a + b);
            std::memcpy(&sum[i], &c, 2);
        }
    }
    return sum;
}
