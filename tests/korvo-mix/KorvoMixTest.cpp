// korvo-mix end to end: the real executable, the real mixer module beside
// it, and files on disk. Expected outputs are computed here from the inputs,
// sample by sample, without the host's mixer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/PcmReference.h"
#include "tests/host/RealWorldWavs.h"
#include "tests/host/WavBytes.h"
#include "tests/korvo-mix/RunProcess.h"

using namespace wavbytes;
namespace fs = std::filesystem;

namespace {

std::string Tool() {
    return HostPath(KORVO_MIX_EXE);
}

// Interleaved signed samples of one input.
struct Track {
    // Frames count one sample per channel, so samples holds frames times the channel count: 1000
    // stereo frames are 2000 values. The channel count and width are not kept here, so callers
    // pass them along with the track.
    uint32_t frames = 0;
    std::vector<int32_t> samples;
};

// The lowest value of a signed sample of this width: -32768 for 16 bits, -2147483648 for 32. The
// shifted one is 64-bit because a shift by 31 would not fit a 32-bit int.
int64_t Lo(int bits) {
    return -(int64_t{1} << (bits - 1));
}

// The highest value, one less in magnitude than the lowest: 32767 for 16 bits, 127 for 8.
int64_t Hi(int bits) {
    return (int64_t{1} << (bits - 1)) - 1;
}

// Deterministic, integer-only noise over the whole range, so that sums clip
// and the same inputs come out on every platform.
Track Noise(uint32_t frames, int channels, int bits, uint32_t seed, bool bEven = false) {
    Track t;
    t.frames = frames;
    // The state is unsigned 32-bit, so the multiplications and additions wrap in a defined way.
    // Different seeds keep the inputs of one mix from being copies of each other.
    uint32_t x = seed * 2654435761u + 1;
    for (uint64_t i = 0; i < uint64_t{frames} * channels; ++i) {
        x = x * 1664525u + 1013904223u;
        // The span counts both ends, 65536 values for 16 bits and 4294967296 for 32, which is why
        // it is held in 64 bits.
        const uint64_t span = static_cast<uint64_t>(Hi(bits) - Lo(bits)) + 1;
        // The remainder lies in 0 to span - 1, so adding the lowest value lands between Lo and Hi
        // inclusive. x is widened before the shift to keep its upper bits, which the 32-bit width
        // needs.
        int64_t v = Lo(bits) + static_cast<int64_t>((uint64_t{x} << 16 ^ x) % span);
        if (bEven) {
            // Clearing the lowest bit rounds down, also for negative values: -32763 becomes
            // -32764. The lowest value of each width is itself even, so the result stays in range.
            v &= ~int64_t{1};
        }
        t.samples.push_back(static_cast<int32_t>(v));
    }
    return t;
}

// Turns signed samples into the bytes of a WAV data chunk. Values must already fit the width,
// because higher bits are dropped without a check. Inputs and expected outputs both go through
// here.
std::vector<uint8_t> Encode(const std::vector<int32_t>& samples, int bits) {
    std::vector<uint8_t> out;
    for (int32_t v : samples) {
        if (bits == 8) {
            // 8-bit WAV samples are unsigned with silence at 128: -128 is stored as 0, 0 as 128
            // and 127 as 255.
            out.push_back(static_cast<uint8_t>(v + 128));
            continue;
        }
        // Wider samples are little-endian two's complement. Going through unsigned makes the
        // shifts plain bit moves: -2 in 24 bits is FE FF FF.
        const uint32_t u = static_cast<uint32_t>(v);
        for (int b = 0; b < bits / 8; ++b) {
            out.push_back(static_cast<uint8_t>(u >> (8 * b)));
        }
    }
    return out;
}

// How an input enters the mix: as it is, doubled (+6.02 dB), halved (-6.02
// dB, even samples only, so that halving is exact) or muted.
enum class Level { kUnity, kDouble, kHalf, kMute };

struct Mix {
    std::vector<int32_t> samples;
    // Counted per sample, not per frame: a stereo frame with both channels out of range adds two.
    uint64_t clipped = 0;
    double peak = 0;  // of full scale
};

// The mix of exact sums, each clamped once to the width's range.
Mix SaturatedOnce(const std::vector<int64_t>& sum, int bits) {
    Mix mix;
    int64_t peak = 0;
    for (int64_t v : sum) {
        const int64_t clamped = std::min(std::max(v, Lo(bits)), Hi(bits));
        mix.clipped += clamped != v;
        // The peak is taken after clamping, so it cannot exceed full scale. Working in 64 bits
        // lets the lowest 32-bit value be negated without overflow.
        peak = std::max(peak, clamped < 0 ? -clamped : clamped);
        mix.samples.push_back(static_cast<int32_t>(clamped));
    }
    // Full scale is the magnitude of the lowest value. In 16 bits, -32768 gives exactly 1.0 and
    // 32767 slightly less.
    mix.peak = static_cast<double>(peak) / static_cast<double>(int64_t{1} << (bits - 1));
    return mix;
}

// The exact sum of every input at its level, saturated once: the same in
// any order. Inputs add nothing after their end.
Mix ExpectedMix(const std::vector<Track>& tracks, const std::vector<Level>& levels, int channels,
                int bits) {
    // The length is the longest of all tracks, taken before levels are looked at, so a muted track
    // still counts. With 50 frames heard and 300 muted, the result has 300 frames, the last 250 of
    // them silent.
    uint32_t frames = 0;
    for (const Track& t : tracks) {
        frames = std::max(frames, t.frames);
    }
    std::vector<int64_t> sum(uint64_t{frames} * channels, 0);
    for (size_t k = 0; k < tracks.size(); ++k) {
        // An empty level list means unity throughout; otherwise the list must have one entry per
        // track, since it is indexed by the track's position.
        const Level level = levels.empty() ? Level::kUnity : levels[k];
        if (level == Level::kMute) {
            continue;
        }
        for (size_t i = 0; i < tracks[k].samples.size(); ++i) {
            int64_t v = tracks[k].samples[i];
            if (level == Level::kDouble) {
                v *= 2;
            } else if (level == Level::kHalf) {
                // Integer division drops a remainder, so this is an exact half only for even
                // samples. That is why tracks at this level must be made with bEven set.
                v /= 2;
            }
            sum[i] += v;
        }
    }
    // Clamping waits until all tracks are added. In 16 bits, 30000 + 30000 - 30000 gives 30000
    // this way, whereas clamping after each addition would give 32767 - 30000 = 2767.
    return SaturatedOnce(sum, bits);
}

// The speakers of a file written without input masks: front centre for
// mono, otherwise the first ones in ksmedia.h's order.
uint32_t StandardMask(int channels) {
    // Stereo gives 0x3 and six channels give 0x3F, one bit per channel from the lowest up. Mono is
    // the exception: the general formula would give 0x1.
    return channels == 1 ? 0x4u : (1u << channels) - 1;
}

// A 64-bit hash in which each byte is mixed in before the multiplication, so the order of the
// bytes matters as well as their values. The product wraps modulo 2 to the 64th on every platform.
uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t h = 14695981039346656037ull;
    for (uint8_t b : bytes) {
        h = (h ^ b) * 1099511628211ull;
    }
    return h;
}

