// The COM runtime: per-thread initialisation, object creation, task memory
// and GUID text.
#pragma once

#include "platform/native/Guid.h"
#include "platform/native/HResult.h"
#include "platform/native/Unknown.h"

enum tagCLSCTX {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_INPROC_SERVER16 = 0x8,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_INPROC_HANDLER16 = 0x20,
    CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
    CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
    CLSCTX_ALL =
        CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER
};
typedef tagCLSCTX CLSCTX;

enum tagCOINIT {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
    COINIT_DISABLE_OLE1DDE = 0x4,
    COINIT_SPEED_OVER_MEMORY = 0x8
};
typedef tagCOINIT COINIT;

// Counted per thread: the first call on a thread answers S_OK, later ones
// S_FALSE (each to be matched by CoUninitialize); asking for the other
// threading model than the thread has answers RPC_E_CHANGED_MODE and counts
// nothing. Natively there are no apartments: objects may be created and
// called on any thread, initialised or not.
HRESULT CoInitialize(LPVOID pvReserved);
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void CoUninitialize();

// Creates an object of class rclsid: first from the built-in classes
// (ClassTable.h), then from the in-process server registered under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, which is loaded and kept
// until CoFreeUnusedLibraries. *ppv receives one reference owned by the
// caller, or NULL. REGDB_E_CLASSNOTREG for a class nobody provides.
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);
// The class object (normally IClassFactory) of rclsid, found the same way.
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                         LPVOID* ppv);
// Unloads every loaded in-process server whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// Task memory: blocks that one component allocates and another frees (media
// type format blocks, strings handed out). CoTaskMemFree(NULL) does nothing.
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// Writes "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (uppercase hex) and its
// terminator; answers 39, or 0 when cchMax is less than 39.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
