// A mixing input's intake: the ring sized by its first sample, the two-entry
// pending queue that holds the sender back, everything that ends that hold
// (a pass taking a buffer, stop, end-of-stream, flush) without ever
// overwriting a pending buffer, and the flush and the stop that start the
// stream over.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <vector>

#include "testkit/FakeSample.h"
#include "testkit/RecordingMixCallback.h"
#include "MixerGraph.h"
#include "testkit/MediaTypes.h"

namespace {

constexpr LONG kMainBytes = 400;

// Mixing input 0 fed by a source on the test thread, the filter paused, a
// recording callback registered. Pass() runs one mixing pass directly.
struct CIntakeBench {
    void Build(std::vector<CSampleDesc> mixSamples) {
        ASSERT_TRUE(m_g.Mixer());
        ASSERT_EQ(S_OK, m_g.ConnectMainPath(MixSamples(9, 0, 1, kMainBytes)));
        ASSERT_EQ(S_OK, m_g.ConnectMixSource(0, MakePcmType(), std::move(mixSamples)));
        ASSERT_EQ(S_OK, m_g.Graph()->Pause());
        ASSERT_EQ(S_OK, m_g.Mixer()->SetMixCallback(&m_callback));
        m_pPin = m_g.MixPin(0);
    }

    HRESULT Deliver(size_t i) { return m_g.MixSource(0)->Deliver(i); }
    std::future<HRESULT> DeliverAsync(size_t i) {
        return std::async(std::launch::async, [this, i] { return Deliver(i); });
    }
    // One mixing pass with a main sample of kMainBytes; answers its result.
    HRESULT Pass() {
        CFakeSample in(kMainBytes, MixBytes(9, 0, kMainBytes));
        CFakeSample out(kMainBytes);
        return m_g.Mixer()->Transform(&in, &out);
    }
    KORVO_MIXER_INPUT_STATISTICS Stats() const { return m_g.InputStats(0); }
    std::vector<BYTE> Pending(int i) {
        std::vector<BYTE> bytes(static_cast<size_t>(m_pPin->SlotSize()));
        if (!m_pPin->CopyPendingBuffer(i, bytes.data(), static_cast<LONG>(bytes.size()))) {
            bytes.assign(1, 0xEE);  // no such entry
        }
        return bytes;
    }

