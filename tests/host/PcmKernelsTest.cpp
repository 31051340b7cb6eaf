#include "host/pcm/PcmKernels.h"

#include "host/pcm/CompilerSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "PcmTestData.h"

namespace pcm = korvo::pcm;

namespace {

// Little-endian signed sample of cb bytes; 8-bit samples are offset by 128.
void EncodeSample(int cb, int64_t value, uint8_t* p) {
    if (cb == 1) {
        p[0] = static_cast<uint8_t>(value + 128);
        return;
    }
    const uint64_t u = static_cast<uint64_t>(value);
    for (int i = 0; i < cb; ++i) {
        p[i] = static_cast<uint8_t>(u >> (8 * i));
    }
}

int64_t DecodeSample(int cb, const uint8_t* p) {
    if (cb == 1) {
        return int64_t{p[0]} - 128;
    }
    uint64_t u = 0;
    for (int i = 0; i < cb; ++i) {
        u |= uint64_t{p[i]} << (8 * i);
    }
    const uint64_t sign = uint64_t{1} << (8 * cb - 1);
    return static_cast<int64_t>(u ^ sign) - static_cast<int64_t>(sign);
}

struct ArithmeticCase {
    const char* what;
    int cbSample;
    int64_t x;  // input sample
    int64_t y;  // output sample before the mix
    int32_t gain;
    int64_t expected;
    bool bClipped;
};

constexpr int32_t kHalf = pcm::kUnityGain / 2;
constexpr int32_t kMax = pcm::kMaxGain;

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
    {"16-bit gain zero adds nothing", 2, 32767, -5, 0, -5, false},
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
};

}  // namespace

TEST(PcmKernels, ScalarArithmeticMatchesHandComputedValues) {
    for (const auto& c : kArithmeticCases) {
        SCOPED_TRACE(c.what);
        uint8_t in[4] = {};
        uint8_t out[4] = {};
        EncodeSample(c.cbSample, c.x, in);
        EncodeSample(c.cbSample, c.y, out);
        EXPECT_EQ(pcm::MixSamplesScalar(c.cbSample, in, out, 1, c.gain), c.bClipped ? 1u : 0u);
        EXPECT_EQ(DecodeSample(c.cbSample, out), c.expected);
    }
}

