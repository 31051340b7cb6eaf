// COM result codes and the Win32 error codes that the registry and module
// functions answer, with their Windows values.
#pragma once

#include "platform/native/Types.h"

constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

inline constexpr int SEVERITY_SUCCESS = 0;
inline constexpr int SEVERITY_ERROR = 1;
inline constexpr int FACILITY_ITF = 4;
inline constexpr int FACILITY_WIN32 = 7;

constexpr HRESULT MAKE_HRESULT(unsigned severity, unsigned facility, unsigned code) {
    return static_cast<HRESULT>((severity << 31) | (facility << 16) | code);
}
constexpr int HRESULT_CODE(HRESULT hr) {
    return hr & 0xFFFF;
}
constexpr int HRESULT_FACILITY(HRESULT hr) {
    return (hr >> 16) & 0x1FFF;
}
// A Win32 error code as an HRESULT of the Win32 facility; zero and values
// that already are HRESULTs (negative) pass unchanged.
constexpr HRESULT HRESULT_FROM_WIN32(LONG error) {
    return error <= 0
               ? static_cast<HRESULT>(error)
               : static_cast<HRESULT>((static_cast<DWORD>(error) & 0xFFFFu) |
                                      (static_cast<DWORD>(FACILITY_WIN32) << 16) | 0x80000000u);
}

// The HRESULT with the given 32-bit pattern (the values are written in hex,
// so most failures would not fit a signed literal).
constexpr HRESULT KorvoHResult(DWORD bits) {
    return static_cast<HRESULT>(bits);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = KorvoHResult(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = KorvoHResult(0x80004002);
inline constexpr HRESULT E_POINTER = KorvoHResult(0x80004003);
inline constexpr HRESULT E_ABORT = KorvoHResult(0x80004004);
inline constexpr HRESULT E_FAIL = KorvoHResult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = KorvoHResult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = KorvoHResult(0x80070005);
inline constexpr HRESULT E_HANDLE = KorvoHResult(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = KorvoHResult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = KorvoHResult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = KorvoHResult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = KorvoHResult(0x80040111);
inline constexpr HRESULT REGDB_E_READREGDB = KorvoHResult(0x80040150);
inline constexpr HRESULT REGDB_E_WRITEREGDB = KorvoHResult(0x80040151);
inline constexpr HRESULT REGDB_E_KEYMISSING = KorvoHResult(0x80040152);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = KorvoHResult(0x80040154);
inline constexpr HRESULT SELFREG_E_TYPELIB = KorvoHResult(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = KorvoHResult(0x80040201);
inline constexpr HRESULT RPC_E_CHANGED_MODE = KorvoHResult(0x80010106);
inline constexpr HRESULT CO_E_NOTINITIALIZED = KorvoHResult(0x800401F0);
inline constexpr HRESULT CO_E_DLLNOTFOUND = KorvoHResult(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = KorvoHResult(0x800401F9);

// Win32 error codes (GetLastError, the Reg* results).
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_BAD_FORMAT = 11;
inline constexpr LONG ERROR_INVALID_DATA = 13;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_NOT_SUPPORTED = 50;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_MOD_NOT_FOUND = 126;
inline constexpr LONG ERROR_PROC_NOT_FOUND = 127;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_INVALID_FLAGS = 1004;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_CANTOPEN = 1011;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_NO_UNICODE_TRANSLATION = 1113;
inline constexpr LONG ERROR_DLL_INIT_FAILED = 1114;

inline constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
