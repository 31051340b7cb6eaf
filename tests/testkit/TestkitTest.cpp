// The test filters themselves, source straight into sink: what the source
// sends is what the sink records, stream control passes in order, refusals
// and blocking behave, and the graph orders its filters and records events.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "dsbase/ComPtr.h"
#include "platform/platform.h"
#include "testkit/MediaTypes.h"
#include "testkit/SampleDesc.h"
#include "testkit/TestGraph.h"
#include "testkit/TestSinkFilter.h"
#include "testkit/TestSourceFilter.h"
#include "CopyTransformFilter.h"

namespace {

using namespace std::chrono_literals;
constexpr auto kDeadline = std::chrono::milliseconds(10000);

// Puts a source and a sink into a graph but leaves them unconnected, so that a test can first set
// the samples, the sink's allocator or its accepted types, all of which take part in the
// connection. Connect then joins the pins, and Stream makes one full run.
class SourceToSink : public ::testing::Test {
protected:
    void SetUp() override {
        m_source = CTestSourceFilter::Create(MakePcmType());
        m_sink = CTestSinkFilter::Create();
        m_graph = CTestGraph::Create();
        ASSERT_TRUE(m_source && m_sink && m_graph);
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_source.Get(), L"source"));
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_sink.Get(), L"sink"));
    }
    void TearDown() override { m_graph->DisconnectAll(); }

    void Connect() { ASSERT_EQ(S_OK, m_graph->ConnectFilters(m_source.Get(), m_sink.Get())); }

    // Runs the source's list once on its thread and stops.
    void Stream() {
        ASSERT_EQ(S_OK, m_graph->Run());
        // The wait must come before Stop, which would cut the list short. The thread ends by
        // itself after the last sample or, by default, at the first result other than S_OK.
        ASSERT_TRUE(m_source->WaitForFinished(kDeadline));
        ASSERT_EQ(S_OK, m_graph->Stop());
    }

    ComPtr<CTestSourceFilter> m_source;
    ComPtr<CTestSinkFilter> m_sink;
    ComPtr<CTestGraph> m_graph;  // last: destroyed first, breaking the connections
};

