// The COM object roots: CBaseObject counts the module's live objects (the
// module may unload only when none is left), CUnknown is the reference-counted
// nondelegating IUnknown every object of the tree is built on, aggregatable
// through an outer unknown.
#pragma once

#include <atomic>

#include "platform/platform.h"

// Counts itself among the module's live objects from construction to
// destruction. Any thread may construct or destroy one.
class CBaseObject {
public:
    // pName is a debugging name; it is not copied and may be NULL.
    explicit CBaseObject(LPCWSTR pName);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    // Number of CBaseObject instances alive in this module, read without a lock.
    static LONG ObjectsActive();

    LPCWSTR Name() const { return m_pName; }

private:
    static std::atomic<LONG> s_cActiveObjects;
    LPCWSTR m_pName;
};

// The object's own IUnknown. When the object is aggregated, the outer object
// holds this one and answers its public IUnknown through GetOwner(); standalone,
// GetOwner() is this object's own nondelegating unknown.
struct INonDelegatingUnknown {
    virtual STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingAddRef() = 0;
    virtual STDMETHODIMP_(ULONG) NonDelegatingRelease() = 0;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Reference counting (atomic, any thread) with deletion at zero. A new object
// starts at zero references; whoever creates it takes the first through
// NonDelegatingAddRef or a NonDelegatingQueryInterface.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
public:
    // pUnk: the outer unknown when aggregated (not AddRef'd: it owns us), NULL
    // when standalone.
    CUnknown(LPCWSTR pName, LPUNKNOWN pUnk);
    // The same; phr is accepted for the classic signature and left untouched.
    CUnknown(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CUnknown() override;

    // The unknown that public QueryInterface/AddRef/Release go to: the outer
    // unknown when aggregated, else GetNonDelegatingUnknown(). Not AddRef'd.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }
    // This object's nondelegating unknown as an IUnknown (what an outer object
    // holds, and what NonDelegatingQueryInterface answers for IID_IUnknown).
    // Not AddRef'd.
    LPUNKNOWN GetNonDelegatingUnknown() { return &m_NonDelegatingUnknown; }

    // INonDelegatingUnknown
    // Base answers IUnknown (this object's nondelegating unknown); derived
    // classes answer their interfaces and call this for the rest.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) NonDelegatingAddRef() override;
    // Deletes the object when the count reaches zero.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

protected:
    std::atomic<LONG> m_cRef;

private:
    // A real IUnknown whose methods are the nondelegating ones, so that no
    // caller ever calls through an INonDelegatingUnknown posing as IUnknown.
    class CNonDelegatingUnknown : public IUnknown {
    public:
        explicit CNonDelegatingUnknown(CUnknown* pObject) : m_pObject(pObject) {}
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            return m_pObject->NonDelegatingQueryInterface(riid, ppv);
        }
        STDMETHODIMP_(ULONG) AddRef() override { return m_pObject->NonDelegatingAddRef(); }
        // May delete the object, this member with it: nothing is touched after.
        STDMETHODIMP_(ULONG) Release() override { return m_pObject->NonDelegatingRelease(); }

    private:
        CUnknown* const m_pObject;
    };

    CNonDelegatingUnknown m_NonDelegatingUnknown;
    LPUNKNOWN const m_pUnknown;
};

// Hands out pUnk through ppv with one reference taken (AddRef on pUnk). Used by
// NonDelegatingQueryInterface implementations; answers E_POINTER for a NULL ppv.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// The public IUnknown of a class built on CUnknown: forwards to the owner, so
// an aggregated object answers with its outer object's identity.
#define DECLARE_IUNKNOWN                                            \
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { \
        return GetOwner()->QueryInterface(riid, ppv);               \
    }                                                               \
    STDMETHODIMP_(ULONG) AddRef() override {                        \
        return GetOwner()->AddRef();                                \
    }                                                               \
    STDMETHODIMP_(ULONG) Release() override {                       \
        return GetOwner()->Release();                               \
    }
