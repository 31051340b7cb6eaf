// Failures seen through the built module, as COM and regsvr32 drive it: the
// class object and the filter's creation with each allocation failing in
// turn; registration and unregistration with each allocation failing, with
// each registry write failing, and without a filter mapper. Every failure
// must be answered as such, leave nothing alive in the module, and leave the
// next attempt to do the whole job.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FaultInjection.h"
#include "host/graph/MixerModule.h"
#include "korvo/korvo_mixer.h"
#include "platform/native/FilterMapper.h"
#include "platform/native/TestHooks.h"
#include "platform/platform.h"
#include "tests/module/ModuleUnderTest.h"
#include "tests/module/RegistryReading.h"

namespace {

// The three values and exactly one mapper record with both pins.
void ExpectCompleteRegistration() {
    std::wstring text;
    EXPECT_TRUE(ReadString(kClsidKey, nullptr, &text));
    EXPECT_EQ(L"Korvo Audio Mixer Filter Ex", text);
    EXPECT_TRUE(ReadString(kServerKey, nullptr, &text));
    EXPECT_NE(std::wstring::npos, text.find(L"korvo_mixer")) << "module path";
    EXPECT_TRUE(ReadString(kServerKey, L"ThreadingModel", &text));
    EXPECT_EQ(L"Both", text);
    const std::vector<KorvoMapperFilter> records = KorvoTestFilterMapperRecords();
    // Fatal, because records[0] is read below. A failed ASSERT returns from this helper only, so
    // the calling test carries on after it.
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(CLSID_KorvoAudioMixerFilter, records[0].clsid);
    EXPECT_EQ(0x00200000u, records[0].dwMerit);
    EXPECT_EQ(2u, records[0].pins.size());
}

// The class key stands for the registry side. The mapper must hold no record at all, not merely
// none with this filter's class id.
void ExpectNoRegistration() {
    EXPECT_FALSE(KeyExists(kClsidKey));
    EXPECT_TRUE(KorvoTestFilterMapperRecords().empty());
}

// Each test gets a newly loaded module and an empty registry and mapper, so no test depends on
// what another one registered.
class ModuleFaults : public ::testing::Test {
protected:
    void SetUp() override {
        KorvoTestResetRegistry();
        KorvoTestResetFilterMapper();
        std::string reason;
        // A failed load is fatal here, and googletest then skips the test body, which would
        // otherwise call into a module that is not there.
        ASSERT_EQ(S_OK, m_module.Load(ModuleUnderTestPath(), &reason)) << reason;
    }
    void TearDown() override {
        // Asked while the module is still loaded. S_OK means that no object or lock of the module
        // is left, so an object leaked by any test of this fixture shows here at the latest.
        EXPECT_EQ(S_OK, m_module.CanUnloadNow());
        m_module.Unload();
        KorvoTestResetRegistry();
        KorvoTestResetFilterMapper();
    }

