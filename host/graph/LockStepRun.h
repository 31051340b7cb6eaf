// The lock-step driver of a mix graph (the kit's own graph): the calling
// thread delivers, for each buffer of the pacing stream, first one buffer
// (or the end-of-stream) of every mixing source through its mixing input's
// IMemInputPin::Receive and then the pacing buffer through the main input's,
// so that every pass finds a buffer or an end-of-stream on each mixing input
// and nothing ever waits.
#pragma once

#include <string>

#include "host/graph/GraphControl.h"
#include "host/graph/MixGraph.h"
#include "host/graph/MixGraphFilters.h"

// The sources are caller-driven and the graph is running. S_OK once the
// pacing stream has delivered its end-of-stream and no filter has reported
// an abort since; otherwise a failure with *pReason: a delivery that failed,
// an abort event, no step for settings.msStallTimeout, or E_ABORT after the
// step in which settings.pbStop was found set. Reports progress through
// settings.onProgress.
HRESULT RunLockStep(const MixGraphSettings& settings, CGraphControl* pGraph,
                    const CMixGraphFilters& filters, std::string* pReason);
