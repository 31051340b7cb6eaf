// The gain of one mixing input: a 15-bit mantissa and a right shift, so that
// every level from +18 dB down to about -289 dB is applied to within a
// fraction of a hundredth of a dB, with integer arithmetic that gives the same
// bytes on every target. A gain change ramps linearly across one buffer
// (PcmRamp).
//
// Plain C++ with no platform names.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvo::pcm {

// The factor mantissa / 2^shift, with mantissa in [2^14, 2^15) and shift in
// [kMinGainShift, kMaxGainShift]; mantissa 0 is silence. A sample x becomes
// (x * mantissa + 2^(shift-1)) >> shift, an arithmetic shift: rounded to the
// nearest, halves towards +infinity, exactly x at unity.
struct PcmGain {
    uint32_t mantissa = 0;
    uint32_t shift = 0;

    bool IsSilence() const { return mantissa == 0; }
    bool operator==(const PcmGain& other) const {
        return mantissa == other.mantissa && shift == other.shift;
    }
    bool operator!=(const PcmGain& other) const { return !(*this == other); }
};

constexpr uint32_t kGainMantissaBits = 15;
constexpr uint32_t kMinGainShift = 12;  // +18 dB
// Beyond this no 32-bit sample keeps a trace of its input; lower levels are
// silence.
constexpr uint32_t kMaxGainShift = 62;
constexpr double kMaxGainDb = 18.0;

constexpr PcmGain kUnityGain = {1u << 14, 14};
constexpr PcmGain kSilentGain = {0, 0};
constexpr PcmGain kMaxGain = {32536, kMinGainShift};  // round(4096 * 10^(18/20))

// The gain for a level in dB, rounded to the nearest mantissa step: levels at
// or above kMaxGainDb give kMaxGain; -infinity, NaN and levels below about
// -289 dB give silence. Callers that must refuse NaN test for it first.
PcmGain GainFromDb(double dB);

// The level in dB that a gain applies: -infinity for silence.
double DbFromGain(PcmGain gain);

// A gain the 32 bits of an atomic hold: (shift << 16) | mantissa.
inline uint32_t PackGain(PcmGain gain) {
    return gain.shift << 16 | gain.mantissa;
}
inline PcmGain UnpackGain(uint32_t packed) {
    return PcmGain{packed & 0xFFFFu, packed >> 16};
}

// True when the gain leaves no trace in samples of cbSample bytes: every
// product rounds to 0 (silence, or a level far below the width's range).
// |x * mantissa| < 2^(8 * cbSample - 1 + kGainMantissaBits), which rounds
// to 0 below half of 2^shift.
inline bool GainVanishes(PcmGain gain, int cbSample) {
    return gain.IsSilence() ||
           gain.shift > static_cast<uint32_t>(8 * cbSample) - 1 + kGainMantissaBits;
}

// A linear ramp from one gain to another across the frames of one buffer:
// frame i of cFrames gets from + (to - from) * (i + 1) / cFrames, so that the
// last frame has the new gain exactly (the frames after it apply `to` as a
// steady PcmGain, to the same bytes) and the first has moved a step already.
// The gains are fixed point with fractionBits bits, wide enough for the
// larger of the two at 31 significant bits, so that a sample of up to 32 bits
// times a gain fits 64 bits.
class CPcmRamp {
public:
    CPcmRamp(PcmGain from, PcmGain to, size_t cFrames);

    // Frame iFrame's gain, for (x * Factor + Rounding()) >> FractionBits().
    // Consecutive frames are cheapest: Begin(i) then Next() for each frame.
    void Begin(size_t iFrame);
    int64_t Next();

    uint32_t FractionBits() const { return m_fractionBits; }
    int64_t Rounding() const { return int64_t{1} << (m_fractionBits - 1); }

private:
    int64_t m_from = 0;
    int64_t m_to = 0;
    size_t m_cFrames = 0;
    uint32_t m_fractionBits = 0;
    // The walk from `from` towards `to`: whole steps of m_step and a
    // remainder m_rest spread over the frames as an error term.
    int64_t m_step = 0;
    int64_t m_rest = 0;
    size_t m_iNext = 0;
    int64_t m_value = 0;
    int64_t m_error = 0;
};

}  // namespace korvo::pcm
