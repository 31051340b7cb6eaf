// The figures a host reads through IKorvoAudioMixerStatistics: the
// interface's refusals and defaults, the exact counts of a known run with
// every removal counted by its cause, waits and holds within the bounds the
// test sets, a reset that starts every sum and maximum again, and readers
// and resets racing live streams.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <future>
#include <vector>

#include "testkit/RecordingMixCallback.h"
#include "testkit/SummingMixCallback.h"
#include "MixerGraph.h"
#include "testkit/MediaTypes.h"

namespace {

constexpr LONG kBytes = 400;

ComPtr<IKorvoAudioMixerStatistics> StatisticsOf(IBaseFilter* pFilter) {
    ComPtr<IKorvoAudioMixerStatistics> statistics;
    if (pFilter) {
        pFilter->QueryInterface(IID_IKorvoAudioMixerStatistics,
                                reinterpret_cast<void**>(statistics.ReleaseAndGetAddressOf()));
    }
    return statistics;
}

// The main path and mixing inputs 0 .. cInputs - 1 connected, each source
// with cSamples numbered buffers, the filter paused.
struct CStatsBench {
    void Build(int cInputs, int cSamples = 8) {
        ASSERT_TRUE(g.Mixer());
        ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(9, 0, cSamples, kBytes)));
        for (int k = 0; k < cInputs; ++k) {
            ASSERT_EQ(S_OK,
                      g.ConnectMixSource(k, MakePcmType(), MixSamples(k, 0, cSamples, kBytes)));
        }
        ASSERT_EQ(S_OK, g.Graph()->Pause());
        statistics = StatisticsOf(g.MixerFilter());
        ASSERT_TRUE(statistics);
    }
    HRESULT Feed(int k, size_t seq) { return g.MixSource(k)->Deliver(seq); }
    std::future<HRESULT> FeedAsync(int k, size_t seq) {
        return std::async(std::launch::async, [this, k, seq] { return Feed(k, seq); });
    }
    std::future<HRESULT> MainAsync(size_t i) { return g.DeliverMainAsync(i); }
    HRESULT Main(size_t i) { return g.DeliverMain(i); }

    CMixerGraph g;
    CRecordingCallback callback;
    ComPtr<IKorvoAudioMixerStatistics> statistics;
};

class MixerStatistics : public ::testing::Test, public CStatsBench {};

// Every buffer queued was mixed, discarded, dropped or is pending.
void ExpectEveryBufferAccountedFor(const KORVO_MIXER_INPUT_STATISTICS& s) {
    EXPECT_EQ(s.cQueued, s.cMixed + s.cDiscarded + DroppedBuffers(s) + s.cPending);
}

