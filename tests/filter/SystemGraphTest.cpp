// The mixer in the system's own filter graph manager (CLSID_FilterGraph),
// which changes states in its own order and from its own threads: the run
// goes to the end with the exact mix, runs repeat with every stream started
// over, a main input reconnected to larger buffers loses nothing, and a stop
// returns while a mixing input stays silent. Windows (Wine) only.
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "testkit/RecordingMixCallback.h"
#include "testkit/SummingMixCallback.h"
#include "MixerGraph.h"
#include "PcmPattern.h"
#include "testkit/ComInit.h"
#include "testkit/MediaTypes.h"

namespace {

constexpr int kSamplesPerBuffer = 441;
constexpr LONG kBytes = kSamplesPerBuffer * 2;

class SystemGraph : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK,
                  CoCreateInstance(CLSID_FilterGraph, NULL, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(m_graph.ReleaseAndGetAddressOf())));
        ASSERT_EQ(S_OK, m_graph.As(IID_IMediaControl, &m_control));
        ComPtr<IMediaFilter> mediaFilter;
        ASSERT_EQ(S_OK, m_graph.As(IID_IMediaFilter, &mediaFilter));
        // No clock: nothing waits for presentation times.
        ASSERT_EQ(S_OK, mediaFilter->SetSyncSource(NULL));
        m_mixer = CreateMixer(&m_pMixer);
        m_sink = CTestSinkFilter::Create();
        ASSERT_TRUE(m_mixer && m_sink);
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_mixer.Get(), L"mixer"));
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_sink.Get(), L"sink"));
    }
    void TearDown() override {
        if (m_control) {
            m_control->Stop();
        }
        if (m_graph) {
            // The graph manager breaks its filters' connections as they leave.
            for (IBaseFilter* pFilter : AllFilters()) {
                m_graph->RemoveFilter(pFilter);
            }
        }
    }

    std::vector<IBaseFilter*> AllFilters() {
        std::vector<IBaseFilter*> filters = {m_mixer.Get(), m_sink.Get()};
        if (m_main) {
            filters.push_back(m_main.Get());
        }
        for (auto& source : m_mixSources) {
            filters.push_back(source.Get());
        }
        return filters;
    }

    // Connects a main source and, for each k < cMix, a mixing source to mixing
    // input k; a mixing source with silent[k] delivers nothing.
    void Connect(int cMix, const std::vector<bool>& silent = {}) {
        m_main = CTestSourceFilter::Create(MakePcmType());
        ASSERT_TRUE(m_main);
        m_main->SetMinBufferSize(kBytes);
        m_main->SetEndOfStream(true);
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_main.Get(), L"main"));
        ASSERT_EQ(S_OK, m_graph->ConnectDirect(m_main->OutputPin(), MixerPin(m_pMixer, 0), NULL));
        ASSERT_EQ(S_OK, m_graph->ConnectDirect(MixerPin(m_pMixer, 1), m_sink->InputPin(), NULL));
        for (int k = 0; k < cMix; ++k) {
            m_mixSources.push_back(CTestSourceFilter::Create(MakePcmType()));
            CTestSourceFilter* const pSource = m_mixSources.back().Get();
            ASSERT_TRUE(pSource);
            pSource->SetMinBufferSize(kBytes);
            // Ends like the main stream; a run from stopped starts it over.
            pSource->SetEndOfStream(true);
            pSource->SetAutoStream(k >= static_cast<int>(silent.size()) ||
                                   !silent[static_cast<size_t>(k)]);
            ASSERT_EQ(S_OK, m_graph->AddFilter(pSource, NULL));
            ASSERT_EQ(S_OK, m_graph->ConnectDirect(pSource->OutputPin(), MixerPin(m_pMixer, 2 + k),
                                                   NULL));
        }
    }
    // Buffers first .. first + count - 1 of every stream.
    void SetStreams(int first, int count) {
        std::vector<CSampleDesc> main;
        for (int seq = first; seq < first + count; ++seq) {
            main.push_back(CSampleDesc::Numbered(seq, kBytes));
        }
        m_main->SetSamples(main);
        for (size_t k = 0; k < m_mixSources.size(); ++k) {
            std::vector<CSampleDesc> descs;
            for (int seq = first; seq < first + count; ++seq) {
                descs.push_back(
                    CSampleDesc::Bytes(PcmBytes(static_cast<int>(k), seq, kSamplesPerBuffer)));
            }
            m_mixSources[k]->SetSamples(descs);
        }
    }
    HRESULT StopWithin() {
        std::future<HRESULT> stop = std::async(std::launch::async, [this] {
            CComInit com;
            return m_control->Stop();
        });
        return ReadyWithin(stop) ? stop.get() : E_ABORT;
    }

    ComPtr<IGraphBuilder> m_graph;
    ComPtr<IMediaControl> m_control;
    ComPtr<IBaseFilter> m_mixer;
    CKorvoAudioMixerFilter* m_pMixer = NULL;
    ComPtr<CTestSinkFilter> m_sink;
    ComPtr<CTestSourceFilter> m_main;
    std::vector<ComPtr<CTestSourceFilter>> m_mixSources;
};

