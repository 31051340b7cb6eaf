// The main path's media types (what the main input and the output accept, the
// type list offered), the stored connection types, and the output buffer
// sizing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MixerGraph.h"
#include "testkit/CountingUnknown.h"
#include "testkit/MediaTypes.h"

namespace {

// A type with PCM identifiers and a format block of exactly cb bytes whose
// first two (where present) say WAVE_FORMAT_PCM.
CMediaType PcmTypeWithFormatLength(ULONG cb) {
    // Works on a copy of the bytes, so that the source handed to SetFormat is not the block being
    // replaced.
    CMediaType mt = MakePcmType();
    std::vector<BYTE> block(mt.pbFormat, mt.pbFormat + mt.cbFormat);
    // Cuts the block when cb is smaller and pads it with zeros when it is larger, so at 16 the
    // fields up to wBitsPerSample keep their values and only cbSize is lost.
    block.resize(cb, 0);
    // An empty vector's data() need not be null, so a length of 0 passes NULL explicitly.
    mt.SetFormat(cb ? block.data() : NULL, cb);
    return mt;
}

// Lets a test compare format blocks alone. Comparing whole types would also compare the major
// type, which StoredInputTypeIsThatOfTheInputConnectedLast expects to be cleared while the block
// stays. A type without a block gives an empty vector.
std::vector<BYTE> FormatOf(const CMediaType& mt) {
    return mt.pbFormat ? std::vector<BYTE>(mt.pbFormat, mt.pbFormat + mt.cbFormat)
                       : std::vector<BYTE>();
}

// Asks the filter directly, with no graph and no connection, so the verdict depends on the type
// alone.
TEST(MixerMediaTypes, MainInputAcceptsPcmWaveFormatsOnly) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    // Each variant differs from the accepted PCM type in one property, which ties the verdict in
    // its row to that property. A missing subtype is tolerated; a wrong major type, a wrong format
    // type or a missing block is not.
    CMediaType noSubtype = MakePcmType();
    noSubtype.subtype = GUID_NULL;
    CMediaType video = MakePcmType();
    video.majortype = MEDIATYPE_Video;
    CMediaType otherFormat = MakePcmType();
    otherFormat.formattype = FORMAT_None;
    CMediaType noFormat = MakePcmType();
    noFormat.ResetFormatBuffer();
    const struct {
        const char* name;
        CMediaType mt;
        HRESULT hr;
    } cases[] = {
        {"PCM stereo 44.1 kHz 16-bit", MakePcmType(), S_OK},
        {"PCM mono 8 kHz 8-bit", MakePcmType(1, 8000, 8), S_OK},
        {"PCM 6 channels 96 kHz 24-bit", MakePcmType(6, 96000, 24), S_OK},
        {"PCM without subtype", noSubtype, S_OK},
        {"IEEE float", MakeWaveType(WAVE_FORMAT_IEEE_FLOAT, MEDIASUBTYPE_IEEE_FLOAT), E_INVALIDARG},
        {"extensible", MakeWaveType(WAVE_FORMAT_EXTENSIBLE, MEDIASUBTYPE_PCM), E_INVALIDARG},
        {"no format block", noFormat, E_INVALIDARG},
        {"video", video, E_INVALIDARG},
        {"other format type", otherFormat, E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hr, pMixer->CheckInputType(&c.mt));
    }
    // Walks across the size limit one byte at a time: 15 bytes are refused, 16 (a PCMWAVEFORMAT,
    // without cbSize) and 18 (a whole WAVEFORMATEX) are accepted. Lengths 0 and 1 do not even hold
    // a complete format tag.
    for (ULONG cb = 0; cb <= 18; ++cb) {
        SCOPED_TRACE(::testing::Message() << "format block of " << cb << " bytes");
        const CMediaType mt = PcmTypeWithFormatLength(cb);
        EXPECT_EQ(cb >= 16 ? S_OK : E_INVALIDARG, pMixer->CheckInputType(&mt));
    }
    EXPECT_EQ(E_POINTER, pMixer->CheckInputType(NULL));
}

