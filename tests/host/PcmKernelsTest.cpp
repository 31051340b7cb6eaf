/*
 * Checks integer PCM mixing, format conversion, format parsing and gain arithmetic. The tests
 * build on each other: a table of hand-computed sums pins down the scalar mixer, which then serves
 * as the reference for the SSE2 and AVX2 mixers, byte for byte and clip for clip. Conversions are
 * compared with the separate reference in korvo_test instead. LimitKernelSet changes a choice that
 * outlasts the call, so the tests that lower it go from scalar up to AVX2 and leave the highest
 * limit in place.
 */
#include "host/pcm/PcmKernels.h"

#include "host/pcm/CompilerSupport.h"
#include "host/pcm/PcmConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "PcmReference.h"
#include "PcmTestData.h"

namespace pcm = korvo::pcm;

namespace {

using korvo_test::DecodeSample;
using korvo_test::EncodeSample;

// One sample mixed into one output sample: y plus x times the gain, rounded, then clamped to the
// width. Values are signed numbers for every width; EncodeSample and DecodeSample deal with the
// byte form, where an 8-bit 0 is stored as 128.
struct ArithmeticCase {
    const char* what;
    int cbSample;
    int64_t x;  // input sample
    int64_t y;  // output sample before the mix
    pcm::PcmGain gain;
    int64_t expected;
    // True if the sum had to be clamped. Reaching the limit exactly, or a scaled input that is out
    // of range only before the addition, does not count.
    bool bClipped;
};

// A gain is mantissa / 2^shift, here 16384 / 32768 = 0.5.
constexpr pcm::PcmGain kHalf = {1u << 14, 15};
// About 7.94, or 18 dB: the table below has 4096 become 32536 at this gain.
constexpr pcm::PcmGain kMax = pcm::kMaxGain;
constexpr pcm::PcmGain kSilence = pcm::kSilentGain;
constexpr pcm::PcmGain kMinus120 = {17180, 34};  // 10^(-120/20) = 0.524288 * 2^-19
// 21222 / 2^26 is about 0.000316, which is 10^(-70/20).
constexpr pcm::PcmGain kMinus70 = {21222, 26};

// Halves round up, towards plus infinity: -3 at half gain is -1.5 and becomes -1. Clamping comes
// only after the sum: 8192 at kMax is 65072, beyond 16 bits, yet adding -32768 gives 32304 without
// a clip. At -120 dB, INT32_MIN scales to exactly -2147.5 and INT32_MAX to just under 2147.5, so
// they end at -2147 and 2147.
const ArithmeticCase kArithmeticCases[] = {
    {"8-bit plain sum", 1, 10, 5, pcm::kUnityGain, 15, false},
    {"8-bit silence is 128", 1, 0, 0, pcm::kUnityGain, 0, false},
    {"8-bit opposite extremes", 1, -128, 127, pcm::kUnityGain, -1, false},
    {"8-bit saturates high", 1, 100, 100, pcm::kUnityGain, 127, true},
    {"8-bit saturates low", 1, -100, -100, pcm::kUnityGain, -128, true},
    {"8-bit half gain", 1, 101, 0, kHalf, 51, false},
    {"16-bit plus one half rounds up", 2, 1, 0, kHalf, 1, false},
    {"16-bit minus one half rounds up to zero", 2, -1, 0, kHalf, 0, false},
    {"16-bit minus three halves rounds up", 2, -3, 0, kHalf, -1, false},
    {"16-bit three halves rounds up", 2, 3, 0, kHalf, 2, false},
    {"16-bit silence adds nothing", 2, 32767, -5, kSilence, -5, false},
    {"16-bit at -70 dB rounds to nothing", 2, 32767, 3, kMinus70, 3 + 10, false},
    {"16-bit saturates high", 2, 32767, 1, pcm::kUnityGain, 32767, true},
    {"16-bit saturates low", 2, -32768, -1, pcm::kUnityGain, -32768, true},
    {"16-bit max gain saturates", 2, 32767, 0, kMax, 32767, true},
    {"16-bit max gain saturates low", 2, -32768, 32767, kMax, -32768, true},
    {"16-bit scaled value beyond range brought back", 2, 8192, -32768, kMax, 32304, false},
    {"24-bit sign extension", 3, -8388608, 8388607, pcm::kUnityGain, -1, false},
    {"24-bit saturates high", 3, 8388607, 1, pcm::kUnityGain, 8388607, true},
    {"24-bit saturates low", 3, -8388608, -1, pcm::kUnityGain, -8388608, true},
    {"24-bit half gain", 3, 4194304, 0, kHalf, 2097152, false},
    {"32-bit opposite extremes", 4, INT32_MIN, INT32_MAX, pcm::kUnityGain, -1, false},
    {"32-bit saturates high", 4, INT32_MAX, INT32_MAX, pcm::kUnityGain, INT32_MAX, true},
    {"32-bit saturates low", 4, INT32_MIN, INT32_MIN, pcm::kUnityGain, INT32_MIN, true},
    {"32-bit max gain saturates low", 4, INT32_MIN, INT32_MAX, kMax, INT32_MIN, true},
    {"32-bit half gain", 4, 0x40000000, 0, kHalf, 0x20000000, false},
    {"32-bit max gain without clipping", 4, 4096, 0, kMax, 32536, false},
    {"32-bit full scale at -120 dB", 4, INT32_MAX, 0, kMinus120, 2147, false},
    {"32-bit negative full scale at -120 dB", 4, INT32_MIN, 5, kMinus120, 5 - 2147, false},
    {"32-bit full scale at -70 dB", 4, INT32_MAX, 0, kMinus70, 679104, false},
};

}  // namespace

