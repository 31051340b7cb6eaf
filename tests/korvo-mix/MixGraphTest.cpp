// The mix graph runner with both pumps: the lock-step pump (one thread drives
// every source) and the threaded graph (a streaming thread per source) must
// make the filter call MixBuffer exactly once per input and buffer, and write
// the same bytes; the mixer's figures that the run hands back say the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/graph/MixGraph.h"
#include "korvo/pcm_mixer.h"
#include "platform/platform.h"
#include "testkit/CountingMixCallback.h"
#include "tests/host/WavBytes.h"
#include "tests/korvo-mix/RunProcess.h"

using namespace wavbytes;

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint16_t kChannels = 2;
constexpr uint32_t kFramesPerBuffer = kRate / 100;  // 10 ms buffers

// 16-bit noise loud enough that the sums clip, so that an input mixed twice
// or left out changes the bytes.
std::vector<uint8_t> Noise(uint32_t frames, uint32_t seed) {
    std::vector<uint8_t> bytes;
    uint32_t x = seed * 2654435761u + 7;
    for (uint32_t i = 0; i < frames * kChannels; ++i) {
        x = x * 1664525u + 1013904223u;
        const uint16_t v = static_cast<uint16_t>(x >> 16);
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    return bytes;
}

struct MixRun {
    HRESULT hr = E_FAIL;
    MixGraphError error;
    std::vector<uint8_t> output;
    std::vector<int> calls;  // per input
    int badInputs = 0;
    int callsOffCaller = 0;
    MixGraphResult result;
};

// pbStop: raised by the callback in its tenth call, when given.
MixRun Mix(const std::vector<std::string>& inputs, uint64_t cFrames, MixPump pump,
           const std::string& outputPath, std::atomic<bool>* pbStop = nullptr) {
    MixRun run;
    const WavFormat format = MakePcmFormat(kRate, kChannels, 16);
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = kChannels;
    wfx.nSamplesPerSec = kRate;
    wfx.nAvgBytesPerSec = format.nAvgBytesPerSec;
    wfx.nBlockAlign = format.nBlockAlign;
    wfx.wBitsPerSample = 16;
    CPcmMixer* pMixer = nullptr;
    if (FAILED(CPcmMixer::Create(&wfx, &pMixer))) {
        ADD_FAILURE() << "no mixer";
        return run;
    }
    {
        CCountingMixCallback callback(pMixer);
        callback.StopAfter(10, pbStop);
        MixGraphSettings settings;
        settings.inputs = inputs;
        settings.format = format;
        settings.cFrames = cFrames;
        settings.msBuffer = 10;
        settings.outputPath = outputPath;
        settings.pCallback = &callback;
        settings.modulePath = HostPath(KORVO_MIXER_MODULE);
        settings.pump = pump;
        // A pass left waiting fails the case instead of hanging it.
        settings.msStallTimeout = 10000;
        settings.pbStop = pbStop;
        run.hr = RunMixGraph(settings, &run.result, &run.error);
        for (size_t k = 0; k < inputs.size(); ++k) {
            run.calls.push_back(callback.Calls(k));
        }
        run.badInputs = callback.BadInputs();
        run.callsOffCaller = callback.CallsOffCaller();
    }
    pMixer->Release();
    run.output = ReadFile(outputPath);
    return run;
}

TEST(MixGraph, BothPumpsCallMixBufferOncePerInputAndBufferAndWriteTheSameBytes) {
    struct Case {
        const char* name;
        std::vector<uint32_t> lengths;  // frames per input
    };
    const std::vector<Case> cases = {
        // 441-frame buffers: remainders, an exact multiple, less than one
        // buffer, an empty input that only ever delivers its end-of-stream.
        {"remainders, exact multiple, empty", {1000, 882, 3, 0, 1500}},
        {"nine inputs ending together on a buffer boundary",
         {882, 882, 882, 882, 882, 882, 882, 882, 882}},
        {"the longest input first", {2000, 441, 442}},
        {"one input", {5}},
    };
    CTempDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> inputs;
        uint32_t longest = 0;
        for (size_t k = 0; k < c.lengths.size(); ++k) {
            inputs.push_back(dir.Path("in" + std::to_string(k) + ".wav"));
            ASSERT_TRUE(WriteFile(
                inputs.back(),
                PcmFile(kChannels, kRate, 16, Noise(c.lengths[k], static_cast<uint32_t>(k + 1)))));
            longest = std::max(longest, c.lengths[k]);
        }
        const MixRun lockStep = Mix(inputs, longest, MixPump::kLockStep, dir.Path("lockstep.wav"));
        const MixRun threaded = Mix(inputs, longest, MixPump::kThreaded, dir.Path("threaded.wav"));
        for (const MixRun* pRun : {&lockStep, &threaded}) {
            SCOPED_TRACE(pRun == &lockStep ? "lock step" : "threaded");
            ASSERT_EQ(pRun->hr, S_OK) << pRun->error.reason;
            ASSERT_EQ(pRun->calls.size(), c.lengths.size());
            const MixGraphResult& result = pRun->result;
            ASSERT_EQ(result.inputStatistics.size(), c.lengths.size());
            for (size_t k = 0; k < c.lengths.size(); ++k) {
                SCOPED_TRACE(::testing::Message() << "input " << k);
                const LONGLONG cBuffers = (c.lengths[k] + kFramesPerBuffer - 1) / kFramesPerBuffer;
                EXPECT_EQ(pRun->calls[k], cBuffers);
                const KORVO_MIXER_INPUT_STATISTICS& s = result.inputStatistics[k];
                EXPECT_EQ(s.cQueued, cBuffers);
                EXPECT_EQ(s.cMixed, cBuffers);
                EXPECT_EQ(s.cLate + s.cDiscarded + s.cDroppedByStop + s.cPending, 0);
                // (Where the lock-step pump itself runs on the caller's thread.)
                if (pRun == &lockStep && pRun->callsOffCaller == 0) {
                    EXPECT_EQ(s.cWaits + s.cHolds, 0) << "a lock-step run waits for nothing";
                }
            }
            const LONGLONG cMainBuffers = (longest + kFramesPerBuffer - 1) / kFramesPerBuffer;
            EXPECT_EQ(result.filterStatistics.cPasses, cMainBuffers);
            EXPECT_EQ(result.filterStatistics.cDelivered, cMainBuffers);
            EXPECT_EQ(pRun->badInputs, 0);
            EXPECT_EQ(pRun->output.size(), 44u + uint64_t{longest} * kChannels * 2);
        }
        EXPECT_TRUE(lockStep.output == threaded.output) << "the pumps wrote different bytes";
        // The lock-step pump runs every pass on the caller's thread, on
        // Windows too; the threaded graph on the pacing source's streaming
        // thread.
        EXPECT_EQ(lockStep.callsOffCaller, 0);
        EXPECT_GT(threaded.callsOffCaller, 0);
    }
}

TEST(MixGraph, AStopRequestEndsEitherPumpWithEAbort) {
    CTempDir dir;
    ASSERT_TRUE(dir.Ok());
    // Five thousand buffers, seconds of a threaded run; the request comes in
    // the tenth.
    const uint32_t frames = 5000 * kFramesPerBuffer;
    const std::string input = dir.Path("in.wav");
    ASSERT_TRUE(WriteFile(input, PcmFile(kChannels, kRate, 16, Noise(frames, 3))));
    for (const MixPump pump : {MixPump::kLockStep, MixPump::kThreaded}) {
        SCOPED_TRACE(pump == MixPump::kLockStep ? "lock step" : "threaded");
        std::atomic<bool> bStop{false};
        const MixRun run = Mix({input}, frames, pump, dir.Path("out.wav"), &bStop);
        EXPECT_EQ(run.hr, E_ABORT);
        EXPECT_EQ(run.error.reason, kStoppedReason);
        ASSERT_EQ(run.calls.size(), 1u);
        EXPECT_GE(run.calls[0], 10);
        EXPECT_LT(run.calls[0], 5000) << "the run went on to its end";
    }
}

}  // namespace
