// DllRegisterServer and DllUnregisterServer of the built module, natively,
// against the platform's in-memory registry and filter mapper, whose test
// hooks inject the failures. The module is copied to the paths a test needs
// and loaded from there.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/graph/MixerModule.h"
#include "korvo/korvo_mixer.h"
#include "platform/native/FilterMapper.h"
#include "platform/native/TestHooks.h"
#include "platform/platform.h"
#include "tests/module/ModuleUnderTest.h"
#include "tests/module/RegistryReading.h"

namespace {

namespace fs = std::filesystem;

// Win32 error 5, ERROR_ACCESS_DENIED, in HRESULT form: the code in the low word under 0x8007.
// Tests that inject the registry error expect the module to return it like this.
constexpr HRESULT kHrAccessDenied = static_cast<HRESULT>(0x80070005);

// A length of -1 makes both calls count the terminator: for "abc" cch is 4, the buffer holds 4
// characters and the resize cuts it to 3. Left in, the terminator would make the result differ
// from an equal path read back from the registry. An empty string gives cch 1 and an empty result.
std::wstring Wide(const std::string& utf8) {
    const int cch = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(cch), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], cch);
    wide.resize(static_cast<size_t>(cch) - 1);
    return wide;
}

// The ASSERT macros need a function returning void, and a failure leaves this helper only; the
// calling test carries on. The path may name several levels that do not exist yet.
void PlantKey(LPCWSTR pszPath) {
    HKEY hkey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyW(HKEY_CLASSES_ROOT, pszPath, &hkey));
    const WCHAR szData[] = L"planted";
    // The size is in bytes and includes the terminator, as REG_SZ data requires.
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(hkey, L"Note", 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(szData), sizeof(szData)));
    RegCloseKey(hkey);
}

// The order is part of what is checked: index 0 is the input and index 1 the output, each naming
// the other as the pin it connects to. The size is asserted first because the loop indexes both
// entries.
void ExpectMixerPins(const std::vector<KorvoMapperPin>& pins) {
    ASSERT_EQ(2u, pins.size());
    const wchar_t* const names[] = {L"Input", L"Output"};
    const wchar_t* const peers[] = {L"Output", L"Input"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const KorvoMapperPin& pin = pins[i];
        EXPECT_EQ(names[i], pin.strName);
        EXPECT_EQ(FALSE, pin.bRendered);
        EXPECT_EQ(i == 1 ? TRUE : FALSE, pin.bOutput);
        EXPECT_EQ(FALSE, pin.bZero);
        EXPECT_EQ(FALSE, pin.bMany);
        EXPECT_EQ(CLSID_NULL, pin.clsConnectsToFilter);
        EXPECT_EQ(peers[i], pin.strConnectsToPin);
        ASSERT_EQ(1u, pin.mediaTypes.size());
        EXPECT_EQ(MEDIATYPE_Audio, pin.mediaTypes[0].clsMajorType);
        EXPECT_EQ(MEDIASUBTYPE_NULL, pin.mediaTypes[0].clsMinorType);
    }
}

// iVersion tells which mapper interface made the record: 2 normally, 1 when just the older mapper
// is available. The other fields must come out the same by either route.
void ExpectMixerRecord(const KorvoMapperFilter& filter, int iVersion) {
    EXPECT_EQ(CLSID_KorvoAudioMixerFilter, filter.clsid);
    EXPECT_EQ(kFilterName, filter.strName);
    EXPECT_EQ(0x00200000u, filter.dwMerit);
    EXPECT_EQ(CLSID_LegacyAmFilterCategory, filter.clsCategory);
    EXPECT_EQ(L"{16AE1840-C991-47D5-8B8E-C5F1C6444FCB}", filter.strInstance);
    EXPECT_EQ(iVersion, filter.iInterfaceVersion);
    ExpectMixerPins(filter.pins);
}

