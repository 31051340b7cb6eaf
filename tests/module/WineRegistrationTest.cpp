// regsvr32 on the built module under Wine, against Wine's own registry, COM
// and filter mapper. Run in a throwaway prefix: registration leaks nowhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/graph/MixerModule.h"
#include "korvo/korvo_mixer.h"
#include "platform/platform.h"
#include "tests/module/ModuleUnderTest.h"
#include "tests/module/RegistryReading.h"

namespace {

// The property page, a COM server of the module beside the filter (Windows
// only), which the filter mapper does not list.
constexpr wchar_t kPageClsidKey[] = L"CLSID\\{BC975E2A-2D70-4391-92C3-916EADEC393C}";
constexpr wchar_t kPageServerKey[] =
    L"CLSID\\{BC975E2A-2D70-4391-92C3-916EADEC393C}\\InprocServer32";

// regsvr32's exit code, or -1 when it could not be run or did not end in time.
int RunRegsvr32(const wchar_t* pszOptions) {
    // The options come before the module path, and the quotes keep a path with spaces in one
    // argument: regsvr32.exe /u /s "path".
    std::wstring command = L"regsvr32.exe ";
    command += pszOptions;
    command += L" \"" + ModuleUnderTestPath() + L"\"";
    // CreateProcessW may write into the command line it is given, so it gets a mutable, terminated
    // copy rather than the string's own buffer.
    std::vector<wchar_t> commandLine(command.begin(), command.end());
    commandLine.push_back(L'\0');

    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    // With no application name, the system takes the program from the first word of the command
    // line and searches for it.
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &si, &pi)) {
        return -1;
    }
    // Stays -1 unless the process ends within the 60 seconds. After a timeout the exit code is not
    // read, so a killed run cannot pass for the 0 that the tests expect.
    DWORD dwExit = static_cast<DWORD>(-1);
    if (WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0) {
        GetExitCodeProcess(pi.hProcess, &dwExit);
    } else {
        TerminateProcess(pi.hProcess, 1);
    }
    // Both handles belong to the caller, whether the process ended or was terminated.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<int>(dwExit);
}

// One matching entry. A merit of 0xFFFFFFFF means that no usable FilterData was found.
struct ListedFilter {
    std::wstring friendlyName;
    DWORD dwMerit;
};

