// CTestGraph: the kit's own graph (host/graph/KitGraph.h) as the tests use
// it: made with one reference, it records every event its filters send
// (besides queueing it for NextEvent), connects two filters through their
// first free pins, and breaks every connection while keeping its filters.
// State changes go downstream first, whatever order the filters were added
// in; connected filters hold references on each other through their pins, so
// the destructor (and DisconnectAll) stops the filters and breaks every
// connection between them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "dsbase/ComPtr.h"
#include "host/graph/GraphPins.h"
#include "host/graph/KitGraph.h"
#include "platform/platform.h"

struct CGraphEvent {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

class CTestGraph : public CKitGraph {
public:
    static ComPtr<CTestGraph> Create();
    ~CTestGraph() override;

    // IMediaEventSink: recorded, from any thread, then queued.
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // Connects the first free output pin of pUpstream to the first free input
    // pin of pDownstream through ConnectDirect; VFW_E_NOT_FOUND without one.
    HRESULT ConnectFilters(IBaseFilter* pUpstream, IBaseFilter* pDownstream,
                           const AM_MEDIA_TYPE* pmt = nullptr);
    // Stops everything and disconnects both ends of every connection of the
    // graph's filters; the filters stay in the graph.
    void DisconnectAll();

    // Recorded events.
    std::vector<CGraphEvent> Events();
    size_t CountEvents(LONG code);
    // True (and *pEvent filled) once an event with code is recorded.
    bool WaitForEvent(LONG code, std::chrono::milliseconds timeout, CGraphEvent* pEvent = nullptr);
    void ClearEvents();

private:
    CTestGraph() : CKitGraph(L"test graph") {}

    std::mutex m_mutex;  // guards m_events
    std::condition_variable m_cvEvent;
    std::vector<CGraphEvent> m_events;
};
