// Bad input at the filter's edges, case by case: samples that are missing,
// have no buffer, state negative, huge or too large lengths, have no room at
// all, or carry media type changes (acceptable, refused, unreadable); format
// blocks of every length up to a whole WAVEFORMATEX; peers of the wrong
// direction or without a transport. Each case must get its own answer and
// change nothing but what that answer stands for.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "testkit/CountingMixCallback.h"
#include "testkit/FakeSample.h"
#include "MixerBench.h"
#include "testkit/MediaTypes.h"

namespace {

constexpr LONG kBytes = CMixerBench::kBufferBytes;

// A sample whose type change cannot be read: GetMediaType fails as it does
// when the copy of the type runs out of memory.
class CUnreadableTypeSample : public CFakeSample {
public:
    explicit CUnreadableTypeSample(LONG cb) : CFakeSample(cb, std::vector<BYTE>(cb, 0x33)) {}
    STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override {
        if (ppMediaType) {
            *ppMediaType = NULL;
        }
        return E_OUTOFMEMORY;
    }
};

// What a bad sample could disturb.
struct CSnapshot {
    explicit CSnapshot(CMixerBench& bench) {
        bench.Filter()->GetState(0, &state);
        CMixerFilterMixingInputPin* const pPin = bench.MixPin(0);
        cPending = bench.InputStats(0).cPending;
        cbSlot = pPin->SlotSize();
        bMixEnded = pPin->IsEndOfStream() != FALSE;
        cConnected = bench.Mixer()->ConnectedMixPinCount();
        cDelivered = bench.OutputPeer().cReceived;
        cEndOfStream = bench.OutputPeer().cEndOfStream;
    }
    FILTER_STATE state = State_Stopped;
    int cPending = 0;
    LONG cbSlot = 0;
    bool bMixEnded = false;
    LONG cConnected = 0;
    int cDelivered = 0;
    int cEndOfStream = 0;
};

// The main path and mixing input 0 connected, the filter paused, a callback
// registered.
struct CStreamingBench {
    CStreamingBench() {
        EXPECT_EQ(S_OK, bench.ConnectAll(1));
        EXPECT_EQ(S_OK, bench.Mixer()->SetMixCallback(&mix));
        EXPECT_EQ(S_OK, bench.Filter()->Pause());
    }
    ~CStreamingBench() {
        bench.Filter()->Stop();
        bench.Mixer()->SetMixCallback(NULL);
        EXPECT_TRUE(bench.Close());
    }
    CMixerBench bench;
    CCountingMixCallback mix;
};

enum class Shape {
    Null,             // Receive(NULL)
    NullPointer,      // GetPointer: S_OK and NULL
    PointerFails,     // GetPointer: E_FAIL and NULL
    NegativeLength,   // actual length -1
    MostNegative,     // actual length INT_MIN
    OneTooLong,       // actual length one above the buffer
    Huge,             // actual length INT_MAX
    ZeroSize,         // a buffer of no bytes (pointer valid)
    AcceptedType,     // a type change the pin accepts
    RefusedType,      // a type change the pin refuses
    UnreadableType,   // a type change that cannot be read
    ShortFormatType,  // a type change to a block of 4 bytes
};

// The sample of that shape, of kBytes bytes unless it says otherwise.
std::unique_ptr<CFakeSample> MakeSample(Shape shape, const CMediaType& mtAccepted) {
    std::unique_ptr<CFakeSample> pSample(
        shape == Shape::UnreadableType ? new CUnreadableTypeSample(kBytes)
                                       : new CFakeSample(kBytes, std::vector<BYTE>(kBytes, 0x44)));
    CFakeSample& s = *pSample;
    switch (shape) {
        case Shape::Null:
        case Shape::UnreadableType:
            break;
        case Shape::NullPointer:
            s.bNullPointer = true;
            break;
        case Shape::PointerFails:
            s.bNullPointer = true;
            s.hrGetPointer = E_FAIL;
            break;
        case Shape::NegativeLength:
            s.lActual = -1;
            break;
        case Shape::MostNegative:
            s.lActual = INT_MIN;
            break;
        case Shape::OneTooLong:
            s.lActual = kBytes + 1;
            break;
        case Shape::Huge:
            s.lActual = INT_MAX;
            break;
        case Shape::ZeroSize:
            s.buffer.assign(1, 0);  // a valid pointer to nothing usable
            s.lSize = 0;
            s.lActual = 0;
            break;
        case Shape::AcceptedType:
            s.mediaType = mtAccepted;
            break;
        case Shape::RefusedType: {
            CMediaType mt = mtAccepted;
            mt.subtype = MEDIASUBTYPE_IEEE_FLOAT;
            s.mediaType = mt;
            break;
        }
        case Shape::ShortFormatType: {
            CMediaType mt = mtAccepted;
            mt.SetFormat(mtAccepted.pbFormat, 4);
            s.mediaType = mt;
            break;
        }
    }
    return pSample;
}

TEST(BadSamples, OnAMixingInputEachGetsItsAnswerAndQueuesOnlyWhatIsDocumented) {
    const struct {
        const char* name;
        Shape shape;
        HRESULT hr;
        bool bQueued;
        LONG cbSlot;      // the slot size the sample leaves (0: still unsized)
        bool bEndsInput;  // the refused type change ends the input's stream
    } cases[] = {
        {"no sample", Shape::Null, E_POINTER, false, 0, false},
        {"no data pointer", Shape::NullPointer, S_OK, false, 0, false},
        {"GetPointer fails", Shape::PointerFails, S_OK, false, 0, false},
        {"actual length -1", Shape::NegativeLength, E_INVALIDARG, false, 0, false},
        {"actual length INT_MIN", Shape::MostNegative, E_INVALIDARG, false, 0, false},
        {"actual length past the buffer", Shape::OneTooLong, E_INVALIDARG, false, 0, false},
        {"actual length INT_MAX", Shape::Huge, E_INVALIDARG, false, 0, false},
        // Queued as an empty buffer; the first sample fixes the slot size.
        {"zero-size buffer", Shape::ZeroSize, S_OK, true, 0, false},
        {"type change to another rate", Shape::AcceptedType, S_OK, true, kBytes, false},
        {"type change to another subtype", Shape::RefusedType, VFW_E_INVALIDMEDIATYPE, false, 0,
         true},
        {"type change with a 4-byte format block", Shape::ShortFormatType, VFW_E_INVALIDMEDIATYPE,
         false, 0, true},
        {"type change that cannot be read", Shape::UnreadableType, E_OUTOFMEMORY, false, 0, false},
    };
    const CMediaType mtOtherRate = MakePcmType(1, 8000, 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CStreamingBench s;
        std::unique_ptr<CFakeSample> pSample = MakeSample(c.shape, mtOtherRate);
        const CSnapshot before(s.bench);
        EXPECT_EQ(c.hr,
                  s.bench.MemInput(2)->Receive(c.shape == Shape::Null ? NULL : pSample.get()));
        const CSnapshot after(s.bench);
        CMixerFilterMixingInputPin* const pPin = s.bench.MixPin(0);
        EXPECT_EQ(before.cPending + (c.bQueued ? 1 : 0), after.cPending);
        EXPECT_EQ(c.cbSlot, after.cbSlot);
        EXPECT_EQ(c.bEndsInput, after.bMixEnded);
        EXPECT_EQ(before.state, after.state);
        EXPECT_EQ(before.cConnected, after.cConnected);
        EXPECT_EQ(before.cDelivered, after.cDelivered) << "a mixing input delivers nothing";
        EXPECT_EQ(before.cEndOfStream, after.cEndOfStream) << "nor passes end-of-stream on";
        EXPECT_EQ(0, pSample->RefCount()) << "the sample was kept";

        // A good sample after it: queued unless the stream has ended.
        CFakeSample good(kBytes, std::vector<BYTE>(100, 0x55));
        const HRESULT hrGood = s.bench.MemInput(2)->Receive(&good);
        if (c.bEndsInput) {
            EXPECT_EQ(VFW_E_RUNTIME_ERROR, hrGood);
            EXPECT_EQ(after.cPending, s.bench.InputStats(0).cPending);
        } else {
            EXPECT_EQ(S_OK, hrGood);
            EXPECT_EQ(after.cPending + 1, s.bench.InputStats(0).cPending);
            EXPECT_EQ(c.bQueued ? c.cbSlot : 100, pPin->SlotSize());
        }
    }
}

TEST(BadSamples, OnTheMainInputEachGetsItsAnswerAndConsumesOnlyWhenDelivered) {
    const struct {
        const char* name;
        Shape shape;
        HRESULT hr;
        bool bDelivered;  // an output sample went downstream (and a buffer was mixed)
        LONG lOutput;     // its actual data length
    } cases[] = {
        {"no sample", Shape::Null, E_POINTER, false, 0},
        {"no data pointer", Shape::NullPointer, E_POINTER, false, 0},
        {"GetPointer fails", Shape::PointerFails, E_POINTER, false, 0},
        // A negative length counts as empty; one longer than the output
        // buffer (as large as the main input's) is refused, never cut.
        {"actual length -1", Shape::NegativeLength, S_OK, true, 0},
        {"actual length INT_MIN", Shape::MostNegative, S_OK, true, 0},
        {"actual length past the buffer", Shape::OneTooLong, VFW_E_BUFFER_OVERFLOW, false, 0},
        {"actual length INT_MAX", Shape::Huge, VFW_E_BUFFER_OVERFLOW, false, 0},
        {"zero-size buffer", Shape::ZeroSize, S_OK, true, 0},
        {"type change to the same type", Shape::AcceptedType, S_OK, true, kBytes},
        {"type change to IEEE float", Shape::RefusedType, VFW_E_INVALIDMEDIATYPE, false, 0},
        {"type change with a 4-byte format block", Shape::ShortFormatType, VFW_E_INVALIDMEDIATYPE,
         false, 0},
        {"type change that cannot be read", Shape::UnreadableType, E_OUTOFMEMORY, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CStreamingBench s;
        CFakeSample mixing(kBytes, std::vector<BYTE>(kBytes, 0x66));
        ASSERT_EQ(S_OK, s.bench.MemInput(2)->Receive(&mixing));
        std::unique_ptr<CFakeSample> pSample = MakeSample(c.shape, s.bench.PcmType());
        const CSnapshot before(s.bench);
        EXPECT_EQ(c.hr,
                  s.bench.MemInput(0)->Receive(c.shape == Shape::Null ? NULL : pSample.get()));
        const CSnapshot after(s.bench);
        EXPECT_EQ(before.cDelivered + (c.bDelivered ? 1 : 0), after.cDelivered);
        EXPECT_EQ(before.cPending - (c.bDelivered ? 1 : 0), after.cPending)
            << "a buffer consumed without an output, or kept with one";
        EXPECT_EQ(c.bDelivered ? 1 : 0, s.mix.Calls());
        if (c.bDelivered) {
            EXPECT_EQ(c.lOutput, s.bench.OutputPeer().lLastActual);
        }
        // A refused type change makes the main input report a runtime error
        // (the graph hears of it); its end-of-stream then goes no further.
        EXPECT_EQ(before.cEndOfStream, after.cEndOfStream);
        EXPECT_EQ(before.state, after.state);
        EXPECT_FALSE(after.bMixEnded);
        EXPECT_EQ(0, pSample->RefCount()) << "the sample was kept";
    }
}

// The first cb bytes of a PCM WAVEFORMATEX, in a block of exactly cb bytes.
CMediaType PcmTypeWithBlock(const CMediaType& full, ULONG cb) {
    CMediaType mt = full;
    mt.SetFormat(cb ? full.pbFormat : NULL, cb);
    return mt;
}

TEST(BadFormatBlocks, EveryLengthShortOfAPcmWaveFormatIsRefusedByBothInputs) {
    const CMediaType full = MakePcmType();
    ASSERT_EQ(18u, full.cbFormat);
    for (ULONG cb = 0; cb <= 18; ++cb) {
        SCOPED_TRACE(cb);
        const CMediaType mt = PcmTypeWithBlock(full, cb);
        // The PCM fields end at byte 16; cbSize may be missing.
        const bool bAccepted = cb >= 16;
        CMixerBench bench;
        EXPECT_EQ(bAccepted ? S_OK : S_FALSE, bench.Pin(0)->QueryAccept(&mt));
        const HRESULT hrMain = bench.ConnectMain(mt);
        EXPECT_EQ(bAccepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED, hrMain);
        if (!bAccepted) {
            EXPECT_FALSE(bench.Mixer()->MainInput()->IsConnected());
            EXPECT_EQ(0u, bench.Mixer()->StoredInputType().cbFormat);
            EXPECT_EQ(0, bench.MainPeer().RefCount());
            // The main input connected whole; then the mixing input is offered
            // the short block.
            ASSERT_EQ(S_OK, bench.ConnectMain());
            EXPECT_EQ(S_FALSE, bench.Pin(2)->QueryAccept(&mt));
            EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, bench.ConnectMix(0, 0, mt));
            EXPECT_EQ(0, bench.Mixer()->ConnectedMixPinCount());
            EXPECT_EQ(0, bench.MixPeer(0).RefCount());
            EXPECT_TRUE(bench.Close());
            continue;
        }
        // Stored with room for the whole WAVEFORMATEX that a host reads: the
        // bytes given, then zeros.
        const CMediaType& stored = bench.Mixer()->StoredInputType();
        EXPECT_EQ(cb, stored.cbFormat);
        ASSERT_NE(nullptr, stored.pbFormat);
        std::vector<BYTE> expected(full.pbFormat, full.pbFormat + 18);
        std::fill(expected.begin() + cb, expected.end(), 0);
        EXPECT_EQ(0, std::memcmp(expected.data(), stored.pbFormat, 18));
        // The output takes exactly the main input's type, short block and all.
        EXPECT_EQ(S_OK, bench.Pin(1)->QueryAccept(&mt));
        if (cb != 18) {
            EXPECT_EQ(S_FALSE, bench.Pin(1)->QueryAccept(&full));
        }
        EXPECT_EQ(S_OK, bench.ConnectMix(0, 0, mt));
        EXPECT_TRUE(bench.Close());
    }

    // A length without a block is no block.
    CMediaType lying = full;
    lying.ResetFormatBuffer();
    lying.cbFormat = 18;
    CMixerBench bench;
    EXPECT_EQ(S_FALSE, bench.Pin(0)->QueryAccept(&lying));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, bench.ConnectMain(lying));
    lying.cbFormat = 0;  // nothing to free
    EXPECT_TRUE(bench.Close());
}