std::string PeakText(double peak) {
    // Zero has no logarithm to print, so silence gets a word of its own. This also covers a track
    // without samples, whose peak stays 0.
    if (peak <= 0) {
        return "silent";
    }
    char text[32];
    // Half of full scale prints as -6.0 dBFS. A 16-bit peak of 32767 prints as -0.0 dBFS, since it
    // is just below full scale, and one of -32768 as 0.0 dBFS.
    std::snprintf(text, sizeof(text), "%.1f dBFS", 20.0 * std::log10(peak));
    return text;
}

// Each input's own peak, before its gain and mute, as the summary lists them.
// bits: of each track, or one for all.
std::string InputPeaksText(const std::vector<Track>& tracks, const std::vector<int>& bits) {
    std::string text;
    for (size_t k = 0; k < tracks.size(); ++k) {
        // Each peak is measured against the full scale of the track's own width, so 64 in an 8-bit
        // track and 16384 in a 16-bit one read the same, -6.0 dBFS.
        const int b = bits.size() == 1 ? bits[0] : bits[k];
        int64_t peak = 0;
        for (int32_t v : tracks[k].samples) {
            // The sample is widened before it is negated, because the lowest 32-bit value has no
            // positive counterpart in 32 bits.
            peak = std::max<int64_t>(peak, v < 0 ? -int64_t{v} : v);
        }
        text += (text.empty() ? "" : ", ") +
                PeakText(static_cast<double>(peak) / static_cast<double>(int64_t{1} << (b - 1)));
    }
    return text;
}

// The summary line korvo-mix prints for a mix.
// inputPeaks: each input's peak, as InputPeaksText gives them.
std::string Summary(const std::string& out, uint64_t frames, uint32_t rate, int channels, int bits,
                    size_t cInputs, const std::string& inputPeaks, double peak, uint64_t clipped) {
    char text[1024];
    // The tests compare this text exactly, so rounding and plurals count. 1500 frames at 44100 Hz
    // print as 0.034 s; one input reads "1 input (peak ...)", two read "2 inputs (peaks ...)", and
    // a clipped count of 0 takes the plural.
    std::snprintf(text, sizeof(text),
                  "korvo-mix: %s: %.3f s, %u Hz, %d %s, %d-bit, %zu input%s (peak%s %s), peak %s, "
                  "%llu clipped sample%s\n",
                  out.c_str(), static_cast<double>(frames) / rate, static_cast<unsigned>(rate),
                  channels, channels == 1 ? "channel" : "channels", bits, cInputs,
                  cInputs == 1 ? "" : "s", cInputs == 1 ? "" : "s", inputPeaks.c_str(),
                  PeakText(peak).c_str(), static_cast<unsigned long long>(clipped),
                  clipped == 1 ? "" : "s");
    return text;
}

// Bare file names in a sorted set, so two listings compare equal whatever order the directory
// returns them in. A directory that cannot be read throws, which fails the test.
std::set<std::string> Listing(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Each test gets its own fixture and so its own pair of directories. The child's captured output
// is kept apart from the inputs and outputs, so that a listing of m_dir shows just what the test
// and the tool put there.
class KorvoMix : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, so tests can use both directories
        // without checking them again.
        ASSERT_TRUE(m_dir.Ok());
        ASSERT_TRUE(m_scratch.Ok());
    }

    ProcessResult Run(const std::vector<std::string>& args, const ProcessOptions& options = {}) {
        ProcessResult r = RunProcess(Tool(), args, m_scratch.Root().string(), options);
        // A start failure or timeout is recorded without stopping the test, since a function that
        // returns a value cannot use the ASSERT forms. The exit code is left to the caller,
        // because many tests expect a failing run.
        EXPECT_TRUE(r.bStarted) << "cannot start " << Tool();
        EXPECT_FALSE(r.bTimedOut) << "korvo-mix hung";
        return r;
    }

    // Writes the track under a plain fmt chunk without a speaker mask and returns its path for the
    // command line. The channel count and width must be those the track was made with.
    std::string WriteTrack(const std::string& name, const Track& t, int channels, uint32_t rate,
                           int bits) {
        const std::string path = m_dir.Path(name);
        EXPECT_TRUE(WriteFile(path, PcmFile(static_cast<uint16_t>(channels), rate,
                                            static_cast<uint16_t>(bits), Encode(t.samples, bits))));
        return path;
    }

    CTempDir m_dir;      // inputs and outputs
    CTempDir m_scratch;  // the child's captured output
};

