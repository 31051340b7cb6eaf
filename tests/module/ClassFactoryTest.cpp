// The module machinery linked straight into the test program, driven by the
// fake template table: DllGetClassObject, the class factory, the live-object
// and server lock counts, and the entry point's hooks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "dsbase/module/ClassFactory.h"
#include "dsbase/module/DllEntry.h"
#include "dsbase/module/FilterRegistration.h"
#include "dsbase/Unknown.h"
#include "tests/module/CountingOuter.h"
#include "tests/module/FakeClasses.h"

namespace {

// A failure here is recorded but does not end the test, so a caller has to assert that the result
// is not null before using it. The returned pointer carries one reference, which the caller
// releases.
IClassFactory* GetFactory(REFCLSID clsid) {
    IClassFactory* pFactory = nullptr;
    EXPECT_EQ(S_OK,
              DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&pFactory)));
    return pFactory;
}

// Every test leaves the module at rest; a leak shows up in the test that made it.
class ModuleMachinery : public ::testing::Test {
protected:
    void SetUp() override {
        // These are fatal checks: when something is still held from before, googletest skips the
        // test body instead of blaming the new test for the old leak.
        ASSERT_EQ(0, CBaseObject::ObjectsActive());
        ASSERT_EQ(0, DllServerLocks());
        // The create counter runs on for the whole process and is not reset, so the starting value
        // is noted here and CreateCalls() reports the difference.
        m_cCreateCallsBefore = CFakeObject::s_cCreateCalls.load();
    }
    void TearDown() override {
        // TearDown runs even when a fatal assertion ended the body early. References the body had
        // not yet released then show up here as further failures.
        EXPECT_EQ(0, CFakeObject::s_cLive.load());
        EXPECT_EQ(0, CBaseObject::ObjectsActive());
        EXPECT_EQ(0, DllServerLocks());
    }
    int CreateCalls() const { return CFakeObject::s_cCreateCalls.load() - m_cCreateCallsBefore; }

    int m_cCreateCallsBefore = 0;
};

TEST_F(ModuleMachinery, DllGetClassObjectChecksInterfaceBeforeClass) {
    struct Case {
        const char* name;
        const CLSID* pClsid;
        const IID* pIid;
        HRESULT hrExpected;
    };
    // The last row has both faults at once, a foreign interface and an unknown class. Its
    // E_NOINTERFACE shows that the interface is checked before the table is searched. The third
    // row names the fifth and last template, which a search stopping one entry short would miss.
    const Case cases[] = {
        {"served class, IClassFactory", &CLSID_FakeObject, &IID_IClassFactory, S_OK},
        {"served class, IUnknown", &CLSID_FakeObject, &IID_IUnknown, S_OK},
        {"last entry of the table", &CLSID_FakeWithHook, &IID_IClassFactory, S_OK},
        {"served class, other interface", &CLSID_FakeObject, &IID_IFakeThing, E_NOINTERFACE},
        {"unknown class, IClassFactory", &CLSID_FakeUnknownClass, &IID_IClassFactory,
         CLASS_E_CLASSNOTAVAILABLE},
        {"unknown class, IUnknown", &CLSID_FakeUnknownClass, &IID_IUnknown,
         CLASS_E_CLASSNOTAVAILABLE},
        {"unknown class, other interface", &CLSID_FakeUnknownClass, &IID_IFakeThing, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The poison value makes a failing call prove that it wrote null, since a pointer that
        // started as null would pass either way.
        void* pv = kPoison;
        EXPECT_EQ(c.hrExpected, DllGetClassObject(*c.pClsid, *c.pIid, &pv));
        if (FAILED(c.hrExpected)) {
            EXPECT_EQ(nullptr, pv);
            EXPECT_EQ(0, CBaseObject::ObjectsActive());
            continue;
        }
        ASSERT_NE(nullptr, pv);
        // One live factory holding exactly the caller's reference.
        EXPECT_EQ(1, CBaseObject::ObjectsActive());
        auto* pUnk = static_cast<IUnknown*>(pv);
        // An AddRef that answers 2 means exactly one reference was held before it. The two
        // releases then count 1 and 0, and the second one must also take the factory out of the
        // active-object count.
        EXPECT_EQ(2u, pUnk->AddRef());
        EXPECT_EQ(1u, pUnk->Release());
        EXPECT_EQ(0u, pUnk->Release());
        EXPECT_EQ(0, CBaseObject::ObjectsActive());
    }
    // Getting and releasing factories must not run a class's create function; that is left to
    // CreateInstance.
    EXPECT_EQ(0, CreateCalls());
}

TEST_F(ModuleMachinery, DllGetClassObjectWithNullOutPointerCreatesNothing) {
    EXPECT_EQ(E_POINTER, DllGetClassObject(CLSID_FakeObject, IID_IClassFactory, nullptr));
    EXPECT_EQ(0, CBaseObject::ObjectsActive());
}

TEST_F(ModuleMachinery, EachCallGivesADistinctFactory) {
    IClassFactory* pFirst = GetFactory(CLSID_FakeObject);
    IClassFactory* pSecond = GetFactory(CLSID_FakeObject);
    ASSERT_NE(nullptr, pFirst);
    ASSERT_NE(nullptr, pSecond);
    EXPECT_NE(pFirst, pSecond);
    // Factories count as active objects themselves, so two of them give 2 even though no class
    // object exists yet.
    EXPECT_EQ(2, CBaseObject::ObjectsActive());
    // Releasing one leaves the other usable.
    EXPECT_EQ(0u, pFirst->Release());
    IUnknown* pObj = nullptr;
    EXPECT_EQ(S_OK,
              pSecond->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&pObj)));
    ASSERT_NE(nullptr, pObj);
    pObj->Release();
    EXPECT_EQ(0u, pSecond->Release());
}