TEST_F(SourceToSink, SinkRecordsEachSampleAsTheSourceSentIt) {
    const CMediaType other = MakePcmType(1, 8000, 8);
    // One sample to send and the answers expected at the sink that its description does not give
    // directly: what GetTime returns, the stream id, and whether IMediaSample2 can be had.
    struct Case {
        const char* what;
        CSampleDesc desc;
        HRESULT hrTime;
        DWORD dwStreamId;
        bool bHasSample2;
    };
    const Case cases[] = {
        {"numbered", CSampleDesc::Numbered(1, 400), S_OK, AM_STREAM_MEDIA, true},
        {"start only", CSampleDesc::Numbered(2, 400).StartOnly(5000), VFW_S_NO_STOP_TIME,
         AM_STREAM_MEDIA, true},
        {"no times", CSampleDesc::Numbered(3, 400).WithoutTimes().WithoutMediaTimes(),
         VFW_E_SAMPLE_TIME_NOT_SET, AM_STREAM_MEDIA, true},
        {"discontinuity and preroll",
         CSampleDesc::Numbered(4, 400).Discontinuity().Preroll().SyncPoint(false), S_OK,
         AM_STREAM_MEDIA, true},
        {"odd length", CSampleDesc::Numbered(5, 7), S_OK, AM_STREAM_MEDIA, true},
        {"empty", CSampleDesc::Bytes({}), VFW_E_SAMPLE_TIME_NOT_SET, AM_STREAM_MEDIA, true},
        {"type change", CSampleDesc::Numbered(6, 400).TypeChange(other), S_OK, AM_STREAM_MEDIA,
         true},
        {"control stream", CSampleDesc::Numbered(7, 400).Control(), S_OK, AM_STREAM_CONTROL, true},
        {"without IMediaSample2", CSampleDesc::Numbered(8, 400).HideSample2(), S_OK,
         AM_STREAM_MEDIA, false},
        {"null data pointer", CSampleDesc::Numbered(9, 400).NullDataPointer(), S_OK,
         AM_STREAM_MEDIA, true},
        {"null data pointer without IMediaSample2",
         CSampleDesc::Numbered(10, 400).NullDataPointer().HideSample2(), S_OK, AM_STREAM_MEDIA,
         false},
    };
    // All cases travel in one run, so cases[i], descs[i] and received[i] belong to the same
    // sample. The samples are set before Connect because the buffers are sized there.
    std::vector<CSampleDesc> descs;
    for (const Case& c : cases) {
        descs.push_back(c.desc);
    }
    m_source->SetSamples(descs);
    Connect();
    Stream();

    // The source still stops on failure here, so a single refused case would also make this list
    // shorter than descs.
    EXPECT_EQ(std::vector<HRESULT>(descs.size(), S_OK), m_source->Results());
    const std::vector<CReceivedSample> received = m_sink->Samples();
    ASSERT_EQ(descs.size(), received.size());
    for (size_t i = 0; i < descs.size(); ++i) {
        const Case& c = cases[i];
        const CReceivedSample& r = received[i];
        SCOPED_TRACE(c.what);
        // The sink reads no bytes through a NULL pointer.
        EXPECT_EQ(c.desc.bNullDataPointer ? std::vector<BYTE>() : c.desc.data, r.data);
        EXPECT_EQ(c.desc.bNullDataPointer, r.bNullPointer);
        // The length is reported even without a pointer: the null pointer cases expect no bytes
        // but an lActual of 400.
        EXPECT_EQ(static_cast<LONG>(c.desc.data.size()), r.lActual);
        EXPECT_EQ(c.hrTime, r.hrTime);
        // VFW_S_NO_STOP_TIME is a success code, so the "start only" case has its start of 5000
        // compared here but skips the stop below, which needs exactly S_OK. With
        // VFW_E_SAMPLE_TIME_NOT_SET neither is compared.
        if (SUCCEEDED(c.hrTime)) {
            EXPECT_EQ(c.desc.tStart, r.tStart);
        }
        if (c.hrTime == S_OK) {
            EXPECT_EQ(c.desc.tStop, r.tStop);
        }
        EXPECT_EQ(c.desc.bHasMediaTime ? S_OK : VFW_E_MEDIA_TIME_NOT_SET, r.hrMediaTime);
        if (c.desc.bHasMediaTime) {
            EXPECT_EQ(c.desc.tMediaStart, r.tMediaStart);
            EXPECT_EQ(c.desc.tMediaStop, r.tMediaStop);
        }
        EXPECT_EQ(c.desc.bDiscontinuity, r.bDiscontinuity);
        EXPECT_EQ(c.desc.bSyncPoint, r.bSyncPoint);
        EXPECT_EQ(c.desc.bPreroll, r.bPreroll);
        // Fatal, because the block below dereferences both optionals after testing only the
        // received one.
        ASSERT_EQ(c.desc.mediaType.has_value(), r.mediaType.has_value());
        if (r.mediaType) {
            EXPECT_TRUE(*r.mediaType == *c.desc.mediaType);
        }
        EXPECT_EQ(c.dwStreamId, r.dwStreamId);
        EXPECT_EQ(c.bHasSample2, r.bHasSample2);
        EXPECT_NE(std::this_thread::get_id(), r.receiveThread) << "not on the source's thread";
    }
}

TEST_F(SourceToSink, NullSampleIsAnsweredAndNotRecorded) {
    m_source->SetSamples({CSampleDesc::NullSample(), CSampleDesc::Numbered(0, 16)});
    // E_POINTER for the null sample would otherwise end the thread before it reached the second
    // one.
    m_source->SetStopOnFailure(false);
    Connect();
    Stream();
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<HRESULT>{E_POINTER, S_OK}), m_source->Results());
    EXPECT_EQ(1u, m_sink->SampleCount());
}

TEST_F(SourceToSink, DeliverRunsOnTheCallersThread) {
    m_source->SetSamples(NumberedSamples(3, 32));
    // With no streaming thread, the sink sees just what the Deliver calls below send.
    m_source->SetAutoStream(false);
    Connect();
    ASSERT_EQ(S_OK, m_graph->Run());
    EXPECT_EQ(S_OK, m_source->Deliver(2));
    EXPECT_EQ(S_OK, m_source->Deliver(0));
    // The list has three samples, 0 to 2, so 3 is the first index outside it.
    EXPECT_EQ(E_INVALIDARG, m_source->Deliver(3));
    ASSERT_EQ(S_OK, m_graph->Stop());
    // Stop has decommitted the allocator, so the sample fails for want of a buffer before it
    // reaches the sink.
    EXPECT_EQ(VFW_E_NOT_COMMITTED, m_source->Deliver(0)) << "stopped: no buffers";

    const std::vector<CReceivedSample> received = m_sink->Samples();
    // Four calls were made and two were refused before sending. The order is that of the calls, 2
    // then 0, not that of the list.
    ASSERT_EQ(2u, received.size());
    EXPECT_EQ(NumberedBytes(2, 32), received[0].data);
    EXPECT_EQ(NumberedBytes(0, 32), received[1].data);
    EXPECT_EQ(std::this_thread::get_id(), received[0].receiveThread);
}

