// Test data for the mixing kit's tests: seeded random sample bytes and
// little-endian sample access written independently of the kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace korvo_test {

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t cb) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(cb);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(byte(rng));
    }
    return bytes;
}

inline int16_t Read16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void Write16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v & 0xff);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xff);
}

}  // namespace korvo_test