TEST_F(ModuleMachinery, FactoryAnswersOnlyItsOwnInterfaces) {
    IClassFactory* pFactory = GetFactory(CLSID_FakeObject);
    ASSERT_NE(nullptr, pFactory);

    void* pv = kPoison;
    EXPECT_EQ(S_OK, pFactory->QueryInterface(IID_IUnknown, &pv));
    // The untyped addresses are compared, so both interfaces must answer with the very pointer the
    // factory was obtained as. Each successful query adds a reference, dropped at once so that the
    // last Release of the test can reach 0.
    EXPECT_EQ(static_cast<void*>(pFactory), pv);
    static_cast<IUnknown*>(pv)->Release();

    pv = kPoison;
    EXPECT_EQ(S_OK, pFactory->QueryInterface(IID_IClassFactory, &pv));
    EXPECT_EQ(static_cast<void*>(pFactory), pv);
    static_cast<IUnknown*>(pv)->Release();

    pv = kPoison;
    EXPECT_EQ(E_NOINTERFACE, pFactory->QueryInterface(IID_IFakeThing, &pv));
    EXPECT_EQ(nullptr, pv);
    EXPECT_EQ(E_POINTER, pFactory->QueryInterface(IID_IUnknown, nullptr));

    EXPECT_EQ(0u, pFactory->Release());
}

