// CSeekingPassThrough on an output pin of a plain CBaseFilter, passing on to
// the fake upstream pin connected to the filter's input: what arrives
// upstream is exactly what the caller passed, what comes back is exactly what
// upstream answered, and the object shares its pin's identity and count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LiveObjectTest.h"
#include "ScriptedPin.h"
#include "TestFilter.h"
#include "TestTypes.h"
#include "dsbase/ComPtr.h"
#include "dsbase/SeekingPassThrough.h"
#include "testkit/FakeSeekingPin.h"
#include "testkit/WaitUntil.h"

namespace dsbase_test {
namespace {

// Limits the wait for the filter's lock and the running time of the reconnection loop below.
constexpr auto kBound = std::chrono::seconds(10);

// An output pin handing out a CSeekingPassThrough to pInput's upstream peer,
// as any output pin of a filter would.
class CSeekingOutputPin : public CScriptedPin {
public:
    // The base class is constructed before m_Seeking, so GetOwner() can already be called in the
    // initializer. Passing the pin's owner is what makes the seeking object share the pin's
    // identity and count instead of having its own.
    CSeekingOutputPin(CTestFilter* pFilter, IPin* pInput)
        : CScriptedPin(pFilter, &pFilter->m_csFilter, L"out", PINDIR_OUTPUT, nullptr),
          m_Seeking(GetOwner(), pInput) {}

    // Only IID_IMediaSeeking is answered from the member; other interfaces, and a null ppv, go on
    // to the base class. GetInterface adds the reference that the caller has to release.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (ppv && IsEqualIID(riid, IID_IMediaSeeking)) {
            return GetInterface(static_cast<IMediaSeeking*>(&m_Seeking), ppv);
        }
        return CScriptedPin::NonDelegatingQueryInterface(riid, ppv);
    }

private:
    // Held by value, so it lives exactly as long as the pin, and repeated queries lead to the same
    // interface pointer.
    CSeekingPassThrough m_Seeking;
};

// One IMediaSeeking call with valid arguments, by name.
struct CSeekingCall {
    const char* name;
    std::function<HRESULT(IMediaSeeking*)> call;
};

// Returns the 17 methods of IMediaSeeking, each as a call that succeeds on argument checks. The
// lambdas run after this function has returned, so the variables they write to are static; that
// also means the calls share them and must not be run from several threads at once.
std::vector<CSeekingCall> EveryMethod() {
    static DWORD dw = 0;
    static GUID format = TIME_FORMAT_MEDIA_TIME;
    static LONGLONG a = 0;
    static LONGLONG b = 0;
    static double rate = 0;
    return {
        {"GetCapabilities", [](IMediaSeeking* p) { return p->GetCapabilities(&dw); }},
        {"CheckCapabilities",
         [](IMediaSeeking* p) {
             // An in/out argument that GetCapabilities also writes to, so it is set again before
             // each call.
             dw = AM_SEEKING_CanSeekAbsolute;
             return p->CheckCapabilities(&dw);
         }},
        {"IsFormatSupported",
         [](IMediaSeeking* p) { return p->IsFormatSupported(&TIME_FORMAT_MEDIA_TIME); }},
        {"QueryPreferredFormat", [](IMediaSeeking* p) { return p->QueryPreferredFormat(&format); }},
        {"GetTimeFormat", [](IMediaSeeking* p) { return p->GetTimeFormat(&format); }},
        {"IsUsingTimeFormat",
         [](IMediaSeeking* p) { return p->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME); }},
        {"SetTimeFormat",
         [](IMediaSeeking* p) { return p->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME); }},
        {"GetDuration", [](IMediaSeeking* p) { return p->GetDuration(&a); }},
        {"GetStopPosition", [](IMediaSeeking* p) { return p->GetStopPosition(&a); }},
        {"GetCurrentPosition", [](IMediaSeeking* p) { return p->GetCurrentPosition(&a); }},
        {"ConvertTimeFormat",
         [](IMediaSeeking* p) {
             return p->ConvertTimeFormat(&a, &TIME_FORMAT_MEDIA_TIME, 5, &TIME_FORMAT_MEDIA_TIME);
         }},
        {"SetPositions",
         [](IMediaSeeking* p) {
             // Other calls in the list leave their results in a, and here it is an input: the
             // position to seek to.
             a = 0;
             return p->SetPositions(&a, AM_SEEKING_AbsolutePositioning, nullptr,
                                    AM_SEEKING_NoPositioning);
         }},
        {"GetPositions", [](IMediaSeeking* p) { return p->GetPositions(&a, &b); }},
        {"GetAvailable", [](IMediaSeeking* p) { return p->GetAvailable(&a, &b); }},
        {"SetRate", [](IMediaSeeking* p) { return p->SetRate(1.0); }},
        {"GetRate", [](IMediaSeeking* p) { return p->GetRate(&rate); }},
        {"GetPreroll", [](IMediaSeeking* p) { return p->GetPreroll(&a); }},
    };
}