TEST(BadPeers, WrongDirectionsNoTransportAndNullsAreRefusedWithNothingConnected) {
    enum class Target { Main, Output, Mix };
    const struct {
        const char* name;
        Target target;
        PIN_DIRECTION peerDir;
        bool bMemInputPin;
        bool bNullPeer;
        bool bNullType;
        HRESULT hr;
    } cases[] = {
        {"main input from an input pin", Target::Main, PINDIR_INPUT, true, false, false,
         VFW_E_INVALID_DIRECTION},
        {"mixing input from an input pin", Target::Mix, PINDIR_INPUT, true, false, false,
         VFW_E_INVALID_DIRECTION},
        {"output to an output pin", Target::Output, PINDIR_OUTPUT, true, false, false,
         VFW_E_INVALID_DIRECTION},
        {"output to an input pin without IMemInputPin", Target::Output, PINDIR_INPUT, false, false,
         false, VFW_E_NO_TRANSPORT},
        {"main input from no pin", Target::Main, PINDIR_OUTPUT, true, true, false, E_POINTER},
        {"main input without a type", Target::Main, PINDIR_OUTPUT, true, false, true, E_POINTER},
        {"mixing input from no pin", Target::Mix, PINDIR_OUTPUT, true, true, false, E_POINTER},
        {"output to no pin", Target::Output, PINDIR_INPUT, true, true, false, E_POINTER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMixerBench bench;
        if (c.target != Target::Main) {
            ASSERT_EQ(S_OK, bench.ConnectMain());
        }
        CFakePeerPin peer(c.peerDir);
        peer.bMemInputPin = c.bMemInputPin;
        IPin* const pPeer = c.bNullPeer ? NULL : peer.Pin();
        const AM_MEDIA_TYPE* const pmt = c.bNullType ? NULL : &bench.PcmType();
        const CMediaType mtBefore = bench.Mixer()->StoredInputType();
        HRESULT hr = E_UNEXPECTED;
        switch (c.target) {
            case Target::Main:
                hr = bench.Pin(0)->ReceiveConnection(pPeer, pmt);
                break;
            case Target::Output:
                hr = bench.Pin(1)->Connect(pPeer, pmt);
                break;
            case Target::Mix:
                hr = bench.Pin(2)->ReceiveConnection(pPeer, pmt);
                break;
        }
        EXPECT_EQ(c.hr, hr);
        const int n = c.target == Target::Main ? 0 : c.target == Target::Output ? 1 : 2;
        EXPECT_FALSE(bench.Mixer()->GetPin(n)->IsConnected());
        EXPECT_EQ(0, peer.RefCount()) << "the refused peer is referenced";
        EXPECT_EQ(nullptr, peer.ConnectedPin());
        EXPECT_EQ(0, bench.Mixer()->ConnectedMixPinCount());
        EXPECT_TRUE(mtBefore == bench.Mixer()->StoredInputType()) << "the stored type changed";
        EXPECT_TRUE(bench.Close());
    }
}

}  // namespace