// The registry and the filter mapper are state of the whole process, so they are reset on both
// sides of each test. Module copies live in a temporary directory of the test's own, and m_modules
// holds the loaded instances until TearDown or until a test clears it.
class NativeRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        KorvoTestResetRegistry();
        KorvoTestResetFilterMapper();
        char szTemplate[] = "/tmp/korvo-module-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(szTemplate));
        m_root = szTemplate;
    }
    void TearDown() override {
        // The copies are let go first, while their files still exist and before the state they
        // registered in is reset.
        m_modules.clear();
        KorvoTestResetRegistry();
        KorvoTestResetFilterMapper();
        // With an error_code, remove_all reports a failure there instead of throwing; a directory
        // left behind does not fail the test.
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }

    // A copy of the built module at <root>/<relativeDir>/<file name>, loaded
    // from there; its full path in *pPath.
    CMixerModule* LoadCopy(const std::string& relativeDir, std::wstring* pPath = nullptr) {
        const fs::path source(KORVO_TEST_MODULE_PATH);
        const fs::path dir = m_root / fs::u8path(relativeDir);
        fs::create_directories(dir);
        const fs::path target = dir / source.filename();
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        const std::wstring path = Wide(target.u8string());
        // m_modules keeps ownership, so the returned pointer is valid until the vector is cleared.
        // Growth of the vector moves the unique_ptrs, not the modules, so earlier pointers survive
        // later calls.
        m_modules.push_back(std::make_unique<CMixerModule>());
        CMixerModule* pModule = m_modules.back().get();
        std::string reason;
        // ASSERT cannot be used in a function that returns a value, so a failed load is recorded
        // and the caller still gets a non-null pointer.
        EXPECT_EQ(S_OK, pModule->Load(path, &reason)) << reason;
        if (pPath) {
            *pPath = path;
        }
        return pModule;
    }

    CMixerModule* LoadCopy() { return LoadCopy("plain"); }

    fs::path m_root;
    std::vector<std::unique_ptr<CMixerModule>> m_modules;
};

TEST_F(NativeRegistration, WritesTheServerKeysThenTheFilterRecord) {
    std::wstring path;
    CMixerModule* pModule = LoadCopy("plain", &path);
    ASSERT_EQ(S_OK, pModule->RegisterServer());

    std::wstring text;
    ASSERT_TRUE(ReadString(kClsidKey, nullptr, &text));
    EXPECT_EQ(kFilterName, text);
    ASSERT_TRUE(ReadString(kServerKey, nullptr, &text));
    EXPECT_EQ(path, text);
    ASSERT_TRUE(ReadString(kServerKey, L"ThreadingModel", &text));
    EXPECT_EQ(L"Both", text);

    const std::vector<KorvoMapperFilter> records = KorvoTestFilterMapperRecords();
    ASSERT_EQ(1u, records.size());
    ExpectMixerRecord(records[0], 2);

    // A registration first removes any earlier one.
    const std::vector<KorvoMapperCallRecord> calls = KorvoTestFilterMapperCalls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(KorvoMapperCall::UnregisterFilter, calls[0].call);
    // Error 2, file not found, in HRESULT form: there was no earlier entry to remove. The
    // registration goes on regardless and still returns S_OK.
    EXPECT_EQ(static_cast<HRESULT>(0x80070002), calls[0].hr);
    EXPECT_EQ(KorvoMapperCall::RegisterFilter, calls[1].call);
    EXPECT_EQ(2, calls[1].iInterfaceVersion);
}

