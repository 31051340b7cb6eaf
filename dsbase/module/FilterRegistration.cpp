/*
 * Writes and removes the registry keys through which COM finds the module's classes, and the
 * filter mapper entries through which DirectShow finds its filters. AMovieDllRegisterServer2
 * drives both from g_Templates: registering takes the module path, then the COM keys, then the
 * mapper, and unregistering does the mapper before the keys. The exported registry routines run
 * their helpers inside CatchOutOfMemory, because those build strings and vectors that can throw.
 * DllEntryPoint must have set g_hInst first, since a NULL handle would yield the path of the host
 * program.
 */
#include "dsbase/module/FilterRegistration.h"

#include <new>
#include <string>
#include <vector>

#include "dsbase/ComPtr.h"
#include "dsbase/module/DllEntry.h"
#include "dsbase/module/FactoryTemplate.h"
#include "platform/HResultMacros.h"

namespace {

// StringFromGUID2's registry form with braces, terminator included.
constexpr int kCchGuid = 39;

// Longest module path and key name we ask the system for. Windows paths stop
// at 32767 characters; the bound only keeps a misbehaving call from growing
// the buffer without end.
constexpr DWORD kMaxNameChars = 1u << 16;

// The HRESULT form of Win32 error 2, ERROR_FILE_NOT_FOUND; both mapper routines turn it into S_OK.
constexpr HRESULT kHrFilterNotRegistered = static_cast<HRESULT>(0x80070002);

// Error 5 becomes 0x80070005. An error of 0 would become 0x80070000, which still reads as a
// failure, so the registry callers test for ERROR_SUCCESS before converting.
HRESULT HrFromWin32(DWORD dwError) {
    return static_cast<HRESULT>(0x80070000u | dwError);
}

// Registry calls return their error code directly, so GetLastError plays no part here.
HRESULT HrFromRegistry(LONG lResult) {
    return HrFromWin32(static_cast<DWORD>(lResult));
}

// Closes the key it holds when it goes out of scope.
class CRegKey {
public:
    CRegKey() = default;
    ~CRegKey() {
        if (m_hkey) {
            RegCloseKey(m_hkey);
        }
    }
    // A copy would close the same handle a second time.
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;

    HKEY Get() const { return m_hkey; }
    // For one use on an empty object: a second call that stores a key would overwrite the handle
    // held, which would then never be closed.
    HKEY* Receive() { return &m_hkey; }

private:
    HKEY m_hkey = nullptr;
};

// The whole path of this module, through the wide call: a narrow or fixed-size
// buffer would register a path that does not load.
HRESULT GetModulePath(std::wstring* pPath) {
    std::vector<WCHAR> buffer(MAX_PATH);
    for (;;) {
        const DWORD cchBuffer = static_cast<DWORD>(buffer.size());
        const DWORD cch =
            GetModuleFileNameW(static_cast<HMODULE>(g_hInst), buffer.data(), cchBuffer);
        if (cch == 0) {
            return HrFromWin32(GetLastError());
        }
        // A result that fills the buffer may have been cut.
        if (cch < cchBuffer) {
            pPath->assign(buffer.data(), cch);
            return S_OK;
        }
        if (cchBuffer >= kMaxNameChars) {
            return HrFromWin32(ERROR_INSUFFICIENT_BUFFER);
        }
        // Doubling from MAX_PATH gives 260, 520, 1040 and so on up to 66560, the first size past
        // kMaxNameChars. That size is still tried once before the loop gives up.
        buffer.resize(static_cast<size_t>(cchBuffer) * 2);
    }
}

// "CLSID\{...}", the server key's path below HKEY_CLASSES_ROOT.
HRESULT ClsidKeyPath(REFCLSID clsid, std::wstring* pPath) {
    WCHAR achClsid[kCchGuid];
    // The braced form is 38 characters, so with its terminator it exactly fills the 39; the
    // finished path is 6 + 38 = 44 characters long.
    if (StringFromGUID2(clsid, achClsid, kCchGuid) == 0) {
        return E_UNEXPECTED;
    }
    *pPath = L"CLSID\\";
    pPath->append(achClsid);
    return S_OK;
}

// A NULL pszValueName sets the key's default value, and NULL data is stored as an empty string.
LONG SetStringValue(HKEY hkey, LPCWSTR pszValueName, LPCWSTR pszData) {
    const std::wstring data = pszData ? pszData : L"";
    // REG_SZ sizes are in bytes and include the terminator: "Both" gives (4 + 1) * 2 = 10.
    const DWORD cbData = static_cast<DWORD>((data.size() + 1) * sizeof(WCHAR));
    return RegSetValueExW(hkey, pszValueName, 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()), cbData);
}

