// mix_host: a small complete host of the Korvo Audio Mixer filter.
//
//   mix_host OUT.wav IN.wav [IN.wav ...]     1 to 9 integer PCM files of one format
//
// It loads the mixer from the module beside the executable, paces the main
// input with silence as long as the longest file, feeds each file to a mixing
// input, lets CPcmMixer add them up and writes the result. On Windows the graph
// is the system's filter graph manager; the Linux build has none, so there it
// is the host kit's own graph, which changes the states in the manager's order.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "dsbase/ComPtr.h"
#include "host/filters/WavSourceFilter.h"
#include "host/graph/GraphControl.h"
#include "host/graph/GraphPins.h"
#include "host/graph/MixerModule.h"
#if defined(_WIN32)
#include "host/graph/SystemGraphControl.h"
#else
#include "host/graph/KitGraphControl.h"
#endif
#include "korvo/pcm_mixer.h"
#include "korvo/silence_source_filter.h"
#include "korvo/wav_writer_filter.h"

namespace {

constexpr uint32_t kBufferMs = 20;  // one buffer duration for every stream
constexpr auto kDeadline = std::chrono::seconds(60);

int Fail(const std::string& what, HRESULT hr = E_FAIL) {
    std::fprintf(stderr, "mix_host: %s (0x%08lX)\n", what.c_str(),
                 static_cast<unsigned long>(static_cast<uint32_t>(hr)));
    return 1;
}

// Waits for the writer's EC_COMPLETE; false at an abort event or the deadline.
bool WaitForCompletion(CGraphControl& graph) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
        LONG code = 0;
        LONG_PTR param1 = 0;
        if (graph.NextEvent(100, &code, &param1) == S_OK) {
            HRESULT hr = S_OK;
            std::string reason;
            if (code == EC_COMPLETE || IsAbortEvent(code, param1, &hr, &reason)) {
                return code == EC_COMPLETE;
            }
        }
    }
    return false;
}

