#include "tools/korvo-mix/MixOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// Whole decimal number in [lo, hi].
bool ParseUnsigned(const std::string& text, unsigned long lo, unsigned long hi,
                   unsigned long* pValue) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (errno != 0 || value < lo || value > hi) {
        return false;
    }
    *pValue = value;
    return true;
}

bool ParseDecibels(const std::string& text, double* pValue) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) {
        return false;
    }
    *pValue = value;
    return true;
}

// An option that applies to input N, given as "N" or "N=VALUE".
struct IndexedSetting {
    unsigned long index = 0;
    std::string value;
};

}  // namespace

bool ParseMixArguments(int argc, const char* const* argv, MixOptions* pOptions,
                       std::string* pError) {
    MixOptions options;
    std::vector<IndexedSetting> gains;
    std::vector<unsigned long> mutes;
    bool bEndOfOptions = false;

    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (bEndOfOptions || arg.empty() || arg[0] != '-' || arg == "-") {
            options.inputs.push_back(MixInputOptions{arg});
            continue;
        }
        if (arg == "--") {
            bEndOfOptions = true;
            continue;
        }
        // "--name=value" is the same as "--name value".
        std::string inlineValue;
        bool bInline = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            bInline = true;
        }
        auto takeValue = [&](std::string* pValue) {
            if (bInline) {
                *pValue = inlineValue;
                return true;
            }
            if (i + 1 >= argc) {
                *pError = "option " + arg + " needs a value";
                return false;
            }
            *pValue = argv[++i];
            return true;
        };
        auto noValue = [&]() {
            if (bInline) {
                *pError = "option " + arg + " takes no value";
                return false;
            }
            return true;
        };

        std::string value;
        if (arg == "-o" || arg == "--output") {
            if (!takeValue(&value)) {
                return false;
            }
            if (!options.outputPath.empty()) {
                *pError = "more than one output given";
                return false;
            }
            if (value.empty()) {
                *pError = "the output name is empty";
                return false;
            }
            options.outputPath = value;
        } else if (arg == "-f" || arg == "--force") {
            if (!noValue()) {
                return false;
            }
            options.bForce = true;
        } else if (arg == "-q" || arg == "--quiet") {
            if (!noValue()) {
                return false;
            }
            options.bQuiet = true;
        } else if (arg == "--no-progress") {
            if (!noValue()) {
                return false;
            }
            options.bNoProgress = true;
        } else if (arg == "--threaded") {
            if (!noValue()) {
                return false;
            }
            options.bThreaded = true;
        } else if (arg == "--buffer-ms") {
            unsigned long ms = 0;
            if (!takeValue(&value)) {
                return false;
            }
            if (!ParseUnsigned(value, 1, kMaxBufferMs, &ms)) {
                *pError = "--buffer-ms wants a whole number of milliseconds from 1 to " +
                          std::to_string(kMaxBufferMs) + ", not '" + value + "'";
                return false;
            }
            options.msBuffer = static_cast<uint32_t>(ms);
        } else if (arg == "-g" || arg == "--gain") {
            if (!takeValue(&value)) {
                return false;
            }
            const size_t sep = value.find('=');
            IndexedSetting gain;
            if (sep == std::string::npos ||
                !ParseUnsigned(value.substr(0, sep), 1, kMaxMixInputs, &gain.index)) {
                *pError = "--gain wants INPUT=DB with INPUT from 1 to " +
                          std::to_string(kMaxMixInputs) + ", not '" + value + "'";
                return false;
            }
            gain.value = value.substr(sep + 1);
            gains.push_back(gain);
        } else if (arg == "-m" || arg == "--mute") {
            unsigned long index = 0;
            if (!takeValue(&value)) {
                return false;
            }
            if (!ParseUnsigned(value, 1, kMaxMixInputs, &index)) {
                *pError = "--mute wants an input number from 1 to " +
                          std::to_string(kMaxMixInputs) + ", not '" + value + "'";
                return false;
            }
            mutes.push_back(index);
        } else if (arg == "--generate-examples") {
            if (!takeValue(&value)) {
                return false;
            }
            if (value.empty()) {
                *pError = "the examples directory name is empty";
                return false;
            }
            options.action = MixAction::kGenerateExamples;
            options.examplesDir = value;
        } else if (arg == "-h" || arg == "--help") {
            pOptions->action = MixAction::kHelp;
            return true;
        } else if (arg == "--version") {
            pOptions->action = MixAction::kVersion;
            return true;
        } else {
            *pError = "unknown option " + arg + " (see --help)";
            return false;
        }
    }

    if (options.action == MixAction::kGenerateExamples) {
        if (!options.inputs.empty() || !options.outputPath.empty()) {
            *pError = "--generate-examples takes no inputs and no output";
            return false;
        }
        *pOptions = options;
        return true;
    }
    if (options.inputs.empty()) {
        *pError = "no input files given (see --help)";
        return false;
    }
    if (options.inputs.size() > kMaxMixInputs) {
        *pError = std::to_string(options.inputs.size()) + " inputs given, but at most " +
                  std::to_string(kMaxMixInputs) + " can be mixed";
        return false;
    }
    if (options.outputPath.empty()) {
        *pError = "no output file given: use -o OUT.wav";
        return false;
    }
    for (const IndexedSetting& gain : gains) {
        if (gain.index > options.inputs.size()) {
            *pError = "--gain names input " + std::to_string(gain.index) + ", but only " +
                      std::to_string(options.inputs.size()) + " are given";
            return false;
        }
        double db = 0.0;
        if (!ParseDecibels(gain.value, &db) || db < kMinGainDb || db > kMaxGainDb) {
            *pError = "--gain wants a level in dB from -120 to +18, not '" + gain.value + "'";
            return false;
        }
        options.inputs[gain.index - 1].gainDb = db;
    }
    for (unsigned long index : mutes) {
        if (index > options.inputs.size()) {
            *pError = "--mute names input " + std::to_string(index) + ", but only " +
                      std::to_string(options.inputs.size()) + " are given";
            return false;
        }
        options.inputs[index - 1].bMute = true;
    }
    *pOptions = options;
    return true;
}

std::string MixUsageText() {
    return "usage: korvo-mix IN.wav [IN.wav ...] -o OUT.wav [options]\n"
           "       korvo-mix --generate-examples DIR [--force]\n"
           "\n"
           "Mixes 1 to 9 integer PCM WAV files of one format through the Korvo Audio Mixer\n"
           "filter. The output has the inputs' format and the longest input's length.\n"
           "\n"
           "  -o, --output FILE       the output WAV file\n"
           "  -f, --force             overwrite an existing output (or example files)\n"
           "  -g, --gain N=DB         gain of input N (1 = first) in dB, -120 to +18\n"
           "  -m, --mute N            leave input N out of the mix (it still sets the length)\n"
           "      --buffer-ms MS      buffer duration in milliseconds, 1 to 1000 (default 10)\n"
           "      --threaded          stream every input on a thread of its own, as a live\n"
           "                          host does (the output is the same; on Linux the default\n"
           "                          drives all inputs from one thread, which is faster)\n"
           "      --no-progress       no progress display, even on a terminal\n"
           "  -q, --quiet             no summary line\n"
           "      --generate-examples DIR\n"
           "                          write a few example WAV files into DIR and exit\n"
           "  -h, --help              this text\n"
           "      --version           the version\n"
           "\n"
           "Exit status: 0 done, 1 mixing failed, 2 bad command line, 3 bad input file,\n"
           "4 output not written (exists without --force, or a write failed).\n";
}