TEST(PcmKernels, ScalarArithmeticMatchesHandComputedValues) {
    for (const auto& c : kArithmeticCases) {
        SCOPED_TRACE(c.what);
        // Four bytes hold the widest sample; narrower ones use only the first cbSample bytes.
        uint8_t in[4] = {};
        uint8_t out[4] = {};
        EncodeSample(c.cbSample, c.x, in);
        EncodeSample(c.cbSample, c.y, out);
        // The output buffer is also the second input: y goes in and the mixed sample replaces it.
        // With one sample the clip count can only be 0 or 1.
        EXPECT_EQ(pcm::MixSamplesScalar(c.cbSample, in, out, 1, c.gain), c.bClipped ? 1u : 0u);
        EXPECT_EQ(DecodeSample(c.cbSample, out), c.expected);
    }
}

TEST(PcmKernels, ScalarMixesEverySampleOfABufferAndCountsEachClip) {
    // All cases of one width and gain in one buffer: each sample is mixed on
    // its own and the clipped count is the sum.
    for (int cb = 1; cb <= 4; ++cb) {
        // Gains with few table entries are left out. The 8-bit and 24-bit widths have no case at
        // kMax, so those rounds pass a count of 0 and expect 0 clips.
        for (pcm::PcmGain gain : {pcm::kUnityGain, kHalf, kMax}) {
            SCOPED_TRACE(testing::Message()
                         << cb << " bytes, gain " << gain.mantissa << " / 2^" << gain.shift);
            std::vector<const ArithmeticCase*> cases;
            for (const auto& c : kArithmeticCases) {
                if (c.cbSample == cb && c.gain == gain) {
                    cases.push_back(&c);
                }
            }
            std::vector<uint8_t> in(cases.size() * cb), out(cases.size() * cb);
            size_t cExpectedClipped = 0;
            for (size_t i = 0; i < cases.size(); ++i) {
                EncodeSample(cb, cases[i]->x, &in[i * cb]);
                EncodeSample(cb, cases[i]->y, &out[i * cb]);
                // The flag adds as 0 or 1. The 16-bit cases at kMax, for example, are three, of
                // which two clip, so the expected count is 2.
                cExpectedClipped += cases[i]->bClipped;
            }
            EXPECT_EQ(pcm::MixSamplesScalar(cb, in.data(), out.data(), cases.size(), gain),
                      cExpectedClipped);
            for (size_t i = 0; i < cases.size(); ++i) {
                SCOPED_TRACE(cases[i]->what);
                EXPECT_EQ(DecodeSample(cb, &out[i * cb]), cases[i]->expected);
            }
        }
    }
}