// RegCreateKeyW opens a key that already exists, so registering again overwrites the old values
// instead of failing. The server key is created relative to clsidKey, which therefore stays open
// until the end.
HRESULT RegisterServer(REFCLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                       LPCWSTR szThreadingModel, LPCWSTR szServerType) {
    std::wstring keyPath;
    RETURN_IF_FAILED(ClsidKeyPath(clsServer, &keyPath));
    CRegKey clsidKey;
    LONG lr = RegCreateKeyW(HKEY_CLASSES_ROOT, keyPath.c_str(), clsidKey.Receive());
    if (lr != ERROR_SUCCESS) {
        return HrFromRegistry(lr);
    }
    lr = SetStringValue(clsidKey.Get(), nullptr, szDescription);
    if (lr != ERROR_SUCCESS) {
        return HrFromRegistry(lr);
    }
    CRegKey serverKey;
    lr = RegCreateKeyW(clsidKey.Get(), szServerType, serverKey.Receive());
    if (lr != ERROR_SUCCESS) {
        return HrFromRegistry(lr);
    }
    lr = SetStringValue(serverKey.Get(), nullptr, szFileName);
    if (lr != ERROR_SUCCESS) {
        return HrFromRegistry(lr);
    }
    lr = SetStringValue(serverKey.Get(), L"ThreadingModel", szThreadingModel);
    if (lr != ERROR_SUCCESS) {
        return HrFromRegistry(lr);
    }
    return S_OK;
}

// Works depth first, because RegDeleteKeyW refuses a key that still has subkeys: the loop empties
// the key by recursion, and only then is the key itself deleted.
HRESULT EliminateKey(HKEY hkey, LPCWSTR strSubKey) {
    {
        CRegKey key;
        LONG lr = RegOpenKeyExW(hkey, strSubKey, 0, MAXIMUM_ALLOWED, key.Receive());
        // A missing key is success, so unregistering twice works, and so does a subkey that
        // vanishes between being listed and being opened.
        if (lr == ERROR_FILE_NOT_FOUND) {
            return S_OK;
        }
        if (lr != ERROR_SUCCESS) {
            return HrFromRegistry(lr);
        }

        // Each pass removes the first subkey, so a subkey that stays would be
        // found again for ever: any failure below ends the removal.
        std::vector<WCHAR> name(MAX_PATH);
        std::wstring previous;
        // The index stays 0 because the remaining subkeys move up: with A and B, the first pass
        // removes A, the second finds B at 0, and the third gets ERROR_NO_MORE_ITEMS.
        for (;;) {
            // Reset on each pass, since the call replaces the buffer size with the length of the
            // name it found.
            DWORD cchName = static_cast<DWORD>(name.size());
            lr = RegEnumKeyExW(key.Get(), 0, name.data(), &cchName, nullptr, nullptr, nullptr,
                               nullptr);
            if (lr == ERROR_NO_MORE_ITEMS) {
                break;
            }
            // Nothing has been removed at this point, so the same subkey is asked for again with
            // twice the room.
            if (lr == ERROR_MORE_DATA && name.size() < kMaxNameChars) {
                name.resize(name.size() * 2);
                continue;
            }
            if (lr != ERROR_SUCCESS) {
                return HrFromRegistry(lr);
            }
            // Reported removed, yet still there.
            if (!previous.empty() && previous == name.data()) {
                return E_FAIL;
            }
            RETURN_IF_FAILED(EliminateKey(key.Get(), name.data()));
            previous = name.data();
        }
    }  // the key is closed before it is deleted

    const LONG lr = RegDeleteKeyW(hkey, strSubKey);
    if (lr != ERROR_SUCCESS && lr != ERROR_FILE_NOT_FOUND) {
        return HrFromRegistry(lr);
    }
    return S_OK;
}

