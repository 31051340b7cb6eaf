#include "host/graph/KitGraph.h"

#include <chrono>

#include "platform/HResultMacros.h"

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
    RETURN_IF_FAILED(pFilter->JoinFilterGraph(this, pName));
    m_filters.emplace_back(pFilter);
    return S_OK;
}

STDMETHODIMP CKitGraph::RemoveFilter(IBaseFilter* pFilter) {
    for (auto it = m_filters.begin(); it != m_filters.end(); ++it) {
        if (it->Get() == pFilter) {
            pFilter->JoinFilterGraph(nullptr, nullptr);
            m_filters.erase(it);
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CKitGraph::EnumFilters(IEnumFilters** ppEnum) {
    if (ppEnum) {
        *ppEnum = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP CKitGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    (void)pName;
    if (ppFilter) {
        *ppFilter = nullptr;
    }
    return E_NOTIMPL;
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
    return S_OK;
}

STDMETHODIMP CKitGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    (void)EventParam2;
    {
        std::lock_guard<std::mutex> lock(m_mutexEvents);
        m_events.push_back({EventCode, EventParam1});
    }
    m_cvEvents.notify_all();
    return S_OK;
}

HRESULT CKitGraph::Pause() {
    for (auto& pFilter : m_filters) {
        RETURN_IF_FAILED(pFilter->Pause());
    }
    return S_OK;
}

HRESULT CKitGraph::Run() {
    RETURN_IF_FAILED(Pause());
    for (auto& pFilter : m_filters) {
        const HRESULT hrRun = pFilter->Run(0);
        if (FAILED(hrRun)) {
            return hrRun;
        }
    }
    return S_OK;
}

HRESULT CKitGraph::Stop() {
    HRESULT hrFirst = S_OK;
    for (auto& pFilter : m_filters) {
        FILTER_STATE state = State_Stopped;
        if (SUCCEEDED(pFilter->GetState(0, &state)) && state == State_Running) {
            pFilter->Pause();
        }
    }
    for (auto& pFilter : m_filters) {
        const HRESULT hr = pFilter->Stop();
        if (FAILED(hr) && SUCCEEDED(hrFirst)) {
            hrFirst = hr;
        }
    }
    return hrFirst;
}

HRESULT CKitGraph::NextEvent(DWORD msTimeout, LONG* pCode, LONG_PTR* pParam1) {
    std::unique_lock<std::mutex> lock(m_mutexEvents);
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
    Stop();
    for (auto& pFilter : m_filters) {
        ComPtr<IEnumPins> pEnum;
        if (FAILED(pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf()))) {
            continue;
        }
        ComPtr<IPin> pPin;
        while (pEnum->Next(1, pPin.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
            ComPtr<IPin> pPeer;
            if (SUCCEEDED(pPin->ConnectedTo(pPeer.ReleaseAndGetAddressOf())) && pPeer) {
                pPeer->Disconnect();
            }
            pPin->Disconnect();
        }
    }
    for (auto& pFilter : m_filters) {
        pFilter->JoinFilterGraph(nullptr, nullptr);
    }
    m_filters.clear();
}
