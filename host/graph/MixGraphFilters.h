// CMixGraphFilters: the filters of one mix graph (see MixGraph.h): the mixer
// from its module, the WAV writer, the pacing silence and one WAV source per
// input. Created, added to a graph and connected; stopped after the run, and
// then asked why it failed. The graph's references keep the filters alive
// until the graph lets them go; this object's are released first.
#pragma once

#include <string>
#include <vector>

#include "dsbase/ComPtr.h"
#include "host/filters/SilenceSourceFilter.h"
#include "host/filters/WavSourceFilter.h"
#include "host/filters/WavWriterFilter.h"
#include "host/graph/MixGraph.h"
#include "host/graph/MixerModule.h"
#include "korvo/korvo_mixer.h"

class CMixGraphFilters {
public:
    // settings must outlive this object.
    explicit CMixGraphFilters(const MixGraphSettings& settings) : m_settings(settings) {}
    CMixGraphFilters(const CMixGraphFilters&) = delete;
    CMixGraphFilters& operator=(const CMixGraphFilters&) = delete;

    // Every filter; on failure *pError says which one failed and why.
    HRESULT Create(const CMixerModule& module, MixGraphError* pError);
    // Adds every filter to pGraph, downstream first, and connects them: the
    // main input first, then the output, then the mixing inputs in the order
    // of their positions, each with its source's PCM type.
    HRESULT Connect(IFilterGraph* pGraph, MixGraphError* pError);

    // Registers the callback with the mixer (NULL: none).
    void SetMixCallback(IMixBufferCallback* pCallback);
    // The mixer's wait limit, in milliseconds.
    void SetMaxWait(DWORD dwMilliseconds);
    // The mixer's figures into *pResult: the filter's and those of the
    // mixing inputs that the inputs feed.
    void ReadStatistics(MixGraphResult* pResult) const;
    // Every source driven by the caller (lock step) or by its own thread.
    // Only while stopped.
    void SetCallerDriven(bool bCallerDriven);
    // Stops every filter that is not stopped, pausing running ones first,
    // each pass downstream first: the writer, the mixer, the sources.
    void StopAll();
    // The error that best explains a failed run: the writer's or a source's
    // own reason first, graphReason otherwise. After StopAll.
    void Explain(const std::string& graphReason, MixGraphError* pError) const;

    IBaseFilter* Mixer() const { return m_pMixer.Get(); }
    CWavWriterFilter* Writer() const { return m_pWriter.Get(); }
    CSilenceSourceFilter* Pacing() const { return m_pSilence.Get(); }
    // In the order of the inputs, which is that of the mixing inputs.
    const std::vector<ComPtr<CWavSourceFilter>>& Sources() const { return m_sources; }

private:
    HRESULT ConnectToMixer(IFilterGraph* pGraph, IPin* pOut, const CMediaType& mt, LPCWSTR pInName,
                           const std::string& what, MixGraphError* pError);

    const MixGraphSettings& m_settings;
    ComPtr<IBaseFilter> m_pMixer;
    ComPtr<IKorvoAudioMixerCallback> m_pMixControl;
    ComPtr<IKorvoAudioMixerStatistics> m_pMixStatistics;
    ComPtr<CWavWriterFilter> m_pWriter;
    ComPtr<CSilenceSourceFilter> m_pSilence;
    std::vector<ComPtr<CWavSourceFilter>> m_sources;
};
