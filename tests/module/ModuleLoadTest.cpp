// The built module loaded by path, as COM loads it: class objects, the
// factory's CreateInstance with and without an outer object, and the unload
// answer that follows the module's live objects and server locks.
#include <gtest/gtest.h>

#include <string>

#include "host/graph/MixerModule.h"
#include "korvo/korvo_mixer.h"
#include "tests/module/CountingOuter.h"
#include "tests/module/ModuleUnderTest.h"

namespace {

// {4D9B6E0A-8F21-4C3B-9E5D-7A1C2B3D4E5F}: no class or interface of the module.
const GUID kForeignGuid = {
    0x4d9b6e0a, 0x8f21, 0x4c3b, {0x9e, 0x5d, 0x7a, 0x1c, 0x2b, 0x3d, 0x4e, 0x5f}};

// One loaded instance serves the whole suite, so the module's object and lock counts carry over
// from test to test. Each test must therefore give back what it takes, and SetUp checks for that
// before the next body runs.
class LoadedModule : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pModule = new CMixerModule;
        // The result is stored, not asserted, so that SetUp can fail each test with the reason
        // instead of letting it call into a module that did not load.
        s_hrLoad = s_pModule->Load(ModuleUnderTestPath(), &s_loadReason);
    }
    static void TearDownTestSuite() {
        delete s_pModule;
        s_pModule = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(S_OK, s_hrLoad) << s_loadReason;
        ASSERT_EQ(S_OK, Module().CanUnloadNow()) << "a test before this one left objects alive";
    }

    static const CMixerModule& Module() { return *s_pModule; }

    // The caller owns the returned reference. A failed call is recorded without ending the test,
    // which is why callers assert the pointer before using it.
    static IClassFactory* Factory() {
        IClassFactory* pFactory = nullptr;
        EXPECT_EQ(S_OK, Module().GetClassObject(CLSID_KorvoAudioMixerFilter, IID_IClassFactory,
                                                reinterpret_cast<void**>(&pFactory)));
        return pFactory;
    }

    static CMixerModule* s_pModule;
    static HRESULT s_hrLoad;
    static std::string s_loadReason;
};

CMixerModule* LoadedModule::s_pModule = nullptr;
HRESULT LoadedModule::s_hrLoad = E_UNEXPECTED;
std::string LoadedModule::s_loadReason;

TEST_F(LoadedModule, ClassObjectTable) {
    struct Case {
        const char* name;
        const CLSID* pClsid;
        const IID* pIid;
        HRESULT hrExpected;
    };
    // The last two rows fix the order of the checks: a foreign class asked for IClassFactory is
    // reported as an unavailable class, but with a foreign interface as well the answer is
    // E_NOINTERFACE, so the interface is judged first.
    const Case cases[] = {
        {"filter, IClassFactory", &CLSID_KorvoAudioMixerFilter, &IID_IClassFactory, S_OK},
        {"filter, IUnknown", &CLSID_KorvoAudioMixerFilter, &IID_IUnknown, S_OK},
        {"filter, the filter's own interface", &CLSID_KorvoAudioMixerFilter, &IID_IBaseFilter,
         E_NOINTERFACE},
        {"filter, foreign interface", &CLSID_KorvoAudioMixerFilter, &kForeignGuid, E_NOINTERFACE},
        {"foreign class, IClassFactory", &kForeignGuid, &IID_IClassFactory,
         CLASS_E_CLASSNOTAVAILABLE},
        {"foreign class, foreign interface", &kForeignGuid, &kForeignGuid, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from kPoison and not from null lets the check below show that the failing call
        // itself cleared the pointer.
        void* pv = kPoison;
        EXPECT_EQ(c.hrExpected, Module().GetClassObject(*c.pClsid, *c.pIid, &pv));
        if (FAILED(c.hrExpected)) {
            EXPECT_EQ(nullptr, pv);
        } else {
            ASSERT_NE(nullptr, pv);
            // A cast from void* adjusts nothing, so the IUnknown row works only if the module
            // hands out the same kind of pointer for both interfaces.
            auto* pFactory = static_cast<IClassFactory*>(pv);
            // Usable as a factory whichever interface was asked for.
            IUnknown* pObj = nullptr;
            EXPECT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_IUnknown,
                                                     reinterpret_cast<void**>(&pObj)));
            if (pObj) {
                pObj->Release();
            }
            // The caller's reference was the only one.
            EXPECT_EQ(0u, pFactory->Release());
        }
        EXPECT_EQ(S_OK, Module().CanUnloadNow());
    }
    EXPECT_EQ(E_POINTER,
              Module().GetClassObject(CLSID_KorvoAudioMixerFilter, IID_IClassFactory, nullptr));
    EXPECT_EQ(S_OK, Module().CanUnloadNow());
}

