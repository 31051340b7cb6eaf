/*
 * Converts text between UTF-8 code pages and wide strings under the Windows calling rules. Both
 * directions check the arguments, settle the input length, convert the whole input into a
 * temporary string through the codec, and only then apply the error flag and pass the result to
 * CopyOut, which measures or copies it. A 0 answer means failure, with the reason left in
 * SetLastError.
 */
#include "platform/native/Text.h"

#include "platform/native/HResult.h"
#include "platform/native/Module.h"
#include "platform/native/TextCodec.h"

namespace {

bool IsUtf8CodePage(UINT codePage) {
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_UTF8;
}

// Copies the converted text out under the Windows size rules.
template <typename Char, typename Text>
int CopyOut(const Text& text, Char* out, int cchOut) {
    // Counts a terminator only if the input included one: "ab" gives 3 with a count of -1, but 2
    // with a count of 2, and none is added.
    const int cch = static_cast<int>(text.size());
    if (cchOut == 0) {
        return cch;
    }
    // Tested before the copy starts, so a short buffer is left untouched instead of partly filled.
    if (cch > cchOut) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (int i = 0; i < cch; ++i) {
        out[i] = text[i];
    }
    return cch;
}

}  // namespace

int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                        LPWSTR lpWideCharStr, int cchWideChar) {
    // An empty input is refused, so a successful call has at least one unit to report and 0 stays
    // unambiguous.
    if (!IsUtf8CodePage(CodePage) || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 ||
        cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t cb = cbMultiByte == -1 ? std::char_traits<char>::length(lpMultiByteStr) + 1
                                        : static_cast<size_t>(cbMultiByte);
    bool bInvalid = false;
    const std::wstring text = korvo::platform::WideFromUtf8(lpMultiByteStr, cb, &bInvalid);
    // Without the flag, bad input is no error here: the text already holds the replacement
    // characters.
    if (bInvalid && (dwFlags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return CopyOut(text, lpWideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                        LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR /*lpDefaultChar*/,
                        LPBOOL lpUsedDefaultChar) {
    if (!IsUtf8CodePage(CodePage) || !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 ||
        cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t cch = cchWideChar == -1 ? std::char_traits<wchar_t>::length(lpWideCharStr) + 1
                                         : static_cast<size_t>(cchWideChar);
    bool bInvalid = false;
    const std::string text = korvo::platform::Utf8FromWide(lpWideCharStr, cch, &bInvalid);
    if (bInvalid && (dwFlags & WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // Every character has a UTF-8 form, so the default character is never used.
    if (lpUsedDefaultChar) {
        *lpUsedDefaultChar = FALSE;
    }
    return CopyOut(text, lpMultiByteStr, cbMultiByte);
}
