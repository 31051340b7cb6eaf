// korvo_live_cost: what the mixer costs in a live call. A main source and N
// mixing sources deliver one 10 ms buffer each per tick of one clock, each on
// its own thread, into the filter (threaded, with its polling waits) and a
// sink; the program reports the process's CPU as a percentage of one core
// and the latency from a mixing buffer's arrival at its mixing input to the
// delivery of the output that contains it. A second run with the same
// sources wired straight to sinks gives what the sources cost by themselves,
// so that the difference is the mixer's.
//
//   korvo_live_cost [--seconds S] [--inputs N] [--spread] [--mixer-only]
//
// --spread staggers the mixing sources' ticks evenly over the buffer period
// (the main source first), so that every pass waits for inputs that are late:
// the case that costs most polling. Without it all sources tick together.
// From the mixer's statistics, the program also reports how long the passes
// waited for each mixing input.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchGraph.h"
#include "korvo/pcm_mixer.h"
#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr LONG kBufferBytes = 1920;  // 10 ms of 16-bit stereo at 48 kHz
constexpr auto kPeriod = std::chrono::milliseconds(10);

// CPU time of the whole process (every thread), in seconds.
double ProcessCpuSeconds() {
#if defined(_WIN32)
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
        return 0.0;
    }
    auto seconds = [](const FILETIME& ft) {
        const unsigned long long t =
            (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
        return static_cast<double>(t) / 1e7;
    };
    return seconds(kernel) + seconds(user);
#else
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
#endif
}

// A live source: a streaming thread that delivers buffer n at clock tick
// t0 + phase + n periods, stamping the time just before it hands the buffer
// to the downstream pin.
class CPacedSource {
public:
    CPacedSource(CBenchSource* pSource, size_t cBuffers)
        : m_pSource(pSource), m_arrivals(cBuffers) {}
    ~CPacedSource() { Join(); }

    void Start(Clock::time_point t0, Clock::duration phase) {
        m_thread = std::thread([this, t0, phase] { Stream(t0, phase); });
    }
    void Join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    bool Done() const { return m_bDone.load(); }
    size_t Delivered() const { return m_cDelivered.load(); }
    HRESULT Result() const { return m_hr.load(); }
    const std::vector<Clock::time_point>& Arrivals() const { return m_arrivals; }

private:
    void Stream(Clock::time_point t0, Clock::duration phase) {
        for (size_t n = 0; n < m_arrivals.size(); ++n) {
            std::this_thread::sleep_until(t0 + phase + n * kPeriod);
            m_arrivals[n] = Clock::now();
            const HRESULT hr = m_pSource->Send();
            if (hr != S_OK) {
                m_hr = hr;
                break;
            }
            m_cDelivered.store(n + 1);
        }
        m_bDone = true;
    }

    CBenchSource* const m_pSource;
    std::vector<Clock::time_point> m_arrivals;  // written by the thread, read after Join
    std::atomic<size_t> m_cDelivered{0};
    std::atomic<HRESULT> m_hr{S_OK};
    std::atomic<bool> m_bDone{false};
    std::thread m_thread;
};

struct Options {
    double seconds = 20.0;
    int cInputs = KORVO_MIXING_INPUTS;
    bool bSpread = false;
    bool bMixerOnly = false;
};

struct Measure {
    bool bOk = false;
    double cpuPercent = 0.0;
    double wallSeconds = 0.0;
    size_t cOutputs = 0;
    double latencyMedianMs = 0.0;
    double latencyP99Ms = 0.0;
    double latencyMaxMs = 0.0;
    // The mixer's figures at the end of the streaming.
    LONGLONG cPasses = 0;
    std::vector<KORVO_MIXER_INPUT_STATISTICS> inputs;
};

double Percentile(std::vector<double>* pValues, double q) {
    if (pValues->empty()) {
        return 0.0;
    }
    const size_t i = static_cast<size_t>(q * static_cast<double>(pValues->size() - 1) + 0.5);
    std::nth_element(pValues->begin(), pValues->begin() + static_cast<std::ptrdiff_t>(i),
                     pValues->end());
    return (*pValues)[i];
}