TEST_F(NativeRegistration, RegistersPathsThatDoNotFitAnsiOrMaxPathExactly) {
    // Three names of 100 characters and two separators make 302, past MAX_PATH (260) even before
    // the root is added, while each single name stays short enough for the file system.
    const std::string longDir =
        std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
    // The last character lies outside the Basic Multilingual Plane, so a conversion that copes
    // only with 16-bit code points would spoil the path.
    const std::string foreignDir = u8"Ωμέγα-文字-𝄞";
    const struct {
        const char* name;
        std::string dir;
    } cases[] = {
        {"longer than MAX_PATH", longDir},
        {"outside the ANSI code page", foreignDir},
        {"both", longDir + "/" + foreignDir},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KorvoTestResetRegistry();
        std::wstring path;
        CMixerModule* pModule = LoadCopy(c.dir, &path);
        if (c.dir == longDir) {
            ASSERT_GT(path.size(), static_cast<size_t>(MAX_PATH));
        }
        ASSERT_EQ(S_OK, pModule->RegisterServer());
        std::wstring registered;
        ASSERT_TRUE(ReadString(kServerKey, nullptr, &registered));
        EXPECT_EQ(path, registered);

        // COM finds and loads the module through what was registered.
        IUnknown* pFilter = nullptr;
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_KorvoAudioMixerFilter, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IUnknown, reinterpret_cast<void**>(&pFilter)));
        if (pFilter) {
            pFilter->Release();
        }
        EXPECT_EQ(S_OK, pModule->UnregisterServer());
        // COM holds a load of its own from CoCreateInstance. Dropping it here keeps this copy from
        // lingering into the next row, which registers the same class at another path.
        CoFreeUnusedLibraries();
    }
}

TEST_F(NativeRegistration, RegisteringTwiceLeavesOneEntryWithTheSecondData) {
    std::wstring firstPath;
    std::wstring secondPath;
    CMixerModule* pFirst = LoadCopy("first", &firstPath);
    CMixerModule* pSecond = LoadCopy("second", &secondPath);
    ASSERT_EQ(S_OK, pFirst->RegisterServer());
    ASSERT_EQ(S_OK, pSecond->RegisterServer());

    std::wstring text;
    ASSERT_TRUE(ReadString(kServerKey, nullptr, &text));
    EXPECT_EQ(secondPath, text);
    const std::vector<KorvoMapperFilter> records = KorvoTestFilterMapperRecords();
    ASSERT_EQ(1u, records.size());
    ExpectMixerRecord(records[0], 2);

    const std::vector<KorvoMapperCallRecord> calls = KorvoTestFilterMapperCalls();
    ASSERT_EQ(4u, calls.size());
    // Each registration makes two mapper calls, so indexes 0 and 1 belong to the first module and
    // 2 and 3 to the second.
    EXPECT_EQ(KorvoMapperCall::UnregisterFilter, calls[2].call);
    EXPECT_EQ(S_OK, calls[2].hr) << "the second registration removes the first";
    EXPECT_EQ(KorvoMapperCall::RegisterFilter, calls[3].call);
}

TEST_F(NativeRegistration, UnregisteringRemovesTheFilterThenTheWholeKey) {
    CMixerModule* pModule = LoadCopy();
    ASSERT_EQ(S_OK, pModule->RegisterServer());
    // Keys other software placed below ours go too.
    PlantKey(L"CLSID\\{16AE1840-C991-47D5-8B8E-C5F1C6444FCB}\\InprocServer32\\Planted\\Deeper");
    PlantKey(L"CLSID\\{16AE1840-C991-47D5-8B8E-C5F1C6444FCB}\\Another");

    EXPECT_EQ(S_OK, pModule->UnregisterServer());
    EXPECT_FALSE(KeyExists(kClsidKey));
    // The parent key is shared by all registered classes, so removal has to stop at the module's
    // own key.
    EXPECT_TRUE(KeyExists(L"CLSID"));
    EXPECT_TRUE(KorvoTestFilterMapperRecords().empty());
}

TEST_F(NativeRegistration, UnregisteringWhatWasNeverRegisteredSucceeds) {
    CMixerModule* pModule = LoadCopy();
    EXPECT_EQ(S_OK, pModule->UnregisterServer());
    const std::vector<KorvoMapperCallRecord> calls = KorvoTestFilterMapperCalls();
    ASSERT_EQ(1u, calls.size());
    // The mapper finds nothing to remove, yet UnregisterServer returns S_OK: a missing record
    // counts as done and does not stop the key removal.
    EXPECT_EQ(static_cast<HRESULT>(0x80070002), calls[0].hr);
    EXPECT_FALSE(KeyExists(kClsidKey));
}

