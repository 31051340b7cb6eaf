// CFakeGraph: the graph a filter joins when a test looks only at what the
// filter does with it: IFilterGraph (every method E_NOTIMPL) and an
// IMediaEventSink that records the events, from any thread. To run filters,
// the kit has CTestGraph. Owned by the test (it never deletes itself); its
// references are counted (testkit/CountedFake.h), so that a test sees whether
// the filter holds it.
#pragma once

#include <mutex>
#include <vector>

#include "platform/platform.h"
#include "testkit/CountedFake.h"

class CFakeGraph : public IFilterGraph, public IMediaEventSink, public CCountedFake {
public:
    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };

    CFakeGraph() : CCountedFake("CFakeGraph") {}

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IFilterGraph)) {
            *ppv = static_cast<IFilterGraph*>(this);
        } else if (IsEqualIID(riid, IID_IMediaEventSink)) {
            *ppv = static_cast<IMediaEventSink*>(this);
        } else {
            return E_NOINTERFACE;
        }
        CountAddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return CountAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return CountRelease(); }

    // IFilterGraph
    STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    STDMETHODIMP EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
    STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }

    // IMediaEventSink
    STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({EventCode, EventParam1, EventParam2});
        return S_OK;
    }

    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};