int Mix(const std::string& outPath, const std::vector<std::string>& inPaths) {
    // The mixer, from the module beside us, registered or not. The module is
    // let go last, after every object of it.
    CMixerModule module;
    std::string reason;
    ComPtr<IBaseFilter> pMixer;
    ComPtr<IKorvoAudioMixerCallback> pControl;
    HRESULT hr = module.Load(MixerModuleBesideExecutable(), &reason);
    if (SUCCEEDED(hr)) {
        hr = module.CreateMixer(pMixer.ReleaseAndGetAddressOf(), &reason);
    }
    if (FAILED(hr)) {
        return Fail(reason, hr);
    }
    if (FAILED(hr = pMixer.As(IID_IKorvoAudioMixerCallback, &pControl))) {
        return Fail("the mixer has no IKorvoAudioMixerCallback", hr);
    }

    // One source per file, and silence as long as the longest for the main input.
    std::vector<ComPtr<CWavSourceFilter>> sources(inPaths.size());
    uint64_t cFrames = 0;
    for (size_t k = 0; k < inPaths.size(); ++k) {
        CWavSourceFilter* pSource = nullptr;
        if (FAILED(hr = CWavSourceFilter::Create(inPaths[k], kBufferMs, &pSource, &reason))) {
            return Fail(inPaths[k] + ": " + reason, hr);
        }
        sources[k].Attach(pSource);
        cFrames = std::max(cFrames, pSource->Frames());
        // A mixing input takes another rate or channel count, but nothing
        // converts it: every file must have the output's format.
        if (pSource->Format() != sources[0]->Format()) {
            return Fail(inPaths[k] + ": not of the first file's format");
        }
    }
    const WavFormat format = sources[0]->Format();
    CSilenceSourceFilter* pSilenceRaw = nullptr;
    CWavWriterFilter* pWriterRaw = nullptr;
    CSilenceSourceFilter::Create(format, cFrames, kBufferMs, &pSilenceRaw);
    CWavWriterFilter::Create(outPath, &format, &pWriterRaw);
    ComPtr<CSilenceSourceFilter> pSilence;
    ComPtr<CWavWriterFilter> pWriter;
    pSilence.Attach(pSilenceRaw);
    pWriter.Attach(pWriterRaw);
    if (!pSilence || !pWriter) {
        return Fail("out of memory", E_OUTOFMEMORY);
    }

    // The system's filter graph manager on Windows; the Linux build has none,
    // so there the kit's own graph. Made after the filters: it lets them go
    // before they are released.
#if defined(_WIN32)
    CSystemGraphControl graph;
#else
    CKitGraphControl graph;
#endif
    if (FAILED(hr = graph.Init(&reason))) {
        return Fail("no filter graph: " + reason, hr);
    }
    // Downstream first, as the kit's graph changes states in the order added.
    graph.Graph()->AddFilter(pWriter.Get(), L"writer");
    graph.Graph()->AddFilter(pMixer.Get(), L"mixer");
    graph.Graph()->AddFilter(pSilence.Get(), L"silence");
    for (auto& pSource : sources) {
        graph.Graph()->AddFilter(pSource.Get(), nullptr);
    }
    // Main input first, then the output, then the mixing inputs in position order.
    ComPtr<IPin> pMixerIn;
    ComPtr<IPin> pMixerOut;
    FindPinByName(pMixer.Get(), L"XForm In", pMixerIn.ReleaseAndGetAddressOf());
    FindPinByName(pMixer.Get(), L"XForm Out", pMixerOut.ReleaseAndGetAddressOf());
    hr = graph.Graph()->ConnectDirect(pSilence->OutputPin(), pMixerIn.Get(), nullptr);
    if (SUCCEEDED(hr)) {
        hr = graph.Graph()->ConnectDirect(pMixerOut.Get(), pWriter->InputPin(), nullptr);
    }
    for (size_t k = 0; k < sources.size() && SUCCEEDED(hr); ++k) {
        ComPtr<IPin> pIn;
        FindPinByName(pMixer.Get(), MixingPinName(k).c_str(), pIn.ReleaseAndGetAddressOf());
        hr = graph.Graph()->ConnectDirect(sources[k]->OutputPin(), pIn.Get(), nullptr);
    }

    // CPcmMixer is told the output's format, from the output pin's connection type.
    CMediaType mtOut;
    CPcmMixer* pPcm = nullptr;
    if (FAILED(hr) || FAILED(hr = pMixerOut->ConnectionMediaType(&mtOut)) ||
        FAILED(
            hr = CPcmMixer::Create(reinterpret_cast<const WAVEFORMATEX*>(mtOut.Format()), &pPcm))) {
        return Fail("cannot connect or mix " + format.Describe(), hr);
    }
    pControl->SetMixCallback(pPcm);
    const bool bDone = SUCCEEDED(graph.Run()) && WaitForCompletion(graph);
    graph.Stop();
    pControl->SetMixCallback(nullptr);  // once it returns, no pass uses pPcm
    const ULONGLONG cClipped = pPcm->GetClippedSamples();
    pPcm->Release();
    if (!bDone || !pWriter->IsComplete()) {
        return Fail("mixing did not complete " + pWriter->LastError());
    }
    std::printf("mix_host: %s: %zu input(s), %s, %llu frames, %llu clipped samples\n",
                outPath.c_str(), inPaths.size(), format.Describe().c_str(),
                static_cast<unsigned long long>(cFrames),
                static_cast<unsigned long long>(cClipped));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 2 + KORVO_MIXING_INPUTS) {
        std::fprintf(stderr, "usage: mix_host OUT.wav IN.wav [IN.wav ...] (1 to %d inputs)\n",
                     KORVO_MIXING_INPUTS);
        return 2;
    }
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int rc = Mix(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    if (SUCCEEDED(hrCom)) {
        CoUninitialize();  // every COM object is gone by now
    }
    return rc;
}
