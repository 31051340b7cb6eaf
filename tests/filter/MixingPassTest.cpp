// The mixing pass: the callback path (one MixBuffer per counted input, in
// position order, on a cleared output), the copy path, the properties copied
// to the output, and the ways a pass ends without waiting for ever (a stop,
// end-of-stream, a flush of the main input or of the awaited input).
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <vector>

#include "testkit/FakeSample.h"
#include "testkit/RecordingMixCallback.h"
#include "MixerGraph.h"
#include "testkit/MediaTypes.h"

namespace {

constexpr LONG kBytes = 400;
// Differs from the mixing positions 0 to 2 used in this suite, which Build passes to MixSamples as
// tags, so that expected main bytes are built from another tag than those of any mixing input.
constexpr int kMainInput = 9;  // tag of the main stream's bytes

// The type of mixing input k: same identifiers as the main input's, another
// rate, so that its format block is told apart from the main input's.
CMediaType MixType(int k) {
    // Input 0 gets a rate of 8000 and input 1 gets 9000, so two positions never share a format
    // block.
    return MakePcmType(2, 8000 + 1000 * static_cast<DWORD>(k));
}

// Copies the block out of mt, so the result may outlive a temporary such as the one MixType
// returns, and two formats compare by content rather than by pointer.
std::vector<BYTE> FormatBytes(const CMediaType& mt) {
    return std::vector<BYTE>(mt.pbFormat, mt.pbFormat + mt.cbFormat);
}

// Main path connected and mixing sources at the given positions, each with
// cSamples numbered buffers; the filter paused.
struct CPassBench {
    // Connects the main path, then the mixing sources in the order of positions, then pauses. That
    // order matters: the format handed to the callback is that of the input connected last.
    // Buffers are numbered from 0, so cSamples = 4 allows Feed with seq 0 to 3.
    void Build(const std::vector<int>& positions, int cSamples = 4,
               std::vector<CSampleDesc> mainSamples = MixSamples(kMainInput, 0, 4, kBytes)) {
        // A failing ASSERT returns from Build alone; the calling test is marked as failed but runs
        // on with a half-built graph.
        ASSERT_TRUE(g.Mixer());
        ASSERT_EQ(S_OK, g.ConnectMainPath(std::move(mainSamples)));
        for (size_t i = 0; i < positions.size(); ++i) {
            // i counts the sources and k is the pin position. They part when a position is left
            // out: with {1}, source 0 feeds position 1.
            const int k = positions[i];
            ASSERT_EQ(S_OK, g.ConnectMixSource(k, MixType(k), MixSamples(k, 0, cSamples, kBytes)));
        }
        ASSERT_EQ(S_OK, g.Graph()->Pause());
    }
    // Mixing input 0 alone, one buffer of it pending, pCallback registered
    // (NULL: the copy path).
    void BuildWithOnePending(IMixBufferCallback* pCallback) {
        // Build comes first because Feed needs the source it connects. Nothing has passed through
        // the main input yet, so the buffer fed here stays pending until a pass takes it.
        Build({0});
        ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(pCallback));
        ASSERT_EQ(S_OK, Feed(0, 0));
    }
    // Buffer seq of the mixing source at index i (in Build's order).
    HRESULT Feed(int i, size_t seq) { return g.MixSource(i)->Deliver(seq); }
    // Main sample i through the pass to the sink, on another thread.
    std::future<HRESULT> MainAsync(size_t i) { return g.DeliverMainAsync(i); }
    // Runs the pass on the calling thread. With a callback registered, each connected input must
    // have a buffer pending, or have ended or be flushing, before this call; otherwise the test
    // itself would block. Use MainAsync where a wait is expected.
    HRESULT Main(size_t i) { return g.DeliverMain(i); }

    CMixerGraph g;
    CRecordingCallback callback;
};

// For tests that need a single graph; googletest builds a fresh fixture for each of them. Tests
// that loop over cases create a local CPassBench instead, so that no pending buffer or recorded
// call carries over from one case to the next.
class MixingPass : public ::testing::Test, public CPassBench {};