TEST_F(NativeRegistration, SubkeyThatCannotBeDeletedEndsUnregistrationWithItsError) {
    CMixerModule* pModule = LoadCopy();
    ASSERT_EQ(S_OK, pModule->RegisterServer());
    const wchar_t kStuck[] = L"CLSID\\{16AE1840-C991-47D5-8B8E-C5F1C6444FCB}\\Stuck";
    PlantKey(kStuck);
    KorvoTestSetUndeletableKey(HKEY_CLASSES_ROOT, kStuck, true);

    // Would find the stuck key again for ever if a failure went unnoticed.
    EXPECT_EQ(kHrAccessDenied, pModule->UnregisterServer());
    EXPECT_TRUE(KeyExists(kStuck));
    EXPECT_TRUE(KeyExists(kClsidKey));
    EXPECT_FALSE(KeyExists(kServerKey)) << "removed before the stuck key was reached";
    // The filter record goes before the keys are touched, so it is gone although the call as a
    // whole failed.
    EXPECT_TRUE(KorvoTestFilterMapperRecords().empty());

    KorvoTestSetUndeletableKey(HKEY_CLASSES_ROOT, kStuck, false);
    // The retry starts from a half-removed state, with no filter record and no server key, and
    // must still finish the job.
    EXPECT_EQ(S_OK, pModule->UnregisterServer());
    EXPECT_FALSE(KeyExists(kClsidKey));
}

TEST_F(NativeRegistration, OlderMapperGetsTheFilterPinByPin) {
    KorvoTestSetFilterMapperAvailability(KorvoMapperAvailability::FilterMapperOnly);
    CMixerModule* pModule = LoadCopy();
    ASSERT_EQ(S_OK, pModule->RegisterServer());

    // The older interface takes the filter in pieces: the filter itself, then for each pin the pin
    // followed by its media type. The removal that comes first is recorded with an empty name.
    const struct {
        KorvoMapperCall call;
        const wchar_t* name;
    } expected[] = {
        {KorvoMapperCall::UnregisterFilter, L""},  {KorvoMapperCall::RegisterFilter, kFilterName},
        {KorvoMapperCall::RegisterPin, L"Input"},  {KorvoMapperCall::RegisterPinType, L"Input"},
        {KorvoMapperCall::RegisterPin, L"Output"}, {KorvoMapperCall::RegisterPinType, L"Output"},
    };
    const std::vector<KorvoMapperCallRecord> calls = KorvoTestFilterMapperCalls();
    // Equal sizes are asserted before the loop, which uses an index into calls to read expected.
    ASSERT_EQ(sizeof(expected) / sizeof(expected[0]), calls.size());
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].call, calls[i].call);
        EXPECT_EQ(expected[i].name, calls[i].strName);
        EXPECT_EQ(1, calls[i].iInterfaceVersion);
        EXPECT_EQ(CLSID_KorvoAudioMixerFilter, calls[i].clsid);
    }
    const std::vector<KorvoMapperFilter> records = KorvoTestFilterMapperRecords();
    ASSERT_EQ(1u, records.size());
    ExpectMixerRecord(records[0], 1);

    EXPECT_EQ(S_OK, pModule->UnregisterServer());
    EXPECT_TRUE(KorvoTestFilterMapperRecords().empty());
    EXPECT_FALSE(KeyExists(kClsidKey));
}

