// Source -> copy transform -> sink, through real allocator negotiation and the
// graph's state order: every sample arrives once, in order, with its bytes and
// times, over many pause/run/stop cycles; and a stop in mid-stream ends every
// thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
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

constexpr auto kDeadline = std::chrono::milliseconds(10000);
constexpr int kSamplesPerCycle = 25;
constexpr LONG kSampleBytes = 441;  // odd, so no alignment hides an off-by-one

class TransformStreaming : public ::testing::Test {
protected:
    void SetUp() override {
        m_source = CTestSourceFilter::Create(MakePcmType());
        m_transform = CCopyTransformFilter::Create();
        m_sink = CTestSinkFilter::Create();
        m_graph = CTestGraph::Create();
        ASSERT_TRUE(m_source && m_transform && m_sink && m_graph);
        // The buffers are sized when the source connects.
        m_source->SetSamples(Numbered(0, kSamplesPerCycle));
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_source.Get(), L"source"));
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_transform.Get(), L"copy"));
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_sink.Get(), L"sink"));
        ASSERT_EQ(S_OK, m_graph->ConnectFilters(m_source.Get(), m_transform.Get()));
        ASSERT_EQ(S_OK, m_graph->ConnectFilters(m_transform.Get(), m_sink.Get()));
    }
    void TearDown() override { m_graph->DisconnectAll(); }

    // Samples first .. first + count - 1 of one numbered stream.
    static std::vector<CSampleDesc> Numbered(int first, int count) {
        std::vector<CSampleDesc> descs;
        for (int n = first; n < first + count; ++n) {
            descs.push_back(CSampleDesc::Numbered(n, kSampleBytes));
        }
        return descs;
    }

    ComPtr<CTestSourceFilter> m_source;
    ComPtr<CCopyTransformFilter> m_transform;
    ComPtr<CTestSinkFilter> m_sink;
    ComPtr<CTestGraph> m_graph;
};

TEST_F(TransformStreaming, EverySampleArrivesOnceInOrderOverTwentyCycles) {
    m_source->SetEndOfStream(true);
    for (int cycle = 0; cycle < 20; ++cycle) {
        SCOPED_TRACE(::testing::Message() << "cycle " << cycle);
        // Numbers go on from cycle to cycle: a sample left over from an earlier
        // cycle cannot pass for one of this cycle.
        const int first = cycle * kSamplesPerCycle;
        m_source->SetSamples(Numbered(first, kSamplesPerCycle));
        m_source->ClearResults();
        m_sink->Clear();
        m_graph->ClearEvents();

        ASSERT_EQ(S_OK, m_graph->Pause());
        ASSERT_EQ(S_OK, m_graph->Run());
        ASSERT_TRUE(m_sink->WaitForEndOfStream(kDeadline));
        ASSERT_TRUE(m_graph->WaitForEvent(EC_COMPLETE, kDeadline));
        ASSERT_EQ(S_OK, m_graph->Stop());

        EXPECT_EQ(std::vector<HRESULT>(kSamplesPerCycle, S_OK), m_source->Results());
        EXPECT_EQ(S_OK, m_source->EndOfStreamResult());
        const std::vector<CReceivedSample> received = m_sink->Samples();
        ASSERT_EQ(static_cast<size_t>(kSamplesPerCycle), received.size());
        for (int i = 0; i < kSamplesPerCycle; ++i) {
            const CSampleDesc expected = CSampleDesc::Numbered(first + i, kSampleBytes);
            const CReceivedSample& r = received[static_cast<size_t>(i)];
            ASSERT_EQ(expected.data, r.data) << "sample " << i;
            EXPECT_EQ(S_OK, r.hrTime);
            EXPECT_EQ(expected.tStart, r.tStart);
            EXPECT_EQ(expected.tStop, r.tStop);
            EXPECT_EQ(S_OK, r.hrMediaTime);
            EXPECT_EQ(expected.tMediaStart, r.tMediaStart);
            EXPECT_TRUE(r.bSyncPoint);
        }
        const std::vector<CSinkEvent> events = m_sink->Events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(CSinkEvent::Kind::EndOfStream, events.back().kind) << "end-of-stream last";
        EXPECT_EQ(1, m_sink->EndOfStreamCount());
    }
    EXPECT_EQ(20 * kSamplesPerCycle, m_transform->TransformCount());
}

// The sink holds the first sample; stopping the graph (sink, transform,
// source) must release it and end the source's thread without any wait
// running out, and what arrived is an in-order prefix of the stream.
TEST_F(TransformStreaming, StopInMidStreamEndsEveryThread) {
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(::testing::Message() << "cycle " << cycle);
        m_source->SetSamples(Numbered(0, kSamplesPerCycle));
        m_source->ClearResults();
        m_sink->Clear();
        m_sink->BlockReceive(kDeadline);

        ASSERT_EQ(S_OK, m_graph->Run());
        ASSERT_TRUE(m_sink->WaitForBlockedReceive(kDeadline));
        auto stopped = std::async(std::launch::async, [this] { return m_graph->Stop(); });
        ASSERT_EQ(std::future_status::ready, stopped.wait_for(kDeadline)) << "Stop hangs";
        EXPECT_EQ(S_OK, stopped.get());
        EXPECT_TRUE(m_source->WaitForFinished(std::chrono::milliseconds(0)));
        EXPECT_FALSE(m_sink->ReceiveTimedOut());

        const std::vector<CReceivedSample> received = m_sink->Samples();
        ASSERT_FALSE(received.empty());
        for (size_t i = 0; i < received.size(); ++i) {
            EXPECT_EQ(NumberedBytes(static_cast<int>(i), kSampleBytes), received[i].data);
        }
        m_sink->Unblock();
    }
}

}  // namespace
