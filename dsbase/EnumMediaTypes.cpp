/*
 * Walks a pin's media types by index, asking the pin for each one as it is needed instead of
 * keeping a list. The walk consists of a position and the type version noted at construction or
 * Reset. Next, Skip and Clone compare that version with the pin's first and refuse to go on once
 * it differs, until Reset takes the new one. The object starts with a count of zero and deletes
 * itself when the last reference goes.
 */
#include "dsbase/EnumMediaTypes.h"

#include <new>

#include "dsbase/BasePin.h"
#include "dsbase/MediaType.h"

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, CEnumMediaTypes* pEnumMediaTypes)
    : m_cRef(0), m_pPin(pPin), m_Position(0), m_Version(0) {
    // A clone takes the version of its source, not the pin's current one, so both go stale
    // together.
    if (pEnumMediaTypes) {
        m_Position = pEnumMediaTypes->m_Position;
        m_Version = pEnumMediaTypes->m_Version;
    } else {
        m_Version = m_pPin->GetMediaTypeVersion();
    }
}

CEnumMediaTypes::~CEnumMediaTypes() = default;

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IEnumMediaTypes) || IsEqualIID(riid, IID_IUnknown)) {
        *ppv = static_cast<IEnumMediaTypes*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
    const LONG cRef = --m_cRef;
    if (cRef == 0) {
        delete this;
    }
    return static_cast<ULONG>(cRef);
}

bool CEnumMediaTypes::AreWeOutOfSync() const {
    return m_pPin->GetMediaTypeVersion() != m_Version;
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                   ULONG* pcFetched) {
    if (!ppMediaTypes) {
        return E_POINTER;
    }
    // Without a count the caller could not tell how many entries of a longer array were filled.
    if (pcFetched) {
        *pcFetched = 0;
    } else if (cMediaTypes > 1) {
        return E_INVALIDARG;
    }
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }

    ULONG cFetched = 0;
    while (cFetched < cMediaTypes) {
        // A fresh empty type for every position: GetMediaType may leave it
        // untouched and still answer S_OK.
        CMediaType cmt;
        const HRESULT hr = m_pPin->GetMediaType(m_Position, &cmt);
        if (hr != S_OK) {
            break;
        }
        AM_MEDIA_TYPE* const pCopy = CreateMediaType(&cmt);
        if (!pCopy) {
            // Undoes the whole call so that a retry starts at the same place: begun at 2 with two
            // types copied, the position is 4, and taking off 2 restores it.
            for (ULONG i = 0; i < cFetched; ++i) {
                DeleteMediaType(ppMediaTypes[i]);
                ppMediaTypes[i] = nullptr;
            }
            m_Position -= static_cast<int>(cFetched);
            return E_OUTOFMEMORY;
        }
        ppMediaTypes[cFetched++] = pCopy;
        ++m_Position;
    }
    if (pcFetched) {
        *pcFetched = cFetched;
    }
    return cFetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    if (cMediaTypes == 0) {
        return S_OK;
    }
    // The position moves even when the answer is S_FALSE. Only the last one passed over is probed:
    // Skip(2) from 1 moves to 3 and asks the pin for position 2.
    m_Position += static_cast<int>(cMediaTypes);
    CMediaType cmt;
    return m_pPin->GetMediaType(m_Position - 1, &cmt) == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    CEnumMediaTypes* const pClone = new (std::nothrow) CEnumMediaTypes(m_pPin.Get(), this);
    if (!pClone) {
        return E_OUTOFMEMORY;
    }
    // The clone is built with a count of zero; this is the caller's reference.
    pClone->AddRef();
    *ppEnum = pClone;
    return S_OK;
}
