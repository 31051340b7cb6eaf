// Benchmarks of the mixer's streaming path: the mixing step with every buffer
// ready (no wait), against the floor of its memory work; a mixing input's
// Receive; and the PCM kernels per sample width, scalar against vectorised,
// and CPcmMixer's MixBuffer with and without its peak meter.
// Every case reports bytes/s and audio-seconds per second (one step or call
// is 10 ms of audio). After the run a table gives each step's time as a
// multiple of the floor's.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "bench/BenchGraph.h"
#include "bench/FloorKernel.h"
#include "host/pcm/PcmKernels.h"
#include "korvo/pcm_mixer.h"
#include "platform/platform.h"

namespace {

// 10 ms of 16-bit stereo at 48 kHz.
constexpr LONG kBufferBytes = 1920;
constexpr double kBufferSeconds = 0.010;
const int kInputCounts[] = {1, 3, 9};

void ReportRates(benchmark::State& state, double bytesPerIteration) {
    const double iterations = static_cast<double>(state.iterations());
    state.counters["bytes_per_second"] = benchmark::Counter(
        iterations * bytesPerIteration, benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
    state.counters["audio_s_per_s"] =
        benchmark::Counter(iterations * kBufferSeconds, benchmark::Counter::kIsRate);
}

WAVEFORMATEX BenchFormat(uint16_t wBitsPerSample) {
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 48000;
    wfx.wBitsPerSample = wBitsPerSample;
    wfx.nBlockAlign = static_cast<WORD>(2 * wBitsPerSample / 8);
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
    return wfx;
}

// CPcmMixer with its fastest kernel, CPcmMixer kept to SSE2, or a callback
// that does nothing.
enum class Callback { kPcmMixer, kPcmMixerSse2, kEmpty };

// One 10 ms step through the filter: a Receive on every mixing input, then
// the main input's, whose pass calls the callback once per input. Bytes: the
// mixing inputs' buffers.
void BM_MixStep(benchmark::State& state, Callback callback, int cInputs) {
    CBenchMixer bench;
    HRESULT hr = bench.Start(cInputs, BenchPcmType(), kBufferBytes);
    CPcmMixer* pMixer = nullptr;
    WAVEFORMATEX wfx = BenchFormat(16);
    CEmptyMixCallback empty;
    if (SUCCEEDED(hr) && callback != Callback::kEmpty) {
        hr = CPcmMixer::Create(&wfx, &pMixer);
    }
    if (FAILED(hr)) {
        state.SkipWithError("the bench cannot be built");
        return;
    }
    bench.Control()->SetMixCallback(pMixer ? static_cast<IMixBufferCallback*>(pMixer) : &empty);
    korvo::pcm::LimitKernelSet(callback == Callback::kPcmMixerSse2 ? korvo::pcm::KernelSet::kSse2
                                                                   : korvo::pcm::KernelSet::kAvx2);
    for (auto _ : state) {
        if (bench.Step() != S_OK) {
            state.SkipWithError("a step failed");
            break;
        }
    }
    if (bench.Sink()->Received() != static_cast<uint64_t>(state.iterations())) {
        state.SkipWithError("an output went missing");
    }
    korvo::pcm::LimitKernelSet(korvo::pcm::KernelSet::kAvx2);
    ReportRates(state, static_cast<double>(cInputs) * kBufferBytes);
    bench.Control()->SetMixCallback(nullptr);
    bench.Stop();
    if (pMixer) {
        pMixer->Release();
    }
}

enum class Floor { kPlain, kSse2 };

void BM_Floor(benchmark::State& state, Floor floor, int cInputs) {
    std::vector<std::vector<uint8_t>> inputs(static_cast<size_t>(cInputs),
                                             std::vector<uint8_t>(kBufferBytes));
    std::vector<const uint8_t*> apIn;
    uint32_t x = 1;
    for (auto& input : inputs) {
        for (uint8_t& b : input) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<uint8_t>(x >> 24);
        }
        apIn.push_back(input.data());
    }
    CFloorKernel kernel(cInputs, kBufferBytes);
    for (auto _ : state) {
        if (floor == Floor::kSse2) {
            kernel.StepSse2(apIn.data());
        } else {
            kernel.StepPlain(apIn.data());
        }
        benchmark::DoNotOptimize(kernel.Output());
        benchmark::ClobberMemory();
    }
    ReportRates(state, static_cast<double>(cInputs) * kBufferBytes);
}

// One sample into a mixing input: the base checks, the slot's zero fill and
// copy, the append; and the removal that a pass would make.
void BM_MixingInputReceive(benchmark::State& state) {
    CBenchMixer bench;
    if (FAILED(bench.Start(1, BenchPcmType(), kBufferBytes))) {
        state.SkipWithError("the bench cannot be built");
        return;
    }
    CBenchSource* const pSource = bench.MixSource(0);
    CMixerFilterMixingInputPin* const pPin = bench.MixPin(0);
    for (auto _ : state) {
        if (pSource->Send() != S_OK || !pPin->DiscardOldestBuffer()) {
            state.SkipWithError("the sample was not queued");
            break;
        }
    }
    ReportRates(state, kBufferBytes);
    bench.Stop();
}

// The scalar reference, the fastest path, or the 16-bit SSE2 or AVX2 path.
enum class Kernel { kScalar, kFastest, kSse2, kAvx2 };

size_t RunKernel(Kernel kernel, int cbSample, const uint8_t* pIn, uint8_t* pOut, size_t cSamples) {
    namespace pcm = korvo::pcm;
    switch (kernel) {
        case Kernel::kScalar:
            return pcm::MixSamplesScalar(cbSample, pIn, pOut, cSamples, pcm::kUnityGain);
        case Kernel::kSse2:
            return pcm::MixSamples16Sse2(pIn, pOut, cSamples, pcm::kUnityGain);
        case Kernel::kAvx2:
            return pcm::MixSamples16Avx2(pIn, pOut, cSamples, pcm::kUnityGain);
        case Kernel::kFastest:
            break;
    }
    return pcm::MixSamples(cbSample, pIn, pOut, cSamples, pcm::kUnityGain);
}

// The kernel that adds one 10 ms buffer of one input at unity gain.
void BM_PcmKernel(benchmark::State& state, Kernel kernel, int cbSample) {
    if ((kernel == Kernel::kSse2 && !korvo::pcm::HaveSse2()) ||
        (kernel == Kernel::kAvx2 && !korvo::pcm::HaveAvx2())) {
        state.SkipWithError("not on this processor");
        return;
    }
    const size_t cSamples = 960;  // stereo at 48 kHz
    std::vector<uint8_t> in(cSamples * static_cast<size_t>(cbSample));
    std::vector<uint8_t> out(in.size());
    uint32_t x = 7;
    for (uint8_t& b : in) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 26);  // quiet: no clipping on a few adds
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(RunKernel(kernel, cbSample, in.data(), out.data(), cSamples));
        benchmark::ClobberMemory();
        // Keep the sum from running into the rails, where clipping would
        // change the work.
        if ((state.iterations() & 63) == 0) {
            std::fill(out.begin(), out.end(), uint8_t{0});
        }
    }
    ReportRates(state, static_cast<double>(in.size()));
}