// pcm with the WAVEFORMATEX fields that a host divides by overwritten.
CMediaType WithFrameFields(CMediaType mt, WORD nChannels, DWORD nSamplesPerSec, WORD nBlockAlign,
                           WORD wBitsPerSample) {
    // Copies through a local structure, which needs a block of at least sizeof(WAVEFORMATEX), 18
    // bytes. The tag, nAvgBytesPerSec and cbSize keep their old values, so the byte rate no longer
    // matches the new fields; the 12-bit row is expected to be accepted all the same. mt is passed
    // by value, so the caller's type is unchanged.
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, mt.pbFormat, sizeof(wfx));
    wfx.nChannels = nChannels;
    wfx.nSamplesPerSec = nSamplesPerSec;
    wfx.nBlockAlign = nBlockAlign;
    wfx.wBitsPerSample = wBitsPerSample;
    std::memcpy(mt.pbFormat, &wfx, sizeof(wfx));
    return mt;
}

// The rule behind the rows: channels, rate and sample size are not zero, and nBlockAlign equals
// the channels times the sample size rounded up to whole bytes. Stereo 16-bit needs 2 * 2 = 4, so
// blocks of 2 and 6 are refused; mono 12-bit needs 1 * 2 = 2 and passes.
TEST(MixerMediaTypes, EveryInputRefusesBlocksWhoseFramesDoNotAddUp) {
    const CMediaType pcm = MakePcmType();
    // The subtype says PCM but the tag says float: the main input refuses this type and a mixing
    // input takes it. Whole frames are 2 * 4 = 8 bytes, so the later row with a block of 4 holds
    // only half a frame.
    const CMediaType floatTag =
        MakeWaveType(WAVE_FORMAT_IEEE_FLOAT, MEDIASUBTYPE_PCM, 2, 44100, 32);
    // 20 valid bits in 24-bit containers: the container is what is laid out.
    CMediaType extensible24 = MakeExtensibleType(2, 44100, 24, 20, KSDATAFORMAT_SUBTYPE_PCM);
    CMediaType validBitsBlock = extensible24;
    // 2 channels of 20 valid bits are 40 bits, or 5 bytes, whereas the 24-bit containers need 2 *
    // 3 = 6. The block must follow the containers, so 5 is refused.
    reinterpret_cast<WAVEFORMATEX*>(validBitsBlock.pbFormat)->nBlockAlign = 5;
    const struct {
        const char* name;
        CMediaType mt;
        // The two columns differ only for the float and extensible rows with whole frames, which a
        // mixing input takes and the main input does not. The frame rule itself is the same for
        // both.
        bool bMain;  // accepted by the main input
        bool bMix;   // accepted by a mixing input
    } cases[] = {
        {"stereo 16-bit", pcm, true, true},
        {"mono 8-bit", MakePcmType(1, 8000, 8), true, true},
        {"12 bits in two bytes", WithFrameFields(pcm, 1, 8000, 2, 12), true, true},
        {"no channels", WithFrameFields(pcm, 0, 44100, 4, 16), false, false},
        {"no rate", WithFrameFields(pcm, 2, 0, 4, 16), false, false},
        {"no block", WithFrameFields(pcm, 2, 44100, 0, 16), false, false},
        {"block of one channel", WithFrameFields(pcm, 2, 44100, 2, 16), false, false},
        {"block of 24-bit samples", WithFrameFields(pcm, 2, 44100, 6, 16), false, false},
        {"no sample size", WithFrameFields(pcm, 2, 44100, 4, 0), false, false},
        {"float tag, whole frames", floatTag, false, true},
        {"float tag, half frames", WithFrameFields(floatTag, 2, 44100, 4, 32), false, false},
        {"extensible, container block", extensible24, false, true},
        {"extensible, block of valid bits", validBitsBlock, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The inner scope ends this graph before the second one is built, so the verdict on
            // the main input cannot affect the one on the mixing input.
            CMixerGraph g;
            ASSERT_TRUE(g.Mixer());
            // The same refusal shows in two ways: QueryAccept answers S_FALSE, which passes
            // SUCCEEDED, while a connection attempt fails with VFW_E_TYPE_NOT_ACCEPTED.
            EXPECT_EQ(c.bMain ? S_OK : S_FALSE, MixerPin(g.Mixer(), 0)->QueryAccept(&c.mt));
            EXPECT_EQ(c.bMain ? S_OK : VFW_E_TYPE_NOT_ACCEPTED,
                      g.ConnectMain(c.mt, MixSamples(9, 0, 1, 120)));
        }
        CMixerGraph g;
        ASSERT_TRUE(g.Mixer());
        // The main input gets a type known to be good first, so that a refusal at the mixing input
        // can only come from c.mt.
        ASSERT_EQ(S_OK, g.ConnectMain(pcm, MixSamples(9, 0, 1, 120)));
        EXPECT_EQ(c.bMix ? S_OK : S_FALSE, MixerPin(g.Mixer(), 2)->QueryAccept(&c.mt));
        EXPECT_EQ(c.bMix ? S_OK : VFW_E_TYPE_NOT_ACCEPTED,
                  g.ConnectMixSource(0, c.mt, MixSamples(0, 0, 1, 120)));
        // A refused connection must not leave the pin counted as connected.
        EXPECT_EQ(c.bMix ? 1 : 0, g.Mixer()->ConnectedMixPinCount());
    }
}

