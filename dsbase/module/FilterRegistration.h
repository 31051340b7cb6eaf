// Self-registration of a module: its COM servers under HKEY_CLASSES_ROOT and
// its filters with the system's filter mapper, driven by the factory template
// table. Every routine runs on the calling thread and takes no lock.
#pragma once

#include "platform/platform.h"
#include "dsbase/SetupData.h"

// Registers (TRUE) or unregisters (FALSE) every template of the table.
// Registering writes the COM keys first (stopping at the first failure, with
// the keys written so far left in place), then registers each filter with the
// mapper. Unregistering removes each filter from the mapper first and deletes
// the COM keys, with every subkey below them, only if that succeeded. Errors
// come back as HRESULTs; a filter the mapper does not know counts as removed.
// Initialises COM on the calling thread for the mapper work only.
STDAPI AMovieDllRegisterServer2(BOOL bRegister);

// Writes HKCR\CLSID\{clsid} (default value szDescription) and its subkey
// szServerType (default value szFileName, "ThreadingModel" szThreadingModel).
// Strings are written whole. A failing registry call gives
// 0x80070000 | its error code; what was written before it stays.
STDAPI AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                 LPCWSTR szThreadingModel = L"Both",
                                 LPCWSTR szServerType = L"InprocServer32");

// Deletes HKCR\CLSID\{clsid} with everything below it. S_OK when the key is
// not there; the error of the first key that could not be removed otherwise.
STDAPI AMovieSetupUnregisterServer(CLSID clsServer);

// Registers or unregisters one filter through IFilterMapper2: always
// unregisters first, so a registration replaces any earlier one. The mapper's
// "not registered" (0x80070002) is S_OK. pIFM2 is not AddRef'd or released.
STDAPI AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* const psetupdata, IFilterMapper2* pIFM2,
                                  BOOL bRegister);

// The same through the older IFilterMapper: the filter, then each pin, then
// each pin's media types, stopping at the first failure.
STDAPI AMovieSetupRegisterFilter(const AMOVIESETUP_FILTER* const psetupdata, IFilterMapper* pIFM,
                                 BOOL bRegister);

// Deletes hkey\strSubKey together with every subkey below it, whoever wrote
// them. S_OK when the key does not exist. When some key below cannot be
// removed, stops there and answers its error, leaving what remains in place.
STDAPI EliminateSubKey(HKEY hkey, LPCWSTR strSubKey);