TEST(MixingPassOutput, CallbackWithoutInputsClearsTheWholeBufferAndCopiesProperties) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    CRecordingCallback callback;
    ASSERT_EQ(S_OK, pMixer->SetMixCallback(&callback));

    // Three different sizes keep the lengths apart: a 400-byte input buffer, 300 bytes of data in
    // it and a 500-byte output. The pass must report 300 but clear all 500.
    CFakeSample in(400, MixBytes(kMainInput, 0, 300));
    in.hrGetTime = S_OK;
    in.tStart = 100;
    in.tStop = 200;
    in.hrGetMediaTime = S_OK;
    in.tMediaStart = 5;
    in.tMediaStop = 6;
    in.mediaType = MakePcmType();
    CFakeSample out(500);
    // Filled with a non-zero value so that the zeros expected below can only come from the pass.
    out.buffer.assign(500, 0xAB);

    EXPECT_EQ(S_OK, pMixer->Transform(&in, &out));
    EXPECT_EQ(0u, callback.CallCount());
    EXPECT_EQ(std::vector<BYTE>(500, 0), out.buffer);
    EXPECT_EQ(1, out.cSetTime);
    EXPECT_EQ(100, out.tSetStart);
    EXPECT_EQ(200, out.tSetStop);
    EXPECT_EQ(1, out.cSetMediaTime);
    EXPECT_EQ(5, out.tSetMediaStart);
    EXPECT_EQ(6, out.tSetMediaStop);
    EXPECT_EQ(1, out.cSetMediaType);
    EXPECT_FALSE(out.bSetMediaTypeNull);
    EXPECT_EQ(std::vector<LONG>{300}, out.setActualCalls);
    // The fakes are back at zero references, so the pass released every reference it took on
    // either sample.
    EXPECT_EQ(0, in.RefCount());
    EXPECT_EQ(0, out.RefCount());
}

TEST(MixingPassOutput, PartialPropertiesLeaveTheOutputsAndATypelessInputClearsIts) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    CFakeSample in(100, MixBytes(kMainInput, 0, 100));
    // This is a success code, so a pass that merely tested for success would copy a stop time that
    // was never given. The output's time must not be set at all here.
    in.hrGetTime = VFW_S_NO_STOP_TIME;  // a start without a stop
    in.hrGetMediaTime = VFW_E_MEDIA_TIME_NOT_SET;
    CFakeSample out(100);
    EXPECT_EQ(S_OK, pMixer->Transform(&in, &out));
    EXPECT_EQ(0, out.cSetTime);
    EXPECT_EQ(0, out.cSetMediaTime);
    // The type is set once even though the input has none: the NULL clears a type that an earlier
    // use may have left on the output sample.
    EXPECT_EQ(1, out.cSetMediaType);
    EXPECT_TRUE(out.bSetMediaTypeNull);
}