TEST_F(SystemGraph, RunsRepeatToTheEndWithTheExactSum) {
    Connect(2);
    CSummingCallback sum;
    ASSERT_EQ(S_OK, m_pMixer->SetMixCallback(&sum));
    constexpr int kPerRun = 30;
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(::testing::Message() << "run " << run);
        const int first = run * kPerRun;
        SetStreams(first, kPerRun);
        m_sink->Clear();
        ASSERT_TRUE(SUCCEEDED(m_control->Run()));  // S_FALSE: the run completes later
        ASSERT_TRUE(m_sink->WaitForEndOfStream(kDeadline));
        for (auto& source : m_mixSources) {
            EXPECT_TRUE(source->WaitForFinished(kDeadline));
        }
        ASSERT_EQ(S_OK, StopWithin());

        const std::vector<CReceivedSample> received = m_sink->Samples();
        ASSERT_EQ(static_cast<size_t>(kPerRun), received.size());
        for (int i = 0; i < kPerRun; ++i) {
            const int seq = first + i;
            EXPECT_EQ(
                SumOf({PcmBytes(0, seq, kSamplesPerBuffer), PcmBytes(1, seq, kSamplesPerBuffer)}),
                received[static_cast<size_t>(i)].data)
                << "buffer " << seq;
        }
    }
}

TEST_F(SystemGraph, MainInputReconnectedToLargerBuffersLosesNoByte) {
    Connect(0);
    constexpr int kPerRun = 8;
    m_main->SetSamples(NumberedSamples(kPerRun, kBytes));
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    ASSERT_TRUE(m_sink->WaitForEndOfStream(kDeadline));
    ASSERT_EQ(S_OK, StopWithin());
    ASSERT_EQ(static_cast<size_t>(kPerRun), m_sink->SampleCount());

    // The output stays connected; the new source's buffers are six times
    // as large, and so are the samples it delivers.
    constexpr LONG kLarger = 6 * kBytes;
    ASSERT_EQ(S_OK, m_graph->Disconnect(MixerPin(m_pMixer, 0)));
    ASSERT_EQ(S_OK, m_graph->Disconnect(m_main->OutputPin()));
    ASSERT_EQ(S_OK, m_graph->RemoveFilter(m_main.Get()));
    m_main = CTestSourceFilter::Create(MakePcmType(), NumberedSamples(kPerRun, kLarger));
    ASSERT_TRUE(m_main);
    m_main->SetEndOfStream(true);
    ASSERT_EQ(S_OK, m_graph->AddFilter(m_main.Get(), L"larger main"));
    ASSERT_EQ(S_OK, m_graph->ConnectDirect(m_main->OutputPin(), MixerPin(m_pMixer, 0), NULL));
    ASSERT_TRUE(m_pMixer->OutputPin()->IsConnected());

    m_sink->Clear();
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    ASSERT_TRUE(m_sink->WaitForEndOfStream(kDeadline));
    ASSERT_EQ(S_OK, StopWithin());
    const std::vector<CReceivedSample> received = m_sink->Samples();
    ASSERT_EQ(static_cast<size_t>(kPerRun), received.size());
    for (int i = 0; i < kPerRun; ++i) {
        SCOPED_TRACE(::testing::Message() << "sample " << i);
        EXPECT_EQ(kLarger, received[static_cast<size_t>(i)].lActual);
        EXPECT_EQ(NumberedBytes(i, kLarger), received[static_cast<size_t>(i)].data);
    }
}

TEST_F(SystemGraph, StopReturnsWhileAMixingInputStaysSilent) {
    Connect(2, {false, true});
    CRecordingCallback callback;
    ASSERT_EQ(S_OK, m_pMixer->SetMixCallback(&callback));
    SetStreams(0, 10);
    ASSERT_TRUE(SUCCEEDED(m_control->Run()));
    // Input 0 is mixed, then the pass waits for input 1 for good.
    ASSERT_TRUE(WaitUntil([&] { return callback.CallCount() >= 1; }));
    EXPECT_EQ(0u, m_sink->SampleCount());
    ASSERT_EQ(S_OK, StopWithin());
    EXPECT_TRUE(m_main->WaitForFinished(kDeadline));
    EXPECT_TRUE(m_mixSources[0]->WaitForFinished(kDeadline));
    EXPECT_LE(MixInputStatistics(m_mixer.Get(), 0).cPending, 2);
}

}  // namespace
