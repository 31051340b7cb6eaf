// The public header as a C++ host on Windows uses it: the interfaces carry
// their identifiers for __uuidof, so IID_PPV_ARGS needs no IID named; and a
// C++ object called through the C call macros gets each call in its own
// method with its own arguments. Built with -Wpedantic, as the header must
// compile for any standard C++17 host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvo/korvo_mixer.h"
#include "tests/module/CHeader.h"
#include "host/graph/MixerModule.h"
#include "tests/module/ModuleUnderTest.h"

namespace {

// Both interfaces in C++, writing down each call with its arguments.
class CCallRecorder final : public IMixBufferCallback, public IKorvoAudioMixerCallback {
public:
    std::vector<std::string> m_calls;
    const IID* m_piid = nullptr;
    void** m_ppv = nullptr;
    BYTE* m_pbMixData = nullptr;
    LONG m_cbMixData = 0;
    LONG m_iMixInput = 0;
    BYTE* m_pbOutput = nullptr;
    BYTE* m_pbWaveFormat = nullptr;
    LONG m_cbOutput = 0;
    IMixBufferCallback* m_pRegistered = nullptr;

    // One IUnknown for both: the calls say which interface they came through.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        m_calls.push_back("QueryInterface");
        // In C a REFIID is a plain pointer to the IID, so the address of this reference is the
        // pointer the C caller passed. The test can then compare addresses instead of values.
        m_piid = &riid;
        m_ppv = ppv;
        // Nothing is written through ppv; the pointers are only stored for comparison.
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        m_calls.push_back("AddRef");
        // The reference counts are fixed answers. The recorder lives on the test's stack, and
        // Release must not delete it.
        return 2;
    }
    STDMETHODIMP_(ULONG) Release() override {
        m_calls.push_back("Release");
        return 1;
    }
    STDMETHODIMP MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG iMixInput, BYTE* pbOutput,
                           BYTE* pbWaveFormat, LONG cbOutput) override {
        m_calls.push_back("MixBuffer");
        m_pbMixData = pbMixData;
        m_cbMixData = cbMixData;
        m_iMixInput = iMixInput;
        m_pbOutput = pbOutput;
        m_pbWaveFormat = pbWaveFormat;
        m_cbOutput = cbOutput;
        return S_OK;
    }
    STDMETHODIMP SetMixCallback(IMixBufferCallback* pCallback) override {
        m_calls.push_back("SetMixCallback");
        // The pointer is stored without AddRef, which would otherwise add an entry to the log
        // under test.
        m_pRegistered = pCallback;
        return S_OK;
    }
};

TEST(CppHeader, CMacrosReachEachCppMethodWithItsArguments) {
    CCallRecorder recorder;
    void* pv = nullptr;
    BYTE abMix[1] = {};
    BYTE abOutput[1] = {};
    BYTE abFormat[1] = {};
    // The same object is passed twice but converts to two different base subobjects, each with its
    // own vtable. A macro using a wrong slot in either one would change the log.
    KorvoCallThroughCMacros(&recorder, &recorder, &IID_IMixBufferCallback, &pv, abMix, abOutput,
                            abFormat);
    // Four calls come through each interface. The shared IUnknown methods therefore appear twice,
    // and only the fourth and eighth entries differ.
    const std::vector<std::string> expected = {"QueryInterface", "AddRef",         "Release",
                                               "MixBuffer",      "QueryInterface", "AddRef",
                                               "Release",        "SetMixCallback"};
    EXPECT_EQ(expected, recorder.m_calls);
    // Both QueryInterface calls store into the same members, so what is checked here is what the
    // second one left, the call through pControl.
    EXPECT_EQ(&IID_IMixBufferCallback, recorder.m_piid);
    EXPECT_EQ(&pv, recorder.m_ppv);
    EXPECT_EQ(abMix, recorder.m_pbMixData);
    // The three LONG arguments are 1, 2 and 3, so two of them swapped on the way would be noticed
    // although their types match.
    EXPECT_EQ(1, recorder.m_cbMixData);
    EXPECT_EQ(2, recorder.m_iMixInput);
    EXPECT_EQ(abOutput, recorder.m_pbOutput);
    EXPECT_EQ(abFormat, recorder.m_pbWaveFormat);
    EXPECT_EQ(3, recorder.m_cbOutput);
    EXPECT_EQ(static_cast<IMixBufferCallback*>(&recorder), recorder.m_pRegistered);
}

// The statistics interface in C++, writing down each call with its arguments.
class CStatisticsRecorder final : public IKorvoAudioMixerStatistics {
public:
    std::vector<std::string> m_calls;
    const void* m_pFilter = nullptr;
    // Starts at a value the call does not pass, so a method that was never reached cannot look
    // like a match.
    LONG m_iMixInput = -1;
    const void* m_pInput = nullptr;
    DWORD m_dwSet = 0;
    const void* m_pdwGet = nullptr;
    BOOL m_bSet = FALSE;
    const void* m_pbGet = nullptr;

