// Module (shared object) functions and the thread's last-error code.
//
// A module handle is the address at which the shared object is mapped (its
// ELF header), as an HMODULE is the image base on Windows; NULL stands for
// the executable.
#pragma once

#include "platform/native/Types.h"

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

typedef INT_PTR (*FARPROC)();

// Per-thread error code of the last failing call that sets one.
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// The handle of the loaded object that contains pAddress (code or data), or
// NULL when no loaded object does. A module passes the address of one of its
// own functions to learn its handle.
HMODULE KorvoModuleHandleFromAddress(const void* pAddress);

// The full path of the module (UTF-8 for the A form). Answers the length
// without the terminator. On a short buffer: copies what fits, terminates,
// sets ERROR_INSUFFICIENT_BUFFER and answers nSize. An unknown handle
// answers 0 with ERROR_MOD_NOT_FOUND.
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

// NULL gives the executable's handle; a name is matched against the file
// names (without directory) of the loaded objects. No reference is taken.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

// Loads a shared object by path and takes one reference on it; FreeLibrary
// drops one. The handle is the same as GetModuleHandleW and
// KorvoModuleHandleFromAddress give for that object.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// Nothing to disable natively (no thread notifications are sent); TRUE.
BOOL DisableThreadLibraryCalls(HMODULE hLibModule);
