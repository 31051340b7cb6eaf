// mix_host: a small complete host of the Korvo Audio Mixer filter.
//
//   mix_host OUT.wav IN.wav [IN.wav ...]     1 to 9 integer PCM files of one format
//
// It loads the mixer from the module beside the executable, paces the main
// input with silence as long as the longest file, feeds each file to a mixing
// input, lets CPcmMixer add them up and writes the result. On Windows the graph
// is the system's filter graph manager; the Linux build has none, so there the
// pins are connected directly and the states changed in the manager's order.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "dsbase/ComPtr.h"
#include "host/filters/WavSourceFilter.h"
#include "host/graph/GraphPins.h"
#include "host/graph/MixerModule.h"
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

// The few graph operations a host needs. Filters are added downstream first.
class CGraph {
public:
    ~CGraph() { Release(); }
#if defined(_WIN32)
    HRESULT Init() {
        HRESULT hr =
            CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(m_pGraph.ReleaseAndGetAddressOf()));
        ComPtr<IMediaFilter> pMediaFilter;
        if (SUCCEEDED(hr) && SUCCEEDED(hr = m_pGraph.As(IID_IMediaControl, &m_pControl)) &&
            SUCCEEDED(hr = m_pGraph.As(IID_IMediaEvent, &m_pEvent)) &&
            SUCCEEDED(hr = m_pGraph.As(IID_IMediaFilter, &pMediaFilter))) {
            hr = pMediaFilter->SetSyncSource(nullptr);  // no clock: as fast as the files go
        }
        return hr;
    }
    HRESULT Add(IBaseFilter* pFilter) {
        return m_pGraph->AddFilter(pFilter, nullptr);
    }
    HRESULT Connect(IPin* pOut, IPin* pIn) {
        return m_pGraph->ConnectDirect(pOut, pIn, nullptr);
    }
    HRESULT Run() {
        return m_pControl->Run();
    }  // S_FALSE: it completes on its own threads
    bool WaitForCompletion(CWavWriterFilter*) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        long code = 0;
        LONG_PTR p1 = 0;
        LONG_PTR p2 = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (m_pEvent->GetEvent(&code, &p1, &p2, 100) == S_OK) {
                m_pEvent->FreeEventParams(code, p1, p2);
                if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
                    return code == EC_COMPLETE;
                }
            }
        }
        return false;
    }
    void Stop() {
        m_pControl->Stop();
    }
    // The manager's last reference breaks the connections and lets the filters go.
    void Release() {
        m_pEvent = nullptr;
        m_pControl = nullptr;
        m_pGraph = nullptr;
    }

private:
    ComPtr<IGraphBuilder> m_pGraph;
    ComPtr<IMediaControl> m_pControl;
    ComPtr<IMediaEvent> m_pEvent;
#else
    HRESULT Init() {
        return S_OK;
    }
    HRESULT Add(IBaseFilter* pFilter) {
        m_filters.emplace_back(pFilter);
        return S_OK;
    }
    HRESULT Connect(IPin* pOut, IPin* pIn) {
        m_pins.emplace_back(pOut);
        m_pins.emplace_back(pIn);
        return pOut->Connect(pIn, nullptr);
    }
    // Paused, then run, downstream first, as a filter graph manager does.
    HRESULT Run() {
        HRESULT hr = S_OK;
        for (auto& pFilter : m_filters) {
            hr = FAILED(hr) ? hr : pFilter->Pause();
        }
        for (auto& pFilter : m_filters) {
            hr = FAILED(hr) ? hr : pFilter->Run(0);
        }
        return hr;
    }
    // There is no event queue: the writer says when its file is complete.
    bool WaitForCompletion(CWavWriterFilter* pWriter) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!pWriter->IsComplete() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return pWriter->IsComplete();
    }
    // Running filters are paused before any is stopped.
    void Stop() {
        FILTER_STATE state = State_Stopped;
        for (auto& pFilter : m_filters) {
            if (SUCCEEDED(pFilter->GetState(0, &state)) && state == State_Running) {
                pFilter->Pause();
            }
        }
        for (auto& pFilter : m_filters) {
            pFilter->Stop();
        }
    }
    // Connected pins hold their peers, so both ends are disconnected.
    void Release() {
        for (auto& pPin : m_pins) {
            pPin->Disconnect();
        }
        m_pins.clear();
        m_filters.clear();
    }

private:
    std::vector<ComPtr<IBaseFilter>> m_filters;
    std::vector<ComPtr<IPin>> m_pins;
#endif
};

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

    CGraph graph;  // after the filters: it lets them go before they are released
    if (FAILED(hr = graph.Init())) {
        return Fail("no filter graph", hr);
    }
    graph.Add(pWriter.Get());
    graph.Add(pMixer.Get());
    graph.Add(pSilence.Get());
    for (auto& pSource : sources) {
        graph.Add(pSource.Get());
    }
    // Main input first, then the output, then the mixing inputs in position order.
    ComPtr<IPin> pMixerIn;
    ComPtr<IPin> pMixerOut;
    FindPinByName(pMixer.Get(), L"XForm In", pMixerIn.ReleaseAndGetAddressOf());
    FindPinByName(pMixer.Get(), L"XForm Out", pMixerOut.ReleaseAndGetAddressOf());
    hr = graph.Connect(pSilence->OutputPin(), pMixerIn.Get());
    if (SUCCEEDED(hr)) {
        hr = graph.Connect(pMixerOut.Get(), pWriter->InputPin());
    }
    for (size_t k = 0; k < sources.size() && SUCCEEDED(hr); ++k) {
        ComPtr<IPin> pIn;
        FindPinByName(pMixer.Get(), MixingPinName(k).c_str(), pIn.ReleaseAndGetAddressOf());
        hr = graph.Connect(sources[k]->OutputPin(), pIn.Get());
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
    const bool bDone = SUCCEEDED(graph.Run()) && graph.WaitForCompletion(pWriter.Get());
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
    if (argc < 3 || argc > 11) {
        std::fprintf(stderr, "usage: mix_host OUT.wav IN.wav [IN.wav ...] (1 to 9 inputs)\n");
        return 2;
    }
    const HRESULT hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const int rc = Mix(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    if (SUCCEEDED(hrCom)) {
        CoUninitialize();  // every COM object is gone by now
    }
    return rc;
}