TEST_F(ModuleMachinery, CreateInstanceOutcomes) {
    CCountingOuter outer;
    struct Case {
        const char* name;
        const CLSID* pClsid;
        bool bOuter;
        const IID* pIid;
        HRESULT hrExpected;
        int cCreateCalls;
    };
    // The last column tells how far a request got. An interface the object lacks costs one create,
    // because the object must exist before it can be asked. An aggregated request for anything but
    // IUnknown costs none, as it is refused first. NULL without an error code becomes
    // E_OUTOFMEMORY, while a code set by the create function is passed on unchanged, even when an
    // object came with it.
    const Case cases[] = {
        {"IUnknown", &CLSID_FakeObject, false, &IID_IUnknown, S_OK, 1},
        {"own interface", &CLSID_FakeObject, false, &IID_IFakeThing, S_OK, 1},
        {"interface the object lacks", &CLSID_FakeObject, false, &IID_IClassFactory, E_NOINTERFACE,
         1},
        {"aggregated, IUnknown", &CLSID_FakeObject, true, &IID_IUnknown, S_OK, 1},
        {"aggregated, other interface", &CLSID_FakeObject, true, &IID_IFakeThing, E_NOINTERFACE, 0},
        {"create answers NULL, no code", &CLSID_FakeNullNoCode, false, &IID_IUnknown, E_OUTOFMEMORY,
         1},
        {"create answers NULL with a code", &CLSID_FakeNullWithCode, false, &IID_IUnknown,
         E_ACCESSDENIED, 1},
        {"create answers an object with a code", &CLSID_FakeObjectWithCode, false, &IID_IUnknown,
         E_FAIL, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IClassFactory* pFactory = GetFactory(*c.pClsid);
        ASSERT_NE(nullptr, pFactory);
        // Earlier rows have already raised the counter, so each row measures from its own starting
        // point.
        const int cCallsBefore = CreateCalls();

        void* pv = kPoison;
        EXPECT_EQ(c.hrExpected,
                  pFactory->CreateInstance(c.bOuter ? &outer : nullptr, *c.pIid, &pv));
        EXPECT_EQ(c.cCreateCalls, CreateCalls() - cCallsBefore);
        if (FAILED(c.hrExpected)) {
            EXPECT_EQ(nullptr, pv);
            // In two of the failing rows an object really was created: the one lacking the
            // interface and the one returned along with E_FAIL. Zero live objects means the
            // factory destroyed it before returning.
            EXPECT_EQ(0, CFakeObject::s_cLive.load());
        } else {
            ASSERT_NE(nullptr, pv);
            EXPECT_EQ(1, CFakeObject::s_cLive.load());
            // The caller holds the only reference: releasing it destroys the object.
            EXPECT_EQ(0u, static_cast<IUnknown*>(pv)->Release());
            EXPECT_EQ(0, CFakeObject::s_cLive.load());
        }
        // Only the factory is left.
        EXPECT_EQ(1, CBaseObject::ObjectsActive());
        EXPECT_EQ(0u, pFactory->Release());
    }
    // No aggregated object may keep a reference on its outer object. The outer owns the inner, so
    // such a reference would form a cycle that neither side could end.
    EXPECT_EQ(0, outer.RefCount());
}

TEST_F(ModuleMachinery, CreateInstanceWithNullOutPointerCreatesNothing) {
    IClassFactory* pFactory = GetFactory(CLSID_FakeObject);
    ASSERT_NE(nullptr, pFactory);
    EXPECT_EQ(E_POINTER, pFactory->CreateInstance(nullptr, IID_IUnknown, nullptr));
    // The null pointer has to be caught before the create function runs, because a finished object
    // could not be handed to anyone.
    EXPECT_EQ(0, CreateCalls());
    pFactory->Release();
}

TEST_F(ModuleMachinery, AggregatedObjectDelegatesToItsOuterObject) {
    CCountingOuter outer;
    IClassFactory* pFactory = GetFactory(CLSID_FakeObject);
    ASSERT_NE(nullptr, pFactory);
    IUnknown* pInner = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateAggregated(pFactory, outer, &pInner));
    // The factory can go now; the object it made does not depend on it.
    pFactory->Release();

    // The inner unknown answers the object's interfaces; their IUnknown
    // methods are the outer object's.
    IFakeThing* pThing = nullptr;
    // The query goes to the inner unknown, yet the reference it adds lands on the outer object.
    // ExpectOuterIdentity therefore finds a count of 1, and releasing pThing brings it back to 0.
    ASSERT_EQ(S_OK, pInner->QueryInterface(IID_IFakeThing, reinterpret_cast<void**>(&pThing)));
    EXPECT_EQ(42, pThing->Answer());
    ASSERT_NO_FATAL_FAILURE(ExpectOuterIdentity(pThing, outer));
    pThing->Release();
    EXPECT_EQ(0, outer.RefCount());
    // The outer count is 0 here and the inner object still lives, so its lifetime does not hang on
    // references taken through its own interfaces.
    EXPECT_EQ(1, CFakeObject::s_cLive.load());

    // The outer object's reference on the inner one is the inner unknown's.
    EXPECT_EQ(0u, pInner->Release());
    EXPECT_EQ(0, CFakeObject::s_cLive.load());
}

TEST_F(ModuleMachinery, DllCanUnloadNowFollowsObjectsAndLocks) {
    EXPECT_EQ(S_OK, DllCanUnloadNow());

    IClassFactory* pFactory = GetFactory(CLSID_FakeObject);
    ASSERT_NE(nullptr, pFactory);
    // A factory alone is enough to keep the module loaded, before any object or lock exists.
    EXPECT_EQ(S_FALSE, DllCanUnloadNow()) << "a factory is held";

    IUnknown* pObj = nullptr;
    ASSERT_EQ(S_OK,
              pFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&pObj)));
    EXPECT_EQ(S_OK, pFactory->LockServer(TRUE));
    // The reasons to stay loaded are dropped one at a time: first the factory, then the object,
    // and last the lock. Each S_FALSE thus rests on fewer of them.
    pFactory->Release();
    EXPECT_EQ(S_FALSE, DllCanUnloadNow()) << "an object lives and a lock is held";
    pObj->Release();
    EXPECT_EQ(S_FALSE, DllCanUnloadNow()) << "a lock is held";

    // The lock outlives the factory that took it.
    pFactory = GetFactory(CLSID_FakeObject);
    ASSERT_NE(nullptr, pFactory);
    // A different factory instance undoes the lock, which works because the lock count belongs to
    // the module and not to a factory.
    EXPECT_EQ(S_OK, pFactory->LockServer(FALSE));
    EXPECT_EQ(0, DllServerLocks());
    pFactory->Release();
    EXPECT_EQ(S_OK, DllCanUnloadNow());
}

