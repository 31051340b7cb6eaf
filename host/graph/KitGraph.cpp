/*
 * Holds a list of filters and a queue of events, and changes the state of the whole graph by
 * calling its filters in turn. Pause, Run and Stop work out the order afresh from the current pin
 * connections, receivers before the filters that feed them, and fold the answers into one result.
 * Filters report through Notify, and NextEvent takes the reports out in order of arrival. List and
 * queue have separate mutexes, and neither is held during a state change, so a filter may call
 * Notify from inside one.
 */
#include "host/graph/KitGraph.h"

#include <algorithm>
#include <chrono>

#include "host/graph/GraphPins.h"

namespace {

// The filter a pin belongs to, AddRef'd, or nullptr.
ComPtr<IBaseFilter> OwnerOf(IPin* pPin) {
    PIN_INFO info = {};
    ComPtr<IBaseFilter> owner;
    if (SUCCEEDED(pPin->QueryPinInfo(&info))) {
        // Attach takes over the reference that QueryPinInfo added; CopyTo or a plain assignment
        // would add a second one and leak it.
        owner.Attach(info.pFilter);
    }
    return owner;
}

// Whether two interface pointers are one object's: their IUnknowns.
bool SameObject(IUnknown* pA, IUnknown* pB) {
    if (!pA || !pB) {
        return pA == pB;
    }
    ComPtr<IUnknown> a;
    ComPtr<IUnknown> b;
    // COM guarantees one stable pointer per object only for IUnknown; two other interface pointers
    // may differ and still belong to the same object.
    pA->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(a.ReleaseAndGetAddressOf()));
    pB->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(b.ReleaseAndGetAddressOf()));
    return a.Get() == b.Get();
}

// Folds the answer of one filter into the answer of a pass: the first
// failure, else S_FALSE when any answered it.
void Fold(HRESULT hr, HRESULT* phrPass) {
    // Given S_OK, S_FALSE, E_FAIL and S_FALSE in turn, the pass ends as E_FAIL: a failure replaces
    // a success, and nothing replaces a failure.
    if (FAILED(hr) && SUCCEEDED(*phrPass)) {
        *phrPass = hr;
    } else if (hr == S_FALSE && *phrPass == S_OK) {
        *phrPass = S_FALSE;
    }
}

bool AnyInState(const std::vector<IBaseFilter*>& filters, FILTER_STATE state) {
    return std::any_of(filters.begin(), filters.end(), [state](IBaseFilter* pFilter) {
        FILTER_STATE current = State_Stopped;
        // The timeout of 0 asks without waiting. A filter still in transition answers with a
        // success code too and counts under the state it reports.
        return SUCCEEDED(pFilter->GetState(0, &current)) && current == state;
    });
}

}  // namespace

STDMETHODIMP CKitGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IFilterGraph) {
        return GetInterface(static_cast<IFilterGraph*>(this), ppv);
    }
    if (riid == IID_IMediaEventSink) {
        return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKitGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
    if (!pFilter) {
        return E_POINTER;
    }
    // Joining comes first, so a filter that refuses the graph is never listed.
    const HRESULT hr = pFilter->JoinFilterGraph(this, pName);
    if (FAILED(hr)) {
        return hr;
    }
    std::lock_guard<std::mutex> lock(m_mutexFilters);
    m_filters.push_back(CEntry{ComPtr<IBaseFilter>(pFilter), pName ? pName : L""});
    return S_OK;
}

STDMETHODIMP CKitGraph::RemoveFilter(IBaseFilter* pFilter) {
    ComPtr<IBaseFilter> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutexFilters);
        auto it = std::find_if(m_filters.begin(), m_filters.end(), [pFilter](const CEntry& e) {
            return SameObject(e.filter.Get(), pFilter);
        });
        if (it == m_filters.end()) {
            return VFW_E_NOT_FOUND;
        }
        // This reference keeps the filter alive after its entry is erased, for the call below,
        // which is made without the mutex.
        removed = it->filter;
        m_filters.erase(it);
    }
    removed->JoinFilterGraph(nullptr, nullptr);
    return S_OK;
}

