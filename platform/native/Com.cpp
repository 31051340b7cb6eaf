#include "platform/native/Com.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/HResultMacros.h"
#include "platform/native/ClassTable.h"
#include "platform/native/Registry.h"
#include "platform/native/TestHooks.h"
#include "platform/native/TextCodec.h"

namespace {

// COM initialisation of the calling thread.
thread_local ULONG t_cInit = 0;
thread_local DWORD t_dwModel = 0;

struct CBuiltinClass {
    CLSID clsid;
    PFN_KORVO_CREATE_INSTANCE pfnCreate;
};

// The built-in class registrations, oldest first (the last one of a class
// answers); a plain vector, there are a handful. Like the other tables of
// this library it is never destroyed, so that modules unloaded during
// process exit can still unregister.
std::mutex& BuiltinLock() {
    static auto* s_pLock = new std::mutex;
    return *s_pLock;
}
std::vector<CBuiltinClass>& BuiltinClasses() {
    static auto* s_pClasses = new std::vector<CBuiltinClass>;  // guarded by BuiltinLock()
    return *s_pClasses;
}

PFN_KORVO_CREATE_INSTANCE FindBuiltin(REFCLSID rclsid) {
    std::lock_guard<std::mutex> lock(BuiltinLock());
    const std::vector<CBuiltinClass>& classes = BuiltinClasses();
    for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
        if (it->clsid == rclsid) {
            return it->pfnCreate;
        }
    }
    return nullptr;
}

// Under BuiltinLock(): takes the registration of pfnCreate for rclsid out;
// true when there was one.
bool EraseBuiltin(REFCLSID rclsid, PFN_KORVO_CREATE_INSTANCE pfnCreate) {
    std::vector<CBuiltinClass>& classes = BuiltinClasses();
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        if (it->clsid == rclsid && it->pfnCreate == pfnCreate) {
            classes.erase(it);
            return true;
        }
    }
    return false;
}

// The class object handed out by CoGetClassObject for a built-in class.
class CBuiltinClassFactory final : public IClassFactory {
public:
    explicit CBuiltinClassFactory(PFN_KORVO_CREATE_INSTANCE pfnCreate) : m_pfnCreate(pfnCreate) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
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
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_cRef; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG cRef = --m_cRef;
        if (cRef == 0) {
            delete this;
        }
        return cRef;
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid,
                                             void** ppv) override {
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = nullptr;
        return m_pfnCreate(pUnkOuter, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    std::atomic<ULONG> m_cRef{0};
    const PFN_KORVO_CREATE_INSTANCE m_pfnCreate;
};

// In-process servers loaded from the registry, kept until
// CoFreeUnusedLibraries finds them unused. The lock is held while a server is
// asked for a class object and while it is asked whether it may unload, so
// that no object can be made from a library between that answer and its
// unloading. Recursive: a server may create objects while it is being asked.
using PFN_DLL_GET_CLASS_OBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using PFN_DLL_CAN_UNLOAD_NOW = HRESULT (*)();

struct CLoadedServer {
    std::string path;
    void* hLib;
    PFN_DLL_GET_CLASS_OBJECT pfnGetClassObject;
    PFN_DLL_CAN_UNLOAD_NOW pfnCanUnloadNow;  // may be NULL: never unloaded
};

std::recursive_mutex& ServerLock() {
    static auto* s_pLock = new std::recursive_mutex;
    return *s_pLock;
}
std::vector<CLoadedServer>& LoadedServers() {
    static auto* s_pServers = new std::vector<CLoadedServer>;  // guarded by ServerLock()
    return *s_pServers;
}

// The InprocServer32 path registered for the class, or empty.
std::string RegisteredServerPath(REFCLSID rclsid) {
    WCHAR szClsid[39];
    StringFromGUID2(rclsid, szClsid, 39);
    const std::wstring keyPath = std::wstring(L"CLSID\\") + szClsid + L"\\InprocServer32";
    HKEY hKey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_QUERY_VALUE, &hKey) !=
        ERROR_SUCCESS) {
        return std::string();
    }
    DWORD dwType = 0;
    DWORD cb = 0;
    std::wstring value;
    if (RegQueryValueExW(hKey, nullptr, nullptr, &dwType, nullptr, &cb) == ERROR_SUCCESS &&
        (dwType == REG_SZ || dwType == REG_EXPAND_SZ) && cb >= sizeof(WCHAR)) {
        value.resize(cb / sizeof(WCHAR));
        if (RegQueryValueExW(hKey, nullptr, nullptr, &dwType, reinterpret_cast<BYTE*>(&value[0]),
                             &cb) != ERROR_SUCCESS) {
            value.clear();
        }
    }
    RegCloseKey(hKey);
    const size_t end = value.find(L'\0');
    if (end != std::wstring::npos) {
        value.resize(end);
    }
    return korvo::platform::Utf8FromWide(value.data(), value.size());
}

