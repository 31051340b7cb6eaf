/*
 * Walks a filter's pins by index, up to the pin count noted at construction or Reset. Next, Skip
 * and Clone first check that the filter's pin version is still the one noted; after a change,
 * Reset must be called to go on. Next also records the pins it hands out, so that a pin met again
 * at another position is passed over. The object starts with a count of zero and deletes itself on
 * the last Release.
 */
#include "dsbase/EnumPins.h"

#include <algorithm>
#include <new>

#include "dsbase/BaseFilter.h"
#include "dsbase/BasePin.h"
#include "platform/HResultMacros.h"

CEnumPins::CEnumPins(CBaseFilter* pFilter, CEnumPins* pEnumPins)
    : m_cRef(0), m_pFilter(pFilter), m_Position(0), m_PinCount(0), m_Version(0), m_bValid(true) {
    if (pEnumPins) {
        m_Position = pEnumPins->m_Position;
        m_PinCount = pEnumPins->m_PinCount;
        m_Version = pEnumPins->m_Version;
        // Copying the vector can fail, and a constructor has no return value, so the outcome is
        // kept for IsValid().
        m_bValid = SUCCEEDED(CatchOutOfMemory([&] {
            m_PinCache = pEnumPins->m_PinCache;
            return S_OK;
        }));
    } else {
        m_PinCount = m_pFilter->GetPinCount();
        m_Version = m_pFilter->GetPinVersion();
    }
}

CEnumPins::~CEnumPins() = default;

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IEnumPins) || IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IEnumPins*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CEnumPins::Release() {
    const LONG cRef = --m_cRef;
    if (cRef == 0) {
        delete this;
    }
    return static_cast<ULONG>(cRef);
}

bool CEnumPins::AreWeOutOfSync() const {
    return m_pFilter->GetPinVersion() != m_Version;
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    if (!ppPins) {
        return E_POINTER;
    }
    if (pcFetched) {
        *pcFetched = 0;
    } else if (cPins > 1) {
        return E_INVALIDARG;
    }
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }

    // A failed call hands out nothing and leaves the enumerator as it was.
    const int startPosition = m_Position;
    // The cache only grows at its end during the loop, so cutting it back to this size removes
    // just the pins added by this call.
    const size_t startCache = m_PinCache.size();
    ULONG cFetched = 0;
    HRESULT hrFailure = S_OK;
    while (cFetched < cPins && m_Position < m_PinCount) {
        CBasePin* const pPin = m_pFilter->GetPin(m_Position);
        if (!pPin) {
            hrFailure = VFW_E_ENUM_OUT_OF_SYNC;
            break;
        }
        ++m_Position;
        // The cached pointers carry no reference and are only compared. With A in the cache and A,
        // B still to come, Next(1) steps over A and hands out B.
        if (std::find(m_PinCache.begin(), m_PinCache.end(), pPin) != m_PinCache.end()) {
            continue;
        }
        // Recorded before it is handed out: if the append fails, this pin has no reference yet,
        // and the rollback releases just the earlier ones.
        hrFailure = CatchOutOfMemory([&] {
            m_PinCache.push_back(pPin);
            return S_OK;
        });
        if (FAILED(hrFailure)) {
            break;
        }
        ppPins[cFetched] = pPin;
        pPin->AddRef();
        ++cFetched;
    }
    if (FAILED(hrFailure)) {
        for (ULONG i = 0; i < cFetched; ++i) {
            ppPins[i]->Release();
            ppPins[i] = nullptr;
        }
        m_Position = startPosition;
        m_PinCache.resize(startCache);
        return hrFailure;
    }
    if (pcFetched) {
        *pcFetched = cFetched;
    }
    return cFetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // Compared with what is left before adding, so a huge count cannot overflow the position. With
    // 3 pins and position 1, Skip(2) ends at 3 with S_OK; Skip(3) also ends at 3 but answers
    // S_FALSE.
    const ULONG cLeft = static_cast<ULONG>(m_PinCount - m_Position);
    if (cPins > cLeft) {
        m_Position = m_PinCount;
        return S_FALSE;
    }
    m_Position += static_cast<int>(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    // The version is read before the count: if it changes in between, the older number is kept and
    // the next call reports the enumerator out of sync.
    m_Version = m_pFilter->GetPinVersion();
    m_PinCount = m_pFilter->GetPinCount();
    m_Position = 0;
    m_PinCache.clear();
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    if (!ppEnum) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // The ComPtr holds the first reference, so a clone whose cache copy failed is deleted on
    // return; Detach passes that reference to the caller.
    ComPtr<CEnumPins> pClone(new (std::nothrow) CEnumPins(m_pFilter.Get(), this));
    if (!pClone || !pClone->IsValid()) {
        return E_OUTOFMEMORY;
    }
    *ppEnum = pClone.Detach();
    return S_OK;
}