// The ways korvo-mix can drive its graph: the lock-step pump in the kit's
// own graph (the default) and --threaded (on Windows in the system's filter
// graph manager).
struct Pump {
    // The name goes into the failure trace; the arguments are appended to a command line that is
    // otherwise the same for both pumps.
    const char* name;
    std::vector<std::string> args;
};

std::vector<Pump> Pumps() {
    return {{"lock step", {}}, {"threaded", {"--threaded"}}};
}

struct MixCase {
    // Also selects a check: a name that starts with "canonical" has its output hashed against
    // kGoldenHash.
    const char* name;
    uint32_t rate;
    int channels;
    int bits;
    uint32_t msBuffer;  // 0: the default, 10
    // In frames, one input file per entry.
    std::vector<uint32_t> lengths;
    std::vector<Level> levels;  // empty: all at unity
};

// The canonical case, whose output hash both builds must reproduce.
constexpr uint64_t kGoldenHash = 7946459858337453300ull;

// For each case the inputs are written once and the expected file is computed once; both pumps
// must then reproduce that file byte for byte, header included, and print the matching summary.
TEST_F(KorvoMix, OutputIsTheExactSumOfTheInputsSaturatedOnceAsLongAsTheLongest) {
    // The lengths are chosen around the buffer size. At 8000 Hz, 10 ms are 80 frames, so 250 is
    // three buffers and 10 frames, 80 is exactly one and 17 is less than one. At 48000 Hz, 7 ms
    // are 336 frames, so 672 is exactly two.
    const std::vector<MixCase> cases = {
        // 441-frame buffers: a remainder, an exact multiple, less than one buffer.
        {"canonical 16-bit stereo", 44100, 2, 16, 0, {1000, 882, 3, 1500}, {}},
        {"8-bit mono", 8000, 1, 8, 0, {250, 80, 17}, {}},
        {"24-bit stereo, 7 ms", 48000, 2, 24, 7, {700, 672}, {}},
        {"32-bit mono, 1 ms", 22050, 1, 32, 1, {100, 99, 23}, {}},
        {"one input", 44100, 1, 16, 0, {4410}, {}},
        {"nine inputs", 16000, 1, 16, 0, {321, 5, 160, 161, 1, 400, 399, 2, 1000}, {}},
        {"gains and mute",
         44100,
         2,
         16,
         0,
         {900, 1200, 500},
         {Level::kDouble, Level::kHalf, Level::kMute}},
        {"every input empty", 44100, 2, 16, 0, {0, 0}, {}},
        {"longest input muted", 8000, 1, 8, 0, {50, 300}, {Level::kUnity, Level::kMute}},
    };
    for (const MixCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Track> tracks;
        std::vector<std::string> args;
        for (size_t k = 0; k < c.lengths.size(); ++k) {
            // Halved inputs are made of even samples, so the expected half needs no rounding rule.
            const bool bEven = !c.levels.empty() && c.levels[k] == Level::kHalf;
            tracks.push_back(
                Noise(c.lengths[k], c.channels, c.bits, static_cast<uint32_t>(k + 1), bEven));
            args.push_back(WriteTrack("in" + std::to_string(k) + ".wav", tracks.back(), c.channels,
                                      c.rate, c.bits));
        }
        for (size_t k = 0; k < c.levels.size(); ++k) {
            // The command line numbers inputs from 1 in the order they are given, which is the
            // order of the paths added above.
            const std::string n = std::to_string(k + 1);
            if (c.levels[k] == Level::kDouble) {
                // 20 * log10(2) is 6.0206 to four decimals, while the expected mix uses a factor
                // of exactly two. The byte comparison therefore also demands that the rounded gain
                // leaves no trace in the samples.
                args.insert(args.end(), {"--gain", n + "=6.0206"});
            } else if (c.levels[k] == Level::kHalf) {
                args.insert(args.end(), {"--gain", n + "=-6.0206"});
            } else if (c.levels[k] == Level::kMute) {
                args.insert(args.end(), {"--mute", n});
            }
        }
        if (c.msBuffer) {
            args.insert(args.end(), {"--buffer-ms", std::to_string(c.msBuffer)});
        }
        const std::string out = m_dir.Path("out.wav");
        // The same output path serves both pumps and all cases, so from the second run on the file
        // is already there and must be overwritten.
        args.insert(args.end(), {"-o", out, "--force"});

        const Mix mix = ExpectedMix(tracks, c.levels, c.channels, c.bits);
        const std::vector<uint8_t> expected =
            KitWavFile(static_cast<uint16_t>(c.channels), c.rate, static_cast<uint16_t>(c.bits),
                       StandardMask(c.channels), Encode(mix.samples, c.bits));
        for (const Pump& pump : Pumps()) {
            SCOPED_TRACE(pump.name);
            std::vector<std::string> pumpArgs = args;
            pumpArgs.insert(pumpArgs.end(), pump.args.begin(), pump.args.end());
            const ProcessResult r = Run(pumpArgs);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");

            const std::vector<uint8_t> actual = ReadFile(out);
            // The size is checked first and ends the test, so that a wrong length is reported as
            // such and not as differing content.
            ASSERT_EQ(actual.size(), expected.size()) << "the output is not as long as the longest";
            EXPECT_TRUE(actual == expected) << "the output differs from the independent sum";

            // The muted inputs count here too, as they do in ExpectedMix.
            const uint32_t frames = *std::max_element(c.lengths.begin(), c.lengths.end());
            EXPECT_EQ(r.out, Summary(out, frames, c.rate, c.channels, c.bits, c.lengths.size(),
                                     InputPeaksText(tracks, {c.bits}), mix.peak, mix.clipped));

            // rfind with position 0 looks only at the start of the name, which makes it a prefix
            // test.
            if (std::string(c.name).rfind("canonical", 0) == 0) {
                // Natively and under Wine alike: the same bytes for the same inputs.
                EXPECT_EQ(Fnv1a(expected), kGoldenHash) << "the test's own inputs changed";
                // The expected bytes are hashed as well as the actual ones, so a change in Noise
                // or the encoding can be told from a change in the tool's output.
                EXPECT_EQ(Fnv1a(actual), kGoldenHash);
            }
        }
    }
}

