// Entry machinery of an in-process COM server module, driven entirely by the
// module's factory template table (dsbase/module/FactoryTemplate.h).
//
// Module-wide state: the module handle recorded at process attach, the live
// object count (CBaseObject::ObjectsActive) and the server lock count. The
// counts change atomically from any thread; DllCanUnloadNow reads them without
// a lock, so its answer reflects the moment of reading.
#pragma once

#include "platform/platform.h"

// The module's own handle, recorded at process attach; NULL before. Written
// once by the loader's thread, read by registration afterwards.
extern HINSTANCE g_hInst;

// Process attach: turns off thread notifications, records hInstance and calls
// every template's load hook (true) in table order. Process detach: calls the
// hooks with false. Always TRUE, so loading never fails on its account.
BOOL WINAPI DllEntryPoint(HINSTANCE hInstance, ULONG ulReason, LPVOID pv);

// Raises (true) or lowers (false) the server lock count. No floor: an
// unbalanced unlock makes it negative.
void DllLockServer(bool bLock);

// The server lock count as it is now.
LONG DllServerLocks();

// Exports. DllGetClassObject hands out a new CClassFactory (one reference, the
// caller's) for a CLSID of the table; the interface asked for is checked before
// the class: E_NOINTERFACE for anything but IUnknown/IClassFactory, then
// CLASS_E_CLASSNOTAVAILABLE, E_POINTER for a NULL ppv. DllCanUnloadNow answers
// S_FALSE while a lock is held (count above zero) or any object lives.
STDAPI DllGetClassObject(REFCLSID rClsID, REFIID riid, void** ppv);
STDAPI DllCanUnloadNow();
