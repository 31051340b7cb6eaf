// Seeking through the mixer: the output's IMediaSeeking is the main input's
// upstream pin's, since the main stream sets the pace; the mixing inputs'
// sources are never asked (they keep their own positions).
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "MixerGraph.h"
#include "testkit/FakeSeekingPin.h"
#include "testkit/MediaTypes.h"

namespace {

ComPtr<IMediaSeeking> SeekingOf(IPin* pPin, HRESULT* phr) {
    ComPtr<IMediaSeeking> seeking;
    *phr = pPin->QueryInterface(IID_IMediaSeeking,
                                reinterpret_cast<void**>(seeking.ReleaseAndGetAddressOf()));
    return seeking;
}

TEST(MixerSeeking, OutputSeeksTheMainStreamOnly) {
    CFakeSeekingPin mainUpstream;
    CFakeSeekingPin mixUpstream;
    mainUpstream.m_tDuration = 3 * CFakeSeekingPin::kUnitsPerSecond;
    mixUpstream.m_tDuration = 9 * CFakeSeekingPin::kUnitsPerSecond;
    {
        CMixerGraph graph;
        CKorvoAudioMixerFilter* const pMixer = graph.Mixer();
        HRESULT hr = E_FAIL;
        ComPtr<IMediaSeeking> seeking = SeekingOf(MixerPin(pMixer, 1), &hr);
        ASSERT_EQ(S_OK, hr);
        for (int position : {0, 2, 10}) {
            SCOPED_TRACE(::testing::Message() << "input at position " << position);
            SeekingOf(MixerPin(pMixer, position), &hr);
            EXPECT_EQ(E_NOINTERFACE, hr) << "an input pin does not seek";
        }
        LONGLONG t = 0;
        EXPECT_EQ(VFW_E_NOT_CONNECTED, seeking->GetDuration(&t));

        const CMediaType pcm = MakePcmType();
        ASSERT_EQ(S_OK, MixerPin(pMixer, 0)->ReceiveConnection(&mainUpstream, &pcm));
        ASSERT_EQ(S_OK, graph.ConnectOutput());
        ASSERT_EQ(S_OK, MixerPin(pMixer, 2)->ReceiveConnection(&mixUpstream, &pcm));
        ASSERT_EQ(S_OK, MixerPin(pMixer, 3)->ReceiveConnection(&mixUpstream, &pcm));

        EXPECT_EQ(S_OK, seeking->GetDuration(&t));
        EXPECT_EQ(mainUpstream.m_tDuration, t);
        LONGLONG start = CFakeSeekingPin::kUnitsPerSecond;
        EXPECT_EQ(S_OK, seeking->SetPositions(
                            &start, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, NULL,
                            AM_SEEKING_NoPositioning));
        EXPECT_EQ(S_OK, seeking->GetCurrentPosition(&t));
        EXPECT_EQ(CFakeSeekingPin::kUnitsPerSecond, t);
        EXPECT_EQ(S_OK, seeking->SetRate(2.0));
        double rate = 0;
        EXPECT_EQ(S_OK, seeking->GetRate(&rate));
        EXPECT_EQ(2.0, rate);
        EXPECT_EQ(5u, mainUpstream.CallCount());
        EXPECT_EQ(0u, mixUpstream.CallCount()) << "a mixing source was asked";

        // The main input reconnected to a source that does not seek: the
        // mixing inputs' sources still do not answer for it.
        ASSERT_EQ(S_OK, MixerPin(pMixer, 1)->Disconnect());
        ASSERT_EQ(S_OK, MixerPin(pMixer, 0)->Disconnect());
        ASSERT_EQ(S_OK, graph.ConnectMain(pcm, {}));
        EXPECT_EQ(E_NOTIMPL, seeking->GetDuration(&t));
        EXPECT_EQ(0u, mixUpstream.CallCount());
    }
    EXPECT_EQ(0, mainUpstream.RefCount());
    EXPECT_EQ(0, mixUpstream.RefCount());
}

// A reference to the output's IMediaSeeking is a reference to the mixer, as
// any pin reference is.
TEST(MixerSeeking, OutputSeekingKeepsTheMixer) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    HRESULT hr = E_FAIL;
    ComPtr<IMediaSeeking> seeking = SeekingOf(MixerPin(pMixer, 1), &hr);
    ASSERT_EQ(S_OK, hr);
    const LONG cObjects = CBaseObject::ObjectsActive();
    ComPtr<IPin> pin;
    ASSERT_EQ(S_OK, seeking->QueryInterface(
                        IID_IPin, reinterpret_cast<void**>(pin.ReleaseAndGetAddressOf())));
    EXPECT_EQ(MixerPin(pMixer, 1), pin.Get());
    pin = NULL;
    filter = NULL;
    EXPECT_EQ(cObjects, CBaseObject::ObjectsActive()) << "the mixer went with its last reference";
    LONGLONG t = 0;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, seeking->GetDuration(&t));
    seeking = NULL;
    EXPECT_GT(cObjects, CBaseObject::ObjectsActive());
}

// A renderer asks upstream for its position from inside EndOfStream, which
// the mixer delivers under its streaming lock; a Stop on another thread then
// holds the filter lock and waits for that streaming lock. The seeking call
// must not need the filter lock, or neither thread comes back.
TEST(MixerSeeking, SeekingFromInsideEndOfStreamDoesNotBlockAStop) {
    CMixerGraph graph;
    CKorvoAudioMixerFilter* const pMixer = graph.Mixer();
    ASSERT_EQ(S_OK, graph.ConnectMainPath(MixSamples(9, 0, 1, 400)));
    graph.MainSource()->SetEndOfStream(true);
    HRESULT hrSeeking = E_FAIL;
    ComPtr<IMediaSeeking> seeking = SeekingOf(MixerPin(pMixer, 1), &hrSeeking);
    ASSERT_EQ(S_OK, hrSeeking);

    std::promise<void> inEndOfStream;
    std::promise<HRESULT> seekingAnswered;
    graph.Sink()->SetEndOfStreamHook([&] {
        inEndOfStream.set_value();
        // Stop raises the stop signal while it holds the filter lock, before
        // it waits for the streaming lock that this thread holds.
        WaitUntil([&] { return pMixer->IsStoppedOrStopping(); });
        LONGLONG tStop = 0;
        seekingAnswered.set_value(seeking->GetStopPosition(&tStop));
    });
    std::future<void> eos = inEndOfStream.get_future();
    std::future<HRESULT> answered = seekingAnswered.get_future();
    ASSERT_EQ(S_OK, graph.Graph()->Run());
    ASSERT_TRUE(ReadyWithin(eos)) << "no end-of-stream reached the sink";

    std::future<HRESULT> stopped = std::async(std::launch::async, [&] { return pMixer->Stop(); });
    ASSERT_TRUE(ReadyWithin(answered)) << "the seeking call waited for the filter lock";
    EXPECT_EQ(E_NOTIMPL, answered.get()) << "the test source does not seek";
    ASSERT_TRUE(ReadyWithin(stopped)) << "the stop never got the streaming lock";
    EXPECT_EQ(S_OK, stopped.get());
    graph.Sink()->SetEndOfStreamHook(nullptr);
}

}  // namespace