STDMETHODIMP CKitGraph::EnumFilters(IEnumFilters** ppEnum) {
    if (ppEnum) {
        *ppEnum = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP CKitGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    if (!pName || !ppFilter) {
        return E_POINTER;
    }
    *ppFilter = nullptr;
    std::lock_guard<std::mutex> lock(m_mutexFilters);
    for (const CEntry& entry : m_filters) {
        if (entry.name == pName) {
            // The copy is AddRef'd while the mutex still protects the entry; the caller has to
            // release it.
            return entry.filter.CopyTo(ppFilter);
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CKitGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
    if (!ppinOut || !ppinIn) {
        return E_POINTER;
    }
    return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP CKitGraph::Reconnect(IPin* ppin) {
    (void)ppin;
    return E_NOTIMPL;
}

STDMETHODIMP CKitGraph::Disconnect(IPin* ppin) {
    return ppin ? ppin->Disconnect() : E_POINTER;
}

STDMETHODIMP CKitGraph::SetDefaultSyncSource() {
    // Reports success without choosing a clock, since the graph runs without one.
    return S_OK;
}

STDMETHODIMP CKitGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    (void)EventParam2;
    {
        std::lock_guard<std::mutex> lock(m_mutexEvents);
        // The second parameter is not kept, so whatever an event carries there does not reach
        // NextEvent.
        m_events.push_back({EventCode, EventParam1});
    }
    m_cvEvents.notify_all();
    return S_OK;
}

std::vector<IBaseFilter*> CKitGraph::FiltersAdded() {
    std::vector<IBaseFilter*> filters;
    std::lock_guard<std::mutex> lock(m_mutexFilters);
    for (const CEntry& entry : m_filters) {
        // These pointers are not AddRef'd. They hold only as long as the filters stay in the list,
        // so no filter may be removed while a caller still uses the result.
        filters.push_back(entry.filter.Get());
    }
    return filters;
}

std::vector<IBaseFilter*> CKitGraph::DownstreamFirst() {
    const std::vector<IBaseFilter*> filters = FiltersAdded();
    // successors[i]: the filters of the graph that filter i's outputs feed.
    std::vector<std::vector<size_t>> successors(filters.size());
    for (size_t i = 0; i < filters.size(); ++i) {
        for (const ComPtr<IPin>& pin : FilterPins(filters[i], PINDIR_OUTPUT)) {
            ComPtr<IPin> peer;
            if (pin->ConnectedTo(peer.ReleaseAndGetAddressOf()) != S_OK || !peer) {
                continue;
            }
            const ComPtr<IBaseFilter> owner = OwnerOf(peer.Get());
            for (size_t j = 0; j < filters.size(); ++j) {
                // A filter connected to itself is left out, as it would otherwise wait for its own
                // placement.
                if (j != i && SameObject(filters[j], owner.Get())) {
                    successors[i].push_back(j);
                }
            }
        }
    }
    // Each pass places, in the order added, every filter whose successors
    // are placed; a cycle (which no real graph has) is broken in that order.
    std::vector<IBaseFilter*> order;
    std::vector<bool> placed(filters.size(), false);
    // For a source, a mixer and a writer added in that order and connected in a chain, the first
    // pass places the writer, the second the mixer and the third the source.
    while (order.size() < filters.size()) {
        bool bProgress = false;
        for (size_t i = 0; i < filters.size(); ++i) {
            const bool bReady =
                !placed[i] && std::all_of(successors[i].begin(), successors[i].end(),
                                          [&placed](size_t j) { return placed[j]; });
            if (bReady) {
                placed[i] = true;
                order.push_back(filters[i]);
                bProgress = true;
            }
        }
        // Placing one filter by force guarantees that every pass adds at least one, so the loop
        // ends even with a cycle.
        if (!bProgress) {
            const size_t first = static_cast<size_t>(
                std::find(placed.begin(), placed.end(), false) - placed.begin());
            placed[first] = true;
            order.push_back(filters[first]);
        }
    }
    return order;
}

HRESULT CKitGraph::Pause() {
    HRESULT hrPass = S_OK;
    // Receivers are ready before a source starts to deliver. A failure does not cut the pass
    // short: the remaining filters are still paused, and the caller has to Stop the graph to undo
    // it.
    for (IBaseFilter* pFilter : DownstreamFirst()) {
        Fold(pFilter->Pause(), &hrPass);
    }
    return hrPass;
}

HRESULT CKitGraph::Run(REFERENCE_TIME tStart) {
    const std::vector<IBaseFilter*> filters = DownstreamFirst();
    // One stopped filter is enough to pause the whole graph first, which also covers a filter
    // added later. S_FALSE from Pause does not hold up the run; only a failure does.
    if (AnyInState(filters, State_Stopped)) {
        const HRESULT hr = Pause();
        if (FAILED(hr)) {
            return hr;
        }
    }
    HRESULT hrPass = S_OK;
    for (IBaseFilter* pFilter : filters) {
        Fold(pFilter->Run(tStart), &hrPass);
    }
    return hrPass;
}

HRESULT CKitGraph::Stop() {
    const std::vector<IBaseFilter*> filters = DownstreamFirst();
    HRESULT hrPass = S_OK;
    // A running graph goes through the paused state on its way down. A failure there is
    // remembered, but the filters are stopped all the same.
    if (AnyInState(filters, State_Running)) {
        Fold(Pause(), &hrPass);
    }
    HRESULT hrStop = S_OK;
    // With receivers stopped first, a source thread that is inside a delivery gets its sample
    // refused and can finish when its own filter stops.
    for (IBaseFilter* pFilter : filters) {
        Fold(pFilter->Stop(), &hrStop);
    }
    // A failed pause outranks the outcome of stopping, while a mere S_FALSE from it is dropped.
    return FAILED(hrPass) ? hrPass : hrStop;
}

HRESULT CKitGraph::NextEvent(DWORD msTimeout, LONG* pCode, LONG_PTR* pParam1) {
    std::unique_lock<std::mutex> lock(m_mutexEvents);
    // The predicate is tested before waiting, so an event queued earlier returns at once, and a
    // spurious wake-up does not end the wait. A timeout of 0 only polls.
    if (!m_cvEvents.wait_for(lock, std::chrono::milliseconds(msTimeout),
                             [this] { return !m_events.empty(); })) {
        return S_FALSE;
    }
    *pCode = m_events.front().code;
    *pParam1 = m_events.front().param1;
    m_events.pop_front();
    return S_OK;
}

void CKitGraph::RemoveAll() {
    // Streaming has to end before connections are broken, and the filters leave the graph last.
    Stop();
    const std::vector<IBaseFilter*> filters = FiltersAdded();
    for (IBaseFilter* pFilter : filters) {
        ComPtr<IEnumPins> pEnum;
        if (FAILED(pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf()))) {
            continue;
        }
        ComPtr<IPin> pPin;
        while (pEnum->Next(1, pPin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
            ComPtr<IPin> pPeer;
            if (SUCCEEDED(pPin->ConnectedTo(pPeer.ReleaseAndGetAddressOf())) && pPeer) {
                // Disconnect clears only the pin it is called on, so both ends need a call. The
                // peer is asked first because pPin can no longer name it once disconnected.
                pPeer->Disconnect();
            }
            pPin->Disconnect();
        }
    }
    std::vector<CEntry> removed;
    {
        std::lock_guard<std::mutex> lock(m_mutexFilters);
        // Emptying the list under the mutex and calling the filters afterwards keeps foreign code
        // out of the lock. The swapped-out entries hold their references until the function
        // returns.
        removed.swap(m_filters);
    }
    for (CEntry& entry : removed) {
        entry.filter->JoinFilterGraph(nullptr, nullptr);
    }
}
