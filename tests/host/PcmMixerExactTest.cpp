// CPcmMixer's exact mode: the output of a pass is the sum of its inputs
// saturated once, whatever their order, after whichever call is the last;
// how it tells a new pass from the next call of the same one; and what its
// clipped count counts. Expected outputs are computed here, sample by sample.
#include "korvo/pcm_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "PcmTestData.h"

using namespace korvo_test;

namespace {

// One mixing input's buffer in a pass: which input, and its samples.
struct Input {
    LONG iMixInput;
    std::vector<int64_t> samples;
};

// The exact sum of the inputs, clamped once to the width's range, and how
// many samples the clamp changed.
std::vector<int64_t> ExactSum(int cb, const std::vector<Input>& inputs, size_t cSamples,
                              uint64_t* pcClipped = nullptr) {
    std::vector<int64_t> sum(cSamples, 0);
    for (const Input& input : inputs) {
        for (size_t i = 0; i < input.samples.size() && i < cSamples; ++i) {
            sum[i] += input.samples[i];
        }
    }
    uint64_t cClipped = 0;
    for (int64_t& v : sum) {
        const int64_t clamped = std::clamp(v, SampleMin(cb), SampleMax(cb));
        cClipped += clamped != v;
        v = clamped;
    }
    if (pcClipped) {
        *pcClipped = cClipped;
    }
    return sum;
}

// A pass as the filter runs it: the output cleared to zero bytes, then one
// call per input in ascending order.
void RunPass(CPcmMixer* pMixer, int cb, const std::vector<Input>& inputs, Bytes* pOut) {
    std::fill(pOut->begin(), pOut->end(), uint8_t{0});
    for (const Input& input : inputs) {
        ASSERT_TRUE(SUCCEEDED(Mix(pMixer, Encode(cb, input.samples), input.iMixInput, *pOut)));
    }
}

// Samples over the whole range of the width, and loud enough that three of
// them clip in a good share of places.
std::vector<int64_t> LoudSamples(std::mt19937& rng, int cb, size_t cSamples) {
    std::uniform_int_distribution<int64_t> any(SampleMin(cb), SampleMax(cb));
    std::vector<int64_t> samples(cSamples);
    for (int64_t& v : samples) {
        v = any(rng);
    }
    return samples;
}

}  // namespace