// A filter with an input "in" and an output "out" whose seeking passes
// through "in"; the fake upstream is connected to "in" when a test asks.
class SeekingPassThroughTest : public CLiveObjectTest {
protected:
    // The base class runs first so that its count of live objects is taken before the filter and
    // its pins exist. The input pin has to come before the output pin, whose constructor takes it.
    // The final query gives m_seeking a reference that counts on the filter.
    void SetUp() override {
        CLiveObjectTest::SetUp();
        m_filter = ComPtr<CTestFilter>(new CTestFilter);
        m_pIn = m_filter->AddScriptedPin(L"in", PINDIR_INPUT, nullptr);
        m_pOut = m_filter->AddPin<CSeekingOutputPin>(m_filter.Get(), m_pIn);
        ASSERT_EQ(
            m_pOut->QueryInterface(IID_IMediaSeeking,
                                   reinterpret_cast<void**>(m_seeking.ReleaseAndGetAddressOf())),
            S_OK);
    }
    // The order matters. Dropping m_seeking returns its reference to the filter, and disconnecting
    // returns the one held upstream, so the counts checked next are 0 for both fakes and 1 for the
    // filter. The filter goes before the base class compares the number of live objects, or it
    // would be reported as leaked.
    void TearDown() override {
        m_seeking = nullptr;
        // The result is not checked, because several tests end with the input already
        // disconnected.
        m_pIn->Disconnect();
        EXPECT_EQ(m_upstream.RefCount(), 0) << "a reference upstream was kept";
        EXPECT_EQ(m_other.RefCount(), 0);
        EXPECT_EQ(m_filter->RefCount(), 1);
        m_filter = nullptr;
        CLiveObjectTest::TearDown();
    }
    // Plays the upstream's part by offering the connection straight to the input pin. While
    // connected, the input holds one reference on pUpstream.
    void ConnectUpstream(CFakeSeekingPin* pUpstream) {
        const CMediaType type = MakeType(kMajorA);
        ASSERT_EQ(m_pIn->ReceiveConnection(pUpstream, &type), S_OK);
    }

    ComPtr<CTestFilter> m_filter;
    // Plain pointers without a reference: both pins belong to the filter and are valid only as
    // long as it is.
    CScriptedPin* m_pIn = nullptr;
    CSeekingOutputPin* m_pOut = nullptr;
    ComPtr<IMediaSeeking> m_seeking;
    CFakeSeekingPin m_upstream;
    // A second peer, for the tests that move the input from one upstream to another.
    CFakeSeekingPin m_other;
};

