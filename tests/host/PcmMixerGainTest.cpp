// CPcmMixer's gains as a listener gets them: every level of the range within
// 0.1 dB of what was asked, measured on the samples; and a change that ramps
// across the next buffer instead of stepping, shown with a constant signal.
#include "korvo/pcm_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "PcmTestData.h"

using namespace korvo_test;

namespace {

constexpr CPcmMixer::Mode kModes[] = {CPcmMixer::Mode::kExactSum, CPcmMixer::Mode::kSequential};

const char* ModeName(CPcmMixer::Mode mode) {
    return mode == CPcmMixer::Mode::kExactSum ? "exact sum" : "sequential";
}

}  // namespace

TEST(PcmMixerGain, EveryLevelOfTheRangeIsAppliedWithinATenthOfADecibel) {
    // At -120 dB no 16-bit sample survives, so the level is measured on a
    // full-scale 32-bit sample (one eighth of it where the gain is positive,
    // so that nothing clips), mixed into silence.
    WAVEFORMATEX wfx = MakeFormat(32, 1);
    for (CPcmMixer::Mode mode : kModes) {
        SCOPED_TRACE(ModeName(mode));
        MixerPtr mixer = CreateMixer(&wfx, mode);
        ASSERT_TRUE(mixer);
        double worst = 0.0;
        for (double dB = -120.0; dB <= 18.0; dB += 0.25) {
            SCOPED_TRACE(dB);
            ASSERT_EQ(mixer->SetGain(0, dB), S_OK);
            mixer->Reset();  // a steady gain, not the ramp to it
            double applied = 0.0;
            ASSERT_EQ(mixer->GetGain(0, &applied), S_OK);
            EXPECT_NEAR(applied, dB, 0.001);
            const int64_t x = dB > 0 ? SampleMax(4) / 8 : SampleMax(4);
            Bytes out(4, 0);
            ASSERT_EQ(Mix(mixer.get(), Encode(4, {x}), 0, out), S_OK);
            const double measured =
                20.0 * std::log10(static_cast<double>(DecodeSample(4, out.data())) /
                                  static_cast<double>(x));
            EXPECT_NEAR(measured, dB, 0.1);
            worst = std::max(worst, std::fabs(measured - dB));
        }
        RecordProperty(std::string("worst_db_") + (mode == kModes[0] ? "exact" : "sequential"),
                       std::to_string(worst));
    }
}

TEST(PcmMixerGain, AChangeRampsLinearlyAcrossTheNextBufferOfThatInput) {
    // A constant signal through a gain change, a mute and an unmute: each
    // changed buffer moves frame by frame from the old level to the new one,
    // arriving at its last frame, with no step larger than one frame's share.
    constexpr size_t kFrames = 441;
    constexpr int64_t kLevel = 20000;
    struct Change {
        const char* what;
        double dB;
        bool bMute;
        int64_t from, to;  // levels of the buffer before and after
    };
    const Change changes[] = {
        {"-6.02 dB", -6.0206, false, kLevel, kLevel / 2},
        {"mute", -6.0206, true, kLevel / 2, 0},
        {"unmute", -6.0206, false, 0, kLevel / 2},
        {"back to 0 dB", 0.0, false, kLevel / 2, kLevel},
    };
    WAVEFORMATEX wfx = MakeFormat(16, 2);
    const Bytes in = Encode(2, std::vector<int64_t>(2 * kFrames, kLevel));
    for (CPcmMixer::Mode mode : kModes) {
        SCOPED_TRACE(ModeName(mode));
        MixerPtr mixer = CreateMixer(&wfx, mode);
        ASSERT_TRUE(mixer);
        Bytes out(in.size(), 0);
        ASSERT_EQ(Mix(mixer.get(), in, 4, out), S_OK);
        ASSERT_EQ(Decode(2, out), std::vector<int64_t>(2 * kFrames, kLevel));
        for (const Change& change : changes) {
            SCOPED_TRACE(change.what);
            ASSERT_EQ(mixer->SetGain(4, change.dB), S_OK);
            ASSERT_EQ(mixer->SetMute(4, change.bMute), S_OK);
            std::fill(out.begin(), out.end(), uint8_t{0});
            Mix(mixer.get(), in, 4, out);
            const std::vector<int64_t> ramp = Decode(2, out);
            const double step = static_cast<double>(change.to - change.from) / kFrames;
            for (size_t f = 0; f < kFrames; ++f) {
                SCOPED_TRACE(testing::Message() << "frame " << f);
                const double ideal = static_cast<double>(change.from) + step * (f + 1);
                ASSERT_LE(std::fabs(static_cast<double>(ramp[2 * f]) - ideal), 1.0);
                ASSERT_EQ(ramp[2 * f + 1], ramp[2 * f]) << "both channels alike";
                const int64_t previous = f == 0 ? change.from : ramp[2 * f - 2];
                ASSERT_LE(std::abs(ramp[2 * f] - previous), std::ceil(std::fabs(step)) + 1);
            }
            EXPECT_EQ(ramp[2 * kFrames - 1], change.to) << "the last frame has the new gain";
            // The next buffer is steady at the new level.
            std::fill(out.begin(), out.end(), uint8_t{0});
            Mix(mixer.get(), in, 4, out);
            EXPECT_EQ(Decode(2, out), std::vector<int64_t>(2 * kFrames, change.to));
        }
    }
}

