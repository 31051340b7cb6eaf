// Reading back what the module's registration wrote under HKEY_CLASSES_ROOT:
// the same on the portable registry and on Wine's.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

inline constexpr wchar_t kClsidKey[] = L"CLSID\\{16AE1840-C991-47D5-8B8E-C5F1C6444FCB}";
inline constexpr wchar_t kServerKey[] =
    L"CLSID\\{16AE1840-C991-47D5-8B8E-C5F1C6444FCB}\\InprocServer32";
inline constexpr wchar_t kFilterName[] = L"Korvo Audio Mixer Filter Ex";

inline bool KeyExists(LPCWSTR pszPath) {
    HKEY hkey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, pszPath, 0, KEY_READ, &hkey) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(hkey);
    return true;
}

// The string value, or nothing (false) when the key or the value is missing
// or the value is not REG_SZ.
inline bool ReadString(LPCWSTR pszKey, LPCWSTR pszValue, std::wstring* pText) {
    HKEY hkey = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, pszKey, 0, KEY_READ, &hkey) != ERROR_SUCCESS) {
        return false;
    }
    DWORD dwType = 0;
    DWORD cb = 0;
    LONG lr = RegQueryValueExW(hkey, pszValue, nullptr, &dwType, nullptr, &cb);
    std::vector<BYTE> data(cb + sizeof(WCHAR));
    if (lr == ERROR_SUCCESS) {
        lr = RegQueryValueExW(hkey, pszValue, nullptr, &dwType, data.data(), &cb);
    }
    RegCloseKey(hkey);
    if (lr != ERROR_SUCCESS || dwType != REG_SZ) {
        return false;
    }
    // Stored with the terminator, which the text does not include.
    const auto* psz = reinterpret_cast<const WCHAR*>(data.data());
    size_t cch = cb / sizeof(WCHAR);
    while (cch > 0 && psz[cch - 1] == L'\0') {
        --cch;
    }
    pText->assign(psz, cch);
    return true;
}