TEST_F(SeekingPassThroughTest, WithoutASeekableUpstreamEveryMethodSaysWhy) {
    struct State {
        const char* name;
        bool bConnect;
        bool bUpstreamSeeks;
        // The two causes stay distinguishable for the caller: no peer gives VFW_E_NOT_CONNECTED, a
        // peer that cannot seek gives E_NOTIMPL.
        HRESULT hrExpected;
    };
    const State states[] = {
        {"input not connected", false, true, VFW_E_NOT_CONNECTED},
        {"upstream without IMediaSeeking", true, false, E_NOTIMPL},
    };
    for (const State& state : states) {
        SCOPED_TRACE(state.name);
        m_upstream.m_bOfferSeeking = state.bUpstreamSeeks;
        if (state.bConnect) {
            ConnectUpstream(&m_upstream);
        }
        for (const CSeekingCall& c : EveryMethod()) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.call(m_seeking.Get()), state.hrExpected);
        }
        EXPECT_EQ(m_upstream.CallCount(), 0u);
        // Looking for IMediaSeeking on the peer 17 times must not leave a reference behind.
        EXPECT_EQ(m_upstream.RefCount(), state.bConnect ? 1 : 0) << "only the connection's";
        // Brings the input back to the unconnected state for the next row. In the first row there
        // is nothing to disconnect, so the result is ignored.
        m_pIn->Disconnect();
    }
}

TEST_F(SeekingPassThroughTest, MissingArgumentsAreRefusedBeforeUpstreamIsAsked) {
    ConnectUpstream(&m_upstream);
    LONGLONG t = 0;
    // The methods whose pointer is required. SetRate is absent because it takes no pointer, and
    // SetPositions, GetPositions and GetAvailable because they accept NULL, as the second half of
    // the test shows.
    const CSeekingCall refused[] = {
        {"GetCapabilities", [](IMediaSeeking* p) { return p->GetCapabilities(nullptr); }},
        {"CheckCapabilities", [](IMediaSeeking* p) { return p->CheckCapabilities(nullptr); }},
        {"IsFormatSupported", [](IMediaSeeking* p) { return p->IsFormatSupported(nullptr); }},
        {"QueryPreferredFormat", [](IMediaSeeking* p) { return p->QueryPreferredFormat(nullptr); }},
        {"GetTimeFormat", [](IMediaSeeking* p) { return p->GetTimeFormat(nullptr); }},
        {"IsUsingTimeFormat", [](IMediaSeeking* p) { return p->IsUsingTimeFormat(nullptr); }},
        {"SetTimeFormat", [](IMediaSeeking* p) { return p->SetTimeFormat(nullptr); }},
        {"GetDuration", [](IMediaSeeking* p) { return p->GetDuration(nullptr); }},
        {"GetStopPosition", [](IMediaSeeking* p) { return p->GetStopPosition(nullptr); }},
        {"GetCurrentPosition", [](IMediaSeeking* p) { return p->GetCurrentPosition(nullptr); }},
        {"ConvertTimeFormat",
         [](IMediaSeeking* p) {
             // Only the target is missing; both formats are valid, so E_POINTER can come from
             // nothing else.
             return p->ConvertTimeFormat(nullptr, &TIME_FORMAT_MEDIA_TIME, 1,
                                         &TIME_FORMAT_MEDIA_TIME);
         }},
        {"GetRate", [](IMediaSeeking* p) { return p->GetRate(nullptr); }},
        {"GetPreroll", [](IMediaSeeking* p) { return p->GetPreroll(nullptr); }},
    };
    for (const CSeekingCall& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(m_seeking.Get()), E_POINTER);
    }
    EXPECT_EQ(m_upstream.CallCount(), 0u);

    // Where NULL means "not this one" it goes upstream as it is.
    EXPECT_EQ(m_seeking->GetPositions(nullptr, &t), S_OK);
    EXPECT_EQ(t, m_upstream.m_tStop);
    EXPECT_EQ(m_seeking->GetAvailable(nullptr, nullptr), S_OK);
    EXPECT_EQ(m_seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, nullptr,
                                      AM_SEEKING_NoPositioning),
              S_OK);
    // With both formats NULL the current format stands for source and target alike, so 7 converts
    // to 7.
    EXPECT_EQ(m_seeking->ConvertTimeFormat(&t, nullptr, 7, nullptr), S_OK);
    EXPECT_EQ(t, 7);
    const std::vector<CFakeSeekingPin::CCall> calls = m_upstream.Calls();
    // The elements are indexed next, so a wrong count has to end the test here. The four entries
    // follow the order of the calls above, and the refused calls left none.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].p1, nullptr);
    EXPECT_EQ(calls[0].p2, &t);
    EXPECT_EQ(calls[1].p1, nullptr);
    EXPECT_EQ(calls[1].p2, nullptr);
    EXPECT_EQ(calls[2].p1, nullptr);
    EXPECT_EQ(calls[2].p2, nullptr);
    EXPECT_EQ(calls[3].p2, nullptr);
    EXPECT_EQ(calls[3].p3, nullptr);
}

