// CBaseFilter: the filter object's COM identity (IBaseFilter with IMediaFilter
// and IPersist, IAMovieSetup), its state machine and its pin walks. Derived
// filters supply the pins through GetPinCount and GetPin.
#pragma once

#include <atomic>
#include <memory>

#include "dsbase/ComPtr.h"
#include "dsbase/CritSec.h"
#include "dsbase/SetupData.h"
#include "dsbase/Unknown.h"
#include "platform/platform.h"

class CBasePin;

// Locking: m_pLock (the filter lock, handed in by the derived class) guards
// the state changes, the clock, the graph and the name. m_State is written
// under it and read without it by streaming threads.
class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
    friend class CBasePin;

public:
    // pName: debugging name, not copied. pUnk: outer unknown or NULL. pLock:
    // the filter lock, owned by the derived class, which must outlive this
    // object. The new filter is stopped and its pin version is 1.
    CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
    // The same; phr is accepted for the classic signature and left untouched.
    CBaseFilter(LPCWSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr);
    // The pins belong to the derived class, which deletes them.
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown
    // IBaseFilter, IMediaFilter and IPersist give the IBaseFilter part,
    // IAMovieSetup its part, then IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    STDMETHODIMP GetClassID(CLSID* pClsID) override;

    // IMediaFilter. State changes hold m_pLock. The pin walks ask GetPinCount
    // once, then GetPin for 0, 1, 2, ... up to the count - 1, ending at the
    // first NULL; only connected pins are called.
    // Stop: Inactive on each connected pin (all of them; the first failure is
    // answered), then State_Stopped.
    STDMETHODIMP Stop() override;
    // Pause: from State_Stopped, Active on each connected pin, ending at and
    // answering the first failure (the pins activated before it are made
    // inactive again and the state is kept); then State_Paused.
    STDMETHODIMP Pause() override;
    // Run: records tStart, pauses a stopped filter first (through the virtual
    // Pause), then unless already running Run(tStart) on each connected pin,
    // ending at and answering the first failure; then State_Running.
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;
    // m_State at once; S_OK.
    STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    // Keeps pClock AddRef'd (NULL clears it).
    STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
    // *pClock AddRef'd (may be NULL); S_OK.
    STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    // A new CEnumPins, AddRef'd for the caller.
    STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
    // The pin whose QueryId equals Id, AddRef'd; VFW_E_NOT_FOUND otherwise.
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
    // Name and graph; pInfo->pGraph is AddRef'd for the caller.
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
    // Keeps pGraph without a reference (the graph owns the filter), takes its
    // IMediaEventSink likewise without keeping a reference, and copies the
    // name. NULL leaves the graph.
    STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;  // E_NOTIMPL

    // IAMovieSetup: registers GetSetupData with the filter mapper; S_FALSE
    // (nothing done) when GetSetupData answers NULL.
    STDMETHODIMP Register() override;
    STDMETHODIMP Unregister() override;

    // CBaseFilter
    // The current stream time: the clock's time minus m_tStart. VFW_E_NO_CLOCK
    // without a clock.
    virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);
    // Version of the pin set, for CEnumPins; changes invalidate enumerators.
    virtual LONG GetPinVersion();
    // The pin set. GetPin answers a pin without a reference, or NULL; it may
    // be called with and without m_pLock held.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;
    // Setup data for IAMovieSetup; NULL: nothing to register.
    virtual LPAMOVIESETUP_FILTER GetSetupData();

    bool IsActive() const { return m_State != State_Stopped; }
    bool IsStopped() const { return m_State == State_Stopped; }
    // Sends an event to the graph's event sink. For EC_COMPLETE the second
    // parameter is replaced by this filter's IBaseFilter. E_NOTIMPL when the
    // filter is not in a graph.
    HRESULT NotifyEvent(long EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
    void IncrementPinVersion();
    // The graph, not AddRef'd; NULL outside a graph.
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    // Asks the graph to reconnect pPin (with pmt when given).
    HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

protected:
    std::atomic<FILTER_STATE> m_State;  // written under m_pLock, read anywhere
    ComPtr<IReferenceClock> m_pClock KORVO_GUARDED_BY(m_pLock);
    REFERENCE_TIME m_tStart KORVO_GUARDED_BY(m_pLock);  // start time of the last Run
    CLSID m_clsid;
    CCritSec* m_pLock;  // not owned
    // Copy of the name given by the graph.
    std::unique_ptr<WCHAR[]> m_pName KORVO_GUARDED_BY(m_pLock);
    IFilterGraph* m_pGraph;    // not AddRef'd
    IMediaEventSink* m_pSink;  // not AddRef'd (it is the graph)
    std::atomic<LONG> m_PinVersion;

private:
    // Inactive on connected pins [0, cPins) in order; first failure answered.
    HRESULT DeactivatePins(int cPins) KORVO_REQUIRES(m_pLock);
};
