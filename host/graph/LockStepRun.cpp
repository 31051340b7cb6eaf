#include "host/graph/LockStepRun.h"

#include <chrono>
#include <vector>

#include "host/graph/HrText.h"
#include "host/graph/StallWatch.h"

namespace {

// For every buffer of the pacing stream, first the next buffer of each
// mixing source that has not ended (its end-of-stream with or after its last
// buffer), then the pacing buffer, whose pass therefore finds a buffer or an
// end-of-stream on every mixing input. No mixing input ever holds more than
// one pending buffer, so no Receive waits for room either. S_OK once the
// pacing stream has delivered its end-of-stream; otherwise the failure of
// the delivery that stopped it, with *pReason.
HRESULT Pump(const MixGraphSettings& settings, const CMixGraphFilters& filters,
             std::string* pReason) {
    using Clock = std::chrono::steady_clock;
    const std::vector<ComPtr<CWavSourceFilter>>& sources = filters.Sources();
    CStallWatch watch(filters.Mixer(), settings.msStallTimeout);
    std::vector<bool> ended(sources.size(), false);
    Clock::time_point tLastProgress = Clock::now();
    HRESULT hr = S_OK;
    for (uint32_t iStep = 1;; ++iStep) {
        for (size_t k = 0; k < sources.size(); ++k) {
            if (ended[k]) {
                continue;
            }
            hr = sources[k]->DeliverNext();
            if (FAILED(hr)) {
                break;
            }
            ended[k] = hr == S_FALSE;
        }
        if (SUCCEEDED(hr)) {
            hr = filters.Pacing()->DeliverNext();
        }
        if (FAILED(hr) || watch.Stalled()) {
            if (watch.Stalled()) {
                *pReason = "mixing stalled: no progress for " +
                           std::to_string(settings.msStallTimeout / 1000) + " s";
                return E_FAIL;
            }
            *pReason = "mixing stopped (" + HrText(hr) + ")";
            return hr;
        }
        if (hr == S_FALSE) {
            break;
        }
        if (StopRequested(settings)) {
            *pReason = kStoppedReason;
            return E_ABORT;
        }
        watch.Tick();
        // The clock is read only every few steps: a step takes microseconds.
        if (settings.onProgress && iStep % 64 == 0 &&
            Clock::now() - tLastProgress >= std::chrono::milliseconds(100)) {
            tLastProgress = Clock::now();
            settings.onProgress(filters.Writer()->BytesWritten());
        }
    }
    if (settings.onProgress) {
        settings.onProgress(filters.Writer()->BytesWritten());
    }
    return S_OK;
}

}  // namespace

HRESULT RunLockStep(const MixGraphSettings& settings, CGraphControl* pGraph,
                    const CMixGraphFilters& filters, std::string* pReason) {
    HRESULT hr = Pump(settings, filters, pReason);
    // The writer completed inside the pacing stream's end-of-stream; an
    // abort that a filter raised on the way is in the event queue.
    LONG code = 0;
    LONG_PTR param1 = 0;
    while (SUCCEEDED(hr) && pGraph->NextEvent(0, &code, &param1) == S_OK) {
        IsAbortEvent(code, param1, &hr, pReason);
    }
    return hr;
}
