/*
 * Adds event recording and simple pin wiring to the kit's graph. Notify stores each event under
 * m_mutex, wakes waiters, then hands it to the base class, while the counting and waiting methods
 * look only at the stored list. Connections are made between the first free pins and taken down
 * from both ends.
 */
#include "testkit/TestGraph.h"

#include <algorithm>

ComPtr<CTestGraph> CTestGraph::Create() {
    return ComPtr<CTestGraph>(new CTestGraph());
}

CTestGraph::~CTestGraph() {
    // While the whole object is alive: the filters' last events still reach
    // this class's Notify.
    RemoveAll();
}

STDMETHODIMP CTestGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    {
        // Released before the base call, so m_mutex is not held while the base class runs.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(CGraphEvent{EventCode, EventParam1, EventParam2});
    }
    m_cvEvent.notify_all();
    return CKitGraph::Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CTestGraph::ConnectFilters(IBaseFilter* pUpstream, IBaseFilter* pDownstream,
                                   const AM_MEDIA_TYPE* pmt) {
    if (!pUpstream || !pDownstream) {
        return E_POINTER;
    }
    auto firstFree = [](IBaseFilter* pFilter, PIN_DIRECTION dir) {
        for (const ComPtr<IPin>& pin : FilterPins(pFilter, dir)) {
            ComPtr<IPin> peer;
            // Any other answer, including an error, makes the pin count as taken.
            if (pin->ConnectedTo(peer.ReleaseAndGetAddressOf()) == VFW_E_NOT_CONNECTED) {
                return pin;
            }
        }
        return ComPtr<IPin>();
    };
    const ComPtr<IPin> out = firstFree(pUpstream, PINDIR_OUTPUT);
    const ComPtr<IPin> in = firstFree(pDownstream, PINDIR_INPUT);
    if (!out || !in) {
        return VFW_E_NOT_FOUND;
    }
    return ConnectDirect(out.Get(), in.Get(), pmt);
}

void CTestGraph::DisconnectAll() {
    // Pins of the DirectShow base classes refuse to disconnect until their filter is stopped.
    Stop();
    for (IBaseFilter* pFilter : DownstreamFirst()) {
        for (PIN_DIRECTION dir : {PINDIR_INPUT, PINDIR_OUTPUT}) {
            for (const ComPtr<IPin>& pin : FilterPins(pFilter, dir)) {
                ComPtr<IPin> peer;
                if (pin->ConnectedTo(peer.ReleaseAndGetAddressOf()) == S_OK && peer) {
                    // Disconnect breaks only the side it is called on, so both ends need it. When
                    // the loop reaches the other pin later, it finds no peer and skips it.
                    peer->Disconnect();
                    pin->Disconnect();
                }
            }
        }
    }
}

std::vector<CGraphEvent> CTestGraph::Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

size_t CTestGraph::CountEvents(LONG code) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(std::count_if(
        m_events.begin(), m_events.end(), [code](const CGraphEvent& e) { return e.code == code; }));
}

bool CTestGraph::WaitForEvent(LONG code, std::chrono::milliseconds timeout, CGraphEvent* pEvent) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto isCode = [code](const CGraphEvent& e) { return e.code == code; };
    // The list is checked before sleeping, so an event recorded earlier returns at once. Events
    // are not used up: a second wait for the same code also succeeds until ClearEvents, and pEvent
    // gets the oldest match.
    const bool bFound = m_cvEvent.wait_for(
        lock, timeout, [&] { return std::any_of(m_events.begin(), m_events.end(), isCode); });
    if (bFound && pEvent) {
        *pEvent = *std::find_if(m_events.begin(), m_events.end(), isCode);
    }
    return bFound;
}

void CTestGraph::ClearEvents() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}