TEST(MixerStatisticsInterface, RefusesBadArgumentsAndAnswersEveryInputAndTheDefaults) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ComPtr<IKorvoAudioMixerStatistics> statistics = StatisticsOf(filter.Get());
    ASSERT_TRUE(statistics);

    EXPECT_EQ(E_POINTER, statistics->GetFilterStatistics(NULL));
    EXPECT_EQ(E_POINTER, statistics->GetInputStatistics(0, NULL));
    KORVO_MIXER_FILTER_STATISTICS filterStats = {};
    filterStats.cbSize = sizeof(filterStats) - 1;
    EXPECT_EQ(E_INVALIDARG, statistics->GetFilterStatistics(&filterStats));
    KORVO_MIXER_INPUT_STATISTICS inputStats = {};
    inputStats.cbSize = sizeof(inputStats);
    for (LONG k : {-1, 9, 1000}) {
        EXPECT_EQ(E_INVALIDARG, statistics->GetInputStatistics(k, &inputStats)) << "input " << k;
    }

    // The sizes a caller may know: a host built against the first version
    // (without the wait in progress) is answered just the members it knows,
    // one built against a later, larger structure learns how much was
    // filled; nothing beyond that is written, nothing at all on a refusal.
    constexpr DWORD kFirst = offsetof(KORVO_MIXER_INPUT_STATISTICS, rtWaitingNow);
    constexpr DWORD kOurs = sizeof(KORVO_MIXER_INPUT_STATISTICS);
    constexpr DWORD kTail = 16;
    const struct {
        const char* pszWhat;
        DWORD cbSize;
        HRESULT hr;
        DWORD cbFilled;
    } sizes[] = {
        {"a DWORD only", 4, E_INVALIDARG, 0},
        {"one byte short of the first version", kFirst - 1, E_INVALIDARG, 0},
        {"the first version", kFirst, S_OK, kFirst},
        {"this header's", kOurs, S_OK, kOurs},
        {"a later, larger one", kOurs + kTail, S_OK, kOurs},
    };
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.pszWhat);
        // Every input answers, none is created for it, and a new one has all
        // zero.
        for (LONG k = 0; k < 9; ++k) {
            SCOPED_TRACE(::testing::Message() << "input " << k);
            std::vector<BYTE> buffer(kOurs + kTail, 0xAB);
            auto* const pStats = reinterpret_cast<KORVO_MIXER_INPUT_STATISTICS*>(buffer.data());
            pStats->cbSize = size.cbSize;
            ASSERT_EQ(size.hr, statistics->GetInputStatistics(k, pStats));
            if (FAILED(size.hr)) {
                EXPECT_EQ(size.cbSize, pStats->cbSize);
                EXPECT_EQ(std::vector<BYTE>(buffer.size() - sizeof(DWORD), 0xAB),
                          std::vector<BYTE>(buffer.begin() + sizeof(DWORD), buffer.end()));
                continue;
            }
            EXPECT_EQ(size.cbFilled, pStats->cbSize);
            KORVO_MIXER_INPUT_STATISTICS zero = {};
            zero.cbSize = size.cbFilled;
            EXPECT_EQ(0, std::memcmp(&zero, pStats, size.cbFilled));
            EXPECT_EQ(std::vector<BYTE>(buffer.size() - size.cbFilled, 0xAB),
                      std::vector<BYTE>(buffer.begin() + size.cbFilled, buffer.end()));
        }
    }
    EXPECT_EQ(0, pMixer->MixPinCount());

    filterStats.cbSize = sizeof(filterStats);
    ASSERT_EQ(S_OK, statistics->GetFilterStatistics(&filterStats));
    EXPECT_EQ(9, filterStats.cMixInputs);
    EXPECT_EQ(0, filterStats.cConnectedMixInputs);
    EXPECT_FALSE(filterStats.bCallbackRegistered);
    EXPECT_EQ(10000000, filterStats.llUnitsPerSecond);
    EXPECT_EQ(0, filterStats.cPasses);
    EXPECT_EQ(0, filterStats.rtLongestPassWait);

    // The settings: defaults, then each value read back as set.
    EXPECT_EQ(E_POINTER, statistics->GetMaxWait(NULL));
    EXPECT_EQ(E_POINTER, statistics->GetStrictFormat(NULL));
    DWORD dwMaxWait = 0;
    ASSERT_EQ(S_OK, statistics->GetMaxWait(&dwMaxWait));
    EXPECT_EQ(INFINITE, dwMaxWait);
    BOOL bStrict = TRUE;
    ASSERT_EQ(S_OK, statistics->GetStrictFormat(&bStrict));
    EXPECT_FALSE(bStrict);
    for (DWORD dw : {DWORD{0}, DWORD{250}, DWORD{INFINITE - 1}, DWORD{INFINITE}}) {
        ASSERT_EQ(S_OK, statistics->SetMaxWait(dw));
        ASSERT_EQ(S_OK, statistics->GetMaxWait(&dwMaxWait));
        EXPECT_EQ(dw, dwMaxWait);
    }
    for (BOOL b : {TRUE, FALSE, BOOL{2}}) {
        ASSERT_EQ(S_OK, statistics->SetStrictFormat(b));
        ASSERT_EQ(S_OK, statistics->GetStrictFormat(&bStrict));
        EXPECT_EQ(b ? TRUE : FALSE, bStrict);
    }
}

