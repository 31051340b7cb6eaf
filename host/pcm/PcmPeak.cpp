#include "host/pcm/PcmPeak.h"

#include <cstring>

namespace korvo::pcm {

namespace {

uint32_t Larger(uint32_t a, uint32_t b) {
    return a > b ? a : b;
}

// |lo| or |hi|, whichever is larger; |INT32_MIN| fits the unsigned result.
uint32_t MagnitudeOf(int32_t lo, int32_t hi) {
    return Larger(0u - static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));
}

// 16-bit samples keep their minimum and maximum in 16 bits, which the
// compiler turns into vector min and max of eight or sixteen lanes: a 10 ms
// stereo buffer takes well under a tenth of a microsecond.
uint32_t Peak16(const uint8_t* p, size_t cSamples) {
    int16_t lo = 0;
    int16_t hi = 0;
    for (size_t i = 0; i < cSamples; ++i) {
        int16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    return MagnitudeOf(lo, hi);
}

template <int kBytes>
int32_t SampleAt(const uint8_t* p) {
    if (kBytes == 1) {
        return int32_t{p[0]} - 128;
    }
    if (kBytes == 3) {
        return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 8 |
                                    static_cast<uint32_t>(p[1]) << 16 |
                                    static_cast<uint32_t>(p[2]) << 24) >>
               8;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 |
                                static_cast<uint32_t>(p[3]) << 24);
}

template <int kBytes>
uint32_t PeakOf(const uint8_t* p, size_t cSamples) {
    int32_t lo = 0;
    int32_t hi = 0;
    for (size_t i = 0; i < cSamples; ++i, p += kBytes) {
        const int32_t v = SampleAt<kBytes>(p);
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    return MagnitudeOf(lo, hi);
}

}  // namespace

uint32_t PeakMagnitude(int cbSample, const uint8_t* p, size_t cSamples, uint32_t peak) {
    switch (cbSample) {
        case 1:
            return Larger(peak, PeakOf<1>(p, cSamples));
        case 2:
            return Larger(peak, Peak16(p, cSamples));
        case 3:
            return Larger(peak, PeakOf<3>(p, cSamples));
        case 4:
            return Larger(peak, PeakOf<4>(p, cSamples));
        default:
            return peak;
    }
}

}  // namespace korvo::pcm
