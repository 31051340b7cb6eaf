// A mixing input's connection rules: it follows the main input's identifiers
// (with the strict format, its exact type), counts itself exactly once while
// connected, forgets its stream when it is disconnected, and keeps its
// flushes and new segments to itself.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "testkit/FakeSample.h"
#include "testkit/RecordingMixCallback.h"
#include "MixerGraph.h"
#include "testkit/CountingUnknown.h"
#include "testkit/MediaTypes.h"

namespace {

// Each test connects in-process sources to a mixer through a graph helper, drives the connection
// or the stream, and compares what the pins, the connected count, the per-input statistics, the
// mix callback and the downstream sink report. The main input is connected before the mixing
// inputs, because their type check compares against its type. Pin 0 is the main input and pin 2 +
// k is mixing input k, while sources are numbered by connection attempt, so the two numbers can
// differ. Tests that stream pause the graph before delivering, and changing a connection needs it
// stopped again.
CMediaType WithFormatLength(const CMediaType& base, ULONG cb) {
    CMediaType mt = base;
    // The bytes are copied out first, so SetFormat does not read from the block it is replacing.
    std::vector<BYTE> block(mt.pbFormat, mt.pbFormat + mt.cbFormat);
    block.resize(cb, 0);
    // data() of an empty vector need not be null, so length zero passes NULL explicitly.
    mt.SetFormat(cb ? block.data() : NULL, cb);
    return mt;
}

// Both ends of the connection of mixing source i go.
HRESULT DisconnectMix(CMixerGraph& g, int i, int k) {
    // i is the source's number and k the mixing input's, so k = 3 means pin 5. The graph's
    // Disconnect drops one end at a time, which is why the source needs its own call.
    const HRESULT hr = g.Graph()->Disconnect(MixerPin(g.Mixer(), 2 + k));
    // S_FALSE means the mixer's pin was not connected. The source is then left alone, and the
    // caller sees the mixer side's answer either way.
    if (hr == S_OK) {
        g.Graph()->Disconnect(g.MixSource(i)->OutputPin());
    }
    return hr;
}

TEST(MixingInputTypes, AcceptsTheMainInputsIdentifiersWhateverTheFormat) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    IPin* pMix = MixerPin(g.Mixer(), 2);
    const CMediaType a = MakePcmType();
    {
        // Without a main type there is nothing to compare with, so the check fails. QueryAccept
        // turns that failure into S_FALSE, and the enumerator is created but yields no type.
        SCOPED_TRACE("main input unconnected");
        EXPECT_EQ(E_FAIL, g.MixPin(0)->CheckMediaType(&a));
        EXPECT_EQ(S_FALSE, pMix->QueryAccept(&a));
        ComPtr<IEnumMediaTypes> pEnum;
        ASSERT_EQ(S_OK, pMix->EnumMediaTypes(pEnum.ReleaseAndGetAddressOf()));
        AM_MEDIA_TYPE* pmt = NULL;
        EXPECT_NE(S_OK, pEnum->Next(1, &pmt, NULL));
    }
    ASSERT_EQ(S_OK, g.ConnectMain(a, MixSamples(9, 0, 1, 100)));