// One run whose every step is known: mixed, discarded by a pass without a
// callback, dropped by a flush of the input and by the stop, end-of-stream
// as it stands, and the filter's passes and deliveries.
TEST_F(MixerStatistics, KnownRunCountsEveryBufferByWhatBecameOfIt) {
    Build(2);
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    ASSERT_EQ(S_OK, Feed(0, 0));
    ASSERT_EQ(S_OK, Feed(0, 1));
    ASSERT_EQ(S_OK, Feed(1, 0));
    ASSERT_EQ(S_OK, Main(0));  // mixes 0:0 and 1:0
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(NULL));
    ASSERT_EQ(S_OK, Main(1));  // discards 0:1
    ASSERT_EQ(S_OK, Feed(1, 1));
    ASSERT_EQ(S_OK, Feed(1, 2));
    ASSERT_EQ(S_OK, g.MixSource(1)->DeliverBeginFlush());  // drops 1:1 and 1:2
    ASSERT_EQ(S_OK, g.MixSource(1)->DeliverEndFlush());
    ASSERT_EQ(S_OK, Feed(0, 2));
    ASSERT_EQ(S_OK, Feed(1, 3));
    ASSERT_EQ(S_OK, g.MixPin(0)->EndOfStream());

    KORVO_MIXER_INPUT_STATISTICS s0 = g.InputStats(0);
    KORVO_MIXER_INPUT_STATISTICS s1 = g.InputStats(1);
    EXPECT_TRUE(s0.bConnected);
    EXPECT_TRUE(s0.bEndOfStream);
    EXPECT_FALSE(s1.bEndOfStream);
    EXPECT_EQ(1, s0.cPending);
    EXPECT_EQ(1, s1.cPending);
    EXPECT_EQ(3, s0.cQueued);
    EXPECT_EQ(4, s1.cQueued);
    EXPECT_EQ(1, s0.cMixed);
    EXPECT_EQ(1, s1.cMixed);
    EXPECT_EQ(1, s0.cDiscarded);
    EXPECT_EQ(0, s1.cDiscarded);
    EXPECT_EQ(0, s0.cDroppedByFlush);
    EXPECT_EQ(2, s1.cDroppedByFlush);
    EXPECT_EQ(0, s0.cFlushes);
    EXPECT_EQ(1, s1.cFlushes);
    for (const KORVO_MIXER_INPUT_STATISTICS* p : {&s0, &s1}) {
        // Every buffer was there when its pass came.
        EXPECT_EQ(0, p->cWaits);
        EXPECT_EQ(0, p->rtLongestWait);
        EXPECT_EQ(0, p->cHolds);
        EXPECT_EQ(0, p->cLate);
        EXPECT_EQ(0, p->cDroppedLate);
        ExpectEveryBufferAccountedFor(*p);
    }
    KORVO_MIXER_FILTER_STATISTICS f = g.FilterStats();
    EXPECT_EQ(2, f.cConnectedMixInputs);
    EXPECT_FALSE(f.bCallbackRegistered);
    EXPECT_EQ(2, f.cPasses);
    EXPECT_EQ(2, f.cDelivered);
    EXPECT_EQ(1, f.cCopyPathPasses);
    EXPECT_EQ(0, f.rtLongestPassWait);

    // The stop drops what is pending and clears end-of-stream; the
    // disconnection then finds nothing left to drop.
    ASSERT_EQ(S_OK, g.Graph()->Stop());
    ASSERT_EQ(S_OK, g.Graph()->Disconnect(MixerPin(g.Mixer(), 3)));
    ASSERT_EQ(S_OK, g.Graph()->Disconnect(g.MixSource(1)->OutputPin()));
    s0 = g.InputStats(0);
    s1 = g.InputStats(1);
    EXPECT_FALSE(s0.bEndOfStream);
    EXPECT_TRUE(s0.bConnected);
    EXPECT_FALSE(s1.bConnected);
    EXPECT_EQ(1, s0.cDroppedByStop);
    EXPECT_EQ(1, s1.cDroppedByStop);
    EXPECT_EQ(0, s1.cDroppedByDisconnection);
    ExpectEveryBufferAccountedFor(s0);
    ExpectEveryBufferAccountedFor(s1);
    f = g.FilterStats();
    EXPECT_EQ(1, f.cConnectedMixInputs);
    EXPECT_EQ(2, f.cPasses);
}

