// Registry behaviour that registration code depends on, on a scratch key of
// its own: natively against our in-memory registry, under Wine against the
// real one, so that both answer alike.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// Runs the registry calls on a key under HKEY_CURRENT_USER that is made fresh for each test and
// removed afterwards. Tests reach it through m_hKey, create subkeys below it and close the handles
// they open. Expected results are exact status codes, sizes and enumeration order, because the
// same checks have to hold for both registries. DeleteTree does the cleaning on both sides of a
// test, and the last test has several threads share the one handle. The constant is how long that
// test waits for each of its threads.
constexpr auto kDeadline = std::chrono::seconds(10);

// Deletes hKey\path and everything below it; the registry deletes only
// leaves.
void DeleteTree(HKEY hKey, const std::wstring& path) {
    HKEY hSub = nullptr;
    // A path that cannot be opened is left alone without complaint, which lets SetUp call this
    // when there is nothing to clean.
    if (RegOpenKeyExW(hKey, path.c_str(), 0, KEY_READ, &hSub) != ERROR_SUCCESS) {
        return;
    }
    // The names are gathered before anything is deleted. Deleting during the walk would shift the
    // later subkeys down an index, and the loop would skip some.
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // Goes in as the room in the buffer, terminator included, and comes back as the length
        // without it, so it must be set again for every call.
        DWORD cch = 256;
        if (RegEnumKeyExW(hSub, i, name, &cch, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        children.emplace_back(name, cch);
    }
    RegCloseKey(hSub);
    for (const std::wstring& child : children) {
        // Children are named by their path from the original hKey, so the recursion needs no
        // handle of the parent: path "A" with child "B" becomes "A\B".
        DeleteTree(hKey, path + L"\\" + child);
    }
    // By now the key should be a leaf. The result is ignored; in SetUp, a key that survived would
    // show up as a wrong disposition.
    RegDeleteKeyW(hKey, path.c_str());
}

// Gives each test a key named after the test, so that what one leaves behind does not reach
// another. The handle m_hKey belongs to the fixture, and tests must not close it.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = info->name();
        // Widens character by character, which is enough for test names in plain ASCII.
        m_path = L"Software\\KorvoPlatformTest\\" + std::wstring(name.begin(), name.end());
        // Clears what an interrupted earlier run may have left; otherwise the key would be opened
        // rather than created and the disposition check below would fail.
        DeleteTree(HKEY_CURRENT_USER, m_path);
        DWORD dwDisposition = 0;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, m_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &m_hKey, &dwDisposition),
            ERROR_SUCCESS);
        EXPECT_EQ(dwDisposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when an assertion in SetUp has failed, and the handle may
        // then be null.
        if (m_hKey) {
            RegCloseKey(m_hKey);
        }
        DeleteTree(HKEY_CURRENT_USER, m_path);
        // Removes the shared parent with anything else below it, so tests on the same registry
        // must run one after another.
        DeleteTree(HKEY_CURRENT_USER, L"Software\\KorvoPlatformTest");
    }

    // The path may name several levels, which are created in one call. The caller closes the
    // handle; a failure is recorded but does not stop the test.
    HKEY Create(const wchar_t* path) {
        HKEY hKey = nullptr;
        EXPECT_EQ(RegCreateKeyW(m_hKey, path, &hKey), ERROR_SUCCESS) << "creating";
        return hKey;
    }

    std::wstring m_path;
    HKEY m_hKey = nullptr;
};

