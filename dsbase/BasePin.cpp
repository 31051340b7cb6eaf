/*
 * Negotiates, holds and undoes the connection between two pins. Connect feeds candidate types
 * through AgreeMediaType and TryMediaTypes to AttemptConnection, which offers each one to the
 * peer's ReceiveConnection. Both sides run CheckConnect, CheckMediaType, SetPeer, SetMediaType and
 * CompleteConnect in that order, and a failure on either side rolls back through BreakConnect. The
 * whole negotiation runs under m_pLock; m_csPeer additionally covers the swap of m_Connected, so
 * that ConnectedTo can answer without the filter's lock.
 */
#include "dsbase/BasePin.h"

#include <cstring>
#include <cwchar>
#include <limits>
#include <new>

#include "dsbase/BaseFilter.h"
#include "dsbase/EnumMediaTypes.h"
#include "platform/HResultMacros.h"

namespace {

// Returns null both for a null name and for a failed allocation; the constructor tells the two
// apart by looking at pName again. The count includes the terminator, so a two-letter name copies
// 3 characters.
std::unique_ptr<WCHAR[]> CopyName(LPCWSTR pName) {
    if (!pName) {
        return nullptr;
    }
    const size_t cch = std::wcslen(pName) + 1;
    std::unique_ptr<WCHAR[]> pCopy(new (std::nothrow) WCHAR[cch]);
    if (pCopy) {
        std::wmemcpy(pCopy.get(), pName, cch);
    }
    return pCopy;
}

// VFW_E_TYPE_NOT_ACCEPTED for a refusal that carries no reason of its own.
HRESULT MapTypeRefusal(HRESULT hr) {
    // Success codes are mapped as well: if CheckMediaType refuses with S_FALSE, passing that on
    // would make the caller's SUCCEEDED test take a refused type for a finished connection.
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return hr;
}

// A failure that only says "not this type". Connect answers
// VFW_E_NO_ACCEPTABLE_TYPES after trying every type unless some attempt
// failed for a more telling reason.
bool IsPlainRefusal(HRESULT hr) {
    return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED ||
           hr == VFW_E_NO_ACCEPTABLE_TYPES;
}

}  // namespace

// Until the first NewSegment the segment runs from 0 to the largest REFERENCE_TIME at rate 1.0, so
// it has no practical end.
CBasePin::CBasePin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_pName(CopyName(pName)),
      m_dir(dir),
      m_pLock(pLock),
      m_bRunTimeError(false),
      m_bCanReconnectWhenActive(false),
      m_bTryMyTypesFirst(false),
      m_pFilter(pFilter),
      m_pQSink(nullptr),
      m_TypeVersion(1),
      m_tStart(0),
      m_tStop(std::numeric_limits<REFERENCE_TIME>::max()),
      m_dRate(1.0) {
    if (pName && !m_pName && phr) {
        *phr = E_OUTOFMEMORY;
    }
}

