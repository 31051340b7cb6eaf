// CKitGraph: the kit's own filter graph, for the lock-step pump on every
// target and for any run natively, where no filter graph manager exists; the
// example host, the benchmarks and the test kit's graph use it too. It has no
// clock and no threads of its own. It changes its filters' states downstream
// first, as a graph manager does: each filter after the filters its outputs
// feed, and otherwise in the order they were added, so that filters added
// downstream first change in that order. Its event sink queues the filters'
// events for NextEvent.
//
// Membership, connections and state changes come from one thread at a time;
// Notify from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "dsbase/ComPtr.h"
#include "dsbase/Unknown.h"
#include "platform/platform.h"

class CKitGraph : public CUnknown, public IFilterGraph, public IMediaEventSink {
public:
    explicit CKitGraph(LPCWSTR pName = L"Kit mix graph") : CUnknown(pName, nullptr) {}
    ~CKitGraph() override { RemoveAll(); }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFilterGraph
    // JoinFilterGraph(this, pName), then the graph keeps a reference.
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    // JoinFilterGraph(nullptr, nullptr) and the reference released;
    // VFW_E_NOT_FOUND for a filter not in the graph.
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
    // Not kept: E_NOTIMPL.
    STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
    // The filter added with that name, AddRef'd; VFW_E_NOT_FOUND.
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    // ppinOut->Connect(ppinIn, pmt).
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Reconnect(IPin* ppin) override;  // E_NOTIMPL
    // ppin->Disconnect(): one end only, as in DirectShow.
    STDMETHODIMP Disconnect(IPin* ppin) override;
    STDMETHODIMP SetDefaultSyncSource() override;  // S_OK; the graph has no clock

    // IMediaEventSink: any thread.
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // The state changes of a filter graph manager, each pass downstream first
    // over every filter, answering the first failure, else S_FALSE when a
    // filter answered S_FALSE. Run pauses the graph first when a filter is
    // stopped, and runs it only when that succeeded; Stop pauses it first
    // when a filter is running, and answers that pass's failure before its
    // own.
    HRESULT Pause();
    HRESULT Run(REFERENCE_TIME tStart = 0);
    HRESULT Stop();
    // The next queued event, waiting up to msTimeout: S_OK, or S_FALSE when
    // none came.
    HRESULT NextEvent(DWORD msTimeout, LONG* pCode, LONG_PTR* pParam1);
    // The filters in the order their states change (not AddRef'd; valid
    // while in the graph).
    std::vector<IBaseFilter*> DownstreamFirst();
    // As a graph manager does when it lets its filters go: stopped, every
    // pin disconnected at both ends (connected pins hold references on each
    // other's filters, so connected filters would keep each other alive),
    // then out of the graph.
    void RemoveAll();

private:
    struct CEntry {
        ComPtr<IBaseFilter> filter;
        std::wstring name;
    };
    struct CEvent {
        LONG code;
        LONG_PTR param1;
    };
    std::vector<IBaseFilter*> FiltersAdded();

    std::mutex m_mutexFilters;      // guards m_filters, never held across a call into a filter
    std::vector<CEntry> m_filters;  // in the order added
    std::mutex m_mutexEvents;       // guards m_events
    std::condition_variable m_cvEvents;
    std::deque<CEvent> m_events;
};