// Under ServerLock(): the loaded server at path, loading it if needed.
HRESULT FindOrLoadServer(const std::string& path, CLoadedServer** ppServer) {
    for (CLoadedServer& server : LoadedServers()) {
        if (server.path == path) {
            *ppServer = &server;
            return S_OK;
        }
    }
    void* hLib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!hLib) {
        return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    auto pfnGet = reinterpret_cast<PFN_DLL_GET_CLASS_OBJECT>(dlsym(hLib, "DllGetClassObject"));
    auto pfnCanUnload = reinterpret_cast<PFN_DLL_CAN_UNLOAD_NOW>(dlsym(hLib, "DllCanUnloadNow"));
    if (!pfnGet) {
        dlclose(hLib);
        return CO_E_ERRORINDLL;
    }
    LoadedServers().push_back(CLoadedServer{path, hLib, pfnGet, pfnCanUnload});
    *ppServer = &LoadedServers().back();
    return S_OK;
}

bool WantsInproc(DWORD dwClsContext) {
    return (dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) != 0;
}

}  // namespace

HRESULT CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

HRESULT CoInitializeEx(LPVOID, DWORD dwCoInit) {
    const DWORD dwModel = dwCoInit & COINIT_APARTMENTTHREADED;
    if (t_cInit > 0) {
        if (dwModel != t_dwModel) {
            return RPC_E_CHANGED_MODE;
        }
        ++t_cInit;
        return S_FALSE;
    }
    t_cInit = 1;
    t_dwModel = dwModel;
    return S_OK;
}

void CoUninitialize() {
    if (t_cInit > 0) {
        --t_cInit;
    }
}

HRESULT KorvoRegisterBuiltinClass(REFCLSID rclsid, PFN_KORVO_CREATE_INSTANCE pfnCreate) {
    if (!pfnCreate) {
        return E_POINTER;
    }
    std::lock_guard<std::mutex> lock(BuiltinLock());
    std::vector<CBuiltinClass>& classes = BuiltinClasses();
    // Room first, so that a failure leaves the earlier registration.
    RETURN_IF_FAILED(CatchOutOfMemory([&] {
        classes.reserve(classes.size() + 1);
        return S_OK;
    }));
    EraseBuiltin(rclsid, pfnCreate);
    classes.push_back(CBuiltinClass{rclsid, pfnCreate});
    return S_OK;
}

HRESULT KorvoRevokeBuiltinClass(REFCLSID rclsid, PFN_KORVO_CREATE_INSTANCE pfnCreate) {
    std::lock_guard<std::mutex> lock(BuiltinLock());
    return EraseBuiltin(rclsid, pfnCreate) ? S_OK : S_FALSE;
}