TEST_F(ModuleMachinery, UnbalancedUnlockGoesNegativeAndDoesNotPinTheModule) {
    IClassFactory* pFactory = GetFactory(CLSID_FakeObject);
    ASSERT_NE(nullptr, pFactory);
    EXPECT_EQ(S_OK, pFactory->LockServer(FALSE));
    // The count is not clamped at zero: one unlock from rest gives -1. DllCanUnloadNow must accept
    // that value as well as 0.
    EXPECT_EQ(-1, DllServerLocks());
    pFactory->Release();
    EXPECT_EQ(S_OK, DllCanUnloadNow());

    // A lock taken now only brings the count back to zero.
    pFactory = GetFactory(CLSID_FakeObject);
    ASSERT_NE(nullptr, pFactory);
    // From -1 this lock gives 0, so the module may still unload although a lock was just taken.
    EXPECT_EQ(S_OK, pFactory->LockServer(TRUE));
    pFactory->Release();
    EXPECT_EQ(0, DllServerLocks());
    EXPECT_EQ(S_OK, DllCanUnloadNow());
}

TEST_F(ModuleMachinery, EntryPointRecordsHandleAndCallsHooks) {
    // The hook log is shared by the whole program, so it is emptied first to make the count of two
    // below exact.
    FakeHookCalls().clear();
    const HINSTANCE hPrevious = g_hInst;
    const HINSTANCE hFake = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x10000000));

    EXPECT_TRUE(DllEntryPoint(hFake, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(hFake, g_hInst);
    // The two thread notifications must return TRUE and leave no trace in the log: four calls to
    // the entry point give two records.
    EXPECT_TRUE(DllEntryPoint(hFake, DLL_THREAD_ATTACH, nullptr));
    EXPECT_TRUE(DllEntryPoint(hFake, DLL_THREAD_DETACH, nullptr));
    EXPECT_TRUE(DllEntryPoint(hFake, DLL_PROCESS_DETACH, nullptr));

    // Only the entry with a hook is called, with its own CLSID, once per
    // process notification.
    ASSERT_EQ(2u, FakeHookCalls().size());
    EXPECT_TRUE(FakeHookCalls()[0].bLoading);
    // This compares pointers, not identifier values. The hook must be handed the CLSID pointer
    // stored in its own table entry, which is the last one.
    EXPECT_EQ(g_Templates[g_cTemplates - 1].m_ClsID, FakeHookCalls()[0].pClsid);
    EXPECT_FALSE(FakeHookCalls()[1].bLoading);
    EXPECT_EQ(g_Templates[g_cTemplates - 1].m_ClsID, FakeHookCalls()[1].pClsid);
    // The module handle is global, so the value from before the test is put back for the tests
    // that follow.
    g_hInst = hPrevious;
}

// COM may use the factory machinery from any thread at once (the class is
// registered "Both"): counts must come back to rest exactly.
TEST_F(ModuleMachinery, ConcurrentFactoriesObjectsAndLocksBalance) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 300;
    std::atomic<int> cFailures{0};
    std::atomic<int> cReady{0};
    std::atomic<bool> bGo{false};

    auto worker = [&] {
        ++cReady;
        // Workers wait at this gate until all eight have started, so that their rounds really
        // overlap.
        while (!bGo.load()) {
            std::this_thread::yield();
        }
        for (int i = 0; i < kRounds; ++i) {
            IClassFactory* pFactory = nullptr;
            if (DllGetClassObject(CLSID_FakeObject, IID_IClassFactory,
                                  reinterpret_cast<void**>(&pFactory)) != S_OK) {
                ++cFailures;
                // There is no factory to lock or release after a failure, so the rest of the round
                // is skipped.
                continue;
            }
            pFactory->LockServer(TRUE);
            IFakeThing* pThing = nullptr;
            // The || calls Answer() only after a successful create, when pThing is valid. A wrong
            // answer still leaves an object to release, hence the separate null check further
            // down.
            if (pFactory->CreateInstance(nullptr, IID_IFakeThing,
                                         reinterpret_cast<void**>(&pThing)) != S_OK ||
                pThing->Answer() != 42) {
                ++cFailures;
            }
            // A second reference on the factory, dropped on another path.
            pFactory->AddRef();
            // The factory goes from 1 to 2 references, back to 1 and finally to 0, and each lock
            // is matched by an unlock. Every round should therefore add nothing to the module's
            // counts.
            pFactory->LockServer(FALSE);
            pFactory->Release();
            if (pThing) {
                pThing->Release();
            }
            pFactory->Release();
        }
    };

    std::vector<std::future<void>> done;
    for (int i = 0; i < kThreads; ++i) {
        done.push_back(std::async(std::launch::async, worker));
    }
    while (cReady.load() < kThreads) {
        std::this_thread::yield();
    }
    bGo = true;
    // One deadline is shared by all workers, so the waits together take at most 60 seconds, not 60
    // seconds for each thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto& f : done) {
        ASSERT_EQ(std::future_status::ready, f.wait_until(deadline)) << "worker hung";
    }
    EXPECT_EQ(0, cFailures.load());
    // S_OK after 2400 rounds (8 threads times 300) shows that no factory or object was left over.
    // TearDown then checks that both counts are exactly zero.
    EXPECT_EQ(S_OK, DllCanUnloadNow());
}

