/*
 * Serves one COM class from a loadable module and counts what still needs that module. A caller
 * gets the static factory from DllGetClassObject, and the factory makes the objects. Live objects
 * are counted in g_cObjects; factory references and LockServer calls share g_cLocks.
 * DllCanUnloadNow answers S_OK when both counters are zero, so each reference and lock has to be
 * given back before an unload.
 */
#include "tests/platform/TestServer.h"

#include <atomic>
#include <new>

namespace {

std::atomic<LONG> g_cObjects{0};
std::atomic<LONG> g_cLocks{0};

class CTestObject final : public IPersist {
public:
    CTestObject() { ++g_cObjects; }
    ~CTestObject() { --g_cObjects; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IPersist) {
            *ppv = static_cast<IPersist*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override {
        // Kept in a local because m_cRef is gone once the object has deleted itself.
        const ULONG cRef = --m_cRef;
        if (cRef == 0) {
            delete this;
        }
        return cRef;
    }
    STDMETHODIMP GetClassID(CLSID* pClassID) override {
        *pClassID = CLSID_KorvoTestServerObject;
        return S_OK;
    }

private:
    std::atomic<ULONG> m_cRef{0};
};

class CTestFactory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // A static object: its references keep the server loaded like locks do.
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++g_cLocks); }
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--g_cLocks); }
    STDMETHODIMP CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (pUnkOuter) {
            return CLASS_E_NOAGGREGATION;
        }
        auto* pObject = new (std::nothrow) CTestObject;
        if (!pObject) {
            return E_OUTOFMEMORY;
        }
        // The object starts at zero references. This one holds it through QueryInterface: on
        // success the count goes 1, 2, 1 and the caller owns the last; on failure it goes 1, 0 and
        // Release deletes the object.
        pObject->AddRef();
        const HRESULT hr = pObject->QueryInterface(riid, ppv);
        pObject->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL fLock) override {
        fLock ? ++g_cLocks : --g_cLocks;
        return S_OK;
    }
};

CTestFactory g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid,
                                                                            REFIID riid,
                                                                            void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (rclsid != CLSID_KorvoTestServerObject) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    // On success this adds a reference to the factory, so g_cLocks stays above zero until the
    // caller releases it.
    return g_factory.QueryInterface(riid, ppv);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return g_cObjects == 0 && g_cLocks == 0 ? S_OK : S_FALSE;
}