TEST_F(SeekingPassThroughTest, TimeFormatsAreUpstreamsAndChangeItsPositions) {
    ConnectUpstream(&m_upstream);
    GUID format = GUID_NULL;
    EXPECT_EQ(m_seeking->QueryPreferredFormat(&format), S_OK);
    EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_MEDIA_TIME));
    EXPECT_EQ(m_seeking->IsFormatSupported(&TIME_FORMAT_SAMPLE), S_OK);
    EXPECT_EQ(m_seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
    // A refused format must leave the old one in force, which the next line reads from the fake
    // directly.
    EXPECT_EQ(m_seeking->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG) << "upstream's refusal";
    EXPECT_TRUE(IsEqualGUID(m_upstream.TimeFormat(), TIME_FORMAT_MEDIA_TIME));

    EXPECT_EQ(m_seeking->SetTimeFormat(&TIME_FORMAT_SAMPLE), S_OK);
    EXPECT_TRUE(IsEqualGUID(m_upstream.TimeFormat(), TIME_FORMAT_SAMPLE));
    EXPECT_EQ(m_seeking->GetTimeFormat(&format), S_OK);
    EXPECT_TRUE(IsEqualGUID(format, TIME_FORMAT_SAMPLE));
    EXPECT_EQ(m_seeking->IsUsingTimeFormat(&TIME_FORMAT_SAMPLE), S_OK);
    EXPECT_EQ(m_seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_FALSE);
    LONGLONG duration = 0;
    EXPECT_EQ(m_seeking->GetDuration(&duration), S_OK);
    // The same five seconds as before, now counted in samples because the current format has
    // changed.
    EXPECT_EQ(duration, 5 * CFakeSeekingPin::kSamplesPerSecond);

    // Conversions in both directions and with the current format implied.
    struct Conversion {
        const char* name;
        // NULL stands for the current format, which is samples since the SetTimeFormat call above.
        const GUID* pTarget;
        LONGLONG source;
        const GUID* pSource;
        LONGLONG expected;
    };
    // Media time counts units of 100 ns, 10000000 to the second, and the fake runs at 1000 samples
    // per second, so one sample is 10000 units: 250 samples give 2500000, and 30000000 units give
    // 3000 samples.
    const Conversion conversions[] = {
        {"samples to media time", &TIME_FORMAT_MEDIA_TIME, 250, &TIME_FORMAT_SAMPLE, 2500000},
        {"media time to samples", &TIME_FORMAT_SAMPLE, 30000000, &TIME_FORMAT_MEDIA_TIME, 3000},
        {"media time to the current format", nullptr, 10000000, &TIME_FORMAT_MEDIA_TIME, 1000},
        {"the current format to media time", &TIME_FORMAT_MEDIA_TIME, 2, nullptr, 20000},
    };
    for (const Conversion& c : conversions) {
        SCOPED_TRACE(c.name);
        // Each row expects exactly one recorded call, so those of earlier rows are cleared.
        m_upstream.ClearCalls();
        LONGLONG target = -1;
        EXPECT_EQ(m_seeking->ConvertTimeFormat(&target, c.pTarget, c.source, c.pSource), S_OK);
        EXPECT_EQ(target, c.expected);
        const std::vector<CFakeSeekingPin::CCall> calls = m_upstream.Calls();
        ASSERT_EQ(calls.size(), 1u);
        // The address is the caller's own variable, so upstream writes the result there without an
        // intermediate copy.
        EXPECT_EQ(calls[0].p1, &target);
        EXPECT_EQ(calls[0].p2, c.pTarget);
        EXPECT_EQ(calls[0].p3, c.pSource);
        EXPECT_EQ(calls[0].llValue, c.source);
    }
}