// CPcmMixer::MixBuffer per width: the kernel behind the callback interface,
// with its format, gain and mute handling, and with bMetered its peak meter.
void BM_PcmMixerBuffer(benchmark::State& state, int wBitsPerSample, bool bMetered) {
    WAVEFORMATEX wfx = BenchFormat(static_cast<uint16_t>(wBitsPerSample));
    CPcmMixer* pMixer = nullptr;
    if (FAILED(CPcmMixer::Create(&wfx, &pMixer))) {
        state.SkipWithError("no mixer");
        return;
    }
    pMixer->SetPeakMetering(bMetered);
    const LONG cb = static_cast<LONG>(wfx.nAvgBytesPerSec / 100);
    std::vector<BYTE> in(static_cast<size_t>(cb), BYTE{3});
    std::vector<BYTE> out(static_cast<size_t>(cb), BYTE{0});
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            pMixer->MixBuffer(in.data(), cb, 0, out.data(), reinterpret_cast<BYTE*>(&wfx), cb));
        benchmark::ClobberMemory();
        if ((state.iterations() & 63) == 0) {
            std::fill(out.begin(), out.end(), BYTE{0});
        }
    }
    ReportRates(state, cb);
    pMixer->Release();
}

// How loud the inputs of a pass are: quiet ones never clip in their sum,
// loud ones (each at full scale) clip in most samples.
enum class Loudness { kQuiet, kLoud };

