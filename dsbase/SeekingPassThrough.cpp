/*
 * Relays seeking calls from an output pin to whatever is connected upstream of one input pin. A
 * method first rejects a missing required pointer, then hands Forward a lambda; Forward obtains
 * the peer's IMediaSeeking through UpstreamSeeking, runs the lambda on it and drops the reference.
 * Positions, rate and time format are not stored here, so two successive calls may be answered by
 * different peers if the input is reconnected in between.
 */
#include "dsbase/SeekingPassThrough.h"

// Only stores the two pointers and calls nothing on them, so the owning pin may pass itself while
// it is still being constructed. pOwner must not be NULL, since the IUnknown methods use it
// unchecked; a NULL pInputPin just reads as not connected.
CSeekingPassThrough::CSeekingPassThrough(LPUNKNOWN pOwner, IPin* pInputPin)
    : m_pOwner(pOwner), m_pInputPin(pInputPin) {}

HRESULT CSeekingPassThrough::UpstreamSeeking(ComPtr<IMediaSeeking>* ppSeeking) const {
    ComPtr<IPin> peer;
    // Anything but S_OK with a peer counts as unconnected, so the pin's own error code is not
    // passed on.
    if (!m_pInputPin || m_pInputPin->ConnectedTo(peer.ReleaseAndGetAddressOf()) != S_OK || !peer) {
        return VFW_E_NOT_CONNECTED;
    }
    // Whatever error the query gives becomes E_NOTIMPL. On success *ppSeeking holds its own
    // reference, so the interface stays valid after peer goes out of scope, even if the pins
    // disconnect during the call.
    if (FAILED(peer.As(IID_IMediaSeeking, ppSeeking)) || !*ppSeeking) {
        return E_NOTIMPL;
    }
    return S_OK;
}

STDMETHODIMP CSeekingPassThrough::GetCapabilities(DWORD* pCapabilities) {
    RETURN_HR_IF(E_POINTER, !pCapabilities);
    return Forward([=](IMediaSeeking* p) { return p->GetCapabilities(pCapabilities); });
}

STDMETHODIMP CSeekingPassThrough::CheckCapabilities(DWORD* pCapabilities) {
    RETURN_HR_IF(E_POINTER, !pCapabilities);
    // The mask is both input and output: the peer reads the requested bits from the caller's
    // variable and writes its answer there.
    return Forward([=](IMediaSeeking* p) { return p->CheckCapabilities(pCapabilities); });
}

STDMETHODIMP CSeekingPassThrough::IsFormatSupported(const GUID* pFormat) {
    RETURN_HR_IF(E_POINTER, !pFormat);
    // S_FALSE is how IMediaSeeking says "not supported", and it comes through as such; callers
    // must compare with S_OK rather than use SUCCEEDED.
    return Forward([=](IMediaSeeking* p) { return p->IsFormatSupported(pFormat); });
}

STDMETHODIMP CSeekingPassThrough::QueryPreferredFormat(GUID* pFormat) {
    RETURN_HR_IF(E_POINTER, !pFormat);
    return Forward([=](IMediaSeeking* p) { return p->QueryPreferredFormat(pFormat); });
}

STDMETHODIMP CSeekingPassThrough::GetTimeFormat(GUID* pFormat) {
    RETURN_HR_IF(E_POINTER, !pFormat);
    return Forward([=](IMediaSeeking* p) { return p->GetTimeFormat(pFormat); });
}

STDMETHODIMP CSeekingPassThrough::IsUsingTimeFormat(const GUID* pFormat) {
    RETURN_HR_IF(E_POINTER, !pFormat);
    return Forward([=](IMediaSeeking* p) { return p->IsUsingTimeFormat(pFormat); });
}

STDMETHODIMP CSeekingPassThrough::SetTimeFormat(const GUID* pFormat) {
    RETURN_HR_IF(E_POINTER, !pFormat);
    // The format changes in the peer alone, and later positions and durations are in that unit.
    return Forward([=](IMediaSeeking* p) { return p->SetTimeFormat(pFormat); });
}

STDMETHODIMP CSeekingPassThrough::GetDuration(LONGLONG* pDuration) {
    RETURN_HR_IF(E_POINTER, !pDuration);
    return Forward([=](IMediaSeeking* p) { return p->GetDuration(pDuration); });
}

STDMETHODIMP CSeekingPassThrough::GetStopPosition(LONGLONG* pStop) {
    RETURN_HR_IF(E_POINTER, !pStop);
    return Forward([=](IMediaSeeking* p) { return p->GetStopPosition(pStop); });
}

STDMETHODIMP CSeekingPassThrough::GetCurrentPosition(LONGLONG* pCurrent) {
    RETURN_HR_IF(E_POINTER, !pCurrent);
    return Forward([=](IMediaSeeking* p) { return p->GetCurrentPosition(pCurrent); });
}

STDMETHODIMP CSeekingPassThrough::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat,
                                                    LONGLONG Source, const GUID* pSourceFormat) {
    // A NULL format means the current one: only the target must be there.
    RETURN_HR_IF(E_POINTER, !pTarget);
    return Forward([=](IMediaSeeking* p) {
        return p->ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat);
    });
}

STDMETHODIMP CSeekingPassThrough::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags,
                                               LONGLONG* pStop, DWORD dwStopFlags) {
    // The lambda copies the pointers, not the positions, so times that the peer writes back reach
    // the caller's variables. Forward runs it before returning, while those variables still exist.
    return Forward([=](IMediaSeeking* p) {
        return p->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags);
    });
}

STDMETHODIMP CSeekingPassThrough::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
    return Forward([=](IMediaSeeking* p) { return p->GetPositions(pCurrent, pStop); });
}

STDMETHODIMP CSeekingPassThrough::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
    return Forward([=](IMediaSeeking* p) { return p->GetAvailable(pEarliest, pLatest); });
}

STDMETHODIMP CSeekingPassThrough::SetRate(double dRate) {
    // The rate goes to the peer without a range check, so the peer decides whether zero or a
    // negative rate is accepted.
    return Forward([=](IMediaSeeking* p) { return p->SetRate(dRate); });
}

STDMETHODIMP CSeekingPassThrough::GetRate(double* pdRate) {
    RETURN_HR_IF(E_POINTER, !pdRate);
    return Forward([=](IMediaSeeking* p) { return p->GetRate(pdRate); });
}

STDMETHODIMP CSeekingPassThrough::GetPreroll(LONGLONG* pllPreroll) {
    RETURN_HR_IF(E_POINTER, !pllPreroll);
    return Forward([=](IMediaSeeking* p) { return p->GetPreroll(pllPreroll); });
}
