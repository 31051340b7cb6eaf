#include "host/pcm/PcmGain.h"

#include <cmath>

namespace korvo::pcm {

namespace {

// The ramp's common fixed point before it is narrowed to 31 significant
// bits: 2^40 is unity, so that +18 dB takes 43 bits and a gain down to about
// -240 dB keeps a trace.
constexpr uint32_t kRampBits = 40;

int64_t RampFixedPoint(PcmGain gain) {
    if (gain.IsSilence()) {
        return 0;
    }
    if (gain.shift <= kRampBits) {
        return int64_t{gain.mantissa} << (kRampBits - gain.shift);
    }
    const uint32_t drop = gain.shift - kRampBits;
    return drop >= 63 ? 0 : (int64_t{gain.mantissa} + (int64_t{1} << (drop - 1))) >> drop;
}

uint32_t BitLength(uint64_t v) {
    uint32_t n = 0;
    while (v != 0) {
        ++n;
        v >>= 1;
    }
    return n;
}

}  // namespace

PcmGain GainFromDb(double dB) {
    if (std::isnan(dB)) {
        return kSilentGain;
    }
    if (dB >= kMaxGainDb) {
        return kMaxGain;
    }
    const double factor = std::pow(10.0, dB / 20.0);
    if (!(factor > 0.0)) {
        return kSilentGain;
    }
    // factor = fraction * 2^exponent with fraction in [0.5, 1): both exact.
    int exponent = 0;
    const double fraction = std::frexp(factor, &exponent);
    long mantissa = std::lround(std::ldexp(fraction, kGainMantissaBits));
    long shift = static_cast<long>(kGainMantissaBits) - exponent;
    if (mantissa == (1L << kGainMantissaBits)) {
        mantissa >>= 1;
        --shift;
    }
    if (shift > static_cast<long>(kMaxGainShift)) {
        return kSilentGain;
    }
    if (shift < static_cast<long>(kMinGainShift)) {
        return kMaxGain;
    }
    return PcmGain{static_cast<uint32_t>(mantissa), static_cast<uint32_t>(shift)};
}

double DbFromGain(PcmGain gain) {
    if (gain.IsSilence()) {
        return -HUGE_VAL;
    }
    // mantissa * 2^-shift is exact in a double, and unity is 1.0 exactly.
    return 20.0 * std::log10(std::ldexp(static_cast<double>(gain.mantissa),
                                        -static_cast<int>(gain.shift)));
}

CPcmRamp::CPcmRamp(PcmGain from, PcmGain to, size_t cFrames) : m_cFrames(cFrames) {
    const int64_t a = RampFixedPoint(from);
    const int64_t b = RampFixedPoint(to);
    const uint32_t cBits = BitLength(static_cast<uint64_t>(a > b ? a : b));
    const uint32_t narrow = cBits > 31 ? cBits - 31 : 0;
    m_fractionBits = kRampBits - narrow;
    m_from = a >> narrow;
    m_to = b >> narrow;
    const int64_t n = cFrames ? static_cast<int64_t>(cFrames) : 1;
    m_step = (m_to - m_from) / n;
    m_rest = (m_to - m_from) % n;
    Begin(0);
}

void CPcmRamp::Begin(size_t iFrame) {
    // |m_rest| < n and iFrame < n, so the product fits 64 bits for any
    // buffer a LONG can describe.
    const int64_t n = m_cFrames ? static_cast<int64_t>(m_cFrames) : 1;
    const int64_t i = static_cast<int64_t>(iFrame);
    m_value = m_from + m_step * i + m_rest * i / n;
    m_error = m_rest * i % n;
    m_iNext = iFrame;
}

int64_t CPcmRamp::Next() {
    const int64_t n = m_cFrames ? static_cast<int64_t>(m_cFrames) : 1;
    ++m_iNext;
    if (m_iNext >= m_cFrames) {
        m_value = m_to;
        return m_value;
    }
    m_value += m_step;
    m_error += m_rest;
    if (m_error >= n) {
        ++m_value;
        m_error -= n;
    } else if (m_error <= -n) {
        --m_value;
        m_error += n;
    }
    return m_value;
}

}  // namespace korvo::pcm