    // Each of the next three types differs from the main type in a single identifier, so a failing
    // case points at the field whose comparison broke.
    CMediaType otherSubtype = MakePcmType();
    otherSubtype.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    CMediaType otherMajor = MakePcmType();
    otherMajor.majortype = MEDIATYPE_Video;
    CMediaType otherFormat = MakePcmType();
    otherFormat.formattype = FORMAT_None;
    // Rate, channels, bit depth, sample size and the fixed-size flag all differ here while the
    // three identifiers stay equal, so the type must still pass.
    CMediaType sizes = MakePcmType(6, 96000, 24);
    sizes.lSampleSize = 3;
    sizes.bFixedSizeSamples = FALSE;
    const struct {
        const char* name;
        CMediaType mt;
        HRESULT hr;
    } cases[] = {
        {"the main type", a, S_OK},
        {"other rate and channels", MakePcmType(1, 8000), S_OK},
        {"other sizes and flags", sizes, S_OK},
        {"float, PCM identifiers", MakeWaveType(WAVE_FORMAT_IEEE_FLOAT, MEDIASUBTYPE_PCM), S_OK},
        {"other subtype", otherSubtype, E_FAIL},
        {"other major type", otherMajor, E_FAIL},
        {"other format type", otherFormat, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hr, g.MixPin(0)->CheckMediaType(&c.mt));
        // QueryAccept answers S_OK or S_FALSE, so the E_FAIL of the direct check is expected as
        // S_FALSE here.
        EXPECT_EQ(c.hr == S_OK ? S_OK : S_FALSE, pMix->QueryAccept(&c.mt));
    }
    // The identifiers are the same at every length, so the length alone decides: 15 bytes are
    // refused, 16 are accepted. Lengths below 16 cut the main type's own block, and 0 leaves none.
    for (ULONG cb = 0; cb <= 18; ++cb) {
        SCOPED_TRACE(::testing::Message() << "format block of " << cb << " bytes");
        const CMediaType mt = WithFormatLength(a, cb);
        EXPECT_EQ(cb >= 16 ? S_OK : E_FAIL, g.MixPin(0)->CheckMediaType(&mt));
    }
}

TEST(MixingInputConnection, CountsEachConnectedInputOnce) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMain(MakePcmType(), MixSamples(9, 0, 1, 100)));
    CKorvoAudioMixerFilter* const pMixer = g.Mixer();

    CMediaType refused = MakePcmType();
    refused.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    // The refused attempt still uses up source number 0. The next two connections therefore belong
    // to sources 1 and 2.
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, g.ConnectMixSource(0, refused, {}));
    EXPECT_EQ(0, pMixer->ConnectedMixPinCount());
    EXPECT_FALSE(g.MixPin(0)->IsConnected());

    ASSERT_EQ(S_OK, g.ConnectMixSource(0, MakePcmType(1, 8000), {}));
    // Input 3 is used with 1 and 2 left free, so the expected count of 2 can come only from
    // counting connections, not from the highest index in use.
    ASSERT_EQ(S_OK, g.ConnectMixSource(3, MakePcmType(), {}));
    EXPECT_EQ(2, pMixer->ConnectedMixPinCount());
    EXPECT_TRUE(g.MixPin(3)->IsCounted());

    // Source 2 feeds input 3, hence the differing arguments.
    EXPECT_EQ(S_OK, DisconnectMix(g, 2, 3));
    EXPECT_EQ(1, pMixer->ConnectedMixPinCount());
    EXPECT_FALSE(g.MixPin(3)->IsCounted());
    // Pin 5 is mixing input 3, already disconnected. The second attempt must not lower the count
    // again, or input 0 would go uncounted while still connected.
    EXPECT_EQ(S_FALSE, g.Graph()->Disconnect(MixerPin(pMixer, 5)));
    EXPECT_EQ(1, pMixer->ConnectedMixPinCount());

    // A disconnected pin keeps its format type; reconnecting counts it once.
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, g.MixPin(3)->CurrentMediaType().majortype));
    // DisconnectMix released both ends, so the same source can be connected again. NULL gives no
    // type and leaves the choice to the pins.
    ASSERT_EQ(S_OK,
              g.Graph()->ConnectDirect(g.MixSource(2)->OutputPin(), MixerPin(pMixer, 5), NULL));
    EXPECT_EQ(2, pMixer->ConnectedMixPinCount());

    // Connection changes need a stopped filter.
    ASSERT_EQ(S_OK, g.Graph()->Pause());
    ASSERT_EQ(S_OK, g.Graph()->Run());
    // The refusal has to come before any bookkeeping: the pin stays connected and the count stays
    // at 2.
    EXPECT_EQ(VFW_E_NOT_STOPPED, g.Graph()->Disconnect(MixerPin(pMixer, 5)));
    EXPECT_TRUE(g.MixPin(3)->IsConnected());
    EXPECT_EQ(2, pMixer->ConnectedMixPinCount());
    ASSERT_EQ(S_OK, g.Graph()->Stop());

    // A mixing input stays connected when the main input goes.
    ASSERT_EQ(S_OK, g.Graph()->Disconnect(MixerPin(pMixer, 0)));
    EXPECT_TRUE(g.MixPin(0)->IsConnected());
    EXPECT_EQ(2, pMixer->ConnectedMixPinCount());
}

