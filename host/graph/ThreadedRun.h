// The threaded driver of a mix graph: every source streams on a thread of
// its own and the mixer's polling waits pace them against each other, as in
// a live host, while the calling thread reads the graph's events.
#pragma once

#include <string>

#include "host/graph/GraphControl.h"
#include "host/graph/MixGraph.h"
#include "host/graph/MixGraphFilters.h"

// The graph is running with sources that stream by themselves. S_OK at
// EC_COMPLETE; a failure with *pReason at an abort event, when the output
// has not grown for settings.msStallTimeout, or E_ABORT once settings.pbStop
// is found set (it is read about ten times a second). Reports progress
// through settings.onProgress as often.
HRESULT RunThreaded(const MixGraphSettings& settings, CGraphControl* pGraph,
                    const CMixGraphFilters& filters, std::string* pReason);