TEST(PcmKernels, OtherWidthsMixNothing) {
    // Below, above and negative: a width outside 1 to 4 must leave the output as it was and report
    // no clips.
    for (int cb : {0, 5, -2}) {
        SCOPED_TRACE(cb);
        uint8_t before[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint8_t buffer[8];
        std::memcpy(buffer, before, sizeof(buffer));
        EXPECT_EQ(pcm::MixSamples(cb, before, buffer, 1, pcm::kUnityGain), 0u);
        EXPECT_EQ(std::memcmp(buffer, before, sizeof(buffer)), 0);
    }
}

TEST(PcmKernels, Sse2PathIsPresentOnX86) {
#if KORVO_PCM_X86_KERNELS
    // The comparisons below skip a kernel that reports itself unavailable. This check keeps SSE2
    // from dropping out of them unnoticed.
    EXPECT_TRUE(pcm::HaveSse2());
#else
    GTEST_SKIP() << "no vector kernels in this build";
#endif
}

// The vector paths, each checked against the scalar reference.
struct VectorKernel {
    const char* name;
    // Has to return true before mix is called, because the processor may lack the instructions
    // that mix uses.
    bool (*available)();
    // Same contract as MixSamplesScalar with a width of 2: mixes into pOut and returns the number
    // of clipped samples.
    size_t (*mix)(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, pcm::PcmGain gain);
};

const VectorKernel kVectorKernels[] = {
    {"SSE2", pcm::HaveSse2, pcm::MixSamples16Sse2},
    {"AVX2", pcm::HaveAvx2, pcm::MixSamples16Avx2},
};

// Gains that exercise every shift a 16-bit vector path can see, the
// mantissa's ends and a spread between, and the shifts past it.
std::vector<pcm::PcmGain> GainsToCompare() {
    std::vector<pcm::PcmGain> gains = {pcm::kUnityGain, pcm::kSilentGain};
    // The product of a 16-bit sample and a mantissa stays below 2^30 in size, so from shift 31 on
    // every sample scales to less than one half and rounds to 0. The shifts up to 34 check that
    // the vector code agrees there too.
    for (uint32_t shift = pcm::kMinGainShift; shift <= 34; ++shift) {
        for (uint32_t mantissa : {16384u, 16385u, 20011u, 24576u, 29999u, 32767u}) {
            // At the smallest shift the mantissa must not pass that of kMaxGain, 32536, or the
            // gain would be above the permitted maximum. There 29999 is kept and 32767 dropped.
            if (shift > pcm::kMinGainShift || mantissa <= pcm::kMaxGain.mantissa) {
                gains.push_back({mantissa, shift});
            }
        }
    }
    return gains;
}

TEST(PcmKernels, VectorPathsMatchScalarBitForBitForEveryGain) {
    for (const VectorKernel& kernel : kVectorKernels) {
        SCOPED_TRACE(kernel.name);
        if (!kernel.available()) {
            std::printf("%s: not on this processor, skipped\n", kernel.name);
            continue;
        }
        // A fixed seed, so that a failure comes back with the same bytes.
        std::mt19937 rng(20240611);
        // Two AVX2 pairs, an AVX2 vector's worth in 16-byte vectors and a
        // tail of 3; one byte past an aligned start, so that no load or store
        // is aligned.
        constexpr size_t kSamples = 64 + 16 + 3;
        // The extra byte is the one skipped at the front to make the start odd.
        std::vector<uint8_t> in = korvo_test::RandomBytes(rng, kSamples * 2 + 1);
        std::vector<uint8_t> out = korvo_test::RandomBytes(rng, kSamples * 2 + 1);
        // The extremes and their neighbours in the first vectors and in the
        // second vector of the first pair.
        const int extremes[] = {-32768, -32767, -1, 0, 1, 32766, 32767, -16384, 16384, 8192, -8193};
        // In the first group the output has the extremes in reverse order, so unequal values meet:
        // -32768 with -8193, for example. In the second group, from sample 16, each extreme meets
        // itself, so at unity gain -32768 and 32767 clip in both directions.
        for (size_t i = 0; i < std::size(extremes); ++i) {
            korvo_test::Write16(&in[1 + 2 * i], extremes[i]);
            korvo_test::Write16(&out[1 + 2 * (std::size(extremes) - 1 - i)], extremes[i]);
            korvo_test::Write16(&in[1 + 2 * (16 + i)], extremes[i]);
            korvo_test::Write16(&out[1 + 2 * (16 + i)], extremes[i]);
        }
        size_t cMismatches = 0;
        for (pcm::PcmGain gain : GainsToCompare()) {
            // Both start from the same output bytes, since mixing overwrites them. The whole
            // vectors are compared, which includes the skipped byte in front and so catches a
            // write before the start.
            std::vector<uint8_t> expected = out;
            std::vector<uint8_t> actual = out;
            const size_t cExpected =
                pcm::MixSamplesScalar(2, in.data() + 1, expected.data() + 1, kSamples, gain);
            const size_t cActual = kernel.mix(in.data() + 1, actual.data() + 1, kSamples, gain);
            if (cActual != cExpected || actual != expected) {
                // Reports only the first five gains in detail; the total is checked after the
                // loop, so further mismatches still count.
                if (++cMismatches <= 5) {
                    ADD_FAILURE() << "gain " << gain.mantissa << " / 2^" << gain.shift
                                  << ": clipped " << cActual << " vs " << cExpected;
                }
            }
        }
        EXPECT_EQ(cMismatches, 0u);
    }
}

TEST(PcmKernels, VectorPathsMatchScalarOnLongRandomBuffers) {
    for (const VectorKernel& kernel : kVectorKernels) {
        SCOPED_TRACE(kernel.name);
        if (!kernel.available()) {
            continue;
        }
        std::mt19937 rng(7);
        // From nearly inaudible to the largest gain, spread evenly in decibels.
        std::uniform_real_distribution<double> anyLevel(-100.0, pcm::kMaxGainDb);
        // Sizes around each path's step, and the last past the 32767 steps
        // whose clips one 16-bit counter lane can hold.
        for (size_t cSamples : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 4096u, 4099u,
                                786413u, 2 * 32 * 32767u + 40u}) {
            // The long buffers only at unity and one other gain: they are
            // there for the counters.
            const int cRounds = cSamples > 100000 ? 2 : 8;
            for (int round = 0; round < cRounds; ++round) {
                // Round 0 is unity gain, where about a quarter of the sums of two random 16-bit
                // samples clip. That keeps the clip counters busy, which a random and often very
                // low level would not.
                const pcm::PcmGain gain =
                    round == 0 ? pcm::kUnityGain : pcm::GainFromDb(anyLevel(rng));
                SCOPED_TRACE(testing::Message() << cSamples << " samples, gain " << gain.mantissa
                                                << " / 2^" << gain.shift);
                // With 0 samples the vectors are empty and their data pointers may be null, so the
                // kernels must not touch memory for a count of 0.
                std::vector<uint8_t> in = korvo_test::RandomBytes(rng, cSamples * 2);
                std::vector<uint8_t> expected = korvo_test::RandomBytes(rng, cSamples * 2);
                std::vector<uint8_t> actual = expected;
                EXPECT_EQ(kernel.mix(in.data(), actual.data(), cSamples, gain),
                          pcm::MixSamplesScalar(2, in.data(), expected.data(), cSamples, gain));
                EXPECT_TRUE(actual == expected);
            }
        }
    }
}