    STDMETHODIMP QueryInterface(REFIID, void**) override { return Record("QueryInterface"); }
    // The comma operator logs the call, drops the HRESULT and returns the fixed reference count.
    STDMETHODIMP_(ULONG) AddRef() override { return Record("AddRef"), 2; }
    STDMETHODIMP_(ULONG) Release() override { return Record("Release"), 1; }
    STDMETHODIMP GetFilterStatistics(KORVO_MIXER_FILTER_STATISTICS* p) override {
        m_pFilter = p;
        return Record("GetFilterStatistics");
    }
    STDMETHODIMP GetInputStatistics(LONG i, KORVO_MIXER_INPUT_STATISTICS* p) override {
        m_iMixInput = i;
        m_pInput = p;
        return Record("GetInputStatistics");
    }
    STDMETHODIMP ResetStatistics() override { return Record("ResetStatistics"); }
    STDMETHODIMP SetMaxWait(DWORD dw) override {
        m_dwSet = dw;
        return Record("SetMaxWait");
    }
    STDMETHODIMP GetMaxWait(DWORD* pdw) override {
        m_pdwGet = pdw;
        return Record("GetMaxWait");
    }
    STDMETHODIMP SetStrictFormat(BOOL b) override {
        m_bSet = b;
        return Record("SetStrictFormat");
    }
    STDMETHODIMP GetStrictFormat(BOOL* pb) override {
        m_pbGet = pb;
        return Record("GetStrictFormat");
    }

private:
    // Returning S_OK lets the HRESULT methods log and answer in a single expression.
    HRESULT Record(const char* pszCall) {
        m_calls.push_back(pszCall);
        return S_OK;
    }
};

TEST(CppHeader, CMacrosReachEachStatisticsMethodWithItsArguments) {
    CStatisticsRecorder recorder;
    void* pv = nullptr;
    KORVO_MIXER_FILTER_STATISTICS filter = {};
    KORVO_MIXER_INPUT_STATISTICS input = {};
    DWORD dw = 0;
    BOOL b = FALSE;
    KorvoCallStatisticsThroughCMacros(&recorder, &IID_IKorvoAudioMixerStatistics, &pv, &filter,
                                      &input, &dw, &b);
    const std::vector<std::string> expected = {
        "QueryInterface",  "AddRef",     "Release",    "GetFilterStatistics", "GetInputStatistics",
        "ResetStatistics", "SetMaxWait", "GetMaxWait", "SetStrictFormat",     "GetStrictFormat"};
    EXPECT_EQ(expected, recorder.m_calls);
    EXPECT_EQ(&filter, recorder.m_pFilter);
    // The values 4 and 5 are fixed in the C function, while the pointers are the addresses of this
    // test's own locals.
    EXPECT_EQ(4, recorder.m_iMixInput);
    EXPECT_EQ(&input, recorder.m_pInput);
    EXPECT_EQ(5u, recorder.m_dwSet);
    EXPECT_EQ(&dw, recorder.m_pdwGet);
    // The member starts as FALSE, so TRUE can only have come through the macro.
    EXPECT_EQ(TRUE, recorder.m_bSet);
    EXPECT_EQ(&b, recorder.m_pbGet);
}

TEST(CppHeader, UuidofNamesEachInterfacesIdentifier) {
    EXPECT_TRUE(IsEqualIID(IID_IKorvoAudioMixerCallback, __uuidof(IKorvoAudioMixerCallback)));
    EXPECT_TRUE(IsEqualIID(IID_IMixBufferCallback, __uuidof(IMixBufferCallback)));
    EXPECT_TRUE(IsEqualIID(IID_IKorvoAudioMixerStatistics, __uuidof(IKorvoAudioMixerStatistics)));
    IKorvoAudioMixerCallback* pControl = nullptr;
    // __uuidof takes the identifier from the static type of the expression and does not evaluate
    // it, so the null pointer is never followed.
    EXPECT_TRUE(IsEqualIID(IID_IKorvoAudioMixerCallback, __uuidof(pControl)));
}

TEST(CppHeader, IidPpvArgsReachesTheFiltersInterfaces) {
    CMixerModule module;
    std::string reason;
    ASSERT_EQ(S_OK, module.Load(ModuleUnderTestPath(), &reason)) << reason;
    IClassFactory* pFactory = nullptr;
    // IID_PPV_ARGS derives the identifier from the type of the pointer it is given, so the
    // requested interface and the variable cannot disagree.
    ASSERT_EQ(S_OK, module.GetClassObject(CLSID_KorvoAudioMixerFilter, IID_PPV_ARGS(&pFactory)));
    IBaseFilter* pFilter = nullptr;
    ASSERT_EQ(S_OK, pFactory->CreateInstance(nullptr, IID_PPV_ARGS(&pFilter)));
    pFactory->Release();

    IKorvoAudioMixerCallback* pControl = nullptr;
    ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_PPV_ARGS(&pControl)));
    // A null callback is a valid argument and must be accepted.
    EXPECT_EQ(S_OK, pControl->SetMixCallback(nullptr));
    pControl->Release();
    IKorvoAudioMixerStatistics* pStatistics = nullptr;
    ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_PPV_ARGS(&pStatistics)));
    KORVO_MIXER_FILTER_STATISTICS stats = {};
    // The structure states its own size, which has to be filled in before the call.
    stats.cbSize = sizeof(stats);
    EXPECT_EQ(S_OK, pStatistics->GetFilterStatistics(&stats));
    EXPECT_EQ(9, stats.cMixInputs);
    pStatistics->Release();
    // Reaching 0 shows that the references taken for pControl and pStatistics were all given back.
    // This must come before CanUnloadNow, which a living filter would keep from answering S_OK.
    EXPECT_EQ(0u, pFilter->Release());
    EXPECT_EQ(S_OK, module.CanUnloadNow());
}

}  // namespace