TEST_F(NativeRegistration, MapperThatCannotBeCreated) {
    KorvoTestSetFilterMapperAvailability(KorvoMapperAvailability::None);
    IUnknown* pUnk = nullptr;
    // Asking for the mapper directly yields the very error the module should meet, so the
    // expectations below need no fixed code.
    const HRESULT hrNoMapper = CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER,
                                                IID_IFilterMapper, reinterpret_cast<void**>(&pUnk));
    ASSERT_TRUE(FAILED(hrNoMapper));

    CMixerModule* pModule = LoadCopy();
    // Registering: the COM keys are written already.
    EXPECT_EQ(hrNoMapper, pModule->RegisterServer());
    EXPECT_TRUE(KeyExists(kServerKey));
    // Unregistering: nothing is removed.
    EXPECT_EQ(hrNoMapper, pModule->UnregisterServer());
    // The two directions differ in order. Registering writes the keys and then needs the mapper;
    // unregistering needs the mapper before it deletes a key, so this failure leaves the
    // registration's keys in place.
    EXPECT_TRUE(KeyExists(kServerKey));
    EXPECT_TRUE(KorvoTestFilterMapperCalls().empty());
}

TEST_F(NativeRegistration, FailingRegistryWriteKeepsEarlierKeysAndSparesTheMapper) {
    // The writes in order: the CLSID key, its name, the server key, the
    // module path, the threading model.
    const struct {
        // Counts from 1 and names the write that fails; the flags tell what the earlier writes
        // left. With 3, the CLSID key and its name are there, creating the server key fails, and
        // so the module path is missing too.
        DWORD nth;
        bool bClsidKey;
        bool bName;
        bool bServerKey;
        bool bPath;
    } cases[] = {
        {1, false, false, false, false}, {2, true, false, false, false},
        {3, true, true, false, false},   {4, true, true, true, false},
        {5, true, true, true, true},
    };
    CMixerModule* pModule = LoadCopy();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nth);
        // The rows share one module, so the state is reset for each; otherwise keys from the row
        // before would pass for keys written in this one.
        KorvoTestResetRegistry();
        KorvoTestResetFilterMapper();
        KorvoTestFailRegistryWrite(c.nth, ERROR_ACCESS_DENIED);
        EXPECT_EQ(kHrAccessDenied, pModule->RegisterServer());

        std::wstring text;
        EXPECT_EQ(c.bClsidKey, KeyExists(kClsidKey));
        EXPECT_EQ(c.bName, ReadString(kClsidKey, nullptr, &text));
        EXPECT_EQ(c.bServerKey, KeyExists(kServerKey));
        EXPECT_EQ(c.bPath, ReadString(kServerKey, nullptr, &text));
        // The threading model is the fifth and last write, so it is absent in every row, including
        // the one that fails right there.
        EXPECT_FALSE(ReadString(kServerKey, L"ThreadingModel", &text));
        EXPECT_TRUE(KorvoTestFilterMapperCalls().empty());
    }
}

TEST_F(NativeRegistration, MapperFailuresAndWhatTheyLeave) {
    const struct {
        const char* name;
        KorvoMapperCall failing;
        BOOL bRegister;
        HRESULT hrExpected;
        bool bKeysAfter;
        size_t cRecordsAfter;
    } cases[] = {
        // The registration's result replaces the preceding unregistration's.
        {"unregister step while registering", KorvoMapperCall::UnregisterFilter, TRUE, S_OK, true,
         1},
        {"registering", KorvoMapperCall::RegisterFilter, TRUE, E_FAIL, true, 0},
        {"unregistering", KorvoMapperCall::UnregisterFilter, FALSE, E_FAIL, true, 1},
    };
    CMixerModule* pModule = LoadCopy();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KorvoTestResetRegistry();
        KorvoTestResetFilterMapper();
        if (!c.bRegister) {
            ASSERT_EQ(S_OK, pModule->RegisterServer());
        }
        // The failure is set after the preparatory registration, which itself calls
        // UnregisterFilter and RegisterFilter and has to succeed.
        KorvoTestFailFilterMapperCall(c.failing, E_FAIL);
        EXPECT_EQ(c.hrExpected,
                  c.bRegister ? pModule->RegisterServer() : pModule->UnregisterServer());
        // Keys remain in all three rows: registering writes them before it turns to the mapper,
        // and a failed unregistration stops before deleting them. The record count differs: 0 when
        // RegisterFilter failed, 1 when the old record could not be removed.
        EXPECT_EQ(c.bKeysAfter, KeyExists(kServerKey));
        EXPECT_EQ(c.cRecordsAfter, KorvoTestFilterMapperRecords().size());
    }
}

