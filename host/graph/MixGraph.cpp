#include "host/graph/MixGraph.h"

#include <memory>
#include <string>
#include <utility>

#include "host/graph/HrText.h"
#include "host/graph/LockStepRun.h"
#include "host/graph/MixGraphFilters.h"
#include "host/graph/MixerModule.h"
#include "host/graph/ThreadedRun.h"
#include "korvo/korvo_mixer.h"
#include "platform/HResultMacros.h"

#include "host/graph/KitGraphControl.h"

#if defined(_WIN32)
#include "host/graph/SystemGraphControl.h"
#endif

namespace {

// The lock-step pump drives the kit's own graph everywhere; a threaded run
// has the system's filter graph manager on Windows and the kit's graph
// elsewhere.
HRESULT CreateGraph(MixPump pump, std::unique_ptr<CGraphControl>* ppGraph, std::string* pReason) {
#if defined(_WIN32)
    if (pump == MixPump::kThreaded) {
        auto pSystem = std::make_unique<CSystemGraphControl>();
        const HRESULT hr = pSystem->Init(pReason);
        *ppGraph = std::move(pSystem);
        return hr;
    }
#else
    (void)pump;
#endif
    auto pKit = std::make_unique<CKitGraphControl>();
    const HRESULT hr = pKit->Init(pReason);
    *ppGraph = std::move(pKit);
    return hr;
}

// Runs the connected graph one way or the other, then stops it and takes the
// callback back.
HRESULT RunConnected(const MixGraphSettings& settings, CGraphControl* pGraph,
                     CMixGraphFilters* pFilters, MixGraphResult* pResult, MixGraphError* pError) {
    const bool bLockStep = settings.pump == MixPump::kLockStep;
    pFilters->SetMixCallback(settings.pCallback);
    pFilters->SetMaxWait(settings.dwMaxWait);
    pFilters->SetCallerDriven(bLockStep);

    std::string reason;
    HRESULT hr = pGraph->Run();
    if (FAILED(hr)) {
        reason = "the graph cannot run (" + HrText(hr) + ")";
    } else if (bLockStep) {
        hr = RunLockStep(settings, pGraph, *pFilters, &reason);
    } else {
        hr = RunThreaded(settings, pGraph, *pFilters, &reason);
    }

    pGraph->Stop();
    // A graph manager whose Run failed half way may hold itself stopped while
    // some filters are not; every filter is stopped here too, downstream first.
    pFilters->StopAll();
    // The callback object is the caller's; once this returns no pass uses it.
    pFilters->SetMixCallback(nullptr);
    // Once stopped, so that every buffer is accounted for.
    pFilters->ReadStatistics(pResult);

    CWavWriterFilter* const pWriter = pFilters->Writer();
    if (SUCCEEDED(hr) && pWriter->IsComplete()) {
        pResult->cbWritten = pWriter->BytesWritten();
        pResult->peak = pWriter->PeakLevel();
        return S_OK;
    }
    pFilters->Explain(reason.empty() ? "the output was not completed" : reason, pError);
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

HRESULT RunMixGraph(const MixGraphSettings& settings, MixGraphResult* pResult,
                    MixGraphError* pError) {
    *pResult = MixGraphResult();
    *pError = MixGraphError();
    if (settings.inputs.empty() || settings.inputs.size() > KORVO_MIXING_INPUTS) {
        *pError = {MixGraphFault::kGraph, std::string(),
                   "1 to " + std::to_string(KORVO_MIXING_INPUTS) + " inputs are needed"};
        return E_INVALIDARG;
    }

    // Destroyed in reverse order: the filters' references go first, then the
    // graph lets the filters go, and the module outlives them all.
    CMixerModule module;
    std::unique_ptr<CGraphControl> pGraph;
    std::string reason;
    HRESULT hr = CreateGraph(settings.pump, &pGraph, &reason);
    if (SUCCEEDED(hr)) {
        hr = module.Load(
            settings.modulePath.empty() ? MixerModuleBesideExecutable() : settings.modulePath,
            &reason);
    }
    if (FAILED(hr)) {
        *pError = {MixGraphFault::kGraph, std::string(), reason};
        return hr;
    }
    CMixGraphFilters filters(settings);
    hr = filters.Create(module, pError);
    if (SUCCEEDED(hr)) {
        hr = filters.Connect(pGraph->Graph(), pError);
    }
    RETURN_IF_FAILED(hr);
    return RunConnected(settings, pGraph.get(), &filters, pResult, pError);
}