TEST(PcmMixerExact, EveryOrderOfClippingInputsGivesTheSameBytesTheSumSaturatedOnce) {
    std::mt19937 rng(314);
    for (int cb = 1; cb <= 4; ++cb) {
        SCOPED_TRACE(testing::Message() << 8 * cb << " bits");
        WAVEFORMATEX wfx = MakeFormat(static_cast<WORD>(8 * cb), 2);
        MixerPtr mixer = CreateMixer(&wfx);
        ASSERT_TRUE(mixer);
        constexpr size_t kSamples = 2 * 301;
        // The documented case first: 3/4 of full scale twice and once negated.
        const int64_t big = SampleMax(cb) / 4 * 3;
        std::vector<std::vector<int64_t>> data = {std::vector<int64_t>(kSamples, big),
                                                  std::vector<int64_t>(kSamples, big),
                                                  std::vector<int64_t>(kSamples, -big)};
        for (auto& d : data) {
            const std::vector<int64_t> loud = LoudSamples(rng, cb, kSamples / 2);
            std::copy(loud.begin(), loud.end(), d.begin() + kSamples / 2);
        }
        std::vector<int> order = {0, 1, 2};
        Bytes first;
        uint64_t cClipped = 0;
        const std::vector<int64_t> expected =
            ExactSum(cb, {{0, data[0]}, {1, data[1]}, {2, data[2]}}, kSamples, &cClipped);
        ASSERT_EQ(expected[0], big) << "the documented case";
        ASSERT_GT(cClipped, 0u) << "the data should clip somewhere";
        do {
            SCOPED_TRACE(testing::Message() << "order " << order[0] << order[1] << order[2]);
            Bytes out(kSamples * static_cast<size_t>(cb));
            const ULONGLONG cBefore = mixer->GetClippedSamples();
            RunPass(mixer.get(), cb,
                    {{0, data[static_cast<size_t>(order[0])]},
                     {1, data[static_cast<size_t>(order[1])]},
                     {2, data[static_cast<size_t>(order[2])]}},
                    &out);
            EXPECT_EQ(Decode(cb, out), expected);
            if (first.empty()) {
                first = out;
            }
            EXPECT_TRUE(out == first);
            // The next pass counts this one's result.
            Bytes next(out.size());
            RunPass(mixer.get(), cb, {{0, std::vector<int64_t>(kSamples, 0)}}, &next);
            EXPECT_EQ(mixer->GetClippedSamples() - cBefore, cClipped);
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

TEST(PcmMixerExact, TheOutputIsTheSaturatedSumAfterEveryCallOfAPass) {
    std::mt19937 rng(5);
    for (int cb : {1, 2, 3}) {
        SCOPED_TRACE(testing::Message() << 8 * cb << " bits");
        WAVEFORMATEX wfx = MakeFormat(static_cast<WORD>(8 * cb), 1);
        MixerPtr mixer = CreateMixer(&wfx);
        ASSERT_TRUE(mixer);
        constexpr size_t kSamples = 257;
        Bytes out(kSamples * static_cast<size_t>(cb), 0);
        std::vector<Input> soFar;
        for (LONG k : {0, 2, 3, 7, 8}) {
            SCOPED_TRACE(testing::Message() << "after input " << k);
            soFar.push_back({k, LoudSamples(rng, cb, kSamples)});
            ASSERT_EQ(Mix(mixer.get(), Encode(cb, soFar.back().samples), k, out), S_OK);
            EXPECT_EQ(Decode(cb, out), ExactSum(cb, soFar, kSamples));
        }
    }
}

TEST(PcmMixerExact, TellsANewPassFromTheNextCallOfTheSamePass) {
    // Each step is one call; the test clears the buffer (as the filter does
    // before each pass) or hands over another buffer where the step says so.
    // A step's expected output is the exact sum of the inputs of its pass.
    struct Step {
        LONG iMixInput;
        int64_t value;  // every sample of the input's buffer
        enum { kSameBuffer, kCleared, kOtherBuffer, kResetFirst } before;
        int64_t expected;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"ascending inputs are one pass",
         {{0, 100, Step::kCleared, 100},
          {1, 20, Step::kSameBuffer, 120},
          {5, 3, Step::kSameBuffer, 123}}},
        {"an input not above the last one starts a pass",
         {{0, 100, Step::kCleared, 100},
          {1, 20, Step::kSameBuffer, 120},
          {1, 7, Step::kCleared, 7},
          {0, 5, Step::kCleared, 5}}},
        {"a pass may start above the last input of the one before: the cleared buffer tells",
         {{0, 100, Step::kCleared, 100},
          {3, 20, Step::kCleared, 20},
          {4, 1, Step::kSameBuffer, 21}}},
        {"another buffer starts a pass",
         {{0, 100, Step::kCleared, 100}, {3, 20, Step::kOtherBuffer, 20}}},
        {"a pass that wrote only zeros leaves nothing to forget",
         {{0, 0, Step::kCleared, 0}, {3, 20, Step::kCleared, 20}, {4, -5, Step::kSameBuffer, 15}}},
        {"a reset starts a pass, even on a buffer that was not cleared",
         {{0, 100, Step::kCleared, 100}, {3, 20, Step::kResetFirst, 20}}},
    };
    for (int cb : {1, 2, 4}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << 8 * cb << " bits: " << c.what);
            WAVEFORMATEX wfx = MakeFormat(static_cast<WORD>(8 * cb), 2);
            MixerPtr mixer = CreateMixer(&wfx);
            ASSERT_TRUE(mixer);
            constexpr size_t kSamples = 2 * 40;
            Bytes buffers[2] = {Bytes(kSamples * static_cast<size_t>(cb)),
                                Bytes(kSamples * static_cast<size_t>(cb))};
            int iBuffer = 0;
            for (size_t i = 0; i < c.steps.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "step " << i);
                const Step& step = c.steps[i];
                if (step.before == Step::kOtherBuffer) {
                    iBuffer = 1 - iBuffer;
                }
                Bytes& out = buffers[iBuffer];
                if (step.before != Step::kSameBuffer && step.before != Step::kResetFirst) {
                    std::fill(out.begin(), out.end(), uint8_t{0});
                }
                if (step.before == Step::kResetFirst) {
                    mixer->Reset();
                }
                const Bytes in = Encode(cb, std::vector<int64_t>(kSamples, step.value));
                ASSERT_TRUE(SUCCEEDED(Mix(mixer.get(), in, step.iMixInput, out)));
                EXPECT_EQ(Decode(cb, out), std::vector<int64_t>(kSamples, step.expected));
            }
        }
    }
}

