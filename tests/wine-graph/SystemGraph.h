// The mixer as a host meets it under Windows: loaded from the built module,
// inserted into the system's filter graph manager (CLSID_FilterGraph) and fed
// by the system's own filters, one File Source (Async.) and WAVE Parser per
// WAV file. The first file feeds the main input, the others mixing inputs 0,
// 1, ... in order; the output goes to a CTestSinkFilter, or as in a player to
// the system's Sample Grabber and Null Renderer.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "GrabbedSamples.h"
#include "dsbase/ComPtr.h"
#include "host/graph/HrText.h"
#include "host/graph/MixerModule.h"
#include "korvo/korvo_mixer.h"
#include "platform/platform.h"
#include "testkit/TestSinkFilter.h"
#include "testkit/TestSourceFilter.h"

// Bound of every wait on the graph: long enough for a loaded CI machine
// under Wine, short enough that a hang fails the case.
constexpr auto kGraphDeadline = std::chrono::milliseconds(20000);

// The built mixer module's Windows path (drive Z: is the root of the Linux
// file system under Wine).
std::wstring MixerModulePath();

class CSystemMixGraph {
public:
    // Where the mixer's output goes, and how the graph is paced.
    enum class Output {
        // The test sink, no clock: the parsers deliver as fast as they can,
        // and the sink's EC_COMPLETE reaches the event queue itself.
        TestSink,
        // The system's Sample Grabber (calling CGrabbedSamples) and Null
        // Renderer, the graph's default clock: the main stream plays in real
        // time, the manager completes the run when its renderer does, and its
        // IMediaSeeking reaches the mixer through the renderer.
        SystemRenderer,
    };

    explicit CSystemMixGraph(CMixerModule* pModule) : m_pModule(pModule) {}
    // Stops the graph (bounded), takes every filter out and releases them,
    // unless a stop hung: then everything is left as it is.
    ~CSystemMixGraph();
    CSystemMixGraph(const CSystemMixGraph&) = delete;
    CSystemMixGraph& operator=(const CSystemMixGraph&) = delete;

    // The graph, a new mixer from the module (loaded from MixerModulePath
    // unless it is already) and the output's filters; then for each file
    // (Windows path) a File Source (Async.) loading it and a WAVE Parser,
    // connected through the mixer's pins in the order a host uses: main
    // input, output, then the mixing inputs in position order. On failure
    // Error() says what.
    HRESULT Build(const std::vector<std::wstring>& files, Output output = Output::TestSink);
    const std::string& Error() const { return m_error; }
    // After Build: a source of our own offering the files' format (PCM,
    // stereo, 16-bit, 44.1 kHz) that never streams, connected to the next
    // mixing input: an input that a pass with a callback waits for in vain.
    HRESULT ConnectSilentMixingInput();

    // After Build: a File Source (Async.) loading file and a WAVE Parser in
    // the graph, connected to each other but not to the mixer; the parser's
    // output pin in *ppOutput (AddRef'd).
    HRESULT AddUnconnectedFile(const std::wstring& file, IPin** ppOutput);

    IGraphBuilder* Graph() const { return m_graph.Get(); }
    IBaseFilter* Mixer() const { return m_mixer.Get(); }
    IKorvoAudioMixerCallback* MixControl() const { return m_mixControl.Get(); }
    IKorvoAudioMixerStatistics* Statistics() const { return m_statistics.Get(); }
    // Output::TestSink only (NULL otherwise).
    CTestSinkFilter* Sink() const { return m_sink.Get(); }
    // Output::SystemRenderer only: what passed the Sample Grabber.
    const CGrabbedSamples& Grabbed() const { return *m_grabbed; }
    // The graph manager's own IMediaSeeking, as a player uses it.
    HRESULT GraphSeeking(ComPtr<IMediaSeeking>* pSeeking) const;
    // The graph manager's SetPositions to the start (the stop position
    // unchanged) on a thread of its own, waited for up to timeout: its result
    // and in *pElapsed how long it took, or E_ABORT if it did not return in
    // time (the graph is then given up, as after a stop that hangs).
    HRESULT SeekToStart(std::chrono::milliseconds timeout, std::chrono::milliseconds* pElapsed);
    // The wave format of the output pin's connection type, which is what a
    // host hands to CPcmMixer; false if the pin has none.
    bool OutputFormat(WAVEFORMATEX* pFormat) const;

    // Drops the events of earlier runs, then IMediaControl::Run (S_FALSE
    // under Wine: the run completes on the graph's own threads).
    HRESULT Run();
    // Drops every event queued so far.
    void DropEvents();
    // Reads the event queue until the run is complete (true), an abort event,
    // or the deadline (false, with *pReason). The queue is read with GetEvent,
    // not WaitForCompletion, which after a re-run answers at once with the
    // previous run's completion. Complete means EC_COMPLETE, or the test
    // sink's own record of end-of-stream: the sink sends EC_COMPLETE as soon as it
    // sees end-of-stream, also while the graph is still pausing on its way to
    // running, and Wine's graph drops the events queued before it runs.
    bool WaitForComplete(std::string* pReason, std::chrono::milliseconds timeout = kGraphDeadline);
    // IMediaControl::Stop on a thread of its own, waited for up to the
    // deadline: its result, or E_ABORT if it did not return in time (the
    // graph is then given up: never touched or released again).
    HRESULT Stop(std::chrono::milliseconds timeout = kGraphDeadline);

private:
    struct CFileChain {
        ComPtr<IBaseFilter> reader;
        ComPtr<IBaseFilter> parser;
    };

    HRESULT AddFileChain(const std::wstring& file, CFileChain* pChain);
    HRESULT AddOutputFilters(Output output);
    HRESULT ConnectOutput();
    HRESULT Fail(HRESULT hr, const std::string& what);
    void Abandon();

    CMixerModule* const m_pModule;
    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IMediaControl> m_control;
    ComPtr<IMediaEvent> m_event;
    ComPtr<IBaseFilter> m_mixer;
    ComPtr<IKorvoAudioMixerCallback> m_mixControl;
    ComPtr<IKorvoAudioMixerStatistics> m_statistics;
    ComPtr<CTestSinkFilter> m_sink;
    ComPtr<IBaseFilter> m_grabber;
    ComPtr<IBaseFilter> m_renderer;
    ComPtr<CTestSourceFilter> m_silent;
    // Held apart so that an abandoned graph's threads never call freed memory.
    std::unique_ptr<CGrabbedSamples> m_grabbed = std::make_unique<CGrabbedSamples>();
    std::vector<CFileChain> m_chains;
    bool m_bWedged = false;  // a stop did not return: leave everything alone
    std::string m_error;
};

// The pin of pFilter whose name is pName (AddRef'd into *ppPin), or the first
// pin of direction dir when pName is NULL.
HRESULT FindPin(IBaseFilter* pFilter, LPCWSTR pName, PIN_DIRECTION dir, IPin** ppPin);