// A pass is counted whether or not its sample goes out: not when downstream
// refuses it, nor when a flush of the main input cut the pass short.
TEST_F(MixerStatistics, OnlyOutputSamplesDownstreamTookCountAsDelivered) {
    Build(1);
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    g.Sink()->SetReceiveResult(E_FAIL);
    ASSERT_EQ(S_OK, Feed(0, 0));
    EXPECT_EQ(E_FAIL, Main(0));
    KORVO_MIXER_FILTER_STATISTICS f = g.FilterStats();
    EXPECT_EQ(1, f.cPasses);
    EXPECT_EQ(0, f.cDelivered);
    EXPECT_EQ(1, g.InputStats(0).cMixed);  // the pass itself went through

    g.Sink()->SetReceiveResult(S_OK);
    std::future<HRESULT> pass = MainAsync(1);
    ASSERT_TRUE(StillHeld(pass));  // waiting for input 0
    ASSERT_EQ(S_OK, g.MainSource()->DeliverBeginFlush());
    ASSERT_TRUE(ReadyWithin(pass));
    EXPECT_EQ(S_FALSE, pass.get());
    ASSERT_EQ(S_OK, g.MainSource()->DeliverEndFlush());
    f = g.FilterStats();
    EXPECT_EQ(2, f.cPasses);
    EXPECT_EQ(0, f.cDelivered);
    // It waited, and that wait is counted like any other.
    EXPECT_EQ(1, g.InputStats(0).cWaits);

    ASSERT_EQ(S_OK, Feed(0, 1));
    ASSERT_EQ(S_OK, Main(2));
    EXPECT_EQ(1, g.FilterStats().cDelivered);
}

// The time from just before a call is made to just after it returns, in the
// figures' units: what any wait inside the call can have lasted at most.
template <class Call>
LONGLONG Bracket(Call call) {
    using Units = std::chrono::duration<LONGLONG, std::ratio<1, 10000000>>;
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration_cast<Units>(std::chrono::steady_clock::now() - start).count();
}

// The pass waits for a buffer the test holds back, and a third Receive is
// held until a pass frees a slot: each is counted once, with a duration
// within the time the test saw the call take (how much of it the thread spent
// starting is the scheduler's), and the pass's wait is that wait. That a
// wait lasts as long as it must is shown where the filter's own budget ends
// it (MixerWaitLimit).
TEST_F(MixerStatistics, AWaitAndAHoldAreCountedWithTheirDurations) {
    Build(1);
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    const LONGLONG rtPass = Bracket([&] {
        std::future<HRESULT> pass = MainAsync(0);
        ASSERT_TRUE(StillHeld(pass));
        ASSERT_EQ(S_OK, Feed(0, 0));
        ASSERT_TRUE(ReadyWithin(pass));
        ASSERT_EQ(S_OK, pass.get());
    });
    KORVO_MIXER_INPUT_STATISTICS s = g.InputStats(0);
    EXPECT_EQ(1, s.cWaits);
    EXPECT_GT(s.rtWaited, 0);
    EXPECT_LE(s.rtWaited, rtPass);
    EXPECT_EQ(s.rtWaited, s.rtLongestWait);
    EXPECT_EQ(0, s.cHolds);
    const KORVO_MIXER_FILTER_STATISTICS f = g.FilterStats();
    EXPECT_EQ(s.rtWaited, f.rtLongestPassWait);

    ASSERT_EQ(S_OK, Feed(0, 1));
    ASSERT_EQ(S_OK, Feed(0, 2));
    const LONGLONG rtThird = Bracket([&] {
        std::future<HRESULT> third = FeedAsync(0, 3);
        ASSERT_TRUE(StillHeld(third));
        ASSERT_EQ(S_OK, Main(1));
        ASSERT_TRUE(ReadyWithin(third));
        ASSERT_EQ(S_OK, third.get());
    });
    s = g.InputStats(0);
    EXPECT_EQ(1, s.cHolds);
    EXPECT_GT(s.rtHeld, 0);
    EXPECT_LE(s.rtHeld, rtThird);
    EXPECT_EQ(s.rtHeld, s.rtLongestHold);
    EXPECT_EQ(1, s.cWaits);  // the second pass found its buffer
}

// A few milliseconds in the figures' units: a wait in progress that long has
// been seen growing, not merely begun.
constexpr LONGLONG kAFewMilliseconds = 5 * 10000;

