// Builds and runs the graph that mixes WAV files through the mixer filter:
//
//   silence source ("Out") -> "XForm In"   mixer   "XForm Out" -> WAV writer
//   WAV source k   ("Out") -> "Mixing In 0k"
//
// The silence source paces the mixer's main input for the length of the
// longest input; each WAV file feeds one mixing input; the host's callback
// does the arithmetic. The mixer comes from its module loaded by path and
// asked for its class object directly (CMixerModule), so it need not be
// registered.
//
// Two ways to drive it. Lock step (RunLockStep): the calling thread delivers
// every buffer of every source itself, so that nothing ever waits, in a small
// graph of the kit's own that changes the filters' states in the order a
// graph manager uses, downstream first (CKitGraph). Threaded (RunThreaded):
// every source streams on a thread of its own, and the mixer's polling waits
// pace them against each other (what a live host does), in the system's
// filter graph manager on Windows and in the kit's graph elsewhere. Either
// way the graph has no reference clock, so it runs as fast as the files can
// be read and written; the filter does all its usual work, in the module
// the target loads, and the output has the same bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/wav/WavFormat.h"
#include "korvo/korvo_mixer.h"
#include "platform/platform.h"

enum class MixPump {
    kLockStep,  // one thread drives every source
    kThreaded,  // a streaming thread per source
};

struct MixGraphSettings {
    std::vector<std::string> inputs;  // 1 to 9 PCM WAV files
    // Each input's format as checked, in the order of inputs; empty: every
    // input has `format`. Every source connects with its own format.
    std::vector<WavFormat> inputFormats;
    WavFormat format;        // the output's; the pacing stream's too
    uint64_t cFrames = 0;    // length of the output: that of the longest input
    uint32_t msBuffer = 10;  // duration of every buffer but each stream's last
    // Written once, front to back, with the final sizes in its header from
    // the start: it may be a pipe or a device.
    std::string outputPath;
    // Registered with the mixer while the graph runs; not AddRef'd. Called on
    // the mixer's streaming thread.
    IMixBufferCallback* pCallback = nullptr;
    // The mixer module; empty: the one beside the running executable.
    std::string modulePath;
    MixPump pump = MixPump::kLockStep;
    // A run whose output does not grow (threaded) or whose pump makes no step
    // (lock step) for this long fails instead of hanging.
    uint32_t msStallTimeout = 30000;
    // Called on the calling thread about ten times a second while the graph
    // runs, with the bytes written so far.
    std::function<void(uint64_t cbWritten)> onProgress;
    // Once this reads true (set from any thread), the run stops within a
    // step of the lock-step pump or a tenth of a second of a threaded run
    // and fails with E_ABORT; NULL: never.
    const std::atomic<bool>* pbStop = nullptr;
    // The mixer's wait limit in milliseconds (IKorvoAudioMixerStatistics::
    // SetMaxWait); INFINITE, the default, waits for every buffer.
    DWORD dwMaxWait = INFINITE;
};

struct MixGraphResult {
    uint64_t cbWritten = 0;
    double peak = 0.0;  // largest sample magnitude of the output, 0..1 of full scale
    // The mixer's figures once the graph has stopped, also after a failed
    // run (cbSize 0 when they could not be read): the filter's, and one per
    // input in the order of the inputs.
    KORVO_MIXER_FILTER_STATISTICS filterStatistics = {};
    std::vector<KORVO_MIXER_INPUT_STATISTICS> inputStatistics;
};

// Where a failure lies, so that a caller can name the file and pick an exit code.
enum class MixGraphFault { kNone, kInput, kOutput, kGraph };

struct MixGraphError {
    MixGraphFault fault = MixGraphFault::kNone;
    std::string file;    // the input or output concerned, or empty
    std::string reason;  // one line
};

// Why a run that settings.pbStop ended failed.
constexpr const char kStoppedReason[] = "mixing stopped on request";

inline bool StopRequested(const MixGraphSettings& settings) {
    return settings.pbStop && settings.pbStop->load(std::memory_order_relaxed);
}

// Runs the graph to the end of the pacing stream. S_OK when the output file
// is complete; otherwise a failure code with *pError filled in, the graph
// stopped and torn down, and the output possibly partly written (the caller
// removes it). The calling thread needs COM initialised on Windows.
HRESULT RunMixGraph(const MixGraphSettings& settings, MixGraphResult* pResult,
                    MixGraphError* pError);
