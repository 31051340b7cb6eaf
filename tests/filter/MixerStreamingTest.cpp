// Whole streams through the test graph, every source on its own streaming
// thread: the mix is exactly the sum of its inputs, every run from stopped
// starts every stream afresh, and the callback can be swapped while samples
// flow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <future>
#include <vector>

#include "testkit/RecordingMixCallback.h"
#include "testkit/SummingMixCallback.h"
#include "MixerGraph.h"
#include "PcmPattern.h"
#include "testkit/MediaTypes.h"

namespace {

// The tests wire a CMixerGraph from a main path and one or three mixing inputs, then compare what
// reached the sink, the callback and the input statistics with what was sent. A mixing buffer's
// bytes are made from its source and sequence number, so a check can rebuild them, or read the
// number back to see which buffer was mixed. Sources are connected before the graph is paused. One
// test only pauses the graph and delivers buffers by hand, to hold a pass halfway; the others
// pause, run and stop it.
TEST(MixerStreaming, ThreeMixingSourcesSumExactlyIntoTheMainStreamsTiming) {
    constexpr int kBuffers = 40;
    constexpr int kSamples = 441;  // odd count of 16-bit samples
    constexpr LONG kBytes = kSamples * 2;
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    std::vector<CSampleDesc> mainSamples;
    for (int seq = 0; seq < kBuffers; ++seq) {
        mainSamples.push_back(CSampleDesc::Numbered(seq, kBytes));
    }
    ASSERT_EQ(S_OK, g.ConnectMainPath(mainSamples));
    // The wait for end of stream at the sink depends on this; the main source is the one whose end
    // gets there.
    g.MainSource()->SetEndOfStream(true);
    for (int k = 0; k < 3; ++k) {
        std::vector<CSampleDesc> descs;
        for (int seq = 0; seq < kBuffers; ++seq) {
            descs.push_back(CSampleDesc::Bytes(PcmBytes(k, seq, kSamples)));
        }
        ASSERT_EQ(S_OK, g.ConnectMixSource(k, MakePcmType(), descs));
        g.MixSource(k)->SetEndOfStream(true);
    }
    CSummingCallback sum;
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&sum));

    ASSERT_EQ(S_OK, g.Graph()->Pause());
    ASSERT_EQ(S_OK, g.Graph()->Run());
    ASSERT_TRUE(g.Sink()->WaitForEndOfStream(kDeadline));
    // The mixing sources finish before the stop, so their own ends of stream have been sent by the
    // time the sink's count is checked.
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(g.MixSource(k)->WaitForFinished(kDeadline));
    }
    ASSERT_EQ(S_OK, g.Graph()->Stop());

    const std::vector<CReceivedSample> received = g.Sink()->Samples();
    ASSERT_EQ(static_cast<size_t>(kBuffers), received.size());
    for (int seq = 0; seq < kBuffers; ++seq) {
        SCOPED_TRACE(::testing::Message() << "buffer " << seq);
        const CReceivedSample& r = received[static_cast<size_t>(seq)];
        // The main sample's bytes are not in the sum: output 5 must be buffer 5 of inputs 0, 1 and
        // 2 added up, while its times come from main sample 5.
        EXPECT_EQ(SumOf({PcmBytes(0, seq, kSamples), PcmBytes(1, seq, kSamples),
                         PcmBytes(2, seq, kSamples)}),
                  r.data);
        const CSampleDesc main = CSampleDesc::Numbered(seq, kBytes);
        EXPECT_EQ(S_OK, r.hrTime);
        EXPECT_EQ(main.tStart, r.tStart);
        EXPECT_EQ(main.tStop, r.tStop);
        EXPECT_EQ(S_OK, r.hrMediaTime);
        EXPECT_EQ(main.tMediaStart, r.tMediaStart);
    }
    // One call per input and buffer: 3 * 40 = 120.
    EXPECT_EQ(3 * kBuffers, sum.CallCount());
    // End-of-stream from the mixing inputs went nowhere: only the main one.
    EXPECT_EQ(1, g.Sink()->EndOfStreamCount());
}