// Runs every source until it has delivered cBuffers (with a margin of time
// for a late end), then stops; CPU and wall time cover the streaming only.
bool RunSources(std::vector<std::unique_ptr<CPacedSource>>& sources,
                const std::vector<Clock::duration>& phases, size_t cBuffers, Measure* pMeasure) {
    const Clock::time_point t0 = Clock::now() + std::chrono::milliseconds(50);
    const double cpu0 = ProcessCpuSeconds();
    const Clock::time_point wall0 = Clock::now();
    for (size_t i = 0; i < sources.size(); ++i) {
        sources[i]->Start(t0, phases[i]);
    }
    const Clock::time_point deadline = t0 + cBuffers * kPeriod + std::chrono::seconds(5);
    bool bAllDone = false;
    while (!bAllDone && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bAllDone = std::all_of(sources.begin(), sources.end(),
                               [](const std::unique_ptr<CPacedSource>& p) { return p->Done(); });
    }
    const double cpu1 = ProcessCpuSeconds();
    const Clock::time_point wall1 = Clock::now();
    pMeasure->wallSeconds = std::chrono::duration<double>(wall1 - wall0).count();
    pMeasure->cpuPercent = 100.0 * (cpu1 - cpu0) / pMeasure->wallSeconds;
    return bAllDone;
}

// The sources straight into sinks: what they cost without a mixer.
Measure RunSourcesAlone(const Options& options, size_t cBuffers) {
    Measure measure;
    const CMediaType mt = BenchPcmType();
    std::vector<ComPtr<CBenchSource>> filters;
    std::vector<ComPtr<CBenchSink>> sinks;
    std::vector<std::unique_ptr<CPacedSource>> sources;
    std::vector<Clock::duration> phases;
    bool bOk = true;
    for (int i = 0; i <= options.cInputs && bOk; ++i) {
        ComPtr<CBenchSource> source = CBenchSource::Create(mt, kBufferBytes);
        ComPtr<CBenchSink> sink = CBenchSink::Create();
        bOk = source && sink && SUCCEEDED(source->OutputPin()->Connect(sink->InputPin(), &mt));
        if (bOk) {
            bOk = SUCCEEDED(sink->Pause()) && SUCCEEDED(source->Pause()) &&
                  SUCCEEDED(sink->Run(0)) && SUCCEEDED(source->Run(0)) &&
                  SUCCEEDED(source->Prepare(static_cast<uint32_t>(i + 1)));
        }
        if (bOk) {
            sources.push_back(std::make_unique<CPacedSource>(source.Get(), cBuffers));
            phases.push_back(options.bSpread ? kPeriod * i / (options.cInputs + 1)
                                             : Clock::duration::zero());
            filters.push_back(source);
            sinks.push_back(sink);
        }
    }
    if (bOk) {
        measure.bOk = RunSources(sources, phases, cBuffers, &measure);
    }
    for (auto& source : sources) {
        source->Join();
    }
    for (size_t i = 0; i < filters.size(); ++i) {
        filters[i]->Unprepare();
        sinks[i]->Stop();
        filters[i]->Stop();
        filters[i]->OutputPin()->Disconnect();
        sinks[i]->InputPin()->Disconnect();
    }
    measure.cOutputs = bOk ? cBuffers : 0;
    return measure;
}

Measure RunMixer(const Options& options, size_t cBuffers) {
    Measure measure;
    CBenchMixer bench;
    if (FAILED(bench.Start(options.cInputs, BenchPcmType(), kBufferBytes))) {
        std::fprintf(stderr, "korvo_live_cost: the mixer bench cannot be built\n");
        return measure;
    }
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 2;
    wfx.nSamplesPerSec = 48000;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = 192000;
    CPcmMixer* pMixer = nullptr;
    if (FAILED(CPcmMixer::Create(&wfx, &pMixer))) {
        return measure;
    }
    bench.Control()->SetMixCallback(pMixer);
    bench.Sink()->StartStamping(cBuffers);

    // The main source first, then the mixing sources in position order.
    std::vector<std::unique_ptr<CPacedSource>> sources;
    std::vector<Clock::duration> phases;
    sources.push_back(std::make_unique<CPacedSource>(bench.MainSource(), cBuffers));
    phases.push_back(Clock::duration::zero());
    for (int k = 0; k < options.cInputs; ++k) {
        sources.push_back(std::make_unique<CPacedSource>(bench.MixSource(k), cBuffers));
        phases.push_back(options.bSpread ? kPeriod * (k + 1) / (options.cInputs + 1)
                                         : Clock::duration::zero());
    }
    const bool bAllDone = RunSources(sources, phases, cBuffers, &measure);
    KORVO_MIXER_FILTER_STATISTICS filter = {};
    filter.cbSize = sizeof(filter);
    bench.Statistics()->GetFilterStatistics(&filter);
    measure.cPasses = filter.cPasses;
    for (int k = 0; k < options.cInputs; ++k) {
        KORVO_MIXER_INPUT_STATISTICS input = {};
        input.cbSize = sizeof(input);
        bench.Statistics()->GetInputStatistics(k, &input);
        measure.inputs.push_back(input);
    }
    if (!bAllDone) {
        // A source still waiting: the stop signal ends every wait, and the
        // sources' later deliveries are refused.
        bench.StopFilters();
    }
    for (auto& source : sources) {
        source->Join();
    }
    bench.Stop();
    bench.Control()->SetMixCallback(nullptr);
    pMixer->Release();

    // Output d holds buffer d of every mixing input: each pass takes the
    // oldest pending buffer of each, and no input ended or was skipped.
    const auto& stamps = bench.Sink()->Stamps();
    measure.cOutputs = static_cast<size_t>(bench.Sink()->Received());
    const size_t cOutputs = std::min(measure.cOutputs, cBuffers);
    std::vector<double> latencies;
    latencies.reserve(cOutputs * static_cast<size_t>(options.cInputs));
    for (size_t k = 1; k < sources.size(); ++k) {
        const auto& arrivals = sources[k]->Arrivals();
        const size_t cMixed = std::min(cOutputs, sources[k]->Delivered());
        for (size_t d = 0; d < cMixed; ++d) {
            latencies.push_back(
                std::chrono::duration<double, std::milli>(stamps[d] - arrivals[d]).count());
        }
    }
    measure.latencyMedianMs = Percentile(&latencies, 0.5);
    measure.latencyP99Ms = Percentile(&latencies, 0.99);
    measure.latencyMaxMs =
        latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end());
    measure.bOk = bAllDone && measure.cOutputs == cBuffers;
    return measure;
}

