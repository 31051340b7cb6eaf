// CBasePin: the connection machinery shared by every pin. A pin has no
// reference count of its own: AddRef and Release act on its filter, so a pin
// lives exactly as long as its filter and a reference to it keeps the filter.
#pragma once

#include <atomic>
#include <memory>

#include "dsbase/ComPtr.h"
#include "dsbase/CritSec.h"
#include "dsbase/MediaType.h"
#include "dsbase/Unknown.h"
#include "platform/platform.h"

class CBaseFilter;

// Locking: m_pLock is the filter's lock (it is handed in by the filter). It
// guards m_Connected, m_mt and the connection hooks; Connect, ReceiveConnection
// and Disconnect hold it while they run the hooks, and the filter while it
// runs the state hooks. Connection state changes only while the filter is
// stopped (unless m_bCanReconnectWhenActive), so streaming threads read
// m_Connected and m_mt without the lock, through IsConnected, GetConnected and
// CurrentMediaType.
class CBasePin : public CUnknown, public IPin, public IQualityControl {
public:
    // pObjectName: debugging name, not copied. pFilter: the owning filter (not
    // AddRef'd). pLock: the lock guarding the pin's connection state. phr: set
    // to E_OUTOFMEMORY when the pin name cannot be copied, otherwise left
    // alone. pName: the pin name, copied.
    CBasePin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
             LPCWSTR pName, PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown
    // Answers IPin and IQualityControl, then IUnknown.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // The filter's count: a pin is never deleted through its own Release.
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    // CBasePin hooks, called under m_pLock during connection and state changes.
    // Version of the list GetMediaType answers; an enumerator created under an
    // older version answers VFW_E_ENUM_OUT_OF_SYNC.
    virtual LONG GetMediaTypeVersion();
    // State transitions of the filter, for connected pins: Active on leaving
    // State_Stopped, Inactive on entering it, Run on entering State_Running.
    virtual HRESULT Active() KORVO_REQUIRES(m_pLock);
    virtual HRESULT Inactive() KORVO_REQUIRES(m_pLock);
    virtual HRESULT Run(REFERENCE_TIME tStart) KORVO_REQUIRES(m_pLock);
    // S_OK to accept the type; any other answer refuses it.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Records the agreed type in m_mt: S_OK or E_OUTOFMEMORY.
    virtual HRESULT SetMediaType(const CMediaType* pmt) KORVO_REQUIRES(m_pLock);
    // Checks the peer before any type is tried: base refuses a peer of the same
    // direction (VFW_E_INVALID_DIRECTION).
    virtual HRESULT CheckConnect(IPin* pPin) KORVO_REQUIRES(m_pLock);
    // Undoes what CheckConnect, SetMediaType and CompleteConnect set up. Called
    // after every failed attempt and on Disconnect; a failure keeps the
    // connection.
    virtual HRESULT BreakConnect() KORVO_REQUIRES(m_pLock);
    // The last step of a connection, with m_Connected and m_mt set.
    virtual HRESULT CompleteConnect(IPin* pReceivePin) KORVO_REQUIRES(m_pLock);
    // The type at iPosition of the pin's preferred list into *pMediaType: S_OK,
    // or VFW_S_NO_MORE_ITEMS past the end. Base: E_UNEXPECTED (no types).
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);

    // IPin
    // Connects this (output) pin to pReceivePin with pmt when it is fully
    // specified, else with the first acceptable type of the receiver's list
    // and then of this pin's own (types matching a partial pmt only).
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    // Accepts a connection offered by pConnector with type pmt: CheckConnect,
    // CheckMediaType, SetMediaType, CompleteConnect in this order.
    STDMETHODIMP ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
    // S_FALSE when not connected; VFW_E_NOT_STOPPED unless the filter is stopped.
    STDMETHODIMP Disconnect() override;
    // *pPin AddRef'd; VFW_E_NOT_CONNECTED (and NULL) when not connected.
    // Any thread, also one that holds a streaming lock: takes only m_csPeer.
    STDMETHODIMP ConnectedTo(IPin** pPin) override KORVO_NO_THREAD_SAFETY_ANALYSIS;
    // A deep copy of m_mt for the caller to free; VFW_E_NOT_CONNECTED (and an
    // empty type) when not connected.
    STDMETHODIMP ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    // pInfo->pFilter AddRef'd; the name cut to 127 characters.
    STDMETHODIMP QueryPinInfo(PIN_INFO* pInfo) override;
    STDMETHODIMP QueryDirection(PIN_DIRECTION* pPinDir) override;
    // A CoTaskMemAlloc'd copy of the pin name; the caller frees it.
    STDMETHODIMP QueryId(LPWSTR* Id) override;
    // CheckMediaType's answer; a failure becomes S_FALSE. No lock is taken.
    STDMETHODIMP QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    // A new CEnumMediaTypes over GetMediaType, AddRef'd for the caller.
    STDMETHODIMP EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    STDMETHODIMP QueryInternalConnections(IPin** apPin, ULONG* nPin) override;  // E_NOTIMPL
    STDMETHODIMP EndOfStream() override;                                        // S_OK
    // Records the segment in m_tStart, m_tStop, m_dRate; S_OK.
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;
    // BeginFlush and EndFlush are left to the input and output pins.

    // IQualityControl
    // E_POINTER for a NULL sender; otherwise S_OK, no effect.
    STDMETHODIMP Notify(IBaseFilter* pSender, Quality q) override;
    // Stores piqc without a reference (the sink outlives the stream).
    STDMETHODIMP SetSink(IQualityControl* piqc) override;

    // Helpers. IsConnected/GetConnected/CurrentMediaType read without the lock
    // and are meant for threads that know the connection cannot change.
    bool IsConnected() const KORVO_NO_THREAD_SAFETY_ANALYSIS {
        return static_cast<bool>(m_Connected);
    }
    // True while the owning filter is stopped (reads its state, no lock).
    bool IsStopped() const;
    // The peer, not AddRef'd.
    IPin* GetConnected() const KORVO_NO_THREAD_SAFETY_ANALYSIS { return m_Connected.Get(); }
    CMediaType& CurrentMediaType() KORVO_NO_THREAD_SAFETY_ANALYSIS { return m_mt; }
    // The lock guarding the connection, by a name the analysis knows: for a
    // caller that runs a hook itself.
    CCritSec* PinLock() const KORVO_RETURN_CAPABILITY(m_pLock) { return m_pLock; }
    // For the filter, which holds its own lock when it runs the state hooks:
    // that lock is this pin's (checked where assertions are on).
    void AssertPinLockHeld() const KORVO_ASSERT_CAPABILITY(m_pLock) { m_pLock->AssertHeld(); }
    LPCWSTR Name() const { return m_pName.get(); }
    PIN_DIRECTION Direction() const { return m_dir; }
    // Invalidates enumerators created so far (see GetMediaTypeVersion).
    void IncrementTypeVersion();
    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    double CurrentRate() const { return m_dRate; }
    // Whether Connect and Disconnect are allowed on a running filter.
    bool CanReconnectWhenActive() const { return m_bCanReconnectWhenActive; }
    void SetReconnectWhenActive(bool bCanReconnect) { m_bCanReconnectWhenActive = bCanReconnect; }

