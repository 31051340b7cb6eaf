// The exact mix's kernels: the scalar reference against hand-computed sums,
// and the 16-bit vector paths against the reference, bit for bit.
#include "host/pcm/SumKernels.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

#include "PcmTestData.h"
#include "host/pcm/PcmKernels.h"

namespace pcm = korvo::pcm;
using namespace korvo_test;

namespace {

// Sums for one width, in the storage its kernels take.
struct Sums {
    // One vector is filled and the other stays empty, as UsesSum64 decides for the width. View and
    // operator[] tell them apart by whether s32 is empty, so n must be at least 1: with n = 0 both
    // would be empty, View would hold two null pointers and operator[] would index an empty s64.
    std::vector<int32_t> s32;
    std::vector<int64_t> s64;

    Sums(int cb, size_t n) {
        if (pcm::UsesSum64(cb)) {
            s64.assign(n, 0);
        } else {
            s32.assign(n, 0);
        }
    }
    // The view borrows the vectors' storage, so it is good only while this object lives. What a
    // kernel writes through it shows up in operator[] at once.
    pcm::SumView View() {
        return pcm::SumView{s32.empty() ? nullptr : s32.data(), s64.empty() ? nullptr : s64.data()};
    }
    int64_t operator[](size_t i) const { return s32.empty() ? s64[i] : s32[i]; }
};

}  // namespace

