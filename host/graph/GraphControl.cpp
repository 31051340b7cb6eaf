/*
 * Picks out the events that end a run in failure and derives a result that is a failure code in
 * every such case; for other events the outputs stay untouched.
 */
#include "host/graph/GraphControl.h"

#include "host/graph/HrText.h"

bool IsAbortEvent(LONG code, LONG_PTR param1, HRESULT* phr, std::string* pReason) {
    if (code != EC_ERRORABORT && code != EC_USERABORT && code != EC_STREAM_ERROR_STOPPED &&
        code != EC_ERROR_STILLPLAYING) {
        return false;
    }
    *phr = FAILED(static_cast<HRESULT>(param1)) ? static_cast<HRESULT>(param1) : E_FAIL;
    *pReason = "mixing aborted (event " + std::to_string(code) + ", " + HrText(*phr) + ")";
    return true;
}
