/*
 * Keeps the module's count of live objects and each object's reference count, and deletes an
 * object when its last reference goes. An aggregated object still counts its own nondelegating
 * references here, while its public calls go to the outer unknown.
 */
#include "dsbase/Unknown.h"

std::atomic<LONG> CBaseObject::s_cActiveObjects{0};

CBaseObject::CBaseObject(LPCWSTR pName) : m_pName(pName) {
    ++s_cActiveObjects;
}

CBaseObject::~CBaseObject() {
    --s_cActiveObjects;
}

LONG CBaseObject::ObjectsActive() {
    return s_cActiveObjects.load();
}

// Standalone, m_pUnknown points at a member of this same object, so GetOwner() is never NULL.
CUnknown::CUnknown(LPCWSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName),
      m_cRef(0),
      m_NonDelegatingUnknown(this),
      m_pUnknown(pUnk ? pUnk : &m_NonDelegatingUnknown) {}

CUnknown::CUnknown(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/) : CUnknown(pName, pUnk) {}

CUnknown::~CUnknown() = default;

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
        return GetInterface(GetNonDelegatingUnknown(), ppv);
    }
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() {
    return static_cast<ULONG>(++m_cRef);
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
    // Kept in a local: m_cRef may be changed by another thread, and is gone after the deletion.
    const LONG cRef = --m_cRef;
    if (cRef == 0) {
        // A reference taken and dropped again while the destructor runs must
        // not start a second deletion.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return static_cast<ULONG>(cRef);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = pUnk;
    // Counts on whatever pUnk delegates to, which for an aggregated object's interface is the
    // outer object.
    pUnk->AddRef();
    return S_OK;
}