TEST(SumKernels, ScalarKeepsTheExactSumAndWritesItSaturated) {
    // Three inputs into one sample, the first storing; the sum and the
    // sample after each, and whether that write saturated.
    struct Case {
        const char* what;
        int cb;
        int64_t inputs[3];
        pcm::PcmGain gain;
        // The exact running sums, which may lie outside the sample's range; outputs holds the same
        // values clamped to that range.
        int64_t sums[3];
        int64_t outputs[3];
        bool saturated[3];
    };
    const pcm::PcmGain unity = pcm::kUnityGain;
    // A gain is mantissa / 2^shift, so this is 16384 / 8192 = 2.
    const pcm::PcmGain twice = {1u << 14, 13};
    // The third input shows that the sum itself is never clamped: 30000 + 30000 = 60000 is written
    // as 32767, and adding -30000 gives 30000 again, where a clamped sum would give 2767. In the
    // 32-bit case the last sum is 4294967292, still above INT32_MAX, so all three writes saturate.
    const Case cases[] = {
        {"16-bit over and back",
         2,
         {30000, 30000, -30000},
         unity,
         {30000, 60000, 30000},
         {30000, 32767, 30000},
         {false, true, false}},
        {"16-bit under and back",
         2,
         {-30000, -30000, 30000},
         unity,
         {-30000, -60000, -30000},
         {-30000, -32768, -30000},
         {false, true, false}},
        {"8-bit around its offset",
         1,
         {100, 100, -128},
         unity,
         {100, 200, 72},
         {100, 127, 72},
         {false, true, false}},
        {"24-bit",
         3,
         {8000000, 8000000, -8000000},
         unity,
         {8000000, 16000000, 8000000},
         {8000000, 8388607, 8000000},
         {false, true, false}},
        {"32-bit beyond 32 bits",
         4,
         {INT32_MAX, INT32_MAX, INT32_MIN},
         twice,
         {2 * int64_t{INT32_MAX}, 4 * int64_t{INT32_MAX},
          4 * int64_t{INT32_MAX} + 2 * int64_t{INT32_MIN}},
         {INT32_MAX, INT32_MAX, INT32_MAX},
         {true, true, true}},
        {"16-bit doubled",
         2,
         {1000, -3, 5},
         twice,
         {2000, 1994, 2004},
         {2000, 1994, 2004},
         {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sums sums(c.cb, 1);
        // Four bytes hold a sample of the widest format; narrower ones use the first cb bytes.
        uint8_t out[4] = {};
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            uint8_t in[4];
            EncodeSample(c.cb, c.inputs[k], in);
            // The last argument makes the first input replace the sum and the later ones add to
            // it. With a single sample the returned count of saturated writes is 0 or 1.
            EXPECT_EQ(pcm::MixIntoSumScalar(c.cb, in, sums.View(), out, 1, c.gain, k == 0),
                      c.saturated[k] ? 1u : 0u);
            EXPECT_EQ(sums[0], c.sums[k]);
            EXPECT_EQ(DecodeSample(c.cb, out), c.outputs[k]);
            // The count taken from the sums alone must agree with the one the mix has just
            // returned.
            EXPECT_EQ(pcm::CountSaturated(c.cb, sums.View(), 1), c.saturated[k] ? 1u : 0u);
        }
    }
}

TEST(SumKernels, StoringClearingAndCountingTheSums) {
    for (int cb = 1; cb <= 4; ++cb) {
        SCOPED_TRACE(cb);
        Sums sums(cb, 4);
        // Mixed twice, this leaves three sums out of range and one inside. For 16 bits they are
        // 65534, 65534, -65536 and 2, hence the count of 3.
        const Bytes loud = Encode(cb, {SampleMax(cb), SampleMax(cb), SampleMin(cb), 1});
        Bytes out(4 * static_cast<size_t>(cb));
        pcm::MixIntoSumScalar(cb, loud.data(), sums.View(), out.data(), 4, pcm::kUnityGain, true);
        pcm::MixIntoSumScalar(cb, loud.data(), sums.View(), out.data(), 4, pcm::kUnityGain, false);
        EXPECT_EQ(pcm::CountSaturated(cb, sums.View(), 4), 3u);
        // At(3) moves the view to the last sample, whose sum of 2 fits in every width.
        EXPECT_EQ(pcm::CountSaturated(cb, sums.View().At(3), 1), 0u);
        EXPECT_EQ(pcm::StoreSum(cb, sums.View(), out.data(), 4, /*bZero=*/false), 3u);
        EXPECT_EQ(Decode(cb, out),
                  (std::vector<int64_t>{SampleMax(cb), SampleMax(cb), SampleMin(cb), 2}));
        // With bZero the range is written as silence and the count is 0, though the sum of sample
        // 2 is still out of range. The output pointer has to advance by the same two samples as
        // the view, and the first two samples must keep their values.
        EXPECT_EQ(pcm::StoreSum(cb, sums.View().At(2), out.data() + 2 * cb, 2, /*bZero=*/true), 0u);
        EXPECT_EQ(Decode(cb, out), (std::vector<int64_t>{SampleMax(cb), SampleMax(cb), 0, 0}));
        pcm::ClearSum(cb, sums.View(), 2);
        EXPECT_EQ(sums[0], 0);
        EXPECT_EQ(sums[1], 0);
    }
}

namespace {

// One row per vector path. The 16-bit kernels take int32_t sums directly instead of a SumView. Ask
// available first: calling mix on a processor without the instructions would crash the test.
struct VectorSumKernel {
    const char* name;
    bool (*available)();
    size_t (*mix)(const uint8_t*, int32_t*, uint8_t*, size_t, pcm::PcmGain, pcm::SumStart);
};

// Indexed by round % 3 in the test below, so the start number in a failure trace is a position in
// this list.
const pcm::SumStart kStarts[] = {pcm::SumStart::kAdd, pcm::SumStart::kStore,
                                 pcm::SumStart::kFromOutput};

const VectorSumKernel kVectorSumKernels[] = {
    {"SSE2", pcm::HaveSse2, pcm::MixIntoSum16Sse2},
    {"AVX2", pcm::HaveAvx2, pcm::MixIntoSum16Avx2},
};

}  // namespace

TEST(SumKernels, VectorPathsMatchScalarBitForBit) {
    // The fixed seed makes a failure repeat on the next run of the same build.
    std::mt19937 rng(99);
    std::uniform_int_distribution<int32_t> anySum(-300000, 300000);
    std::uniform_real_distribution<double> anyLevel(-95.0, pcm::kMaxGainDb);
    for (const VectorSumKernel& kernel : kVectorSumKernels) {
        SCOPED_TRACE(kernel.name);
        if (!kernel.available()) {
            std::printf("%s: not on this processor, skipped\n", kernel.name);
            continue;
        }
        // Sizes around both vector widths, and one unaligned start.
        for (size_t cSamples : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 960u, 4099u}) {
            // Each start at unity gain, at any gain, and at any gain with
            // sums that stay in range.
            for (int round = 0; round < 9; ++round) {
                // Rounds 0 to 2 use unity gain and rounds 3 to 8 a random one; with round % 3
                // choosing the start, each start meets both kinds.
                const pcm::PcmGain gain =
                    round < 3 ? pcm::kUnityGain : pcm::GainFromDb(anyLevel(rng));
                const pcm::SumStart start = kStarts[round % 3];
                SCOPED_TRACE(testing::Message()
                             << cSamples << " samples, gain " << gain.mantissa << " / 2^"
                             << gain.shift << ", start " << round % 3);
                const Bytes in = RandomBytes(rng, 2 * cSamples + 1);
                // The extra element lets the kernels start at index 1, off the vector's alignment.
                // Element 0 is outside their range, so the whole-vector comparison also catches a
                // write before the start.
                std::vector<int32_t> sumsExpected(cSamples + 1);
                for (int32_t& v : sumsExpected) {
                    // Inside and outside the 16-bit range, so that both flags show.
                    v = round >= 6 ? anySum(rng) % 20000 : anySum(rng);
                }
                // Copied before the reference runs, since both paths update their sums in place
                // and must begin from the same values.
                std::vector<int32_t> sumsActual = sumsExpected;
                // The output holds the exact sums that kFromOutput starts from.
                Bytes outExpected = RandomBytes(rng, 2 * cSamples + 1);
                if (round >= 6) {
                    // Samples start at byte 1, so the odd index i is a low byte and i + 1 the high
                    // byte. Shifting that right by 2 limits a sample to 0 to 0x3FFF, or 16383.
                    for (size_t i = 1; i + 1 < outExpected.size(); i += 2) {
                        outExpected[i + 1] = static_cast<uint8_t>(outExpected[i + 1] >> 2);
                    }
                }
                Bytes outActual = outExpected;
                const size_t cExpected = pcm::MixIntoSumScalarFrom(
                    2, in.data() + 1, pcm::SumView{sumsExpected.data() + 1, nullptr},
                    outExpected.data() + 1, cSamples, gain, start);
                const size_t cActual = kernel.mix(in.data() + 1, sumsActual.data() + 1,
                                                  outActual.data() + 1, cSamples, gain, start);
                EXPECT_EQ(cActual, cExpected);
                EXPECT_TRUE(sumsActual == sumsExpected);
                EXPECT_TRUE(outActual == outExpected);
            }
        }
    }
}