std::vector<BYTE> BenchSignal(LONG cb, uint32_t seed, Loudness loudness) {
    std::vector<BYTE> bytes(static_cast<size_t>(cb));
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        x = x * 1664525u + 1013904223u;
        const int32_t full = static_cast<int32_t>(x >> 16) - 32768;
        const int32_t v = loudness == Loudness::kLoud ? full : full / 16;
        bytes[i] = static_cast<BYTE>(v & 0xFF);
        bytes[i + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
    }
    return bytes;
}

// One pass of CPcmMixer as the filter makes it: the output cleared, then a
// MixBuffer per input. 16-bit stereo at 48 kHz, 10 ms buffers; the exact
// sum against the sequential mode.
void BM_PcmMixerPass(benchmark::State& state, CPcmMixer::Mode mode, int cInputs,
                     Loudness loudness) {
    WAVEFORMATEX wfx = BenchFormat(16);
    CPcmMixer* pMixer = nullptr;
    if (FAILED(CPcmMixer::Create(&wfx, mode, kBufferBytes, &pMixer))) {
        state.SkipWithError("no mixer");
        return;
    }
    std::vector<std::vector<BYTE>> inputs;
    for (int k = 0; k < cInputs; ++k) {
        inputs.push_back(BenchSignal(kBufferBytes, static_cast<uint32_t>(k + 1), loudness));
    }
    std::vector<BYTE> out(kBufferBytes);
    for (auto _ : state) {
        std::memset(out.data(), 0, out.size());
        for (int k = 0; k < cInputs; ++k) {
            pMixer->MixBuffer(inputs[static_cast<size_t>(k)].data(), kBufferBytes, k, out.data(),
                              reinterpret_cast<BYTE*>(&wfx), kBufferBytes);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    ReportRates(state, static_cast<double>(cInputs) * kBufferBytes);
    pMixer->Release();
}

// One 10 ms buffer of one input in another format than the output's (16-bit
// stereo at 48 kHz), converted as it is added, against a matching one.
struct InputFormatCase {
    const char* name;
    WORD wBitsPerSample;
    WORD nChannels;
};

const InputFormatCase kInputFormats[] = {
    {"matching", 16, 2},  {"mono", 16, 1},     {"24bit", 24, 2},
    {"5.1-24bit", 24, 6}, {"8bit-mono", 8, 1},
};

// kernels: kAvx2 is the fastest this processor has; kSse2 what one without
// AVX2 runs.
void BM_PcmMixerInputFormat(benchmark::State& state, CPcmMixer::Mode mode,
                            const InputFormatCase& input, korvo::pcm::KernelSet kernels) {
    WAVEFORMATEX out = BenchFormat(16);
    WAVEFORMATEX in = out;
    in.nChannels = input.nChannels;
    in.wBitsPerSample = input.wBitsPerSample;
    in.nBlockAlign = static_cast<WORD>(in.nChannels * in.wBitsPerSample / 8);
    in.nAvgBytesPerSec = in.nSamplesPerSec * in.nBlockAlign;
    CPcmMixer* pMixer = nullptr;
    if (FAILED(CPcmMixer::Create(&out, mode, kBufferBytes, &pMixer)) ||
        FAILED(pMixer->SetInputFormat(0, &in))) {
        state.SkipWithError("no mixer");
        return;
    }
    const LONG cbIn = static_cast<LONG>(in.nAvgBytesPerSec / 100);
    const std::vector<BYTE> data = BenchSignal(cbIn, 3, Loudness::kQuiet);
    std::vector<BYTE> buffer(kBufferBytes);
    korvo::pcm::LimitKernelSet(kernels);
    for (auto _ : state) {
        std::memset(buffer.data(), 0, buffer.size());
        pMixer->MixBuffer(const_cast<BYTE*>(data.data()), cbIn, 0, buffer.data(),
                          reinterpret_cast<BYTE*>(&out), kBufferBytes);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    korvo::pcm::LimitKernelSet(korvo::pcm::KernelSet::kAvx2);
    ReportRates(state, kBufferBytes);
    pMixer->Release();
}

struct InputFormatMode {
    const char* name;
    CPcmMixer::Mode mode;
    korvo::pcm::KernelSet kernels;
};

const InputFormatMode kInputFormatModes[] = {
    {"ExactSum", CPcmMixer::Mode::kExactSum, korvo::pcm::KernelSet::kAvx2},
    {"Sequential", CPcmMixer::Mode::kSequential, korvo::pcm::KernelSet::kAvx2},
    {"ExactSumSse2", CPcmMixer::Mode::kExactSum, korvo::pcm::KernelSet::kSse2},
};

void RegisterAll() {
    for (int n : kInputCounts) {
        const std::string suffix = "/inputs:" + std::to_string(n);
        benchmark::RegisterBenchmark(("MixStep/PcmMixer" + suffix).c_str(), BM_MixStep,
                                     Callback::kPcmMixer, n);
        benchmark::RegisterBenchmark(("MixStep/PcmMixerSse2" + suffix).c_str(), BM_MixStep,
                                     Callback::kPcmMixerSse2, n);
        benchmark::RegisterBenchmark(("MixStep/EmptyCallback" + suffix).c_str(), BM_MixStep,
                                     Callback::kEmpty, n);
        benchmark::RegisterBenchmark(("Floor/Sse2" + suffix).c_str(), BM_Floor, Floor::kSse2, n);
        benchmark::RegisterBenchmark(("Floor/Plain" + suffix).c_str(), BM_Floor, Floor::kPlain, n);
    }
    benchmark::RegisterBenchmark("MixingInput/Receive", BM_MixingInputReceive);
    for (int cbSample = 1; cbSample <= 4; ++cbSample) {
        const std::string suffix = "/bits:" + std::to_string(8 * cbSample);
        benchmark::RegisterBenchmark(("PcmKernel/Scalar" + suffix).c_str(), BM_PcmKernel,
                                     Kernel::kScalar, cbSample);
        if (cbSample == 2) {
            benchmark::RegisterBenchmark(("PcmKernel/Sse2" + suffix).c_str(), BM_PcmKernel,
                                         Kernel::kSse2, cbSample);
            benchmark::RegisterBenchmark(("PcmKernel/Avx2" + suffix).c_str(), BM_PcmKernel,
                                         Kernel::kAvx2, cbSample);
        }
        benchmark::RegisterBenchmark(("PcmKernel/Fastest" + suffix).c_str(), BM_PcmKernel,
                                     Kernel::kFastest, cbSample);
        benchmark::RegisterBenchmark(("PcmMixer/MixBuffer" + suffix).c_str(), BM_PcmMixerBuffer,
                                     8 * cbSample, false);
        benchmark::RegisterBenchmark(("PcmMixer/MeteredMixBuffer" + suffix).c_str(),
                                     BM_PcmMixerBuffer, 8 * cbSample, true);
    }
    for (Loudness loudness : {Loudness::kQuiet, Loudness::kLoud}) {
        const std::string suffix =
            std::string(loudness == Loudness::kQuiet ? "/quiet" : "/loud") + "/inputs:9";
        benchmark::RegisterBenchmark(("PcmMixerPass/ExactSum" + suffix).c_str(), BM_PcmMixerPass,
                                     CPcmMixer::Mode::kExactSum, 9, loudness);
        benchmark::RegisterBenchmark(("PcmMixerPass/Sequential" + suffix).c_str(), BM_PcmMixerPass,
                                     CPcmMixer::Mode::kSequential, 9, loudness);
    }
    for (const InputFormatCase& input : kInputFormats) {
        for (const InputFormatMode& mode : kInputFormatModes) {
            const std::string name = std::string("PcmMixerInput/") + mode.name + "/" + input.name;
            benchmark::RegisterBenchmark(name.c_str(), BM_PcmMixerInputFormat, mode.mode, input,
                                         mode.kernels);
        }
    }
}

// The console report, and each case's time per iteration kept for the ratio
// table (the median when repetitions were asked for).
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved report stays plain text.
    CRatioReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.str();
            if (run.error_occurred) {
                continue;
            }
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") {
                    m_times[name] = run.GetAdjustedRealTime();
                    m_bMedian[name] = true;
                }
            } else if (!m_bMedian[name]) {
                m_times[name] = run.GetAdjustedRealTime();
            }
        }
    }

    // On the reporter's own stream, after its table.
    void PrintRatios() {
        std::ostream& out = GetOutputStream();
        char line[160];
        out << "\nStep time as a multiple of the SSE2 floor (same inputs, same binary):\n";
        std::snprintf(line, sizeof(line), "%-8s %14s %14s %14s\n", "inputs", "PcmMixer",
                      "PcmMixerSse2", "EmptyCallback");
        out << line;
        for (int n : kInputCounts) {
            const std::string suffix = "/inputs:" + std::to_string(n);
            const double floor = Time("Floor/Sse2" + suffix);
            const double mixer = Time("MixStep/PcmMixer" + suffix);
            const double mixerSse2 = Time("MixStep/PcmMixerSse2" + suffix);
            const double empty = Time("MixStep/EmptyCallback" + suffix);
            if (floor <= 0) {
                continue;
            }
            std::snprintf(line, sizeof(line), "%-8d %14.2f %14.2f %14.2f\n", n,
                          mixer > 0 ? mixer / floor : 0.0, mixerSse2 > 0 ? mixerSse2 / floor : 0.0,
                          empty > 0 ? empty / floor : 0.0);
            out << line;
        }
        const double floor9 = Time("Floor/Sse2/inputs:9");
        const double mixer9 = Time("MixStep/PcmMixer/inputs:9");
        if (floor9 > 0 && mixer9 > 0) {
            const double ratio = mixer9 / floor9;
            std::snprintf(line, sizeof(line),
                          "target: 9 inputs with CPcmMixer within 1.50 x the floor: %.2f x, %s\n",
                          ratio, ratio <= 1.5 ? "met" : "missed");
            out << line;
        }
        for (const char* loudness : {"quiet", "loud"}) {
            const std::string suffix = std::string("/") + loudness + "/inputs:9";
            const double exact = Time("PcmMixerPass/ExactSum" + suffix);
            const double sequential = Time("PcmMixerPass/Sequential" + suffix);
            if (exact > 0 && sequential > 0) {
                const double ratio = exact / sequential;
                std::snprintf(line, sizeof(line),
                              "target: exact sum within 1.50 x the sequential mode, 9 %s inputs: "
                              "%.2f x, %s\n",
                              loudness, ratio, ratio <= 1.5 ? "met" : "missed");
                out << line;
            }
        }
        for (const InputFormatMode& each : kInputFormatModes) {
            const char* const mode = each.name;
            const double matching = Time(std::string("PcmMixerInput/") + mode + "/matching");
            for (const InputFormatCase& input : kInputFormats) {
                const double t = Time(std::string("PcmMixerInput/") + mode + "/" + input.name);
                if (matching > 0 && t > 0 && std::string(input.name) != "matching") {
                    const double ratio = t / matching;
                    std::snprintf(line, sizeof(line),
                                  "target: %s input within 3.00 x a matching one (%s): %.2f x, "
                                  "%s\n",
                                  input.name, mode, ratio, ratio <= 3.0 ? "met" : "missed");
                    out << line;
                }
            }
        }
        out.flush();
    }

private:
    double Time(const std::string& name) const {
        const auto it = m_times.find(name);
        return it == m_times.end() ? 0.0 : it->second;
    }

    std::map<std::string, double> m_times;
    std::map<std::string, bool> m_bMedian;
};

}  // namespace

int main(int argc, char** argv) {
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    if (SUCCEEDED(hrCom)) {
        CoUninitialize();
    }
    return 0;
}
