#include "testkit/TestGraph.h"

#include <algorithm>
#include <utility>

namespace {

// The filter a pin belongs to, AddRef'd, or nullptr.
ComPtr<IBaseFilter> OwnerOf(IPin* pPin) {
    PIN_INFO info = {};
    ComPtr<IBaseFilter> owner;
    if (SUCCEEDED(pPin->QueryPinInfo(&info))) {
        owner.Attach(info.pFilter);
    }
    return owner;
}

bool SameObject(IUnknown* pA, IUnknown* pB) {
    ComPtr<IUnknown> a, b;
    if (!pA || !pB) {
        return pA == pB;
    }
    pA->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(a.ReleaseAndGetAddressOf()));
    pB->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(b.ReleaseAndGetAddressOf()));
    return a.Get() == b.Get();
}

}  // namespace

std::vector<ComPtr<IPin>> FilterPins(IBaseFilter* pFilter, PIN_DIRECTION dir) {
    std::vector<ComPtr<IPin>> pins;
    ComPtr<IEnumPins> pEnum;
    if (!pFilter || FAILED(pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf()))) {
        return pins;
    }
    for (;;) {
        IPin* pPin = NULL;
        ULONG cFetched = 0;
        if (pEnum->Next(1, &pPin, &cFetched) != S_OK || cFetched != 1) {
            break;
        }
        ComPtr<IPin> pin;
        pin.Attach(pPin);
        PIN_DIRECTION pinDir;
        if (SUCCEEDED(pin->QueryDirection(&pinDir)) && pinDir == dir) {
            pins.push_back(pin);
        }
    }
    return pins;
}

ComPtr<CTestGraph> CTestGraph::Create() {
    return ComPtr<CTestGraph>(new CTestGraph());
}

CTestGraph::CTestGraph() : CUnknown(L"test graph", NULL) {}

CTestGraph::~CTestGraph() {
    DisconnectAll();
    std::vector<CEntry> filters;
    {
        CAutoLock lock(&m_csGraph);
        filters.swap(m_Filters);
    }
    for (CEntry& entry : filters) {
        entry.filter->JoinFilterGraph(NULL, NULL);
    }
}

STDMETHODIMP CTestGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (IsEqualIID(riid, IID_IFilterGraph)) {
        return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IMediaEventSink)) {
        return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTestGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
    if (!pFilter) {
        return E_POINTER;
    }
    const HRESULT hr = pFilter->JoinFilterGraph(this, pName);
    if (FAILED(hr)) {
        return hr;
    }
    CAutoLock lock(&m_csGraph);
    m_Filters.push_back(CEntry{ComPtr<IBaseFilter>(pFilter), pName ? pName : L""});
    return S_OK;
}

STDMETHODIMP CTestGraph::RemoveFilter(IBaseFilter* pFilter) {
    ComPtr<IBaseFilter> removed;
    {
        CAutoLock lock(&m_csGraph);
        auto it = std::find_if(m_Filters.begin(), m_Filters.end(), [&](const CEntry& e) {
            return SameObject(e.filter.Get(), pFilter);
        });
        if (it == m_Filters.end()) {
            return VFW_E_NOT_FOUND;
        }
        removed = it->filter;
        m_Filters.erase(it);
    }
    removed->JoinFilterGraph(NULL, NULL);
    return S_OK;
}