TEST(PcmMixerExact, ClearsOnlyWhatAPassWroteAndGrowsPastTheSizeItWasGiven) {
    // Passes of two inputs whose buffers cover different frames, on a mixer
    // told of no buffer size, of a smaller one, and of the right one: each
    // pass's output is its own sum wherever an input reached, and what the
    // filter cleared elsewhere, however far the passes before it reached.
    struct Pass {
        size_t cFramesA, cFramesB;
    };
    const Pass passes[] = {{100, 100}, {10, 10}, {10, 100}, {1, 1}, {100, 10}, {50, 100}, {3, 7}};
    for (LONG cbMaxOutput : {LONG{0}, LONG{16}, LONG{400}}) {
        SCOPED_TRACE(testing::Message() << "told " << cbMaxOutput << " bytes");
        WAVEFORMATEX wfx = MakeFormat(16, 2);
        MixerPtr mixer = CreateMixer(&wfx, CPcmMixer::Mode::kExactSum, cbMaxOutput);
        ASSERT_TRUE(mixer);
        Bytes out(400);
        int64_t level = 1000;
        for (const Pass& pass : passes) {
            SCOPED_TRACE(testing::Message()
                         << pass.cFramesA << " and " << pass.cFramesB << " frames");
            const std::vector<Input> inputs = {
                {0, std::vector<int64_t>(2 * pass.cFramesA, level)},
                {1, std::vector<int64_t>(2 * pass.cFramesB, 30000 - level)}};
            level += 1000;
            RunPass(mixer.get(), 2, inputs, &out);
            EXPECT_EQ(Decode(2, out), ExactSum(2, inputs, 200));
        }
    }
}

TEST(PcmMixerExact, ALaterShorterBufferKeepsWhatEarlierInputsWroteBeyondIt) {
    WAVEFORMATEX wfx = MakeFormat(16, 1);
    MixerPtr mixer = CreateMixer(&wfx);
    ASSERT_TRUE(mixer);
    Bytes out(2 * 20, 0);
    ASSERT_EQ(Mix(mixer.get(), Encode(2, std::vector<int64_t>(20, 30000)), 0, out), S_OK);
    ASSERT_EQ(Mix(mixer.get(), Encode(2, std::vector<int64_t>(5, 10000)), 1, out), S_OK);
    ASSERT_EQ(Mix(mixer.get(), Encode(2, std::vector<int64_t>(20, -20000)), 2, out), S_OK);
    std::vector<int64_t> expected(20, 10000);
    std::fill(expected.begin(), expected.begin() + 5, 20000);
    EXPECT_EQ(Decode(2, out), expected);
    // After input 1 the first five clipped; input 2 brought them back. The
    // pass in progress counts as its output stands.
    EXPECT_EQ(mixer->GetClippedSamples(), 0u);
    ASSERT_EQ(Mix(mixer.get(), Encode(2, std::vector<int64_t>(3, 30000)), 3, out), S_OK);
    EXPECT_EQ(mixer->GetClippedSamples(), 3u);
}

