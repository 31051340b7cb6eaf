// CKitGraph: the kit's own filter graph, for the lock-step pump on every
// target and for any run natively, where no filter graph manager exists. It
// has no clock and no threads of its own. It keeps its filters in the order
// they were added, which the caller makes downstream first, and changes
// their states in that order, as a graph manager does. Its event sink queues
// the filters' events for NextEvent.
//
// Membership, connections and state changes come from the caller's thread;
// Notify from any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include "dsbase/ComPtr.h"
#include "dsbase/Unknown.h"
#include "platform/platform.h"

class CKitGraph : public CUnknown, public IFilterGraph, public IMediaEventSink {
public:
    CKitGraph() : CUnknown(L"Kit mix graph", nullptr) {}
    ~CKitGraph() override { RemoveAll(); }

    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
    // Not kept: E_NOTIMPL.
    STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
    STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Reconnect(IPin* ppin) override;
    STDMETHODIMP Disconnect(IPin* ppin) override;
    STDMETHODIMP SetDefaultSyncSource() override;

    // IMediaEventSink: any thread.
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

    // The state changes of a filter graph manager: every filter paused, then
    // run, each pass downstream first; stopping pauses a running graph first.
    HRESULT Pause();
    HRESULT Run();
    HRESULT Stop();
    // The next queued event, waiting up to msTimeout: S_OK, or S_FALSE when
    // none came.
    HRESULT NextEvent(DWORD msTimeout, LONG* pCode, LONG_PTR* pParam1);
    // As a graph manager does when it lets its filters go: stopped, every
    // pin disconnected at both ends (connected pins hold references on each
    // other's filters, so connected filters would keep each other alive),
    // then out of the graph.
    void RemoveAll();

private:
    struct Event {
        LONG code;
        LONG_PTR param1;
    };
    std::vector<ComPtr<IBaseFilter>> m_filters;  // downstream first; caller's thread only
    std::mutex m_mutexEvents;                    // guards m_events
    std::condition_variable m_cvEvents;
    std::deque<Event> m_events;
};
