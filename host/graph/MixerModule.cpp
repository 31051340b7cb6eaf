/*
 * Loads the mixer's library, looks up its exports by name and creates filters through its class
 * factory. Both Load overloads drop the module held so far, load the new one and leave the rest to
 * FindExports, which fills the function pointers or words the failure. The calls test the handle
 * before they use a pointer, so the handle and the pointers must be cleared together, as Unload
 * does. GetClassObject calls its pointer without a check of its own, because a module without that
 * export is let go during Load.
 */
#include "host/graph/MixerModule.h"

#include "dsbase/ComPtr.h"
#include "host/graph/HrText.h"
#include "korvo/korvo_mixer.h"

namespace {

#if defined(_WIN32)
constexpr const char kMixerModuleName[] = "korvo_mixer.ax";
#else
constexpr const char kMixerModuleName[] = "libkorvo_mixer.so";
#endif

// A wide path for a message: the build's and most hosts' paths are ASCII;
// anything else shows as '?'.
std::string MessagePath(const std::wstring& path) {
    std::string text;
    for (wchar_t c : path) {
        // wchar_t is signed on some platforms, so the lower bound is needed: a negative value
        // would otherwise pass the test against 0x80.
        text += c > 0 && c < 0x80 ? static_cast<char>(c) : '?';
    }
    return text;
}

// Exports are looked up untyped; the callers give them their types.
void* Export(HMODULE hModule, const char* pszName) {
    return reinterpret_cast<void*>(GetProcAddress(hModule, pszName));
}

}  // namespace

CMixerModule::~CMixerModule() {
    Unload();
}

HRESULT CMixerModule::Load(const std::string& path, std::string* pReason) {
    Unload();
    m_hModule = LoadLibraryA(path.c_str());
    const DWORD dwError = m_hModule ? 0 : GetLastError();
    return FindExports(path, dwError, pReason);
}

HRESULT CMixerModule::Load(const std::wstring& path, std::string* pReason) {
    Unload();
    m_hModule = LoadLibraryW(path.c_str());
    // Read before MessagePath runs, since its allocations could overwrite the thread's last error.
    const DWORD dwError = m_hModule ? 0 : GetLastError();
    return FindExports(MessagePath(path), dwError, pReason);
}

HRESULT CMixerModule::FindExports(const std::string& pathForMessages, DWORD dwLoadError,
                                  std::string* pReason) {
    if (!m_hModule) {
        *pReason = "cannot load the mixer module " + pathForMessages + " (error " +
                   std::to_string(dwLoadError) + ")";
        return E_FAIL;
    }
    m_pfnGetClassObject =
        reinterpret_cast<PfnGetClassObject>(Export(m_hModule, "DllGetClassObject"));
    m_pfnCanUnloadNow = reinterpret_cast<PfnServerCall>(Export(m_hModule, "DllCanUnloadNow"));
    m_pfnRegisterServer = reinterpret_cast<PfnServerCall>(Export(m_hModule, "DllRegisterServer"));
    m_pfnUnregisterServer =
        reinterpret_cast<PfnServerCall>(Export(m_hModule, "DllUnregisterServer"));
    if (!m_pfnGetClassObject) {
        *pReason = "the mixer module " + pathForMessages + " has no DllGetClassObject";
        // The unload export has to be looked up by now, because Unload asks it. If it is missing
        // as well, the answer is E_NOTIMPL and the library stays loaded.
        Unload();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT CMixerModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const {
    if (!m_hModule) {
        return E_UNEXPECTED;
    }
    return m_pfnGetClassObject(clsid, riid, ppv);
}

HRESULT CMixerModule::Call(PfnServerCall pfn) {
    return pfn ? pfn() : E_NOTIMPL;
}

HRESULT CMixerModule::CanUnloadNow() const {
    return m_hModule ? Call(m_pfnCanUnloadNow) : S_OK;
}

HRESULT CMixerModule::RegisterServer() const {
    return m_hModule ? Call(m_pfnRegisterServer) : E_UNEXPECTED;
}

HRESULT CMixerModule::UnregisterServer() const {
    return m_hModule ? Call(m_pfnUnregisterServer) : E_UNEXPECTED;
}

HRESULT CMixerModule::CreateMixer(IBaseFilter** ppFilter, std::string* pReason) const {
    *ppFilter = nullptr;
    ComPtr<IClassFactory> pFactory;
    HRESULT hr = GetClassObject(CLSID_KorvoAudioMixerFilter, IID_IClassFactory,
                                reinterpret_cast<void**>(pFactory.ReleaseAndGetAddressOf()));
    if (FAILED(hr)) {
        *pReason = "the mixer module has no class object for the mixer (" + HrText(hr) + ")";
        return hr;
    }
    hr = pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(ppFilter));
    if (FAILED(hr)) {
        *pReason = "the mixer filter cannot be created (" + HrText(hr) + ")";
    }
    return hr;
}

void CMixerModule::Unload() {
    // Compared with S_OK and not tested with SUCCEEDED, as S_FALSE, the answer while objects are
    // alive, is a success code too.
    if (m_hModule && !m_bPinned && CanUnloadNow() == S_OK) {
        FreeLibrary(m_hModule);
    }
    // Cleared even when the library stays loaded, so that a second Unload, such as the
    // destructor's, cannot free it twice.
    m_hModule = nullptr;
    m_pfnGetClassObject = nullptr;
    m_pfnCanUnloadNow = nullptr;
    m_pfnRegisterServer = nullptr;
    m_pfnUnregisterServer = nullptr;
}

std::string MixerModuleBesideExecutable() {
    char path[4096];
    const DWORD cch = GetModuleFileNameA(nullptr, path, sizeof(path));
    // A path that does not fit is reported by a length equal to the buffer size. Then, as on
    // failure, the bare name is returned and finding the module is left to the loader's search.
    if (cch == 0 || cch >= sizeof(path)) {
        return kMixerModuleName;
    }
    std::string dir(path, cch);
    const size_t slash = dir.find_last_of("/\\");
    // The separator is kept: "/opt/app/run" has its last slash at index 8, so the first 9
    // characters, "/opt/app/", go before the module name.
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    return dir + kMixerModuleName;
}
