// Code page conversion natively: the ANSI code page is UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

// Converts text between UTF-8 bytes and wide characters in both directions and checks counts,
// contents and error codes. The usual pattern is two calls: one without a buffer to learn the
// size, then one that fills a buffer of exactly that size. Failure is a return of 0 with the
// reason in the last error, so that is reset before each failing call. Malformed bytes are either
// replaced by U+FFFD or, with MB_ERR_INVALID_CHARS, refused.
TEST(NativeText, MultiByteToWideCharDecodesUtf8) {
    const struct {
        const char* name;
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {"ascii", "Mixing In 00", L"Mixing In 00"},
        {"two-byte", "caf\xc3\xa9", L"caf\u00e9"},
        {"three-byte", "\xe2\x82\xac", L"\u20ac"},
        {"four-byte", "\xf0\x9d\x84\x9e", L"\U0001D11E"},
        {"embedded zero", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int cb = static_cast<int>(c.bytes.size());
        // With an explicit length no terminator is added or counted, and a zero byte is ordinary
        // data: the five bytes of the two-byte case give 4, and "a\0b" gives 3.
        const int cch = MultiByteToWideChar(CP_ACP, 0, c.bytes.data(), cb, nullptr, 0);
        ASSERT_EQ(cch, static_cast<int>(c.wide.size()));
        // The filler makes any position that the conversion leaves unwritten show up in the
        // comparison.
        std::wstring wide(static_cast<size_t>(cch), L'#');
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, c.bytes.data(), cb, &wide[0], cch), cch);
        EXPECT_EQ(wide, c.wide);

        const int cbBack =
            WideCharToMultiByte(CP_ACP, 0, c.wide.data(), cch, nullptr, 0, nullptr, nullptr);
        ASSERT_EQ(cbBack, cb);
        std::string back(static_cast<size_t>(cbBack), '#');
        // Starts as TRUE so that the check below proves the call cleared it.
        BOOL bUsedDefault = TRUE;
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.wide.data(), cch, &back[0], cbBack, nullptr,
                                      &bUsedDefault),
                  cb);
        EXPECT_EQ(back, c.bytes);
        EXPECT_FALSE(bUsedDefault);
    }
}

TEST(NativeText, MinusOneCountsAndConvertsTheTerminator) {
    // Eight characters and the terminator make 9.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "XForm In", -1, nullptr, 0), 9);
    WCHAR wide[16];
    for (WCHAR& c : wide) {
        c = L'#';
    }
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "XForm In", -1, wide, 16), 9);
    EXPECT_EQ(std::wstring(wide), L"XForm In");
    // Slots 0 to 8 were written; the filler in slot 9 shows that nothing went past the count
    // returned.
    EXPECT_EQ(wide[9], L'#');

    char narrow[16];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"XForm Out", -1, narrow, 16, nullptr, nullptr), 10);
    EXPECT_EQ(std::string(narrow), "XForm Out");
}

TEST(NativeText, ShortBufferAndBadArgumentsFail) {
    WCHAR wide[4];
    SetLastError(ERROR_SUCCESS);
    // Nine characters are needed and four fit. The answer is 0, not a truncated count.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "too long", -1, wide, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    char narrow[2];
    SetLastError(ERROR_SUCCESS);
    // One wide character, but three bytes in UTF-8, so two are not enough.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u20ac", 1, narrow, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, 3, wide, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(ERROR_SUCCESS);
    // A length of 0 is an error, not an empty conversion, so callers must handle empty text
    // themselves.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 0, wide, 4), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "abc", 3, wide, 4), 0);  // no other code pages
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(NativeText, MalformedInputIsReplacedOrRefusedOnRequest) {
    // The number of replacements follows how far a sequence was valid. The cut-off start f0 9d 84
    // becomes a single U+FFFD and the z after it survives, while in ed a0 80 the second byte
    // cannot follow the first, so each of the three bytes is replaced separately.
    const struct {
        const char* name;
        std::string bytes;
        std::wstring replaced;
    } cases[] = {
        {"lone continuation", "a\x80z", L"a\uFFFDz"},
        {"truncated sequence", "a\xe2\x82", L"a\uFFFD"},
        {"overlong form", "\xc0\xaf", L"\uFFFD\uFFFD"},
        {"encoded surrogate", "\xed\xa0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"beyond unicode", "\xf4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated then ascii", "\xf0\x9d\x84z", L"\uFFFDz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int cb = static_cast<int>(c.bytes.size());
        WCHAR wide[16];
        const int cch = MultiByteToWideChar(CP_ACP, 0, c.bytes.data(), cb, wide, 16);
        // The clamp keeps a negative count from turning into a huge length; a failed call then
        // compares as an empty string and does not match.
        EXPECT_EQ(std::wstring(wide, static_cast<size_t>(cch > 0 ? cch : 0)), c.replaced);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, c.bytes.data(), cb, wide, 16),
                  0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    }
}

}  // namespace
