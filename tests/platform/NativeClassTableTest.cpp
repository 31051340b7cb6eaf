// How CoCreateInstance finds classes natively: the built-in classes that
// libraries register at run time, then in-process servers registered under
// HKEY_CLASSES_ROOT\CLSID, loaded on demand and unloaded by
// CoFreeUnusedLibraries once they say they may be.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/native/TestHooks.h"
#include "platform/platform.h"
#include "tests/platform/LoadedServer.h"
#include "tests/platform/TestServer.h"

namespace {

// {8E2D6A41-0C5B-4B7E-93F1-5A6C7D8E9F01}
const CLSID kBuiltinClass = {
    0x8e2d6a41, 0x0c5b, 0x4b7e, {0x93, 0xf1, 0x5a, 0x6c, 0x7d, 0x8e, 0x9f, 0x01}};

// An object that remembers how it was made; counts its live instances.
class CFakeObject final : public IUnknown {
public:
    // Raised by the constructor and lowered by the destructor. The fixture expects 0 after each
    // test, so a reference leaked anywhere in a test is reported there.
    static std::atomic<int> s_cAlive;

    explicit CFakeObject(int kind) : m_kind(kind) { ++s_cAlive; }
    ~CFakeObject() { --s_cAlive; }

    // Answers to IUnknown alone, which gives the tests an easy refusal: asking for IID_IPersist
    // fails and clears the output.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    // The new count is kept in a local because m_cRef is gone once the object has deleted itself.
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG cRef = --m_cRef;
        if (cRef == 0) {
            delete this;
        }
        return cRef;
    }

    // The template argument of the function that made the object, which shows the tests which
    // registration was used.
    const int m_kind;

private:
    // Starts at 0, so a creator has to take a reference before calling anything that might release
    // one.
    std::atomic<ULONG> m_cRef{0};
};
std::atomic<int> CFakeObject::s_cAlive{0};

// The outer object passed to the latest CreateFake call. It is stored without a reference and is
// only compared, never called.
std::atomic<IUnknown*> g_pLastOuter{nullptr};

// Each kind is a separate function with its own address, so CreateFake<1> and CreateFake<2> can be
// registered, and revoked, as different entries for the same class.
template <int kind>
HRESULT CreateFake(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    g_pLastOuter = pUnkOuter;
    auto* pObject = new CFakeObject(kind);
    // Holds the object across QueryInterface. On success the count goes 1, 2, 1 and the caller
    // owns what is left; on failure it goes 1, 0 and the object is deleted here, with no separate
    // clean-up path.
    pObject->AddRef();
    const HRESULT hr = pObject->QueryInterface(riid, ppv);
    pObject->Release();
    return hr;
}

// An unchecked downcast: valid for objects made by CreateFake, not for those of the loaded test
// server.
int KindOf(IUnknown* pUnk) {
    return static_cast<CFakeObject*>(pUnk)->m_kind;
}

// The class table, the loaded libraries and the registry belong to the process, so each test
// starts with an empty registry and removes what it added.
class NativeClassTableTest : public ::testing::Test {
protected:
    void SetUp() override { KorvoTestResetRegistry(); }
    void TearDown() override {
        // Harmless when the class is already gone, since that merely answers S_FALSE. Only
        // kBuiltinClass is removed here, so a test that registers another class must unregister it
        // itself.
        KorvoUnregisterBuiltinClass(kBuiltinClass);
        CoFreeUnusedLibraries();
        KorvoTestResetRegistry();
        EXPECT_EQ(CFakeObject::s_cAlive, 0);
    }

    // Writes the path as the default value of CLSID\{...}\InprocServer32, replacing an earlier
    // one. The assertion leaves only this helper, not the calling test.
    static void RegisterServer(const std::string& path) {
        WCHAR clsid[39];
        StringFromGUID2(CLSID_KorvoTestServerObject, clsid, 39);
        const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
        // Widens byte by byte, which is enough for ASCII paths.
        const std::wstring widePath(path.begin(), path.end());
        ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ, widePath.c_str(), 0),
                  ERROR_SUCCESS);
    }
};

TEST_F(NativeClassTableTest, BuiltinClassIsCreatedThroughItsFunction) {
    ASSERT_EQ(KorvoRegisterBuiltinClass(kBuiltinClass, &CreateFake<1>), S_OK);
    IUnknown* pOuter = reinterpret_cast<IUnknown*>(&g_pLastOuter);  // only compared
    IUnknown* pUnk = nullptr;
    ASSERT_EQ(CoCreateInstance(kBuiltinClass, pOuter, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&pUnk)),
              S_OK);
    EXPECT_EQ(g_pLastOuter, pOuter);
    EXPECT_EQ(KindOf(pUnk), 1);
    pUnk->Release();

    // The function's own answer comes back unchanged.
    void* pv = &pv;
    EXPECT_EQ(CoCreateInstance(kBuiltinClass, nullptr, CLSCTX_INPROC_SERVER, IID_IPersist, &pv),
              E_NOINTERFACE);
    // pv began as its own address, so null proves that the failed call cleared it.
    EXPECT_EQ(pv, nullptr);
}

