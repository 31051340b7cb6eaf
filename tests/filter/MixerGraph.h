// The mixer's test bench: a mixer filter in a test graph, with a main source,
// mixing sources and a sink, connected through the real pin procedures.
//
// Samples are numbered so that a misaligned, skipped or repeated buffer shows:
// MixBytes(input, seq, cb) is unique per (input, seq) and says in its first
// two bytes which one it is.
#pragma once

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "dsbase/ComPtr.h"
#include "dsbase/MediaType.h"
#include "filter/KorvoAudioMixerFilter.h"
#include "mixpin/MixingInputPin.h"
#include "platform/platform.h"
#include "testkit/MixerStatistics.h"
#include "testkit/SampleDesc.h"
#include "testkit/TestGraph.h"
#include "testkit/TestSinkFilter.h"
#include "testkit/TestSourceFilter.h"
#include "testkit/WaitUntil.h"

// Bound of every wait in these tests: long enough for a loaded CI machine,
// short enough that a deadlock fails the case.
inline constexpr auto kDeadline = std::chrono::milliseconds(10000);
// How long a call must stay blocked to count as held back. A correct filter
// never releases it, so a slow machine cannot make the check fail.
inline constexpr auto kHeldFor = std::chrono::milliseconds(50);

// A new mixer through its create function, with one reference held by the
// result; *ppMixer (when given) receives the object itself, not AddRef'd.
ComPtr<IBaseFilter> CreateMixer(CKorvoAudioMixerFilter** ppMixer, LPUNKNOWN pOuter = NULL);

// Bytes of sample seq of mixing stream input: byte 0 is input, byte 1 is seq
// (mod 256), the rest a pattern of both.
std::vector<BYTE> MixBytes(int input, int seq, LONG cb);
// (input, seq) read back from such bytes; (-1, -1) for fewer than two bytes.
std::pair<int, int> MixTag(const std::vector<BYTE>& bytes);
// Sample seq of mixing stream input, as a source delivers it.
CSampleDesc MixSample(int input, int seq, LONG cb);
std::vector<CSampleDesc> MixSamples(int input, int firstSeq, int count, LONG cb);

// The filter's pin at position n as an IPin (not AddRef'd).
IPin* MixerPin(CKorvoAudioMixerFilter* pMixer, int n);

// True when f is ready within timeout.
template <class T>
bool ReadyWithin(std::future<T>& f, std::chrono::milliseconds timeout = kDeadline) {
    return f.wait_for(timeout) == std::future_status::ready;
}
// True when f is still running after kHeldFor.
template <class T>
bool StillHeld(std::future<T>& f) {
    return f.wait_for(kHeldFor) == std::future_status::timeout;
}

class CMixerGraph {
public:
    // The graph, a mixer and a sink, both in the graph, nothing connected.
    CMixerGraph();
    // Stops everything and breaks every connection.
    ~CMixerGraph();
    CMixerGraph(const CMixerGraph&) = delete;
    CMixerGraph& operator=(const CMixerGraph&) = delete;

    CKorvoAudioMixerFilter* Mixer() const { return m_pMixer; }
    IBaseFilter* MixerFilter() const { return m_mixer.Get(); }
    CTestSinkFilter* Sink() const { return m_sink.Get(); }
    CTestGraph* Graph() const { return m_graph.Get(); }
    CTestSourceFilter* MainSource() const { return m_main.Get(); }
    CTestSourceFilter* MixSource(int i) const { return m_mixSources[static_cast<size_t>(i)].Get(); }
    CMixerFilterMixingInputPin* MixPin(int k) const;
    // Main sample i through the pass to the sink on a thread of its own, for
    // a pass that may wait; DeliverMain waits for it (E_ABORT past
    // kDeadline).
    std::future<HRESULT> DeliverMainAsync(size_t i) {
        return std::async(std::launch::async, [this, i] { return m_main->Deliver(i); });
    }
    HRESULT DeliverMain(size_t i) {
        std::future<HRESULT> f = DeliverMainAsync(i);
        return ReadyWithin(f) ? f.get() : E_ABORT;
    }
    // Mixing input k's figures and the filter's, as a host reads them.
    KORVO_MIXER_INPUT_STATISTICS InputStats(int k) const {
        return MixInputStatistics(m_mixer.Get(), k);
    }
    KORVO_MIXER_FILTER_STATISTICS FilterStats() const { return MixerStatistics(m_mixer.Get()); }

    // A main source offering mt with these samples (which fix its buffer
    // size), connected to the main input.
    HRESULT ConnectMain(const CMediaType& mt, std::vector<CSampleDesc> samples,
                        LONG cbMinBuffer = 1);
    // The output to the sink.
    HRESULT ConnectOutput();
    // Main source and output together, PCM stereo 16-bit 44.1 kHz.
    HRESULT ConnectMainPath(std::vector<CSampleDesc> samples, LONG cbMinBuffer = 1);
    // A further mixing source offering mt, connected to mixing input k; its
    // index for MixSource is the number of mixing sources before it.
    HRESULT ConnectMixSource(int k, const CMediaType& mt, std::vector<CSampleDesc> samples);

private:
    ComPtr<CTestGraph> m_graph;
    ComPtr<IBaseFilter> m_mixer;
    CKorvoAudioMixerFilter* m_pMixer = NULL;
    ComPtr<CTestSinkFilter> m_sink;
    ComPtr<CTestSourceFilter> m_main;
    std::vector<ComPtr<CTestSourceFilter>> m_mixSources;
};