// Reads input k's wait in progress until it is above rtAbove (true) or the
// deadline passes (false); *prtSeen is the last reading. Nothing signals how
// long a wait has lasted, so this polls, bounded.
bool WaitInProgressPasses(const CMixerGraph& g, int k, LONGLONG rtAbove, LONGLONG* prtSeen) {
    return WaitUntil(
        [&] {
            *prtSeen = g.InputStats(k).rtWaitingNow;
            return *prtSeen > rtAbove;
        },
        kDeadline);
}

// The pass mixes input 0 and then waits for input 1, whose source holds its
// buffer back: the wait shows as it goes, on input 1 only, and grows; a reset
// leaves it alone (it holds now, like the pending count); once the buffer
// comes it is 0 again and the wait is counted among the waits, with at least
// the time seen in progress.
TEST_F(MixerStatistics, AWaitInProgressGrowsOnTheAwaitedInputOnlyUntilItsBufferComes) {
    Build(2);
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    ASSERT_EQ(S_OK, Feed(0, 0));
    LONGLONG rtSeen = 0;
    const LONGLONG rtPass = Bracket([&] {
        std::future<HRESULT> pass = MainAsync(0);
        EXPECT_TRUE(WaitInProgressPasses(g, 1, kAFewMilliseconds, &rtSeen)) << rtSeen;
        const KORVO_MIXER_INPUT_STATISTICS s0 = g.InputStats(0);
        const KORVO_MIXER_INPUT_STATISTICS s1 = g.InputStats(1);
        EXPECT_EQ(0, s0.rtWaitingNow);
        EXPECT_EQ(0, s0.cWaits);
        // Until it ends the wait is nowhere else in the figures.
        EXPECT_EQ(0, s1.cWaits);
        EXPECT_EQ(0, s1.rtWaited);
        EXPECT_EQ(0, s1.rtLongestWait);
        EXPECT_EQ(0, g.FilterStats().rtLongestPassWait);
        EXPECT_TRUE(WaitInProgressPasses(g, 1, s1.rtWaitingNow, &rtSeen)) << "not growing";

        EXPECT_EQ(S_OK, statistics->ResetStatistics());
        const LONGLONG rtBeforeReset = rtSeen;
        rtSeen = g.InputStats(1).rtWaitingNow;
        EXPECT_GE(rtSeen, rtBeforeReset) << "the reset moved the wait in progress";
        EXPECT_EQ(0, g.InputStats(0).rtWaitingNow);

        EXPECT_FALSE(ReadyWithin(pass, std::chrono::milliseconds(0))) << "the pass did not wait";
        EXPECT_EQ(S_OK, Feed(1, 0));
        ASSERT_TRUE(ReadyWithin(pass));
        EXPECT_EQ(S_OK, pass.get());
    });
    const KORVO_MIXER_INPUT_STATISTICS s1 = g.InputStats(1);
    EXPECT_EQ(0, s1.rtWaitingNow);
    EXPECT_EQ(0, g.InputStats(0).rtWaitingNow);
    // Counted after the reset, whole: the reset came while it lasted.
    EXPECT_EQ(1, s1.cWaits);
    EXPECT_GE(s1.rtWaited, rtSeen);
    EXPECT_LE(s1.rtWaited, rtPass);
    EXPECT_EQ(s1.rtWaited, s1.rtLongestWait);
    EXPECT_EQ(s1.rtWaited, g.FilterStats().rtLongestPassWait);
    EXPECT_EQ(1, s1.cMixed);
}