// The module puts its memory allocator into the process's class table when a
// pin first needs one; once CoFreeUnusedLibraries has unloaded it, nothing in
// the table may lead into its code, and a new filter loads it again.
TEST_F(NativeRegistration, UnloadedModuleLeavesNoAllocatorClassBehind) {
    std::wstring path;
    ASSERT_EQ(S_OK, LoadCopy("unload", &path)->RegisterServer());
    m_modules.clear();  // COM's load is the only one from now on
    const std::wstring name = Wide(fs::path(KORVO_TEST_MODULE_PATH).filename().u8string());
    // Starting with the module out of the process matters, since a leftover load would hide
    // whether COM loads and unloads it.
    ASSERT_EQ(nullptr, GetModuleHandleW(name.c_str()));
    // Round 1 begins from the unloaded state round 0 leaves, so it shows that the module can be
    // loaded and put its allocator class in place a second time.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        IBaseFilter* pFilter = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KorvoAudioMixerFilter, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)));
        IPin* pPin = nullptr;
        ASSERT_EQ(S_OK, pFilter->FindPin(L"Input", &pPin));
        IMemInputPin* pMemInput = nullptr;
        ASSERT_EQ(S_OK,
                  pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pMemInput)));
        IMemAllocator* pAllocator = nullptr;
        // This is the call that makes the pin need an allocator, and so brings the class into the
        // table. Without it the check at the end of the round would prove nothing.
        EXPECT_EQ(S_OK, pMemInput->GetAllocator(&pAllocator));
        if (pAllocator) {
            pAllocator->Release();
        }
        pMemInput->Release();
        pPin->Release();
        // All references must be gone before CoFreeUnusedLibraries, because a live object makes
        // the module refuse to unload.
        pFilter->Release();

        CoFreeUnusedLibraries();
        EXPECT_EQ(nullptr, GetModuleHandleW(name.c_str())) << "the module is still loaded";
        IMemAllocator* pAfter = nullptr;
        // An entry left in the table would point at code that is no longer mapped, so the only
        // good answer is that the class is not registered.
        EXPECT_EQ(REGDB_E_CLASSNOTREG,
                  CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IMemAllocator, reinterpret_cast<void**>(&pAfter)));
        EXPECT_EQ(nullptr, pAfter);
    }
}

TEST_F(NativeRegistration, FilterObjectRegistersNothingItself) {
    CMixerModule* pModule = LoadCopy();
    ASSERT_EQ(S_OK, pModule->RegisterServer());
    // Taken after RegisterServer, whose own mapper calls are already in the list, so any growth
    // must come from the filter object.
    const size_t cCallsBefore = KorvoTestFilterMapperCalls().size();

    IAMovieSetup* pSetup = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KorvoAudioMixerFilter, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IAMovieSetup, reinterpret_cast<void**>(&pSetup)));
    // S_FALSE is a success code: callers that test with SUCCEEDED carry on, while the unchanged
    // call count below shows that nothing was done.
    EXPECT_EQ(S_FALSE, pSetup->Register());
    EXPECT_EQ(S_FALSE, pSetup->Unregister());
    pSetup->Release();

    EXPECT_EQ(cCallsBefore, KorvoTestFilterMapperCalls().size());
    EXPECT_EQ(1u, KorvoTestFilterMapperRecords().size());
    EXPECT_TRUE(KeyExists(kServerKey));
    // Drops COM's own load of the copy before TearDown removes the file.
    CoFreeUnusedLibraries();
}

}  // namespace
