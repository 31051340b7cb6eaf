// The built module's version resource, read back as Windows tools read it:
// GetFileVersionInfoW on the file, the string block named by the module's own
// translation entry, and the fixed block's numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/module/ModuleUnderTest.h"

#include <winver.h>  // after windows.h, which it builds on

namespace {

// The project's version, as the build passes it on: four numbers, the missing
// ones zero.
constexpr WORD kVersion[4] = {KORVO_EXPECTED_VERSION_NUMBERS};

std::wstring Widen(const char* psz) {
    return std::wstring(psz, psz + std::strlen(psz));  // ASCII
}

class VersionResource : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring path = ModuleUnderTestPath();
        DWORD dwHandle = 0;
        const DWORD cb = GetFileVersionInfoSizeW(path.c_str(), &dwHandle);
        ASSERT_NE(0u, cb) << "no version resource, error " << GetLastError();
        m_info.resize(cb);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, cb, m_info.data()))
            << "error " << GetLastError();
    }

    const void* Query(const std::wstring& subBlock) const {
        void* pv = nullptr;
        UINT cb = 0;
        if (!VerQueryValueW(m_info.data(), subBlock.c_str(), &pv, &cb) || !pv) {
            return nullptr;
        }
        return pv;
    }

    std::vector<BYTE> m_info;
};

// The translation entry is what Explorer follows to the strings: a block
// under any other name would show as empty properties.
TEST_F(VersionResource, StringsLiveInTheBlockTheTranslationNames) {
    void* pv = nullptr;
    UINT cb = 0;
    ASSERT_TRUE(VerQueryValueW(m_info.data(), L"\\VarFileInfo\\Translation", &pv, &cb));
    ASSERT_EQ(sizeof(DWORD), cb) << "exactly one language and code page";
    const WORD* pTranslation = static_cast<const WORD*>(pv);
    EXPECT_EQ(0x0409, pTranslation[0]) << "US English";
    EXPECT_EQ(1200, pTranslation[1]) << "Unicode";

    wchar_t szBlock[9];
    swprintf(szBlock, 9, L"%04x%04x", pTranslation[0], pTranslation[1]);
    const std::wstring block = std::wstring(L"\\StringFileInfo\\") + szBlock + L"\\";

    struct Case {
        const wchar_t* pszName;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"FileDescription", L"Korvo Audio Mixer Filter Ex"},
        {L"ProductName", L"Korvo Audio Mixer"},
        {L"CompanyName", L"Korvo Audio"},
        {L"OriginalFilename", L"korvo_mixer.ax"},
        {L"FileVersion", Widen(KORVO_EXPECTED_VERSION)},
        {L"ProductVersion", Widen(KORVO_EXPECTED_VERSION)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszName, c.pszName + wcslen(c.pszName)));
        const auto* pszValue = static_cast<const wchar_t*>(Query(block + c.pszName));
        ASSERT_NE(nullptr, pszValue);
        EXPECT_EQ(c.expected, std::wstring(pszValue));
    }
}

TEST_F(VersionResource, FixedBlockCarriesTheProjectVersionOfADll) {
    const auto* pFixed = static_cast<const VS_FIXEDFILEINFO*>(Query(L"\\"));
    ASSERT_NE(nullptr, pFixed);
    EXPECT_EQ(0xFEEF04BDu, pFixed->dwSignature);

    const DWORD dwMS = MAKELONG(kVersion[1], kVersion[0]);
    const DWORD dwLS = MAKELONG(kVersion[3], kVersion[2]);
    EXPECT_EQ(dwMS, pFixed->dwFileVersionMS);
    EXPECT_EQ(dwLS, pFixed->dwFileVersionLS);
    EXPECT_EQ(dwMS, pFixed->dwProductVersionMS);
    EXPECT_EQ(dwLS, pFixed->dwProductVersionLS);

    EXPECT_EQ(static_cast<DWORD>(VFT_DLL), pFixed->dwFileType);
    EXPECT_EQ(0u, pFixed->dwFileFlags & pFixed->dwFileFlagsMask) << "no debug or pre-release flag";
}

}  // namespace