TEST(SumKernels, EveryKernelSetGivesTheSameSums) {
    std::mt19937 rng(12);
    constexpr size_t kSamples = 960;
    const Bytes in = RandomBytes(rng, 2 * kSamples);
    // Starting at 25000, an input of 7768 or more saturates, so random samples exercise both the
    // clamped and the exact writes.
    std::vector<int32_t> expectedSums(kSamples, 25000);
    Bytes expectedOut(2 * kSamples);
    pcm::MixIntoSumScalar(2, in.data(), pcm::SumView{expectedSums.data(), nullptr},
                          expectedOut.data(), kSamples, pcm::kUnityGain, false);
    for (pcm::KernelSet limit :
         {pcm::KernelSet::kScalar, pcm::KernelSet::kSse2, pcm::KernelSet::kAvx2}) {
        // This line does more than label failures: the call inside it sets the limit that
        // MixIntoSum below runs under, as MixIntoSum takes no kernel argument.
        SCOPED_TRACE(static_cast<int>(pcm::LimitKernelSet(limit)));
        std::vector<int32_t> sums(kSamples, 25000);
        Bytes out(2 * kSamples);
        EXPECT_EQ(pcm::MixIntoSum(2, in.data(), pcm::SumView{sums.data(), nullptr}, out.data(),
                                  kSamples, pcm::kUnityGain, pcm::SumStart::kAdd),
                  pcm::CountSaturated(2, pcm::SumView{expectedSums.data(), nullptr}, kSamples));
        EXPECT_TRUE(sums == expectedSums);
        EXPECT_TRUE(out == expectedOut);
    }
    // The limit outlasts the loop, so the highest set of the list is put in force for tests that
    // run later in the same process.
    pcm::LimitKernelSet(pcm::KernelSet::kAvx2);
}