HRESULT UnregisterServer(REFCLSID clsServer) {
    std::wstring keyPath;
    RETURN_IF_FAILED(ClsidKeyPath(clsServer, &keyPath));
    return EliminateKey(HKEY_CLASSES_ROOT, keyPath.c_str());
}

// One of the two pointers is set, and pFM2 is preferred when it is there; entry must have setup
// data.
HRESULT RegisterWithMapper(const CFactoryTemplate& entry, IFilterMapper2* pFM2, IFilterMapper* pFM,
                           bool bRegister) {
    if (pFM2) {
        return AMovieSetupRegisterFilter2(entry.m_pAMovieSetup_Filter, pFM2, bRegister);
    }
    return AMovieSetupRegisterFilter(entry.m_pAMovieSetup_Filter, pFM, bRegister);
}

// COM part of AMovieDllRegisterServer2: the mapper steps, between CoInitialize
// and CoUninitialize on this thread.
HRESULT RegisterFiltersWithMapper(bool bRegister) {
    // A failure here does not stop the work: a thread already initialised in another mode can
    // still use COM. Only a success, S_FALSE included, is balanced by CoUninitialize below.
    const HRESULT hrInit = CoInitialize(nullptr);

    HRESULT hr = S_OK;
    {
        ComPtr<IFilterMapper2> mapper2;
        ComPtr<IFilterMapper> mapper;
        hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFilterMapper2, mapper2.ReleaseAndGetVoidAddressOf());
        if (FAILED(hr)) {
            mapper2.Detach();  // whatever a failed call left there is no reference
            // The older mapper is tried after any failure of the newer one, and its result
            // replaces hr. If both fail, the loop below does not run and that second error is
            // returned.
            hr = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IFilterMapper, mapper.ReleaseAndGetVoidAddressOf());
            if (FAILED(hr)) {
                mapper.Detach();
            }
        }
        for (int i = 0; SUCCEEDED(hr) && i < g_cTemplates; ++i) {
            const CFactoryTemplate& entry = g_Templates[i];
            if (entry.m_pAMovieSetup_Filter) {
                hr = RegisterWithMapper(entry, mapper2.Get(), mapper.Get(), bRegister);
            }
        }
    }  // the mappers are released before COM is uninitialised

    CoFreeUnusedLibraries();
    if (SUCCEEDED(hrInit)) {
        CoUninitialize();
    }
    return hr;
}

}  // namespace

STDAPI AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                 LPCWSTR szThreadingModel, LPCWSTR szServerType) {
    return CatchOutOfMemory([&] {
        return RegisterServer(clsServer, szDescription, szFileName, szThreadingModel, szServerType);
    });
}

STDAPI AMovieSetupUnregisterServer(CLSID clsServer) {
    return CatchOutOfMemory([&] { return UnregisterServer(clsServer); });
}

STDAPI EliminateSubKey(HKEY hkey, LPCWSTR strSubKey) {
    // An empty name would address hkey itself.
    if (!strSubKey || !*strSubKey) {
        return E_INVALIDARG;
    }
    return CatchOutOfMemory([&] { return EliminateKey(hkey, strSubKey); });
}