// The graph restarts its sources when it runs again after a stop, and so
// every run from stopped mixes every stream from its start: nothing a
// mixing input held at the stop is mixed later.
TEST(MixerStreaming, EveryRunAfterAStopStartsEveryStreamAfresh) {
    constexpr LONG kBytes = 200;
    constexpr int kMainPerCycle = 3;
    constexpr int kMixPerCycle = 10;
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    // The main buffers carry tag 9, so one that reached the callback would fail the check for tag
    // 0 below.
    ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(9, 0, kMainPerCycle, kBytes)));
    g.MainSource()->SetEndOfStream(true);
    ASSERT_EQ(S_OK, g.ConnectMixSource(0, MakePcmType(), MixSamples(0, 0, kMixPerCycle, kBytes)));
    CRecordingCallback callback;
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));

    // Cycle c streams mixing buffers 10c .. 10c + 9. Three passes take the
    // first three, two wait, the sixth Receive is held until the stop drops
    // it; the stop drops the two waiting as well.
    std::vector<int> expectedSeqs;
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE(::testing::Message() << "cycle " << cycle);
        const int first = cycle * kMixPerCycle;
        // Fresh numbers in each cycle make a leftover visible: cycle 1 must mix 10, 11, 12, and a
        // buffer kept from cycle 0 would show up as 3 or 4. The results and the sink are cleared
        // while the graph is stopped, so that the counts below cover this cycle alone.
        g.MixSource(0)->SetSamples(MixSamples(0, first, kMixPerCycle, kBytes));
        g.MixSource(0)->ClearResults();
        g.Sink()->Clear();
        for (int seq = first; seq < first + kMainPerCycle; ++seq) {
            expectedSeqs.push_back(seq);
        }

        ASSERT_EQ(S_OK, g.Graph()->Pause());
        ASSERT_EQ(S_OK, g.Graph()->Run());
        ASSERT_TRUE(g.Sink()->WaitForEndOfStream(kDeadline));
        const size_t cAnswered = static_cast<size_t>(kMainPerCycle) + 2;
        // The main stream can end at the sink before the mixing source's thread has refilled the
        // queue. Without this wait, the pending count could still be below 2.
        ASSERT_TRUE(g.MixSource(0)->WaitForDelivered(cAnswered, kDeadline));
        // Exactly 3 + 2 = 5 answers: the sixth Receive has not returned yet.
        EXPECT_EQ(cAnswered, g.MixSource(0)->Results().size());
        EXPECT_EQ(2, g.InputStats(0).cPending);
        ASSERT_EQ(S_OK, g.Graph()->Stop());
        const KORVO_MIXER_INPUT_STATISTICS stats = g.InputStats(0);
        EXPECT_EQ(0, stats.cPending);
        // The count runs on over the cycles, 2 after the first and 16 after the eighth. The equal
        // total on the next line shows that no buffer was dropped for another reason, and that the
        // held sixth is not counted.
        EXPECT_EQ(2 * (cycle + 1), stats.cDroppedByStop);
        EXPECT_EQ(2 * (cycle + 1), DroppedBuffers(stats));
        EXPECT_EQ(static_cast<size_t>(kMainPerCycle), g.Sink()->SampleCount());
    }
    std::vector<int> seqs;
    // The callback is not cleared between cycles, so this covers all 24 calls: 0, 1, 2, 10, 11, 12
    // and so on up to 72.
    for (const CMixCall& call : callback.Calls()) {
        const std::pair<int, int> tag = MixTag(call.mixData);
        EXPECT_EQ(0, tag.first);
        EXPECT_EQ(MixBytes(0, tag.second, kBytes), call.mixData);  // intact
        seqs.push_back(tag.second);
    }
    EXPECT_EQ(expectedSeqs, seqs);
}

TEST(MixerStreaming, CallbackSwappedWhileStreamingIsNeverCalledAfterTheSwapReturns) {
    constexpr LONG kBytes = 100;
    constexpr int kBuffers = 20000;  // more than the test needs; the stop ends it
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(9, 0, kBuffers, kBytes)));
    ASSERT_EQ(S_OK, g.ConnectMixSource(0, MakePcmType(), MixSamples(0, 0, kBuffers, kBytes)));
    CRecordingCallback a;
    CRecordingCallback b;
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&a));
    ASSERT_EQ(S_OK, g.Graph()->Pause());
    ASSERT_EQ(S_OK, g.Graph()->Run());

    ASSERT_TRUE(WaitUntil([&] { return a.CallCount() >= 5; }));
    // Swaps from another thread, many at once, racing the passes.
    std::future<void> toggler = std::async(std::launch::async, [&] {
        for (int i = 0; i < 200; ++i) {
            // The choice goes round NULL, b, a, so callbacks are both replaced by each other and
            // taken away altogether.
            g.Mixer()->SetMixCallback(i % 3 == 0 ? NULL : (i % 3 == 1 ? &b : &a));
        }
        // Leaves b registered whatever the loop count, as the checks after the join need b to be
        // the one called.
        g.Mixer()->SetMixCallback(&b);
    });
    ASSERT_TRUE(ReadyWithin(toggler));
    // Read only after the last swap has returned; from here on a's count must stand still.
    const size_t cA = a.CallCount();
    const size_t cB = b.CallCount();
    // Five more calls to b prove that passes went on. Without them, an unchanged count for a could
    // just mean that nothing was mixed.
    ASSERT_TRUE(WaitUntil([&] { return b.CallCount() >= cB + 5; }));
    EXPECT_EQ(cA, a.CallCount());

    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(NULL));
    const size_t cBAfter = b.CallCount();
    const size_t cSamples = g.Sink()->SampleCount();
    // Samples still arrive with no callback registered, so b's unchanged count is not due to a
    // stalled stream.
    ASSERT_TRUE(g.Sink()->WaitForSamples(cSamples + 5, kDeadline));
    EXPECT_EQ(cBAfter, b.CallCount());

    std::future<HRESULT> stop = std::async(std::launch::async, [&] { return g.Graph()->Stop(); });
    // get() would block without a bound, so it is called only once the result is known to be
    // ready.
    ASSERT_TRUE(ReadyWithin(stop));
    EXPECT_EQ(S_OK, stop.get());
    EXPECT_TRUE(g.MainSource()->WaitForFinished(kDeadline));
    EXPECT_TRUE(g.MixSource(0)->WaitForFinished(kDeadline));
    // Whichever callback got them, the buffers came intact, in stream order,
    // none twice.
    for (CRecordingCallback* p : {&a, &b}) {
        int previous = -1;
        for (const CMixCall& call : p->Calls()) {
            const std::pair<int, int> tag = MixTag(call.mixData);
            ASSERT_EQ(MixBytes(0, tag.second, kBytes), call.mixData);
            if (previous >= 0) {
                EXPECT_NE(previous, tag.second);
            }
            previous = tag.second;
        }
    }
}