// Each case is a command line that must fail. The exit codes fall into groups: 2 for a wrong
// command line, 3 for an input that cannot be used, 4 for an output that cannot be written.
TEST_F(KorvoMix, BadInputsFailWithOneLineNamingTheFileAndLeaveNoOutput) {
    const Track t = Noise(500, 2, 16, 7);
    const std::vector<uint8_t> good = PcmFile(2, 44100, 16, Encode(t.samples, 16));
    const std::string a = m_dir.Path("a.wav");
    ASSERT_TRUE(WriteFile(a, good));
    auto make = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = m_dir.Path(name);
        EXPECT_TRUE(WriteFile(path, bytes));
        return path;
    };
    // Format tag 3 is IEEE float in a WAV header. The file is otherwise well formed, so the sample
    // format is what gets it refused.
    std::vector<uint8_t> floatFmt;
    PutChunk(floatFmt, "fmt ", FmtBody(3, 2, 44100, 32));
    PutChunk(floatFmt, "data", std::vector<uint8_t>(64));

    const std::string missing = m_dir.Path("missing.wav");
    const std::string text = make("notes.wav", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ' ',
                                                                    'w', 'o', 'r', 'l', 'd', '!'});
    // 30 bytes end inside the fmt chunk: 12 of the RIFF header and 8 of the chunk header leave 10
    // of the 16 bytes declared, the numbers the expected message gives.
    const std::string truncated =
        make("truncated.wav", std::vector<uint8_t>(good.begin(), good.begin() + 30));
    const std::string floats = make("float.wav", Riff(floatFmt));
    const std::string rate48 =
        make("48k.wav", PcmFile(2, 48000, 16, Encode(Noise(500, 2, 16, 1).samples, 16)));
    // The same 1000 values read as 1000 mono frames. It joins the case of differing rates to show
    // that the channel count is not what the tool objects to.
    const std::string mono = make("mono.wav", PcmFile(1, 44100, 16, Encode(t.samples, 16)));
    // One second at this rate is 100000000 frames of 2 channels and 4 bytes, the 800000000 bytes
    // in the expected message. The file itself has just four frames, so the size comes from the
    // header and the option.
    const std::string huge =
        make("huge-rate.wav", PcmFile(2, 100000000, 32, Encode(Noise(4, 2, 32, 9).samples, 32)));
    const std::string out = m_dir.Path("out.wav");
    const std::string existing = make("existing.wav", {'k', 'e', 'e', 'p'});

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // the whole of standard error, or its start
    };
    // Messages that end in a newline are expected whole. Those ending in "cannot open: " or
    // "cannot create: " stop before the system's own error text, which differs between platforms.
    // The directory case and the case where the output is an input pass --force, to show that it
    // does not lift those refusals.
    const std::vector<Case> cases = {
        {"missing file", {a, missing, "-o", out}, 3, missing + ": cannot open: "},
        {"not RIFF",
         {text, "-o", out},
         3,
         text + ": not a RIFF/WAVE file: it starts with 'hell', not 'RIFF'\n"},
        {"cut in the fmt chunk",
         {a, truncated, "-o", out},
         3,
         truncated + ": truncated or oversized chunk: 'fmt ' at offset 12 declares 16 bytes but "
                     "only 10 remain\n"},
        {"float",
         {a, floats, "-o", out},
         3,
         floats + ": unsupported format: IEEE float; only integer PCM is supported\n"},
        {"other rate",
         {a, mono, rate48, "-o", out},
         3,
         "the sample rates differ (" + a + " is 44100 Hz, " + mono + " is 44100 Hz, " + rate48 +
             " is 48000 Hz); korvo-mix does not resample: convert the inputs to one rate first\n"},
        {"buffer too large",
         {huge, "--buffer-ms", "1000", "-o", out},
         3,
         huge + ": a buffer of 1000 ms of 100000000 Hz, 2 channels, 32-bit would take 800000000 "
                "bytes; use a shorter --buffer-ms\n"},
        {"ten inputs",
         {a, a, a, a, a, a, a, a, a, a, "-o", out},
         2,
         "10 inputs given, but at most 9 can be mixed\n"},
        {"no output", {a}, 2, "no output file given: use -o OUT.wav\n"},
        {"output exists",
         {a, "-o", existing},
         4,
         existing + ": the output exists; use --force to overwrite it\n"},
        {"output is a directory",
         {a, "-o", m_scratch.Root().string(), "--force"},
         4,
         m_scratch.Root().string() + ": the output is a directory\n"},
        {"output is an input", {a, "-o", a, "--force"}, 4, a + ": the output is also an input\n"},
        {"output directory missing",
         {a, "-o", m_dir.Path("nowhere/out.wav")},
         4,
         m_dir.Path("nowhere/out.wav") + ": cannot create: "},
    };
    // Taken once all the input files exist. No case may add or remove a name, so one listing
    // serves for the whole loop, and it would also show a leftover temporary file.
    const std::set<std::string> before = Listing(m_dir.Root().string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProcessResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err.rfind("korvo-mix: error: " + c.message, 0), 0u) << r.err;
        // Together with the prefix check this keeps the error to a single line: after a message
        // that already ends in a newline, another full line would make the count two.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Listing(m_dir.Root().string()), before) << "a file was left behind";
    }
    // The refused overwrite must leave the old bytes alone, which the listing of names cannot
    // show.
    EXPECT_EQ(ReadFile(existing), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

#if !defined(_WIN32)
TEST_F(KorvoMix, WriteFailureMidStreamLeavesNoOutput) {
    // A file-size limit makes the writes fail once 64 KiB are written.
    const Track t = Noise(44100, 2, 16, 5);
    // 44100 stereo 16-bit frames are 176400 bytes, well past the limit of 65536, so the failure
    // comes while samples are still being written and not when the file is created.
    const std::string in = WriteTrack("in.wav", t, 2, 44100, 16);
    const std::string out = m_dir.Path("out.wav");
    const std::set<std::string> before = Listing(m_dir.Root().string());
    ProcessOptions options;
    options.cbFileSizeLimit = 64 * 1024;
    for (const Pump& pump : Pumps()) {
        SCOPED_TRACE(pump.name);
        std::vector<std::string> args = {in, "-o", out};
        args.insert(args.end(), pump.args.begin(), pump.args.end());
        const ProcessResult r = Run(args, options);
        EXPECT_EQ(r.exitCode, 4) << r.err;
        // The last words are the system's text for the error a write gets at the file-size limit.
        EXPECT_EQ(r.err, "korvo-mix: error: " + out + ": write failed: File too large\n");
        // Just in.wav may remain, neither the output nor a temporary file, and this must hold
        // after each pump.
        EXPECT_EQ(Listing(m_dir.Root().string()), before);
    }
}
#endif

// The tool reports the release it belongs to, the one of the module's version
// resource and of the package.
// --stats: a row per input with its buffers queued and mixed (10 ms buffers:
// 1000 frames are three, 441 one), the mixer's passes, and with --threaded a
// line on which input held the mix back. --max-wait is taken: a limit never
// reached leaves the mix exact.
TEST_F(KorvoMix, StatsGiveEachInputsBuffersAndMaxWaitIsTaken) {
    const std::string a = WriteTrack("a.wav", Noise(1000, 2, 16, 3), 2, 44100, 16);
    const std::string b = WriteTrack("b.wav", Noise(441, 2, 16, 4), 2, 44100, 16);
    const std::string out = m_dir.Path("out.wav");
    // The first run has no extra arguments and so uses the default pump; it also supplies the mix
    // that the other two must match.
    const std::vector<std::string> runs[] = {
        {},
        {"--threaded"},
        {"--threaded", "--max-wait", "60000"},
    };
    std::vector<uint8_t> first;
    for (const std::vector<std::string>& extra : runs) {
        std::vector<std::string> args = {a, b, "-o", out, "--force", "--stats"};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(extra.empty() ? "default pump" : extra.back());
        const ProcessResult r = Run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::vector<uint8_t> mixed = ReadFile(out);
        if (first.empty()) {
            first = mixed;
        }
        EXPECT_TRUE(mixed == first) << "the figures or the limit changed the mix";

        // The table is picked out of the whole standard output by its form, so the summary and
        // other lines may stand around it.
        std::istringstream lines(r.out);
        std::string line;
        std::vector<std::pair<long long, long long>> rows;  // queued, mixed
        bool bHeader = false;
        while (std::getline(lines, line)) {
            int input = 0;
            long long queued = 0;
            long long mixedBuffers = 0;
            if (line.rfind("input   queued    mixed", 0) == 0) {
                bHeader = true;
            } else if (std::sscanf(line.c_str(), "%d %lld %lld", &input, &queued, &mixedBuffers) ==
                       3) {
                // Rows must be numbered from 1 without a gap. A line that begins with a word fails
                // the scan at its first field and is not taken for a row.
                EXPECT_EQ(input, static_cast<int>(rows.size()) + 1);
                rows.emplace_back(queued, mixedBuffers);
            }
        }
        EXPECT_TRUE(bHeader) << r.out;
        ASSERT_EQ(rows.size(), 2u) << r.out;
        EXPECT_EQ(rows[0], std::make_pair(3LL, 3LL));
        EXPECT_EQ(rows[1], std::make_pair(1LL, 1LL));
        // Three passes are what the longer input needs: 1000 frames are two full buffers of 441
        // and a rest of 118. The shorter one takes part in the first alone. The waiting time
        // varies, so the match stops before it.
        EXPECT_NE(r.out.find("mixer: 3 passes, 3 delivered, longest pass wait "), std::string::npos)
            << r.out;
        const bool bNamed = r.out.find("held the mix back") != std::string::npos;
        // Both runs with extra arguments include --threaded, so a non-empty list stands for that
        // pump here. The line must be absent from the default run as well as present in the
        // others.
        EXPECT_EQ(bNamed, !extra.empty()) << r.out;
    }
}

TEST_F(KorvoMix, VersionIsTheReleaseVersion) {
    const ProcessResult r = Run({"--version"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The expected version is joined on as a string literal at compile time, so the macro must
    // expand to one.
    EXPECT_EQ(r.out, "korvo-mix " KORVO_EXPECTED_VERSION "\n");
}

TEST_F(KorvoMix, GeneratedExamplesMixAndAreNotOverwrittenWithoutForce) {
    // The directory does not exist yet; the tool has to create it.
    const std::string dir = m_dir.Path("examples");
    ProcessResult r = Run({"--generate-examples", dir});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        files.push_back(entry.path().string());
    }
    // Directory order is unspecified, so sorting gives the later mix the same input order on every
    // platform.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u);

    // The same call again without --force must be refused because of the files from the first.
    r = Run({"--generate-examples", dir});
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_NE(r.err.find("exists; use --force to overwrite it"), std::string::npos) << r.err;

    std::vector<std::string> args = files;
    const std::string out = m_dir.Path("mix.wav");
    args.insert(args.end(), {"-o", out});
    r = Run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The longest example lasts three seconds.
    EXPECT_NE(r.out.find(": 3.000 s, 44100 Hz, 2 channels, 16-bit, 3 inputs (peaks "),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(", 0 clipped samples"), std::string::npos) << r.out;
    // A 44-byte header and three seconds of 44100 frames with 4 bytes each: 529244 bytes.
    EXPECT_EQ(ReadFile(out).size(), 44u + 3 * 44100 * 4);
}

// An input of a mixed-format case: its samples as the file holds them.
struct FormatInput {
    int channels;
    int bits;
    uint32_t mask;  // 0: a plain fmt chunk, else the extensible one with these speakers
    uint32_t frames;
};

// The file of an input, with the header its mask asks for.
std::vector<uint8_t> InputFile(const FormatInput& in, uint32_t rate,
                               const std::vector<int32_t>& samples) {
    std::vector<uint8_t> chunks;
    const uint16_t channels = static_cast<uint16_t>(in.channels);
    const uint16_t bits = static_cast<uint16_t>(in.bits);
    // A mask of 0 selects the plain chunk, so an extensible header that names no speakers cannot
    // be asked for through FormatInput.
    PutChunk(chunks, "fmt ",
             in.mask ? ExtensibleFmtBody(channels, rate, bits, bits, in.mask)
                     : FmtBody(1, channels, rate, bits));
    PutChunk(chunks, "data", Encode(samples, in.bits));
    return Riff(chunks);
}

// The exact sum of inputs of any formats, each converted into the output's
// by the rules written out in PcmReference.h, saturated once.
Mix ExpectedConvertedMix(const std::vector<FormatInput>& inputs,
                         const std::vector<std::vector<int32_t>>& samples,
                         const korvo_test::Format& out) {
    std::vector<int64_t> sum;
    for (size_t k = 0; k < inputs.size(); ++k) {
        // The reference code takes widths in bytes, so 24 bits become 3; line up the fields as
        // bytes, channels, mask.
        const korvo_test::Format in = {inputs[k].bits / 8, inputs[k].channels, inputs[k].mask};
        const std::vector<int64_t> converted = korvo_test::ConvertStream(
            std::vector<int64_t>(samples[k].begin(), samples[k].end()), in, out);
        // The sum only ever grows: a longer input adds zeros at the end for it to be added to, and
        // a shorter one leaves the tail of earlier inputs untouched.
        sum.resize(std::max(sum.size(), converted.size()), 0);
        for (size_t i = 0; i < converted.size(); ++i) {
            sum[i] += converted[i];
        }
    }
    return SaturatedOnce(sum, 8 * out.cb);
}

TEST_F(KorvoMix, InputsOfOtherChannelsAndWidthsAreConvertedIntoTheOutputsFormat) {
    struct Case {
        const char* name;
        std::vector<FormatInput> inputs;
        std::vector<std::string> options;
        int channels, bits;  // of the output
        uint32_t mask;
    };
    // Three inputs that differ in channels, width and length, used by two cases so that their
    // results differ by the options alone.
    const std::vector<FormatInput> assorted = {{1, 16, 0, 700}, {2, 24, 0, 500}, {2, 8, 0, 900}};
    // Without options the output takes the most channels and the widest samples found. An option
    // fixes just its own property: with --channels 2 the fourth case still comes out in 24 bits,
    // the width of its 5.1 input. Where an input names the speakers of the chosen layout, as with
    // 0x60F, the output carries that mask.
    const std::vector<Case> cases = {
        {"mono 16, stereo 24 and stereo 8 into the widest and most", assorted, {}, 2, 24, 0x3},
        {"the same into mono 16-bit, as asked",
         assorted,
         {"--channels", "1", "--bits", "16"},
         1,
         16,
         0x4},
        {"5.1 with speakers and plain stereo into 5.1",
         {{6, 24, 0x3F, 400}, {2, 16, 0, 441}},
         {},
         6,
         24,
         0x3F},
        {"plain stereo and 5.1 with speakers into stereo, by speaker",
         {{2, 16, 0, 441}, {6, 24, 0x3F, 400}},
         {"--channels", "2"},
         2,
         24,
         0x3},
        {"plain quad and 5.1 with side speakers",
         {{4, 16, 0, 300}, {6, 16, 0x60F, 300}},
         {},
         6,
         16,
         0x60F},
        {"8-bit and 32-bit mono into 8 bits",
         {{1, 8, 0, 300}, {1, 32, 0, 300}},
         {"--bits", "8"},
         1,
         8,
         0x4},
    };
    constexpr uint32_t kRate = 44100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        std::vector<std::vector<int32_t>> samples;
        std::vector<Track> tracks;
        std::vector<int> bits;
        for (size_t k = 0; k < c.inputs.size(); ++k) {
            const FormatInput& in = c.inputs[k];
            tracks.push_back(Noise(in.frames, in.channels, in.bits, static_cast<uint32_t>(k + 11)));
            bits.push_back(in.bits);
            // The samples are kept twice: here for the converted sum, and in tracks for the peaks,
            // which are reported before any conversion.
            samples.push_back(tracks.back().samples);
            const std::string path = m_dir.Path("in" + std::to_string(k) + ".wav");
            ASSERT_TRUE(WriteFile(path, InputFile(in, kRate, samples.back())));
            args.push_back(path);
        }
        const std::string out = m_dir.Path("out.wav");
        args.insert(args.end(), {"-o", out, "--force"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The expected format comes from the case and not from the inputs, so the tool's choice of
        // format is tested along with the conversion.
        const Mix mix = ExpectedConvertedMix(c.inputs, samples, {c.bits / 8, c.channels, c.mask});
        const uint32_t frames = std::max_element(c.inputs.begin(), c.inputs.end(),
                                                 [](const FormatInput& a, const FormatInput& b) {
                                                     return a.frames < b.frames;
                                                 })
                                    ->frames;
        for (const Pump& pump : Pumps()) {
            SCOPED_TRACE(pump.name);
            std::vector<std::string> pumpArgs = args;
            pumpArgs.insert(pumpArgs.end(), pump.args.begin(), pump.args.end());
            const ProcessResult r = Run(pumpArgs);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // The whole file is compared, so a wrong width, channel count or speaker mask in the
            // header fails as surely as a wrong sample.
            EXPECT_EQ(ReadFile(out), KitWavFile(static_cast<uint16_t>(c.channels), kRate,
                                                static_cast<uint16_t>(c.bits), c.mask,
                                                Encode(mix.samples, c.bits)));
            EXPECT_EQ(r.out, Summary(out, frames, kRate, c.channels, c.bits, c.inputs.size(),
                                     InputPeaksText(tracks, bits), mix.peak, mix.clipped));
        }
    }
}

// One input is written with each header shape in turn while its samples and the second, plain
// input stay the same. The mixed samples must therefore not change; only the speaker mask and the
// notice may.
TEST_F(KorvoMix, TheHeadersOtherToolsWriteMixLikeTheirPlainTwins) {
    struct Case {
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
        uint32_t mask;  // not the usual one, so that the output shows where it came from
    };
    // The usual masks would be 0x3F and 0x3, so these values in an output can only have been taken
    // from the input's header.
    const Case cases[] = {{6, 48000, 24, 0x60F}, {2, 44100, 16, 0x600}};
    for (const Case& c : cases) {
        const Track a = Noise(1000, c.channels, c.bits, 21);
        const Track b = Noise(700, c.channels, c.bits, 22);
        const std::string pathB = WriteTrack("b.wav", b, c.channels, c.rate, c.bits);
        const Mix mix = ExpectedMix({a, b}, {}, c.channels, c.bits);
        const uint32_t usual = StandardMask(c.channels);
        for (const RealWorldWav& shape :
             RealWorldShapes(c.channels, c.rate, c.bits, c.mask, Encode(a.samples, c.bits))) {
            SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.bits) +
                         "-bit, " + shape.name);
            const std::string pathA = m_dir.Path("a.wav");
            ASSERT_TRUE(WriteFile(pathA, shape.bytes));
            const std::string out = m_dir.Path("out.wav");
            const ProcessResult r = Run({pathA, pathB, "-o", out, "--force"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            // A shape without a mask of its own falls back to the usual speakers, since the second
            // input names none either.
            EXPECT_EQ(ReadFile(out), KitWavFile(c.channels, c.rate, c.bits,
                                                shape.dwChannelMask ? shape.dwChannelMask : usual,
                                                Encode(mix.samples, c.bits)));
            std::string expected;
            // For a shape without a usable data size the tool prints a notice ahead of the
            // summary. It belongs to standard output; standard error was required to be empty
            // above.
            if (shape.bDataToEnd) {
                expected = "korvo-mix: " + pathA +
                           ": the header gives no usable data size; read to the end of the file";
                // The rest of an incomplete last frame is mentioned only if there is one, with its
                // own singular for a single byte.
                if (shape.cbDropped) {
                    expected += ", " + std::to_string(shape.cbDropped) + " byte" +
                                (shape.cbDropped == 1 ? "" : "s") +
                                " of a partial last frame left out";
                }
                expected += "\n";
            }
            // The length is 1000 frames for every shape, that of the first input, also where bytes
            // of a partial frame were left out.
            expected += Summary(out, 1000, c.rate, c.channels, c.bits, 2,
                                InputPeaksText({a, b}, {c.bits}), mix.peak, mix.clipped);
            EXPECT_EQ(r.out, expected);
        }
    }
}

#if !defined(_WIN32)
TEST_F(KorvoMix, AFileThatFfmpegWroteIntoAPipeMixes) {
    // The real thing where FFmpeg is installed; the table above has its
    // header's shape everywhere.
    ProcessResult probe =
        RunProcess("/bin/sh", {"-c", "command -v ffmpeg"}, m_scratch.Root().string());
    // The shell's lookup fails when the program is not on the path, and the test is then skipped,
    // not failed.
    if (probe.exitCode != 0) {
        GTEST_SKIP() << "ffmpeg is not installed";
    }
    const Track a = Noise(4410, 2, 16, 31);
    const Track b = Noise(2000, 2, 16, 32);
    const std::string plainA = WriteTrack("plain.wav", a, 2, 44100, 16);
    const std::string pathB = WriteTrack("b.wav", b, 2, 44100, 16);
    const std::string piped = m_dir.Path("piped.wav");
    // Writing through cat gives FFmpeg a pipe, in which it cannot seek back to fill in the sizes
    // once they are known.
    const ProcessResult ffmpeg = RunProcess("/bin/sh",
                                            {"-c", "ffmpeg -nostdin -loglevel error -i '" + plainA +
                                                       "' -f wav - | cat > '" + piped + "'"},
                                            m_scratch.Root().string());
    ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err;
    const std::vector<uint8_t> bytes = ReadFile(piped);
    // A pipeline's exit status is that of its last command, here cat, so the header that FFmpeg
    // wrote is looked at directly. The length check keeps the iterators below within the file.
    ASSERT_GE(bytes.size(), 8u);
    // Bytes 4 to 7 are the RIFF size, still the placeholder of all ones. Without it the test would
    // not exercise a header lacking a usable size.
    ASSERT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 8),
              std::vector<uint8_t>(4, 0xFF))
        << "FFmpeg could seek back after all";
    const std::string out = m_dir.Path("out.wav");
    const ProcessResult r = Run({piped, pathB, "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Mix mix = ExpectedMix({a, b}, {}, 2, 16);
    // The expected samples come from the track itself, so FFmpeg must have passed the 16-bit
    // values through unchanged.
    EXPECT_EQ(ReadFile(out), PcmFile(2, 44100, 16, Encode(mix.samples, 16)));
    // The newline directly after the sentence shows that no partial frame was reported.
    EXPECT_NE(r.out.find(piped + ": the header gives no usable data size; read to the end of the "
                                 "file\n"),
              std::string::npos)
        << r.out;
}
#endif

TEST_F(KorvoMix, EveryOrderOfTheInputsGivesTheSameBytes) {
    // Loud inputs, so that partial sums clip: the same inputs in all six
    // orders, of one format and of three, with both pumps.
    struct Set {
        const char* name;
        std::vector<FormatInput> inputs;
    };
    // The lengths differ too, so a different input ends first, second and last as the order
    // changes.
    const Set sets[] = {
        {"one format", {{2, 16, 0, 1200}, {2, 16, 0, 1000}, {2, 16, 0, 1300}}},
        {"three formats", {{1, 16, 0, 1200}, {2, 24, 0x3, 1000}, {2, 8, 0, 1300}}},
    };
    for (const Set& set : sets) {
        SCOPED_TRACE(set.name);
        std::vector<std::string> paths;
        for (size_t k = 0; k < set.inputs.size(); ++k) {
            const FormatInput& in = set.inputs[k];
            paths.push_back(m_dir.Path("in" + std::to_string(k) + ".wav"));
            ASSERT_TRUE(WriteFile(paths.back(), InputFile(in, 44100,
                                                          Noise(in.frames, in.channels, in.bits,
                                                                static_cast<uint32_t>(k + 41))
                                                              .samples)));
        }
        // next_permutation visits all six orders only from a sorted start, and returns false once
        // it has wrapped round to it.
        std::vector<int> order = {0, 1, 2};
        // Reset for each set: the lock-step run in order 012 provides the reference for the other
        // eleven runs.
        std::vector<uint8_t> first;
        do {
            for (const Pump& pump : Pumps()) {
                SCOPED_TRACE(testing::Message()
                             << pump.name << ", order " << order[0] << order[1] << order[2]);
                const std::string out = m_dir.Path("out.wav");
                // The files stay as they were written; just their places on the command line
                // change.
                std::vector<std::string> args = {paths[static_cast<size_t>(order[0])],
                                                 paths[static_cast<size_t>(order[1])],
                                                 paths[static_cast<size_t>(order[2])],
                                                 "-o",
                                                 out,
                                                 "--force",
                                                 "-q"};
                args.insert(args.end(), pump.args.begin(), pump.args.end());
                const ProcessResult r = Run(args);
                ASSERT_EQ(r.exitCode, 0) << r.err;
                const std::vector<uint8_t> bytes = ReadFile(out);
                if (first.empty()) {
                    first = bytes;
                }
                EXPECT_TRUE(bytes == first);
            }
        } while (std::next_permutation(order.begin(), order.end()));
    }
}

}  // namespace
