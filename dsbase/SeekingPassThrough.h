// CSeekingPassThrough: the IMediaSeeking an output pin hands out when its
// stream's position is the position of the stream arriving at one input pin
// of the same filter. Every call goes, unchanged, to the pin connected
// upstream of that input, and its answer comes back unchanged.
#pragma once

#include "dsbase/ComPtr.h"
#include "platform/HResultMacros.h"
#include "platform/platform.h"

// Identity and reference count: the object is a member of the pin that hands
// it out and has no identity or count of its own. Its IUnknown methods are
// the pin's: QueryInterface from IMediaSeeking reaches the pin's interfaces
// (IPin, the pin's IUnknown), and AddRef/Release count on the pin, which
// counts on its filter. So a reference to the IMediaSeeking keeps the filter
// alive like any pin reference, and the object lives and dies with its pin
// (it is not a CBaseObject of its own either: the pin is counted).
//
// Threads and locks: any thread may call. Each call asks the input pin for
// its peer (IPin::ConnectedTo, which takes the pin's lock for that moment
// only), queries the peer for IMediaSeeking and calls it with no lock of
// ours held: a seek upstream flushes back through this filter from the
// upstream filter's threads, which take the filter's lock. No reference
// upstream is kept between calls, so a reconnected input answers at once
// with its new peer.
class CSeekingPassThrough : public IMediaSeeking {
public:
    // pOwner: the IUnknown of the pin that hands the object out, which must
    // answer IMediaSeeking with this object (not AddRef'd: it owns the
    // object). pInputPin: the input whose upstream peer answers, of the same
    // filter (not AddRef'd: it lives as long as the filter).
    CSeekingPassThrough(LPUNKNOWN pOwner, IPin* pInputPin);
    CSeekingPassThrough(const CSeekingPassThrough&) = delete;
    CSeekingPassThrough& operator=(const CSeekingPassThrough&) = delete;

    // IUnknown: the owner's.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        return m_pOwner->QueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_pOwner->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_pOwner->Release(); }

    // IMediaSeeking. Each answers VFW_E_NOT_CONNECTED while the input has no
    // peer and E_NOTIMPL when the peer offers no IMediaSeeking; otherwise
    // the peer's answer. A NULL for an argument the call cannot do without
    // is E_POINTER first; GetPositions, GetAvailable and SetPositions take
    // their pointers to the peer as they are (NULL means "not this one"
    // there).
    STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP CheckCapabilities(DWORD* pCapabilities) override;
    STDMETHODIMP IsFormatSupported(const GUID* pFormat) override;
    STDMETHODIMP QueryPreferredFormat(GUID* pFormat) override;
    STDMETHODIMP GetTimeFormat(GUID* pFormat) override;
    STDMETHODIMP IsUsingTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
    STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
    STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
    STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
    STDMETHODIMP ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                   const GUID* pSourceFormat) override;
    STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                              DWORD dwStopFlags) override;
    STDMETHODIMP GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) override;
    STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;
    STDMETHODIMP SetRate(double dRate) override;
    STDMETHODIMP GetRate(double* pdRate) override;
    STDMETHODIMP GetPreroll(LONGLONG* pllPreroll) override;

private:
    // The upstream peer's IMediaSeeking, AddRef'd into *ppSeeking for one
    // call: VFW_E_NOT_CONNECTED or E_NOTIMPL as above.
    HRESULT UpstreamSeeking(ComPtr<IMediaSeeking>* ppSeeking) const;
    // call(pSeeking) on the upstream IMediaSeeking, or the reason there is none.
    template <class Call>
    HRESULT Forward(Call call) const {
        ComPtr<IMediaSeeking> seeking;
        RETURN_IF_FAILED(UpstreamSeeking(&seeking));
        return call(seeking.Get());
    }

    IUnknown* const m_pOwner;  // fixed at construction
    IPin* const m_pInputPin;
};