// CheckTransform judges only the two types it is given, as no pin is connected here. Subtype and
// format block must match, length included, while the sample size and the fixed-size and temporal
// compression flags are ignored.
TEST(MixerMediaTypes, OutputTypeIsTheMainInputsOwn) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    const CMediaType a = MakePcmType();
    CMediaType sampleSize = a;
    sampleSize.lSampleSize = 77;
    CMediaType variable = a;
    variable.bFixedSizeSamples = FALSE;
    CMediaType compressed = a;
    compressed.bTemporalCompression = TRUE;
    CMediaType oneByte = a;
    // Byte 5 is the second byte of nSamplesPerSec, which is stored low byte first. Flipping its
    // lowest bit turns 44100 (0xAC44) into 44356 (0xAD44), a difference that needs a comparison of
    // the block's contents and not just its length.
    oneByte.pbFormat[5] ^= 1;
    CMediaType longer = PcmTypeWithFormatLength(20);
    CMediaType subtype = a;
    subtype.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    CMediaType video = a;
    video.majortype = MEDIATYPE_Video;
    const struct {
        const char* name;
        // Pointers rather than values, so that the last two rows can pass NULL. The video row
        // passes one type on both sides and still fails, which shows that equality is not enough:
        // the type must be audio.
        const CMediaType* in;
        const CMediaType* out;
        HRESULT hr;
    } cases[] = {
        {"the same type", &a, &a, S_OK},           {"other sample size", &a, &sampleSize, S_OK},
        {"variable size", &a, &variable, S_OK},    {"temporal compression", &a, &compressed, S_OK},
        {"one format byte", &a, &oneByte, E_FAIL}, {"longer format block", &a, &longer, E_FAIL},
        {"other subtype", &a, &subtype, E_FAIL},   {"not audio", &video, &video, E_FAIL},
        {"no input", NULL, &a, E_POINTER},         {"no output", &a, NULL, E_POINTER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hr, pMixer->CheckTransform(c.in, c.out));
    }
}

// The output has no type of its own to offer or compare with until the main input is connected.
// Each route to a type or a connection is tried separately, because the error codes differ.
TEST(MixerMediaTypes, OutputRefusesEverythingWhileTheMainInputIsUnconnected) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    IPin* pOut = MixerPin(g.Mixer(), 1);
    const CMediaType a = MakePcmType();
    EXPECT_EQ(S_FALSE, pOut->QueryAccept(&a));
    EXPECT_TRUE(EnumerateTypes(pOut).empty());
    {
        CTransformOutputPin* const pOutput = g.Mixer()->OutputPin();
        // The braces release the pin lock before the calls below, which go through the pin and the
        // graph on their own.
        CAutoLock lock(pOutput->PinLock());  // as Connect runs the connection hooks
        EXPECT_EQ(E_UNEXPECTED, pOutput->CheckConnect(g.Sink()->InputPin()));
    }
    EXPECT_EQ(E_INVALIDARG, g.Mixer()->OutputPin()->CheckMediaType(&a));
    EXPECT_TRUE(FAILED(g.Graph()->ConnectDirect(pOut, g.Sink()->InputPin(), NULL)));
    // The failed attempt must leave the output pin unconnected, not half connected.
    EXPECT_FALSE(g.Mixer()->OutputPin()->IsConnected());
    CMediaType mt;
    // Position 0 stands for the main input's type, which does not exist yet, so the answer is an
    // error and not the end of the list.
    EXPECT_EQ(E_UNEXPECTED, g.Mixer()->GetMediaType(0, &mt));
}