TEST(PcmMixerExact, EightBitOutputIsTheOffsetPlusTheSumAndSilenceElsewhere) {
    WAVEFORMATEX wfx = MakeFormat(8, 1);
    MixerPtr mixer = CreateMixer(&wfx);
    ASSERT_TRUE(mixer);
    Bytes out(12, 0);  // cleared by the filter: full negative scale
    const Bytes in = Encode(1, {100, -100, 60, 5});
    ASSERT_EQ(Mix(mixer.get(), in, 0, out), S_OK);
    EXPECT_EQ(Decode(1, out), (std::vector<int64_t>{100, -100, 60, 5, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(Mix(mixer.get(), in, 1, out), S_OK);
    EXPECT_EQ(Decode(1, out), (std::vector<int64_t>{127, -128, 120, 10, 0, 0, 0, 0, 0, 0, 0, 0}));

    // A pass whose only input is muted: silence, not full negative scale.
    ASSERT_EQ(mixer->SetMute(0, true), S_OK);
    mixer->Reset();
    std::fill(out.begin(), out.end(), uint8_t{0});
    EXPECT_EQ(Mix(mixer.get(), in, 0, out), S_FALSE);
    EXPECT_EQ(out, Bytes(12, 0x80));
}

TEST(PcmMixerExact, AMutedOrShortInputStillShowsThePassSum) {
    WAVEFORMATEX wfx = MakeFormat(16, 1);
    MixerPtr mixer = CreateMixer(&wfx);
    ASSERT_TRUE(mixer);
    ASSERT_EQ(mixer->SetMute(1, true), S_OK);
    Bytes out(2 * 8, 0);
    ASSERT_EQ(Mix(mixer.get(), Encode(2, std::vector<int64_t>(8, 30000)), 0, out), S_OK);
    ASSERT_EQ(Mix(mixer.get(), Encode(2, std::vector<int64_t>(8, 30000)), 1, out), S_FALSE);
    EXPECT_EQ(Decode(2, out), std::vector<int64_t>(8, 30000));
    // Less than a frame adds nothing either.
    ASSERT_EQ(Mix(mixer.get(), Bytes(1, 0x7F), 2, out), S_FALSE);
    EXPECT_EQ(Decode(2, out), std::vector<int64_t>(8, 30000));
}

TEST(PcmMixerExact, APassWhoseFirstCallsMixNothingKeepsItsSumOnAMixerSizedLater) {
    // Sized at its first call, the mixer has no sums yet when a pass starts
    // with an empty buffer; the calls that follow grow them and must add
    // into the new ones (16-bit output needs them once a sum leaves the
    // range).
    std::mt19937 rng(77);
    for (int cb = 1; cb <= 4; ++cb) {
        SCOPED_TRACE(testing::Message() << 8 * cb << " bits");
        WAVEFORMATEX wfx = MakeFormat(static_cast<WORD>(8 * cb), 2);
        MixerPtr mixer = CreateMixer(&wfx);
        ASSERT_TRUE(mixer);
        constexpr size_t kSamples = 2 * 33;
        Bytes out(kSamples * static_cast<size_t>(cb), 0);
        ASSERT_EQ(Mix(mixer.get(), Bytes(), 0, out), S_FALSE);
        ASSERT_EQ(Mix(mixer.get(), Bytes(static_cast<size_t>(cb), 0x7F), 1, out), S_FALSE);
        const std::vector<Input> inputs = {{2, LoudSamples(rng, cb, kSamples)},
                                           {3, LoudSamples(rng, cb, kSamples)},
                                           {4, LoudSamples(rng, cb, kSamples)}};
        for (const Input& input : inputs) {
            ASSERT_EQ(Mix(mixer.get(), Encode(cb, input.samples), input.iMixInput, out), S_OK);
        }
        EXPECT_EQ(Decode(cb, out), ExactSum(cb, inputs, kSamples));
    }
}

TEST(PcmMixerExact, AnotherOutputLengthOnTheSameBufferStartsAPass) {
    // A pass on an empty output leaves nothing to witness it; the next pass,
    // above its last input on the same memory, must still start afresh: in
    // 8-bit output with silence past the frames it mixes.
    for (int cb : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << 8 * cb << " bits");
        WAVEFORMATEX wfx = MakeFormat(static_cast<WORD>(8 * cb), 1);
        MixerPtr mixer = CreateMixer(&wfx);
        ASSERT_TRUE(mixer);
        constexpr size_t kSamples = 10;
        Bytes out(kSamples * static_cast<size_t>(cb), 0);
        Bytes in = Encode(cb, std::vector<int64_t>(kSamples, 9));
        ASSERT_EQ(
            mixer->MixBuffer(in.data(), static_cast<LONG>(in.size()), 0, out.data(), nullptr, 0),
            S_FALSE);
        in = Encode(cb, std::vector<int64_t>(kSamples / 2, 7));
        ASSERT_EQ(mixer->MixBuffer(in.data(), static_cast<LONG>(in.size()), 3, out.data(), nullptr,
                                   static_cast<LONG>(out.size())),
                  S_OK);
        std::vector<int64_t> expected(kSamples, 0);
        std::fill(expected.begin(), expected.begin() + kSamples / 2, 7);
        EXPECT_EQ(Decode(cb, out), expected);
    }
}
