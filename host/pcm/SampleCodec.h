// Reads and writes one little-endian integer PCM sample as a signed value,
// whatever the host's byte order and the buffer's alignment: 8-bit PCM is
// unsigned and centred on 128, wider samples are two's complement.
// Internal to host/pcm.
#pragma once

#include <cstdint>
#include <cstring>

namespace korvo::pcm {

// On a little-endian host a sample's bytes are its value: one unaligned
// load or store, which the compiler can also vectorise.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = true;
#else
constexpr bool kLittleEndianHost = false;
#endif

// A value of T in host order from the bytes at p, and back.
template <class T>
T LoadHostOrder(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
template <class T>
void StoreHostOrder(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof(v));
}

template <int kBytes>
struct SampleCodec;

template <>
struct SampleCodec<1> {
    static constexpr int64_t kMin = -128;
    static constexpr int64_t kMax = 127;
    static int32_t Read(const uint8_t* p) { return int32_t{p[0]} - 128; }
    static void Write(uint8_t* p, int32_t v) { p[0] = static_cast<uint8_t>(v + 128); }
};

template <>
struct SampleCodec<2> {
    static constexpr int64_t kMin = INT16_MIN;
    static constexpr int64_t kMax = INT16_MAX;
    static int32_t Read(const uint8_t* p) {
        if constexpr (kLittleEndianHost) {
            return LoadHostOrder<int16_t>(p);
        }
        const uint32_t u = uint32_t{p[0]} | uint32_t{p[1]} << 8;
        return static_cast<int32_t>(u ^ 0x8000u) - 0x8000;
    }
    static void Write(uint8_t* p, int32_t v) {
        if constexpr (kLittleEndianHost) {
            StoreHostOrder(p, static_cast<int16_t>(v));
            return;
        }
        const uint32_t u = static_cast<uint32_t>(v);
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
    }
};

template <>
struct SampleCodec<3> {
    static constexpr int64_t kMin = -(int64_t{1} << 23);
    static constexpr int64_t kMax = (int64_t{1} << 23) - 1;
    static int32_t Read(const uint8_t* p) {
        const uint32_t u = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
        return static_cast<int32_t>(u ^ 0x800000u) - 0x800000;
    }
    static void Write(uint8_t* p, int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
        p[2] = static_cast<uint8_t>(u >> 16);
    }
};

template <>
struct SampleCodec<4> {
    static constexpr int64_t kMin = INT32_MIN;
    static constexpr int64_t kMax = INT32_MAX;
    static int32_t Read(const uint8_t* p) {
        if constexpr (kLittleEndianHost) {
            return LoadHostOrder<int32_t>(p);
        }
        const uint32_t u =
            uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        return static_cast<int32_t>(static_cast<int64_t>(u ^ 0x80000000u) - 0x80000000);
    }
    static void Write(uint8_t* p, int32_t v) {
        if constexpr (kLittleEndianHost) {
            StoreHostOrder(p, v);
            return;
        }
        const uint32_t u = static_cast<uint32_t>(v);
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
        p[2] = static_cast<uint8_t>(u >> 16);
        p[3] = static_cast<uint8_t>(u >> 24);
    }
};

// Clamps a wide value to the sample range of kBytes.
template <int kBytes>
inline int64_t Saturate(int64_t v) {
    using Codec = SampleCodec<kBytes>;
    return v > Codec::kMax ? Codec::kMax : (v < Codec::kMin ? Codec::kMin : v);
}

// x times a steady gain, rounded to the nearest (halves up).
inline int64_t ApplyGain(int64_t x, int64_t mantissa, uint32_t shift, int64_t rounding) {
    return (x * mantissa + rounding) >> shift;
}

}  // namespace korvo::pcm