// A mixer whose input SetMediaType fails once armed, as when the copy of a
// format block runs out of memory.
class CFailingTypeMixer : public CKorvoAudioMixerFilter {
public:
    CFailingTypeMixer() : CKorvoAudioMixerFilter(NULL, NULL) {}
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override
        KORVO_REQUIRES(m_csFilter) {
        // Only the input direction fails. Other calls go to the real mixer, so the failure strikes
        // in the middle of an otherwise normal input connection.
        if (bFail && direction == PINDIR_INPUT) {
            return E_OUTOFMEMORY;
        }
        return CKorvoAudioMixerFilter::SetMediaType(direction, pmt);
    }
    // Off at first, so that the main input can be connected before a test arms the failure.
    bool bFail = false;
};

TEST(MixingInputConnection, FailedSetMediaTypeLeavesTheCountAlone) {
    ComPtr<CTestGraph> graph = CTestGraph::Create();
    // The ComPtr below holds the reference. The raw pointer is kept for members that IBaseFilter
    // does not have.
    CFailingTypeMixer* const pMixer = new CFailingTypeMixer();
    ComPtr<IBaseFilter> filter(static_cast<IBaseFilter*>(pMixer));
    ComPtr<CTestSourceFilter> main = CTestSourceFilter::Create(MakePcmType());
    ComPtr<CTestSourceFilter> mix = CTestSourceFilter::Create(MakePcmType());
    ASSERT_EQ(S_OK, graph->AddFilter(filter.Get(), L"mixer"));
    ASSERT_EQ(S_OK, graph->AddFilter(main.Get(), L"main"));
    ASSERT_EQ(S_OK, graph->AddFilter(mix.Get(), L"mix"));
    ASSERT_EQ(S_OK, graph->ConnectDirect(main->OutputPin(), MixerPin(pMixer, 0), NULL));
    // Armed only now, since the main input's connection must succeed for the mixing input's type
    // check to pass and the attempt to get as far as SetMediaType.
    pMixer->bFail = true;
    EXPECT_EQ(E_OUTOFMEMORY, graph->ConnectDirect(mix->OutputPin(), MixerPin(pMixer, 2), NULL));
    CMixerFilterMixingInputPin* const pPin =
        static_cast<CMixerFilterMixingInputPin*>(pMixer->GetPin(2));
    EXPECT_FALSE(pPin->IsConnected());
    EXPECT_EQ(0, pMixer->ConnectedMixPinCount());
    pMixer->bFail = false;
    // The same two pins connect once the failure is gone, so the failed attempt left neither end
    // half connected. The count goes from 0 to 1.
    ASSERT_EQ(S_OK, graph->ConnectDirect(mix->OutputPin(), MixerPin(pMixer, 2), NULL));
    EXPECT_EQ(1, pMixer->ConnectedMixPinCount());
    graph->DisconnectAll();
    EXPECT_EQ(0, pMixer->ConnectedMixPinCount());
}

// An allocator whose Decommit fails while armed.
class CStuckAllocator : public TCountingUnknown<IMemAllocator> {
public:
    // The tests use this object only for its Decommit result and its reference count. The methods
    // that would supply buffers answer E_NOTIMPL, so no streaming can run on it.
    CStuckAllocator() : TCountingUnknown<IMemAllocator>(IID_IMemAllocator) {}
    bool bFailDecommit = true;
    STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    STDMETHODIMP Commit() override { return S_OK; }
    STDMETHODIMP Decommit() override { return bFailDecommit ? E_FAIL : S_OK; }
    STDMETHODIMP GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override {
        return E_NOTIMPL;
    }
    STDMETHODIMP ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
};