// The module path comes from the handle recorded at attach. Without a path
// nothing may be registered; unregistering needs no path.
TEST_F(ModuleMachinery, RegistrationWithoutModulePathWritesNothing) {
    const HINSTANCE hPrevious = g_hInst;
    g_hInst = reinterpret_cast<HINSTANCE>(static_cast<ULONG_PTR>(0x10000000));  // no module

    const HRESULT hr = AMovieDllRegisterServer2(TRUE);
    // ERROR_MOD_NOT_FOUND is 126, or 0x7E, so the expected result is 0x8007007E: the failed path
    // lookup must come back as its own error.
    EXPECT_EQ(static_cast<HRESULT>(0x80070000u | ERROR_MOD_NOT_FOUND), hr);
    HKEY hkey = nullptr;
    // The key is that of CLSID_FakeObject, the first template. Its absence shows that registration
    // stopped before writing the first class.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{6C1A9E52-3B1D-4C07-9A44-1F2E0D5B7A10}", 0,
                            KEY_READ, &hkey));
    // Unregistering succeeds with the same useless handle, and also with no keys there to remove.
    EXPECT_EQ(S_OK, AMovieDllRegisterServer2(FALSE));
    g_hInst = hPrevious;
}

TEST_F(ModuleMachinery, EliminateSubKeyRemovesATreeButNeverItsParent) {
    HKEY hkey = nullptr;
    // RegCreateKeyW creates the missing levels in between, so the two calls build a tree with a
    // nested branch A\B and a single leaf C.
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\KorvoModuleTest\\A\\B", &hkey));
    RegCloseKey(hkey);
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\KorvoModuleTest\\C", &hkey));
    RegCloseKey(hkey);

    // An empty or missing name would address the key itself.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KorvoModuleTest", 0,
                                           KEY_ALL_ACCESS, &hkey));
    // Both names must be refused before any deletion starts, since the handle is open on the very
    // tree they would address.
    EXPECT_EQ(E_INVALIDARG, EliminateSubKey(hkey, L""));
    EXPECT_EQ(E_INVALIDARG, EliminateSubKey(hkey, nullptr));
    RegCloseKey(hkey);

    HKEY hSoftware = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_ALL_ACCESS, &hSoftware));
    // Windows does not delete a key that still has subkeys with a plain RegDeleteKey, so success
    // here means the children went first.
    EXPECT_EQ(S_OK, EliminateSubKey(hSoftware, L"KorvoModuleTest"));
    // A key that is not there counts as removed, which lets unregistration be repeated.
    EXPECT_EQ(S_OK, EliminateSubKey(hSoftware, L"KorvoModuleTest")) << "already gone";
    RegCloseKey(hSoftware);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KorvoModuleTest", 0, KEY_READ, &hkey));
}

}  // namespace