TEST_F(SeekingPassThroughTest, CapabilitiesAreUpstreamsWithItsAnswers) {
    ConnectUpstream(&m_upstream);
    m_upstream.m_dwCapabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration;
    DWORD dw = 0;
    EXPECT_EQ(m_seeking->GetCapabilities(&dw), S_OK);
    EXPECT_EQ(dw, m_upstream.m_dwCapabilities);

    struct Check {
        const char* name;
        DWORD dwAsked;
        HRESULT hrExpected;
        // What remains in the caller's variable: the asked bits that upstream has. Asking for
        // CanSeekAbsolute and CanPlayBackwards leaves only CanSeekAbsolute and returns S_FALSE.
        DWORD dwLeft;
    };
    const Check checks[] = {
        {"all of them", AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration, S_OK,
         AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration},
        {"some of them", AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanPlayBackwards, S_FALSE,
         AM_SEEKING_CanSeekAbsolute},
        {"none of them", AM_SEEKING_CanDoSegments, E_FAIL, 0},
    };
    for (const Check& c : checks) {
        SCOPED_TRACE(c.name);
        // The previous check may have cleared bits in dw, so every row starts from its own
        // request.
        dw = c.dwAsked;
        EXPECT_EQ(m_seeking->CheckCapabilities(&dw), c.hrExpected);
        EXPECT_EQ(dw, c.dwLeft);
    }
}

// Every combination of the positioning bits and the four modifiers, for the
// current and the stop position: upstream gets the very pointers and flags,
// the caller gets upstream's result and whatever upstream wrote back.
TEST_F(SeekingPassThroughTest, SetPositionsPassesEveryFlagCombinationUnchanged) {
    ConnectUpstream(&m_upstream);
    const HRESULT results[] = {S_OK, S_FALSE, E_INVALIDARG, VFW_E_WRONG_STATE};
    int iCase = 0;
    // Six bits make 64 values: two for the positioning mode and four modifiers. Both positions
    // together give 64 * 64 = 4096 combinations.
    for (DWORD dwCurrent = 0; dwCurrent < 0x40; ++dwCurrent) {
        for (DWORD dwStop = 0; dwStop < 0x40; ++dwStop, ++iCase) {
            SCOPED_TRACE(::testing::Message() << "current flags 0x" << std::hex << dwCurrent
                                              << ", stop flags 0x" << dwStop);
            m_upstream.ClearCalls();
            // An earlier combination may have moved the fake's positions, so both are put back to
            // the values that the expectations below are computed from.
            m_upstream.m_tCurrent = 1000;
            m_upstream.m_tStop = 9000;
            // The results take turns, failures included. What upstream wrote back has to reach the
            // caller whichever of them it returns.
            const HRESULT hrUpstream = results[iCase % 4];
            m_upstream.m_hrSetPositions = hrUpstream;
            LONGLONG current = 300;
            LONGLONG stop = 4000;
            // An ASSERT, so that a broken call ends the test at the first combination instead of
            // reporting thousands.
            ASSERT_EQ(m_seeking->SetPositions(&current, dwCurrent, &stop, dwStop), hrUpstream);

            const std::vector<CFakeSeekingPin::CCall> calls = m_upstream.Calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].p1, &current);
            EXPECT_EQ(calls[0].p2, &stop);
            EXPECT_EQ(calls[0].dw1, dwCurrent);
            EXPECT_EQ(calls[0].dw2, dwStop);
            // The fake writes the reached position back on ReturnTime with a
            // positioning mode it applies; otherwise the caller's value stays.
            const DWORD modeCurrent = dwCurrent & AM_SEEKING_PositioningBitsMask;
            // Incremental positioning is left out because the fake does not apply it to the
            // current position; the caller's 300 then stays even with ReturnTime.
            const bool bCurrentWritten = (dwCurrent & AM_SEEKING_ReturnTime) &&
                                         (modeCurrent == AM_SEEKING_AbsolutePositioning ||
                                          modeCurrent == AM_SEEKING_RelativePositioning);
            // The position the fake ends up at: 1000 + 300 = 1300 for relative, 300 for absolute,
            // the old 1000 otherwise. It is needed even when it is not written back, since an
            // incremental stop is counted from it.
            const LONGLONG expectedCurrent =
                modeCurrent == AM_SEEKING_RelativePositioning
                    ? 1300
                    : (modeCurrent == AM_SEEKING_AbsolutePositioning ? 300 : 1000);
            EXPECT_EQ(current, bCurrentWritten ? expectedCurrent : 300);
            const DWORD modeStop = dwStop & AM_SEEKING_PositioningBitsMask;
            const bool bStopWritten =
                (dwStop & AM_SEEKING_ReturnTime) && modeStop != AM_SEEKING_NoPositioning;
            LONGLONG expectedStop = 9000;
            if (modeStop == AM_SEEKING_AbsolutePositioning) {
                expectedStop = 4000;
            } else if (modeStop == AM_SEEKING_RelativePositioning) {
                // Relative to the old stop position: 9000 + 4000.
                expectedStop = 13000;
            } else if (modeStop == AM_SEEKING_IncrementalPositioning) {
                // Counted from the new current position, so the result depends on both modes: 5300
                // after a relative move of the current position, 4300 after an absolute one, 5000
                // if it did not move.
                expectedStop = expectedCurrent + 4000;
            }
            EXPECT_EQ(stop, bStopWritten ? expectedStop : 4000);
        }
    }
}