    CMixerGraph m_g;
    CRecordingCallback m_callback;
    CMixerFilterMixingInputPin* m_pPin = NULL;
};

class MixingInputIntake : public ::testing::Test, public CIntakeBench {};

std::vector<BYTE> Padded(std::vector<BYTE> bytes, size_t cb) {
    bytes.resize(cb, 0);
    return bytes;
}

TEST_F(MixingInputIntake, FirstSampleFixesTheSlotSizeLaterOnesAreCutOrPadded) {
    Build({MixSample(0, 0, 400), MixSample(0, 1, 600), MixSample(0, 2, 100)});
    ASSERT_EQ(S_OK, Deliver(0));
    EXPECT_EQ(400, m_pPin->SlotSize());
    ASSERT_EQ(S_OK, Deliver(1));
    EXPECT_EQ(2, Stats().cPending);
    std::vector<BYTE> cut = MixBytes(0, 1, 600);
    cut.resize(400);
    EXPECT_EQ(cut, Pending(1));

    ASSERT_EQ(S_OK, Pass());
    ASSERT_EQ(S_OK, Deliver(2));
    EXPECT_EQ(400, m_pPin->SlotSize());
    EXPECT_EQ(Padded(MixBytes(0, 2, 100), 400), Pending(1));

    ASSERT_EQ(S_OK, Pass());
    ASSERT_EQ(S_OK, Pass());
    const std::vector<CMixCall> calls = m_callback.Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(MixBytes(0, 0, 400), calls[0].mixData);
    EXPECT_EQ(cut, calls[1].mixData);
    EXPECT_EQ(Padded(MixBytes(0, 2, 100), 400), calls[2].mixData);
    for (const CMixCall& call : calls) {
        EXPECT_EQ(400, call.cbMixData);
    }
    EXPECT_EQ(0, Stats().cPending);
}

std::vector<BYTE> PendingBytes(CMixerFilterMixingInputPin* pPin, int i) {
    std::vector<BYTE> bytes(static_cast<size_t>(pPin->SlotSize()));
    if (!pPin->CopyPendingBuffer(i, bytes.data(), static_cast<LONG>(bytes.size()))) {
        bytes.assign(1, 0xEE);  // no such entry
    }
    return bytes;
}

TEST(MixingInputPadding, ShortSampleIsPaddedWithTheSilenceOfItsOwnConnectionType) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(9, 0, 1, kMainBytes)));
    const struct {
        const char* name;
        CMediaType mt;
        BYTE silence;
    } cases[] = {
        {"8-bit PCM, unsigned", MakePcmType(1, 8000, 8), 0x80},
        {"8-bit extensible PCM", MakeExtensibleType(1, 8000, 8, 8, KSDATAFORMAT_SUBTYPE_PCM), 0x80},
        {"16-bit PCM, connected last", MakePcmType(), 0},
    };
    constexpr int kCases = sizeof(cases) / sizeof(cases[0]);
    for (int k = 0; k < kCases; ++k) {
        ASSERT_EQ(S_OK,
                  g.ConnectMixSource(k, cases[k].mt, {MixSample(k, 0, 100), MixSample(k, 1, 10)}));
    }
    ASSERT_EQ(S_OK, g.Graph()->Pause());
    for (int k = 0; k < kCases; ++k) {
        SCOPED_TRACE(cases[k].name);
        ASSERT_EQ(S_OK, g.MixSource(k)->Deliver(0));
        ASSERT_EQ(S_OK, g.MixSource(k)->Deliver(1));
        std::vector<BYTE> expected = MixBytes(k, 1, 10);
        expected.resize(100, cases[k].silence);
        EXPECT_EQ(expected, PendingBytes(g.MixPin(k), 1));
    }
    ASSERT_EQ(S_OK, g.Graph()->Stop());

    SCOPED_TRACE("8-bit input reconnected with 16-bit PCM");
    ASSERT_EQ(S_OK, g.Graph()->Disconnect(MixerPin(g.Mixer(), 2)));
    ASSERT_EQ(S_OK, g.Graph()->Disconnect(g.MixSource(0)->OutputPin()));
    ASSERT_EQ(S_OK,
              g.ConnectMixSource(0, MakePcmType(), {MixSample(0, 2, 100), MixSample(0, 3, 10)}));
    ASSERT_EQ(S_OK, g.Graph()->Pause());
    ASSERT_EQ(S_OK, g.MixSource(kCases)->Deliver(0));
    ASSERT_EQ(S_OK, g.MixSource(kCases)->Deliver(1));
    EXPECT_EQ(Padded(MixBytes(0, 3, 10), 100), PendingBytes(g.MixPin(0), 1));
}

TEST_F(MixingInputIntake, EmptyFirstSampleMakesEveryBufferEmpty) {
    Build({CSampleDesc::Bytes({}), MixSample(0, 1, 50)});
    ASSERT_EQ(S_OK, Deliver(0));
    ASSERT_EQ(S_OK, Deliver(1));
    EXPECT_EQ(0, m_pPin->SlotSize());
    EXPECT_EQ(2, Stats().cPending);
    ASSERT_EQ(S_OK, Pass());
    ASSERT_EQ(S_OK, Pass());
    const std::vector<CMixCall> calls = m_callback.Calls();
    ASSERT_EQ(2u, calls.size());
    for (const CMixCall& call : calls) {
        EXPECT_EQ(0, call.cbMixData);
    }
}

