// The bound on waiting: it covers the whole pass, not each input; 0 never
// waits; a late input that has two buffers is caught up by one; and in a
// live run a mixing source that stops delivering holds the mix for good
// without a limit and not at all with one, also one set while the pass
// already waits.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <vector>

#include "testkit/RecordingMixCallback.h"
#include "MixerGraph.h"
#include "testkit/MediaTypes.h"

namespace {

constexpr LONG kBytes = 400;
constexpr int kMainTag = 9;
// kHeldFor in the figures' 100 ns units.
constexpr REFERENCE_TIME kHeldForUnits = kHeldFor.count() * 10000;

// The main path and mixing inputs 0 .. cInputs - 1, each source with 8
// numbered buffers delivered by the test; the filter paused, the recording
// callback registered.
struct CLimitBench {
    void Build(int cInputs) {
        ASSERT_TRUE(g.Mixer());
        ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(kMainTag, 0, 8, kBytes)));
        for (int k = 0; k < cInputs; ++k) {
            ASSERT_EQ(S_OK, g.ConnectMixSource(k, MakePcmType(), MixSamples(k, 0, 8, kBytes)));
        }
        ASSERT_EQ(S_OK, g.Graph()->Pause());
        ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
        ASSERT_EQ(S_OK, g.MixerFilter()->QueryInterface(
                            IID_IKorvoAudioMixerStatistics,
                            reinterpret_cast<void**>(statistics.ReleaseAndGetAddressOf())));
    }
    HRESULT Feed(int k, size_t seq) { return g.MixSource(k)->Deliver(seq); }
    HRESULT Main(size_t i) { return g.DeliverMain(i); }
    // The sequence numbers of input k's buffers that reached MixBuffer.
    std::vector<int> MixedSeqs(int k) {
        std::vector<int> seqs;
        for (const CMixCall& call : callback.Calls()) {
            if (call.iMixInput == k) {
                seqs.push_back(MixTag(call.mixData).second);
            }
        }
        return seqs;
    }

    CMixerGraph g;
    CRecordingCallback callback;
    ComPtr<IKorvoAudioMixerStatistics> statistics;
};

class MixerWaitLimit : public ::testing::Test, public CLimitBench {};

// Three inputs that never deliver cost one limit: the pass waits it out on
// the first, then skips all three without waiting any more.
TEST_F(MixerWaitLimit, BoundsTheWholePassNotEachInput) {
    Build(3);
    ASSERT_EQ(S_OK, statistics->SetMaxWait(static_cast<DWORD>(kHeldFor.count())));
    ASSERT_EQ(S_OK, Main(0));
    EXPECT_EQ(0u, callback.CallCount());
    EXPECT_EQ(1u, g.Sink()->SampleCount());
    const KORVO_MIXER_INPUT_STATISTICS first = g.InputStats(0);
    EXPECT_EQ(1, first.cWaits);
    EXPECT_GE(first.rtWaited, kHeldForUnits);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(::testing::Message() << "input " << k);
        const KORVO_MIXER_INPUT_STATISTICS s = g.InputStats(k);
        EXPECT_EQ(1, s.cLate);
        EXPECT_EQ(k == 0 ? 1 : 0, s.cWaits);
    }
    // The pass's wait in all is its one wait, and no more than the limit and
    // a margin for a loaded machine.
    const REFERENCE_TIME rtPassWait = g.FilterStats().rtLongestPassWait;
    EXPECT_EQ(first.rtWaited, rtPassWait);
    EXPECT_LT(rtPassWait, kHeldForUnits + kDeadline.count() * 10000);
}

// 0 mixes what is there: the input with a buffer is mixed, the other is
// late at once, and nothing waited.
TEST_F(MixerWaitLimit, ZeroNeverWaits) {
    Build(2);
    ASSERT_EQ(S_OK, statistics->SetMaxWait(0));
    ASSERT_EQ(S_OK, Feed(1, 0));
    ASSERT_EQ(S_OK, Main(0));
    EXPECT_EQ(std::vector<int>{0}, MixedSeqs(1));
    const KORVO_MIXER_INPUT_STATISTICS s0 = g.InputStats(0);
    const KORVO_MIXER_INPUT_STATISTICS s1 = g.InputStats(1);
    EXPECT_EQ(1, s0.cLate);
    EXPECT_EQ(0, s1.cLate);
    EXPECT_EQ(0, s0.cWaits + s1.cWaits);
    EXPECT_EQ(1u, g.Sink()->SampleCount());
}