TEST(SumKernels, TheCleanPathAddsUpToTheFirstSumThatWouldLeaveTheRange) {
    // Every path keeps the contract: the samples before the answer hold the
    // exact sums, none of them out of range; the rest of the output is as it
    // was; and a sum in the answer's vector (its sample, for the scalar
    // path) would leave the range. The AVX2 path steps by pairs of vectors
    // at unity gain.
    struct Path {
        const char* name;
        bool (*available)();
        size_t (*add)(const uint8_t*, uint8_t*, size_t, pcm::PcmGain, bool);
        // How many samples from the answer onwards may be searched for the sum that caused the
        // stop.
        size_t cVector;
    };
    const Path paths[] = {
        {"scalar", [] { return true; }, pcm::AddWhileInRange16Scalar, 1},
        {"SSE2", pcm::HaveSse2, pcm::AddWhileInRange16Sse2, 8},
        {"AVX2", pcm::HaveAvx2, pcm::AddWhileInRange16Avx2, 32},
    };
    std::mt19937 rng(4);
    // Quiet samples cannot leave the range by themselves: 6 dB is a factor just under 2, so the
    // largest sum is about 2000 * 2 + 2000 = 6000.
    std::uniform_int_distribution<int64_t> quiet(-2000, 2000);
    std::uniform_real_distribution<double> anyLevel(-40.0, 6.0);
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        if (!path.available()) {
            continue;
        }
        for (size_t cSamples : {0u, 5u, 16u, 37u, 960u}) {
            for (int round = 0; round < 12; ++round) {
                const pcm::PcmGain gain =
                    round < 4 ? pcm::kUnityGain : pcm::GainFromDb(anyLevel(rng));
                // When storing, the old output does not count towards the sum, yet it must still
                // survive from the answer onwards.
                const bool bStore = round % 2 == 1;
                std::vector<int64_t> x(cSamples);
                std::vector<int64_t> y(cSamples);
                for (size_t i = 0; i < cSamples; ++i) {
                    x[i] = quiet(rng);
                    y[i] = quiet(rng);
                }
                // A spike that leaves the range somewhere, in most rounds.
                if (cSamples > 0 && round % 3 != 0) {
                    const size_t at = rng() % cSamples;
                    // The spike need not cause a stop. Added at unity gain it makes 64767, but at
                    // -40 dB it adds only about 328 to 32000, and stored at unity gain 32767 just
                    // fits. The checks below therefore work from the real sums, not from the
                    // spike's position.
                    x[at] = 32767;
                    y[at] = 32000;
                }
                SCOPED_TRACE(testing::Message() << cSamples << " samples, round " << round);
                const Bytes in = Encode(2, x);
                Bytes out = Encode(2, y);
                const size_t cDone = path.add(in.data(), out.data(), cSamples, gain, bStore);
                ASSERT_LE(cDone, cSamples);
                Bytes products(2 * cSamples);
                std::vector<int32_t> sums(cSamples);
                // Storing into fresh sums yields each input times the gain, unclamped, as the
                // reference. The products buffer only gives the kernel somewhere to write.
                pcm::MixIntoSumScalar(2, in.data(), pcm::SumView{sums.data(), nullptr},
                                      products.data(), cSamples, gain, true);
                const std::vector<int64_t> result = Decode(2, out);
                for (size_t i = 0; i < cSamples; ++i) {
                    const int64_t sum = (bStore ? 0 : y[i]) + sums[i];
                    if (i < cDone) {
                        ASSERT_EQ(result[i], sum) << "sample " << i;
                        ASSERT_TRUE(sum >= -32768 && sum <= 32767) << "sample " << i;
                    } else {
                        ASSERT_EQ(result[i], y[i]) << "sample " << i << " was written";
                    }
                }
                if (cDone < cSamples) {
                    bool bLeaves = false;
                    // The window is cut at the end of the data. For example, with 37 samples and a
                    // sum out of range at 20, the SSE2 path may answer 16, because samples 16 to
                    // 23 include the cause.
                    for (size_t i = cDone; i < cSamples && i < cDone + path.cVector; ++i) {
                        const int64_t sum = (bStore ? 0 : y[i]) + sums[i];
                        bLeaves = bLeaves || sum < -32768 || sum > 32767;
                    }
                    EXPECT_TRUE(bLeaves) << "stopped at " << cDone << " without cause";
                }
            }
        }
    }
}