TEST(MixerMediaTypes, TypeListIsMainTypeEmptyTypeThenConnectedMixingTypes) {
    const CMediaType mainType = MakePcmType();
    {
        SCOPED_TRACE("no mixing input exists");
        CMixerGraph g;
        ASSERT_TRUE(g.Mixer());
        ASSERT_EQ(S_OK, g.ConnectMain(mainType, MixSamples(9, 0, 1, 100)));
        EXPECT_EQ(0, g.Mixer()->MixPinCount());
        const std::vector<CMediaType> types = EnumerateTypes(MixerPin(g.Mixer(), 1));
        // With no mixing input the list ends after position 1, so position 2 answers
        // VFW_S_NO_MORE_ITEMS, a success code that a caller must tell apart from S_OK.
        ASSERT_EQ(2u, types.size());
        EXPECT_TRUE(types[0] == mainType);
        EXPECT_TRUE(types[1] == CMediaType());
        CMediaType mt;
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS, g.Mixer()->GetMediaType(2, &mt));
    }
    {
        SCOPED_TRACE("mixing inputs 0 and 1 connected, 2 not");
        CMixerGraph g;
        ASSERT_TRUE(g.Mixer());
        ASSERT_EQ(S_OK, g.ConnectMain(mainType, MixSamples(9, 0, 1, 100)));
        // The rates differ from each other and from the main type, so a swapped order in the list
        // would show.
        const CMediaType mix0 = MakePcmType(1, 22050);
        const CMediaType mix1 = MakePcmType(2, 48000);
        ASSERT_EQ(S_OK, g.ConnectMixSource(0, mix0, MixSamples(0, 0, 1, 100)));
        ASSERT_EQ(S_OK, g.ConnectMixSource(1, mix1, MixSamples(1, 0, 1, 100)));
        // Offered alike by the output and by any mixing input.
        for (int n : {1, 2, 5}) {
            SCOPED_TRACE(::testing::Message() << "through pin " << n);
            const std::vector<CMediaType> types = EnumerateTypes(MixerPin(g.Mixer(), n));
            ASSERT_EQ(4u, types.size());
            EXPECT_TRUE(types[0] == mainType);
            EXPECT_TRUE(types[1] == CMediaType());
            EXPECT_TRUE(types[2] == mix0);
            EXPECT_TRUE(types[3] == mix1);
        }
        CMediaType mt;
        // Mixing input n sits at position n + 2. Position 4 is therefore mixing input 2, which is
        // not connected and gives an error, while position 11 lies past the end of the list.
        EXPECT_EQ(E_UNEXPECTED, g.Mixer()->GetMediaType(4, &mt));
        EXPECT_EQ(VFW_S_NO_MORE_ITEMS, g.Mixer()->GetMediaType(11, &mt));
        // Positions below 0 answer S_OK and leave the type alone.
        CMediaType untouched = MakePcmType(1, 1234);
        EXPECT_EQ(S_OK, g.Mixer()->GetMediaType(-1, &untouched));
        EXPECT_TRUE(untouched == MakePcmType(1, 1234));
        EXPECT_EQ(E_POINTER, g.Mixer()->GetMediaType(0, NULL));
    }
}

// The main input and the mixing inputs share one stored input type, and each new connection
// overwrites it. It is thus not a reliable source for the main input's type once a mixing input
// has connected.
TEST(MixerMediaTypes, StoredInputTypeIsThatOfTheInputConnectedLast) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    const CMediaType a = MakePcmType();
    const CMediaType b = MakePcmType(1, 11025, 8);
    ASSERT_EQ(S_OK, g.ConnectMain(a, MixSamples(9, 0, 1, 100)));
    EXPECT_TRUE(g.Mixer()->StoredInputType() == a);
    ASSERT_EQ(S_OK, g.ConnectOutput());
    EXPECT_TRUE(g.Mixer()->StoredOutputType() == a);

    ASSERT_EQ(S_OK, g.ConnectMixSource(0, b, MixSamples(0, 0, 1, 100)));
    EXPECT_TRUE(g.Mixer()->StoredInputType() == b);
    // The graph's Disconnect breaks only the end it is given, so both pins need a call of their
    // own.
    ASSERT_EQ(S_OK, g.Graph()->Disconnect(g.MixSource(0)->OutputPin()));
    ASSERT_EQ(S_OK, g.Graph()->Disconnect(MixerPin(g.Mixer(), 2)));
    // Disconnecting the mixing input does not bring back a, although the main input is still
    // connected with it.
    EXPECT_TRUE(g.Mixer()->StoredInputType() == b);

    ASSERT_EQ(S_OK, g.Graph()->Disconnect(MixerPin(g.Mixer(), 1)));
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, g.Mixer()->StoredOutputType().majortype));
    ASSERT_EQ(S_OK, g.Graph()->Disconnect(g.MainSource()->OutputPin()));
    ASSERT_EQ(S_OK, g.Graph()->Disconnect(MixerPin(g.Mixer(), 0)));
    // Disconnecting the main input clears just the major type. The subtype and format block left
    // behind are still those of b, from the mixing input that went away earlier.
    const CMediaType& stored = g.Mixer()->StoredInputType();
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, stored.majortype));
    EXPECT_TRUE(IsEqualGUID(b.subtype, stored.subtype));
    EXPECT_EQ(FormatOf(b), FormatOf(stored));
}

