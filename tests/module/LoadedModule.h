// The module under test, loaded as a host loads it: by path, its exports found
// by name.
#pragma once

#include <string>

#include "platform/platform.h"

// The built module's path as the build wrote it. Under Wine the build tree
// is reached through drive Z:.
inline std::wstring ModuleUnderTestPath() {
    std::string path = KORVO_TEST_MODULE_PATH;
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
#endif
    return std::wstring(path.begin(), path.end());  // the build tree's path is ASCII
}

typedef HRESULT(STDAPICALLTYPE* PFN_DLLGETCLASSOBJECT)(REFCLSID, REFIID, void**);
typedef HRESULT(STDAPICALLTYPE* PFN_DLLSIMPLE)();

// One loaded instance of a module with its four exports; unloaded on
// destruction. Load() answers false (with the reason in Error()) when the
// module or an export is missing.
class CLoadedModule {
public:
    CLoadedModule() = default;
    ~CLoadedModule() { Unload(); }
    CLoadedModule(const CLoadedModule&) = delete;
    CLoadedModule& operator=(const CLoadedModule&) = delete;

    bool Load(const std::wstring& path) {
        Unload();
        m_hModule = LoadLibraryW(path.c_str());
        if (!m_hModule) {
            m_error = "LoadLibraryW failed, error " + std::to_string(GetLastError());
            return false;
        }
        m_pfnGetClassObject = reinterpret_cast<PFN_DLLGETCLASSOBJECT>(Export("DllGetClassObject"));
        m_pfnCanUnloadNow = reinterpret_cast<PFN_DLLSIMPLE>(Export("DllCanUnloadNow"));
        m_pfnRegisterServer = reinterpret_cast<PFN_DLLSIMPLE>(Export("DllRegisterServer"));
        m_pfnUnregisterServer = reinterpret_cast<PFN_DLLSIMPLE>(Export("DllUnregisterServer"));
        if (!m_pfnGetClassObject || !m_pfnCanUnloadNow || !m_pfnRegisterServer ||
            !m_pfnUnregisterServer) {
            m_error = "an export is missing";
            return false;
        }
        return true;
    }

    void Unload() {
        if (m_hModule) {
            FreeLibrary(m_hModule);
            m_hModule = nullptr;
        }
    }

    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const {
        return m_pfnGetClassObject(clsid, riid, ppv);
    }
    HRESULT CanUnloadNow() const { return m_pfnCanUnloadNow(); }
    HRESULT RegisterServer() const { return m_pfnRegisterServer(); }
    HRESULT UnregisterServer() const { return m_pfnUnregisterServer(); }

    const std::string& Error() const { return m_error; }

private:
    // Exports are looked up untyped; the casts above give them their types.
    void* Export(const char* pszName) const {
        return reinterpret_cast<void*>(GetProcAddress(m_hModule, pszName));
    }

    HMODULE m_hModule = nullptr;
    PFN_DLLGETCLASSOBJECT m_pfnGetClassObject = nullptr;
    PFN_DLLSIMPLE m_pfnCanUnloadNow = nullptr;
    PFN_DLLSIMPLE m_pfnRegisterServer = nullptr;
    PFN_DLLSIMPLE m_pfnUnregisterServer = nullptr;
    std::string m_error;
};