TEST(PcmMixerGain, ALevelSetBeforeAnInputsFirstBufferAppliesAtOnce) {
    WAVEFORMATEX wfx = MakeFormat(16, 1);
    for (CPcmMixer::Mode mode : kModes) {
        SCOPED_TRACE(ModeName(mode));
        MixerPtr mixer = CreateMixer(&wfx, mode);
        ASSERT_TRUE(mixer);
        ASSERT_EQ(mixer->SetGain(0, -6.0206), S_OK);
        ASSERT_EQ(mixer->SetMute(1, true), S_OK);
        Bytes out(2 * 100, 0);
        ASSERT_EQ(Mix(mixer.get(), Encode(2, std::vector<int64_t>(100, 1000)), 0, out), S_OK);
        EXPECT_EQ(Mix(mixer.get(), Encode(2, std::vector<int64_t>(100, 7)), 1, out), S_FALSE);
        EXPECT_EQ(Decode(2, out), std::vector<int64_t>(100, 500));
        // Other inputs' buffers do not start this one's ramp.
        ASSERT_EQ(mixer->SetGain(2, -6.0206), S_OK);
        std::fill(out.begin(), out.end(), uint8_t{0});
        ASSERT_EQ(Mix(mixer.get(), Encode(2, std::vector<int64_t>(100, 1000)), 2, out), S_OK);
        EXPECT_EQ(Decode(2, out), std::vector<int64_t>(100, 500));
    }
}

TEST(PcmMixerGain, ARampRunsOnAcrossTheBlocksOfAConvertedInput) {
    // A mono input into stereo output is converted a block of frames at a
    // time; the ramp over its 3000 frames must not restart at a block.
    constexpr size_t kFrames = 3000;
    WAVEFORMATEX stereo = MakeFormat(16, 2);
    WAVEFORMATEX mono = MakeFormat(16, 1);
    const Bytes in = Encode(2, std::vector<int64_t>(kFrames, 30000));
    for (CPcmMixer::Mode mode : kModes) {
        SCOPED_TRACE(ModeName(mode));
        MixerPtr mixer = CreateMixer(&stereo, mode);
        ASSERT_TRUE(mixer);
        ASSERT_EQ(mixer->SetInputFormat(0, &mono), S_OK);
        Bytes out(4 * kFrames, 0);
        ASSERT_EQ(Mix(mixer.get(), in, 0, out), S_OK);
        ASSERT_EQ(mixer->SetMute(0, true), S_OK);
        std::fill(out.begin(), out.end(), uint8_t{0});
        ASSERT_EQ(Mix(mixer.get(), in, 0, out), S_OK);
        const std::vector<int64_t> ramp = Decode(2, out);
        for (size_t f = 0; f < kFrames; ++f) {
            const double ideal = 30000.0 * (1.0 - static_cast<double>(f + 1) / kFrames);
            ASSERT_LE(std::fabs(static_cast<double>(ramp[2 * f]) - ideal), 1.0) << "frame " << f;
            ASSERT_EQ(ramp[2 * f + 1], ramp[2 * f]) << "frame " << f;
        }
    }
}