TEST(MixerMediaTypes, StoredInputTypeHasRoomForAWholeWaveFormatEx) {
    // A bare PCMWAVEFORMAT (16 bytes): the host may still read cbSize.
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    const CMediaType shortBlock = PcmTypeWithFormatLength(16);
    ASSERT_EQ(S_OK, g.ConnectMain(shortBlock, MixSamples(9, 0, 1, 100)));
    const CMediaType& stored = g.Mixer()->StoredInputType();
    // The extra room must not show in cbFormat: the length stays 16, and the comparison below
    // still finds the type equal to the short one.
    EXPECT_EQ(16u, stored.cbFormat);
    ASSERT_NE(nullptr, stored.pbFormat);
    EXPECT_EQ(0, stored.pbFormat[16]);  // beyond cbFormat, inside the storage
    EXPECT_EQ(0, stored.pbFormat[17]);
    EXPECT_TRUE(stored == shortBlock);
}

// An allocator that grants what a test says, recording the request.
class CGrantingAllocator : public TCountingUnknown<IMemAllocator> {
public:
    // The tests create this object as a local variable, so its lifetime does not follow its
    // reference count; anyone who kept a reference would be left with a dangling pointer.
    CGrantingAllocator() : TCountingUnknown<IMemAllocator>(IID_IMemAllocator) {}
    // SetProperties reports this only when bGrantRequest is false; GetProperties reports it in
    // either case.
    ALLOCATOR_PROPERTIES granted = {};
    bool bGrantRequest = true;  // grant exactly what is asked
    HRESULT hrSetProperties = S_OK;
    ALLOCATOR_PROPERTIES requested = {};
    int cSetProperties = 0;

    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                               ALLOCATOR_PROPERTIES* pActual) override {
        ++cSetProperties;
        // Recorded before the failure branch, so a test can check the request even when the call
        // fails. On failure pActual is left unwritten.
        requested = *pRequest;
        if (FAILED(hrSetProperties)) {
            return hrSetProperties;
        }
        *pActual = bGrantRequest ? *pRequest : granted;
        return S_OK;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* p) override {
        *p = granted;
        return S_OK;
    }
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override { return S_OK; }
    // Sizing must be settled by SetProperties alone; this allocator has no samples to hand out.
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
};