TEST(MixingInputConnection, FailedDecommitKeepsTheConnectionButUncountsOnce) {
    // Declared outside the inner scope so that it outlives the graph: the pin gives up its
    // reference when the mixer is destroyed, and the count is read after that.
    CStuckAllocator stuck;
    {
        CMixerGraph g;
        ASSERT_TRUE(g.Mixer());
        ASSERT_EQ(S_OK, g.ConnectMain(MakePcmType(), {}));
        ASSERT_EQ(S_OK, g.ConnectMixSource(0, MakePcmType(), {}));
        // Given straight to the pin, this replaces the allocator agreed on during the connection,
        // so the next Disconnect meets the failing Decommit.
        ASSERT_EQ(S_OK, g.MixPin(0)->NotifyAllocator(&stuck, FALSE));
        IPin* pMix = MixerPin(g.Mixer(), 2);
        // The Decommit error is passed on and the peer is kept, yet the input is already
        // uncounted. Connected state and count disagree until the next Disconnect.
        EXPECT_EQ(E_FAIL, pMix->Disconnect());
        EXPECT_TRUE(g.MixPin(0)->IsConnected());
        EXPECT_EQ(0, g.Mixer()->ConnectedMixPinCount());
        // No type left: the repeated Disconnect releases the peer, counts
        // nothing, and the allocator stays with the pin.
        EXPECT_EQ(S_OK, pMix->Disconnect());
        EXPECT_FALSE(g.MixPin(0)->IsConnected());
        EXPECT_EQ(0, g.Mixer()->ConnectedMixPinCount());
        EXPECT_EQ(1, stuck.RefCount());
        // The pin was disconnected directly, not through the graph, so the source's end is still
        // connected and is released here.
        g.Graph()->Disconnect(g.MixSource(0)->OutputPin());
    }
    EXPECT_EQ(0, stuck.RefCount());  // released with the pin
}

TEST(MixingInputConnection, DisconnectionForgetsPendingBuffersSlotSizeAndEndOfStream) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(9, 0, 1, 100)));
    // The arguments are input, first sequence number, number of samples and bytes: two samples, 0
    // and 1, of 300 bytes each.
    ASSERT_EQ(S_OK, g.ConnectMixSource(0, MakePcmType(), MixSamples(0, 0, 2, 300)));
    ASSERT_EQ(S_OK, g.Graph()->Pause());
    // Two samples fill the pending queue without blocking. A third would be held, and this thread
    // would wait on itself.
    ASSERT_EQ(S_OK, g.MixSource(0)->Deliver(0));
    ASSERT_EQ(S_OK, g.MixSource(0)->Deliver(1));
    // The stop (which disconnection needs) already drops the pending buffers;
    // an end-of-stream that comes to the stopped pin is recorded.
    ASSERT_EQ(S_OK, g.Graph()->Stop());
    ASSERT_EQ(S_OK, g.MixPin(0)->EndOfStream());
    ASSERT_TRUE(g.MixPin(0)->IsEndOfStream());

    ASSERT_EQ(S_OK, DisconnectMix(g, 0, 0));
    CMixerFilterMixingInputPin* const pPin = g.MixPin(0);
    // The stream's state is reset while the totals survive the disconnection: 2 queued = 0 mixed +
    // 0 discarded + 2 dropped, all of them by the stop.
    const KORVO_MIXER_INPUT_STATISTICS stats = g.InputStats(0);
    EXPECT_EQ(0, stats.cPending);
    EXPECT_EQ(0, pPin->SlotSize());
    EXPECT_FALSE(pPin->IsEndOfStream());
    EXPECT_FALSE(stats.bConnected);
    EXPECT_EQ(2, stats.cQueued);
    EXPECT_EQ(2, stats.cDroppedByStop);
    EXPECT_EQ(stats.cQueued, stats.cMixed + stats.cDiscarded + DroppedBuffers(stats));

    // A source with larger buffers: its first sample sizes the ring again,
    // and its buffers go whole into the mix, the stream's own first.
    ASSERT_EQ(S_OK, g.ConnectMixSource(0, MakePcmType(), MixSamples(0, 10, 2, 500)));
    CRecordingCallback callback;
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    ASSERT_EQ(S_OK, g.Graph()->Pause());
    // The second connection to input 0 created source 1. A slot size left over from the first
    // stream would be 300 and would cut these 500-byte samples.
    ASSERT_EQ(S_OK, g.MixSource(1)->Deliver(0));
    EXPECT_EQ(500, pPin->SlotSize());
    ASSERT_EQ(S_OK, g.MixSource(1)->Deliver(1));
    // One main sample runs one mixing pass, which takes the older buffer, sequence 10, and leaves
    // 11 pending.
    ASSERT_EQ(S_OK, g.MainSource()->Deliver(0));
    ASSERT_EQ(1u, callback.CallCount());
    EXPECT_EQ(MixBytes(0, 10, 500), callback.Calls()[0].mixData);
    EXPECT_EQ(1, g.InputStats(0).cPending);
    std::vector<BYTE> next(500);
    ASSERT_TRUE(pPin->CopyPendingBuffer(0, next.data(), 500));
    EXPECT_EQ(MixBytes(0, 11, 500), next);
}

