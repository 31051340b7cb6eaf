// CTestGraph: the smallest filter graph a filter can live in. It holds its
// filters (one reference each), connects pins directly, records the events
// that filters send to its IMediaEventSink, and changes the state of all its
// filters in a real graph's order.
//
// State changes go downstream first, as in DirectShow's graph manager: the
// renderers (filters whose outputs lead to no filter of the graph) before the
// filters that feed them, and so on up to the sources. Run pauses every
// stopped filter first; Stop pauses every running filter first. Each step
// visits every filter and answers the first failure (or S_FALSE when a filter
// answered S_FALSE and none failed).
//
// Connected filters hold references on each other through their pins; the
// graph's destructor (and DisconnectAll) stops the filters and breaks every
// connection between them so that they can go away.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "dsbase/ComPtr.h"
#include "dsbase/CritSec.h"
#include "dsbase/Unknown.h"
#include "platform/platform.h"

struct CGraphEvent {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
};

class CTestGraph : public CUnknown, public IFilterGraph, public IMediaEventSink {
public:
    static ComPtr<CTestGraph> Create();
    ~CTestGraph() override;

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFilterGraph
    // JoinFilterGraph(this, pName), then the graph keeps a reference.
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    // JoinFilterGraph(NULL, NULL) and the reference released; VFW_E_NOT_FOUND.
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
    STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;  // E_NOTIMPL
    // *ppFilter AddRef'd; VFW_E_NOT_FOUND.
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    // ppinOut->Connect(ppinIn, pmt).
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Reconnect(IPin* ppin) override;  // E_NOTIMPL
    // ppin->Disconnect(): one side only, as in DirectShow.
    STDMETHODIMP Disconnect(IPin* ppin) override;
    STDMETHODIMP SetDefaultSyncSource() override;  // S_OK; the graph has no clock

    // IMediaEventSink
    // Recorded, from any thread.
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // State of all filters, in the order described above. Application thread.
    HRESULT Pause();
    HRESULT Run(REFERENCE_TIME tStart = 0);
    HRESULT Stop();
    // The filters downstream first (not AddRef'd; valid while in the graph).
    std::vector<IBaseFilter*> DownstreamFirst();
    // Connects the first free output pin of pUpstream to the first free input
    // pin of pDownstream through ConnectDirect.
    HRESULT ConnectFilters(IBaseFilter* pUpstream, IBaseFilter* pDownstream,
                           const AM_MEDIA_TYPE* pmt = NULL);
    // Stops everything and disconnects both ends of every connection between
    // the graph's filters.
    void DisconnectAll();

    // Recorded events.
    std::vector<CGraphEvent> Events();
    size_t CountEvents(LONG code);
    // TRUE (and *pEvent filled) once an event with code is recorded.
    bool WaitForEvent(LONG code, std::chrono::milliseconds timeout, CGraphEvent* pEvent = NULL);
    void ClearEvents();

private:
    CTestGraph();

    struct CEntry {
        ComPtr<IBaseFilter> filter;
        std::wstring name;
    };
    // Calls step on each filter in order; the first failure, else S_FALSE if
    // any answered it, else S_OK.
    template <class Step>
    HRESULT ForEachDownstreamFirst(Step step);
    bool AnyInState(FILTER_STATE state);

    CCritSec m_csGraph;             // guards m_Filters
    std::vector<CEntry> m_Filters;  // in the order added

    std::mutex m_mutex;  // guards m_Events
    std::condition_variable m_cvEvent;
    std::vector<CGraphEvent> m_Events;
};

// The pins of pFilter of direction dir, AddRef'd, in enumeration order.
std::vector<ComPtr<IPin>> FilterPins(IBaseFilter* pFilter, PIN_DIRECTION dir);