TEST(MixerBufferSizing, AsksForOneBufferAsLargeAsTheMainInputsAndChecksTheGrant) {
    constexpr LONG kMainBuffer = 700;
    const struct {
        const char* name;
        bool bGrantRequest;
        // The two granted sizes matter only when bGrantRequest is false, so the other rows leave
        // them at 0. With 700 bytes needed, a grant of 701 passes and 699 fails; more buffers than
        // asked are fine, none is not.
        LONG cBuffers;
        LONG cbBuffer;
        HRESULT hrSetProperties;
        HRESULT hr;
    } cases[] = {
        {"exactly as asked", true, 0, 0, S_OK, S_OK},
        {"more buffers, larger", false, 3, kMainBuffer + 1, S_OK, S_OK},
        {"a byte too small", false, 1, kMainBuffer - 1, S_OK, E_FAIL},
        {"no buffer", false, 0, kMainBuffer, S_OK, E_FAIL},
        {"SetProperties fails", true, 0, 0, VFW_E_ALREADY_COMMITTED, VFW_E_ALREADY_COMMITTED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMixerGraph g;
        ASSERT_TRUE(g.Mixer());
        ASSERT_EQ(S_OK, g.ConnectMain(MakePcmType(), MixSamples(9, 0, 1, kMainBuffer)));
        CGrantingAllocator alloc;
        alloc.bGrantRequest = c.bGrantRequest;
        alloc.granted = {c.cBuffers, c.cbBuffer, 1, 0};
        alloc.hrSetProperties = c.hrSetProperties;
        // Every field differs from what the mixer should ask for except the prefix. The request
        // must come out as 1 buffer of 700 bytes with alignment 1, while the prefix of 8 is passed
        // on as downstream wanted it.
        ALLOCATOR_PROPERTIES props = {5, 10, 16, 8};  // as downstream asked
        EXPECT_EQ(c.hr, g.Mixer()->DecideBufferSize(&alloc, &props));
        EXPECT_EQ(1, alloc.cSetProperties);
        EXPECT_EQ(1, alloc.requested.cBuffers);
        EXPECT_EQ(kMainBuffer, alloc.requested.cbBuffer);
        EXPECT_EQ(1, alloc.requested.cbAlign);
        EXPECT_EQ(8, alloc.requested.cbPrefix);
        // Left in the caller's record for a second attempt.
        EXPECT_EQ(1, props.cBuffers);
        EXPECT_EQ(kMainBuffer, props.cbBuffer);
        // DecideBufferSize may use the allocator but must not keep a reference to it.
        EXPECT_EQ(0, alloc.RefCount());
    }
}

TEST(MixerBufferSizing, RefusesWithoutAConnectedMainInputAndNullArguments) {
    CKorvoAudioMixerFilter* pMixer = NULL;
    ComPtr<IBaseFilter> filter = CreateMixer(&pMixer);
    ASSERT_TRUE(filter);
    CGrantingAllocator alloc;
    ALLOCATOR_PROPERTIES props = {5, 10, 16, 8};
    // The refusal comes before any side effect: props keeps its 5 buffers and the allocator is
    // never asked.
    EXPECT_EQ(E_UNEXPECTED, pMixer->DecideBufferSize(&alloc, &props));
    EXPECT_EQ(5, props.cBuffers);
    EXPECT_EQ(0, alloc.cSetProperties);

    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMain(MakePcmType(), MixSamples(9, 0, 1, 100)));
    // The main input is connected here, so the null argument is the only reason left to refuse.
    EXPECT_EQ(E_POINTER, g.Mixer()->DecideBufferSize(NULL, &props));
    EXPECT_EQ(E_POINTER, g.Mixer()->DecideBufferSize(&alloc, NULL));
}

// The output allocator's buffer size now; -1 without an allocator.
LONG OutputBufferSize(CMixerGraph& g) {
    // Asks the allocator itself instead of the properties the sink was notified of at connection,
    // so a later change of size is seen. A failing GetProperties also gives -1.
    IMemAllocator* const pAllocator = g.Mixer()->OutputPin()->Allocator();
    ALLOCATOR_PROPERTIES props = {};
    return pAllocator && SUCCEEDED(pAllocator->GetProperties(&props)) ? props.cbBuffer : -1;
}

// The main input (both ends) connected anew, to a source whose buffers and
// one sample (main sample seq) are cbBuffer bytes; the output stays.
HRESULT ReconnectMain(CMixerGraph& g, LONG cbBuffer, int seq) {
    // The results of both calls are ignored; callers assert the result of the new connection
    // instead. Since the output is not reconnected, its buffers can only be brought up to size
    // afterwards, which the tests look for at the next pause.
    g.Graph()->Disconnect(MixerPin(g.Mixer(), 0));
    g.Graph()->Disconnect(g.MainSource()->OutputPin());
    return g.ConnectMain(MakePcmType(), {MixSample(9, seq, cbBuffer)}, cbBuffer);
}

// Main sample seq of cb bytes went out whole, as the sink's last sample.
void ExpectLastOutputWhole(CMixerGraph& g, int seq, LONG cb) {
    // Fatal assertions need a function returning void and leave only this helper. The check for an
    // empty list must come first, because back() on an empty vector is undefined.
    const std::vector<CReceivedSample> received = g.Sink()->Samples();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(cb, received.back().lActual);
    EXPECT_EQ(MixBytes(9, seq, cb), received.back().data);
}