protected:
    // Disconnect without the state check.
    HRESULT DisconnectInternal() KORVO_REQUIRES(m_pLock);
    // Every write of m_Connected: under m_pLock and m_csPeer both, so that
    // ConnectedTo may read it under m_csPeer alone.
    void SetPeer(IPin* pPeer) KORVO_REQUIRES(m_pLock);

    std::unique_ptr<WCHAR[]> m_pName;  // copy of the pin name; NULL if the copy failed
    // The peer. Written under m_pLock and m_csPeer (SetPeer); read under
    // either.
    ComPtr<IPin> m_Connected KORVO_GUARDED_BY(m_pLock);
    // A leaf lock: nothing is called while it is held but the peer's AddRef.
    CCritSec m_csPeer;
    PIN_DIRECTION m_dir;                // fixed at construction
    CCritSec* m_pLock;                  // the filter's lock, not owned
    std::atomic<bool> m_bRunTimeError;  // set by the streaming thread, read without a lock
    bool m_bCanReconnectWhenActive;
    bool m_bTryMyTypesFirst;  // Connect tries this pin's list before the receiver's
    CBaseFilter* m_pFilter;   // the owner, not AddRef'd
    // Not AddRef'd; written under m_pLock, read without it by PassNotify on a
    // downstream thread.
    std::atomic<IQualityControl*> m_pQSink;
    std::atomic<LONG> m_TypeVersion;
    CMediaType m_mt KORVO_GUARDED_BY(m_pLock);  // the connection type
    REFERENCE_TIME m_tStart;                    // last NewSegment; written by the streaming thread
    REFERENCE_TIME m_tStop;
    double m_dRate;

private:
    HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) KORVO_REQUIRES(m_pLock);
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum)
        KORVO_REQUIRES(m_pLock);
    HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) KORVO_REQUIRES(m_pLock);
};