TEST(PcmKernels, EveryKernelSetMixesTheSameBytes) {
    std::mt19937 rng(11);
    constexpr size_t kSamples = 960;
    const std::vector<uint8_t> in = korvo_test::RandomBytes(rng, kSamples * 2);
    const std::vector<uint8_t> out = korvo_test::RandomBytes(rng, kSamples * 2);
    std::vector<uint8_t> expected = out;
    const size_t cExpected =
        pcm::MixSamplesScalar(2, in.data(), expected.data(), kSamples, pcm::kUnityGain);
    for (pcm::KernelSet limit :
         {pcm::KernelSet::kScalar, pcm::KernelSet::kSse2, pcm::KernelSet::kAvx2}) {
        // Returns the set really in use, which is lower than the limit where the processor lacks
        // the instructions. The same set may then be tested twice.
        const pcm::KernelSet set = pcm::LimitKernelSet(limit);
        SCOPED_TRACE(static_cast<int>(set));
        // Relies on the enumerators rising from scalar to AVX2.
        EXPECT_LE(set, limit);
        std::vector<uint8_t> actual = out;
        // Goes through the common entry point, which takes no kernel set as an argument, so it is
        // the limit set above that decides which code runs.
        EXPECT_EQ(pcm::MixSamples(2, in.data(), actual.data(), kSamples, pcm::kUnityGain),
                  cExpected);
        EXPECT_TRUE(actual == expected);
    }
}