// The output buffers grow with the main input but do not shrink while the output stays connected:
// 700, 3000, 5292, and still 5292 when the main buffers drop to 500. Only a new output connection
// starts again from the current main size.
TEST(MixerBufferSizing, OutputBuffersFollowTheMainInputAcrossItsReconnections) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMain(MakePcmType(), {MixSample(9, 0, 700)}, 700));
    ASSERT_EQ(S_OK, g.ConnectOutput());
    EXPECT_EQ(700, OutputBufferSize(g));
    const struct {
        const char* name;
        LONG cbMain;
        LONG cbOutput;
    } steps[] = {
        {"larger main buffers", 3000, 3000},
        {"larger again", 5292, 5292},
        {"smaller main buffers: the output keeps its own", 500, 5292},
    };
    int seq = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // A new sequence number per step gives each sample its own contents, so one left over from
        // an earlier step cannot pass for the new one.
        ++seq;
        ASSERT_EQ(S_OK, ReconnectMain(g, step.cbMain, seq));
        ASSERT_EQ(S_OK, g.Graph()->Pause());
        // Read after Pause, since that is the point by which the output must have caught up with
        // the new main buffers.
        EXPECT_EQ(step.cbOutput, OutputBufferSize(g));
        ASSERT_EQ(S_OK, g.MainSource()->Deliver(0));
        ExpectLastOutputWhole(g, seq, step.cbMain);
        // The graph must be stopped before the next step can disconnect pins.
        ASSERT_EQ(S_OK, g.Graph()->Stop());
    }
    SCOPED_TRACE("output reconnected");
    ASSERT_EQ(S_OK, g.Graph()->Disconnect(MixerPin(g.Mixer(), 1)));
    ASSERT_EQ(S_OK, g.Graph()->Disconnect(g.Sink()->InputPin()));
    ASSERT_EQ(S_OK, g.ConnectOutput());
    // Negotiated afresh, the size follows the current 500 bytes and not the earlier 5292.
    EXPECT_EQ(500, OutputBufferSize(g));
}