TEST_F(SeekingPassThroughTest, PositionsDurationRateAndPrerollAreUpstreams) {
    ConnectUpstream(&m_upstream);
    // The values all differ, so a method forwarded to the wrong one upstream would show up in the
    // result.
    m_upstream.m_tDuration = 71;
    m_upstream.m_tCurrent = 23;
    m_upstream.m_tStop = 59;
    m_upstream.m_tPreroll = 5;
    m_upstream.m_dRate = 1.5;
    LONGLONG a = -1;
    LONGLONG b = -1;
    double rate = 0;
    EXPECT_EQ(m_seeking->GetDuration(&a), S_OK);
    EXPECT_EQ(a, 71);
    EXPECT_EQ(m_seeking->GetCurrentPosition(&a), S_OK);
    EXPECT_EQ(a, 23);
    EXPECT_EQ(m_seeking->GetStopPosition(&a), S_OK);
    EXPECT_EQ(a, 59);
    EXPECT_EQ(m_seeking->GetPositions(&a, &b), S_OK);
    EXPECT_EQ(a, 23);
    EXPECT_EQ(b, 59);
    EXPECT_EQ(m_seeking->GetAvailable(&a, &b), S_OK);
    // The fake reports everything from 0 to its duration as available.
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 71);
    EXPECT_EQ(m_seeking->GetPreroll(&a), S_OK);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(m_seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 1.5);
    EXPECT_EQ(m_seeking->SetRate(-2.0), E_INVALIDARG) << "upstream's refusal";
    EXPECT_EQ(m_seeking->SetRate(0.5), S_OK);
    EXPECT_EQ(m_seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, 0.5);

    // Whatever upstream answers comes back, success codes included.
    const HRESULT answers[] = {S_FALSE, E_NOTIMPL, VFW_E_WRONG_STATE, E_FAIL};
    for (HRESULT hr : answers) {
        SCOPED_TRACE(::testing::Message() << "upstream answers 0x" << std::hex << hr);
        // Makes the fake give this answer for each method, so that a wrapper which turned S_FALSE
        // into S_OK, or one error into another, would be caught.
        m_upstream.m_hrEvery = hr;
        for (const CSeekingCall& c : EveryMethod()) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.call(m_seeking.Get()), hr);
        }
    }
    m_upstream.m_hrEvery = S_OK;
}

