/*
 * Synthesizes a small fixed set of stereo sine-tone WAV files into a directory that is created if
 * needed. GenerateExampleFiles plans every output first, then takes the tones one at a time:
 * create a temporary, have WriteTone fill it, commit it. The first failure or a pending interrupt
 * stops the run with a message in pError, and files committed before that stay in place and stay
 * listed in pWritten.
 */
#include "tools/korvo-mix/ExampleFiles.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "host/wav/WavWriter.h"
#include "tools/korvo-mix/Interrupt.h"
#include "tools/korvo-mix/MixOutput.h"

namespace fs = std::filesystem;

namespace {

struct ExampleTone {
    const char* name;
    double hz;
    double seconds;
    double pan;  // 0 left, 1 right
};

// An A major chord of three lengths; at -12 dBFS each, the three together
// stay clear of full scale.
constexpr ExampleTone kTones[] = {
    {"tone-a440-2s.wav", 440.0, 2.0, 0.5},
    {"tone-cs554-3s.wav", 554.365, 3.0, 0.2},
    {"tone-e659-1250ms.wav", 659.255, 1.25, 0.8},
};
constexpr uint32_t kRate = 44100;
constexpr double kAmplitude = 0.25;
constexpr double kFadeSeconds = 0.005;  // no clicks at either end

bool WriteTone(const std::string& path, const ExampleTone& tone, std::string* pError) {
    const WavFormat format = MakePcmFormat(kRate, 2, 16);
    const auto frames = static_cast<uint64_t>(std::llround(tone.seconds * kRate));
    CWavWriter writer;
    // The byte count is declared before any sample exists, so the loop below has to push exactly
    // frames * 4 bytes; 2.0 s gives 88200 frames and 352800 bytes.
    if (!writer.Create(path, format, frames * format.nBlockAlign, pError)) {
        return false;
    }
    const double pi = std::acos(-1.0);
    // Truncates 220.5 to 220 frames. The first and last frames both get an envelope of 0, and the
    // frames next to the steady part get 219/220.
    const auto fadeFrames = static_cast<uint64_t>(kFadeSeconds * kRate);
    std::vector<uint8_t> block;
    block.reserve(4096 * 4);
    for (uint64_t i = 0; i < frames; ++i) {
        double env = 1.0;
        if (i < fadeFrames) {
            env = static_cast<double>(i) / fadeFrames;
        } else if (frames - i <= fadeFrames) {
            env = static_cast<double>(frames - i - 1) / fadeFrames;
        }
        // Phase comes from the frame index instead of a running sum, so rounding error does not
        // build up over the tone.
        const double v = kAmplitude * env * std::sin(2.0 * pi * tone.hz * i / kRate);
        // Constant-power pan, unity in the middle.
        const double gains[2] = {std::sqrt(2.0) * std::cos(tone.pan * pi / 2.0),
                                 std::sqrt(2.0) * std::sin(tone.pan * pi / 2.0)};
        for (double g : gains) {
            // A hard-panned gain peaks at about 1.414, so v * g stays within 0.354 and the cast to
            // int16_t cannot overflow.
            const auto s = static_cast<int16_t>(std::lround(v * g * 32767.0));
            block.push_back(static_cast<uint8_t>(s & 0xFF));
            block.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
        }
        // A frame adds 4 bytes, so a full block is exactly 4096 frames; the second test flushes
        // the shorter last block.
        if (block.size() >= 4096 * 4 || i + 1 == frames) {
            if (!writer.Write(block.data(), block.size(), pError)) {
                return false;
            }
            block.clear();
        }
    }
    return writer.Finish(pError);
}

}  // namespace

bool GenerateExampleFiles(const std::string& dir, bool bForce, std::vector<std::string>* pWritten,
                          std::string* pError) {
    std::error_code ec;
    const fs::path root(dir);
    fs::create_directories(root, ec);
    if (ec || !fs::is_directory(root, ec)) {
        *pError = dir + ": cannot create the directory" + (ec ? ": " + ec.message() : "");
        return false;
    }
    // Every name is checked before any file is written.
    std::vector<OutputPlan> plans;
    for (const ExampleTone& tone : kTones) {
        OutputPlan plan;
        MixFailure failure;
        if (!PlanOutput((root / tone.name).string(), bForce, {}, &plan, &failure)) {
            *pError = failure.Message();
            return false;
        }
        plans.push_back(plan);
    }
    for (size_t k = 0; k < plans.size(); ++k) {
        const OutputPlan& plan = plans[k];
        MixFailure failure;
        // Polled between files only, so a tone already being written is finished and committed
        // first.
        if (InterruptRequested()) {
            *pError = "interrupted";
            return false;
        }
        if (!CreateTemporary(plan, &failure)) {
            *pError = failure.Message();
            return false;
        }
        std::string reason;
        // plans was filled in kTones order, so k pairs each path with its tone. The writer is
        // local to WriteTone and is destroyed before the discard or commit below.
        if (!WriteTone(plan.WritePath(), kTones[k], &reason)) {
            DiscardOutput(plan);
            *pError = plan.name + ": " + reason;
            return false;
        }
        if (!CommitOutput(plan, bForce, &failure)) {
            *pError = failure.Message();
            return false;
        }
        pWritten->push_back(plan.name);
    }
    return true;
}