// A connected peer holds a reference on our filter, so a pin being destroyed
// is normally unconnected; m_Connected drops a leftover reference anyway.
CBasePin::~CBasePin() = default;

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // Each interface base has its own vtable pointer, so the cast must name the interface asked
    // for.
    if (IsEqualIID(riid, IID_IPin)) {
        return GetInterface(static_cast<IPin*>(this), ppv);
    }
    if (IsEqualIID(riid, IID_IQualityControl)) {
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() {
    return m_pFilter->AddRef();
}

STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

LONG CBasePin::GetMediaTypeVersion() {
    return m_TypeVersion;
}

void CBasePin::IncrementTypeVersion() {
    ++m_TypeVersion;
}

HRESULT CBasePin::Active() {
    return S_OK;
}

HRESULT CBasePin::Inactive() {
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) {
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    if (!pmt) {
        return E_POINTER;
    }
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    if (!pPin) {
        return E_POINTER;
    }
    PIN_DIRECTION pd;
    RETURN_IF_FAILED(pPin->QueryDirection(&pd));
    return pd == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) {
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) {
    return E_UNEXPECTED;
}

bool CBasePin::IsStopped() const {
    return m_pFilter->IsStopped();
}

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (!pReceivePin) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (m_Connected) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped() && !m_bCanReconnectWhenActive) {
        return VFW_E_NOT_STOPPED;
    }
    // The cast views the caller's record as a CMediaType, so that class must add no data to
    // AM_MEDIA_TYPE. A null pmt passes through and means any type.
    return AgreeMediaType(pReceivePin, static_cast<const CMediaType*>(pmt));
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    // A complete type gets exactly one attempt, and its result is returned unchanged; neither
    // pin's list is consulted.
    if (pmt && !pmt->IsPartiallySpecified()) {
        return AttemptConnection(pReceivePin, pmt);
    }
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int pass = 0; pass < 2; ++pass) {
        // With m_bTryMyTypesFirst false, pass 0 gives true != false, the receiver's list, and pass
        // 1 gives false != false, our own. With it true, the two passes swap.
        const bool bReceiverList = (pass == 0) != m_bTryMyTypesFirst;
        ComPtr<IEnumMediaTypes> enumTypes;
        IEnumMediaTypes** const ppEnum = enumTypes.ReleaseAndGetAddressOf();
        HRESULT hr = bReceiverList ? pReceivePin->EnumMediaTypes(ppEnum) : EnumMediaTypes(ppEnum);
        // A pin that cannot list its types does not end the search; the other list still gets its
        // turn.
        if (FAILED(hr) || !enumTypes) {
            continue;
        }
        hr = TryMediaTypes(pReceivePin, pmt, enumTypes.Get());
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
        // The latest telling failure wins. If pass 0 ends in VFW_E_NO_TRANSPORT and pass 1 only in
        // plain refusals, the caller still sees VFW_E_NO_TRANSPORT.
        if (!IsPlainRefusal(hr)) {
            hrFailure = hr;
        }
    }
    return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    RETURN_IF_FAILED(pEnum->Reset());
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* pType = nullptr;
        ULONG cFetched = 0;
        HRESULT hr = pEnum->Next(1, &pType, &cFetched);
        // The end of the list and an enumerator error, such as one out of sync, both stop the loop
        // here and report the best reason gathered so far.
        if (hr != S_OK || cFetched != 1 || !pType) {
            DeleteMediaType(pType);
            return hrFailure;
        }
        CMediaType* const pCandidate = static_cast<CMediaType*>(pType);
        if (!pmt || pCandidate->MatchesPartial(pmt)) {
            // The candidate is only lent to the attempt and is freed right after it, so a
            // SetMediaType override must keep a copy, not the pointer.
            hr = AttemptConnection(pReceivePin, pCandidate);
            if (SUCCEEDED(hr)) {
                DeleteMediaType(pType);
                return hr;
            }
            if (!IsPlainRefusal(hr)) {
                hrFailure = hr;
            }
        }
        DeleteMediaType(pType);
    }
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    // This runs anew for each candidate type, so whatever an override acquires here is acquired
    // and dropped once per attempt.
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    // Only S_OK accepts the type; S_FALSE goes to the refusal branch.
    if (hr == S_OK) {
        // The peer is recorded before the remaining hooks run, so they, and a receiver calling
        // ConnectedTo from inside ReceiveConnection, already find it.
        SetPeer(pReceivePin);
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
            if (SUCCEEDED(hr)) {
                // By now the receiver has finished its own side, so this hook can negotiate with a
                // connected pin, as CBaseOutputPin does for its allocator.
                hr = CompleteConnect(pReceivePin);
                if (SUCCEEDED(hr)) {
                    return hr;
                }
                // Only this failure leaves the receiver connected. When ReceiveConnection itself
                // fails, an implementation like the one below has already undone its own side.
                pReceivePin->Disconnect();
            }
        }
    } else {
        hr = MapTypeRefusal(hr);
    }
    // In a rollback the peer is cleared first and BreakConnect's result is ignored, so an override
    // must cope with m_Connected being null.
    SetPeer(nullptr);
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt) {
        return E_POINTER;
    }
    // A connecting CBasePin still holds its own lock while it calls here, so the locks are taken
    // in the order connector, then receiver.
    CAutoLock lock(m_pLock);
    if (m_Connected) {
        return VFW_E_ALREADY_CONNECTED;
    }
    if (!IsStopped() && !m_bCanReconnectWhenActive) {
        return VFW_E_NOT_STOPPED;
    }
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    const CMediaType* const pcmt = static_cast<const CMediaType*>(pmt);
    hr = CheckMediaType(pcmt);
    if (hr != S_OK) {
        BreakConnect();
        return MapTypeRefusal(hr);
    }
    SetPeer(pConnector);
    hr = SetMediaType(pcmt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr)) {
            return S_OK;
        }
    }
    // CompleteConnect may have failed halfway, so BreakConnect has to accept partly built state.
    SetPeer(nullptr);
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped() && !m_bCanReconnectWhenActive) {
        return VFW_E_NOT_STOPPED;
    }
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
    if (!m_Connected) {
        return S_FALSE;
    }
    // Unlike a rollback, BreakConnect runs here with the peer still set, and its failure leaves
    // the pin connected.
    RETURN_IF_FAILED(BreakConnect());
    SetPeer(nullptr);
    return S_OK;
}

