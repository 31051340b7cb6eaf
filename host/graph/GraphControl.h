// CGraphControl: what a mix run needs from a graph: membership and
// connections (IFilterGraph), the state changes, and the event queue. The
// system's filter graph manager provides them for a threaded run on Windows
// (CSystemGraphControl), the kit's own CKitGraph for every other run
// (CKitGraphControl). Either way the graph has no reference clock, so it
// runs as fast as the files can be read and written. Used by one thread.
#pragma once

#include <string>

#include "platform/platform.h"

#if defined(_WIN32)
#include <dshow.h>
#endif

class CGraphControl {
public:
    virtual ~CGraphControl() = default;

    // The graph to add filters to and connect pins in; not AddRef'd.
    virtual IFilterGraph* Graph() = 0;
    virtual HRESULT Run() = 0;
    virtual HRESULT Stop() = 0;
    // The next event, waiting up to msTimeout: S_OK with the event, S_FALSE
    // when none came.
    virtual HRESULT NextEvent(DWORD msTimeout, LONG* pCode, LONG_PTR* pParam1) = 0;
};

// True for the events that end a run with a failure (EC_ERRORABORT,
// EC_USERABORT, EC_STREAM_ERROR_STOPPED, EC_ERROR_STILLPLAYING), with *phr
// (the event's result, or E_FAIL when it carries none) and *pReason.
bool IsAbortEvent(LONG code, LONG_PTR param1, HRESULT* phr, std::string* pReason);
