// CBaseOutputPin: an output pin delivering through the downstream pin's
// IMemInputPin. It negotiates the allocator when it connects and commits it
// while the filter is active.
#pragma once

#include "dsbase/BasePin.h"
#include "platform/platform.h"

class CBaseOutputPin : public CBasePin {
public:
    CBaseOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName);

    // CBasePin
    // The base checks, then the peer must offer IMemInputPin (kept in
    // m_pInputPin); VFW_E_NO_TRANSPORT otherwise.
    HRESULT CheckConnect(IPin* pPin) override KORVO_REQUIRES(m_pLock);
    // Runs DecideAllocator with the peer.
    HRESULT CompleteConnect(IPin* pReceivePin) override KORVO_REQUIRES(m_pLock);
    // Decommits and releases the allocator, releases m_pInputPin. A failing
    // decommit is answered and nothing is released.
    HRESULT BreakConnect() override KORVO_REQUIRES(m_pLock);
    // Commit and Decommit of the allocator; VFW_E_NO_ALLOCATOR without one.
    HRESULT Active() override KORVO_REQUIRES(m_pLock);
    HRESULT Inactive() override KORVO_REQUIRES(m_pLock);

    // IPin: an output pin takes no stream control from upstream (E_UNEXPECTED).
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;

    // CBaseOutputPin
    // Chooses the allocator, under m_pLock: properties all zero, then the
    // peer's GetAllocatorRequirements, cbAlign 1 if still 0. The peer's
    // allocator first (GetAllocator, DecideBufferSize, NotifyAllocator); if
    // any of them fails, a new one from InitAllocator with the same properties
    // record, as the first DecideBufferSize left it, through DecideBufferSize
    // and NotifyAllocator again. *ppAlloc gets the chosen allocator AddRef'd,
    // or NULL on failure.
    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc);
    // Sets the allocator's properties from the request in *pprop, which comes
    // in holding the downstream requirements. Called once or twice per
    // connection (see DecideAllocator).
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) = 0;
    // A new memory allocator of our own, AddRef'd for the caller.
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);
    // A sample from the allocator (blocks while all are in use, unless
    // dwFlags says otherwise); *ppSample AddRef'd for the caller. Streaming
    // thread.
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    // The peer's Receive for pSample, whose result is answered; the caller
    // keeps its reference. VFW_E_NOT_CONNECTED when not connected.
    virtual HRESULT Deliver(IMediaSample* pSample);
    // Stream control passed to the peer; VFW_E_NOT_CONNECTED when unconnected.
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // The allocator and the peer's memory transport, not AddRef'd. Both change
    // only while connecting and disconnecting (filter stopped, under
    // m_pLock); the streaming thread reads them without a lock.
    IMemAllocator* Allocator() const KORVO_NO_THREAD_SAFETY_ANALYSIS { return m_pAllocator.Get(); }
    IMemInputPin* InputPin() const KORVO_NO_THREAD_SAFETY_ANALYSIS { return m_pInputPin.Get(); }

protected:
    ComPtr<IMemAllocator> m_pAllocator KORVO_GUARDED_BY(m_pLock);
    ComPtr<IMemInputPin> m_pInputPin KORVO_GUARDED_BY(m_pLock);

private:
    // DecideBufferSize with *pprop, then the peer's NotifyAllocator.
    HRESULT OfferAllocator(IMemInputPin* pPin, IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop)
        KORVO_REQUIRES(m_pLock);
};
