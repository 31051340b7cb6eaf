// CMixerModule: the mixer's module (korvo_mixer.ax on Windows,
// libkorvo_mixer.so natively) loaded by path, as a host loads it without
// registering it: its four exports found by name, the mixer created through
// its class object.
//
// The module is unloaded only when DllCanUnloadNow says that no object of it
// is alive, so that an object still held somewhere keeps its code instead of
// crashing the process later. Not thread-safe; one thread loads, creates and
// unloads.
#pragma once

#include <string>

#include "platform/platform.h"

#if defined(_WIN32)
#include <strmif.h>
#endif

class CMixerModule {
public:
    CMixerModule() = default;
    // Unload.
    ~CMixerModule();
    CMixerModule(const CMixerModule&) = delete;
    CMixerModule& operator=(const CMixerModule&) = delete;

    // Loads the module at path, after unloading the one this object had.
    // Fails (E_FAIL, with *pReason) when the module cannot be loaded or lacks
    // DllGetClassObject; the other exports may be missing, and their calls
    // below then answer E_NOTIMPL.
    HRESULT Load(const std::string& path, std::string* pReason);
    HRESULT Load(const std::wstring& path, std::string* pReason);
    bool IsLoaded() const { return m_hModule != nullptr; }

    // The module's exports. E_UNEXPECTED while nothing is loaded.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const;
    // S_OK once no object of the module is alive and no lock is held,
    // S_FALSE before. S_OK while nothing is loaded.
    HRESULT CanUnloadNow() const;
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;

    // A new mixer filter from the module's class object; *ppFilter receives
    // one reference, which the caller owns, or NULL with *pReason on failure.
    HRESULT CreateMixer(IBaseFilter** ppFilter, std::string* pReason) const;

    // Lets the module go: unloaded when DllCanUnloadNow allows and it is not
    // pinned, otherwise left loaded for the rest of the process. Either way
    // this object holds no module afterwards.
    void Unload();
    // Keeps the module loaded for good, for a graph that could not be stopped
    // and may still run its code.
    void Pin() { m_bPinned = true; }

private:
    typedef HRESULT(STDAPICALLTYPE* PfnGetClassObject)(REFCLSID, REFIID, void**);
    typedef HRESULT(STDAPICALLTYPE* PfnServerCall)();

    // After LoadLibrary: the exports, or the failure with dwLoadError.
    HRESULT FindExports(const std::string& pathForMessages, DWORD dwLoadError,
                        std::string* pReason);
    static HRESULT Call(PfnServerCall pfn);

    HMODULE m_hModule = nullptr;
    PfnGetClassObject m_pfnGetClassObject = nullptr;
    PfnServerCall m_pfnCanUnloadNow = nullptr;
    PfnServerCall m_pfnRegisterServer = nullptr;
    PfnServerCall m_pfnUnregisterServer = nullptr;
    bool m_bPinned = false;
};

// The mixer module's path beside the running executable.
std::string MixerModuleBesideExecutable();
