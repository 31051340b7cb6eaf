// What only the native registry has: HKEY_CLASSES_ROOT as a view of
// HKEY_LOCAL_MACHINE\Software\Classes, and the test hooks that make writes
// fail, keys undeletable and the whole store empty again.
#include <gtest/gtest.h>

#include "platform/native/TestHooks.h"
#include "platform/platform.h"

namespace {

// Exercises the in-memory registry through the ordinary Reg calls, while the KorvoTest hooks arm
// failures and marks behind them. The store, the pending write failure and the undeletable marks
// are shared by the whole process, so the fixture resets them before and after each test. Keys
// reached through HKEY_CLASSES_ROOT are checked again through HKEY_LOCAL_MACHINE to show that both
// name the same key. A hook has to be armed right before the writes it is meant for, because
// successful writes use up its count too.
class NativeRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { KorvoTestResetRegistry(); }
    void TearDown() override { KorvoTestResetRegistry(); }

    // Returns the status instead of asserting it, so that tests can expect a refusal as well as a
    // success.
    static LONG SetDword(HKEY hKey, const wchar_t* name, DWORD value) {
        return RegSetValueExW(hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof(value));
    }
    // Any failure to open counts as absent, not just a missing key. The probe closes its own
    // handle and so leaves nothing open.
    static bool KeyExists(HKEY hRoot, const wchar_t* path) {
        HKEY hKey = nullptr;
        if (RegOpenKeyExW(hRoot, path, 0, KEY_READ, &hKey) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(hKey);
        return true;
    }
};

TEST_F(NativeRegistryTest, ClassesRootIsTheMachineClassesKey) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, L"CLSID\\{Test}", &hKey), ERROR_SUCCESS);
    RegCloseKey(hKey);
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID\\{Test}"));
    // The view covers the machine's classes alone; nothing shows up under the current user.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"SOFTWARE\\Classes\\CLSID\\{Test}"));
    // The view itself cannot be deleted from under it.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"CLSID\\{Test}"), ERROR_SUCCESS);
    // Keys go leaf first, since one with subkeys is refused. By the next line Classes is empty, so
    // the refusal there protects the key itself and is not about children.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"CLSID"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Classes"), ERROR_ACCESS_DENIED);
}

TEST_F(NativeRegistryTest, InjectedFailureHitsExactlyTheNthWrite) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, L"Korvo", &hKey), ERROR_SUCCESS);

    // Counting starts here, so the creation of hKey above is not included: First is write 1,
    // Second is write 2 and Third is write 3, which fails.
    KorvoTestFailRegistryWrite(3, ERROR_CANTWRITE);
    EXPECT_EQ(SetDword(hKey, L"First", 1), ERROR_SUCCESS);
    HKEY hSub = nullptr;
    EXPECT_EQ(RegCreateKeyW(hKey, L"Second", &hSub), ERROR_SUCCESS);
    RegCloseKey(hSub);
    EXPECT_EQ(RegSetValueW(hKey, L"Third", REG_SZ, L"text", 0), ERROR_CANTWRITE);
    EXPECT_FALSE(KeyExists(hKey, L"Third"));                 // the failed write left nothing
    EXPECT_EQ(SetDword(hKey, L"Fourth", 4), ERROR_SUCCESS);  // once only

    // Every kind of write counts: RegCreateKeyExW and RegSetValueExW too.
    const struct {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing. Each must do
        // exactly one counted write, or the failure armed for write 1 would not match the call
        // under test.
        LONG (*write)(HKEY);
    } writes[] = {
        {"RegCreateKeyW",
         [](HKEY h) {
             HKEY hNew = nullptr;
             const LONG l = RegCreateKeyW(h, L"A", &hNew);
             // After the injected failure hNew may still be null. RegCloseKey then answers
             // ERROR_INVALID_HANDLE, which is ignored so that only the status of the create is
             // returned.
             RegCloseKey(hNew);
             return l;
         }},
        {"RegCreateKeyExW",
         [](HKEY h) {
             HKEY hNew = nullptr;
             const LONG l = RegCreateKeyExW(h, L"B", 0, nullptr, REG_OPTION_NON_VOLATILE,
                                            KEY_ALL_ACCESS, nullptr, &hNew, nullptr);
             RegCloseKey(hNew);
             return l;
         }},
        {"RegSetValueW", [](HKEY h) { return RegSetValueW(h, L"C", REG_SZ, L"x", 0); }},
        {"RegSetValueExW", [](HKEY h) { return SetDword(h, L"D", 1); }},
    };
    for (const auto& w : writes) {
        SCOPED_TRACE(w.name);
        // Armed again for each kind of write: the first call uses the failure up, and the same
        // call repeated must then succeed.
        KorvoTestFailRegistryWrite(1, ERROR_ACCESS_DENIED);
        EXPECT_EQ(w.write(hKey), ERROR_ACCESS_DENIED);
        EXPECT_EQ(w.write(hKey), ERROR_SUCCESS);
    }

    KorvoTestFailRegistryWrite(1, ERROR_CANTWRITE);
    // A count of 0 disarms the hook, so the write below goes through.
    KorvoTestFailRegistryWrite(0, ERROR_SUCCESS);  // cancelled
    EXPECT_EQ(SetDword(hKey, L"Fifth", 5), ERROR_SUCCESS);
    RegCloseKey(hKey);
}