TEST_F(SeekingPassThroughTest, SharesThePinsIdentityAndCountAndKeepsNothingUpstream) {
    // Identity: IMediaSeeking leads back to the pin and its IUnknown.
    ComPtr<IPin> pin;
    ASSERT_EQ(
        m_seeking->QueryInterface(IID_IPin, reinterpret_cast<void**>(pin.ReleaseAndGetAddressOf())),
        S_OK);
    EXPECT_EQ(pin.Get(), static_cast<IPin*>(m_pOut));
    ComPtr<IUnknown> fromSeeking;
    ComPtr<IUnknown> fromPin;
    ASSERT_EQ(m_seeking->QueryInterface(
                  IID_IUnknown, reinterpret_cast<void**>(fromSeeking.ReleaseAndGetAddressOf())),
              S_OK);
    ASSERT_EQ(m_pOut->QueryInterface(IID_IUnknown,
                                     reinterpret_cast<void**>(fromPin.ReleaseAndGetAddressOf())),
              S_OK);
    // COM requires a query for IID_IUnknown to give the same pointer from any interface of one
    // object; callers compare objects that way.
    EXPECT_EQ(fromSeeking.Get(), fromPin.Get());
    ComPtr<IMediaSeeking> again;
    ASSERT_EQ(pin->QueryInterface(IID_IMediaSeeking,
                                  reinterpret_cast<void**>(again.ReleaseAndGetAddressOf())),
              S_OK);
    EXPECT_EQ(again.Get(), m_seeking.Get());
    // These references count on the filter too and have to be gone before its count is checked.
    pin = nullptr;
    fromSeeking = nullptr;
    fromPin = nullptr;
    again = nullptr;

    // Count: the filter's. The fixture holds the filter and m_seeking.
    EXPECT_EQ(m_filter->RefCount(), 2);
    // AddRef through the seeking interface returns the filter's own count, 2 to 3, and Release
    // brings it back.
    EXPECT_EQ(m_seeking->AddRef(), 3u);
    EXPECT_EQ(m_filter->RefCount(), 3);
    EXPECT_EQ(m_seeking->Release(), 2u);

    // Upstream: only the connection holds a reference between calls, and a
    // reconnected input answers with its new peer at once.
    ConnectUpstream(&m_upstream);
    LONGLONG duration = 0;
    ASSERT_EQ(m_seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(m_upstream.RefCount(), 1);
    ASSERT_EQ(m_pIn->Disconnect(), S_OK);
    EXPECT_EQ(m_upstream.RefCount(), 0);
    EXPECT_EQ(m_seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);
    m_other.m_tDuration = 42;
    ConnectUpstream(&m_other);
    ASSERT_EQ(m_seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 42);
    // Still the single GetDuration from before the disconnection: neither the unconnected call nor
    // the one answered by m_other reached the old peer.
    EXPECT_EQ(m_upstream.CallCount(), 1u);

    // A reference to IMediaSeeking alone keeps the filter and its pins.
    CTestFilter* const pFilter = m_filter.Get();
    // Detach hands over the pointer without releasing it. After the filter's own reference is
    // dropped on the next line the count goes from 2 to 1, and pKept alone keeps pFilter valid.
    IMediaSeeking* const pKept = m_seeking.Detach();
    m_filter.Detach()->Release();
    EXPECT_EQ(pFilter->RefCount(), 1);
    EXPECT_EQ(pKept->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 42);
    // Gives the fixture its reference back, 1 to 2, before pKept is released. TearDown then finds
    // a live filter with a count of 1.
    m_filter = ComPtr<CTestFilter>(pFilter);
    EXPECT_EQ(pKept->Release(), 1u);
}

// A seek upstream flushes back through the filter from upstream's own
// threads, which take the filter's lock: the call upstream must be made with
// that lock free. Here upstream's SetPositions waits (bounded) for another
// thread to take the filter's lock, as a parser waits for its streaming thread.
TEST_F(SeekingPassThroughTest, CallsUpstreamWithTheFiltersLockFree) {
    ConnectUpstream(&m_upstream);
    std::atomic<bool> bLockTaken{false};
    // The fake runs this while the forwarded call is still in progress, which is the moment at
    // which the lock must be free.
    m_upstream.m_onCall = [&](const std::string& method) {
        if (method != "SetPositions") {
            return;
        }
        // A thread of its own is needed, because a critical section lets the thread that owns it
        // enter again: trying the lock on the calling thread would prove nothing.
        std::future<void> other = std::async(std::launch::async, [&] {
            CAutoLock lock(&m_filter->m_csFilter);
            bLockTaken = true;
        });
        if (other.wait_for(kBound) != std::future_status::ready) {
            ADD_FAILURE() << "the filter's lock was held across the call upstream";
        }
        // A future from std::async waits for its thread when destroyed: the
        // lock is free once SetPositions has returned.
    };
    LONGLONG start = 0;
    EXPECT_EQ(m_seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                      AM_SEEKING_NoPositioning),
              S_OK);
    // Also shows that the hook ran at all; without it the test could pass having checked nothing.
    EXPECT_TRUE(bLockTaken);
    // The hook refers to local variables by reference, so it is removed before they go out of
    // scope.
    m_upstream.m_onCall = nullptr;
}