TEST_F(RegistryTest, ValuesComeBackWithTheirTypeAndBytes) {
    const DWORD dwValue = 0x12345678;
    const BYTE binary[] = {0, 1, 2, 0xfe, 0xff};
    const wchar_t text[] = L"Korvo Audio Mixer Filter Ex";
    const struct {
        const wchar_t* name;
        DWORD dwType;
        const void* pv;
        // In bytes, with the terminator included for text. The Empty case passes 0 with a valid
        // pointer: a value without data must still exist and answer size 0.
        DWORD cb;
    } cases[] = {
        {L"Text", REG_SZ, text, sizeof(text)},
        {L"Number", REG_DWORD, &dwValue, sizeof(dwValue)},
        {L"Bytes", REG_BINARY, binary, sizeof(binary)},
        {L"Empty", REG_BINARY, binary, 0},
        {L"", REG_SZ, text, sizeof(text)},  // the default value
    };
    // All values are written before any is read, so one that overwrote another would be noticed.
    for (const auto& c : cases) {
        ASSERT_EQ(RegSetValueExW(m_hKey, c.name, 0, c.dwType, static_cast<const BYTE*>(c.pv), c.cb),
                  ERROR_SUCCESS);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
        BYTE buffer[256] = {};
        DWORD dwType = 0;
        DWORD cb = sizeof(buffer);
        ASSERT_EQ(RegQueryValueExW(m_hKey, c.name, nullptr, &dwType, buffer, &cb), ERROR_SUCCESS);
        EXPECT_EQ(dwType, c.dwType);
        ASSERT_EQ(cb, c.cb);
        EXPECT_EQ(std::memcmp(buffer, c.pv, cb), 0);
    }
    // NULL names the default value too.
    DWORD cb = 0;
    // Without a data buffer the call succeeds and answers just the size.
    EXPECT_EQ(RegQueryValueExW(m_hKey, nullptr, nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, sizeof(text));
}

TEST_F(RegistryTest, QueryAnswersSizesAndRefusesShortBuffers) {
    const wchar_t text[] = L"0123456789";
    ASSERT_EQ(RegSetValueExW(m_hKey, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             sizeof(text)),
              ERROR_SUCCESS);
    DWORD cb = 0;
    DWORD dwType = 0;
    EXPECT_EQ(RegQueryValueExW(m_hKey, L"Text", nullptr, &dwType, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, sizeof(text));
    EXPECT_EQ(dwType, REG_SZ);

    BYTE shortBuffer[4];
    cb = sizeof(shortBuffer);
    // The size goes in as 4 and comes back as the full size needed, so a caller can allocate that
    // much and ask again.
    EXPECT_EQ(RegQueryValueExW(m_hKey, L"Text", nullptr, nullptr, shortBuffer, &cb),
              ERROR_MORE_DATA);
    EXPECT_EQ(cb, sizeof(text));

    cb = 0;
    EXPECT_EQ(RegQueryValueExW(m_hKey, L"Missing", nullptr, nullptr, nullptr, &cb),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(m_hKey, L"Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(m_hKey, L"Text"), ERROR_SUCCESS);
    // A deleted value answers just like one that never existed.
    EXPECT_EQ(RegQueryValueExW(m_hKey, L"Text", nullptr, nullptr, nullptr, &cb),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, SetValueWritesTheDefaultStringOfASubkeyItCreates) {
    // The length passed is 0, yet the whole string is stored with its terminator, as the size
    // check at the end shows.
    ASSERT_EQ(RegSetValueW(m_hKey, L"InprocServer32", REG_SZ, L"korvo_mixer.ax", 0), ERROR_SUCCESS);
    HKEY hSub = nullptr;
    ASSERT_EQ(RegOpenKeyExW(m_hKey, L"InprocServer32", 0, KEY_READ, &hSub), ERROR_SUCCESS);
    WCHAR value[64] = {};
    DWORD cb = sizeof(value);
    DWORD dwType = 0;
    EXPECT_EQ(
        RegQueryValueExW(hSub, nullptr, nullptr, &dwType, reinterpret_cast<BYTE*>(value), &cb),
        ERROR_SUCCESS);
    EXPECT_EQ(dwType, REG_SZ);
    EXPECT_EQ(std::wstring(value), L"korvo_mixer.ax");
    EXPECT_EQ(cb, (std::wcslen(L"korvo_mixer.ax") + 1) * sizeof(WCHAR));  // with the terminator
    RegCloseKey(hSub);
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveAndKeepTheirCase) {
    HKEY hMixed = Create(L"MixedCase\\Inner");
    const DWORD dwValue = 7;
    ASSERT_EQ(RegSetValueExW(hMixed, L"ThreadingModel", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&dwValue), sizeof(dwValue)),
              ERROR_SUCCESS);
    RegCloseKey(hMixed);

    HKEY hUpper = nullptr;
    ASSERT_EQ(RegOpenKeyExW(m_hKey, L"MIXEDCASE\\inner", 0, KEY_READ, &hUpper), ERROR_SUCCESS);
    DWORD dwRead = 0;
    DWORD cb = sizeof(dwRead);
    EXPECT_EQ(RegQueryValueExW(hUpper, L"threadingmodel", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&dwRead), &cb),
              ERROR_SUCCESS);
    EXPECT_EQ(dwRead, dwValue);
    RegCloseKey(hUpper);

    DWORD dwDisposition = 0;
    HKEY hAgain = nullptr;
    // Creating under another spelling must open the existing key, not add a second one beside it.
    ASSERT_EQ(RegCreateKeyExW(m_hKey, L"mixedcase", 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &hAgain, &dwDisposition),
              ERROR_SUCCESS);
    EXPECT_EQ(dwDisposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(hAgain);

    WCHAR name[64];
    DWORD cch = 64;
    // Index 0 is the only subkey. It is still spelled as first created, although it has since been
    // opened in upper case and "created" in lower case.
    ASSERT_EQ(RegEnumKeyExW(m_hKey, 0, name, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(name, cch), L"MixedCase");
}

TEST_F(RegistryTest, EnumerationListsSubkeysInOrderThenNoMoreItems) {
    // Created out of order and in mixed case: sorting by character code would put C first, while
    // the expected order a, b, C ignores case.
    for (const wchar_t* name : {L"b", L"C", L"a"}) {
        RegCloseKey(Create(name));
    }
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[16];
        DWORD cch = 16;
        const LONG lResult =
            RegEnumKeyExW(m_hKey, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (lResult != ERROR_SUCCESS) {
            EXPECT_EQ(lResult, ERROR_NO_MORE_ITEMS);
            break;
        }
        names.emplace_back(name, cch);
        // Stops the walk if the enumeration never reports its end.
        ASSERT_LT(i, 10u);
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a", L"b", L"C"}));

    RegCloseKey(Create(L"LongerName"));
    WCHAR shortName[4];
    DWORD cch = 4;
    // LongerName sorts after a, b and C and is therefore index 3. Four slots hold three characters
    // and a terminator, too few for its ten.
    EXPECT_EQ(RegEnumKeyExW(m_hKey, 3, shortName, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
}

TEST_F(RegistryTest, DeletingAKeyWithSubkeysIsRefused) {
    RegCloseKey(Create(L"Parent\\Child"));
    // The refusal must leave both keys in place, since the deletes that follow, child first, have
    // to succeed.
    EXPECT_EQ(RegDeleteKeyW(m_hKey, L"Parent"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(m_hKey, L"Parent\\Child"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(m_hKey, L"Parent"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(m_hKey, L"Parent"), ERROR_FILE_NOT_FOUND);
    HKEY hGone = nullptr;
    EXPECT_EQ(RegOpenKeyExW(m_hKey, L"Parent", 0, KEY_READ, &hGone), ERROR_FILE_NOT_FOUND);
}

// A handle outlives its key: reads and writes through it answer ERROR_KEY_DELETED, but closing it
// succeeds and is still the owner's duty.
TEST_F(RegistryTest, HandleOfADeletedKeyAnswersKeyDeleted) {
    HKEY hDoomed = Create(L"Doomed");
    ASSERT_EQ(RegDeleteKeyW(m_hKey, L"Doomed"), ERROR_SUCCESS);
    const DWORD dwValue = 1;
    EXPECT_EQ(RegSetValueExW(hDoomed, L"Value", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&dwValue), sizeof(dwValue)),
              ERROR_KEY_DELETED);
    DWORD cb = 0;
    EXPECT_EQ(RegQueryValueExW(hDoomed, L"Value", nullptr, nullptr, nullptr, &cb),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(hDoomed), ERROR_SUCCESS);
}

// Rights belong to the handle, not to the key: the same key refuses a write through one handle and
// accepts it through another.
TEST_F(RegistryTest, HandleAllowsOnlyWhatItWasOpenedFor) {
    RegCloseKey(Create(L"ReadOnly"));
    HKEY hRead = nullptr;
    ASSERT_EQ(RegOpenKeyExW(m_hKey, L"ReadOnly", 0, KEY_READ, &hRead), ERROR_SUCCESS);
    const DWORD dwValue = 1;
    EXPECT_EQ(RegSetValueExW(hRead, L"Value", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwValue),
                             sizeof(dwValue)),
              ERROR_ACCESS_DENIED);
    RegCloseKey(hRead);

    HKEY hWrite = nullptr;
    ASSERT_EQ(RegOpenKeyExW(m_hKey, L"ReadOnly", 0, KEY_SET_VALUE, &hWrite), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(hWrite, L"Value", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&dwValue), sizeof(dwValue)),
              ERROR_SUCCESS);
    DWORD cb = 0;
    // The value exists by now, so the answer is about rights. Even asking for the size alone needs
    // the right to query.
    EXPECT_EQ(RegQueryValueExW(hWrite, L"Value", nullptr, nullptr, nullptr, &cb),
              ERROR_ACCESS_DENIED);
    RegCloseKey(hWrite);
}

TEST_F(RegistryTest, OpeningAMissingKeyAnswersFileNotFound) {
    HKEY hKey = nullptr;
    // The first level is missing already, and the answer is the same as for a missing last level.
    EXPECT_EQ(RegOpenKeyExW(m_hKey, L"Nowhere\\Deeper", 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ConcurrentWritersAndReadersKeepEveryValue) {
    constexpr int kThreads = 4;
    constexpr DWORD kValues = 50;
    std::vector<std::future<void>> workers;
    for (int t = 0; t < kThreads; ++t) {
        // The launch policy forces a real thread; a deferred task would never report ready to
        // wait_for. A failed ASSERT in the lambda is recorded but returns from this worker only.
        workers.push_back(std::async(std::launch::async, [this, t] {
            const std::wstring name = L"Writer" + std::to_wstring(t);
            HKEY hKey = nullptr;
            ASSERT_EQ(RegCreateKeyW(m_hKey, name.c_str(), &hKey), ERROR_SUCCESS);
            for (DWORD i = 0; i < kValues; ++i) {
                const std::wstring value = L"V" + std::to_wstring(i);
                ASSERT_EQ(RegSetValueExW(hKey, value.c_str(), 0, REG_DWORD,
                                         reinterpret_cast<const BYTE*>(&i), sizeof(i)),
                          ERROR_SUCCESS);
                // Readers walk the parent while others add to it.
                WCHAR sub[32];
                DWORD cch = 32;
                // Neither the result nor the name matters, as whichever writer's key sorts first
                // at that moment may come back. The call is there to overlap with the writes.
                RegEnumKeyExW(m_hKey, 0, sub, &cch, nullptr, nullptr, nullptr, nullptr);
            }
            RegCloseKey(hKey);
        }));
    }
    for (std::future<void>& worker : workers) {
        ASSERT_EQ(worker.wait_for(kDeadline), std::future_status::ready);
        // Rethrows here any exception that the worker ended with.
        worker.get();
    }
    // Runs once all workers are done, and expects 50 values in each of the 4 keys, 200 in all.
    for (int t = 0; t < kThreads; ++t) {
        const std::wstring name = L"Writer" + std::to_wstring(t);
        HKEY hKey = nullptr;
        ASSERT_EQ(RegOpenKeyExW(m_hKey, name.c_str(), 0, KEY_READ, &hKey), ERROR_SUCCESS);
        for (DWORD i = 0; i < kValues; ++i) {
            const std::wstring value = L"V" + std::to_wstring(i);
            // No writer stores this value, since they write 0 to 49, so a query that succeeded
            // without filling in the data would be caught.
            DWORD dwRead = ~0u;
            DWORD cb = sizeof(dwRead);
            ASSERT_EQ(RegQueryValueExW(hKey, value.c_str(), nullptr, nullptr,
                                       reinterpret_cast<BYTE*>(&dwRead), &cb),
                      ERROR_SUCCESS);
            EXPECT_EQ(dwRead, i);
        }
        RegCloseKey(hKey);
    }
}

}  // namespace
