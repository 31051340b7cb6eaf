// Module handles and paths: how a module finds the file it was loaded from
// to register it.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {

// Checks the wide and narrow GetModuleFileName and KorvoModuleHandleFromAddress, using the running
// test program as the known module. This function exists for its address, which lies inside the
// program, while a stack variable serves as an address outside a module. ProgramPath supplies the
// full path that the other tests compare with.
int FunctionInThisProgram() {
    return 42;
}

std::wstring ProgramPath() {
    // Assumed to be larger than the program's path; the string is built from the returned count,
    // not by looking for a terminator.
    WCHAR path[1024] = {};
    const DWORD cch = GetModuleFileNameW(nullptr, path, 1024);
    return std::wstring(path, cch);
}

bool IsAbsolute(const std::wstring& path) {
#if defined(_WIN32)
    return path.size() > 2 && path[1] == L':' && path[2] == L'\\';
#else
    return !path.empty() && path[0] == L'/';
#endif
}

TEST(ModuleFileName, NullHandleNamesTheProgram) {
    const std::wstring path = ProgramPath();
    EXPECT_TRUE(IsAbsolute(path)) << std::string(path.begin(), path.end());
    // Depends on the name of the test executable, so renaming the build target means changing this
    // text.
    EXPECT_NE(path.find(L"platform_tests"), std::wstring::npos);

    char narrow[1024] = {};
    const DWORD cb = GetModuleFileNameA(nullptr, narrow, 1024);
    EXPECT_EQ(std::string(narrow, cb), std::string(path.begin(), path.end()));
}

TEST(ModuleFileName, HandleFromAnAddressIsTheModuleHandle) {
    const HMODULE hProgram = GetModuleHandleW(nullptr);
    ASSERT_NE(hProgram, nullptr);
    EXPECT_EQ(KorvoModuleHandleFromAddress(reinterpret_cast<const void*>(&FunctionInThisProgram)),
              hProgram);

    WCHAR path[1024] = {};
    const DWORD cch = GetModuleFileNameW(hProgram, path, 1024);
    EXPECT_EQ(std::wstring(path, cch), ProgramPath());
}

// An answer equal to nSize means truncation, even when the path itself has exactly that length:
// len characters need len + 1 places.
TEST(ModuleFileName, ShortBufferIsFilledTruncatedAndTerminated) {
    const std::wstring full = ProgramPath();
    const DWORD len = static_cast<DWORD>(full.size());
    ASSERT_GT(len, 5u);
    const struct {
        DWORD nSize;
        DWORD result;
        bool bTruncated;
    } cases[] = {
        {1, 1, true},
        {5, 5, true},
        {len, len, true},  // no room for the terminator
        {len + 1, len, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nSize);
        // Eight extra places filled with '#' show a write past the size that was passed in.
        std::wstring buffer(c.nSize + 8, L'#');
        // Cleared so that an error left by an earlier call cannot satisfy the check below.
        SetLastError(ERROR_SUCCESS);
        const DWORD result = GetModuleFileNameW(nullptr, &buffer[0], c.nSize);
        EXPECT_EQ(result, c.result);
        if (c.bTruncated) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
            // One place is kept out of the comparison for the terminator; with nSize 1 both sides
            // are empty.
            EXPECT_EQ(buffer.substr(0, c.nSize - 1), full.substr(0, c.nSize - 1));
#if !defined(_WIN32)
            // Terminated as Windows since Vista does. Wine, like Windows XP,
            // leaves the truncated text unterminated: callers must take an
            // answer of nSize as failure and never read the text.
            EXPECT_EQ(buffer[c.nSize - 1], L'\0');
#endif
        } else {
            EXPECT_EQ(buffer.substr(0, len), full);
            EXPECT_EQ(buffer[len], L'\0');
        }
        EXPECT_EQ(buffer[c.nSize], L'#');  // nothing written past nSize

        std::string narrow(c.nSize + 8, '#');
        EXPECT_EQ(GetModuleFileNameA(nullptr, &narrow[0], c.nSize), c.result);
        EXPECT_EQ(narrow[c.nSize], '#');
        if (!c.bTruncated) {
            EXPECT_EQ(narrow[len], '\0');
        }
    }
}

TEST(ModuleFileName, AddressOutsideEveryModuleIsNotAModule) {
    int onTheStack = 0;
    // Never dereferenced here; it is only an address that no module covers.
    const HMODULE hBogus = reinterpret_cast<HMODULE>(&onTheStack);
    WCHAR path[64];
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetModuleFileNameW(hBogus, path, 64), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(KorvoModuleHandleFromAddress(&onTheStack), nullptr);
}

}  // namespace