TEST_F(SourceToSink, StreamControlArrivesInOrderAndEndOfStreamCompletes) {
    m_source->SetSamples(NumberedSamples(2, 16));
    m_source->SetEndOfStream(true);
    Connect();
    ASSERT_EQ(S_OK, m_graph->Run());
    ASSERT_TRUE(m_sink->WaitForEndOfStream(kDeadline));
    // The sink sees the end of stream before the source's thread has stored the result of that
    // call, so EndOfStreamResult needs this second wait. It also keeps the flush calls below, made
    // on this thread, from overlapping the streaming thread.
    ASSERT_TRUE(m_source->WaitForFinished(kDeadline));
    EXPECT_EQ(S_OK, m_source->EndOfStreamResult());
    CGraphEvent complete = {};
    ASSERT_TRUE(m_graph->WaitForEvent(EC_COMPLETE, kDeadline, &complete));
    EXPECT_EQ(S_OK, static_cast<HRESULT>(complete.param1));

    EXPECT_EQ(S_OK, m_source->DeliverBeginFlush());
    EXPECT_EQ(S_OK, m_source->DeliverEndFlush());
    EXPECT_EQ(S_OK, m_source->DeliverNewSegment(100, 900, 1.5));
    ASSERT_EQ(S_OK, m_graph->Stop());

    using K = CSinkEvent::Kind;
    const std::vector<CSinkEvent> events = m_sink->Events();
    const std::vector<K> expected = {K::Sample,     K::Sample,   K::EndOfStream,
                                     K::BeginFlush, K::EndFlush, K::NewSegment};
    // Fatal, since the loop and the checks on events[5] index without testing the size.
    ASSERT_EQ(expected.size(), events.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i], events[i].kind) << "event " << i;
    }
    EXPECT_EQ(100, events[5].tStart);
    EXPECT_EQ(900, events[5].tStop);
    EXPECT_EQ(1.5, events[5].dRate);
}

TEST_F(SourceToSink, RefusalReachesTheSourceAndEndsItsStream) {
    m_source->SetSamples(NumberedSamples(4, 16));
    Connect();
    // S_FALSE is a success code, yet the source ends on anything but S_OK: of four samples one is
    // tried, giving one result, and the sink counts it as refused without recording it.
    m_sink->SetReceiveResult(S_FALSE);
    Stream();
    EXPECT_EQ(std::vector<HRESULT>{S_FALSE}, m_source->Results());
    EXPECT_EQ(1, m_sink->RefusedCount());
    EXPECT_EQ(0u, m_sink->SampleCount());

    // Results add up over runs; without this the earlier S_FALSE would stand before the four
    // E_FAIL entries.
    m_source->ClearResults();
    m_source->SetStopOnFailure(false);
    m_sink->SetReceiveResult(E_FAIL);
    Stream();
    EXPECT_EQ(std::vector<HRESULT>(4, E_FAIL), m_source->Results());
}

// Stopping downstream first releases a sink that holds the source's thread in
// Receive; the graph's Stop ends without any wait running out.
TEST_F(SourceToSink, GraphStopReleasesABlockedReceive) {
    m_source->SetSamples(NumberedSamples(5, 16));
    Connect();
    m_sink->BlockReceive(kDeadline);
    ASSERT_EQ(S_OK, m_graph->Run());
    // Makes sure the source's thread is inside Receive before the stop begins; otherwise the stop
    // might meet no held sample at all.
    ASSERT_TRUE(m_sink->WaitForBlockedReceive(kDeadline));

    auto stopped = std::async(std::launch::async, [this] { return m_graph->Stop(); });
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(kDeadline));
    EXPECT_EQ(S_OK, stopped.get());
    EXPECT_FALSE(m_sink->ReceiveTimedOut());
    // A timeout of zero asks only for the present state: the thread must already have ended when
    // the graph's Stop returned.
    EXPECT_TRUE(m_source->WaitForFinished(0ms)) << "the source's Stop joined its thread";
    // How many more samples were tried depends on when the stop reached the source, so only the
    // first result is fixed.
    const std::vector<HRESULT> results = m_source->Results();
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(S_OK, results.front()) << "the held sample was taken";
}