TEST_F(NativeClassTableTest, RegisteringAgainReplacesAndUnregisteringRemoves) {
    ASSERT_EQ(KorvoRegisterBuiltinClass(kBuiltinClass, &CreateFake<1>), S_OK);
    ASSERT_EQ(KorvoRegisterBuiltinClass(kBuiltinClass, &CreateFake<2>), S_OK);
    IUnknown* pUnk = nullptr;
    ASSERT_EQ(CoCreateInstance(kBuiltinClass, nullptr, CLSCTX_ALL, IID_IUnknown,
                               reinterpret_cast<void**>(&pUnk)),
              S_OK);
    EXPECT_EQ(KindOf(pUnk), 2);

    EXPECT_EQ(KorvoUnregisterBuiltinClass(kBuiltinClass), S_OK);
    // One unregister dropped both functions: kind 1 does not come back, unlike after a revoke,
    // which removes a single function.
    EXPECT_EQ(KorvoUnregisterBuiltinClass(kBuiltinClass), S_FALSE);
    IUnknown* pNone = nullptr;
    EXPECT_EQ(CoCreateInstance(kBuiltinClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&pNone)),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(pNone, nullptr);
    pUnk->Release();  // objects made before stay usable

    EXPECT_EQ(KorvoRegisterBuiltinClass(kBuiltinClass, nullptr), E_POINTER);
}

// Creates an object, notes its kind and releases it. 0 stands for a failed creation, so registered
// kinds must not be 0.
int CreatedKind() {
    IUnknown* pUnk = nullptr;
    if (FAILED(CoCreateInstance(kBuiltinClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                reinterpret_cast<void**>(&pUnk)))) {
        return 0;
    }
    const int kind = KindOf(pUnk);
    pUnk->Release();
    return kind;
}

TEST_F(NativeClassTableTest, RevokingARegistrationBringsBackTheOneMadeBeforeIt) {
    ASSERT_EQ(KorvoRegisterBuiltinClass(kBuiltinClass, &CreateFake<1>), S_OK);
    ASSERT_EQ(KorvoRegisterBuiltinClass(kBuiltinClass, &CreateFake<2>), S_OK);
    EXPECT_EQ(CreatedKind(), 2);
    // A library going away takes out only its own.
    EXPECT_EQ(KorvoRevokeBuiltinClass(kBuiltinClass, &CreateFake<2>), S_OK);
    EXPECT_EQ(CreatedKind(), 1);
    EXPECT_EQ(KorvoRevokeBuiltinClass(kBuiltinClass, &CreateFake<2>), S_FALSE);
    // CreateFake<3> was never registered here, and trying to revoke it leaves the others alone.
    EXPECT_EQ(KorvoRevokeBuiltinClass(kBuiltinClass, &CreateFake<3>), S_FALSE);
    EXPECT_EQ(CreatedKind(), 1);

    // Registering a function again makes it the latest, once.
    ASSERT_EQ(KorvoRegisterBuiltinClass(kBuiltinClass, &CreateFake<2>), S_OK);
    // The order goes from 1, 2 to 2, 1, not to 1, 2, 1. That is why revoking 1 leaves 2 in force
    // and revoking 2 leaves nothing.
    ASSERT_EQ(KorvoRegisterBuiltinClass(kBuiltinClass, &CreateFake<1>), S_OK);
    EXPECT_EQ(CreatedKind(), 1);
    EXPECT_EQ(KorvoRevokeBuiltinClass(kBuiltinClass, &CreateFake<1>), S_OK);
    EXPECT_EQ(CreatedKind(), 2);
    EXPECT_EQ(KorvoRevokeBuiltinClass(kBuiltinClass, &CreateFake<2>), S_OK);
    EXPECT_EQ(CreatedKind(), 0);
    EXPECT_EQ(KorvoUnregisterBuiltinClass(kBuiltinClass), S_FALSE);
}

TEST_F(NativeClassTableTest, BuiltinClassObjectIsAClassFactory) {
    ASSERT_EQ(KorvoRegisterBuiltinClass(kBuiltinClass, &CreateFake<3>), S_OK);
    IClassFactory* pFactory = nullptr;
    ASSERT_EQ(CoGetClassObject(kBuiltinClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&pFactory)),
              S_OK);
    // Usable after the class is unregistered: it holds the function.
    KorvoUnregisterBuiltinClass(kBuiltinClass);
    IUnknown* pUnk = nullptr;
    ASSERT_EQ(pFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&pUnk)),
              S_OK);
    EXPECT_EQ(KindOf(pUnk), 3);
    EXPECT_EQ(pFactory->LockServer(TRUE), S_OK);
    EXPECT_EQ(pFactory->LockServer(FALSE), S_OK);
    pUnk->Release();
    // 0 shows that this was the last reference and that nothing else keeps the factory alive.
    EXPECT_EQ(pFactory->Release(), 0u);
}

