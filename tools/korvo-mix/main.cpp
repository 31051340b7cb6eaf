// korvo-mix: mixes 1 to 9 integer PCM WAV files through the Korvo Audio Mixer
// filter into one WAV file of the longest one's length, converting each
// input's channels and sample width into the output's.
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "host/graph/MixGraph.h"
#include "host/graph/MixerModule.h"
#include "korvo/pcm_mixer.h"
#include "platform/platform.h"
#include "tools/korvo-mix/ExampleFiles.h"
#include "tools/korvo-mix/Interrupt.h"
#include "tools/korvo-mix/MixFiles.h"
#include "tools/korvo-mix/MixOptions.h"
#include "tools/korvo-mix/MixOutput.h"
#include "tools/korvo-mix/MixSetup.h"
#include "tools/korvo-mix/MixStatistics.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef KORVO_MIX_VERSION
#error "KORVO_MIX_VERSION comes from the tree's VERSION file through the build"
#endif

// Changing the limit in MixOptions.h or the mixer's own without the other stops the build.
static_assert(kMaxGainDb == CPcmMixer::kMaxGainDb, "the command line allows the mixer's range");

namespace {

// Hands the code back as an int, so that a caller can report and return in one statement.
int Fail(ExitCode code, const std::string& message) {
    std::fprintf(stderr, "korvo-mix: error: %s\n", message.c_str());
    return static_cast<int>(code);
}

// The mixer module: beside the program (the build tree, and every Windows
// install), else natively in ../lib, where the install puts it.
std::string MixerModulePath() {
    const std::string beside = MixerModuleBesideExecutable();
#if !defined(_WIN32)
    const size_t slash = beside.find_last_of('/');
    // The module's name is kept with its leading slash: /opt/bin/m.so, when absent, becomes
    // /opt/bin/../lib/m.so. A path without a slash has no directory to start from and is returned
    // unchanged.
    if (access(beside.c_str(), F_OK) != 0 && slash != std::string::npos) {
        return beside.substr(0, slash) + "/../lib" + beside.substr(slash);
    }
#endif
    return beside;
}

// The progress line redraws itself with carriage returns, which would only pile up in a redirected
// log.
bool StderrIsTerminal() {
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// The cast keeps the division from truncating: 66150 frames at 44100 per second give "1.500 s".
std::string Seconds(uint64_t frames, uint32_t rate) {
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", static_cast<double>(frames) / rate);
    return text;
}

std::string PeakText(double peak) {
    // The logarithm of 0 is minus infinity, so silence gets a word instead. Full scale, 1.0, gives
    // 0.0 dBFS and 0.5 gives -6.0.
    if (peak <= 0.0) {
        return "silent";
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%.1f dBFS", 20.0 * std::log10(peak));
    return text;
}

int GenerateExamples(const MixOptions& options) {
    std::vector<std::string> written;
    std::string error;
    if (!GenerateExampleFiles(options.examplesDir, options.bForce, &written, &error)) {
        // Tested before the error is reported, since the interruption may be what made the
        // generation fail.
        if (InterruptRequested()) {
            ExitInterrupted();
        }
        return Fail(ExitCode::kOutputError, error);
    }
    for (const std::string& path : written) {
        std::printf("%s\n", path.c_str());
    }
    return static_cast<int>(ExitCode::kOk);
}

// Shows "mixing 12.3 of 60.0 s (20%)" on one terminal line, at most ten
// times a second, for inputs long enough to wait for.
class CProgress {
public:
    CProgress(bool bEnabled, uint64_t cbTotal, uint32_t cbPerSecond)
        : m_bEnabled(bEnabled), m_cbTotal(cbTotal), m_cbPerSecond(cbPerSecond) {}
    // Wipes the line on any way out of the scope; after an explicit Clear it does nothing.
    ~CProgress() { Clear(); }

    void Update(uint64_t cbWritten) {
        // The zero test also protects the percentage below from a division by zero.
        if (!m_bEnabled || m_cbTotal == 0) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        // The first update is drawn at once, as m_tLast means nothing until something has been
        // shown.
        if (m_bShown && now - m_tLast < std::chrono::milliseconds(100)) {
            return;
        }
        m_tLast = now;
        // The carriage return and the missing newline make each update overwrite the last. The
        // percentage is rounded down, so 100% appears only when all bytes are written.
        std::fprintf(stderr, "\rkorvo-mix: mixing %.1f of %.1f s (%u%%) ",
                     static_cast<double>(cbWritten) / m_cbPerSecond,
                     static_cast<double>(m_cbTotal) / m_cbPerSecond,
                     static_cast<unsigned>(cbWritten * 100 / m_cbTotal));
        std::fflush(stderr);
        m_bShown = true;
    }
    void Clear() {
        if (m_bShown) {
            // Sixty blanks cover the progress text, and the second carriage return leaves the
            // cursor at the start for whatever is printed next.
            std::fprintf(stderr, "\r%60s\r", "");
            std::fflush(stderr);
            m_bShown = false;
        }
    }

private:
    const bool m_bEnabled;
    const uint64_t m_cbTotal;
    const uint32_t m_cbPerSecond;
    // True while progress text stands on the terminal line; both the rate limit and Clear depend
    // on it.
    bool m_bShown = false;
    std::chrono::steady_clock::time_point m_tLast;
};

// Inputs shorter than this finish too soon for a progress display.
constexpr double kProgressMinSeconds = 10.0;

// Refusals come first, while there is nothing to undo. Once CreateTemporary has succeeded, each
// way out must pass through DiscardOutput or CommitOutput, or the temporary file stays behind and
// registered for cleanup. The mixer reference is released once, after its peaks and clip count are
// read.
int Mix(const MixOptions& options) {
    MixInputSet inputs;
    MixFailure failure;
    std::vector<std::string> inputPaths;
    for (const MixInputOptions& input : options.inputs) {
        inputPaths.push_back(input.path);
    }
    OutputPlan plan;
    // The order matters: CheckMixInputs fills in the format and the longest length that the size
    // check then uses.
    if (!CheckMixInputs(options, &inputs, &failure) ||
        !CheckOutputSize(options.outputPath, inputs.format,
                         inputs.cFramesLongest * inputs.format.nBlockAlign, &failure) ||
        !PlanOutput(options.outputPath, options.bForce, inputPaths, &plan, &failure)) {
        return Fail(failure.code, failure.Message());
    }
    const WavFormat& format = inputs.format;

    CPcmMixer* pMixer = nullptr;
    if (!CreateMixerFor(options, inputs, &pMixer, &failure)) {
        return Fail(failure.code, failure.Message());
    }
    // Switched on before the graph runs, because the peaks of each input are read from the mixer
    // afterwards.
    pMixer->SetPeakMetering(true);

    // Done after the mixer accepted every format, so that a refused format leaves no temporary
    // file to remove.
    if (!CreateTemporary(plan, &failure)) {
        pMixer->Release();
        return Fail(failure.code, failure.Message());
    }

    // The exact size the finished mix must have: 480000 frames of 4 bytes make 1920000.
    // CheckOutputSize has already bounded it, so the progress display's multiplication by 100
    // cannot overflow 64 bits.
    const uint64_t cbTotal = inputs.cFramesLongest * format.nBlockAlign;
    const bool bLong =
        static_cast<double>(inputs.cFramesLongest) / format.nSamplesPerSec >= kProgressMinSeconds;
    CProgress progress(bLong && !options.bNoProgress && StderrIsTerminal(), cbTotal,
                       format.nAvgBytesPerSec);

    MixGraphSettings settings;
    for (size_t k = 0; k < options.inputs.size(); ++k) {
        settings.inputs.push_back(options.inputs[k].path);
        settings.inputFormats.push_back(inputs.inputs[k].format);
    }
    settings.format = format;
    settings.cFrames = inputs.cFramesLongest;
    settings.msBuffer = options.msBuffer;
    settings.pump = options.bThreaded ? MixPump::kThreaded : MixPump::kLockStep;
    settings.outputPath = plan.WritePath();
    settings.modulePath = MixerModulePath();
    settings.pCallback = pMixer;
    settings.dwMaxWait = options.msMaxWait == kNoMaxWait ? INFINITE : options.msMaxWait;
    // Captures progress by reference, so progress must outlive RunMixGraph; it does, being
    // declared earlier in this scope.
    settings.onProgress = [&progress](uint64_t cb) { progress.Update(cb); };
    settings.pbStop = &InterruptRequested();

    MixGraphResult result;
    MixGraphError error;
    const HRESULT hr = RunMixGraph(settings, &result, &error);
    // Clears the line before any error, table or summary is printed.
    progress.Clear();
    const ULONGLONG cClipped = pMixer->GetClippedSamples();
    std::string inputPeaks;
    for (size_t k = 0; k < options.inputs.size(); ++k) {
        // Starts at 0.0, so an input for which no level is stored reads "silent".
        double peak = 0.0;
        pMixer->GetPeakLevel(static_cast<LONG>(k), &peak);
        inputPeaks += (k ? ", " : "") + PeakText(peak);
    }
    pMixer->Release();
    FILE* const pReport = plan.bIsStandardOutput ? stderr : stdout;
    // Tested before hr, so that a mix the user stopped is not reported as a failed one.
    if (InterruptRequested()) {
        DiscardOutput(plan);
        ExitInterrupted();
    }
    if (FAILED(hr)) {
        DiscardOutput(plan);
        // The figures tell which input a stalled mix waited for.
        if (options.bStats && result.filterStatistics.cbSize != 0) {
            std::fputs(MixStatisticsTable(result, options.bThreaded).c_str(), pReport);
        }
        // Input and output faults are reported with the file concerned and have their own exit
        // codes; any other fault counts as a failed mix.
        switch (error.fault) {
            case MixGraphFault::kInput:
                return Fail(ExitCode::kBadInput, error.file + ": " + error.reason);
            case MixGraphFault::kOutput:
                return Fail(ExitCode::kOutputError, options.outputPath + ": " + error.reason);
            default:
                return Fail(ExitCode::kMixFailed, error.reason);
        }
    }
    // Even a run that reported success is not renamed into place unless its length is exact.
    if (result.cbWritten != cbTotal) {
        DiscardOutput(plan);
        return Fail(ExitCode::kMixFailed, "the mix has " + std::to_string(result.cbWritten) +
                                              " bytes instead of " + std::to_string(cbTotal));
    }
    // A failed commit removes the temporary file itself, so no DiscardOutput is needed here.
    if (!CommitOutput(plan, options.bForce, &failure)) {
        return Fail(failure.code, failure.Message());
    }

    // Printed only after the rename, so a summary means that the output is in place. --quiet drops
    // the notes too, but not the --stats table.
    if (!options.bQuiet) {
        std::fputs(InputNotes(options, inputs).c_str(), pReport);
        std::fprintf(
            pReport,
            "korvo-mix: %s: %s, %s, %zu input%s (peak%s %s), peak %s, %llu clipped sample%s\n",
            options.outputPath.c_str(),
            Seconds(inputs.cFramesLongest, format.nSamplesPerSec).c_str(),
            format.Describe().c_str(), options.inputs.size(), options.inputs.size() == 1 ? "" : "s",
            options.inputs.size() == 1 ? "" : "s", inputPeaks.c_str(),
            PeakText(result.peak).c_str(), static_cast<unsigned long long>(cClipped),
            cClipped == 1 ? "" : "s");
    }
    if (options.bStats) {
        std::fputs(MixStatisticsTable(result, options.bThreaded).c_str(), pReport);
    }
    return static_cast<int>(ExitCode::kOk);
}

// Whatever went to standard output must have arrived: a summary that a
// closed or full stdout lost fails the run.
int CheckStandardOutput(int rc) {
    // Cleared because the stream's error flag may stem from an earlier write while this flush
    // succeeds; errno then stays 0 and EIO is reported instead.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
        return rc;
    }
    const int err = errno ? errno : EIO;
    // An earlier failure keeps its own exit code; only a success is turned into an output error.
    return rc != static_cast<int>(ExitCode::kOk)
               ? rc
               : Fail(ExitCode::kOutputError,
                      "cannot write to standard output: " + std::generic_category().message(err));
}

int Run(int argc, char** argv) {
    MixOptions options;
    std::string error;
    if (!ParseMixArguments(argc, argv, &options, &error)) {
        return Fail(ExitCode::kUsage, error);
    }
    // Help, version and example generation return from here, before COM is initialized; only a mix
    // goes on.
    switch (options.action) {
        case MixAction::kHelp:
            std::fputs(MixUsageText().c_str(), stdout);
            return static_cast<int>(ExitCode::kOk);
        case MixAction::kVersion:
            std::printf("korvo-mix %s\n", KORVO_MIX_VERSION);
            return static_cast<int>(ExitCode::kOk);
        case MixAction::kGenerateExamples:
            return GenerateExamples(options);
        case MixAction::kMix:
            break;
    }
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int rc = Mix(options);
    // Only a successful CoInitializeEx, S_FALSE included, may be balanced by CoUninitialize. If it
    // failed, the mix is still attempted.
    if (SUCCEEDED(hrCom)) {
        CoUninitialize();
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    // Installed before any work, so that the handlers are in place before a temporary file can
    // exist.
    InstallInterruptHandlers();
    const int rc = CheckStandardOutput(Run(argc, argv));
    // Catches an interruption that came after the last test in Run, for instance while the summary
    // was being written.
    if (InterruptRequested()) {
        ExitInterrupted();
    }
    return rc;
}