// The setup data's clsID is dereferenced unchecked, so it must not be NULL.
STDAPI AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* const psetupdata, IFilterMapper2* pIFM2,
                                  BOOL bRegister) {
    if (!psetupdata || !pIFM2) {
        return E_POINTER;
    }
    const CLSID& clsid = *psetupdata->clsID;
    // When registering, this result is overwritten, so a failed removal does not prevent the new
    // registration.
    HRESULT hr = pIFM2->UnregisterFilter(nullptr, nullptr, clsid);
    if (bRegister) {
        REGFILTER2 rf2 = {};
        // Version 1 of REGFILTER2 is the layout that describes pins through cPins and rgPins.
        rf2.dwVersion = 1;
        rf2.dwMerit = psetupdata->dwMerit;
        rf2.cPins = psetupdata->nPins;
        rf2.rgPins = psetupdata->lpPin;
        hr = pIFM2->RegisterFilter(clsid, psetupdata->strName, nullptr, nullptr, nullptr, &rf2);
    }
    return hr == kHrFilterNotRegistered ? S_OK : hr;
}

STDAPI AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* const psetupdata, IFilterMapper* pIFM,
                                 BOOL bRegister) {
    if (!psetupdata || !pIFM) {
        return E_POINTER;
    }
    const CLSID clsid = *psetupdata->clsID;
    // As in AMovieSetupRegisterFilter2, this result counts only when unregistering.
    HRESULT hr = pIFM->UnregisterFilter(clsid);
    if (bRegister) {
        hr = pIFM->RegisterFilter(clsid, psetupdata->strName, psetupdata->dwMerit);
        // The order matters, as each pin refers to the filter's CLSID and each media type to the
        // pin's name. Both loops test hr, so a failed media type ends the pin loop too, leaving
        // what was registered before it in place.
        for (UINT iPin = 0; SUCCEEDED(hr) && iPin < psetupdata->nPins; ++iPin) {
            const AMOVIESETUP_PIN& pin = psetupdata->lpPin[iPin];
            // RegisterPin takes the CLSID by value, so an absent one is passed as CLSID_NULL;
            // absent media types become GUID_NULL in the same way.
            const CLSID connectsTo =
                pin.clsConnectsToFilter ? *pin.clsConnectsToFilter : CLSID_NULL;
            hr = pIFM->RegisterPin(clsid, pin.strName, pin.bRendered, pin.bOutput, pin.bZero,
                                   pin.bMany, connectsTo, pin.strConnectsToPin);
            for (UINT iType = 0; SUCCEEDED(hr) && iType < pin.nMediaTypes; ++iType) {
                const AMOVIESETUP_MEDIATYPE& type = pin.lpMediaType[iType];
                hr = pIFM->RegisterPinType(clsid, pin.strName,
                                           type.clsMajorType ? *type.clsMajorType : GUID_NULL,
                                           type.clsMinorType ? *type.clsMinorType : GUID_NULL);
            }
        }
    }
    return hr == kHrFilterNotRegistered ? S_OK : hr;
}

STDAPI AMovieDllRegisterServer2(BOOL bRegister) {
    HRESULT hr = S_OK;
    if (bRegister) {
        // Unregistering needs no path and never fails for want of one.
        std::wstring modulePath;
        RETURN_IF_FAILED(CatchOutOfMemory([&] { return GetModulePath(&modulePath); }));
        // COM keys before the mapper: a filter the mapper lists must be creatable.
        for (int i = 0; i < g_cTemplates; ++i) {
            const CFactoryTemplate& entry = g_Templates[i];
            RETURN_IF_FAILED(AMovieSetupRegisterServer(
                *entry.m_ClsID, entry.m_Name, modulePath.c_str(), L"Both", L"InprocServer32"));
        }
    }

    hr = RegisterFiltersWithMapper(bRegister);

    // If the mapper step failed, the COM keys stay, so a filter that is still listed can still be
    // created.
    if (!bRegister && SUCCEEDED(hr)) {
        for (int i = 0; i < g_cTemplates; ++i) {
            hr = AMovieSetupUnregisterServer(*g_Templates[i].m_ClsID);
            if (FAILED(hr)) {
                // Entries after the failing one keep their keys; a later run can finish, because
                // what is already gone counts as removed.
                break;
            }
        }
    }
    return hr;
}