TEST(PcmKernels, EveryKernelSetConvertsFormatsAsTheReferenceDoes) {
    struct Case {
        const char* what;
        // Bytes per sample, channels and speaker mask. With masks on both sides channels are
        // matched by speaker: 0x3F to 0x33 takes channels 0, 1, 4 and 5 of the six. A mask of 0
        // names no speakers, and channels are matched by position.
        korvo_test::Format in, out;
    };
    const Case cases[] = {
        {"24-bit 5.1 to 16-bit stereo by position", {3, 6, 0}, {2, 2, 0}},
        {"24-bit 5.1 to 16-bit stereo by speaker", {3, 6, 0x3F}, {2, 2, 0x3}},
        {"32-bit 5.1 to 16-bit stereo by speaker", {4, 6, 0x3F}, {2, 2, 0x3}},
        {"32-bit 7.1 to 16-bit stereo, units too far apart to pair", {4, 8, 0}, {2, 2, 0}},
        {"16-bit 7.1 to 8-bit quad, paired units flipped", {2, 8, 0}, {1, 4, 0}},
        {"16-bit 5.1 to quad, four of six taken", {2, 6, 0x3F}, {2, 4, 0x33}},
        {"16-bit stereo to 5.1, silent channels", {2, 2, 0x3}, {2, 6, 0x3F}},
        {"16-bit eight channels to seven by position", {2, 8, 0}, {2, 7, 0}},
        {"32-bit quad to 8-bit stereo, a load per frame", {4, 4, 0}, {1, 2, 0}},
        {"8-bit stereo to 8-bit eight channels, silence is 128", {1, 2, 0}, {1, 8, 0}},
        {"16-bit six channels to 32-bit stereo", {2, 6, 0}, {4, 2, 0}},
        {"24-bit stereo to 16 bits", {3, 2, 0}, {2, 2, 0}},
        {"16-bit stereo to 24 bits", {2, 2, 0}, {3, 2, 0}},
        {"32-bit mono to 24 bits", {4, 1, 0}, {3, 1, 0}},
        {"16-bit mono to 8 bits", {2, 1, 0}, {1, 1, 0}},
        {"8-bit stereo to 32 bits", {1, 2, 0}, {4, 2, 0}},
        {"8-bit mono to 16-bit stereo", {1, 1, 0}, {2, 2, 0}},
        {"24-bit mono to 32-bit stereo", {3, 1, 0}, {4, 2, 0}},
        {"16-bit mono to 8-bit 7.1", {2, 1, 0}, {1, 8, 0}},
        {"16-bit 5.1 to 24-bit 5.1, a frame past 16 bytes", {2, 6, 0}, {3, 6, 0}},
        {"24-bit 5.1 to 16-bit mono, averaged", {3, 6, 0}, {2, 1, 0}},
    };
    // Lengths around the shuffles' groups and pairs of groups, and the most
    // frames of a stereo 16-bit block.
    const size_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 65, 481, 1024};
    // As long as one AVX2 vector, so that a full store starting right at the end of the output is
    // still caught.
    constexpr size_t kGuard = 32;
    constexpr uint8_t kGuardByte = 0xA5;
    std::mt19937 rng(5151);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The third field is the frame size, 3 * 6 = 18 bytes for 24-bit 5.1.
        const pcm::PcmLayout in = {c.in.cb, c.in.channels, c.in.cb * c.in.channels, c.in.mask};
        const pcm::PcmLayout out = {c.out.cb, c.out.channels, c.out.cb * c.out.channels,
                                    c.out.mask};
        pcm::CPcmConversion conversion;
        // Init runs once per case, before the loop sets its limits; the loop relies on Convert
        // following the limit in force at the time of the call.
        ASSERT_TRUE(conversion.Init(in, out));
        std::uniform_int_distribution<int64_t> any(korvo_test::SampleMin(c.in.cb),
                                                   korvo_test::SampleMax(c.in.cb));
        for (size_t cFrames : lengths) {
            SCOPED_TRACE(testing::Message() << cFrames << " frames");
            std::vector<int64_t> samples(cFrames * static_cast<size_t>(c.in.channels));
            for (size_t i = 0; i < samples.size(); ++i) {
                // The ends of the range and 0 among the random values.
                const int64_t ends[] = {korvo_test::SampleMin(c.in.cb),
                                        korvo_test::SampleMax(c.in.cb), 0, -1};
                // Of the first 40 samples, each group of five has the four fixed values and then a
                // random one; after that all are random. The test i % 5 < 4 also keeps the index
                // inside ends.
                samples[i] = i % 5 < 4 && i < 40 ? ends[i % 5] : any(rng);
            }
            // The expected bytes come from the reference alone, without PcmLayout or
            // CPcmConversion, so a mistake in those can't hide in both results.
            const korvo_test::Bytes expected =
                korvo_test::Encode(c.out.cb, korvo_test::ConvertStream(samples, c.in, c.out));
            // One byte past an aligned start, and the input ends where its
            // allocation does, so that a read past it is a fault under ASan.
            const korvo_test::Bytes inBytes = korvo_test::Encode(c.in.cb, samples);
            korvo_test::Bytes inBuffer(inBytes.size() + 1);
            std::copy(inBytes.begin(), inBytes.end(), inBuffer.begin() + 1);
            for (pcm::KernelSet limit :
                 {pcm::KernelSet::kScalar, pcm::KernelSet::kSse2, pcm::KernelSet::kAvx2}) {
                const pcm::KernelSet set = pcm::LimitKernelSet(limit);
                SCOPED_TRACE(testing::Message() << "kernel set " << static_cast<int>(set));
                // One guard byte, the output, then 32 guard bytes: one frame of 16-bit stereo
                // makes 1 + 4 + 32 = 37. It is filled afresh for every kernel set, so that bytes a
                // kernel fails to write don't still hold the previous set's correct result.
                korvo_test::Bytes outBuffer(1 + expected.size() + kGuard, kGuardByte);
                conversion.Convert(inBuffer.data() + 1, outBuffer.data() + 1, cFrames);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), outBuffer.begin() + 1));
                EXPECT_EQ(outBuffer[0], kGuardByte);
                EXPECT_EQ(std::count(outBuffer.end() - kGuard, outBuffer.end(), kGuardByte),
                          static_cast<long>(kGuard))
                    << "wrote past the output";
            }
        }
    }
    // The limit outlasts this test, so the highest one is set again for whatever runs next.
    pcm::LimitKernelSet(pcm::KernelSet::kAvx2);
}