// Every other way a wait ends takes it out of the figures as well: it is
// counted once, at least as long as it was seen, and nothing is in progress
// any more.
TEST(MixerStatisticsWaitInProgress, EndsWithEveryWayTheWaitEnds) {
    const struct {
        const char* pszWhat;
        std::function<void(CStatsBench&)> end;
    } endings[] = {
        {"end-of-stream on the input", [](CStatsBench& b) { b.g.MixPin(0)->EndOfStream(); }},
        {"a wait limit set meanwhile", [](CStatsBench& b) { b.statistics->SetMaxWait(0); }},
        {"a flush of the main input",
         [](CStatsBench& b) { b.g.MainSource()->DeliverBeginFlush(); }},
        {"the filter's stop", [](CStatsBench& b) { b.g.Graph()->Stop(); }},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.pszWhat);
        CStatsBench b;
        ASSERT_NO_FATAL_FAILURE(b.Build(1));
        ASSERT_EQ(S_OK, b.g.Mixer()->SetMixCallback(&b.callback));
        std::future<HRESULT> pass = b.MainAsync(0);
        LONGLONG rtSeen = 0;
        EXPECT_TRUE(WaitInProgressPasses(b.g, 0, kAFewMilliseconds, &rtSeen)) << rtSeen;
        // The stop waits for the pass, so it runs beside the test's thread.
        std::future<void> ended = std::async(std::launch::async, [&] { ending.end(b); });
        ASSERT_TRUE(ReadyWithin(ended));
        ASSERT_TRUE(ReadyWithin(pass));
        pass.get();  // what each ending answers is its own tests' concern
        const KORVO_MIXER_INPUT_STATISTICS s = b.g.InputStats(0);
        EXPECT_EQ(0, s.rtWaitingNow);
        EXPECT_EQ(1, s.cWaits);
        EXPECT_GE(s.rtWaited, rtSeen);
    }
}

TEST_F(MixerStatistics, ResetStartsEverySumAndMaximumAgainAndKeepsWhatHoldsNow) {
    Build(1);
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    std::future<HRESULT> pass = MainAsync(0);
    ASSERT_TRUE(StillHeld(pass));
    ASSERT_EQ(S_OK, Feed(0, 0));
    ASSERT_TRUE(ReadyWithin(pass));
    ASSERT_EQ(S_OK, Feed(0, 1));
    ASSERT_EQ(S_OK, g.MixPin(0)->EndOfStream());
    ASSERT_GT(g.InputStats(0).rtLongestWait, 0);
    ASSERT_GT(g.FilterStats().rtLongestPassWait, 0);

    ASSERT_EQ(S_OK, statistics->ResetStatistics());
    KORVO_MIXER_INPUT_STATISTICS s = g.InputStats(0);
    KORVO_MIXER_INPUT_STATISTICS expected = {};
    expected.cbSize = sizeof(expected);
    expected.bConnected = TRUE;
    expected.bEndOfStream = TRUE;
    expected.cPending = 1;
    EXPECT_EQ(0, std::memcmp(&expected, &s, sizeof(s)));
    KORVO_MIXER_FILTER_STATISTICS f = g.FilterStats();
    EXPECT_EQ(0, f.cPasses);
    EXPECT_EQ(0, f.cDelivered);
    EXPECT_EQ(0, f.rtLongestPassWait);
    EXPECT_EQ(1, f.cConnectedMixInputs);
    EXPECT_TRUE(f.bCallbackRegistered);

    // From here on everything counts afresh, the maxima included: this pass
    // finds its buffer, so no wait is its longest.
    ASSERT_EQ(S_OK, Main(1));
    s = g.InputStats(0);
    EXPECT_EQ(1, s.cMixed);
    EXPECT_EQ(0, s.cQueued);
    EXPECT_EQ(0, s.cWaits);
    EXPECT_EQ(0, s.rtLongestWait);
    f = g.FilterStats();
    EXPECT_EQ(1, f.cPasses);
    EXPECT_EQ(1, f.cDelivered);
    EXPECT_EQ(0, f.rtLongestPassWait);
    // A second reset in a row changes nothing more than the first.
    ASSERT_EQ(S_OK, statistics->ResetStatistics());
    ASSERT_EQ(S_OK, statistics->ResetStatistics());
    EXPECT_EQ(0, g.InputStats(0).cMixed);
    EXPECT_EQ(0, g.FilterStats().cPasses);
}