// Stopping the source alone while the sink holds its thread cannot join the
// thread; Stop says so with S_FALSE, and the thread is reaped once released.
TEST_F(SourceToSink, SourceStopAloneAnswersSFalseWhileItsThreadIsHeld) {
    m_source->SetSamples(NumberedSamples(2, 16));
    // Far shorter than the sink's hold of up to 10 s, so the source gives up waiting while its
    // thread is still held.
    m_source->SetStopTimeout(50ms);
    Connect();
    m_sink->BlockReceive(kDeadline);
    ASSERT_EQ(S_OK, m_graph->Run());
    ASSERT_TRUE(m_sink->WaitForBlockedReceive(kDeadline));

    // Called on the source and not on the graph, so the sink is not stopped and keeps holding the
    // thread.
    EXPECT_EQ(S_FALSE, m_source->Stop());
    m_sink->Unblock();
    ASSERT_TRUE(m_source->WaitForFinished(kDeadline));
    // The thread was marked to end before Unblock let it go, so it finishes the held sample and
    // leaves the second of the two unsent.
    EXPECT_EQ(std::vector<HRESULT>{S_OK}, m_source->Results()) << "no sample after the stop";
    // Pause from stopped joins the old thread and would answer VFW_E_WRONG_STATE while it still
    // ran, hence the wait above.
    EXPECT_EQ(S_OK, m_source->Pause()) << "the finished thread is reaped";
    ASSERT_EQ(S_OK, m_graph->Stop());
}

TEST_F(SourceToSink, SinkAllocatorRefusingTheProposalLeadsToTheSourcesOwn) {
    ComPtr<CTestAllocator> own = m_sink->UseOwnAllocator();
    // Makes the sink's allocator turn down one proposal; the call count of 1 after Connect shows
    // that it was asked once and then passed over.
    own->RefuseSetProperties(1);
    m_source->SetSamples(NumberedSamples(1, 300));
    Connect();
    EXPECT_EQ(1, own->SetPropertiesCalls());
    ComPtr<IMemAllocator> notified = m_sink->NotifiedAllocator();
    ASSERT_TRUE(notified);
    // COM promises one pointer per object only for IUnknown, so identity is compared through that
    // interface.
    ComPtr<IUnknown> ownUnknown, notifiedUnknown;
    own.As(IID_IUnknown, &ownUnknown);
    notified.As(IID_IUnknown, &notifiedUnknown);
    EXPECT_NE(ownUnknown.Get(), notifiedUnknown.Get());
    EXPECT_GE(m_sink->NotifiedProperties().cbBuffer, 300);
    Stream();
    EXPECT_EQ(1u, m_sink->SampleCount());
}

TEST_F(SourceToSink, SinkAllocatorAndRequirementsAreUsedWhenAccepted) {
    ComPtr<CTestAllocator> own = m_sink->UseOwnAllocator();
    // In field order: 5 buffers of 1000 bytes, aligned to 16, with no prefix. Count and size are
    // above the source's own wishes, 2 buffers and a largest sample of 300 bytes, so the checks
    // below show that the sink's needs prevailed.
    ALLOCATOR_PROPERTIES requirements = {5, 1000, 16, 0};
    m_sink->SetAllocatorRequirements(requirements);
    m_source->SetSamples(NumberedSamples(1, 300));
    Connect();
    ComPtr<IMemAllocator> notified = m_sink->NotifiedAllocator();
    ComPtr<IUnknown> ownUnknown, notifiedUnknown;
    own.As(IID_IUnknown, &ownUnknown);
    ASSERT_TRUE(notified);
    notified.As(IID_IUnknown, &notifiedUnknown);
    EXPECT_EQ(ownUnknown.Get(), notifiedUnknown.Get());
    const ALLOCATOR_PROPERTIES props = m_sink->NotifiedProperties();
    // An allocator may grant more than was asked, so count and size are lower bounds.
    EXPECT_GE(props.cBuffers, 5);
    EXPECT_GE(props.cbBuffer, 1000);
    EXPECT_EQ(16, props.cbAlign);
}