bool ParseOptions(int argc, char** argv, Options* pOptions) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            pOptions->seconds = std::atof(argv[++i]);
        } else if (arg == "--inputs" && i + 1 < argc) {
            pOptions->cInputs = std::atoi(argv[++i]);
        } else if (arg == "--spread") {
            pOptions->bSpread = true;
        } else if (arg == "--mixer-only") {
            pOptions->bMixerOnly = true;
        } else {
            return false;
        }
    }
    return pOptions->seconds > 0 && pOptions->cInputs >= 1 &&
           pOptions->cInputs <= KORVO_MIXING_INPUTS;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, &options)) {
        std::fprintf(stderr,
                     "usage: korvo_live_cost [--seconds S] [--inputs 1-%d] [--spread] "
                     "[--mixer-only]\n",
                     KORVO_MIXING_INPUTS);
        return 2;
    }
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const size_t cBuffers = static_cast<size_t>(options.seconds * 100.0 + 0.5);
    std::printf(
        "live: 1 main + %d mixing sources, 10 ms buffers of 16-bit stereo 48 kHz, "
        "%s ticks, %.1f s per run\n",
        options.cInputs, options.bSpread ? "staggered" : "common", options.seconds);
    Measure alone;
    if (!options.bMixerOnly) {
        alone = RunSourcesAlone(options, cBuffers);
        std::printf("sources alone:     CPU %6.2f %% of one core%s\n", alone.cpuPercent,
                    alone.bOk ? "" : " (INCOMPLETE)");
    }
    const Measure mixed = RunMixer(options, cBuffers);
    std::printf("through the mixer: CPU %6.2f %% of one core, %zu outputs%s\n", mixed.cpuPercent,
                mixed.cOutputs, mixed.bOk ? "" : " (INCOMPLETE)");
    if (!options.bMixerOnly) {
        std::printf("the mixer adds:    CPU %6.2f %% of one core\n",
                    mixed.cpuPercent - alone.cpuPercent);
    }
    std::printf(
        "latency, mixing buffer arrival to output delivery: median %.3f ms, p99 %.3f ms, "
        "max %.3f ms\n",
        mixed.latencyMedianMs, mixed.latencyP99Ms, mixed.latencyMaxMs);
    std::printf("target: median within one buffer plus one poll (11 ms): %s\n",
                mixed.latencyMedianMs <= 11.0 ? "met" : "missed");
    std::printf("the pass waited for each mixing input, over %lld passes:\n",
                static_cast<long long>(mixed.cPasses));
    std::printf("  input    waits   in all ms  per pass ms  longest ms\n");
    for (size_t k = 0; k < mixed.inputs.size(); ++k) {
        const KORVO_MIXER_INPUT_STATISTICS& s = mixed.inputs[k];
        const double msWaited = static_cast<double>(s.rtWaited) / 10000.0;
        std::printf("  %5zu %8lld %11.1f %12.3f %11.3f\n", k + 1, static_cast<long long>(s.cWaits),
                    msWaited, mixed.cPasses ? msWaited / static_cast<double>(mixed.cPasses) : 0.0,
                    static_cast<double>(s.rtLongestWait) / 10000.0);
    }
    if (SUCCEEDED(hrCom)) {
        CoUninitialize();
    }
    return mixed.bOk && (options.bMixerOnly || alone.bOk) ? 0 : 1;
}
