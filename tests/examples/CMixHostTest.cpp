// examples/mix_host.c end to end under Wine: the C host built from the public
// header alone, the real module beside it, the system's graph manager, File
// Sources, WAVE Parsers, Sample Grabber and Null Renderer. Expected outputs are
// computed here, sample by sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/WavBytes.h"
#include "tests/korvo-mix/RunProcess.h"

using namespace wavbytes;

namespace {

// Full-range, deterministic 16-bit samples, so that the sums clip.
std::vector<int16_t> Noise(size_t cSamples, uint32_t seed) {
    std::vector<int16_t> samples(cSamples);
    uint32_t x = seed * 2654435761u + 1;
    for (int16_t& v : samples) {
        // Unsigned arithmetic wraps, so a seed gives the same sequence on every run. The sample is
        // taken from the upper 16 bits, because the low bits of such a generator repeat after
        // short periods.
        x = x * 1664525u + 1013904223u;
        v = static_cast<int16_t>(x >> 16);
    }
    return samples;
}

// The files added in order into a sum saturated at each addition, as long as
// the first file; a shorter file adds nothing after its end.
std::vector<int16_t> SaturatedSum(const std::vector<std::vector<int16_t>>& files) {
    // The first file fixes the length, so the list must not be empty.
    std::vector<int16_t> sum(files[0].size(), 0);
    for (const auto& file : files) {
        for (size_t i = 0; i < std::min(sum.size(), file.size()); ++i) {
            // The operands are promoted to int, so the addition cannot overflow before the clamp.
            // Clamping at each step makes the order matter: 30000 + 10000 gives 32767, and adding
            // -5000 then gives 27767, while clamping only the final 35000 would give 32767.
            sum[i] = static_cast<int16_t>(std::clamp(sum[i] + file[i], -32768, 32767));
        }
    }
    return sum;
}

// Keeps the WAV files in m_dir and hands the root of m_scratch to RunProcess. Each test gets a
// fresh pair of directories, and SetUp stops it if either could not be made.
class CMixHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.Ok());
        ASSERT_TRUE(m_scratch.Ok());
    }

    // A failed start or a timeout is recorded without ending the test; the caller judges the exit
    // code and the output.
    ProcessResult Run(const std::vector<std::string>& args) {
        const std::string program = HostPath(KORVO_C_MIX_HOST_EXE);
        ProcessResult r = RunProcess(program, args, m_scratch.Root().string());
        EXPECT_TRUE(r.bStarted) << "cannot start " << program;
        EXPECT_FALSE(r.bTimedOut) << "mix_host hung";
        return r;
    }

    // The data is raw sample bytes that the caller must lay out to match channels and bits; the
    // rate is fixed at 44100 Hz. Answers the full path, ready for the argument list.
    std::string Write(const std::string& name, uint16_t channels, uint16_t bits,
                      const std::vector<uint8_t>& data) {
        const std::string path = m_dir.Path(name);
        EXPECT_TRUE(WriteFile(path, PcmFile(channels, 44100, bits, data)));
        return path;
    }

    CTempDir m_dir;
    CTempDir m_scratch;
};

TEST_F(CMixHost, WritesTheSaturatedSumOfTheFilesAsLongAsTheFirst) {
    struct Case {
        const char* name;
        std::vector<size_t> frames;
    };
    // In the first case the last 14100 frames are the first file alone; in the second the output
    // stops at 20000 frames although the other input goes on.
    const Case cases[] = {
        {"second shorter", {44100, 30000}},
        {"second longer", {20000, 44100}},
        {"three of one length", {11025, 11025, 11025}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<int16_t>> files;
        // The host takes the output path first and the inputs after it, in mixing order.
        std::vector<std::string> args = {m_dir.Path("mix.wav")};
        for (size_t k = 0; k < c.frames.size(); ++k) {
            // Stereo needs two samples per frame, so 44100 frames take 88200 samples. The seed k +
            // 1 gives each input its own noise.
            files.push_back(Noise(2 * c.frames[k], static_cast<uint32_t>(k + 1)));
            args.push_back(Write("in" + std::to_string(k) + ".wav", 2, 16, Samples16(files[k])));
        }
        const ProcessResult r = Run(args);
        ASSERT_EQ(0, r.exitCode) << r.err;
        EXPECT_NE(std::string::npos, r.out.find(std::to_string(c.frames.size()) +
                                                " input(s), 44100 Hz, 2 channel(s), " +
                                                std::to_string(c.frames[0]) + " frames"))
            << r.out;
        // Compares the whole file, header included, so a wrong length field fails as well as a
        // wrong sample.
        EXPECT_EQ(PcmFile(2, 44100, 16, Samples16(SaturatedSum(files))), ReadFile(args[0]));
    }
}

TEST_F(CMixHost, RefusesFilesItCannotMixAndLeavesNoOutput) {
    struct Case {
        const char* name;
        uint16_t channels[2];
        uint16_t bits[2];
        const char* message;
    };
    // Each case breaks one rule only: the 8-bit files agree with each other, and the mono and
    // stereo files are both 16-bit, so the message shows which check refused them.
    const Case cases[] = {
        {"8-bit", {2, 2}, {8, 8}, "only 16-bit PCM is mixed here"},
        {"mono beside stereo", {2, 1}, {16, 16}, "the files differ in format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = m_dir.Path("refused.wav");
        std::vector<std::string> args = {out};
        for (int k = 0; k < 2; ++k) {
            // 4096 bytes are a whole number of frames in each format used: 2048 of two bytes or
            // 1024 of four.
            const std::vector<uint8_t> data(4096, 0x40);
            args.push_back(
                Write("in" + std::to_string(k) + ".wav", c.channels[k], c.bits[k], data));
        }
        const ProcessResult r = Run(args);
        EXPECT_EQ(1, r.exitCode);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_TRUE(ReadFile(out).empty()) << "an output was left behind";
    }
}

}  // namespace