// Input 0 is late in the first pass (limit 0). Each case then goes on as
// its name says; the buffers of input 0 that reach MixBuffer and the ones
// dropped as late show whether it was caught up, exactly once.
TEST(MixerWaitLimitCatchUp, ALateInputWithTwoBuffersDropsTheOlderOnceWhileALimitIsSet) {
    const struct {
        const char* name;
        // After the late pass; feeds input 0 and runs passes 1, 2, ...
        std::function<void(CLimitBench&)> after;
        std::vector<int> mixed;
        LONGLONG cDroppedLate;
    } cases[] = {
        {"two buffers: the older goes",
         [](CLimitBench& b) {
             ASSERT_EQ(S_OK, b.Feed(0, 0));
             ASSERT_EQ(S_OK, b.Feed(0, 1));
             ASSERT_EQ(S_OK, b.Main(1));
             ASSERT_EQ(S_OK, b.Feed(0, 2));
             ASSERT_EQ(S_OK, b.Feed(0, 3));
             ASSERT_EQ(S_OK, b.Main(2));  // in step again: no second drop
         },
         {1, 2},
         1},
        {"one buffer first: mixed, the drop waits for two",
         [](CLimitBench& b) {
             ASSERT_EQ(S_OK, b.Feed(0, 0));
             ASSERT_EQ(S_OK, b.Main(1));
             ASSERT_EQ(S_OK, b.Feed(0, 1));
             ASSERT_EQ(S_OK, b.Feed(0, 2));
             ASSERT_EQ(S_OK, b.Main(2));
         },
         {0, 2},
         1},
        {"the limit taken away: nothing is dropped",
         [](CLimitBench& b) {
             ASSERT_EQ(S_OK, b.statistics->SetMaxWait(INFINITE));
             ASSERT_EQ(S_OK, b.Feed(0, 0));
             ASSERT_EQ(S_OK, b.Feed(0, 1));
             ASSERT_EQ(S_OK, b.Main(1));
         },
         {0},
         0},
        {"a flush in between: the stream starts over in step",
         [](CLimitBench& b) {
             ASSERT_EQ(S_OK, b.g.MixSource(0)->DeliverBeginFlush());
             ASSERT_EQ(S_OK, b.g.MixSource(0)->DeliverEndFlush());
             ASSERT_EQ(S_OK, b.Feed(0, 0));
             ASSERT_EQ(S_OK, b.Feed(0, 1));
             ASSERT_EQ(S_OK, b.Main(1));
         },
         {0},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CLimitBench bench;
        bench.Build(1);
        ASSERT_EQ(S_OK, bench.statistics->SetMaxWait(0));
        ASSERT_EQ(S_OK, bench.Main(0));
        ASSERT_EQ(1, bench.g.InputStats(0).cLate);
        c.after(bench);
        EXPECT_EQ(c.mixed, bench.MixedSeqs(0));
        const KORVO_MIXER_INPUT_STATISTICS s = bench.g.InputStats(0);
        EXPECT_EQ(c.cDroppedLate, s.cDroppedLate);
        EXPECT_EQ(1, s.cLate);
        EXPECT_EQ(s.cQueued, s.cMixed + DroppedBuffers(s) + s.cPending);
    }
}

// A live run: the main source and two mixing sources stream on their own
// threads; mixing source 0 stops delivering after its tenth buffer, without
// ending its stream. Without a limit the mix stops there and waits as long
// as it takes; a limit, set before the run or while the pass already waits,
// lets every main sample through at the main input's pace, with input 0
// late in each pass it has nothing for.
TEST(MixerWaitLimitLive, AMixingSourceThatStopsDeliveringHoldsTheMixOnlyWithoutALimit) {
    constexpr int kMain = 40;
    constexpr int kDelivered = 10;
    constexpr DWORD kLimitMs = 20;
    for (const bool bLimitFromStart : {true, false}) {
        SCOPED_TRACE(bLimitFromStart ? "limit from the start" : "limit set while the pass waits");
        CMixerGraph g;
        ASSERT_TRUE(g.Mixer());
        ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(kMainTag, 0, kMain, kBytes)));
        g.MainSource()->SetEndOfStream(true);
        ASSERT_EQ(S_OK, g.ConnectMixSource(0, MakePcmType(), MixSamples(0, 0, kDelivered, kBytes)));
        ASSERT_EQ(S_OK, g.ConnectMixSource(1, MakePcmType(), MixSamples(1, 0, kMain, kBytes)));
        CRecordingCallback callback;
        ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
        ComPtr<IKorvoAudioMixerStatistics> statistics;
        ASSERT_EQ(S_OK, g.MixerFilter()->QueryInterface(
                            IID_IKorvoAudioMixerStatistics,
                            reinterpret_cast<void**>(statistics.ReleaseAndGetAddressOf())));
        if (bLimitFromStart) {
            ASSERT_EQ(S_OK, statistics->SetMaxWait(kLimitMs));
        }
        ASSERT_EQ(S_OK, g.Graph()->Run());
        if (!bLimitFromStart) {
            // Every buffer source 0 has is mixed, then the mix waits.
            ASSERT_TRUE(g.Sink()->WaitForSamples(kDelivered, kDeadline));
            ASSERT_TRUE(g.MixSource(0)->WaitForFinished(kDeadline));
            std::this_thread::sleep_for(kHeldFor);
            EXPECT_EQ(static_cast<size_t>(kDelivered), g.Sink()->SampleCount());
            EXPECT_EQ(0, g.InputStats(0).cLate);
            ASSERT_EQ(S_OK, statistics->SetMaxWait(kLimitMs));
        }
        ASSERT_TRUE(g.Sink()->WaitForEndOfStream(kDeadline));
        ASSERT_TRUE(g.MixSource(1)->WaitForFinished(kDeadline));
        ASSERT_EQ(S_OK, g.Graph()->Stop());

        // One output per main sample, each carrying the main sample's length.
        EXPECT_EQ(static_cast<size_t>(kMain), g.Sink()->SampleCount());
        const KORVO_MIXER_FILTER_STATISTICS f = g.FilterStats();
        EXPECT_EQ(kMain, f.cPasses);
        EXPECT_EQ(kMain, f.cDelivered);
        const KORVO_MIXER_INPUT_STATISTICS s0 = g.InputStats(0);
        EXPECT_EQ(kDelivered, s0.cQueued);
        EXPECT_EQ(kMain, s0.cMixed + s0.cLate);  // each pass mixed it or skipped it
        EXPECT_GE(s0.cLate, kMain - kDelivered);
        EXPECT_EQ(s0.cQueued, s0.cMixed + DroppedBuffers(s0) + s0.cPending);
        // Every pass without a buffer of input 0 waited the limit out first.
        EXPECT_GE(s0.rtWaited, REFERENCE_TIME{kMain - kDelivered - 1} * kLimitMs * 10000);
        if (!bLimitFromStart) {
            EXPECT_EQ(kDelivered, s0.cMixed);
            EXPECT_EQ(kMain - kDelivered, s0.cLate);
            // The wait the limit ended lasted the limit at least (by the
            // filter's own clock, which ended it).
            EXPECT_GE(s0.rtLongestWait, REFERENCE_TIME{kLimitMs} * 10000);
        }
        // Input 0's buffers went in order, none twice; input 1 kept pace.
        std::vector<int> seqs;
        for (const CMixCall& call : callback.Calls()) {
            if (call.iMixInput == 0) {
                seqs.push_back(MixTag(call.mixData).second);
            }
        }
        for (size_t i = 1; i < seqs.size(); ++i) {
            EXPECT_LT(seqs[i - 1], seqs[i]);
        }
        const KORVO_MIXER_INPUT_STATISTICS s1 = g.InputStats(1);
        EXPECT_EQ(kMain, s1.cQueued);
        EXPECT_EQ(kMain, s1.cMixed + s1.cLate);
        EXPECT_EQ(s1.cQueued, s1.cMixed + DroppedBuffers(s1) + s1.cPending);
    }
}

}  // namespace