// Only the main input's flushes and new segments go downstream: a mixing
// stream's are its own, and so is its end-of-stream.
TEST(MixingInputStreamControl, FlushNewSegmentAndEndOfStreamStayWithTheInput) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMain(MakePcmType(), MixSamples(9, 0, 1, 100)));
    ASSERT_EQ(S_OK, g.ConnectMixSource(0, MakePcmType(), {}));
    {
        SCOPED_TRACE("output unconnected");
        // The missing output shows in the answer even though a mixing input would forward nothing.
        EXPECT_EQ(VFW_E_NOT_CONNECTED, g.MixSource(0)->DeliverBeginFlush());
        EXPECT_EQ(VFW_E_NOT_CONNECTED, g.MixSource(0)->DeliverEndFlush());
    }
    ASSERT_EQ(S_OK, g.ConnectOutput());
    ASSERT_EQ(S_OK, g.Graph()->Pause());
    EXPECT_EQ(S_OK, g.MixSource(0)->DeliverBeginFlush());
    EXPECT_EQ(S_OK, g.MixSource(0)->DeliverEndFlush());
    EXPECT_EQ(S_OK, g.MixSource(0)->DeliverNewSegment(100, 200, 1.5));
    EXPECT_EQ(S_OK, g.MixSource(0)->DeliverEndOfStream());
    // Checked before the main input sends anything, so the events read later can come only from
    // the main input.
    EXPECT_TRUE(g.Sink()->Events().empty());
    EXPECT_EQ(0, g.Sink()->EndOfStreamCount());

    // The main input's go downstream, in order.
    EXPECT_EQ(S_OK, g.MainSource()->DeliverBeginFlush());
    EXPECT_EQ(S_OK, g.MainSource()->DeliverEndFlush());
    EXPECT_EQ(S_OK, g.MainSource()->DeliverNewSegment(300, 400, 0.5));
    EXPECT_EQ(S_OK, g.MainSource()->DeliverEndOfStream());
    const std::vector<CSinkEvent> events = g.Sink()->Events();
    ASSERT_EQ(4u, events.size());
    EXPECT_EQ(CSinkEvent::Kind::BeginFlush, events[0].kind);
    EXPECT_EQ(CSinkEvent::Kind::EndFlush, events[1].kind);
    EXPECT_EQ(CSinkEvent::Kind::NewSegment, events[2].kind);
    EXPECT_EQ(300, events[2].tStart);
    EXPECT_EQ(400, events[2].tStop);
    EXPECT_EQ(0.5, events[2].dRate);
    EXPECT_EQ(CSinkEvent::Kind::EndOfStream, events[3].kind);
}