// Our filter's entries in the system device enumerator's legacy filter
// category, the list a host's filter dialog shows.
std::vector<ListedFilter> ListedEntries() {
    std::vector<ListedFilter> listed;
    // A missing enumerator adds a test failure besides returning an empty list, so a test that
    // expects no entries cannot pass by accident.
    ICreateDevEnum* pDevEnum = nullptr;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, reinterpret_cast<void**>(&pDevEnum)))) {
        ADD_FAILURE() << "no system device enumerator";
        return listed;
    }
    IEnumMoniker* pEnum = nullptr;
    // An empty category answers S_FALSE, a success code, and leaves the enumerator null. Hence the
    // exact comparison with S_OK instead of SUCCEEDED.
    if (pDevEnum->CreateClassEnumerator(CLSID_LegacyAmFilterCategory, &pEnum, 0) == S_OK) {
        IMoniker* pMoniker = nullptr;
        while (pEnum->Next(1, &pMoniker, nullptr) == S_OK) {
            IPropertyBag* pBag = nullptr;
            if (SUCCEEDED(pMoniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag,
                                                  reinterpret_cast<void**>(&pBag)))) {
                VARIANT clsid;
                VariantInit(&clsid);
                CLSID value = CLSID_NULL;
                // The bag holds the class identifier as text. Parsing it and comparing the binary
                // values makes the letters' case irrelevant.
                if (SUCCEEDED(pBag->Read(L"CLSID", &clsid, nullptr)) && clsid.vt == VT_BSTR &&
                    SUCCEEDED(CLSIDFromString(clsid.bstrVal, &value)) &&
                    IsEqualCLSID(value, CLSID_KorvoAudioMixerFilter)) {
                    ListedFilter entry{L"", 0xFFFFFFFFu};
                    VARIANT name;
                    VariantInit(&name);
                    if (SUCCEEDED(pBag->Read(L"FriendlyName", &name, nullptr)) &&
                        name.vt == VT_BSTR) {
                        // Copied into the wstring here, because VariantClear frees the BSTR just
                        // below.
                        entry.friendlyName = name.bstrVal;
                    }
                    VariantClear(&name);
                    // The mapper's record: version, then merit, then the pins.
                    VARIANT data;
                    VariantInit(&data);
                    if (SUCCEEDED(pBag->Read(L"FilterData", &data, nullptr)) &&
                        data.vt == (VT_ARRAY | VT_UI1)) {
                        BYTE* pb = nullptr;
                        if (SUCCEEDED(
                                SafeArrayAccessData(data.parray, reinterpret_cast<void**>(&pb)))) {
                            // The merit fills bytes 4 to 7, so the array needs at least 8 elements
                            // before it may be read.
                            if (data.parray->rgsabound[0].cElements >= 8) {
                                entry.dwMerit = *reinterpret_cast<const DWORD*>(pb + 4);
                            }
                            // The array has to be unlocked before VariantClear, which cannot
                            // destroy a locked one.
                            SafeArrayUnaccessData(data.parray);
                        }
                    }
                    VariantClear(&data);
                    listed.push_back(entry);
                }
                VariantClear(&clsid);
                pBag->Release();
            }
            pMoniker->Release();
        }
        pEnum->Release();
    }
    pDevEnum->Release();
    return listed;
}

// Ignores case, as Windows file names do, but normalises nothing else: C:\A.ax matches c:\a.AX,
// while a short name or other separators would not match.
bool SamePath(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

class WineRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test makes its COM calls on this thread, so the thread is initialised before the
        // test body runs and uninitialised in TearDown.
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        // Each test starts unregistered.
        ASSERT_EQ(0, RunRegsvr32(L"/u /s"));
    }
    void TearDown() override {
        // Lets COM unload servers that have no objects left, so the tests must release theirs
        // first.
        CoFreeUnusedLibraries();
        CoUninitialize();
    }
};

TEST_F(WineRegistration, RegistersServerKeysAndTheFilterOnce) {
    ASSERT_EQ(0, RunRegsvr32(L"/s"));
    ASSERT_EQ(0, RunRegsvr32(L"/s")) << "a second registration";

    std::wstring text;
    // A null value name reads the key's default value.
    ASSERT_TRUE(ReadString(kClsidKey, nullptr, &text));
    EXPECT_EQ(kFilterName, text);
    ASSERT_TRUE(ReadString(kServerKey, nullptr, &text));
    EXPECT_TRUE(SamePath(ModuleUnderTestPath(), text)) << "registered path differs";
    ASSERT_TRUE(ReadString(kServerKey, L"ThreadingModel", &text));
    EXPECT_EQ(L"Both", text);
    ASSERT_TRUE(ReadString(kPageClsidKey, nullptr, &text));
    EXPECT_EQ(L"Korvo Audio Mixer Property Page", text);
    ASSERT_TRUE(ReadString(kPageServerKey, nullptr, &text));
    EXPECT_TRUE(SamePath(ModuleUnderTestPath(), text)) << "the page's path differs";
    ASSERT_TRUE(ReadString(kPageServerKey, L"ThreadingModel", &text));
    EXPECT_EQ(L"Both", text);

    // The page is no filter: the mapper still lists the filter alone.
    const std::vector<ListedFilter> listed = ListedEntries();
    // Exactly one entry after two registrations shows that the second replaced the first. It must
    // be an ASSERT, since the next lines index the list.
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ(kFilterName, listed[0].friendlyName);
    // Also proves that FilterData was read, since the fallback merit is a different value.
    EXPECT_EQ(static_cast<DWORD>(MERIT_DO_NOT_USE), listed[0].dwMerit);
}