TEST_F(NativeClassTableTest, OnlyInProcessContextsAreServed) {
    ASSERT_EQ(KorvoRegisterBuiltinClass(kBuiltinClass, &CreateFake<1>), S_OK);
    void* pv = &pv;
    EXPECT_EQ(CoCreateInstance(kBuiltinClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &pv),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(pv, nullptr);
}

TEST_F(NativeClassTableTest, RegisteredServerIsLoadedAndUnloadedWhenUnused) {
    // A precondition: if an earlier test had left the server loaded, the checks below would prove
    // nothing about loading on demand.
    ASSERT_FALSE(IsLoaded(kServerPath));
    RegisterServer(kServerPath);

    IPersist* pPersist = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KorvoTestServerObject, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IPersist, reinterpret_cast<void**>(&pPersist)),
              S_OK);
    EXPECT_TRUE(IsLoaded(kServerPath));
    CLSID clsid = GUID_NULL;
    EXPECT_EQ(pPersist->GetClassID(&clsid), S_OK);
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_KorvoTestServerObject));

    // In use: it stays.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(kServerPath));
    // Releasing the last object does not unload the library by itself; that waits for
    // CoFreeUnusedLibraries.
    pPersist->Release();

    // Locked through its class object: it stays.
    IClassFactory* pFactory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_KorvoTestServerObject, CLSCTX_INPROC_SERVER, nullptr,
                               IID_IClassFactory, reinterpret_cast<void**>(&pFactory)),
              S_OK);
    CoFreeUnusedLibraries();
    EXPECT_TRUE(IsLoaded(kServerPath));
    // No LockServer call was made: holding the class object was enough to keep the library in the
    // process.
    pFactory->Release();

    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(kServerPath));

    // And it comes back on the next creation.
    IUnknown* pUnk = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KorvoTestServerObject, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IUnknown, reinterpret_cast<void**>(&pUnk)),
              S_OK);
    pUnk->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(IsLoaded(kServerPath));
}

TEST_F(NativeClassTableTest, BuiltinClassComesBeforeTheRegistry) {
    RegisterServer(kServerPath);
    ASSERT_EQ(KorvoRegisterBuiltinClass(CLSID_KorvoTestServerObject, &CreateFake<4>), S_OK);
    IUnknown* pUnk = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_KorvoTestServerObject, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IUnknown, reinterpret_cast<void**>(&pUnk)),
              S_OK);
    EXPECT_EQ(KindOf(pUnk), 4);
    // The built-in class does not merely win: the registered server is not even loaded.
    EXPECT_FALSE(IsLoaded(kServerPath));
    pUnk->Release();
    // TearDown removes only kBuiltinClass, so without this line the fake would hide the real
    // server from later tests.
    KorvoUnregisterBuiltinClass(CLSID_KorvoTestServerObject);
}

TEST_F(NativeClassTableTest, BrokenRegistrationsAnswerTheirFailure) {
    RegisterServer("/nonexistent/korvo_server.so");
    void* pv = &pv;
    EXPECT_EQ(CoCreateInstance(CLSID_KorvoTestServerObject, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IUnknown, &pv),
              HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    EXPECT_EQ(pv, nullptr);

    // A library without DllGetClassObject: the platform library itself.
    char platformPath[1024] = {};
    // Finds the platform library's file through the address of one of its functions, so no path
    // needs to be written down.
    ASSERT_GT(GetModuleFileNameA(
                  KorvoModuleHandleFromAddress(reinterpret_cast<const void*>(&CoTaskMemAlloc)),
                  platformPath, sizeof(platformPath)),
              0u);
    RegisterServer(platformPath);
    // This file does load, so the code differs from the missing file above: the failure is the
    // absent entry point.
    EXPECT_EQ(CoCreateInstance(CLSID_KorvoTestServerObject, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IUnknown, &pv),
              CO_E_ERRORINDLL);

    // A server that does not serve the class asked for answers for itself.
    RegisterServer(kServerPath);
    WCHAR clsid[39];
    StringFromGUID2(kBuiltinClass, clsid, 39);
    // Built by hand because RegisterServer writes only under the test server's own CLSID.
    // kBuiltinClass has no built-in function in this test, so the lookup goes on to the registry
    // and reaches the server.
    const std::wstring key = std::wstring(L"CLSID\\") + clsid + L"\\InprocServer32";
    const std::string server(kServerPath);
    ASSERT_EQ(RegSetValueW(HKEY_CLASSES_ROOT, key.c_str(), REG_SZ,
                           std::wstring(server.begin(), server.end()).c_str(), 0),
              ERROR_SUCCESS);
    EXPECT_EQ(CoCreateInstance(kBuiltinClass, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &pv),
              CLASS_E_CLASSNOTAVAILABLE);
}

}  // namespace
