// Command line of korvo-mix: what the user asked for, checked for form but not
// yet against the files it names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvo/korvo_mixer.h"

// Exit codes, listed in the usage text.
enum class ExitCode : int {
    kOk = 0,
    kMixFailed = 1,    // the graph could not be built or did not complete
    kUsage = 2,        // malformed command line
    kBadInput = 3,     // an input file is missing, unreadable, malformed or mismatched
    kOutputError = 4,  // the output exists, cannot be written, or cannot be renamed into place
};

// One input file for each of the filter's mixing inputs.
constexpr size_t kMaxMixInputs = KORVO_MIXING_INPUTS;
constexpr uint32_t kDefaultBufferMs = 10;
constexpr uint32_t kMinBufferMs = 1;
constexpr uint32_t kMaxBufferMs = 1000;
// The gain range offered: the mixer applies every level in it to within
// 0.001 dB.
constexpr double kMinGainDb = -120.0;
constexpr double kMaxGainDb = 18.0;
// The mixer's wait limit: none (its INFINITE) unless --max-wait gives one.
constexpr uint32_t kNoMaxWait = 0xFFFFFFFFu;
constexpr uint32_t kMaxMaxWaitMs = 60000;
// The output's channel count, when given.
constexpr unsigned kMaxOutputChannels = 32;

struct MixInputOptions {
    std::string path;
    double gainDb = 0.0;
    bool bMute = false;
};

enum class MixAction { kMix, kGenerateExamples, kHelp, kVersion };

struct MixOptions {
    MixAction action = MixAction::kMix;
    std::vector<MixInputOptions> inputs;
    std::string outputPath;
    std::string examplesDir;
    uint32_t msBuffer = kDefaultBufferMs;
    // The output's channels and sample width; 0: the largest among the inputs.
    uint16_t nOutputChannels = 0;
    uint16_t wOutputBits = 0;
    bool bForce = false;
    bool bQuiet = false;       // no summary line
    bool bNoProgress = false;  // no progress even on a terminal
    // A streaming thread per input, paced by the filter's waits, as in live
    // use; otherwise one thread drives every input in lock step.
    bool bThreaded = false;
    // The mixer's figures per input after the mix.
    bool bStats = false;
    // How long a pass waits for late inputs in all, kNoMaxWait for as long
    // as it takes.
    uint32_t msMaxWait = kNoMaxWait;
};

// Parses argv[1..argc-1]. On a malformed command line returns false with a
// one-line message (without the program name); *pOptions is then unspecified.
bool ParseMixArguments(int argc, const char* const* argv, MixOptions* pOptions,
                       std::string* pError);

// The --help text, ending with a newline.
std::string MixUsageText();