// Readers on two threads and a resetting thread race four streaming threads.
// While resets go on, no figure is ever negative and the pending count stays
// within the ring; in a run after one last reset, with readers only, no sum
// ever goes down and the totals come out exact.
TEST(MixerStatisticsThreads, ReadersAndResetsRacingLiveStreamsSeeSaneFigures) {
    constexpr int kInputs = 3;
    constexpr int kSamples = 300;
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(9, 0, kSamples, 64)));
    g.MainSource()->SetEndOfStream(true);
    for (int k = 0; k < kInputs; ++k) {
        ASSERT_EQ(S_OK, g.ConnectMixSource(k, MakePcmType(), MixSamples(k, 0, kSamples, 64)));
    }
    CSummingCallback sum;
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&sum));
    ComPtr<IKorvoAudioMixerStatistics> statistics = StatisticsOf(g.MixerFilter());
    ASSERT_TRUE(statistics);

    std::atomic<bool> bQuit{false};
    std::atomic<int> cBad{0};
    auto reader = [&](bool bMonotonic) {
        return std::async(std::launch::async, [&, bMonotonic] {
            KORVO_MIXER_INPUT_STATISTICS last[kInputs] = {};
            LONGLONG cLastPasses = 0;
            while (!bQuit) {
                for (int k = 0; k < kInputs; ++k) {
                    const KORVO_MIXER_INPUT_STATISTICS s = g.InputStats(k);
                    const LONGLONG sums[] = {s.cQueued,  s.cMixed, s.cDroppedByStop, s.cWaits,
                                             s.rtWaited, s.cHolds, s.rtHeld};
                    const LONGLONG lastSums[] = {
                        last[k].cQueued,  last[k].cMixed, last[k].cDroppedByStop, last[k].cWaits,
                        last[k].rtWaited, last[k].cHolds, last[k].rtHeld};
                    for (size_t i = 0; i < sizeof(sums) / sizeof(sums[0]); ++i) {
                        cBad += sums[i] < 0 || (bMonotonic && sums[i] < lastSums[i]);
                    }
                    cBad += s.cPending < 0 || s.cPending > 2 || s.rtLongestWait < 0 ||
                            s.rtWaitingNow < 0;
                    last[k] = s;
                }
                const KORVO_MIXER_FILTER_STATISTICS f = g.FilterStats();
                cBad +=
                    f.cPasses < 0 || f.cDelivered < 0 || (bMonotonic && f.cPasses < cLastPasses);
                cLastPasses = f.cPasses;
            }
        });
    };
    auto run = [&] {
        ASSERT_EQ(S_OK, g.Graph()->Run());
        ASSERT_TRUE(g.Sink()->WaitForEndOfStream(kDeadline));
        for (int k = 0; k < kInputs; ++k) {
            ASSERT_TRUE(g.MixSource(k)->WaitForFinished(kDeadline));
        }
        ASSERT_EQ(S_OK, g.Graph()->Stop());
    };

    {
        SCOPED_TRACE("readers and resets");
        std::future<void> readers[] = {reader(false), reader(false)};
        std::future<void> resetter = std::async(std::launch::async, [&] {
            while (!bQuit) {
                statistics->ResetStatistics();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        run();
        bQuit = true;
        for (std::future<void>& f : readers) {
            ASSERT_TRUE(ReadyWithin(f));
        }
        ASSERT_TRUE(ReadyWithin(resetter));
        EXPECT_EQ(0, cBad.load());
    }
    {
        SCOPED_TRACE("readers only, after a reset");
        ASSERT_EQ(S_OK, statistics->ResetStatistics());
        g.Sink()->Clear();
        bQuit = false;
        std::future<void> readers[] = {reader(true), reader(true)};
        run();
        bQuit = true;
        for (std::future<void>& f : readers) {
            ASSERT_TRUE(ReadyWithin(f));
        }
        EXPECT_EQ(0, cBad.load());
        const KORVO_MIXER_FILTER_STATISTICS f = g.FilterStats();
        EXPECT_EQ(kSamples, f.cPasses);
        EXPECT_EQ(kSamples, f.cDelivered);
        for (int k = 0; k < kInputs; ++k) {
            SCOPED_TRACE(::testing::Message() << "input " << k);
            const KORVO_MIXER_INPUT_STATISTICS s = g.InputStats(k);
            EXPECT_EQ(kSamples, s.cQueued);
            EXPECT_EQ(kSamples, s.cMixed);
            EXPECT_EQ(0, s.cPending);
            ExpectEveryBufferAccountedFor(s);
        }
    }
}

}  // namespace
