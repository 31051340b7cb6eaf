/*
 * Builds the mixer, the WAV writer, the pacing silence and one source per input, connects them in
 * the caller's graph, and passes settings in and figures and failures out around a run. Create
 * must succeed before Connect or any later method, because these use the filter and interface
 * pointers without checking them. The index k ties an input's parts together: its path in
 * m_settings.inputs, its source in m_sources, its mixing pin and its entry in inputStatistics.
 * Create and Connect answer the first failure with *pError filled in.
 */
#include "host/graph/MixGraphFilters.h"

#include "host/graph/GraphPins.h"
#include "host/graph/HrText.h"
#include "platform/HResultMacros.h"

namespace {

// A graph failure that no one file is to blame for.
HRESULT FailGraph(MixGraphError* pError, const std::string& reason, HRESULT hr) {
    *pError = {MixGraphFault::kGraph, std::string(), reason};
    // A success code such as S_FALSE becomes E_FAIL, so that a filled-in *pError never goes with a
    // success code.
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

HRESULT CMixGraphFilters::Create(const CMixerModule& module, MixGraphError* pError) {
    std::string reason;
    HRESULT hr = module.CreateMixer(m_pMixer.ReleaseAndGetAddressOf(), &reason);
    if (FAILED(hr)) {
        return FailGraph(pError, reason, hr);
    }
    hr = m_pMixer.As(IID_IKorvoAudioMixerCallback, &m_pMixControl);
    if (FAILED(hr)) {
        return FailGraph(pError, "the mixer has no IKorvoAudioMixerCallback", hr);
    }
    hr = m_pMixer.As(IID_IKorvoAudioMixerStatistics, &m_pMixStatistics);
    if (FAILED(hr)) {
        return FailGraph(pError, "the mixer has no IKorvoAudioMixerStatistics", hr);
    }

    CWavWriterFilter* pWriter = nullptr;
    hr = CWavWriterFilter::Create(m_settings.outputPath, &m_settings.format, &pWriter);
    if (FAILED(hr)) {
        return FailGraph(pError, "the WAV writer cannot be created", hr);
    }
    m_pWriter.Attach(pWriter);
    // The output's length is that of the pacing stream: the header is
    // written once, so that the output may be a pipe or a device.
    m_pWriter->SetDataBytes(m_settings.cFrames * m_settings.format.nBlockAlign);

    // The writer's data size and this stream's length both come from cFrames and must agree: 48000
    // frames of 4 bytes each make 192000 data bytes.
    CSilenceSourceFilter* pSilence = nullptr;
    hr = CSilenceSourceFilter::Create(m_settings.format, m_settings.cFrames, m_settings.msBuffer,
                                      &pSilence);
    if (FAILED(hr)) {
        return FailGraph(pError, "the silence source cannot be created", hr);
    }
    m_pSilence.Attach(pSilence);

    for (const std::string& input : m_settings.inputs) {
        CWavSourceFilter* pSourceRaw = nullptr;
        hr = CWavSourceFilter::Create(input, m_settings.msBuffer, &pSourceRaw, &reason);
        if (FAILED(hr)) {
            *pError = {MixGraphFault::kInput, input, reason};
            return hr;
        }
        ComPtr<CWavSourceFilter> pSource;
        pSource.Attach(pSourceRaw);
        // A source is pushed only once it has passed the check, so m_sources.size() is the index
        // of the input in hand: 2 for the third. An index past the end of inputFormats, as with an
        // empty list, falls back to the output's format.
        const WavFormat& expected = m_sources.size() < m_settings.inputFormats.size()
                                        ? m_settings.inputFormats[m_sources.size()]
                                        : m_settings.format;
        if (pSource->Format() != expected) {
            *pError = {MixGraphFault::kInput, input, "the format changed since it was checked"};
            return E_FAIL;
        }
        m_sources.push_back(pSource);
    }
    return S_OK;
}

HRESULT CMixGraphFilters::Connect(IFilterGraph* pGraph, MixGraphError* pError) {
    // Downstream first: the native graph changes states in this order.
    HRESULT hr = pGraph->AddFilter(m_pWriter.Get(), L"WAV writer");
    if (SUCCEEDED(hr)) {
        hr = pGraph->AddFilter(m_pMixer.Get(), L"Korvo Audio Mixer");
    }
    if (SUCCEEDED(hr)) {
        hr = pGraph->AddFilter(m_pSilence.Get(), L"Pacing silence");
    }
    for (size_t k = 0; k < m_sources.size() && SUCCEEDED(hr); ++k) {
        // The temporary name string lives until AddFilter returns. Names count from 1, so k = 0
        // gives "Input 1".
        hr = pGraph->AddFilter(m_sources[k].Get(), (L"Input " + std::to_wstring(k + 1)).c_str());
    }
    if (FAILED(hr)) {
        return FailGraph(pError, "a filter cannot join the graph (" + HrText(hr) + ")", hr);
    }

    RETURN_IF_FAILED(ConnectToMixer(pGraph, m_pSilence->OutputPin(), m_pSilence->MediaType(),
                                    L"XForm In", "the pacing stream", pError));
    ComPtr<IPin> pMixerOut;
    // The pacing stream's type is offered at the mixer's output too, so that the writer is
    // connected with the format of the main input.
    hr = FindPinByName(m_pMixer.Get(), L"XForm Out", pMixerOut.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) {
        hr =
            pGraph->ConnectDirect(pMixerOut.Get(), m_pWriter->InputPin(), &m_pSilence->MediaType());
    }
    if (FAILED(hr)) {
        return FailGraph(pError, "cannot connect the writer (" + HrText(hr) + ")", hr);
    }
    for (size_t k = 0; k < m_sources.size(); ++k) {
        RETURN_IF_FAILED(ConnectToMixer(pGraph, m_sources[k]->OutputPin(),
                                        m_sources[k]->MediaType(), MixingPinName(k).c_str(),
                                        m_settings.inputs[k], pError));
    }
    return S_OK;
}

// The text in what goes into the message only: a failure here is reported as kGraph with no file,
// even when what is an input's path.
HRESULT CMixGraphFilters::ConnectToMixer(IFilterGraph* pGraph, IPin* pOut, const CMediaType& mt,
                                         LPCWSTR pInName, const std::string& what,
                                         MixGraphError* pError) {
    ComPtr<IPin> pIn;
    HRESULT hr = FindPinByName(m_pMixer.Get(), pInName, pIn.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        return FailGraph(pError, "the mixer has no pin for " + what, hr);
    }
    hr = pGraph->ConnectDirect(pOut, pIn.Get(), &mt);
    if (FAILED(hr)) {
        return FailGraph(pError, "cannot connect " + what + " (" + HrText(hr) + ")", hr);
    }
    return S_OK;
}

void CMixGraphFilters::SetMixCallback(IMixBufferCallback* pCallback) {
    m_pMixControl->SetMixCallback(pCallback);
}

void CMixGraphFilters::SetMaxWait(DWORD dwMilliseconds) {
    m_pMixStatistics->SetMaxWait(dwMilliseconds);
}

void CMixGraphFilters::ReadStatistics(MixGraphResult* pResult) const {
    pResult->filterStatistics = {};
    // The size goes in before the call and back to 0 when the call fails, so a nonzero cbSize
    // marks figures that were read.
    pResult->filterStatistics.cbSize = sizeof(pResult->filterStatistics);
    if (FAILED(m_pMixStatistics->GetFilterStatistics(&pResult->filterStatistics))) {
        pResult->filterStatistics.cbSize = 0;
    }
    pResult->inputStatistics.assign(m_sources.size(), KORVO_MIXER_INPUT_STATISTICS{});
    for (size_t k = 0; k < m_sources.size(); ++k) {
        KORVO_MIXER_INPUT_STATISTICS& stats = pResult->inputStatistics[k];
        stats.cbSize = sizeof(stats);
        if (FAILED(m_pMixStatistics->GetInputStatistics(static_cast<LONG>(k), &stats))) {
            stats.cbSize = 0;
        }
    }
}

// The pacing stream and the sources change mode together, since the lock-step pump calls
// DeliverNext on each of them.
void CMixGraphFilters::SetCallerDriven(bool bCallerDriven) {
    m_pSilence->SetCallerDriven(bCallerDriven);
    for (const ComPtr<CWavSourceFilter>& pSource : m_sources) {
        pSource->SetCallerDriven(bCallerDriven);
    }
}

// The first pass pauses the filters still running, the second stops those not yet stopped: with
// the mixer running and a source paused, the mixer is paused first and then both are stopped.
// Results of Pause and Stop are ignored, so that one failure does not keep the remaining filters
// from being stopped.
void CMixGraphFilters::StopAll() {
    std::vector<IBaseFilter*> filters = {m_pWriter.Get(), m_pMixer.Get(), m_pSilence.Get()};
    for (const ComPtr<CWavSourceFilter>& pSource : m_sources) {
        filters.push_back(pSource.Get());
    }
    for (IBaseFilter* pFilter : filters) {
        FILTER_STATE state = State_Stopped;
        if (SUCCEEDED(pFilter->GetState(0, &state)) && state == State_Running) {
            pFilter->Pause();
        }
    }
    for (IBaseFilter* pFilter : filters) {
        FILTER_STATE state = State_Stopped;
        if (SUCCEEDED(pFilter->GetState(0, &state)) && state != State_Stopped) {
            pFilter->Stop();
        }
    }
}

// The first reason found wins: the writer's, then the inputs' in order, then the pacing stream's.
// If the writer and the second input both have one, only the output file is reported; graphReason
// serves when no filter has recorded an error.
void CMixGraphFilters::Explain(const std::string& graphReason, MixGraphError* pError) const {
    const std::string writerReason = m_pWriter->LastError();
    if (!writerReason.empty()) {
        *pError = {MixGraphFault::kOutput, m_settings.outputPath, writerReason};
        return;
    }
    for (size_t k = 0; k < m_sources.size(); ++k) {
        const std::string reason = m_sources[k]->LastError();
        if (!reason.empty()) {
            *pError = {MixGraphFault::kInput, m_settings.inputs[k], reason};
            return;
        }
    }
    if (!m_pSilence->LastError().empty()) {
        *pError = {MixGraphFault::kGraph, std::string(), m_pSilence->LastError()};
        return;
    }
    *pError = {MixGraphFault::kGraph, std::string(), graphReason};
}