// No callback is registered, so Transform copies. The count is the smallest of the input's length,
// the input's size and the output's size, and never below 0: a length of 300 in a 100-byte input
// copies 100, and a length of -5 copies 0.
TEST(MixingPassOutput, CopyPathCopiesNoMoreThanEitherBufferHolds) {
    const struct {
        const char* name;
        LONG lActualIn;
        LONG cbIn;
        LONG cbOut;
        LONG lMaxActualOut;
        LONG cbCopied;
        // The lengths the output is given, in order. The input's own length comes first; where the
        // output does not take it, the number of bytes copied follows. Thus 400 against a maximum
        // of 399 gives {400, 400}, and -5 gives {-5, 0}. A length of 300 is still passed on
        // although only 100 bytes were copied.
        std::vector<LONG> setActual;
    } cases[] = {
        {"short input, padded", 100, 400, 400, 400, 100, {100}},
        {"whole input, output refuses its length", 400, 400, 400, 399, 400, {400, 400}},
        {"length beyond the input's own size", 300, 100, 400, 400, 100, {300}},
        {"negative input length", -5, 100, 400, 400, 0, {-5, 0}},
        {"empty input, negative output size", 0, 100, -1, 400, 0, {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKorvoAudioMixerFilter* pMixer = NULL;
        ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
        ASSERT_TRUE(filter);
        const std::vector<BYTE> data = MixBytes(kMainInput, 1, c.cbIn);
        CFakeSample in(c.cbIn, data);
        // Set apart from the data, so that a sample can claim more bytes than it holds, or a
        // negative number.
        in.lActual = c.lActualIn;
        // A negative size cannot be allocated, so the fake gets 16 real bytes and only reports -1;
        // those bytes show whether anything was written.
        CFakeSample out(c.cbOut < 0 ? 16 : c.cbOut);
        out.lSize = c.cbOut;
        out.buffer.assign(out.buffer.size(), 0xAB);
        out.lMaxActual = c.lMaxActualOut;

        EXPECT_EQ(S_OK, pMixer->Transform(&in, &out));
        // What follows the copied bytes must be zeroed, up to the output's size. With a negative
        // size nothing may be touched, so the 0xAB filling stays.
        std::vector<BYTE> expected(out.buffer.size(), c.cbOut < 0 ? 0xAB : 0);
        std::memcpy(expected.data(), data.data(), static_cast<size_t>(c.cbCopied));
        EXPECT_EQ(expected, out.buffer);
        EXPECT_EQ(c.setActual, out.setActualCalls);
    }
}

TEST(MixingPassOutput, InputLongerThanTheOutputBufferIsRefusedBeforeAnythingIsConsumed) {
    for (const bool bCallback : {true, false}) {
        SCOPED_TRACE(bCallback ? "callback path" : "copy path");
        CPassBench bench;
        bench.BuildWithOnePending(bCallback ? &bench.callback : NULL);
        // 399 is one byte too few for the 400-byte input. A negative size counts as no room, so
        // 400 bytes are refused, whereas the empty input in the copy table is accepted. Both sizes
        // share one bench, which works because a refused sample leaves the pending buffer in
        // place.
        for (const LONG cbOut : {kBytes - 1, LONG{-1}}) {
            CFakeSample in(kBytes, MixBytes(kMainInput, 0, kBytes));
            CFakeSample out(kBytes);
            out.lSize = cbOut;
            out.buffer.assign(out.buffer.size(), 0xAB);
            EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, bench.g.Mixer()->Transform(&in, &out));
            // The size check comes before the output is cleared, its type set or its length
            // changed.
            EXPECT_EQ(std::vector<BYTE>(kBytes, 0xAB), out.buffer);
            EXPECT_TRUE(out.setActualCalls.empty());
            EXPECT_EQ(0, out.cSetMediaType);
        }
        EXPECT_EQ(0u, bench.callback.CallCount());
        EXPECT_EQ(1, bench.g.InputStats(0).cPending);
    }
}

// The type is dealt with before any mixing buffer is taken. Failing to clear the output's type, or
// to read the input's, is ignored when there is no change to pass on. A real change that the
// output rejects fails the sample with the output's own error code.
TEST(MixingPassOutput, OnlyATypeChangeThatCannotBeCopiedFailsTheSample) {
    const struct {
        const char* name;
        bool bTypeChange;
        HRESULT hrGetMediaType;
        HRESULT hrSetMediaType;
        HRESULT hr;
    } cases[] = {
        {"no change, output cannot clear its type", false, S_OK, E_NOTIMPL, S_OK},
        {"no change, input cannot tell its type", false, E_NOTIMPL, S_OK, S_OK},
        {"no change, neither can", false, E_NOTIMPL, E_NOTIMPL, S_OK},
        {"a change the output takes", true, S_OK, S_OK, S_OK},
        {"a change the output cannot take", true, S_OK, E_NOTIMPL, E_NOTIMPL},
        {"a change without memory for it", true, S_OK, E_OUTOFMEMORY, E_OUTOFMEMORY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPassBench bench;
        bench.BuildWithOnePending(&bench.callback);
        CFakeSample in(kBytes, MixBytes(kMainInput, 0, kBytes));
        if (c.bTypeChange) {
            in.mediaType = MakePcmType();
        }
        in.hrGetMediaType = c.hrGetMediaType;
        CFakeSample out(kBytes);
        out.hrSetMediaType = c.hrSetMediaType;
        EXPECT_EQ(c.hr, bench.g.Mixer()->Transform(&in, &out));
        const bool bMixed = c.hr == S_OK;
        EXPECT_EQ(bMixed ? 1u : 0u, bench.callback.CallCount());
        // A failed sample must leave the buffer pending, or this input would lose one buffer
        // against the main stream.
        EXPECT_EQ(bMixed ? 0 : 1, bench.g.InputStats(0).cPending);
        EXPECT_EQ(bMixed ? std::vector<LONG>{kBytes} : std::vector<LONG>{}, out.setActualCalls);
        // Without a type change the output is given NULL, also when the input could not tell its
        // type.
        EXPECT_EQ(c.bTypeChange, !out.bSetMediaTypeNull);
    }
}

TEST(MixingPassOutput, SampleWithoutABufferIsRefusedBeforeAnythingIsConsumed) {
    const struct {
        const char* name;
        bool bNullIn;
        bool bNullOut;
        bool bNoInBuffer;
        bool bNoOutBuffer;
        HRESULT hrGetPointer;
    } cases[] = {
        {"NULL input sample", true, false, false, false, S_OK},
        {"NULL output sample", false, true, false, false, S_OK},
        {"input without buffer", false, false, true, false, S_OK},
        {"output without buffer", false, false, false, true, S_OK},
        {"output GetPointer fails", false, false, false, true, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPassBench bench;
        bench.BuildWithOnePending(&bench.callback);
        CFakeSample in(kBytes, MixBytes(kMainInput, 0, kBytes));
        CFakeSample out(kBytes);
        in.bNullPointer = c.bNoInBuffer;
        out.bNullPointer = c.bNoOutBuffer;
        out.hrGetPointer = c.hrGetPointer;
        // The answer is E_POINTER in each case, even where GetPointer itself fails with E_FAIL:
        // the sample's own error is not passed on.
        EXPECT_EQ(E_POINTER,
                  bench.g.Mixer()->Transform(c.bNullIn ? NULL : &in, c.bNullOut ? NULL : &out));
        EXPECT_EQ(0u, bench.callback.CallCount());
        EXPECT_EQ(1, bench.g.InputStats(0).cPending);
        EXPECT_TRUE(out.setActualCalls.empty());
    }
}

TEST_F(MixingPass, CallsBackOncePerInputInPositionOrderOnOneClearedBuffer) {
    Build({0, 1});
    // Each call finds what the one before it left.
    callback.onCall = [](const CMixCall& call) {
        // Leaves a mark per input: call 0 fills the buffer with 0x10, which call 1 must find and
        // then overwrite with 0x11. A buffer cleared between the calls, or a second buffer, would
        // show up as zeros in calls[1].outputIn.
        std::memset(call.pbOutput, 0x10 + call.iMixInput, static_cast<size_t>(call.cbOutput));
    };
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    ASSERT_EQ(S_OK, Feed(0, 0));
    ASSERT_EQ(S_OK, Feed(1, 0));
    ASSERT_EQ(S_OK, Main(0));

    const std::vector<CMixCall> calls = callback.Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(0, calls[0].iMixInput);
    EXPECT_EQ(1, calls[1].iMixInput);
    EXPECT_EQ(calls[0].pbOutput, calls[1].pbOutput);
    EXPECT_EQ(kBytes, calls[0].cbOutput);
    EXPECT_EQ(std::vector<BYTE>(kBytes, 0), calls[0].outputIn);
    EXPECT_EQ(std::vector<BYTE>(kBytes, 0x10), calls[1].outputIn);
    EXPECT_EQ(MixBytes(0, 0, kBytes), calls[0].mixData);
    EXPECT_EQ(MixBytes(1, 0, kBytes), calls[1].mixData);
    // The format block of the input connected last, mixing input 1.
    EXPECT_EQ(FormatBytes(MixType(1)), calls[0].waveFormat);
    EXPECT_EQ(0, g.InputStats(0).cPending);
    EXPECT_EQ(0, g.InputStats(1).cPending);

    // The output is what the callback left, none of the main input's bytes,
    // with the main sample's times and length.
    const std::vector<CReceivedSample> received = g.Sink()->Samples();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(std::vector<BYTE>(kBytes, 0x11), received[0].data);
    EXPECT_EQ(kBytes, received[0].lActual);
}

TEST_F(MixingPass, TakesOnlyTheOlderOfTwoPendingBuffers) {
    Build({0});
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    ASSERT_EQ(S_OK, Feed(0, 0));
    ASSERT_EQ(S_OK, Feed(0, 1));
    ASSERT_EQ(S_OK, Main(0));
    ASSERT_EQ(1u, callback.CallCount());
    EXPECT_EQ(MixBytes(0, 0, kBytes), callback.Calls()[0].mixData);
    // An ASSERT rather than an EXPECT: with no buffer left, the next Main would wait for input 0
    // on this very thread.
    ASSERT_EQ(1, g.InputStats(0).cPending);
    ASSERT_EQ(S_OK, Main(1));
    EXPECT_EQ(MixBytes(0, 1, kBytes), callback.Calls()[1].mixData);
}

TEST_F(MixingPass, SkipsAnInputThatEndedWithoutWaitingAndMixesTheOthers) {
    Build({0, 1});
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    // Ended before the pass starts, so input 0 is never awaited and Main can run on the test's own
    // thread.
    ASSERT_EQ(S_OK, g.MixPin(0)->EndOfStream());
    ASSERT_EQ(S_OK, Feed(1, 0));
    ASSERT_EQ(S_OK, Main(0));
    const std::vector<CMixCall> calls = callback.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(1, calls[0].iMixInput);
}

TEST_F(MixingPass, WaitsForAnInputWithoutABufferUntilItDelivers) {
    Build({0});
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    std::future<HRESULT> pass = MainAsync(0);
    // The pass must still be blocked here with nothing at the sink; only the Feed below may
    // release it.
    ASSERT_TRUE(StillHeld(pass));
    EXPECT_EQ(0u, g.Sink()->SampleCount());
    ASSERT_EQ(S_OK, Feed(0, 0));
    ASSERT_TRUE(ReadyWithin(pass));
    EXPECT_EQ(S_OK, pass.get());
    ASSERT_EQ(1u, callback.CallCount());
    EXPECT_EQ(MixBytes(0, 0, kBytes), callback.Calls()[0].mixData);
    EXPECT_EQ(1u, g.Sink()->SampleCount());
}

TEST_F(MixingPass, VisitsAnInputBehindAnUnconnectedOneWithItsPosition) {
    // Position 0 stays unconnected. It must be neither awaited nor called back, and the callback
    // must get the pin position 1, not 0 as the first connected input.
    Build({1});
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    ASSERT_EQ(S_OK, Feed(0, 0));
    ASSERT_EQ(S_OK, Main(0));
    const std::vector<CMixCall> calls = callback.Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(1, calls[0].iMixInput);
    EXPECT_EQ(MixBytes(1, 0, kBytes), calls[0].mixData);
}

TEST_F(MixingPass, StopEndsTheWaitForAnInputThatNeverDelivers) {
    Build({0});
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    std::future<HRESULT> pass = MainAsync(0);
    ASSERT_TRUE(StillHeld(pass));
    // Stop runs on its own thread so that a stop which waits for the blocked pass shows as a
    // timeout here instead of hanging the test.
    std::future<HRESULT> stop =
        std::async(std::launch::async, [this] { return g.Graph()->Stop(); });
    ASSERT_TRUE(ReadyWithin(stop));
    EXPECT_EQ(S_OK, stop.get());
    ASSERT_TRUE(ReadyWithin(pass));
    pass.get();  // whatever the stopped sink answered
    EXPECT_EQ(0u, callback.CallCount());
    FILTER_STATE state = State_Running;
    EXPECT_EQ(S_OK, g.MixerFilter()->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
}

// A flush of the main input (a seek) must release its blocked Receive: it
// ends the pass at once, also while the pass waits for a late input. What the
// pass mixed before stays consumed, nothing after it is, and its sample goes
// nowhere; the mixing inputs keep their buffers.
TEST_F(MixingPass, MainInputFlushCutsThePassShortAndDeliversNothing) {
    // One input for each stage of a cut pass: input 0 is mixed before the flush, input 1 is being
    // awaited, and input 2 has a buffer the pass has not reached.
    Build({0, 1, 2});
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    ASSERT_EQ(S_OK, Feed(0, 0));
    ASSERT_EQ(S_OK, Feed(2, 0));
    std::future<HRESULT> pass = MainAsync(0);
    ASSERT_TRUE(StillHeld(pass));  // input 0 mixed, input 1 awaited
    ASSERT_EQ(1u, callback.CallCount());

    std::future<HRESULT> flush =
        std::async(std::launch::async, [this] { return g.MainSource()->DeliverBeginFlush(); });
    ASSERT_TRUE(ReadyWithin(flush));
    EXPECT_EQ(S_OK, flush.get());
    ASSERT_TRUE(ReadyWithin(pass));
    EXPECT_EQ(S_FALSE, pass.get());  // what a flushing input answers
    EXPECT_EQ(1u, callback.CallCount());
    EXPECT_EQ(0, g.InputStats(0).cPending);
    EXPECT_EQ(1, g.InputStats(2).cPending);
    EXPECT_EQ(0u, g.Sink()->SampleCount());
    for (const CGraphEvent& event : g.Graph()->Events()) {
        // EC_QUALITY_CHANGE tells the graph that samples are being dropped for quality reasons,
        // which a seek must not report.
        EXPECT_NE(EC_QUALITY_CHANGE, event.code);  // a flush drops no frame
    }
    ASSERT_EQ(S_OK, g.MainSource()->DeliverEndFlush());
    // Ending the flush must not empty the mixing queues either.
    EXPECT_EQ(1, g.InputStats(2).cPending);

    // The next sample after the seek takes the buffers as they came.
    ASSERT_EQ(S_OK, Feed(0, 1));
    ASSERT_EQ(S_OK, Feed(1, 0));
    ASSERT_EQ(S_OK, Main(1));
    const std::vector<CMixCall> calls = callback.Calls();
    // One call from the cut pass and three from this one, so calls[1] to calls[3] belong to inputs
    // 0 to 2.
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ(MixBytes(0, 1, kBytes), calls[1].mixData);
    EXPECT_EQ(MixBytes(1, 0, kBytes), calls[2].mixData);
    EXPECT_EQ(MixBytes(2, 0, kBytes), calls[3].mixData);
    EXPECT_EQ(1u, g.Sink()->SampleCount());
}

// End-of-stream on the awaited mixing input ends the wait, and so does a
// flush of it (a seek of that stream alone): that input is skipped, the
// others are mixed and the sample goes out; later passes do not wait for it
// either while it has ended or flushes. Neither reaches the sink.
TEST(MixingPassWait, EndOfStreamOrAFlushOfTheAwaitedInputEndsTheWaitAndSkipsIt) {
    for (bool bFlush : {false, true}) {
        SCOPED_TRACE(bFlush ? "flush" : "end-of-stream");
        CPassBench bench;
        bench.Build({0, 1});
        ASSERT_EQ(S_OK, bench.g.Mixer()->SetMixCallback(&bench.callback));
        // Input 1 is ready from the start, so the pass can only be held up by input 0, which comes
        // first in position order.
        ASSERT_EQ(S_OK, bench.Feed(1, 0));
        std::future<HRESULT> pass = bench.MainAsync(0);
        ASSERT_TRUE(StillHeld(pass));  // waiting for input 0
        ASSERT_EQ(S_OK, bFlush ? bench.g.MixSource(0)->DeliverBeginFlush()
                               : bench.g.MixPin(0)->EndOfStream());
        ASSERT_TRUE(ReadyWithin(pass));
        EXPECT_EQ(S_OK, pass.get());
        ASSERT_EQ(1u, bench.callback.CallCount());
        EXPECT_EQ(1, bench.callback.Calls()[0].iMixInput);
        ASSERT_EQ(S_OK, bench.Feed(1, 1));
        // Runs on this thread while input 0 is still ended or flushing, so a pass that waited for
        // it would block the test.
        ASSERT_EQ(S_OK, bench.Main(1));
        EXPECT_EQ(2u, bench.callback.CallCount());
        EXPECT_EQ(2u, bench.g.Sink()->SampleCount());
        if (bFlush) {
            // Only after the second pass, which has to meet input 0 while it still flushes.
            ASSERT_EQ(S_OK, bench.g.MixSource(0)->DeliverEndFlush());
        }
        // An end-of-stream or flush passed on from a mixing input would appear here as an event of
        // another kind and would disturb the main stream.
        for (const CSinkEvent& event : bench.g.Sink()->Events()) {
            EXPECT_EQ(CSinkEvent::Kind::Sample, event.kind);
        }
    }
}

TEST_F(MixingPass, CopyPathDiscardsOneBufferPerInputWithoutWaiting) {
    Build({0, 1, 2});
    ASSERT_EQ(S_OK, Feed(1, 0));
    ASSERT_EQ(S_OK, Feed(1, 1));
    ASSERT_EQ(S_OK, Main(0));  // inputs 0 and 2 have nothing: not waited for
    // Two buffers were pending and a pass takes at most one per input, so one remains.
    EXPECT_EQ(1, g.InputStats(1).cPending);
    const std::vector<CReceivedSample> received = g.Sink()->Samples();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(MixBytes(kMainInput, 0, kBytes), received[0].data);
    // The one left is the newer one.
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    // Inputs 0 and 2 need a buffer now: with a callback registered, the pass waits for inputs that
    // have none.
    ASSERT_EQ(S_OK, Feed(0, 0));
    ASSERT_EQ(S_OK, Feed(2, 0));
    ASSERT_EQ(S_OK, Main(1));
    ASSERT_EQ(3u, callback.CallCount());
    EXPECT_EQ(MixBytes(1, 1, kBytes), callback.Calls()[1].mixData);
}

TEST_F(MixingPass, StartTimeWithoutStopReachesTheSinkAsTheBaseSetIt) {
    std::vector<CSampleDesc> mainSamples = {MixSample(kMainInput, 0, kBytes)};
    mainSamples[0].StartOnly(1000);
    // No mixing inputs and no callback, so only the handling of the times is exercised.
    Build({}, 0, mainSamples);
    ASSERT_EQ(S_OK, Main(0));
    const std::vector<CReceivedSample> received = g.Sink()->Samples();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(VFW_S_NO_STOP_TIME, received[0].hrTime);
    // The pass sets no time for a start without a stop, so the 1000 seen here was put on the
    // output before the pass and must not be wiped by it.
    EXPECT_EQ(1000, received[0].tStart);
}

TEST_F(MixingPass, ControlSampleBypassesThePassAndConsumesNothing) {
    std::vector<CSampleDesc> mainSamples = {MixSample(kMainInput, 0, kBytes)};
    mainSamples[0].Control();
    Build({0}, 1, mainSamples);
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    ASSERT_EQ(S_OK, Feed(0, 0));
    ASSERT_EQ(S_OK, Main(0));
    // With a callback registered and a buffer pending, an ordinary sample would have given one
    // call and left nothing pending.
    EXPECT_EQ(0u, callback.CallCount());
    EXPECT_EQ(1, g.InputStats(0).cPending);
    const std::vector<CReceivedSample> received = g.Sink()->Samples();
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(static_cast<DWORD>(AM_STREAM_CONTROL), received[0].dwStreamId);
    EXPECT_EQ(MixBytes(kMainInput, 0, kBytes), received[0].data);
}

TEST_F(MixingPass, CallbackRemovedFromInsideMixBufferIsNotCalledAgain) {
    Build({0, 1, 2});
    // Unregisters on the thread that runs the pass, from within its own call, so SetMixCallback
    // must not wait for that pass to finish. The pass also has to look up the callback again for
    // each input instead of keeping the first one.
    callback.onCall = [this](const CMixCall&) { g.Mixer()->SetMixCallback(NULL); };
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    // All three inputs are fed, so the zero counts at the end show that the pass went on to inputs
    // 1 and 2 after the removal.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(S_OK, Feed(i, 0));
    }
    ASSERT_EQ(S_OK, Main(0));
    ASSERT_EQ(1u, callback.CallCount());
    EXPECT_EQ(0, callback.Calls()[0].iMixInput);
    // The rest of the pass went as the copy path: one buffer each discarded.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(0, g.InputStats(k).cPending) << "input " << k;
    }
    EXPECT_EQ(1u, g.Sink()->SampleCount());
}

TEST_F(MixingPass, CallbackReplacedFromInsideMixBufferHandsTheRestToTheNewOne) {
    Build({0, 1});
    CRecordingCallback replacement;
    // The switch happens during the call for input 0 and takes effect within the same pass, at
    // input 1.
    callback.onCall = [this, &replacement](const CMixCall&) {
        g.Mixer()->SetMixCallback(&replacement);
    };
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    ASSERT_EQ(S_OK, Feed(0, 0));
    ASSERT_EQ(S_OK, Feed(1, 0));
    ASSERT_EQ(S_OK, Main(0));
    ASSERT_EQ(1u, callback.CallCount());
    ASSERT_EQ(1u, replacement.CallCount());
    EXPECT_EQ(0, callback.Calls()[0].iMixInput);
    EXPECT_EQ(1, replacement.Calls()[0].iMixInput);
    // The new callback goes on in the same output buffer, so what the first one mixed is kept.
    EXPECT_EQ(callback.Calls()[0].pbOutput, replacement.Calls()[0].pbOutput);
}

}  // namespace
