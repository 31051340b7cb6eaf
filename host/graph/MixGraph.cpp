#include "host/graph/MixGraph.h"

#include "host/graph/HrText.h"
#include "host/graph/LockStepRun.h"
#include "host/graph/MixGraphFilters.h"
#include "host/graph/MixerModule.h"
#include "host/graph/ThreadedRun.h"
#include "platform/HResultMacros.h"

#if defined(_WIN32)
#include "host/graph/SystemGraphControl.h"
using CPlatformGraphControl = CSystemGraphControl;
// Lock step drives the kit's own graph only; every Windows run is threaded.
constexpr bool kLockStepAvailable = false;
#else
#include "host/graph/NativeGraphControl.h"
using CPlatformGraphControl = CNativeGraphControl;
constexpr bool kLockStepAvailable = true;
#endif

namespace {

// Runs the connected graph one way or the other, then stops it and takes the
// callback back.
HRESULT RunConnected(const MixGraphSettings& settings, CGraphControl* pGraph,
                     CMixGraphFilters* pFilters, MixGraphResult* pResult, MixGraphError* pError) {
    const bool bLockStep = kLockStepAvailable && settings.pump == MixPump::kLockStep;
    pFilters->SetMixCallback(settings.pCallback);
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
    if (settings.inputs.empty() || settings.inputs.size() > 9) {
        *pError = {MixGraphFault::kGraph, std::string(), "1 to 9 inputs are needed"};
        return E_INVALIDARG;
    }

    // Destroyed in reverse order: the filters' references go first, then the
    // graph lets the filters go, and the module outlives them all.
    CMixerModule module;
    CPlatformGraphControl graph;
    std::string reason;
    HRESULT hr = graph.Init(&reason);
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
        hr = filters.Connect(graph.Graph(), pError);
    }
    RETURN_IF_FAILED(hr);
    return RunConnected(settings, &graph, &filters, pResult, pError);
}