TEST(MixerBufferSizing, OutputConnectedBeforeTheMainInputsAllocatorIsKnownGetsOneSecond) {
    const struct {
        const char* name;
        CMediaType mt;
        // One second is rate * channels * bytes per sample: 44100 * 2 * 2 = 176400, 8000 * 1 * 1 =
        // 8000, and 96000 * 6 * 3 = 1728000.
        LONG cbSecond;
    } cases[] = {
        {"stereo 16-bit 44.1 kHz", MakePcmType(), 176400},
        {"mono 8-bit 8 kHz", MakePcmType(1, 8000, 8), 8000},
        {"6 channels 24-bit 96 kHz", MakePcmType(6, 96000, 24), 1728000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMixerGraph g;
        ASSERT_TRUE(g.Mixer());
        // An upstream pin that has not chosen the main input's allocator yet.
        ComPtr<CTestSourceFilter> upstream = CTestSourceFilter::Create(c.mt);
        ASSERT_EQ(S_OK, g.Graph()->AddFilter(upstream.Get(), L"upstream"));
        // Calling ReceiveConnection directly connects only the mixer's end and skips the allocator
        // negotiation that an output pin's own Connect would go through.
        ASSERT_EQ(S_OK, MixerPin(g.Mixer(), 0)->ReceiveConnection(upstream->OutputPin(), &c.mt));
        ASSERT_EQ(S_OK, g.ConnectOutput());
        EXPECT_EQ(c.cbSecond, g.Sink()->NotifiedProperties().cbBuffer);
        // Pausing while the main allocator is still unknown must succeed and keep the one-second
        // size.
        ASSERT_EQ(S_OK, g.Graph()->Pause());
        EXPECT_EQ(c.cbSecond, OutputBufferSize(g));
        ASSERT_EQ(S_OK, g.Graph()->Stop());

        // Now it chooses one with two seconds per buffer: the next pause
        // follows.
        IMemInputPin* const pMain = g.Mixer()->MainInput();
        ComPtr<IMemAllocator> pAllocator;
        ASSERT_EQ(S_OK, pMain->GetAllocator(pAllocator.ReleaseAndGetAddressOf()));
        ALLOCATOR_PROPERTIES request = {1, 2 * c.cbSecond, 1, 0};
        ALLOCATOR_PROPERTIES actual = {};
        ASSERT_EQ(S_OK, pAllocator->SetProperties(&request, &actual));
        // The test plays the upstream pin's part here. The output is not reconnected, so the
        // doubled size, for example 16000 for the 8000-byte row, can only arrive through the pause
        // that follows.
        ASSERT_EQ(S_OK, pMain->NotifyAllocator(pAllocator.Get(), FALSE));
        ASSERT_EQ(S_OK, g.Graph()->Pause());
        EXPECT_EQ(2 * c.cbSecond, OutputBufferSize(g));
    }
}

TEST(MixerBufferSizing, PauseIsRefusedWhileTheOutputBuffersCannotHoldTheMainInputs) {
    const struct {
        const char* name;
        LONG cbLimit;
        // S_OK means that no refusal is set up and the size limit alone causes the failure.
        HRESULT hrRefusal;
        HRESULT hr;
    } cases[] = {
        {"the allocator grants less", 1000, S_OK, VFW_E_BUFFER_OVERFLOW},
        {"the allocator refuses", -1, VFW_E_BUFFERS_OUTSTANDING, VFW_E_BUFFERS_OUTSTANDING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMixerGraph g;
        ASSERT_TRUE(g.Mixer());
        ASSERT_EQ(S_OK, g.ConnectMain(MakePcmType(), {MixSample(9, 0, 700)}, 700));
        // The sink's own allocator gives the test control over what is granted. The assertion
        // after the connection makes sure the output really uses it; otherwise the limits below
        // would act on an object nobody asks.
        ComPtr<CTestAllocator> pAllocator = g.Sink()->UseOwnAllocator();
        ASSERT_EQ(S_OK, g.ConnectOutput());
        ASSERT_EQ(static_cast<IMemAllocator*>(pAllocator.Get()),
                  g.Sink()->NotifiedAllocator().Get());
        // The output buffers were agreed at 700 bytes and the main input now brings 3000, so the
        // next pause has to enlarge them. The limit is set only after this, leaving the first
        // agreement undisturbed.
        ASSERT_EQ(S_OK, ReconnectMain(g, 3000, 1));
        pAllocator->LimitBufferSize(c.cbLimit);
        if (FAILED(c.hrRefusal)) {
            pAllocator->RefuseSetProperties(1, c.hrRefusal);
        }

        EXPECT_EQ(c.hr, g.Graph()->Pause());
        // Starts with a value other than the expected one, so that a GetState that wrote nothing
        // would be caught.
        FILTER_STATE state = State_Running;
        EXPECT_EQ(S_OK, g.MixerFilter()->GetState(0, &state));
        EXPECT_EQ(State_Stopped, state);
        // After the refused pause the mixer must take no samples, or 3000 bytes would meet buffers
        // of 700.
        EXPECT_EQ(VFW_E_WRONG_STATE, g.MainSource()->Deliver(0));
        EXPECT_EQ(0u, g.Sink()->SampleCount());

        // Given room, the same graph streams, the sample whole.
        pAllocator->LimitBufferSize(-1);
        // Stopping first takes the graph back to a known state, whatever other filters did during
        // the refused pause. The output needs no reconnection: the second pause tries the
        // enlargement again.
        ASSERT_EQ(S_OK, g.Graph()->Stop());
        ASSERT_EQ(S_OK, g.Graph()->Pause());
        EXPECT_EQ(3000, OutputBufferSize(g));
        ASSERT_EQ(S_OK, g.MainSource()->Deliver(0));
        ExpectLastOutputWhole(g, 1, 3000);
    }
}

TEST(MixerBufferSizing, OutputFallsBackToItsOwnAllocatorWithTheSameRequest) {
    constexpr LONG kMainBuffer = 900;
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMain(MakePcmType(), MixSamples(9, 0, 1, kMainBuffer)));
    ComPtr<CTestAllocator> sinkAllocator = g.Sink()->UseOwnAllocator();
    // Refuses the first request, made while the output connects, so the output has to turn to
    // another allocator.
    sinkAllocator->RefuseSetProperties(1);
    ASSERT_EQ(S_OK, g.ConnectOutput());
    // The refusing allocator is asked once and not tried again.
    EXPECT_EQ(1, sinkAllocator->SetPropertiesCalls());
    ComPtr<IMemAllocator> chosen = g.Sink()->NotifiedAllocator();
    ASSERT_TRUE(chosen);
    EXPECT_NE(static_cast<IMemAllocator*>(sinkAllocator.Get()), chosen.Get());
    const ALLOCATOR_PROPERTIES props = g.Sink()->NotifiedProperties();
    // The second attempt must carry the mixer's request of 1 buffer of 900 bytes, not defaults of
    // the fallback allocator.
    EXPECT_EQ(1, props.cBuffers);
    EXPECT_EQ(kMainBuffer, props.cbBuffer);
}

}  // namespace