TEST_F(NativeRegistryTest, UndeletableKeyIsRefusedWhicheverPathNamesIt) {
    // Marked before it exists, through the view; deleted through the machine.
    KorvoTestSetUndeletableKey(HKEY_CLASSES_ROOT, L"CLSID\\{Stuck}", true);
    HKEY hKey = nullptr;
    // The spelling differs in case from the mark, which must still apply to the key created here.
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, L"clsid\\{stuck}", &hKey), ERROR_SUCCESS);
    RegCloseKey(hKey);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{Stuck}"),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"CLSID\\{Stuck}"), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\{Stuck}"));

    KorvoTestSetUndeletableKey(HKEY_CLASSES_ROOT, L"CLSID\\{Stuck}", false);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"CLSID\\{Stuck}"), ERROR_SUCCESS);
}

TEST_F(NativeRegistryTest, ResetEmptiesTheStoreAndStaleHandlesAnswerKeyDeleted) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, L"CLSID\\{Old}", &hKey), ERROR_SUCCESS);
    // Both hooks are set after the key is created; a failure armed earlier would hit that create
    // instead of staying pending for the reset to clear.
    KorvoTestSetUndeletableKey(HKEY_CLASSES_ROOT, L"CLSID\\{Old}", true);
    KorvoTestFailRegistryWrite(1, ERROR_CANTWRITE);

    KorvoTestResetRegistry();
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID"));
    // The reset deletes the keys but keeps open handles known: they answer ERROR_KEY_DELETED
    // rather than ERROR_INVALID_HANDLE, and still have to be closed.
    EXPECT_EQ(SetDword(hKey, L"Value", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);

    // The mark and the pending failure went too.
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, L"CLSID\\{Old}", &hKey), ERROR_SUCCESS);
    RegCloseKey(hKey);
    // The create above shows that the pending failure is gone, and this delete shows that the mark
    // is.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"CLSID\\{Old}"), ERROR_SUCCESS);
}

TEST_F(NativeRegistryTest, InvalidHandlesAreRefused) {
    HKEY hKey = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Closed", &hKey), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(hKey), ERROR_SUCCESS);
    // A closed handle is no longer known at all, unlike the handle of a deleted key, which can
    // still be closed once.
    EXPECT_EQ(RegCloseKey(hKey), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetDword(hKey, L"Value", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);  // predefined: nothing to close
}

}  // namespace
