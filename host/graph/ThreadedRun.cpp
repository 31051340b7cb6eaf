/*
 * Polls the graph's events and the writer's byte count until the run completes, aborts, is stopped
 * or stalls. Each pass waits up to 100 ms for an event.
 */
#include "host/graph/ThreadedRun.h"

#include <chrono>

HRESULT RunThreaded(const MixGraphSettings& settings, CGraphControl* pGraph,
                    const CMixGraphFilters& filters, std::string* pReason) {
    using Clock = std::chrono::steady_clock;
    uint64_t cbLast = 0;
    // Counted from entry, so the first bytes must also arrive within the stall timeout.
    Clock::time_point tLastGrowth = Clock::now();
    for (;;) {
        LONG code = 0;
        LONG_PTR param1 = 0;
        bool bComplete = false;
        if (pGraph->NextEvent(100, &code, &param1) == S_OK) {
            HRESULT hrAbort = S_OK;
            if (code == EC_COMPLETE) {
                // Only noted here, so that the final byte count is still reported; completion then
                // wins over a stop request or stall in the same pass.
                bComplete = true;
            } else if (IsAbortEvent(code, param1, &hrAbort, pReason)) {
                return hrAbort;
            }
        }
        const uint64_t cb = filters.Writer()->BytesWritten();
        if (settings.onProgress) {
            settings.onProgress(cb);
        }
        if (bComplete) {
            return S_OK;
        }
        if (StopRequested(settings)) {
            *pReason = kStoppedReason;
            return E_ABORT;
        }
        if (cb != cbLast) {
            cbLast = cb;
            tLastGrowth = Clock::now();
        } else if (Clock::now() - tLastGrowth >
                   std::chrono::milliseconds(settings.msStallTimeout)) {
            *pReason = "mixing stalled: no output for " +
                       std::to_string(settings.msStallTimeout / 1000) + " s";
            return E_FAIL;
        }
    }
}