TEST(MixingInputStreamControl, FlushDuringStreamingReleasesTheSenderAndTheStreamStartsOver) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(9, 0, 4, 100)));
    ASSERT_EQ(S_OK, g.ConnectMixSource(0, MakePcmType(), MixSamples(0, 0, 4, 100)));
    CRecordingCallback callback;
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    ASSERT_EQ(S_OK, g.Graph()->Pause());
    ASSERT_EQ(S_OK, g.MixSource(0)->Deliver(0));
    ASSERT_EQ(S_OK, g.MixSource(0)->Deliver(1));
    // Two buffers are pending, so this delivery blocks. It runs on its own thread to leave the
    // test thread free to send the flush.
    std::future<HRESULT> held =
        std::async(std::launch::async, [&] { return g.MixSource(0)->Deliver(2); });
    ASSERT_TRUE(StillHeld(held));
    // A seek of that stream: the flush ends the hold and drops the buffers
    // from before it.
    ASSERT_EQ(S_OK, g.MixSource(0)->DeliverBeginFlush());
    ASSERT_TRUE(ReadyWithin(held));
    // S_FALSE is the answer of a flushing pin, so sample 2 was refused and not queued after the
    // hold ended.
    EXPECT_EQ(S_FALSE, held.get());
    ASSERT_EQ(S_OK, g.MixSource(0)->DeliverEndFlush());
    EXPECT_EQ(0, g.InputStats(0).cPending);
    // Streaming goes on with the samples from after the seek.
    ASSERT_EQ(S_OK, g.MixSource(0)->Deliver(3));
    ASSERT_EQ(S_OK, g.MainSource()->Deliver(0));
    std::vector<int> seqs;
    // The second part of the tag is the sequence number. Samples 0 and 1 were dropped by the flush
    // and 2 was refused, so the single pass sees just 3.
    for (const CMixCall& call : callback.Calls()) {
        seqs.push_back(MixTag(call.mixData).second);
    }
    EXPECT_EQ((std::vector<int>{3}), seqs);
}

}  // namespace

namespace {

// Goes through the COM interface, as a client of the filter would. A failed query is returned as
// it is, so a caller expecting S_OK notices either failure.
HRESULT SetStrictFormat(IBaseFilter* pFilter, BOOL bStrict) {
    ComPtr<IKorvoAudioMixerStatistics> statistics;
    const HRESULT hr =
        pFilter->QueryInterface(IID_IKorvoAudioMixerStatistics,
                                reinterpret_cast<void**>(statistics.ReleaseAndGetAddressOf()));
    return FAILED(hr) ? hr : statistics->SetStrictFormat(bStrict);
}

// With the strict format a mixing input takes the main input's exact type,
// format block included, and nothing else; it offers only that type. The
// flags and sample size, which type equality leaves out, do not matter.
TEST(MixingInputStrictFormat, AcceptsAndOffersOnlyTheMainInputsExactType) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    const CMediaType main = MakePcmType();
    ASSERT_EQ(S_OK, g.ConnectMain(main, MixSamples(9, 0, 1, 100)));
    IPin* const pMix = MixerPin(g.Mixer(), 2);
    // Taken before strict mode is ever set, as the baseline for the list that must come back when
    // it is switched off.
    const std::vector<CMediaType> offeredBefore = EnumerateTypes(pMix);
    ASSERT_FALSE(offeredBefore.empty());
    EXPECT_TRUE(offeredBefore[0] == main);