HRESULT KorvoUnregisterBuiltinClass(REFCLSID rclsid) {
    std::lock_guard<std::mutex> lock(BuiltinLock());
    std::vector<CBuiltinClass>& classes = BuiltinClasses();
    const size_t cBefore = classes.size();
    classes.erase(std::remove_if(classes.begin(), classes.end(),
                                 [&](const CBuiltinClass& entry) { return entry.clsid == rclsid; }),
                  classes.end());
    return classes.size() < cBefore ? S_OK : S_FALSE;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid, LPVOID* ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!WantsInproc(dwClsContext)) {
        return REGDB_E_CLASSNOTREG;
    }
    if (const PFN_KORVO_CREATE_INSTANCE pfnCreate = FindBuiltin(rclsid)) {
        auto* pFactory = new (std::nothrow) CBuiltinClassFactory(pfnCreate);
        if (!pFactory) {
            return E_OUTOFMEMORY;
        }
        pFactory->AddRef();
        const HRESULT hr = pFactory->QueryInterface(riid, ppv);
        pFactory->Release();
        return hr;
    }
    const std::string path = RegisteredServerPath(rclsid);
    if (path.empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    std::lock_guard<std::recursive_mutex> lock(ServerLock());
    CLoadedServer* pServer = nullptr;
    RETURN_IF_FAILED(FindOrLoadServer(path, &pServer));
    return pServer->pfnGetClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!WantsInproc(dwClsContext)) {
        return REGDB_E_CLASSNOTREG;
    }
    if (const PFN_KORVO_CREATE_INSTANCE pfnCreate = FindBuiltin(rclsid)) {
        return pfnCreate(pUnkOuter, riid, ppv);
    }
    // Held across the creation so that CoFreeUnusedLibraries cannot unload the
    // server between its class object and the new object.
    std::lock_guard<std::recursive_mutex> lock(ServerLock());
    IClassFactory* pFactory = nullptr;
    RETURN_IF_FAILED(CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(&pFactory)));
    // The analyzer takes CoGetClassObject's built-in branch, ruled out above,
    // and sees its factory released there.
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete)
    const HRESULT hr = pFactory->CreateInstance(pUnkOuter, riid, ppv);
    pFactory->Release();
    return hr;
}

void CoFreeUnusedLibraries() {
    std::lock_guard<std::recursive_mutex> lock(ServerLock());
    std::vector<CLoadedServer>& servers = LoadedServers();
    for (auto it = servers.begin(); it != servers.end();) {
        if (it->pfnCanUnloadNow && it->pfnCanUnloadNow() == S_OK) {
            dlclose(it->hLib);
            it = servers.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

std::atomic<KorvoTaskMemAllocHook> s_pfnTaskMemAllocHook{nullptr};

bool TaskMemAllocAllowed(SIZE_T cb) {
    const KorvoTaskMemAllocHook pfnHook = s_pfnTaskMemAllocHook.load();
    return !pfnHook || pfnHook(cb);
}

}  // namespace

void KorvoTestSetTaskMemAllocHook(KorvoTaskMemAllocHook pfnHook) {
    s_pfnTaskMemAllocHook.store(pfnHook);
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    if (!TaskMemAllocAllowed(cb)) {
        return nullptr;
    }
    // A zero-byte request still gets a distinct block, as on Windows.
    return std::malloc(cb ? cb : 1);
}

LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    if (!TaskMemAllocAllowed(cb)) {
        return nullptr;
    }
    return std::realloc(pv, cb ? cb : 1);
}

void CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    constexpr int kChars = 39;
    if (!lpsz || cchMax < kChars) {
        return 0;
    }
    static const char kHex[] = "0123456789ABCDEF";
    int i = 0;
    auto put = [&](ULONGLONG value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
            lpsz[i++] = static_cast<OLECHAR>(kHex[(value >> shift) & 0xF]);
        }
    };
    lpsz[i++] = L'{';
    put(rguid.Data1, 8);
    lpsz[i++] = L'-';
    put(rguid.Data2, 4);
    lpsz[i++] = L'-';
    put(rguid.Data3, 4);
    lpsz[i++] = L'-';
    put(rguid.Data4[0], 2);
    put(rguid.Data4[1], 2);
    lpsz[i++] = L'-';
    for (int b = 2; b < 8; ++b) {
        put(rguid.Data4[b], 2);
    }
    lpsz[i++] = L'}';
    lpsz[i] = 0;
    return kChars;
}
