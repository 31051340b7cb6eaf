// CPcmMixer with mixing inputs in other formats than the output's: channels
// and sample widths converted as they are added, against a reference written
// here from the rules, and the formats SetInputFormat refuses.
#include "korvo/pcm_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "PcmReference.h"
#include "PcmTestData.h"

using namespace korvo_test;

namespace {

using korvo_test::Format;
using korvo_test::Reference;

// The block for a format; extensible ones live as long as the holder.
struct FormatHolder {
    // Both blocks are filled whatever the mask is; bExtensible only selects which one Get hands
    // out.
    WAVEFORMATEX plain;
    ExtensibleFormat extensible;
    bool bExtensible;

    // The format's width is in bytes, so 8 * cb turns it into bits: cb 3 becomes 24. A mask of 0
    // means no speakers are named and selects the plain block.
    explicit FormatHolder(const Format& f)
        : plain(MakeFormat(static_cast<WORD>(8 * f.cb), static_cast<WORD>(f.channels))),
          extensible(static_cast<WORD>(8 * f.cb), static_cast<WORD>(f.channels), f.mask),
          bExtensible(f.mask != 0) {}
    // The pointer leads into this object, so the holder has to outlive each use of it. The test
    // keeps both holders as named locals for that reason.
    const WAVEFORMATEX* Get() const { return bExtensible ? extensible.Get() : &plain; }
};

}  // namespace

// Each case converts random input twice: frame by frame through Reference, and through the mixer
// in both of its modes. The two results must match sample for sample.
TEST(PcmMixerFormat, ConvertsChannelsAndWidthsAsTheyAreAdded) {
    struct Case {
        const char* what;
        // The initialisers below give bytes per sample, channel count and speaker mask, in that
        // order.
        Format in, out;
    };
    const Case cases[] = {
        {"mono to stereo", {2, 1, 0}, {2, 2, 0}},
        {"stereo to mono, averaged", {2, 2, 0}, {2, 1, 0}},
        {"seven channels to mono", {3, 7, 0}, {3, 1, 0}},
        {"5.1 to stereo by speaker", {3, 6, 0x3F}, {2, 2, 0x3}},
        {"stereo to 5.1 by speaker", {2, 2, 0x3}, {2, 6, 0x3F}},
        {"5.1 with back speakers to 5.1 with side ones", {2, 6, 0x3F}, {2, 6, 0x60F}},
        {"quad to 5.1", {2, 4, 0x33}, {3, 6, 0x3F}},
        {"three channels to stereo by position", {2, 3, 0}, {2, 2, 0}},
        {"stereo to four channels by position", {2, 2, 0}, {2, 4, 0}},
        {"six channels with two speakers named to quad", {2, 6, 0x3}, {2, 4, 0x33}},
        {"quad to four channels with two speakers named", {2, 4, 0x33}, {2, 4, 0x3}},
        {"8 to 16 bits", {1, 2, 0}, {2, 2, 0}},
        {"16 to 8 bits", {2, 2, 0}, {1, 2, 0}},
        {"24 to 32 bits", {3, 1, 0}, {4, 1, 0}},
        {"24 to 16 bits", {3, 2, 0}, {2, 2, 0}},
        {"32 to 16 bits", {4, 2, 0}, {2, 2, 0}},
        {"8-bit mono to 24-bit stereo", {1, 1, 0}, {3, 2, 0}},
        {"32-bit 5.1 to 8-bit mono", {4, 6, 0x3F}, {1, 1, 0}},
    };
    // Enough frames to cross the conversion's blocks.
    constexpr size_t kFrames = 3001;
    // A fixed seed keeps the data the same from run to run, so a failing case can be repeated.
    std::mt19937 rng(2718);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FormatHolder in(c.in);
        const FormatHolder out(c.out);
        // Drawing from the input width's whole range brings values near both extremes into the
        // averaging and the width changes.
        std::uniform_int_distribution<int64_t> any(SampleMin(c.in.cb), SampleMax(c.in.cb));
        std::vector<int64_t> inSamples(kFrames * static_cast<size_t>(c.in.channels));
        for (int64_t& v : inSamples) {
            v = any(rng);
        }
        // Sized by the output's channels, not the input's: 3001 mono frames going to stereo need
        // 6002 samples here.
        std::vector<int64_t> converted(kFrames * static_cast<size_t>(c.out.channels));
        for (size_t f = 0; f < kFrames; ++f) {
            // Cuts one interleaved frame out of the input: with six channels, frame 2 is samples
            // 12 to 17.
            const std::vector<int64_t> frame(
                inSamples.begin() + static_cast<long>(f * static_cast<size_t>(c.in.channels)),
                inSamples.begin() +
                    static_cast<long>((f + 1) * static_cast<size_t>(c.in.channels)));
            for (int ch = 0; ch < c.out.channels; ++ch) {
                converted[f * static_cast<size_t>(c.out.channels) + static_cast<size_t>(ch)] =
                    Reference(frame, c.in, c.out, ch);
            }
        }
        const Bytes inBytes = Encode(c.in.cb, inSamples);
        for (CPcmMixer::Mode mode : {CPcmMixer::Mode::kExactSum, CPcmMixer::Mode::kSequential}) {
            const bool bExact = mode == CPcmMixer::Mode::kExactSum;
            SCOPED_TRACE(bExact ? "exact sum" : "sequential");
            // A new mixer for each mode, so neither run sees sums or formats left by the other.
            MixerPtr mixer = CreateMixer(out.Get(), mode);
            ASSERT_TRUE(mixer);
            // Only input 3 is told this format, so the Mix call below must name input 3 as well.
            ASSERT_EQ(mixer->SetInputFormat(3, in.Get()), S_OK);
            // Exact: into a cleared buffer. Sequential: onto what is there.
            Bytes outBytes(converted.size() * static_cast<size_t>(c.out.cb), 0);
            // Random bytes show that sequential mode adds to the buffer's old contents. In exact
            // mode a cleared 8-bit buffer decodes to full negative scale, yet the expected output
            // is the converted input alone.
            if (!bExact) {
                outBytes = RandomBytes(rng, outBytes.size());
            }
            // Decoded before the Mix call because that call overwrites outBytes. Exact mode uses
            // only the length of this vector.
            std::vector<int64_t> expected = Decode(c.out.cb, outBytes);
            for (size_t i = 0; i < expected.size(); ++i) {
                // With one input the exact sum is the converted sample itself. Sequential mode
                // saturates after adding: at 16 bits, 30000 already there plus 5000 gives 32767.
                expected[i] = bExact ? converted[i]
                                     : std::clamp(expected[i] + converted[i], SampleMin(c.out.cb),
                                                  SampleMax(c.out.cb));
            }
            ASSERT_EQ(Mix(mixer.get(), inBytes, 3, outBytes), S_OK);
            EXPECT_EQ(Decode(c.out.cb, outBytes), expected);
        }
    }
}