    CMediaType flags = main;
    flags.bFixedSizeSamples = FALSE;
    flags.lSampleSize = 3;
    CMediaType otherSubtype = main;
    otherSubtype.subtype = MEDIASUBTYPE_IEEE_FLOAT;
    const struct {
        const char* name;
        CMediaType mt;
        HRESULT hrStrict;
        HRESULT hrLoose;
    } cases[] = {
        {"the main type", main, S_OK, S_OK},
        {"the main type with other flags", flags, S_OK, S_OK},
        {"22.05 kHz mono", MakePcmType(1, 22050), VFW_E_TYPE_NOT_ACCEPTED, S_OK},
        {"48 kHz stereo", MakePcmType(2, 48000), VFW_E_TYPE_NOT_ACCEPTED, S_OK},
        {"8-bit", MakePcmType(2, 44100, 8), VFW_E_TYPE_NOT_ACCEPTED, S_OK},
        {"the main format in a longer block", WithFormatLength(main, main.cbFormat + 2),
         VFW_E_TYPE_NOT_ACCEPTED, S_OK},
        {"other subtype", otherSubtype, E_FAIL, E_FAIL},
    };
    // Strict comes first, so the second round also shows that switching it off restores the looser
    // check and the longer list.
    for (const BOOL bStrict : {TRUE, FALSE}) {
        SCOPED_TRACE(bStrict ? "strict" : "not strict");
        ASSERT_EQ(S_OK, SetStrictFormat(g.MixerFilter(), bStrict));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const HRESULT hr = bStrict ? c.hrStrict : c.hrLoose;
            EXPECT_EQ(hr, g.MixPin(0)->CheckMediaType(&c.mt));
            EXPECT_EQ(hr == S_OK ? S_OK : S_FALSE, pMix->QueryAccept(&c.mt));
        }
        const std::vector<CMediaType> offered = EnumerateTypes(pMix);
        if (bStrict) {
            ASSERT_EQ(1u, offered.size());
            EXPECT_TRUE(offered[0] == main);
        } else {
            EXPECT_EQ(offeredBefore.size(), offered.size());
        }
    }

    // A connection with a type given is refused as such, and nothing counts.
    ASSERT_EQ(S_OK, SetStrictFormat(g.MixerFilter(), TRUE));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, g.ConnectMixSource(0, MakePcmType(1, 22050), {}));
    EXPECT_FALSE(g.MixPin(0)->IsConnected());
    EXPECT_FALSE(g.InputStats(0).bConnected);
    EXPECT_EQ(0, g.FilterStats().cConnectedMixInputs);
}

// The setting applies to connections made after it: an input connected
// before keeps its type and is mixed; connecting it again is refused.
TEST(MixingInputStrictFormat, AppliesToLaterConnectionsOnly) {
    CMixerGraph g;
    ASSERT_TRUE(g.Mixer());
    ASSERT_EQ(S_OK, g.ConnectMainPath(MixSamples(9, 0, 1, 100)));
    const CMediaType mono = MakePcmType(1, 22050);
    ASSERT_EQ(S_OK, g.ConnectMixSource(0, mono, MixSamples(0, 0, 1, 100)));
    ASSERT_EQ(S_OK, SetStrictFormat(g.MixerFilter(), TRUE));
    EXPECT_TRUE(g.MixPin(0)->IsConnected());
    // This type is the one input 0 is already connected with. The refused attempt takes source
    // number 1, so the next connection gets source 2.
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, g.ConnectMixSource(1, mono, {}));
    ASSERT_EQ(S_OK, g.ConnectMixSource(2, MakePcmType(), MixSamples(2, 0, 1, 100)));

    CRecordingCallback callback;
    ASSERT_EQ(S_OK, g.Mixer()->SetMixCallback(&callback));
    ASSERT_EQ(S_OK, g.Graph()->Pause());
    ASSERT_EQ(S_OK, g.MixSource(0)->Deliver(0));
    ASSERT_EQ(S_OK, g.MixSource(2)->Deliver(0));
    ASSERT_EQ(S_OK, g.MainSource()->Deliver(0));
    // One pass calls back once for each of the two inputs with a pending buffer, input 0 first.
    // Its mono buffer arrives unchanged although strict mode would now refuse its type.
    ASSERT_EQ(2u, callback.CallCount());
    EXPECT_EQ(MixBytes(0, 0, 100), callback.Calls()[0].mixData);
    ASSERT_EQ(S_OK, g.Graph()->Stop());

    ASSERT_EQ(S_OK, DisconnectMix(g, 0, 0));
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED,
              g.Graph()->ConnectDirect(g.MixSource(0)->OutputPin(), MixerPin(g.Mixer(), 2), &mono));
    // The same pins and type now connect, so the setting alone caused the refusal.
    ASSERT_EQ(S_OK, SetStrictFormat(g.MixerFilter(), FALSE));
    EXPECT_EQ(S_OK,
              g.Graph()->ConnectDirect(g.MixSource(0)->OutputPin(), MixerPin(g.Mixer(), 2), &mono));
}

}  // namespace
