/*
 * Runs a filter's state machine, graph membership and mapper registration on top of the pins that
 * a derived class supplies through GetPinCount and GetPin. State changes walk the connected pins
 * under the filter lock: Pause activates them, Run passes them the start time, Stop deactivates
 * them. StreamTime combines the clock kept by SetSyncSource with the start time kept by Run.
 * JoinFilterGraph stores uncounted graph and sink pointers, which NotifyEvent and ReconnectPin
 * later use without taking the lock.
 */
#include "dsbase/BaseFilter.h"

#include <cstring>
#include <cwchar>
#include <new>

#include "dsbase/BasePin.h"
#include "dsbase/EnumPins.h"
#include "platform/HResultMacros.h"

CBaseFilter::CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk),
      m_State(State_Stopped),
      m_tStart(0),
      m_clsid(clsid),
      m_pLock(pLock),
      m_pGraph(nullptr),
      m_pSink(nullptr),
      m_PinVersion(1) {}

CBaseFilter::CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid,
                         HRESULT* /*phr*/)
    : CBaseFilter(pName, pUnk, pLock, clsid) {}

CBaseFilter::~CBaseFilter() = default;

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // The three interfaces form one inheritance chain, so one pointer serves them. IAMovieSetup is
    // a separate base with its own vtable and needs its own cast below.
    if (IsEqualIID(riid, IID_IBaseFilter) || IsEqualIID(riid, IID_IMediaFilter) ||
        IsEqualIID(riid, IID_IPersist)) {
        return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IAMovieSetup)) {
        return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
    if (!pClsID) {
        return E_POINTER;
    }
    *pClsID = m_clsid;
    return S_OK;
}

// Goes on after a failing pin and remembers the first error. Stop passes the whole pin count;
// Pause passes the index of the pin that failed, so cPins = 2 undoes pins 0 and 1.
HRESULT CBaseFilter::DeactivatePins(int cPins) {
    HRESULT hrResult = S_OK;
    for (int i = 0; i < cPins; ++i) {
        CBasePin* const pPin = GetPin(i);
        if (!pPin) {
            break;
        }
        if (pPin->IsConnected()) {
            pPin->AssertPinLockHeld();
            const HRESULT hr = pPin->Inactive();
            if (FAILED(hr) && SUCCEEDED(hrResult)) {
                hrResult = hr;
            }
        }
    }
    return hrResult;
}

STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    // Stopping a stopped filter calls no pin and answers S_OK.
    if (m_State != State_Stopped) {
        // Every connected pin is made inactive, even after a failure, so that
        // no allocator stays committed.
        hr = DeactivatePins(GetPinCount());
    }
    // Set even when a pin failed, so an error from Stop still means a stopped filter. Threads that
    // read m_State without the lock see the old state until the pins have been called.
    m_State = State_Stopped;
    return hr;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // From State_Running the pins are not called; just the state changes, since they are active
    // already.
    if (m_State == State_Stopped) {
        const int cPins = GetPinCount();
        for (int i = 0; i < cPins; ++i) {
            CBasePin* const pPin = GetPin(i);
            if (!pPin) {
                break;
            }
            if (pPin->IsConnected()) {
                pPin->AssertPinLockHeld();
                const HRESULT hr = pPin->Active();
                // The undo covers pins before i, not pin i itself, whose Active has to clean up
                // after its own failure. The undo's result is dropped so that the caller gets the
                // activation error.
                if (FAILED(hr)) {
                    // The filter stays stopped, so nothing would make the pins
                    // activated so far inactive again.
                    DeactivatePins(i);
                    return hr;
                }
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    // Stored before the pins are called, so that a StreamTime call made from a pin's Run already
    // counts from the new start.
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // Pause takes m_pLock again on this thread, so the filter lock must be recursive.
        RETURN_IF_FAILED(Pause());
    }
    if (m_State != State_Running) {
        const int cPins = GetPinCount();
        for (int i = 0; i < cPins; ++i) {
            CBasePin* const pPin = GetPin(i);
            if (!pPin) {
                break;
            }
            if (pPin->IsConnected()) {
                pPin->AssertPinLockHeld();
                // A failure here leaves the filter paused, with the earlier pins already told to
                // run; a later Stop deactivates the connected pins.
                RETURN_IF_FAILED(pPin->Run(tStart));
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// Takes no lock, so it does not wait for a state change in progress but answers the state before
// it. The timeout has no effect.
STDMETHODIMP CBaseFilter::GetState(DWORD /*dwMilliSecsTimeout*/, FILTER_STATE* State) {
    if (!State) {
        return E_POINTER;
    }
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    m_pClock = ComPtr<IReferenceClock>(pClock);
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    return m_pClock.CopyTo(pClock);
}

// With the clock at 50,000,000 and m_tStart at 30,000,000 the result is 20,000,000, which is two
// seconds in 100 ns units. The result is negative while the start time still lies ahead. On
// failure rtStream is left as it was.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
    CAutoLock lock(m_pLock);
    if (!m_pClock) {
        return VFW_E_NO_CLOCK;
    }
    REFERENCE_TIME rtNow = 0;
    RETURN_IF_FAILED(m_pClock->GetTime(&rtNow));
    rtStream = rtNow - m_tStart;
    return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (!ppEnum) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    ComPtr<CEnumPins> pEnum(new (std::nothrow) CEnumPins(this, nullptr));
    // On failure the ComPtr releases a half-built enumerator; on success Detach hands its
    // reference to the caller.
    if (!pEnum || !pEnum->IsValid()) {
        return E_OUTOFMEMORY;
    }
    *ppEnum = pEnum.Detach();
    return S_OK;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!ppPin) {
        return E_POINTER;
    }
    *ppPin = nullptr;
    if (!Id) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    const int cPins = GetPinCount();
    for (int i = 0; i < cPins; ++i) {
        CBasePin* const pPin = GetPin(i);
        if (!pPin) {
            break;
        }
        LPWSTR pPinId = nullptr;
        // A pin that cannot give its id is passed over rather than ending the search. The first
        // match wins if two pins share an id.
        if (SUCCEEDED(pPin->QueryId(&pPinId)) && pPinId) {
            const bool bMatch = std::wcscmp(pPinId, Id) == 0;
            // The string belongs to this method and is freed before the branch, so that the match
            // and the next round both leave nothing behind.
            CoTaskMemFree(pPinId);
            if (bMatch) {
                *ppPin = pPin;
                pPin->AddRef();
                return S_OK;
            }
        }
    }
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    pInfo->achName[0] = L'\0';
    if (m_pName) {
        // One element is kept for the terminator: the array holds 128 characters, so cchMax is 127
        // and a name of 200 is cut to its first 127.
        const size_t cchMax = sizeof(pInfo->achName) / sizeof(pInfo->achName[0]) - 1;
        const size_t cch = std::wcslen(m_pName.get());
        const size_t cchCopy = cch < cchMax ? cch : cchMax;
        std::wmemcpy(pInfo->achName, m_pName.get(), cchCopy);
        pInfo->achName[cchCopy] = L'\0';
    }
    pInfo->pGraph = m_pGraph;
    if (m_pGraph) {
        m_pGraph->AddRef();
    }
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    // The copy is made before any member changes, so running out of memory leaves the old graph,
    // sink and name in force. A NULL pName ends with no stored name.
    std::unique_ptr<WCHAR[]> pNewName;
    if (pName) {
        const size_t cch = std::wcslen(pName) + 1;
        pNewName.reset(new (std::nothrow) WCHAR[cch]);
        if (!pNewName) {
            return E_OUTOFMEMORY;
        }
        std::wmemcpy(pNewName.get(), pName, cch);
    }

    // Neither pointer keeps the graph alive, so the graph must call this with NULL before it goes
    // away. Clearing m_pSink first covers leaving, and a graph without an event sink.
    m_pGraph = pGraph;
    m_pSink = nullptr;
    if (pGraph) {
        ComPtr<IMediaEventSink> sink;
        if (SUCCEEDED(
                pGraph->QueryInterface(IID_IMediaEventSink, sink.ReleaseAndGetVoidAddressOf())) &&
            sink) {
            // The sink is the graph, which owns this filter: keeping the
            // reference would make a cycle.
            m_pSink = sink.Get();
        }
    }
    m_pName = std::move(pNewName);
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
    if (pVendorInfo) {
        *pVendorInfo = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP CBaseFilter::Register() {
    const AMOVIESETUP_FILTER* const pSetup = GetSetupData();
    if (!pSetup) {
        return S_FALSE;
    }
    if (!pSetup->clsID || !pSetup->strName) {
        return E_INVALIDARG;
    }
    ComPtr<IFilterMapper2> mapper;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFilterMapper2, mapper.ReleaseAndGetVoidAddressOf()));
    // Version 1 selects the union member that holds cPins and rgPins; zeroing first leaves no
    // stray values in the rest.
    REGFILTER2 rf2;
    std::memset(&rf2, 0, sizeof(rf2));
    rf2.dwVersion = 1;
    rf2.dwMerit = pSetup->dwMerit;
    rf2.cPins = pSetup->nPins;
    rf2.rgPins = pSetup->lpPin;
    // The NULLs ask for no moniker back, the default category and no instance name. Unregister
    // passes the same category and instance so that it finds this entry.
    return mapper->RegisterFilter(*pSetup->clsID, pSetup->strName, nullptr, nullptr, nullptr, &rf2);
}

STDMETHODIMP CBaseFilter::Unregister() {
    const AMOVIESETUP_FILTER* const pSetup = GetSetupData();
    if (!pSetup) {
        return S_FALSE;
    }
    if (!pSetup->clsID) {
        return E_INVALIDARG;
    }
    ComPtr<IFilterMapper2> mapper;
    RETURN_IF_FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IFilterMapper2, mapper.ReleaseAndGetVoidAddressOf()));
    return mapper->UnregisterFilter(nullptr, nullptr, *pSetup->clsID);
}

LONG CBaseFilter::GetPinVersion() {
    return m_PinVersion;
}

// The counter is atomic, so this needs no lock. A derived filter calls it after adding or removing
// pins.
void CBaseFilter::IncrementPinVersion() {
    ++m_PinVersion;
}

LPAMOVIESETUP_FILTER CBaseFilter::GetSetupData() {
    return nullptr;
}

HRESULT CBaseFilter::NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    // The member is read once, so the check and the call use the same pointer even if
    // JoinFilterGraph runs in between.
    IMediaEventSink* const pSink = m_pSink;
    if (!pSink) {
        return E_NOTIMPL;
    }
    if (EventCode == EC_COMPLETE) {
        // The cast to IBaseFilter comes first because the integer must hold the address of that
        // base, which can differ from the address of the whole object.
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    }
    return pSink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt) {
    if (!pPin) {
        return E_POINTER;
    }
    IFilterGraph* const pGraph = m_pGraph;
    if (!pGraph) {
        return E_NOINTERFACE;
    }
    // The graph reconnects with a type of its choosing; pmt is a hint the
    // plain IFilterGraph cannot carry.
    (void)pmt;
    return pGraph->Reconnect(pPin);
}
