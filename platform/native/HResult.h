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

constexpr int SEVERITY_SUCCESS = 0;
constexpr int SEVERITY_ERROR = 1;
constexpr int FACILITY_ITF = 4;
constexpr int FACILITY_WIN32 = 7;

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

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = KorvoHResult(0x80004001);
constexpr HRESULT E_NOINTERFACE = KorvoHResult(0x80004002);
constexpr HRESULT E_POINTER = KorvoHResult(0x80004003);
constexpr HRESULT E_ABORT = KorvoHResult(0x80004004);
constexpr HRESULT E_FAIL = KorvoHResult(0x80004005);
constexpr HRESULT E_UNEXPECTED = KorvoHResult(0x8000FFFF);
constexpr HRESULT E_ACCESSDENIED = KorvoHResult(0x80070005);
constexpr HRESULT E_HANDLE = KorvoHResult(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = KorvoHResult(0x8007000E);
constexpr HRESULT E_INVALIDARG = KorvoHResult(0x80070057);
constexpr HRESULT CLASS_E_NOAGGREGATION = KorvoHResult(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = KorvoHResult(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = KorvoHResult(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = KorvoHResult(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = KorvoHResult(0x80040152);
constexpr HRESULT REGDB_E_CLASSNOTREG = KorvoHResult(0x80040154);
constexpr HRESULT SELFREG_E_TYPELIB = KorvoHResult(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = KorvoHResult(0x80040201);
constexpr HRESULT RPC_E_CHANGED_MODE = KorvoHResult(0x80010106);
constexpr HRESULT CO_E_NOTINITIALIZED = KorvoHResult(0x800401F0);
constexpr HRESULT CO_E_DLLNOTFOUND = KorvoHResult(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = KorvoHResult(0x800401F9);

// Win32 error codes (GetLastError, the Reg* results).
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_PATH_NOT_FOUND = 3;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr LONG ERROR_BAD_FORMAT = 11;
constexpr LONG ERROR_INVALID_DATA = 13;
constexpr LONG ERROR_OUTOFMEMORY = 14;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_NOT_SUPPORTED = 50;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
constexpr LONG ERROR_MOD_NOT_FOUND = 126;
constexpr LONG ERROR_PROC_NOT_FOUND = 127;
constexpr LONG ERROR_BAD_PATHNAME = 161;
constexpr LONG ERROR_ALREADY_EXISTS = 183;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_INVALID_FLAGS = 1004;
constexpr LONG ERROR_BADKEY = 1010;
constexpr LONG ERROR_CANTOPEN = 1011;
constexpr LONG ERROR_CANTREAD = 1012;
constexpr LONG ERROR_CANTWRITE = 1013;
constexpr LONG ERROR_KEY_DELETED = 1018;
constexpr LONG ERROR_NO_UNICODE_TRANSLATION = 1113;
constexpr LONG ERROR_DLL_INIT_FAILED = 1114;

constexpr HRESULT E_NOT_SUFFICIENT_BUFFER = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
