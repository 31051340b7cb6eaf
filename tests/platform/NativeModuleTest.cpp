// Module handles natively: the shared objects of the process, found by
// address, by name and by loading them.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/platform/LoadedServer.h"

namespace {

// Checks that one library yields the same module handle whether it is found by an address in it,
// by its file name or by loading it, and that the handle leads back to the library's full path.
// Failures are read from the last error, which successful calls need not clear, so the checks set
// it to ERROR_SUCCESS first and a stale code cannot pass for a fresh one.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(NativeModule, PlatformLibraryIsFoundByAddressAndByName) {
    const HMODULE hPlatform =
        KorvoModuleHandleFromAddress(reinterpret_cast<const void*>(&CoTaskMemAlloc));
    ASSERT_NE(hPlatform, nullptr);
    EXPECT_NE(hPlatform, GetModuleHandleW(nullptr));
    EXPECT_EQ(GetModuleHandleW(L"libkorvo_platform.so"), hPlatform);
    EXPECT_EQ(GetModuleHandleW(L"LIBKORVO_PLATFORM.SO"), hPlatform);  // names as on Windows
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetModuleHandleW(L"no_such_library.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    char path[1024] = {};
    const DWORD cb = GetModuleFileNameA(hPlatform, path, sizeof(path));
    ASSERT_GT(cb, 0u);
    EXPECT_EQ(path[0], '/');
    EXPECT_TRUE(EndsWith(std::string(path, cb), "/libkorvo_platform.so")) << path;

    WCHAR wide[1024] = {};
    EXPECT_EQ(GetModuleFileNameW(hPlatform, wide, 1024), cb);
    EXPECT_EQ(std::wstring(wide), std::wstring(path, path + cb));

    // A short buffer: truncated, terminated, the size answered.
    WCHAR shortPath[8];
    SetLastError(ERROR_SUCCESS);
    // Eight slots hold seven characters and the terminator. The answer is the buffer size, 8, not
    // the seven characters copied, hence the comparison with path + 7 below.
    EXPECT_EQ(GetModuleFileNameW(hPlatform, shortPath, 8), 8u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(shortPath), std::wstring(path, path + 7));
}

TEST(NativeModule, AddressInsideAModuleIsNotItsHandle) {
    const HMODULE hPlatform =
        KorvoModuleHandleFromAddress(reinterpret_cast<const void*>(&CoTaskMemAlloc));
    ASSERT_NE(hPlatform, nullptr);
    // An address 64 bytes in is good enough for KorvoModuleHandleFromAddress, but calls that take
    // a handle must accept only the exact value.
    const HMODULE hInside = static_cast<HMODULE>(static_cast<BYTE*>(hPlatform) + 64);
    char path[64];
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetModuleFileNameA(hInside, path, sizeof(path)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(NativeModule, LoadLibraryGivesTheHandleThatNamesAndServesTheLibrary) {
    // If the library were already loaded, FreeLibrary below would drop just one of several
    // references and the last IsLoaded check would fail.
    ASSERT_FALSE(IsLoaded(kServerPath));
    const std::string narrow(kServerPath);
    const HMODULE hServer = LoadLibraryW(std::wstring(narrow.begin(), narrow.end()).c_str());
    ASSERT_NE(hServer, nullptr);
    EXPECT_TRUE(IsLoaded(kServerPath));

    char path[1024] = {};
    ASSERT_GT(GetModuleFileNameA(hServer, path, sizeof(path)), 0u);
    char resolved[1024];
    // The handle answers an absolute path with links resolved, so the expected path is brought to
    // that form first.
    ASSERT_NE(realpath(kServerPath, resolved), nullptr);
    EXPECT_EQ(std::string(path), std::string(resolved));

    const FARPROC pfn = GetProcAddress(hServer, "DllCanUnloadNow");
    ASSERT_NE(pfn, nullptr);
    EXPECT_EQ(KorvoModuleHandleFromAddress(reinterpret_cast<const void*>(pfn)), hServer);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetProcAddress(hServer, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    // This gives back the one reference taken above; hServer and pfn must not be used after it.
    EXPECT_TRUE(FreeLibrary(hServer));
    EXPECT_FALSE(IsLoaded(kServerPath));

    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LoadLibraryA("/nonexistent/library.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
