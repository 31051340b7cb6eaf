/*
 * Ties the module's loading, class lookup and unloading to the constant table g_Templates. The
 * loader calls DllEntryPoint, which runs the templates' hooks; COM calls DllGetClassObject, which
 * finds the entry for a CLSID and returns a CClassFactory bound to it. Live CBaseObject instances,
 * factories included, and LockServer calls move the two counts that DllCanUnloadNow reads.
 */
#include "dsbase/module/DllEntry.h"

#include <atomic>
#include <new>

#include "dsbase/module/ClassFactory.h"
#include "dsbase/module/FactoryTemplate.h"
#include "dsbase/Unknown.h"

// Constant-initialised: the module runs no static constructor.
HINSTANCE g_hInst = nullptr;

namespace {

std::atomic<LONG> s_cServerLocks{0};

// Walks the table front to back for detach as well as attach, so hooks are not undone in reverse
// order.
void CallInitRoutines(bool bLoading) {
    for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate& entry = g_Templates[i];
        if (entry.m_lpfnInit) {
            entry.m_lpfnInit(bLoading, entry.m_ClsID);
        }
    }
}

}  // namespace

BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID /*pv*/) {
    switch (ulReason) {
        case DLL_PROCESS_ATTACH:
            DisableThreadLibraryCalls(static_cast<HMODULE>(hInstance));
            // Set before the hooks run, so a hook may already use g_hInst.
            g_hInst = hInstance;
            CallInitRoutines(true);
            break;
        case DLL_PROCESS_DETACH:
            CallInitRoutines(false);
            break;
        default:
            break;
    }
    return TRUE;
}

void DllLockServer(bool bLock) {
    if (bLock) {
        ++s_cServerLocks;
    } else {
        --s_cServerLocks;
    }
}

LONG DllServerLocks() {
    return s_cServerLocks.load();
}

STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate* pTemplate = &g_Templates[i];
        if (!pTemplate->IsClassID(rClsID)) {
            continue;
        }
        CClassFactory* pFactory = new (std::nothrow) CClassFactory(pTemplate);
        if (!pFactory) {
            return E_OUTOFMEMORY;
        }
        // The constructor leaves the count at zero; this is the reference the caller will release.
        pFactory->AddRef();
        *ppv = static_cast<IClassFactory*>(pFactory);
        return S_OK;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    return (DllServerLocks() > 0 || CBaseObject::ObjectsActive() != 0) ? S_FALSE : S_OK;
}