TEST(PcmMixerFormat, MixedFormatsAddUpTheSameInEveryOrder) {
    // A 16-bit mono, a 24-bit stereo and an 8-bit stereo input into 16-bit
    // stereo, loud enough to clip, on inputs 0, 1 and 2 in every order.
    const WAVEFORMATEX out = MakeFormat(16, 2);
    const WAVEFORMATEX formats[] = {MakeFormat(16, 1), MakeFormat(24, 2), MakeFormat(8, 2)};
    constexpr size_t kFrames = 500;
    std::mt19937 rng(8);
    std::vector<Bytes> data;
    for (const WAVEFORMATEX& f : formats) {
        // Equal frame counts mean different byte counts: 1000, 3000 and 1000 bytes for the three
        // formats.
        data.push_back(RandomBytes(rng, kFrames * f.nBlockAlign));
    }
    // next_permutation reaches all six orders only when it starts from the sorted one.
    std::vector<int> order = {0, 1, 2};
    Bytes first;
    do {
        MixerPtr mixer = CreateMixer(&out);
        ASSERT_TRUE(mixer);
        for (LONG k = 0; k < 3; ++k) {
            // The same order entry picks the format here and the data below, so each buffer is
            // read in its own format whichever input carries it.
            ASSERT_EQ(mixer->SetInputFormat(k, &formats[order[static_cast<size_t>(k)]]), S_OK);
        }
        Bytes result(kFrames * 4, 0);
        for (LONG k = 0; k < 3; ++k) {
            ASSERT_EQ(Mix(mixer.get(), data[static_cast<size_t>(order[static_cast<size_t>(k)])], k,
                          result),
                      S_OK);
        }
        // The first order's output is the yardstick for the other five. This test checks that the
        // orders agree, not what the sum is.
        if (first.empty()) {
            first = result;
        }
        EXPECT_TRUE(result == first) << "order " << order[0] << order[1] << order[2];
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST(PcmMixerFormat, AnExactSumThatLeavesTheRangeInOneBlockGoesOnFromTheOutputInTheNext) {
    // A converted input is added a block at a time. The call below leaves
    // the 16-bit range in one of its blocks (the first or the second) and
    // must go on from the sums the output holds in the blocks after it; the
    // call after it adds to what that left. The output is the exact sum
    // saturated once after every call.
    const WAVEFORMATEX out = MakeFormat(16, 2);
    const WAVEFORMATEX mono = MakeFormat(16, 1);
    constexpr size_t kFrames = 3001;  // three blocks of the conversion
    std::mt19937 rng(61);
    // Two quiet samples add up to at most 2000 either way, so nothing can clip before iLoudFrom.
    std::uniform_int_distribution<int64_t> quiet(-1000, 1000);
    std::uniform_int_distribution<int64_t> loud(-32768, 32767);
    for (size_t iLoudFrom : {size_t{10}, size_t{1500}}) {
        SCOPED_TRACE(testing::Message() << "loud from frame " << iLoudFrom);
        MixerPtr mixer = CreateMixer(&out);
        ASSERT_TRUE(mixer);
        ASSERT_EQ(mixer->SetInputFormat(1, &mono), S_OK);
        std::vector<int64_t> first(2 * kFrames);
        // The mono input has one sample per frame, where the two stereo ones have two.
        std::vector<int64_t> second(kFrames);
        std::vector<int64_t> third(2 * kFrames);
        for (int64_t& v : first) {
            v = quiet(rng);
        }
        for (size_t f = 0; f < kFrames; ++f) {
            second[f] = f < iLoudFrom ? quiet(rng) : loud(rng);
        }
        for (int64_t& v : third) {
            v = loud(rng);
        }
        // The running sum is never clamped; only the copy made in expect is. With 1000, 32767 and
        // -20000 the output shows 1000, then 32767, then 13767; carrying the clamped value on
        // would end at 12767.
        std::vector<int64_t> sum = first;
        Bytes result(4 * kFrames, 0);
        // Captures by reference, so sum must already include an input when expect is called after
        // mixing it.
        auto expect = [&](const char* after) {
            std::vector<int64_t> clamped = sum;
            for (int64_t& v : clamped) {
                v = std::clamp<int64_t>(v, -32768, 32767);
            }
            EXPECT_EQ(Decode(2, result), clamped) << "after " << after;
        };
        ASSERT_EQ(Mix(mixer.get(), Encode(2, first), 0, result), S_OK);
        expect("the first input");
        for (size_t i = 0; i < sum.size(); ++i) {
            // One mono sample goes to both channels of its frame: sums 6 and 7 both take
            // second[3].
            sum[i] += second[i / 2];
        }
        ASSERT_EQ(Mix(mixer.get(), Encode(2, second), 1, result), S_OK);
        expect("the converted input");
        for (size_t i = 0; i < sum.size(); ++i) {
            sum[i] += third[i];
        }
        ASSERT_EQ(Mix(mixer.get(), Encode(2, third), 2, result), S_OK);
        expect("the last input");
    }
}

TEST(PcmMixerFormat, SetInputFormatRefusesWhatItCannotConvertAndKeepsTheFormatItHad) {
    const WAVEFORMATEX stereo = MakeFormat(16, 2);
    const WAVEFORMATEX mono = MakeFormat(16, 1);
    WAVEFORMATEX otherRate = MakeFormat(16, 1, kFormatPcm, 48000);
    WAVEFORMATEX floats = MakeFormat(32, 1, kFormatFloat);
    WAVEFORMATEX badBlock = MakeFormat(16, 1);
    // A 16-bit mono frame takes 2 bytes, so 4 contradicts the other fields.
    badBlock.nBlockAlign = 4;
    MixerPtr mixer = CreateMixer(&stereo);
    ASSERT_TRUE(mixer);
    // Input 0 gets a format unlike the output's first, so a refused call that dropped it would
    // show in the mix below.
    ASSERT_EQ(mixer->SetInputFormat(0, &mono), S_OK);
    struct Case {
        const char* what;
        LONG iMixInput;
        const WAVEFORMATEX* pFormat;
    };
    // The last two cases sit just outside the valid inputs, one below 0 and one at kMixInputs,
    // with a format that is itself acceptable.
    const Case cases[] = {
        {"another sample rate", 0, &otherRate},    {"float", 0, &floats},
        {"inconsistent block", 0, &badBlock},      {"input -1", -1, &mono},
        {"input 9", CPcmMixer::kMixInputs, &mono},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mixer->SetInputFormat(c.iMixInput, c.pFormat), E_INVALIDARG);
    }
    // Input 0 still converts mono: one sample becomes a frame.
    Bytes out(4, 0);
    // Two bytes are a whole mono frame but only half a stereo one, so S_OK already shows that the
    // mono format is still in force.
    ASSERT_EQ(Mix(mixer.get(), Encode(2, {1234}), 0, out), S_OK);
    EXPECT_EQ(Decode(2, out), (std::vector<int64_t>{1234, 1234}));
    // NULL: the output's format again.
    ASSERT_EQ(mixer->SetInputFormat(0, nullptr), S_OK);
    std::fill(out.begin(), out.end(), uint8_t{0});
    // The same two-sample layout is now one stereo frame; the differing values show that neither
    // sample is copied to both channels.
    ASSERT_EQ(Mix(mixer.get(), Encode(2, {1234, -5}), 0, out), S_OK);
    EXPECT_EQ(Decode(2, out), (std::vector<int64_t>{1234, -5}));

    // A mixer created without an output format has nothing to convert to, so even an acceptable
    // input format is refused, with a different error from the cases above.
    MixerPtr untold = CreateMixer(nullptr);
    ASSERT_TRUE(untold);
    EXPECT_EQ(untold->SetInputFormat(0, &mono), E_UNEXPECTED);
}