TEST(PcmKernels, ScalarMixesEverySampleOfABufferAndCountsEachClip) {
    // All cases of one width and gain in one buffer: each sample is mixed on
    // its own and the clipped count is the sum.
    for (int cb = 1; cb <= 4; ++cb) {
        for (int32_t gain : {pcm::kUnityGain, kHalf, kMax}) {
            SCOPED_TRACE(testing::Message() << cb << " bytes, gain " << gain);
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

TEST(PcmKernels, GainOutsideItsRangeIsClampedAndOtherWidthsMixNothing) {
    uint8_t in[2], out[2];
    EncodeSample(2, 1000, in);
    EncodeSample(2, 7, out);
    EXPECT_EQ(pcm::MixSamplesScalar(2, in, out, 1, -4096), 0u);
    EXPECT_EQ(DecodeSample(2, out), 7);
    EXPECT_EQ(pcm::MixSamplesScalar(2, in, out, 1, 1 << 20), 0u);
    EXPECT_EQ(DecodeSample(2, out), 7 + 7943);  // (1000 * kMaxGain + 2048) >> 12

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
    EXPECT_TRUE(pcm::HaveSse2());
#else
    GTEST_SKIP() << "no vector kernels in this build";
#endif
}

// The vector paths, each checked against the scalar reference.
struct VectorKernel {
    const char* name;
    bool (*available)();
    size_t (*mix)(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, int32_t gain);
};

const VectorKernel kVectorKernels[] = {
    {"SSE2", pcm::HaveSse2, pcm::MixSamples16Sse2},
    {"AVX2", pcm::HaveAvx2, pcm::MixSamples16Avx2},
};

TEST(PcmKernels, VectorPathsMatchScalarBitForBitForEveryGain) {
    for (const VectorKernel& kernel : kVectorKernels) {
        SCOPED_TRACE(kernel.name);
        if (!kernel.available()) {
            std::printf("%s: not on this processor, skipped\n", kernel.name);
            continue;
        }
        std::mt19937 rng(20240611);
        // Two AVX2 pairs, an AVX2 vector's worth in 16-byte vectors and a
        // tail of 3; one byte past an aligned start, so that no load or store
        // is aligned.
        constexpr size_t kSamples = 64 + 16 + 3;
        std::vector<uint8_t> in = korvo_test::RandomBytes(rng, kSamples * 2 + 1);
        std::vector<uint8_t> out = korvo_test::RandomBytes(rng, kSamples * 2 + 1);
        // The extremes and their neighbours in the first vectors and in the
        // second vector of the first pair.
        const int extremes[] = {-32768, -32767, -1, 0, 1, 32766, 32767, -16384, 16384, 8192, -8193};
        for (size_t i = 0; i < std::size(extremes); ++i) {
            korvo_test::Write16(&in[1 + 2 * i], extremes[i]);
            korvo_test::Write16(&out[1 + 2 * (std::size(extremes) - 1 - i)], extremes[i]);
            korvo_test::Write16(&in[1 + 2 * (16 + i)], extremes[i]);
            korvo_test::Write16(&out[1 + 2 * (16 + i)], extremes[i]);
        }
        size_t cMismatches = 0;
        for (int32_t gain = -3; gain <= kMax + 3; ++gain) {
            std::vector<uint8_t> expected = out;
            std::vector<uint8_t> actual = out;
            const size_t cExpected =
                pcm::MixSamplesScalar(2, in.data() + 1, expected.data() + 1, kSamples, gain);
            const size_t cActual = kernel.mix(in.data() + 1, actual.data() + 1, kSamples, gain);
            if (cActual != cExpected || actual != expected) {
                if (++cMismatches <= 5) {
                    ADD_FAILURE() << "gain " << gain << ": clipped " << cActual << " vs "
                                  << cExpected;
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
        std::uniform_int_distribution<int32_t> anyGain(0, kMax);
        // Sizes around each path's step, and the last past the 32767 steps
        // whose clips one 16-bit counter lane can hold.
        for (size_t cSamples : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 4096u, 4099u,
                                786413u, 2 * 32 * 32767u + 40u}) {
            // The long buffers only at unity and one other gain: they are
            // there for the counters.
            const int cRounds = cSamples > 100000 ? 2 : 8;
            for (int round = 0; round < cRounds; ++round) {
                const int32_t gain = round == 0 ? pcm::kUnityGain : anyGain(rng);
                SCOPED_TRACE(testing::Message() << cSamples << " samples, gain " << gain);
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
        const pcm::KernelSet set = pcm::LimitKernelSet(limit);
        SCOPED_TRACE(static_cast<int>(set));
        EXPECT_LE(set, limit);
        std::vector<uint8_t> actual = out;
        EXPECT_EQ(pcm::MixSamples(2, in.data(), actual.data(), kSamples, pcm::kUnityGain),
                  cExpected);
        EXPECT_TRUE(actual == expected);
    }
}

namespace {

// A WAVEFORMATEX record as bytes, with room for the WAVEFORMATEXTENSIBLE tail.
struct FormatBytes {
    uint8_t bytes[40] = {};

    FormatBytes(uint16_t tag, uint16_t channels, uint16_t bits, uint16_t blockAlign) {
        Put16(0, tag);
        Put16(2, channels);
        Put32(4, 48000);
        Put32(8, 48000u * blockAlign);
        Put16(12, blockAlign);
        Put16(14, bits);
    }
    FormatBytes& Extensible(uint16_t cbSize, uint16_t validBits, uint32_t subtypeData1) {
        Put16(16, cbSize);
        Put16(18, validBits);
        Put32(20, 3);
        // {xxxxxxxx-0000-0010-8000-00AA00389B71}, the wave format subtype family.
        const uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                  0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};
        Put32(24, subtypeData1);
        std::memcpy(bytes + 28, tail, sizeof(tail));
        return *this;
    }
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
        int cbSample, cChannels;
    };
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
        layout.cbSample = -1;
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

TEST(PcmKernels, ConvertsGainsBetweenDecibelsAndQ12) {
    struct Case {
        double dB;
        int32_t gain;
    };
    const Case cases[] = {
        {0.0, pcm::kUnityGain},
        {-HUGE_VAL, 0},
        {-20.0 * std::log10(2.0), pcm::kUnityGain / 2},
        {6.0, 8173},
        {18.0, kMax},
        {18.1, kMax},
        {HUGE_VAL, kMax},
        {-72.0, 1},
        {-80.0, 0},
        {std::nan(""), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dB);
        EXPECT_EQ(pcm::GainFromDb(c.dB), c.gain);
    }
    EXPECT_EQ(pcm::DbFromGain(pcm::kUnityGain), 0.0);
    EXPECT_EQ(pcm::DbFromGain(0), -HUGE_VAL);
    EXPECT_NEAR(pcm::DbFromGain(kMax), pcm::kMaxGainDb, 0.001);
    for (double dB = -60.0; dB <= 18.0; dB += 0.7) {
        SCOPED_TRACE(dB);
        // Within half a step of the level asked for.
        const double step = 20.0 * std::log10(1.0 + 1.0 / pcm::GainFromDb(dB));
        EXPECT_NEAR(pcm::DbFromGain(pcm::GainFromDb(dB)), dB, step);
    }
}