namespace {

// A WAVEFORMATEX record as bytes, with room for the WAVEFORMATEXTENSIBLE tail.
struct FormatBytes {
    // 18 bytes of WAVEFORMATEX and 22 of the tail. They start as zeros, so a plain format has a
    // cbSize of 0.
    uint8_t bytes[40] = {};

    // The block align is passed in rather than computed from channels and bits, so that a case can
    // make it contradict them.
    FormatBytes(uint16_t tag, uint16_t channels, uint16_t bits, uint16_t blockAlign) {
        Put16(0, tag);
        Put16(2, channels);
        Put32(4, 48000);
        Put32(8, 48000u * blockAlign);
        Put16(12, blockAlign);
        Put16(14, bits);
    }
    // Fills in the tail and returns the object, so that it can be chained onto the constructor
    // inside a table. cbSize counts the bytes after itself: 2 for the valid bits, 4 for the
    // speaker mask and 16 for the subtype make 22.
    FormatBytes& Extensible(uint16_t cbSize, uint16_t validBits, uint32_t subtypeData1) {
        Put16(16, cbSize);
        Put16(18, validBits);
        // The speaker mask: bits 0 and 1, front left and front right.
        Put32(20, 3);
        // {xxxxxxxx-0000-0010-8000-00AA00389B71}, the wave format subtype family.
        const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                  0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        // The first field of the subtype carries the ordinary format tag, 1 for integer PCM and 3
        // for float.
        Put32(24, subtypeData1);
        std::memcpy(bytes + 28, tail, sizeof(tail));
        return *this;
    }
    // Writes the low byte first whatever the host's byte order, as the format requires. Put32
    // builds on it: 48000 is 0xBB80 and becomes 80 BB 00 00.
    void Put16(int at, uint16_t v) {
        bytes[at] = static_cast<uint8_t>(v);
        bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void Put32(int at, uint32_t v) {
        Put16(at, static_cast<uint16_t>(v));
        Put16(at + 2, static_cast<uint16_t>(v >> 16));
    }
};

constexpr uint16_t kPcm = 1;
constexpr uint16_t kFloat = 3;
constexpr uint16_t kExtensible = 0xfffe;

}  // namespace

TEST(PcmKernels, ParsesTheIntegerPcmFormatsItMixesAndRefusesTheRest) {
    struct Case {
        const char* what;
        FormatBytes format;
        bool bAccepted;
        // Read only for accepted formats; the refused ones have 0 here.
        int cbSample, cChannels;
    };
    // The block align has to be exactly channels times container bytes: two 24-bit channels need
    // 6, so 4 is refused. In an extensible format the container sets the sample size, so 20 valid
    // bits in 24 are read as 3 bytes, but there can't be more valid bits than the container holds.
    const Case cases[] = {
        {"8-bit mono", FormatBytes(kPcm, 1, 8, 1), true, 1, 1},
        {"16-bit stereo", FormatBytes(kPcm, 2, 16, 4), true, 2, 2},
        {"24-bit 6 channels", FormatBytes(kPcm, 6, 24, 18), true, 3, 6},
        {"32-bit stereo", FormatBytes(kPcm, 2, 32, 8), true, 4, 2},
        {"extensible 16-bit", FormatBytes(kExtensible, 2, 16, 4).Extensible(22, 16, 1), true, 2, 2},
        {"extensible 20 bits in 24", FormatBytes(kExtensible, 2, 24, 6).Extensible(22, 20, 1), true,
         3, 2},
        {"12 bits", FormatBytes(kPcm, 1, 12, 2), false, 0, 0},
        {"64 bits", FormatBytes(kPcm, 1, 64, 8), false, 0, 0},
        {"no channels", FormatBytes(kPcm, 0, 16, 0), false, 0, 0},
        {"block align too large", FormatBytes(kPcm, 2, 16, 8), false, 0, 0},
        {"block align too small", FormatBytes(kPcm, 2, 24, 4), false, 0, 0},
        {"IEEE float", FormatBytes(kFloat, 2, 32, 8), false, 0, 0},
        {"extensible float", FormatBytes(kExtensible, 2, 32, 8).Extensible(22, 32, 3), false, 0, 0},
        {"extensible without its tail", FormatBytes(kExtensible, 2, 16, 4).Extensible(0, 16, 1),
         false, 0, 0},
        {"extensible valid bits above container",
         FormatBytes(kExtensible, 2, 16, 4).Extensible(22, 24, 1), false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pcm::PcmLayout layout;
        // A value that no accepted format gives, so that a write to the layout on refusal can be
        // seen.
        layout.cbSample = -1;
        // ASSERT, because after a wrong answer the layout fields checked below would mean nothing.
        ASSERT_EQ(pcm::ParsePcmFormat(c.format.bytes, &layout), c.bAccepted);
        if (c.bAccepted) {
            EXPECT_EQ(layout.cbSample, c.cbSample);
            EXPECT_EQ(layout.cChannels, c.cChannels);
            EXPECT_EQ(layout.cbFrame, c.cbSample * c.cChannels);
        } else {
            EXPECT_EQ(layout.cbSample, -1) << "layout written on refusal";
        }
    }
    pcm::PcmLayout layout;
    EXPECT_FALSE(pcm::ParsePcmFormat(nullptr, &layout));
}

TEST(PcmKernels, ParsesTheSpeakerMaskOfAnExtensibleFormat) {
    pcm::PcmLayout layout;
    // The temporary FormatBytes lives until the end of the whole expression, so its bytes stay
    // valid during the call.
    ASSERT_TRUE(pcm::ParsePcmFormat(FormatBytes(kPcm, 2, 16, 4).bytes, &layout));
    EXPECT_EQ(layout.dwChannelMask, 0u);
    ASSERT_TRUE(pcm::ParsePcmFormat(FormatBytes(kExtensible, 2, 16, 4).Extensible(22, 16, 1).bytes,
                                    &layout));
    // The value that Extensible stored. The same layout object held 0 before, so the second parse
    // must have replaced it.
    EXPECT_EQ(layout.dwChannelMask, 3u);
}

TEST(PcmKernels, GainsAreAppliedWithinAThousandthOfADecibelOverTheWholeRange) {
    struct Case {
        double dB;
        pcm::PcmGain gain;
    };
    // Levels above the maximum, infinity included, give kMax. Those too low to represent, and NaN,
    // give silence. Halving and doubling must hit the mantissa 16384 exactly, with shifts of 15
    // and 13.
    const Case cases[] = {
        {0.0, pcm::kUnityGain},
        {-HUGE_VAL, kSilence},
        {-20.0 * std::log10(2.0), kHalf},
        {20.0 * std::log10(2.0), {1u << 14, 13}},
        {18.0, kMax},
        {18.1, kMax},
        {HUGE_VAL, kMax},
        {-120.0, kMinus120},
        {-290.0, kSilence},
        {std::nan(""), kSilence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dB);
        EXPECT_EQ(pcm::GainFromDb(c.dB), c.gain);
    }
    EXPECT_EQ(pcm::DbFromGain(pcm::kUnityGain), 0.0);
    EXPECT_EQ(pcm::DbFromGain(kSilence), -HUGE_VAL);
    // Not exact, as the mantissa is a whole number: 18 dB is a factor of 7.94328, while 32536 /
    // 4096 is 7.94336.
    EXPECT_NEAR(pcm::DbFromGain(kMax), pcm::kMaxGainDb, 0.001);
    for (double dB = -280.0; dB <= 18.0; dB += 0.37) {
        SCOPED_TRACE(dB);
        const pcm::PcmGain gain = pcm::GainFromDb(dB);
        // Rounding the mantissa is off by at most one half in 16384 or more, about 0.0003 dB,
        // which leaves room below the tolerance.
        EXPECT_NEAR(pcm::DbFromGain(gain), dB, 0.001);
        // The mantissa always uses 15 bits. A smaller one would lose precision, and the same gain
        // could then be written in more than one way.
        EXPECT_GE(gain.mantissa, 1u << 14);
        EXPECT_LT(gain.mantissa, 1u << 15);
        EXPECT_EQ(pcm::UnpackGain(pcm::PackGain(gain)), gain);
    }
}

TEST(PcmKernels, AGainVanishesOnlyWhereNoSampleOfTheWidthKeepsATrace) {
    // Where a gain is said to vanish both extremes of the width round to 0;
    // at the largest mantissa of the last shift before, the top one does not.
    for (int cb = 1; cb <= 4; ++cb) {
        // The lowest value of the width, -32768 for two bytes; -lo - 1 is the highest, 32767.
        const int64_t lo = -(int64_t{1} << (8 * cb - 1));
        for (uint32_t shift = pcm::kMinGainShift; shift <= pcm::kMaxGainShift; ++shift) {
            for (uint32_t mantissa : {16384u, 32767u}) {
                SCOPED_TRACE(testing::Message()
                             << cb << " bytes, " << mantissa << " / 2^" << shift);
                const pcm::PcmGain gain = {mantissa, shift};
                bool bTrace = false;
                for (int64_t x : {lo, -lo - 1}) {
                    uint8_t in[4];
                    uint8_t out[4];
                    EncodeSample(cb, x, in);
                    // Mixing into silence leaves just the scaled and rounded input in the output.
                    EncodeSample(cb, 0, out);
                    pcm::MixSamplesScalar(cb, in, out, 1, gain);
                    bTrace = bTrace || DecodeSample(cb, out) != 0;
                }
                // For 16 bits and mantissa 32767, the sample 32767 scales to 0.99994 at shift 30
                // and leaves a 1, but to 0.49997 at shift 31 and leaves nothing. Vanishing may
                // therefore begin at 31 and not before.
                if (pcm::GainVanishes(gain, cb)) {
                    EXPECT_FALSE(bTrace);
                } else if (mantissa == 32767u && pcm::GainVanishes({mantissa, shift + 1}, cb)) {
                    EXPECT_TRUE(bTrace);
                }
            }
        }
    }
}
