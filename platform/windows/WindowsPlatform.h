// The Windows side of the platform layer: the toolchain's own headers, plus
// the few names the tree needs that they lack.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <objbase.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <strmif.h>
#include <uuids.h>
#include <control.h>
#include <evcode.h>
#include <vfwmsgs.h>
// After strmif.h, which otherwise redeclares records that ksmedia.h has
// already declared; for the PCM and IEEE float subformat identifiers.
#include <ks.h>
#include <ksmedia.h>

// Setup data of a module's filters, the records through which the filter
// mapper learns a filter's pins and types (declared by the SDK base classes,
// which the toolchain does not ship).
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGPINTYPES* PAMOVIESETUP_MEDIATYPE;
typedef REGPINTYPES* LPAMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;
typedef REGFILTERPINS* PAMOVIESETUP_PIN;
typedef REGFILTERPINS* LPAMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};
typedef AMOVIESETUP_FILTER* PAMOVIESETUP_FILTER;
typedef AMOVIESETUP_FILTER* LPAMOVIESETUP_FILTER;

// Whether the calling thread owns the section, the same helper the native
// side offers: the system records the owner's thread id in OwningThread.
inline bool KorvoIsCriticalSectionOwner(const CRITICAL_SECTION* lpCriticalSection) {
    return reinterpret_cast<ULONG_PTR>(lpCriticalSection->OwningThread) == GetCurrentThreadId();
}

// A module's own handle from the address of anything inside it, the same
// helper the native side offers.
inline HMODULE KorvoModuleHandleFromAddress(const void* pAddress) {
    HMODULE hModule = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(pAddress), &hModule)) {
        return nullptr;
    }
    return hModule;
}
