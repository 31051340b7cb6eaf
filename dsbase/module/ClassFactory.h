// The class factory handed out by DllGetClassObject: one per call, bound to one
// template entry. COM may call it from any thread (the class is registered
// "Both"); it takes no lock, its counts are atomic.
#pragma once

#include <atomic>

#include "platform/platform.h"
#include "dsbase/module/FactoryTemplate.h"
#include "dsbase/Unknown.h"

class CClassFactory : public IClassFactory, public CBaseObject {
public:
    // pTemplate must outlive the factory (the table is constant data). The
    // factory starts with no reference; it counts as a live object of the
    // module until its last Release.
    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    // IUnknown
    // Answers IUnknown and IClassFactory (AddRef'd for the caller); E_POINTER
    // for a NULL ppv.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    // Destroys the factory at zero.
    STDMETHODIMP_(ULONG) Release() override;

    // IClassFactory
    // On success the caller holds the only reference to the new object.
    // Aggregation is accepted only for IID_IUnknown; any other interface with
    // an outer object is E_NOINTERFACE and nothing is created.
    STDMETHODIMP CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) override;
    // Raises (TRUE) or lowers (FALSE) the module's server lock count; always
    // S_OK, with no check against going below zero.
    STDMETHODIMP LockServer(BOOL fLock) override;

private:
    ~CClassFactory() override = default;

    const CFactoryTemplate* const m_pTemplate;
    std::atomic<LONG> m_cRef;
};