// Application threads seek while another thread reconnects the input to one
// upstream and then the other (the filter is stopped). Every answer is the
// one of a connected peer or VFW_E_NOT_CONNECTED, and no reference upstream
// survives; ThreadSanitizer watches the peer hand-over.
TEST_F(SeekingPassThroughTest, CallsRacingAReconnectionSeeEitherPeerOrNone) {
    // Different durations, so that an answer can be matched to one of the two peers.
    m_upstream.m_tDuration = 11;
    m_other.m_tDuration = 22;
    std::atomic<bool> bStop{false};
    std::atomic<int> cUnexpected{0};
    std::atomic<int> cCalls{0};
    // The seekers only count what they see; the result is judged on the main thread after the
    // join. A duration other than 11 or 22, or any error but VFW_E_NOT_CONNECTED, counts as
    // unexpected.
    auto seeker = [&] {
        while (!bStop) {
            LONGLONG duration = 0;
            const HRESULT hr = m_seeking->GetDuration(&duration);
            const bool bExpected =
                (hr == S_OK && (duration == 11 || duration == 22)) || hr == VFW_E_NOT_CONNECTED;
            cUnexpected += bExpected ? 0 : 1;
            ++cCalls;
        }
    };
    std::thread a(seeker);
    std::thread b(seeker);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    const CMediaType type = MakeType(kMajorA);
    // Ends after 2000 rounds or at the deadline, whichever comes first. Even rounds connect
    // m_upstream, odd ones m_other, and each round disconnects again, so the seekers can also meet
    // an input without a peer.
    for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < deadline; ++i) {
        CFakeSeekingPin* const pPeer = (i % 2) ? &m_other : &m_upstream;
        // No ASSERT while the seekers run: they must be joined first.
        const bool bCycled =
            m_pIn->ReceiveConnection(pPeer, &type) == S_OK && m_pIn->Disconnect() == S_OK;
        // Leaves the loop but not the test: destroying a std::thread that has not been joined
        // terminates the process.
        if (!bCycled) {
            ADD_FAILURE() << "reconnection " << i << " failed";
            break;
        }
    }
    // Makes sure the seekers really got to run, even if the loop finished quickly. EXPECT rather
    // than ASSERT, so that the joins below are still reached.
    EXPECT_TRUE(WaitUntil([&] { return cCalls.load() > 100; }));
    bStop = true;
    a.join();
    b.join();
    EXPECT_EQ(cUnexpected.load(), 0);
    // Checked after the join, when no call can still be holding a reference for its duration.
    EXPECT_EQ(m_upstream.RefCount(), 0);
    EXPECT_EQ(m_other.RefCount(), 0);
}

}  // namespace
}  // namespace dsbase_test
