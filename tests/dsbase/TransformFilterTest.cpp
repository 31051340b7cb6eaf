/*
 * Exercises the transform filter base class by placing a scripted filter between an upstream pin
 * and a fake downstream pin. The tests play the upstream side themselves: they call the input
 * pin's streaming methods directly, the base class calls back into the scripted hooks, and results
 * are read from the hooks' counters, a shared call log and the fakes. Output samples come from the
 * downstream pin's allocator, which hands out one fixture-owned sample, so a test can inspect what
 * was written to it. The input has to be connected before the output, and the fakes must outlive
 * the filters that refer to them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LiveObjectTest.h"
#include "TestFilter.h"
#include "TestTypes.h"
#include "dsbase/ComPtr.h"
#include "dsbase/TransformFilter.h"
#include "testkit/FakeSeekingPin.h"
#include "testkit/CallLog.h"
#include "testkit/CountingUnknown.h"
#include "testkit/FakeAllocator.h"
#include "testkit/FakeGraph.h"
#include "testkit/FakePeerPin.h"
#include "testkit/FakeSample.h"
#include "testkit/WaitUntil.h"

namespace dsbase_test {
namespace {

using Lines = std::vector<std::string>;

// A transform that accepts type A, puts out exactly its input type, and lets
// the test decide what Transform and the streaming hooks answer.
class CTestTransform : public CTransformFilter {
public:
    // The log is borrowed, not owned, so it must outlive this filter.
    explicit CTestTransform(CCallLog* pLog)
        : CTransformFilter(L"test transform", nullptr, kMajorC), m_pLog(pLog) {}

    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override {
        // Counted before the scripted answer is fetched, so a Transform that fails or skips counts
        // too.
        ++m_cTransform;
        // With no function set, Transform succeeds without touching either sample, so tests that
        // do not care about the data need no set-up.
        return m_transform ? m_transform(pIn, pOut) : S_OK;
    }
    HRESULT CheckInputType(const CMediaType* mtIn) override {
        // Compares the major type alone: a type made with format byte 0x22 instead of 0x11 still
        // passes here, and it is left to CheckTransform to refuse it.
        return IsEqualGUID(mtIn->majortype, kMajorA) ? S_OK : E_INVALIDARG;
    }
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override {
        m_pLog->Add("CheckTransform");
        // Compares the complete types, format block included. Two kMajorA types whose first format
        // bytes are 0x11 and 0x22 therefore do not go together.
        return *mtIn == *mtOut ? S_OK : E_FAIL;
    }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) override {
        // One buffer of 256, the same figure the fixture passes to m_outSample.
        pprop->cBuffers = 1;
        pprop->cbBuffer = 256;
        ALLOCATOR_PROPERTIES actual = {};
        // The allocator's result alone decides; the properties it actually settled on are not
        // looked at.
        return pAlloc->SetProperties(pprop, &actual);
    }
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
        if (iPosition != 0) {
            // This is a success code, so a caller walking the list has to compare for it and
            // cannot rely on FAILED.
            return VFW_S_NO_MORE_ITEMS;
        }
        // The one type on offer is whatever the input is connected with, which makes the output's
        // list follow the input. The input pin must already exist when position 0 is asked for.
        return pmt->Set(m_pInput->CurrentMediaType());
    }
    HRESULT StartStreaming() override {
        ++m_cStartStreaming;
        return m_hrStartStreaming;
    }
    HRESULT StopStreaming() override {
        ++m_cStopStreaming;
        // Freezes the flag at the moment streaming stops. If this ran while Transform was still
        // waiting, the copy would stay false even though Transform sets the flag later.
        m_bTransformDoneAtStop = m_bTransformDone.load();
        return m_hrStopStreaming;
    }
    HRESULT AlterQuality(Quality q) override {
        // S_OK means the filter has dealt with the message itself; otherwise the base class's
        // answer stands, and the message goes on to the upstream sink.
        return m_bTakeQuality ? S_OK : CTransformFilter::AlterQuality(q);
    }
    HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType*) override {
        // This hook and the three connection hooks after it agree to everything and do not call
        // the base class. Their value is the order of the lines they log, which the tests compare
        // exactly, so a changed string breaks those comparisons.
        m_pLog->Add(dir == PINDIR_INPUT ? "SetMediaType in" : "SetMediaType out");
        return S_OK;
    }
    HRESULT CheckConnect(PIN_DIRECTION dir, IPin*) override {
        m_pLog->Add(dir == PINDIR_INPUT ? "CheckConnect in" : "CheckConnect out");
        return S_OK;
    }
    HRESULT BreakConnect(PIN_DIRECTION dir) override {
        m_pLog->Add(dir == PINDIR_INPUT ? "BreakConnect in" : "BreakConnect out");
        return S_OK;
    }
    HRESULT CompleteConnect(PIN_DIRECTION dir, IPin*) override {
        m_pLog->Add(dir == PINDIR_INPUT ? "CompleteConnect in" : "CompleteConnect out");
        return S_OK;
    }

    // Reads the member instead of calling GetPin, which would create the pins. The result is null
    // until position 0 or 1 has been asked for.
    CTransformInputPin* Input() const { return m_pInput; }
    CTransformOutputPin* Output() const { return m_pOutput; }
    FILTER_STATE State() const { return m_State; }

    CCallLog* m_pLog;
    // Transform reads this without a lock on the streaming thread, so set or clear it only while
    // no sample is in progress.
    std::function<HRESULT(IMediaSample*, IMediaSample*)> m_transform;
    // The counters and flags are atomic because Receive and Stop can run on threads other than the
    // one that checks them.
    std::atomic<int> m_cTransform{0};
    std::atomic<int> m_cStartStreaming{0};
    std::atomic<int> m_cStopStreaming{0};
    HRESULT m_hrStartStreaming = S_OK;
    HRESULT m_hrStopStreaming = S_OK;
    bool m_bTakeQuality = false;
    // Set by a test's own Transform function as its last step, then copied by StopStreaming into
    // the flag below.
    std::atomic<bool> m_bTransformDone{false};
    std::atomic<bool> m_bTransformDoneAtStop{false};
};

// An upstream output pin with a real allocator negotiation.
class CSourcePin : public CBaseOutputPin {
public:
    // The pin shares its owning filter's lock. When made through AddPin it is deleted by that
    // filter, so pointers to it end with the filter.
    explicit CSourcePin(CTestFilter* pFilter)
        : CBaseOutputPin(L"source pin", pFilter, &pFilter->m_csFilter, nullptr, L"source") {}
    // Takes any type, so when a connection is refused for its type, the refusal comes from the
    // transform's input.
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) override {
        // Overwrites whatever request pprop already carried.
        pprop->cBuffers = 2;
        pprop->cbBuffer = 128;
        ALLOCATOR_PROPERTIES actual = {};
        return pAlloc->SetProperties(pprop, &actual);
    }
};

// source -> transform -> fake downstream pin, whose allocator hands out
// m_outSample.
class TransformFilterTest : public CLiveObjectTest {
protected:
    void SetUp() override {
        CLiveObjectTest::SetUp();
        m_source = ComPtr<CTestFilter>(new CTestFilter);
        // The source filter owns the pin; m_pSource is a plain pointer that is valid only as long
        // as m_source holds the filter.
        m_pSource = m_source->AddPin<CSourcePin>(m_source.Get());
        m_transform = ComPtr<CTestTransform>(new CTestTransform(&m_log));
        // The peer offers this allocator, so the output pin draws its buffers from it and
        // Transform gets m_outSample, where the tests can look at it.
        m_downstream.pOfferedAllocator = &m_downstreamAllocator;
        m_downstreamAllocator.m_pSample = &m_outSample;
        m_outSample.bOfferSample2 = true;
    }
    void TearDown() override {
        // Stopped first because a test may end with the filter paused or running, and the
        // disconnecting below belongs to a stopped filter.
        m_transform->Stop();
        // Output() and Input() are used here, not Out() and In(), so that tearing down does not
        // create pins that the test never asked for.
        if (m_transform->Output()) {
            m_transform->Output()->Disconnect();
        }
        // Disconnecting one pin does not disconnect its peer, so both ends of each connection are
        // told.
        m_downstream.Disconnect();
        m_pSource->Disconnect();
        if (m_transform->Input()) {
            m_transform->Input()->Disconnect();
        }
        // Takes the filter out of m_graph for tests that joined it, before the filter is released.
        m_transform->JoinFilterGraph(nullptr, nullptr);
        m_transform = nullptr;
        m_source = nullptr;
        // The fakes are fixture members, not freed by their counts, and rest at zero. Checked only
        // after both filters are gone, so a count above zero means a reference was taken and not
        // given back.
        EXPECT_EQ(m_downstream.RefCount(), 0);
        EXPECT_EQ(m_downstreamAllocator.RefCount(), 0);
        EXPECT_EQ(m_outSample.RefCount(), 0);
        CLiveObjectTest::TearDown();
    }
    // The first call creates both pins. The casts here and in Out() rely on position 0 being the
    // input and position 1 the output.
    CTransformInputPin* In() { return static_cast<CTransformInputPin*>(m_transform->GetPin(0)); }
    CTransformOutputPin* Out() { return static_cast<CTransformOutputPin*>(m_transform->GetPin(1)); }
    void ConnectAll() {
        // Upstream goes first: with its input unconnected, the output answers Connect with
        // E_UNEXPECTED.
        ASSERT_EQ(m_pSource->Connect(In(), &m_type), S_OK);
        ASSERT_EQ(Out()->Connect(&m_downstream, &m_type), S_OK);
    }

    const CMediaType m_type = MakeType(kMajorA);
    // Members are destroyed in reverse order, so keeping the log and the fakes above the two
    // filter pointers makes them outlive the filters that point to them.
    CCallLog m_log;
    CFakeSample m_outSample{256};
    CFakeAllocator m_downstreamAllocator;
    CFakePeerPin m_downstream{PINDIR_INPUT};
    CFakeGraph m_graph;
    ComPtr<CTestFilter> m_source;
    CSourcePin* m_pSource = nullptr;
    ComPtr<CTestTransform> m_transform;
};

TEST_F(TransformFilterTest, GetPinCreatesInputAndOutputTogether) {
    EXPECT_EQ(m_transform->Input(), nullptr);
    EXPECT_EQ(m_transform->Output(), nullptr);
    EXPECT_EQ(m_transform->GetPinCount(), 2);
    EXPECT_EQ(m_transform->GetPin(-1), nullptr);
    EXPECT_EQ(m_transform->GetPin(2), nullptr);
    EXPECT_EQ(m_transform->Input(), nullptr) << "only positions 0 and 1 create pins";

    // Taken right before the first valid GetPin, so the difference of 2 shows that asking for the
    // output alone made the input as well.
    const LONG cObjects = CBaseObject::ObjectsActive();
    CBasePin* const pOutput = m_transform->GetPin(1);
    ASSERT_NE(pOutput, nullptr);
    EXPECT_EQ(CBaseObject::ObjectsActive(), cObjects + 2);
    EXPECT_EQ(pOutput, m_transform->Output());
    ASSERT_NE(m_transform->Input(), nullptr);
    EXPECT_EQ(m_transform->GetPin(0), m_transform->Input());

    struct Case {
        int position;
        const wchar_t* name;
        const wchar_t* id;
        PIN_DIRECTION dir;
    };
    for (const Case& c : {Case{0, L"XForm In", L"In", PINDIR_INPUT},
                          Case{1, L"XForm Out", L"Out", PINDIR_OUTPUT}}) {
        SCOPED_TRACE(c.position);
        CBasePin* const pPin = m_transform->GetPin(c.position);
        PIN_INFO info;
        ASSERT_EQ(pPin->QueryPinInfo(&info), S_OK);
        EXPECT_EQ(std::wstring(info.achName), c.name);
        EXPECT_EQ(info.dir, c.dir);
        // QueryPinInfo hands out the filter with a reference that the caller must release; keeping
        // it would leave the filter alive after TearDown.
        info.pFilter->Release();
        LPWSTR pId = nullptr;
        ASSERT_EQ(pPin->QueryId(&pId), S_OK);
        EXPECT_EQ(std::wstring(pId), c.id);
        // The string from QueryId belongs to the caller and comes from the COM task allocator.
        CoTaskMemFree(pId);
    }
}

// The output's position is the input stream's: its IMediaSeeking is the
// input's upstream peer's; the input itself offers none.
TEST_F(TransformFilterTest, OutputSeeksThroughTheInputsUpstreamPin) {
    ComPtr<IMediaSeeking> seeking;
    EXPECT_EQ(In()->QueryInterface(IID_IMediaSeeking,
                                   reinterpret_cast<void**>(seeking.ReleaseAndGetAddressOf())),
              E_NOINTERFACE);
    // This one interface pointer is kept while the upstream side changes. Its answers go from not
    // connected, to E_NOTIMPL, to 123456, so it has to follow the input's current peer and cannot
    // settle on one when it is created.
    ASSERT_EQ(Out()->QueryInterface(IID_IMediaSeeking,
                                    reinterpret_cast<void**>(seeking.ReleaseAndGetAddressOf())),
              S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(seeking->GetDuration(&duration), VFW_E_NOT_CONNECTED);
    ConnectAll();
    EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL) << "the source pin does not seek";
    ASSERT_EQ(Out()->Disconnect(), S_OK);
    m_downstream.Disconnect();
    ASSERT_EQ(In()->Disconnect(), S_OK);

    CFakeSeekingPin upstream;
    upstream.m_tDuration = 123456;
    // The fake stands in for an output pin, so the test makes the call that a connecting output
    // would make on the input.
    ASSERT_EQ(In()->ReceiveConnection(&upstream, &m_type), S_OK);
    ASSERT_EQ(Out()->Connect(&m_downstream, &m_type), S_OK);
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 123456);
    LONGLONG start = 0;
    EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr,
                                    AM_SEEKING_NoPositioning),
              S_OK);
    // The two calls are the GetDuration and the SetPositions made since this pin was connected, so
    // index 1 is the latter.
    ASSERT_EQ(upstream.CallCount(), 2u);
    EXPECT_EQ(upstream.Calls()[1].method, "SetPositions");
    // upstream is a local object: the seeking interface and both connections have to be let go
    // before its count is checked and it goes out of scope.
    seeking = nullptr;
    ASSERT_EQ(Out()->Disconnect(), S_OK);
    m_downstream.Disconnect();
    ASSERT_EQ(In()->Disconnect(), S_OK);
    EXPECT_EQ(upstream.RefCount(), 0);
}

TEST_F(TransformFilterTest, OutputFollowsTheMainInput) {
    // Before the main input connects, the output refuses everything.
    EXPECT_EQ(Out()->QueryAccept(&m_type), S_FALSE);
    EXPECT_EQ(Out()->Connect(&m_downstream, &m_type), E_UNEXPECTED);
    IEnumMediaTypes* pEnum = nullptr;
    ASSERT_EQ(Out()->EnumMediaTypes(&pEnum), S_OK);
    AM_MEDIA_TYPE* pType = nullptr;
    // The enumerator itself is created, but its list is empty, so asking for one type gives
    // S_FALSE.
    EXPECT_EQ(pEnum->Next(1, &pType, nullptr), S_FALSE);
    pEnum->Release();

    CMediaType otherMajor = MakeType(kMajorB);
    EXPECT_EQ(m_pSource->Connect(In(), &otherMajor), VFW_E_TYPE_NOT_ACCEPTED);
    // Drops whatever the refused attempts logged, so that the next comparison sees the successful
    // connection alone.
    m_log.Clear();
    ASSERT_EQ(m_pSource->Connect(In(), &m_type), S_OK);
    EXPECT_EQ(m_log.Lines(), (Lines{"CheckConnect in", "SetMediaType in", "CompleteConnect in"}));

    const CMediaType otherFormat = MakeType(kMajorA, 0x22);
    EXPECT_EQ(Out()->QueryAccept(&m_type), S_OK);
    // CheckTransform's failure reaches the caller as S_FALSE, the way QueryAccept says no.
    EXPECT_EQ(Out()->QueryAccept(&otherFormat), S_FALSE);
    EXPECT_EQ(In()->QueryAccept(&otherFormat), S_OK) << "output unconnected: no transform check";

    m_log.Clear();
    // The fake downstream offers no types: the output's own list is tried.
    ASSERT_EQ(Out()->Connect(&m_downstream, nullptr), S_OK);
    EXPECT_TRUE(Out()->CurrentMediaType() == m_type);
    // One CheckTransform line means one type was tried: GetMediaType offers the input's type at
    // position 0 and it fits at once.
    EXPECT_EQ(m_log.Lines(), (Lines{"CheckConnect out", "CheckTransform", "SetMediaType out",
                                    "CompleteConnect out"}));

    // With the output connected, the input accepts only what goes with it.
    m_log.Clear();
    EXPECT_EQ(In()->QueryAccept(&otherFormat), S_FALSE);
    EXPECT_EQ(In()->QueryAccept(&m_type), S_OK);
    // One line for each query, the refused one included. No SetMediaType line appears, because
    // asking does not change the pin's type.
    EXPECT_EQ(m_log.Lines(), (Lines{"CheckTransform", "CheckTransform"}));

    m_log.Clear();
    ASSERT_EQ(Out()->Disconnect(), S_OK);
    m_downstream.Disconnect();
    ASSERT_EQ(In()->Disconnect(), S_OK);
    EXPECT_EQ(m_log.Lines(), (Lines{"BreakConnect out", "BreakConnect in"}));
}

TEST_F(TransformFilterTest, PauseAndStopWalkOnlyWithBothPinsConnected) {
    // Unconnected: state changes without streaming.
    EXPECT_EQ(m_transform->Pause(), S_OK);
    EXPECT_EQ(m_transform->State(), State_Paused);
    EXPECT_EQ(m_transform->Stop(), S_OK);
    EXPECT_EQ(m_transform->State(), State_Stopped);
    EXPECT_EQ(m_transform->m_cStartStreaming, 0);
    EXPECT_EQ(m_transform->m_cStopStreaming, 0);

    ConnectAll();
    ASSERT_EQ(m_transform->Pause(), S_OK);
    // A second Pause on a paused filter must succeed without starting again, which is why both
    // counts below stay at 1.
    ASSERT_EQ(m_transform->Pause(), S_OK);
    EXPECT_EQ(m_transform->m_cStartStreaming, 1);
    EXPECT_EQ(m_downstreamAllocator.m_cCommit, 1);
    ASSERT_EQ(m_transform->Run(0), S_OK);
    EXPECT_EQ(m_transform->State(), State_Running);

    // A failing StopStreaming has to leave the filter unstopped, so that Stop can be tried again.
    // The failed try and the good one together give the count of 2 below.
    m_transform->m_hrStopStreaming = E_FAIL;
    EXPECT_EQ(m_transform->Stop(), E_FAIL);
    EXPECT_NE(m_transform->State(), State_Stopped);
    m_transform->m_hrStopStreaming = S_OK;
    EXPECT_EQ(m_transform->Stop(), S_OK);
    EXPECT_EQ(m_transform->State(), State_Stopped);
    EXPECT_EQ(m_transform->m_cStopStreaming, 2);
    EXPECT_GE(m_downstreamAllocator.m_cDecommit, 1);
    EXPECT_EQ(m_transform->Stop(), S_OK);
    EXPECT_EQ(m_transform->m_cStopStreaming, 2) << "a stopped filter does nothing";

    m_transform->m_hrStartStreaming = E_OUTOFMEMORY;
    EXPECT_EQ(m_transform->Pause(), E_OUTOFMEMORY);
    EXPECT_EQ(m_transform->State(), State_Stopped);
    EXPECT_EQ(m_downstreamAllocator.m_cCommit, 1) << "no pin was made active";
}

TEST_F(TransformFilterTest, ReceiveCopiesTheInputPropertiesOntoTheOutputSample) {
    ConnectAll();
    ASSERT_EQ(m_transform->Pause(), S_OK);
    for (const bool bOutputOffersSample2 : {true, false}) {
        SCOPED_TRACE(bOutputOffersSample2 ? "output with IMediaSample2" : "plain output");
        m_outSample.bOfferSample2 = bOutputOffersSample2;
        // The same output sample serves both rounds, so its fields are set to the opposite of the
        // input's. Otherwise the second round could pass on values left by the first.
        m_outSample.hrGetTime = VFW_E_SAMPLE_TIME_NOT_SET;
        m_outSample.bSyncPoint = m_outSample.bDiscontinuity = false;
        m_outSample.hrGetMediaTime = VFW_E_MEDIA_TIME_NOT_SET;
        // Differs from the input's 40, so seeing 77 inside Transform proves that the length was
        // not copied over.
        m_outSample.lActual = 77;
        m_downstream.cReceived = 0;

        CFakeSample in(100);
        in.bOfferSample2 = true;
        in.lActual = 40;
        in.hrGetTime = S_OK;
        in.tStart = 500;
        in.tStop = 900;
        in.bSyncPoint = true;
        in.bDiscontinuity = true;
        in.hrGetMediaTime = S_OK;
        in.tMediaStart = 3;
        in.tMediaStop = 4;
        in.dwTypeSpecificFlags = 0x5;
        in.mediaType = m_type;  // a type change the input accepts

        IMediaSample* pSeenOut = nullptr;
        LONG lActualSeen = 0;
        // Captures locals of this round by reference, so it is cleared at the end of the round,
        // before they go out of scope.
        m_transform->m_transform = [&](IMediaSample*, IMediaSample* pOut) {
            pSeenOut = pOut;
            lActualSeen = pOut->GetActualDataLength();
            return S_OK;
        };
        // Transform answers S_OK, so an S_FALSE coming out of Receive can only have come from
        // downstream.
        m_downstream.hrReceive = S_FALSE;
        EXPECT_EQ(In()->Receive(&in), S_FALSE) << "the downstream answer comes back";

        EXPECT_EQ(pSeenOut, static_cast<IMediaSample*>(&m_outSample));
        EXPECT_EQ(lActualSeen, 77) << "the actual length is left for Transform";
        EXPECT_TRUE(m_downstreamAllocator.m_bGotStart);
        EXPECT_TRUE(m_downstreamAllocator.m_bGotEnd);
        EXPECT_EQ(m_downstreamAllocator.m_dwGetBufferFlags & AM_GBF_NOTASYNCPOINT, 0u);
        EXPECT_EQ(m_outSample.hrGetTime, S_OK) << "start and stop valid";
        EXPECT_EQ(m_outSample.tStart, 500);
        EXPECT_EQ(m_outSample.tStop, 900);
        EXPECT_TRUE(m_outSample.bSyncPoint);
        EXPECT_TRUE(m_outSample.bDiscontinuity);
        if (bOutputOffersSample2) {
            // Type-specific flags can be set only through IMediaSample2, so they are checked in
            // this branch alone. The input's type change must not be passed on: the output's type
            // has not changed.
            EXPECT_EQ(m_outSample.dwTypeSpecificFlags, 0x5u);
            EXPECT_EQ(m_outSample.dwSetFlags & AM_SAMPLE_TYPECHANGED, 0u);
        } else {
            EXPECT_EQ(m_outSample.hrGetMediaTime, S_OK);
            EXPECT_EQ(m_outSample.tMediaStart, 3);
        }
        ASSERT_EQ(m_downstream.cReceived, 1);
        EXPECT_EQ(m_downstream.pLastReceived, static_cast<IMediaSample*>(&m_outSample));
        EXPECT_EQ(m_outSample.RefCount(), 0) << "the output sample is released";
        EXPECT_EQ(in.RefCount(), 0);
        m_transform->m_transform = nullptr;
    }

    // Without sync point or times, the buffer request says so.
    CFakeSample plain;
    plain.bOfferSample2 = true;
    m_downstream.hrReceive = S_OK;
    EXPECT_EQ(In()->Receive(&plain), S_OK);
    EXPECT_FALSE(m_downstreamAllocator.m_bGotStart);
    EXPECT_FALSE(m_downstreamAllocator.m_bGotEnd);
    EXPECT_NE(m_downstreamAllocator.m_dwGetBufferFlags & AM_GBF_NOTASYNCPOINT, 0u);
}

TEST_F(TransformFilterTest, ReceiveHandsTransformResultsBackAndDeliversOnlyOnOk) {
    ConnectAll();
    // The filter needs a graph to report to; the events gathered there are checked after the loop.
    ASSERT_EQ(m_transform->JoinFilterGraph(&m_graph, L"t"), S_OK);
    ASSERT_EQ(m_transform->Pause(), S_OK);
    struct Case {
        const char* name;
        HRESULT hrTransform;
        HRESULT hrReceive;
        size_t cDelivered;
    };
    // A skip is S_FALSE from Transform but S_OK to the upstream caller, since S_FALSE from Receive
    // would tell it to stop sending. The failure comes back unchanged. The skip is repeated to
    // show that a second one adds no event.
    const Case cases[] = {
        {"delivered", S_OK, S_OK, 1},
        {"failed", E_UNEXPECTED, E_UNEXPECTED, 0},
        {"skipped", S_FALSE, S_OK, 0},
        {"skipped again", S_FALSE, S_OK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_downstream.cReceived = 0;
        m_transform->m_transform = [&](IMediaSample*, IMediaSample*) { return c.hrTransform; };
        CFakeSample in;
        in.bOfferSample2 = true;
        EXPECT_EQ(In()->Receive(&in), c.hrReceive);
        EXPECT_EQ(static_cast<size_t>(m_downstream.cReceived), c.cDelivered);
        EXPECT_EQ(m_outSample.RefCount(), 0);
    }
    // Skipping reports one quality change.
    const std::vector<CFakeGraph::Event> events = m_graph.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EC_QUALITY_CHANGE);
}

TEST_F(TransformFilterTest, NonMediaSamplesGoStraightDownstream) {
    ConnectAll();
    ASSERT_EQ(m_transform->Pause(), S_OK);
    CFakeSample control;
    // The stream id is part of the IMediaSample2 properties, so the sample has to offer that
    // interface for the id to be seen.
    control.bOfferSample2 = true;
    control.dwStreamId = AM_STREAM_CONTROL;
    EXPECT_EQ(In()->Receive(&control), S_OK);
    EXPECT_EQ(m_transform->m_cTransform, 0);
    EXPECT_EQ(m_downstreamAllocator.m_cGetBuffer, 0);
    ASSERT_EQ(m_downstream.cReceived, 1);
    // The very same sample arrives, not a copy: no buffer was requested and Transform did not run.
    EXPECT_EQ(m_downstream.pLastReceived, static_cast<IMediaSample*>(&control));
}

TEST_F(TransformFilterTest, ReceiveNeedsTheOutputConnected) {
    ASSERT_EQ(m_pSource->Connect(In(), &m_type), S_OK);
    // Running is allowed with the input alone, so the errors below come from the missing output
    // and not from the filter's state.
    ASSERT_EQ(m_transform->Run(0), S_OK);
    CFakeSample in;
    in.bOfferSample2 = true;
    EXPECT_EQ(In()->Receive(&in), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(In()->EndOfStream(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(In()->BeginFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(In()->EndFlush(), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(m_transform->m_cTransform, 0);
}

TEST_F(TransformFilterTest, StreamControlIsPassedDownstream) {
    ConnectAll();
    ASSERT_EQ(m_transform->Pause(), S_OK);
    EXPECT_EQ(In()->NewSegment(10, 20, 1.0), S_OK);
    EXPECT_EQ(m_downstream.cNewSegment, 1);
    EXPECT_EQ(m_downstream.tSegmentStart, 10);
    // The input keeps the segment for itself as well as passing it on.
    EXPECT_EQ(In()->CurrentStartTime(), 10);

    EXPECT_EQ(In()->BeginFlush(), S_OK);
    EXPECT_TRUE(In()->IsFlushing());
    EXPECT_EQ(m_downstream.cBeginFlush, 1);
    CFakeSample in;
    in.bOfferSample2 = true;
    EXPECT_EQ(In()->Receive(&in), S_FALSE);
    EXPECT_EQ(In()->EndOfStream(), S_FALSE) << "no end-of-stream while flushing";
    EXPECT_EQ(In()->EndFlush(), S_OK);
    EXPECT_FALSE(In()->IsFlushing());
    EXPECT_EQ(m_downstream.cEndFlush, 1);

    // The count of 1 below also shows that the end-of-stream refused during the flush did not get
    // through later.
    EXPECT_EQ(In()->EndOfStream(), S_OK);
    EXPECT_EQ(m_downstream.cEndOfStream, 1);
}

// A quality sink that records what reaches it.
class CFakeQualitySink : public TCountingUnknown<IQualityControl> {
public:
    CFakeQualitySink()
        : TCountingUnknown<IQualityControl>(IID_IQualityControl, "CFakeQualitySink") {}
    STDMETHODIMP Notify(IBaseFilter* pSelf, Quality) override {
        ++m_cNotify;
        m_pSender = pSelf;
        // An unusual result, so a test can recognise the sink's own answer when it comes back
        // through the output pin.
        return E_ABORT;
    }
    STDMETHODIMP SetSink(IQualityControl*) override { return S_OK; }
    int m_cNotify = 0;
    // Kept without a reference and used only for comparing.
    IBaseFilter* m_pSender = nullptr;
};

TEST_F(TransformFilterTest, QualityMessagesGoUpstreamUnlessTheFilterTakesThem) {
    ConnectAll();
    CFakeQualitySink sink;
    ASSERT_EQ(In()->SetSink(&sink), S_OK);
    Quality q = {};
    EXPECT_EQ(Out()->Notify(m_transform.Get(), q), E_ABORT) << "the sink's answer";
    EXPECT_EQ(sink.m_cNotify, 1);
    EXPECT_EQ(sink.m_pSender, static_cast<IBaseFilter*>(m_transform.Get()));

    m_transform->m_bTakeQuality = true;
    EXPECT_EQ(Out()->Notify(m_transform.Get(), q), S_OK);
    EXPECT_EQ(sink.m_cNotify, 1);
    EXPECT_EQ(sink.RefCount(), 0) << "the sink is not referenced";
    // The pin holds no reference to the sink, so it must forget the pointer before the local sink
    // goes out of scope.
    In()->SetSink(nullptr);
}

TEST_F(TransformFilterTest, StopWaitsForTheSampleInProgress) {
    ConnectAll();
    // An allocator of our own on the input tells when Stop reaches it.
    CFakeAllocator inputAllocator;
    std::atomic<bool> bStopAtInput{false};
    inputAllocator.m_onDecommit = [&] { bStopAtInput = true; };
    // Replaces the allocator agreed on when connecting, so that Stop's decommit of the input lands
    // in the callback above.
    ASSERT_EQ(In()->NotifyAllocator(&inputAllocator, FALSE), S_OK);
    ASSERT_EQ(m_transform->Run(0), S_OK);

    std::atomic<bool> bInTransform{false};
    std::atomic<bool> bRelease{false};
    // Reports that it has begun, then holds the sample until bRelease is set. The done flag is set
    // only after that wait, so StopStreaming can tell whether it came too early.
    m_transform->m_transform = [&](IMediaSample*, IMediaSample*) {
        bInTransform = true;
        const bool bReleased = WaitUntil([&] { return bRelease.load(); });
        m_transform->m_bTransformDone = true;
        return bReleased ? S_OK : E_ABORT;
    };

    // Not a result either call can give.
    const HRESULT kPending = static_cast<HRESULT>(0x8000FFF0);
    CFakeSample in;
    in.bOfferSample2 = true;
    std::atomic<HRESULT> hrReceive{kPending};
    std::atomic<HRESULT> hrStop{kPending};
    std::thread streaming([&] { hrReceive = In()->Receive(&in); });
    // Stop may start only once Transform is known to be running; otherwise it could finish before
    // the sample arrives and prove nothing.
    ASSERT_TRUE(WaitUntil([&] { return bInTransform.load(); }));
    std::thread application([&] { hrStop = m_transform->Stop(); });
    ASSERT_TRUE(WaitUntil([&] { return bStopAtInput.load(); }));

    // Stop has made the input inactive and now waits for the receive lock.
    EXPECT_NE(m_transform->State(), State_Stopped);
    // Transform is still being held, so Stop must not have returned yet. Only after this check is
    // the sample let go.
    EXPECT_EQ(hrStop.load(), kPending);
    bRelease = true;

    const bool bFinished =
        WaitUntil([&] { return hrReceive.load() != kPending && hrStop.load() != kPending; });
    // Joining a thread that hangs would hang the test run too, so on a timeout the threads are
    // detached and the assertion below reports the failure.
    bFinished ? streaming.join() : streaming.detach();
    bFinished ? application.join() : application.detach();
    ASSERT_TRUE(bFinished) << "Stop or Receive hung";
    EXPECT_EQ(hrReceive.load(), S_OK);
    EXPECT_EQ(hrStop.load(), S_OK);
    EXPECT_TRUE(m_transform->m_bTransformDoneAtStop) << "StopStreaming ran during Transform";
    EXPECT_EQ(m_transform->State(), State_Stopped);
    EXPECT_EQ(m_downstream.cReceived, 1);
    // Makes the input give up inputAllocator, a local object, before its count is checked and it
    // goes out of scope.
    EXPECT_EQ(In()->Disconnect(), S_OK);
    EXPECT_EQ(inputAllocator.RefCount(), 0);
}

}  // namespace
}  // namespace dsbase_test
