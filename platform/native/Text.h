// Code page conversion. The native ANSI (and OEM) code page is UTF-8, the
// wide form is UTF-32 in wchar_t.
#pragma once

#include "platform/native/Types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x00000001;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;

// Windows contract: a count of -1 converts through the terminator (and
// counts it); a zero output size asks for the size needed; a short buffer
// answers 0 with ERROR_INSUFFICIENT_BUFFER. Invalid input becomes U+FFFD
// unless the ERR_INVALID_CHARS flag asks for failure
// (ERROR_NO_UNICODE_TRANSLATION).
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar);
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                        LPBOOL lpUsedDefaultChar);