TEST_F(SourceToSink, SinkPredicateDecidesTheConnection) {
    m_sink->SetAccept(
        [](const CMediaType* pmt) { return *pmt == MakePcmType(1, 8000, 8) ? S_OK : S_FALSE; });
    // S_FALSE refuses a type although SUCCEEDED holds for it. The source offers a single type, so
    // nothing is left to try and the connection fails.
    EXPECT_TRUE(FAILED(m_graph->ConnectFilters(m_source.Get(), m_sink.Get())));
    m_sink->SetAccept(nullptr);
    // The same two pins connect now, so the failed attempt left neither of them half connected.
    Connect();
}

TEST(TestGraph, OrdersFiltersDownstreamFirst) {
    ComPtr<CTestSourceFilter> source = CTestSourceFilter::Create(MakePcmType());
    ComPtr<CCopyTransformFilter> transform = CCopyTransformFilter::Create();
    ComPtr<CTestSinkFilter> sink = CTestSinkFilter::Create();
    ComPtr<CTestGraph> graph = CTestGraph::Create();
    // Added in an order that is neither upstream nor downstream first.
    ASSERT_EQ(S_OK, graph->AddFilter(transform.Get(), L"transform"));
    ASSERT_EQ(S_OK, graph->AddFilter(source.Get(), L"source"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink.Get(), L"sink"));
    ASSERT_EQ(S_OK, graph->ConnectFilters(source.Get(), transform.Get()));
    ASSERT_EQ(S_OK, graph->ConnectFilters(transform.Get(), sink.Get()));

    // The filters were added as transform, source, sink, so the order expected here can come only
    // from the connections.
    const std::vector<IBaseFilter*> order = graph->DownstreamFirst();
    ASSERT_EQ(3u, order.size());
    EXPECT_EQ(static_cast<IBaseFilter*>(sink.Get()), order[0]);
    EXPECT_EQ(static_cast<IBaseFilter*>(transform.Get()), order[1]);
    EXPECT_EQ(static_cast<IBaseFilter*>(source.Get()), order[2]);
}

TEST(TestGraph, KeepsItsFiltersAndRecordsEventsFromAnyThread) {
    ComPtr<CTestSinkFilter> sink = CTestSinkFilter::Create();
    ComPtr<CTestGraph> graph = CTestGraph::Create();
    ASSERT_EQ(S_OK, graph->AddFilter(sink.Get(), L"the sink"));

    FILTER_INFO info = {};
    ASSERT_EQ(S_OK, sink->QueryFilterInfo(&info));
    EXPECT_EQ(std::wstring(L"the sink"), std::wstring(info.achName));
    ASSERT_NE(nullptr, info.pGraph);
    // QueryFilterInfo hands out a counted reference to the graph, which the caller must give back.
    info.pGraph->Release();

    ComPtr<IBaseFilter> found;
    EXPECT_EQ(S_OK, graph->FindFilterByName(L"the sink", found.ReleaseAndGetAddressOf()));
    EXPECT_EQ(static_cast<IBaseFilter*>(sink.Get()), found.Get());
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->FindFilterByName(L"none", found.ReleaseAndGetAddressOf()));

    // Notifies from a second thread while this one waits. The lambda captures graph by reference,
    // so graph must live until the notifier is done.
    auto notifier = std::async(std::launch::async, [&] {
        ComPtr<IMediaEventSink> events;
        graph.As(IID_IMediaEventSink, &events);
        events->Notify(EC_ERRORABORT, E_FAIL, 7);
    });
    CGraphEvent event = {};
    ASSERT_TRUE(graph->WaitForEvent(EC_ERRORABORT, kDeadline, &event));
    // Event parameters are pointer-sized integers, so the code is cast back to HRESULT before it
    // is compared.
    EXPECT_EQ(E_FAIL, static_cast<HRESULT>(event.param1));
    EXPECT_EQ(7, event.param2);
    ASSERT_EQ(std::future_status::ready, notifier.wait_for(kDeadline));

    EXPECT_EQ(S_OK, graph->RemoveFilter(sink.Get()));
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->RemoveFilter(sink.Get()));
    // A removed filter must no longer point to its graph. With pGraph NULL there is no reference
    // to release this time.
    ASSERT_EQ(S_OK, sink->QueryFilterInfo(&info));
    EXPECT_EQ(nullptr, info.pGraph);
}

}  // namespace