void CBasePin::SetPeer(IPin* pPeer) {
    ComPtr<IPin> previous;
    {
        CAutoLock lock(&m_csPeer);
        previous = std::move(m_Connected);
        m_Connected = ComPtr<IPin>(pPeer);
    }
    // The old peer is let go outside the leaf lock: its Release may run any code.
}

// Only the leaf lock, not the filter's: a downstream filter asks for our peer
// (through a seeking pass-through) from inside a delivery or end-of-stream
// that holds the streaming lock, while Stop holds the filter lock and waits
// for that streaming lock.
STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
    if (!pPin) {
        return E_POINTER;
    }
    CAutoLock lock(&m_csPeer);
    *pPin = nullptr;
    if (!m_Connected) {
        return VFW_E_NOT_CONNECTED;
    }
    // The reference is taken while m_csPeer is held; otherwise SetPeer could release the peer
    // between the read and the AddRef.
    return m_Connected.CopyTo(pPin);
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) {
        return E_POINTER;
    }
    // m_mt is guarded by the filter's lock alone, so m_csPeer would not be enough here.
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        // The caller's record may hold anything: overwrite without freeing.
        CMediaType empty;
        *pmt = empty;
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (!pInfo) {
        return E_POINTER;
    }
    pInfo->pFilter = m_pFilter;
    if (m_pFilter) {
        m_pFilter->AddRef();
    }
    pInfo->achName[0] = L'\0';
    if (m_pName) {
        // One place is kept for the terminator: with 128 elements cchMax is 127, so a
        // 200-character name fills indexes 0 to 126 and ends at 127.
        const size_t cchMax = sizeof(pInfo->achName) / sizeof(pInfo->achName[0]) - 1;
        const size_t cch = std::wcslen(m_pName.get());
        const size_t cchCopy = cch < cchMax ? cch : cchMax;
        std::wmemcpy(pInfo->achName, m_pName.get(), cchCopy);
        pInfo->achName[cchCopy] = L'\0';
    }
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (!pPinDir) {
        return E_POINTER;
    }
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
    if (!Id) {
        return E_POINTER;
    }
    *Id = nullptr;
    const WCHAR* const pSrc = m_pName ? m_pName.get() : L"";
    const size_t cb = (std::wcslen(pSrc) + 1) * sizeof(WCHAR);
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
    if (!*Id) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(*Id, pSrc, cb);
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt) {
        return E_POINTER;
    }
    const HRESULT hr = CheckMediaType(static_cast<const CMediaType*>(pmt));
    // Success codes pass unchanged, so a caller must compare with S_OK to learn whether the type
    // is accepted.
    return FAILED(hr) ? S_FALSE : hr;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) {
        return E_POINTER;
    }
    *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    if (!*ppEnum) {
        return E_OUTOFMEMORY;
    }
    (*ppEnum)->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) {
    return E_NOTIMPL;
}

// Nothing is forwarded: a derived pin whose filter has outputs must pass end of stream on itself.
STDMETHODIMP CBasePin::EndOfStream() {
    return S_OK;
}

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

STDMETHODIMP CBasePin::Notify(IBaseFilter* pSender, Quality /*q*/) {
    return pSender ? S_OK : E_POINTER;
}

STDMETHODIMP CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock lock(m_pLock);
    // Null removes the sink, after which PassNotify turns to the peer's IQualityControl.
    m_pQSink = piqc;
    return S_OK;
}