STDMETHODIMP CTestGraph::EnumFilters(IEnumFilters** ppEnum) {
    if (ppEnum) {
        *ppEnum = NULL;
    }
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    if (!pName || !ppFilter) {
        return E_POINTER;
    }
    *ppFilter = NULL;
    CAutoLock lock(&m_csGraph);
    for (const CEntry& entry : m_Filters) {
        if (entry.name == pName) {
            return entry.filter.CopyTo(ppFilter);
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CTestGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
    if (!ppinOut || !ppinIn) {
        return E_POINTER;
    }
    return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP CTestGraph::Reconnect(IPin* /*ppin*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CTestGraph::Disconnect(IPin* ppin) {
    if (!ppin) {
        return E_POINTER;
    }
    return ppin->Disconnect();
}

STDMETHODIMP CTestGraph::SetDefaultSyncSource() {
    return S_OK;
}

STDMETHODIMP CTestGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Events.push_back(CGraphEvent{EventCode, EventParam1, EventParam2});
    m_cvEvent.notify_all();
    return S_OK;
}

std::vector<IBaseFilter*> CTestGraph::DownstreamFirst() {
    std::vector<IBaseFilter*> filters;
    {
        CAutoLock lock(&m_csGraph);
        for (const CEntry& entry : m_Filters) {
            filters.push_back(entry.filter.Get());
        }
    }
    // successors[i]: indices of the filters that filter i's outputs feed.
    std::vector<std::vector<size_t>> successors(filters.size());
    for (size_t i = 0; i < filters.size(); ++i) {
        for (const ComPtr<IPin>& pin : FilterPins(filters[i], PINDIR_OUTPUT)) {
            ComPtr<IPin> peer;
            if (pin->ConnectedTo(peer.ReleaseAndGetAddressOf()) != S_OK || !peer) {
                continue;
            }
            ComPtr<IBaseFilter> owner = OwnerOf(peer.Get());
            for (size_t j = 0; j < filters.size(); ++j) {
                if (j != i && SameObject(filters[j], owner.Get())) {
                    successors[i].push_back(j);
                }
            }
        }
    }
    // Place a filter once everything it feeds is placed; a cycle (which no
    // real graph has) is broken in the order the filters were added.
    std::vector<IBaseFilter*> order;
    std::vector<bool> placed(filters.size(), false);
    while (order.size() < filters.size()) {
        bool bProgress = false;
        for (size_t i = 0; i < filters.size(); ++i) {
            if (placed[i]) {
                continue;
            }
            const bool bReady = std::all_of(successors[i].begin(), successors[i].end(),
                                            [&](size_t j) { return placed[j]; });
            if (bReady) {
                placed[i] = true;
                order.push_back(filters[i]);
                bProgress = true;
            }
        }
        if (!bProgress) {
            for (size_t i = 0; i < filters.size(); ++i) {
                if (!placed[i]) {
                    placed[i] = true;
                    order.push_back(filters[i]);
                    break;
                }
            }
        }
    }
    return order;
}

template <class Step>
HRESULT CTestGraph::ForEachDownstreamFirst(Step step) {
    HRESULT hrResult = S_OK;
    for (IBaseFilter* pFilter : DownstreamFirst()) {
        const HRESULT hr = step(pFilter);
        if (FAILED(hr) && SUCCEEDED(hrResult)) {
            hrResult = hr;
        } else if (hr == S_FALSE && hrResult == S_OK) {
            hrResult = S_FALSE;
        }
    }
    return hrResult;
}

bool CTestGraph::AnyInState(FILTER_STATE state) {
    for (IBaseFilter* pFilter : DownstreamFirst()) {
        FILTER_STATE current = State_Stopped;
        if (SUCCEEDED(pFilter->GetState(0, &current)) && current == state) {
            return true;
        }
    }
    return false;
}

HRESULT CTestGraph::Pause() {
    return ForEachDownstreamFirst([](IBaseFilter* pFilter) { return pFilter->Pause(); });
}

HRESULT CTestGraph::Run(REFERENCE_TIME tStart) {
    if (AnyInState(State_Stopped)) {
        const HRESULT hr = Pause();
        if (FAILED(hr)) {
            return hr;
        }
    }
    return ForEachDownstreamFirst([tStart](IBaseFilter* pFilter) { return pFilter->Run(tStart); });
}

HRESULT CTestGraph::Stop() {
    HRESULT hrPause = S_OK;
    if (AnyInState(State_Running)) {
        hrPause = Pause();
    }
    const HRESULT hr = ForEachDownstreamFirst([](IBaseFilter* pFilter) { return pFilter->Stop(); });
    return FAILED(hrPause) ? hrPause : hr;
}

HRESULT CTestGraph::ConnectFilters(IBaseFilter* pUpstream, IBaseFilter* pDownstream,
                                   const AM_MEDIA_TYPE* pmt) {
    if (!pUpstream || !pDownstream) {
        return E_POINTER;
    }
    auto firstFree = [](IBaseFilter* pFilter, PIN_DIRECTION dir) {
        for (const ComPtr<IPin>& pin : FilterPins(pFilter, dir)) {
            ComPtr<IPin> peer;
            if (pin->ConnectedTo(peer.ReleaseAndGetAddressOf()) == VFW_E_NOT_CONNECTED) {
                return pin;
            }
        }
        return ComPtr<IPin>();
    };
    ComPtr<IPin> out = firstFree(pUpstream, PINDIR_OUTPUT);
    ComPtr<IPin> in = firstFree(pDownstream, PINDIR_INPUT);
    if (!out || !in) {
        return VFW_E_NOT_FOUND;
    }
    return ConnectDirect(out.Get(), in.Get(), pmt);
}

void CTestGraph::DisconnectAll() {
    Stop();
    std::vector<IBaseFilter*> filters = DownstreamFirst();
    for (IBaseFilter* pFilter : filters) {
        for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT}) {
            for (const ComPtr<IPin>& pin : FilterPins(pFilter, dir)) {
                ComPtr<IPin> peer;
                if (pin->ConnectedTo(peer.ReleaseAndGetAddressOf()) == S_OK && peer) {
                    peer->Disconnect();
                    pin->Disconnect();
                }
            }
        }
    }
}

std::vector<CGraphEvent> CTestGraph::Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_Events;
}

size_t CTestGraph::CountEvents(LONG code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(
        m_Events.begin(), m_Events.end(), [code](const CGraphEvent& e) { return e.code == code; }));
}

bool CTestGraph::WaitForEvent(LONG code, std::chrono::milliseconds timeout, CGraphEvent* pEvent) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool bFound = m_cvEvent.wait_for(lock, timeout, [&] {
        return std::any_of(m_Events.begin(), m_Events.end(),
                           [code](const CGraphEvent& e) { return e.code == code; });
    });
    if (bFound && pEvent) {
        *pEvent = *std::find_if(m_Events.begin(), m_Events.end(),
                                [code](const CGraphEvent& e) { return e.code == code; });
    }
    return bFound;
}

void CTestGraph::ClearEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_Events.clear();
}