TEST_F(LoadedModule, EveryCallGivesAFreshFactory) {
    IClassFactory* pFirst = Factory();
    IClassFactory* pSecond = Factory();
    ASSERT_NE(nullptr, pFirst);
    ASSERT_NE(nullptr, pSecond);
    // Both factories are alive here, so different addresses mean different objects. Had the first
    // been released earlier, the second could have reused its address.
    EXPECT_NE(pFirst, pSecond);
    pFirst->Release();
    EXPECT_EQ(S_FALSE, Module().CanUnloadNow()) << "the second factory is still held";
    pSecond->Release();
    EXPECT_EQ(S_OK, Module().CanUnloadNow());
}

TEST_F(LoadedModule, CreateInstanceWithoutOuterObject) {
    IClassFactory* pFactory = Factory();
    ASSERT_NE(nullptr, pFactory);

    IUnknown* pOwn = nullptr;
    ASSERT_EQ(S_OK,
              pFactory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&pOwn)));
    ASSERT_NE(nullptr, pOwn);

    // An interface the object lacks: no pointer, and the object made for the
    // attempt is gone again.
    void* pv = kPoison;
    EXPECT_EQ(E_NOINTERFACE, pFactory->CreateInstance(nullptr, kForeignGuid, &pv));
    EXPECT_EQ(nullptr, pv);

    // With the factory gone, pOwn alone accounts for the S_FALSE that follows, and the S_OK after
    // its release also covers the object of the failed attempt.
    pFactory->Release();
    EXPECT_EQ(S_FALSE, Module().CanUnloadNow()) << "an object is alive";
    pOwn->Release();
    EXPECT_EQ(S_OK, Module().CanUnloadNow()) << "the failed attempt left an object alive";
}

TEST_F(LoadedModule, CreateInstanceAggregatedAnswersOnlyIUnknown) {
    CCountingOuter outer;
    IClassFactory* pFactory = Factory();
    ASSERT_NE(nullptr, pFactory);

    void* pv = kPoison;
    EXPECT_EQ(E_NOINTERFACE, pFactory->CreateInstance(&outer, IID_IBaseFilter, &pv));
    EXPECT_EQ(nullptr, pv);

    IUnknown* pInner = nullptr;
    ASSERT_NO_FATAL_FAILURE(CreateAggregated(pFactory, outer, &pInner));
    pFactory->Release();

    // The inner object's interfaces have the outer object's identity.
    IUnknown* pOwn = nullptr;
    ASSERT_EQ(S_OK, pInner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&pOwn)));
    ASSERT_NO_FATAL_FAILURE(ExpectOuterIdentity(pOwn, outer));
    pOwn->Release();
    // References taken through pOwn are counted on the outer object, so releasing it brings that
    // count back to 0 while the inner object lives on through pInner.
    EXPECT_EQ(0, outer.RefCount());

    EXPECT_EQ(S_FALSE, Module().CanUnloadNow());
    // pInner carries the inner object's own count. This release takes it to 0 and ends the object,
    // which turns the unload answer from S_FALSE to S_OK.
    EXPECT_EQ(0u, pInner->Release());
    EXPECT_EQ(S_OK, Module().CanUnloadNow());
    EXPECT_EQ(0, outer.RefCount());
}

TEST_F(LoadedModule, ServerLocksKeepTheModuleLoaded) {
    IClassFactory* pFactory = Factory();
    ASSERT_NE(nullptr, pFactory);
    EXPECT_EQ(S_FALSE, Module().CanUnloadNow()) << "a factory is held";

    EXPECT_EQ(S_OK, pFactory->LockServer(TRUE));
    pFactory->Release();
    EXPECT_EQ(S_FALSE, Module().CanUnloadNow()) << "a lock is held";

    pFactory = Factory();
    ASSERT_NE(nullptr, pFactory);
    // Locks are counted for the module, not per factory: the one taken through the first factory
    // outlived it and is dropped here through another.
    EXPECT_EQ(S_OK, pFactory->LockServer(FALSE));
    pFactory->Release();
    EXPECT_EQ(S_OK, Module().CanUnloadNow());

    // An unbalanced unlock leaves a negative count, which pins nothing.
    pFactory = Factory();
    ASSERT_NE(nullptr, pFactory);
    EXPECT_EQ(S_OK, pFactory->LockServer(FALSE));
    pFactory->Release();
    EXPECT_EQ(S_OK, Module().CanUnloadNow());
    pFactory = Factory();
    ASSERT_NE(nullptr, pFactory);
    // The stray unlock took the count from 0 to -1. Without this lock a later test would inherit
    // the -1, and its LockServer(TRUE) would only reach 0 and pin nothing.
    EXPECT_EQ(S_OK, pFactory->LockServer(TRUE));  // back to zero
    pFactory->Release();
    EXPECT_EQ(S_OK, Module().CanUnloadNow());
}

}  // namespace