TEST_F(WineRegistration, RealComCreatesTheRegisteredFilter) {
    ASSERT_EQ(0, RunRegsvr32(L"/s"));
    IUnknown* pFilter = nullptr;
    // Asks for IBaseFilter but holds it as IUnknown, its base, which is enough for QueryInterface
    // and Release.
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KorvoAudioMixerFilter, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IBaseFilter, reinterpret_cast<void**>(&pFilter)));
    // The object registers nothing itself; the exports do.
    IAMovieSetup* pSetup = nullptr;
    ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_IAMovieSetup, reinterpret_cast<void**>(&pSetup)));
    EXPECT_EQ(S_FALSE, pSetup->Register());
    EXPECT_EQ(S_FALSE, pSetup->Unregister());
    pSetup->Release();
    // The entry is still there after the object's Unregister, so that call removed nothing.
    EXPECT_EQ(1u, ListedEntries().size());
    // The page the filter names is created the same way.
    ISpecifyPropertyPages* pSpecify = nullptr;
    ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_ISpecifyPropertyPages,
                                            reinterpret_cast<void**>(&pSpecify)));
    CAUUID pages = {};
    ASSERT_EQ(S_OK, pSpecify->GetPages(&pages));
    pSpecify->Release();
    ASSERT_EQ(1u, pages.cElems);
    IPropertyPage* pPage = nullptr;
    // EXPECT rather than ASSERT, so that a failure still reaches the clean-up below.
    EXPECT_EQ(S_OK, CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IPropertyPage, reinterpret_cast<void**>(&pPage)));
    // GetPages allocates the array as task memory, and the caller frees it.
    CoTaskMemFree(pages.pElems);
    if (pPage) {
        pPage->Release();
    }
    pFilter->Release();
}

TEST_F(WineRegistration, UnregisteringRemovesTheKeyWithForeignSubkeys) {
    ASSERT_EQ(0, RunRegsvr32(L"/s"));
    HKEY hkey = nullptr;
    // Creates both missing levels at once. Windows' plain key deletion refuses a key that has
    // subkeys, so unregistering must remove the whole tree for the checks below to hold.
    ASSERT_EQ(
        ERROR_SUCCESS,
        RegCreateKeyW(HKEY_CLASSES_ROOT,
                      L"CLSID\\{16AE1840-C991-47D5-8B8E-C5F1C6444FCB}\\Planted\\Deeper", &hkey));
    RegCloseKey(hkey);

    ASSERT_EQ(0, RunRegsvr32(L"/u /s"));
    EXPECT_FALSE(KeyExists(kClsidKey));
    EXPECT_FALSE(KeyExists(kPageClsidKey));
    EXPECT_TRUE(ListedEntries().empty());
    // COM itself must no longer find either class, not just the registry reads above.
    for (const CLSID* pclsid : {&CLSID_KorvoAudioMixerFilter, &CLSID_KorvoAudioMixerPropertyPage}) {
        IUnknown* pObject = nullptr;
        EXPECT_EQ(REGDB_E_CLASSNOTREG,
                  CoCreateInstance(*pclsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&pObject)));
    }
}

TEST_F(WineRegistration, UnregisteringANeverRegisteredModuleSucceeds) {
    // SetUp left it unregistered; again, through the export itself.
    CMixerModule module;
    std::string reason;
    // Loading the module directly shows the export's own HRESULT, where regsvr32 would give only
    // an exit code.
    ASSERT_EQ(S_OK, module.Load(ModuleUnderTestPath(), &reason)) << reason;
    EXPECT_EQ(S_OK, module.UnregisterServer());
    EXPECT_FALSE(KeyExists(kClsidKey));
    EXPECT_TRUE(ListedEntries().empty());
}

}  // namespace