    CMixerModule m_module;
};

TEST_F(ModuleFaults, ClassObjectCreationAndPinsAnswerOutOfMemoryAndLeaveNothingAlive) {
    // The whole way from the class object to the filter's eleven pins; each
    // step runs only when the one before succeeded.
    const int cFaults = SweepAllocationFailures([&](int k) {
        SCOPED_TRACE(k);
        // The baseline is taken anew for each k, so a lost block is reported under the trace of
        // the fault that caused it.
        const long cBlocksBefore = LiveNewBlocks();
        IClassFactory* pFactory = nullptr;
        IBaseFilter* pFilter = nullptr;
        IEnumPins* pEnum = nullptr;
        IPin* apPins[11] = {};
        ULONG cPins = 0;
        // A step that is skipped keeps E_UNEXPECTED, so it never counts as a success. When
        // CreateInstance fails, for example, hrEnum and hrNext stay E_UNEXPECTED, neither step
        // runs, and the chain of checks below stops at hrCreate, the first real failure.
        HRESULT hrFactory = E_UNEXPECTED;
        HRESULT hrCreate = E_UNEXPECTED;
        HRESULT hrEnum = E_UNEXPECTED;
        HRESULT hrNext = E_UNEXPECTED;
        // Armed only now, after the test's own preparations, so that the k-th allocation is
        // counted from the first module call.
        CArmedFault fault(k);
        hrFactory = m_module.GetClassObject(CLSID_KorvoAudioMixerFilter, IID_IClassFactory,
                                            reinterpret_cast<void**>(&pFactory));
        if (hrFactory == S_OK) {
            hrCreate = pFactory->CreateInstance(nullptr, IID_IBaseFilter,
                                                reinterpret_cast<void**>(&pFilter));
        }
        if (hrCreate == S_OK) {
            hrEnum = pFilter->EnumPins(&pEnum);
        }
        if (hrEnum == S_OK) {
            hrNext = pEnum->Next(11, apPins, &cPins);
        }
        // Disarmed before the first expectation, since a failing expectation builds a message and
        // would need memory itself.
        const bool bInjected = fault.Disarm();

        // The first failure is the documented one, with nothing handed out.
        if (hrFactory != S_OK) {
            EXPECT_EQ(E_OUTOFMEMORY, hrFactory);
            EXPECT_EQ(nullptr, pFactory);
        } else if (hrCreate != S_OK) {
            EXPECT_EQ(E_OUTOFMEMORY, hrCreate);
            EXPECT_EQ(nullptr, pFilter);
        } else if (hrEnum != S_OK) {
            EXPECT_EQ(E_OUTOFMEMORY, hrEnum);
            EXPECT_EQ(nullptr, pEnum);
        } else if (hrNext != S_OK) {
            // A pin that cannot be created, or no room to remember the pins
            // handed out.
            EXPECT_TRUE(hrNext == VFW_E_ENUM_OUT_OF_SYNC || hrNext == E_OUTOFMEMORY) << hrNext;
            // A failed Next must report no pins, because the release loop below trusts this count
            // and would otherwise call through null entries.
            EXPECT_EQ(0u, cPins);
        } else {
            EXPECT_EQ(11u, cPins);
        }
        // The reverse is allowed: a fault may be hit and the whole chain still succeed, if the
        // module can do without that allocation.
        EXPECT_TRUE(hrNext == S_OK || bInjected) << "a failure without a fault";
        for (ULONG i = 0; i < cPins; ++i) {
            apPins[i]->Release();
        }
        if (pEnum) {
            pEnum->Release();
        }
        if (pFilter) {
            // Pins and enumerator are released first. A pin's references are counted on the
            // filter, so only then can this Release be the last one and answer 0.
            EXPECT_EQ(0u, pFilter->Release());
        }
        if (pFactory) {
            EXPECT_EQ(0u, pFactory->Release());
        }
        EXPECT_EQ(S_OK, m_module.CanUnloadNow()) << "an object of the module is still alive";
        EXPECT_EQ(cBlocksBefore, LiveNewBlocks());
        return bInjected;
    });
    // Keeps the sweep from passing without having tested anything: more than three faults must
    // have been hit along the four calls.
    EXPECT_GT(cFaults, 3);
    EXPECT_FALSE(AnyLeaks());
    RecordInjectedFaults(cFaults);
}

TEST_F(ModuleFaults, RegistrationRunningOutOfMemoryIsAnsweredAndTheNextOneIsComplete) {
    const struct {
        const char* name;
        bool bRegister;
    } cases[] = {{"registering", true}, {"unregistering", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int cFaults = SweepAllocationFailures([&](int k) {
            SCOPED_TRACE(k);
            KorvoTestResetRegistry();
            KorvoTestResetFilterMapper();
            // Unregistering needs something to remove. The preparation runs before the fault is
            // armed, so the failure falls into UnregisterServer.
            if (!c.bRegister) {
                EXPECT_EQ(S_OK, m_module.RegisterServer());
            }
            CArmedFault fault(k);
            const HRESULT hr =
                c.bRegister ? m_module.RegisterServer() : m_module.UnregisterServer();
            const bool bInjected = fault.Disarm();
            if (hr != S_OK) {
                // A failure needs an injected fault, but a fault need not end in failure. A call
                // that answers S_OK despite one must still pass the completeness check below.
                EXPECT_TRUE(bInjected);
                EXPECT_EQ(E_OUTOFMEMORY, hr);
            }
            // Whatever the failure left, the next call does the whole job.
            if (c.bRegister) {
                // Only a failed call is repeated. Repeating after S_OK would hide a registration
                // that claimed success with something left out.
                if (hr != S_OK) {
                    EXPECT_EQ(S_OK, m_module.RegisterServer());
                }
                ExpectCompleteRegistration();
            } else {
                if (hr != S_OK) {
                    EXPECT_EQ(S_OK, m_module.UnregisterServer());
                }
                ExpectNoRegistration();
            }
            return bInjected;
        });
        EXPECT_GT(cFaults, 0);
        RecordInjectedFaults(cFaults);
    }
    EXPECT_FALSE(AnyLeaks());
}

TEST_F(ModuleFaults, EveryFailingRegistryWriteIsAnsweredAndTheNextRegistrationIsComplete) {
    // The HRESULT form of the Win32 code 5, ERROR_ACCESS_DENIED: the failure bit, facility 7 and
    // the code in the low word.
    constexpr HRESULT kHrAccessDenied = static_cast<HRESULT>(0x80070005);
    // Declared outside the loop because its final value is a result: the first nth that no write
    // reaches is one more than the number of writes.
    DWORD nth = 1;
    for (;; ++nth) {
        SCOPED_TRACE(nth);
        KorvoTestResetRegistry();
        KorvoTestResetFilterMapper();
        KorvoTestFailRegistryWrite(nth, ERROR_ACCESS_DENIED);
        const HRESULT hr = m_module.RegisterServer();
        // Switched off before the second attempt, which has to run without failures, and also
        // before leaving the loop.
        KorvoTestFailRegistryWrite(0, ERROR_SUCCESS);
        if (hr == S_OK) {
            break;  // fewer writes than nth
        }
        EXPECT_EQ(kHrAccessDenied, hr);
        // Fixes the order inside RegisterServer: the registry values come first, and the mapper is
        // called only after they have all been written.
        EXPECT_TRUE(KorvoTestFilterMapperCalls().empty()) << "the mapper was touched";
        EXPECT_EQ(S_OK, m_module.RegisterServer());
        ExpectCompleteRegistration();
        // Ends the loop if registration never succeeds, however large nth becomes.
        ASSERT_LT(nth, 100u);
    }
    EXPECT_EQ(6u, nth) << "five registry writes: two keys and three values";
    // The last round's registration is still in place, because the resets happen only at the start
    // of a round.
    ExpectCompleteRegistration();
    RecordInjectedFaults(static_cast<int>(nth - 1));
}

TEST_F(ModuleFaults, MissingFilterMapperIsAnsweredAndTheNextCallsFinishTheJob) {
    KorvoTestSetFilterMapperAvailability(KorvoMapperAvailability::None);
    const HRESULT hrRegister = m_module.RegisterServer();
    EXPECT_TRUE(FAILED(hrRegister));
    // The registry part is done before the mapper is needed, so a half-finished registration stays
    // behind. The next call must complete it rather than stumble over it.
    EXPECT_TRUE(KeyExists(kServerKey));
    KorvoTestSetFilterMapperAvailability(KorvoMapperAvailability::Both);
    EXPECT_EQ(S_OK, m_module.RegisterServer());
    ExpectCompleteRegistration();

    KorvoTestSetFilterMapperAvailability(KorvoMapperAvailability::None);
    // Unregistering answers the same error as registering did, and it must find the mapper missing
    // before it removes anything, as the next check shows.
    EXPECT_EQ(hrRegister, m_module.UnregisterServer());
    ExpectCompleteRegistration();  // nothing removed
    KorvoTestSetFilterMapperAvailability(KorvoMapperAvailability::Both);
    EXPECT_EQ(S_OK, m_module.UnregisterServer());
    ExpectNoRegistration();
    // One for the refused registration and one for the refused unregistration.
    RecordInjectedFaults(2);
}

}  // namespace
