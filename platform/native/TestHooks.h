// Fault injection and reset for tests of code that uses the registry. These
// exist only in the native platform library; nothing but tests calls them.
#pragma once

#include "platform/native/Registry.h"
#include "platform/native/Timer.h"
#include "platform/native/Types.h"

// Makes the nth registry write from now (1 is the next one) fail with
// lError, once; the writes are RegCreateKeyW, RegCreateKeyExW, RegSetValueW
// and RegSetValueExW calls. nth 0 cancels a pending failure.
void KorvoTestFailRegistryWrite(DWORD nth, LONG lError);

// Marks the key hKey\lpSubKey (which need not exist yet) so that
// RegDeleteKeyW answers ERROR_ACCESS_DENIED for it; false removes the mark.
void KorvoTestSetUndeletableKey(HKEY hKey, LPCWSTR lpSubKey, bool bUndeletable);

// Removes every key and value and every mark and pending failure. Handles
// still open afterwards answer ERROR_KEY_DELETED.
void KorvoTestResetRegistry();

// Asked by CoTaskMemAlloc and CoTaskMemRealloc before they allocate cb bytes;
// false makes that call answer NULL without allocating (a reallocated block
// stays as it was). NULL removes the hook. Any thread may allocate while a
// hook is set; the hook decides on which threads to fail.
typedef bool (*KorvoTaskMemAllocHook)(SIZE_T cb);
void KorvoTestSetTaskMemAllocHook(KorvoTaskMemAllocHook pfnHook);

// The timeBeginPeriod and timeEndPeriod calls with uPeriod that succeeded
// since the process started; both 0 for a period out of range.
struct KorvoTimerPeriodCalls {
    LONG cBegins;
    LONG cEnds;
};
KorvoTimerPeriodCalls KorvoTestTimerPeriodCalls(UINT uPeriod);