TEST_F(MixingInputIntake, HoldsThirdSampleUntilOneIsTakenThenFillsTheFreedSlot) {
    Build(MixSamples(0, 0, 4, 300));
    ASSERT_EQ(S_OK, Deliver(0));
    ASSERT_EQ(S_OK, Deliver(1));
    std::future<HRESULT> third = DeliverAsync(2);
    ASSERT_TRUE(StillHeld(third));
    EXPECT_EQ(2, Stats().cPending);
    EXPECT_EQ(MixBytes(0, 0, 300), Pending(0));  // not overwritten while held

    ASSERT_EQ(S_OK, Pass());
    ASSERT_TRUE(ReadyWithin(third));
    EXPECT_EQ(S_OK, third.get());
    EXPECT_EQ(MixBytes(0, 1, 300), Pending(0));
    EXPECT_EQ(MixBytes(0, 2, 300), Pending(1));
    // One entry pending: the next sample goes in at once.
    ASSERT_EQ(S_OK, Pass());
    ASSERT_EQ(S_OK, Deliver(3));
    ASSERT_EQ(S_OK, Pass());
    ASSERT_EQ(S_OK, Pass());

    const std::vector<CMixCall> calls = m_callback.Calls();
    ASSERT_EQ(4u, calls.size());
    for (int seq = 0; seq < 4; ++seq) {
        EXPECT_EQ(MixBytes(0, seq, 300), calls[static_cast<size_t>(seq)].mixData) << "seq " << seq;
    }
    // The slots alternate: the third sample went where the first one was.
    EXPECT_EQ(calls[0].pbMixData, calls[2].pbMixData);
    EXPECT_EQ(calls[1].pbMixData, calls[3].pbMixData);
    EXPECT_NE(calls[0].pbMixData, calls[1].pbMixData);
}

TEST(MixingInputHold, StopEndOfStreamAndFlushEachReleaseABlockedReceive) {
    enum class Release { Stop, EndOfStream, Flush };
    const struct {
        Release release;
        const char* name;
    } cases[] = {{Release::Stop, "stop"},
                 {Release::EndOfStream, "end-of-stream"},
                 {Release::Flush, "flush"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CIntakeBench fixture;  // a fresh pin per case
        fixture.Build(MixSamples(0, 0, 3, 200));
        CMixerFilterMixingInputPin* const pPin = fixture.m_pPin;
        ASSERT_EQ(S_OK, fixture.Deliver(0));
        ASSERT_EQ(S_OK, fixture.Deliver(1));
        std::future<HRESULT> third = fixture.DeliverAsync(2);
        ASSERT_TRUE(StillHeld(third));

        std::future<HRESULT> release = std::async(std::launch::async, [&] {
            switch (c.release) {
                case Release::Stop:
                    return fixture.m_g.MixerFilter()->Stop();
                case Release::EndOfStream:
                    return pPin->EndOfStream();
                case Release::Flush:
                    return pPin->BeginFlush();
            }
            return E_UNEXPECTED;
        });
        ASSERT_TRUE(ReadyWithin(release));
        EXPECT_EQ(S_OK, release.get());
        ASSERT_TRUE(ReadyWithin(third));
        const HRESULT hr = third.get();
        switch (c.release) {
            case Release::Stop:
                // Checked while stopping (still paused) or once stopped.
                EXPECT_TRUE(hr == S_OK || hr == VFW_E_WRONG_STATE) << std::hex << hr;
                break;
            case Release::EndOfStream:
                EXPECT_EQ(S_OK, hr);
                break;
            case Release::Flush:
                EXPECT_EQ(S_FALSE, hr);
                EXPECT_EQ(S_OK, pPin->EndFlush());
                break;
        }
        EXPECT_EQ(2, fixture.Stats().cQueued);  // nothing more was queued
        if (c.release == Release::EndOfStream) {
            // The buffers from before end-of-stream stay for the pass.
            EXPECT_EQ(2, fixture.Stats().cPending);
            EXPECT_EQ(MixBytes(0, 0, 200), fixture.Pending(0));
            EXPECT_EQ(MixBytes(0, 1, 200), fixture.Pending(1));
        } else {
            // A flush or a stop starts the stream over, each counted apart.
            const KORVO_MIXER_INPUT_STATISTICS stats = fixture.Stats();
            EXPECT_EQ(0, stats.cPending);
            EXPECT_EQ(c.release == Release::Flush ? 2 : 0, stats.cDroppedByFlush);
            EXPECT_EQ(c.release == Release::Stop ? 2 : 0, stats.cDroppedByStop);
            EXPECT_EQ(2, DroppedBuffers(stats));
        }
    }
}

TEST_F(MixingInputIntake, AfterEndOfStreamNothingIsQueuedOrWaitedForAndEarlierBuffersStay) {
    Build(MixSamples(0, 0, 4, 100));
    ASSERT_EQ(S_OK, Deliver(0));
    ASSERT_EQ(S_OK, Deliver(1));
    EXPECT_EQ(S_OK, m_pPin->EndOfStream());
    EXPECT_TRUE(m_pPin->IsEndOfStream());
    // Full ring, but no wait: the answer is the base checks' (paused: S_OK).
    std::future<HRESULT> late = DeliverAsync(2);
    ASSERT_TRUE(ReadyWithin(late));
    EXPECT_EQ(S_OK, late.get());
    EXPECT_EQ(2, Stats().cPending);
    ASSERT_EQ(S_OK, Pass());
    ASSERT_EQ(S_OK, Deliver(3));
    EXPECT_EQ(1, Stats().cPending);
    // Queued before end-of-stream, still mixed afterwards.
    ASSERT_EQ(S_OK, Pass());
    ASSERT_EQ(2u, m_callback.CallCount());
    EXPECT_EQ(MixBytes(0, 1, 100), m_callback.Calls()[1].mixData);
    // Nothing reaches downstream.
    EXPECT_EQ(0, m_g.Sink()->EndOfStreamCount());
}

TEST_F(MixingInputIntake, TotalsTellQueuedSamplesFromDroppedOnesAndCountEachRemoval) {
    Build(MixSamples(0, 0, 4, 100));
    ASSERT_EQ(S_OK, Deliver(0));
    ASSERT_EQ(S_OK, Deliver(1));
    ASSERT_EQ(S_OK, Pass());  // handed to the callback
    ASSERT_EQ(S_OK, m_g.Mixer()->SetMixCallback(NULL));
    ASSERT_EQ(S_OK, Pass());  // discarded unread
    ASSERT_EQ(S_OK, Deliver(2));
    ASSERT_EQ(S_OK, m_pPin->EndOfStream());
    // S_OK as well, but dropped: only the totals show the difference.
    ASSERT_EQ(S_OK, Deliver(3));
    EXPECT_EQ(3, Stats().cQueued);
    EXPECT_EQ(1, Stats().cMixed);
    EXPECT_EQ(1, Stats().cDiscarded);
    EXPECT_EQ(1, Stats().cPending);
    // A pass that finds nothing pending counts nothing.
    ASSERT_EQ(S_OK, Pass());
    ASSERT_EQ(S_OK, Pass());
    EXPECT_EQ(2, Stats().cDiscarded);
    EXPECT_EQ(0, Stats().cPending);
}

TEST(MixingInputEndOfStream, IsRecordedOnAnUnconnectedPinOfAStoppedFilter) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    CMixerFilterMixingInputPin* const pPin =
        static_cast<CMixerFilterMixingInputPin*>(pMixer->GetPin(2));
    ASSERT_NE(nullptr, pPin);
    EXPECT_FALSE(pPin->IsEndOfStream());
    EXPECT_EQ(S_OK, pPin->EndOfStream());
    EXPECT_TRUE(pPin->IsEndOfStream());
}