// Holds a pass inside callback a and starts a swap to b on another thread. The swap may return
// only after the pass has left a, and the next pass must then call b.
TEST(MixerStreaming, SetMixCallbackWaitsForThePassInProgress) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(9, 0, 2, 100)));
    ASSERT_EQ(S_OK, g.ConnectMixSource(0, MakePcmType(), MixSamples(0, 0, 2, 100)));
    ASSERT_EQ(S_OK, g.Graph()->Pause());
    CRecordingCallback a;
    CRecordingCallback b;
    std::promise<void> inside;
    std::promise<void> leave;
    std::shared_future<void> leaveSignal = leave.get_future().share();
    a.onCall = [&](const CMixCall&) {
        // A promise can be set only once, so a second call to a would throw here; the second pass
        // has to go to b.
        inside.set_value();
        // Bounded, because an assertion that fails before leave is set returns from the test, and
        // the destructor of the std::async future then waits for this call to end.
        leaveSignal.wait_for(kDeadline);
    };
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&a));
    // Both mixing buffers are queued up front. An input holds two, so neither delivery blocks the
    // test's thread, and neither pass has to wait for data.
    ASSERT_EQ(S_OK, g.MixSource(0)->Deliver(0));
    ASSERT_EQ(S_OK, g.MixSource(0)->Deliver(1));
    std::future<HRESULT> pass =
        std::async(std::launch::async, [&] { return g.MainSource()->Deliver(0); });
    std::future<void> insideSignal = inside.get_future();
    ASSERT_TRUE(ReadyWithin(insideSignal));
    std::future<HRESULT> swap =
        std::async(std::launch::async, [&] { return g.Mixer()->SetMixCallback(&b); });
    // Checked before leave is set, while the pass is certain to be inside a.
    EXPECT_TRUE(StillHeld(swap));
    leave.set_value();
    ASSERT_TRUE(ReadyWithin(swap));
    EXPECT_EQ(S_OK, swap.get());
    ASSERT_TRUE(ReadyWithin(pass));
    EXPECT_EQ(S_OK, pass.get());
    // Main buffer 1 meets mixing buffer 1 with b registered, which gives one call to each
    // callback.
    ASSERT_EQ(S_OK, g.MainSource()->Deliver(1));
    EXPECT_EQ(1u, a.CallCount());
    EXPECT_EQ(1u, b.CallCount());
}

TEST(MixerStreaming, StopInMidStreamEndsEveryThreadOverManyCycles) {
    constexpr LONG kBytes = 64;
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(9, 0, 5000, kBytes)));
    for (int k = 0; k < 3; ++k) {
        // Input 2 stays silent: every pass that reaches it waits until stopped.
        const int cSamples = k == 2 ? 0 : 5000;
        ASSERT_EQ(S_OK, g.ConnectMixSource(k, MakePcmType(), MixSamples(k, 0, cSamples, kBytes)));
    }
    CSummingCallback sum;
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&sum));
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE(::testing::Message() << "cycle " << cycle);
        const LONG cBefore = sum.CallCount();
        ASSERT_EQ(S_OK, g.Graph()->Pause());
        ASSERT_EQ(S_OK, g.Graph()->Run());
        // A pass makes two calls, for inputs 0 and 1, and then waits on the silent input 2. Two
        // more calls than before therefore mean that the stop meets a pass at or close to that
        // wait and has to end it.
        ASSERT_TRUE(WaitUntil([&] { return sum.CallCount() >= cBefore + 2; }));
        std::future<HRESULT> stop =
            std::async(std::launch::async, [&] { return g.Graph()->Stop(); });
        ASSERT_TRUE(ReadyWithin(stop));
        EXPECT_EQ(S_OK, stop.get());
        // Stop returning is not enough: each source's thread must have finished too, or the next
        // cycle would start on top of it.
        EXPECT_TRUE(g.MainSource()->WaitForFinished(kDeadline));
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(g.MixSource(k)->WaitForFinished(kDeadline)) << "source " << k;
            EXPECT_LE(g.InputStats(k).cPending, 2);
        }
    }
}

}  // namespace