TEST(MixingInputSamples, UnusableSamplesAreNotQueuedAndLeaveTheRingUnsized) {
    const struct {
        const char* name;
        HRESULT hr;
        void (*shape)(CFakeSample&);
    } cases[] = {
        {"NULL data pointer", S_OK, [](CFakeSample& s) { s.bNullPointer = true; }},
        {"GetPointer fails", S_OK,
         [](CFakeSample& s) {
             s.bNullPointer = true;
             s.hrGetPointer = E_FAIL;
         }},
        {"negative length", E_INVALIDARG, [](CFakeSample& s) { s.lActual = -1; }},
        {"length above size", E_INVALIDARG, [](CFakeSample& s) { s.lActual = s.lSize + 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CIntakeBench fixture;
        fixture.Build({});
        CMixerFilterMixingInputPin* const pPin = fixture.m_pPin;
        CFakeSample bad(300, MixBytes(0, 0, 300));
        c.shape(bad);
        EXPECT_EQ(c.hr, pPin->Receive(&bad));
        EXPECT_EQ(0, fixture.Stats().cPending);
        EXPECT_EQ(0, pPin->SlotSize());
        EXPECT_EQ(0, bad.RefCount());  // not kept

        // The ring is still unsized: the next good sample sizes it.
        CFakeSample good(300, MixBytes(0, 1, 120));
        EXPECT_EQ(S_OK, pPin->Receive(&good));
        EXPECT_EQ(120, pPin->SlotSize());
        EXPECT_EQ(MixBytes(0, 1, 120), fixture.Pending(0));
    }
    CIntakeBench fixture;
    fixture.Build({});
    EXPECT_EQ(E_POINTER, fixture.m_pPin->Receive(NULL));
}

TEST_F(MixingInputIntake, RingThatCannotBeAllocatedQueuesNothing) {
    if (sizeof(void*) > 4) {
        GTEST_SKIP() << "only a 32-bit process surely cannot hold the ring";
    }
    Build({});
    // Two slots of almost 2 GiB each: more than a 32-bit address space.
    CFakeSample huge(16, MixBytes(0, 0, 16));
    huge.lSize = 0x7ffffff0;
    huge.lActual = 0x7ffffff0;
    EXPECT_EQ(E_OUTOFMEMORY, m_pPin->Receive(&huge));
    EXPECT_EQ(0, Stats().cPending);
    EXPECT_EQ(0, m_pPin->SlotSize());
    CFakeSample good(100, MixBytes(0, 1, 100));
    EXPECT_EQ(S_OK, m_pPin->Receive(&good));
    EXPECT_EQ(100, m_pPin->SlotSize());
}

TEST_F(MixingInputIntake, ReceiveMultipleQueuesTwoThenWaitsInTheThird) {
    Build({});
    CFakeSample a(100, MixBytes(0, 0, 100));
    CFakeSample b(100, MixBytes(0, 1, 100));
    CFakeSample c(100, MixBytes(0, 2, 100));
    IMediaSample* samples[] = {&a, &b, &c};
    LONG cProcessed = -1;
    std::future<HRESULT> all = std::async(
        std::launch::async, [&] { return m_pPin->ReceiveMultiple(samples, 3, &cProcessed); });
    ASSERT_TRUE(StillHeld(all));
    EXPECT_EQ(2, Stats().cPending);
    ASSERT_EQ(S_OK, Pass());
    ASSERT_TRUE(ReadyWithin(all));
    EXPECT_EQ(S_OK, all.get());
    EXPECT_EQ(3, cProcessed);
    EXPECT_EQ(MixBytes(0, 1, 100), Pending(0));
    EXPECT_EQ(MixBytes(0, 2, 100), Pending(1));
}

TEST_F(MixingInputIntake, FlushDropsThePendingBuffersAndRefusesSamplesAndEndOfStreamUntilItEnds) {
    Build(MixSamples(0, 0, 5, 100));
    ASSERT_EQ(S_OK, Deliver(0));
    ASSERT_EQ(S_OK, Deliver(1));
    ASSERT_EQ(S_OK, m_pPin->BeginFlush());
    EXPECT_EQ(0, Stats().cPending);
    EXPECT_EQ(2, Stats().cDroppedByFlush);
    EXPECT_EQ(1, Stats().cFlushes);
    EXPECT_EQ(S_FALSE, Deliver(2));
    EXPECT_EQ(S_FALSE, m_pPin->EndOfStream());
    EXPECT_FALSE(m_pPin->IsEndOfStream());
    ASSERT_EQ(S_OK, m_pPin->EndFlush());
    EXPECT_EQ(0, Stats().cPending);

    // The stream starts over with the first sample after the flush, in the
    // slots sized before it.
    ASSERT_EQ(S_OK, Deliver(3));
    ASSERT_EQ(S_OK, Deliver(4));
    EXPECT_EQ(100, m_pPin->SlotSize());
    ASSERT_EQ(S_OK, Pass());
    ASSERT_EQ(S_OK, Pass());
    const std::vector<CMixCall> calls = m_callback.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(MixBytes(0, 3, 100), calls[0].mixData);
    EXPECT_EQ(MixBytes(0, 4, 100), calls[1].mixData);
    EXPECT_EQ(4, Stats().cQueued);  // sample 2 was refused
}

// Samples keep coming from another thread, held back while two wait, as the
// test flushes again and again: after every flush, no sample whose Receive
// had returned before EndFlush was called is still pending, and the samples
// after the last flush are queued.
TEST_F(MixingInputIntake, NoSampleThatRacedAFlushOutlivesIt) {
    Build({});
    // The sample's number in its first four bytes.
    auto numbered = [](int seq) {
        std::vector<BYTE> bytes(16, 0x33);
        std::memcpy(bytes.data(), &seq, sizeof(seq));
        return bytes;
    };
    std::atomic<int> lastReturned{-1};
    std::atomic<bool> bQuit{false};
    std::future<HRESULT> feeder = std::async(std::launch::async, [&] {
        for (int seq = 0; !bQuit; ++seq) {
            CFakeSample sample(16, numbered(seq));
            const HRESULT hr = m_pPin->Receive(&sample);
            if (hr != S_OK && hr != S_FALSE) {
                return hr;
            }
            lastReturned = seq;
        }
        return S_OK;
    });
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(::testing::Message() << "flush " << round);
        // One pending with the next Receive racing the flush, or two with
        // the next one held.
        ASSERT_TRUE(WaitUntil([&] { return Stats().cPending > round % 2; }));
        ASSERT_EQ(S_OK, m_pPin->BeginFlush());
        const int returnedBeforeEnd = lastReturned;
        ASSERT_EQ(S_OK, m_pPin->EndFlush());
        for (int i = 0; i < 2; ++i) {
            int seq = -1;
            BYTE bytes[16];
            if (m_pPin->CopyPendingBuffer(i, bytes, sizeof(bytes))) {
                std::memcpy(&seq, bytes, sizeof(seq));
                EXPECT_GT(seq, returnedBeforeEnd) << "pending " << i;
            }
        }
    }
    // Nothing holds the feeder back for good: the next two samples wait.
    ASSERT_TRUE(WaitUntil([&] { return Stats().cPending == 2; }));
    bQuit = true;
    ASSERT_EQ(S_OK, m_pPin->BeginFlush());  // releases the third
    ASSERT_TRUE(ReadyWithin(feeder));
    EXPECT_EQ(S_OK, feeder.get());
    ASSERT_EQ(S_OK, m_pPin->EndFlush());
    const KORVO_MIXER_INPUT_STATISTICS stats = Stats();
    EXPECT_EQ(stats.cQueued, stats.cDroppedByFlush);
    EXPECT_EQ(301, stats.cFlushes);
}

// A sample that holds the Receive taking it inside its second GetPointer
// call: the one the pin makes once the base checks have passed.
class CHoldingSample : public CFakeSample {
public:
    using CFakeSample::CFakeSample;
    STDMETHODIMP GetPointer(BYTE** ppBuffer) override {
        if (++m_cGetPointer == 2) {
            m_reached.set_value();
            m_release.get_future().wait_for(kDeadline);
        }
        return CFakeSample::GetPointer(ppBuffer);
    }
    bool WaitUntilHeld() {
        std::future<void> reached = m_reached.get_future();
        return ReadyWithin(reached);
    }
    void LetGo() { m_release.set_value(); }

private:
    int m_cGetPointer = 0;
    std::promise<void> m_reached;
    std::promise<void> m_release;
};

// A Receive that has passed its checks when a flush or a stop begins does
// not queue its sample behind it: it looks again under the queue's lock.
TEST(MixingInputRace, ReceivePastItsChecksQueuesNothingOnceAFlushOrAStopBegan) {
    for (bool bFlush : {true, false}) {
        SCOPED_TRACE(bFlush ? "flush" : "stop");
        CIntakeBench fixture;
        fixture.Build({});
        CMixerFilterMixingInputPin* const pPin = fixture.m_pPin;
        CHoldingSample sample(100, MixBytes(0, 0, 100));
        std::future<HRESULT> receive =
            std::async(std::launch::async, [&] { return pPin->Receive(&sample); });
        ASSERT_TRUE(sample.WaitUntilHeld());
        if (bFlush) {
            ASSERT_EQ(S_OK, pPin->BeginFlush());
        } else {
            ASSERT_EQ(S_OK, fixture.m_g.MixerFilter()->Stop());
        }
        sample.LetGo();
        ASSERT_TRUE(ReadyWithin(receive));
        // What a flushing pin answers; a sample dropped in a stop is S_OK.
        EXPECT_EQ(bFlush ? S_FALSE : S_OK, receive.get());
        EXPECT_EQ(0, fixture.Stats().cPending);
        EXPECT_EQ(0, fixture.Stats().cQueued);
        if (bFlush) {
            ASSERT_EQ(S_OK, pPin->EndFlush());
        }
    }
}

// A flush or a stop starts a mixing stream over: its pending buffers and its
// end-of-stream go. Pausing and running without a stop keep both.
TEST(MixingInputStartOver, FlushAndStopClearPendingBuffersAndEndOfStreamPauseAndRunKeepThem) {
    enum class Action { Flush, Stop, Run, PauseFromRunning };
    const struct {
        Action action;
        const char* name;
        bool bStartsOver;
    } cases[] = {
        {Action::Flush, "BeginFlush and EndFlush", true},
        {Action::Stop, "stop", true},
        {Action::Run, "run", false},
        {Action::PauseFromRunning, "pause from running", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CIntakeBench fixture;
        fixture.Build(MixSamples(0, 0, 3, 100));
        CMixerFilterMixingInputPin* const pPin = fixture.m_pPin;
        // Only this test runs passes, also while the graph runs.
        fixture.m_g.MainSource()->SetAutoStream(false);
        fixture.m_g.MixSource(0)->SetAutoStream(false);
        ASSERT_EQ(S_OK, fixture.Deliver(0));
        ASSERT_EQ(S_OK, pPin->EndOfStream());
        CTestGraph* const pGraph = fixture.m_g.Graph();
        switch (c.action) {
            case Action::Flush:
                ASSERT_EQ(S_OK, pPin->BeginFlush());
                ASSERT_EQ(S_OK, pPin->EndFlush());
                break;
            case Action::Stop:
                ASSERT_EQ(S_OK, pGraph->Stop());
                ASSERT_EQ(S_OK, pGraph->Pause());
                break;
            case Action::Run:
                ASSERT_EQ(S_OK, pGraph->Run());
                break;
            case Action::PauseFromRunning:
                ASSERT_EQ(S_OK, pGraph->Run());
                ASSERT_EQ(S_OK, pGraph->Pause());
                break;
        }
        EXPECT_EQ(c.bStartsOver ? FALSE : TRUE, pPin->IsEndOfStream());
        EXPECT_EQ(c.bStartsOver ? 0 : 1, fixture.Stats().cPending);
        // Answered S_OK either way; queued only by a stream that started over.
        ASSERT_EQ(S_OK, fixture.Deliver(1));
        ASSERT_EQ(S_OK, fixture.Pass());
        ASSERT_EQ(1u, fixture.m_callback.CallCount());
        EXPECT_EQ(MixBytes(0, c.bStartsOver ? 1 : 0, 100), fixture.m_callback.Calls()[0].mixData);
        EXPECT_EQ(0, fixture.Stats().cPending);
        ASSERT_EQ(S_OK, pGraph->Stop());
    }
}

TEST_F(MixingInputIntake, RefusedTypeChangeEndsTheStreamUntilAFlush) {
    CMediaType other = MakePcmType();
    other.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    std::vector<CSampleDesc> samples = {MixSample(0, 0, 100), MixSample(0, 1, 100),
                                        MixSample(0, 2, 100)};
    samples[1].TypeChange(other);
    Build(samples);
    ASSERT_EQ(S_OK, Deliver(0));
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, Deliver(1));
    EXPECT_TRUE(m_pPin->IsEndOfStream());
    CGraphEvent event = {};
    ASSERT_TRUE(m_g.Graph()->WaitForEvent(EC_ERRORABORT, kDeadline, &event));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, static_cast<HRESULT>(event.param1));
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, Deliver(2));
    EXPECT_EQ(1, Stats().cPending);

    // A seek of that stream starts it over: runtime error and end-of-stream
    // go with the flush, and so does the buffer from before it.
    ASSERT_EQ(S_OK, m_pPin->BeginFlush());
    ASSERT_EQ(S_OK, m_pPin->EndFlush());
    EXPECT_FALSE(m_pPin->IsEndOfStream());
    EXPECT_EQ(S_OK, Deliver(2));
    ASSERT_EQ(1, Stats().cPending);
    EXPECT_EQ(MixBytes(0, 2, 100), Pending(0));
}

}  // namespace
