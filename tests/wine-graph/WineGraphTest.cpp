// The mixer module in Wine's filter graph manager, fed from WAV files by the
// system's File Source (Async.) and WAVE Parser: the first file feeds the
// main input, the other two mixing inputs 0 and 1; the test sink captures the
// output. Expected bytes are computed here from the tracks written, without
// the host kit.
//
// Pacing under the WAVE Parser: it delivers buffers of a fixed size (about
// 40 ms) and a shorter last one, the same for files of one format, so mixing
// buffer i lines up with main-input buffer i and byte offset o of the output
// stream holds the mix of byte offset o of every mixing stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "SystemGraph.h"
#include "dsbase/MediaType.h"
#include "korvo/pcm_mixer.h"
#include "testkit/CountingMixCallback.h"
#include "testkit/MediaTypes.h"
#include "testkit/WaitUntil.h"
#include "tests/host/WavBytes.h"

namespace fs = std::filesystem;

namespace {

constexpr WORD kChannels = 2;
constexpr DWORD kRate = 44100;
constexpr WORD kBits = 16;
constexpr size_t kFrameBytes = kChannels * kBits / 8;

// Interleaved 16-bit samples of one file.
struct CTrack {
    std::vector<int16_t> samples;

    size_t Bytes() const { return samples.size() * 2; }
    // The sample at byte offset cb of the stream; 0 past the end, which is
    // what an input that has run out adds.
    int32_t AtByte(size_t cb) const { return cb / 2 < samples.size() ? samples[cb / 2] : 0; }
};

// Full-range noise, so that two tracks' sums clip in both directions.
CTrack Noise(size_t frames, uint32_t seed, WORD channels = kChannels) {
    CTrack track;
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < frames * channels; ++i) {
        x = x * 1664525u + 1013904223u;
        track.samples.push_back(static_cast<int16_t>(x >> 16));
    }
    return track;
}

// A main stream that no sum of the noise tracks resembles.
CTrack Ramp(size_t frames) {
    CTrack track;
    for (size_t i = 0; i < frames * kChannels; ++i) {
        track.samples.push_back(static_cast<int16_t>(1000 + (i * 7) % 20000));
    }
    return track;
}

size_t Frames(double seconds, size_t extra = 0) {
    return static_cast<size_t>(seconds * kRate) + extra;
}

void Put16(std::vector<char>& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::vector<char>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// A canonical 44-byte-header 16-bit PCM WAV file.
std::vector<char> WavFile(const CTrack& track, WORD channels = kChannels, DWORD rate = kRate) {
    const uint32_t cbFrame = channels * kBits / 8;
    const uint32_t cbData = static_cast<uint32_t>(track.Bytes());
    std::vector<char> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    Put32(out, 36 + cbData);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(out, 16);
    Put16(out, WAVE_FORMAT_PCM);
    Put16(out, channels);
    Put32(out, rate);
    Put32(out, rate * cbFrame);
    Put16(out, static_cast<uint16_t>(cbFrame));
    Put16(out, kBits);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, cbData);
    for (int16_t s : track.samples) {
        Put16(out, static_cast<uint16_t>(s));
    }
    return out;
}

int16_t Saturate(int32_t v) {
    return static_cast<int16_t>(std::min<int32_t>(32767, std::max<int32_t>(-32768, v)));
}

// Index of the first differing byte, or -1 when equal (lengths included).
long FirstDifference(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return static_cast<long>(i);
        }
    }
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// The saturated sum of the mixing tracks over [cbOffset, cbOffset + cb) of
// the stream.
std::vector<BYTE> MixAt(const std::vector<const CTrack*>& mixes, size_t cbOffset, size_t cb) {
    std::vector<BYTE> out(cb);
    for (size_t i = 0; i + 1 < cb; i += 2) {
        int32_t sum = 0;
        for (const CTrack* pTrack : mixes) {
            sum += pTrack->AtByte(cbOffset + i);
        }
        const uint16_t v = static_cast<uint16_t>(Saturate(sum));
        out[i] = static_cast<BYTE>(v & 0xFF);
        out[i + 1] = static_cast<BYTE>(v >> 8);
    }
    return out;
}

std::vector<BYTE> BytesAt(const CTrack& track, size_t cbOffset, size_t cb) {
    std::vector<BYTE> out(cb);
    for (size_t i = 0; i + 1 < cb; i += 2) {
        const uint16_t v = static_cast<uint16_t>(track.AtByte(cbOffset + i));
        out[i] = static_cast<BYTE>(v & 0xFF);
        out[i + 1] = static_cast<BYTE>(v >> 8);
    }
    return out;
}

// Samples whose two-track sum CPcmMixer had to saturate: the second input
// added clips where the true sum leaves the range. Every pass mixes a whole
// slot (one parser buffer) into the one-second output buffer, so the count
// covers cPasses full buffers, not only the main stream's length.
uint64_t ClippedIn(const CTrack& a, const CTrack& b, size_t cbStream) {
    uint64_t clipped = 0;
    for (size_t cb = 0; cb < cbStream; cb += 2) {
        const int32_t sum = a.AtByte(cb) + b.AtByte(cb);
        clipped += sum != Saturate(sum) ? 1 : 0;
    }
    return clipped;
}

// The output samples cover the main stream exactly, one per main-input
// buffer: all of one size but the last. Fails (fatally) otherwise, since the
// byte checks rest on it.
void ExpectOneSamplePerMainBuffer(const std::vector<CReceivedSample>& received, size_t cbMain) {
    ASSERT_FALSE(received.empty());
    size_t cbTotal = 0;
    for (size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "output sample " << i);
        ASSERT_EQ(static_cast<size_t>(received[i].lActual), received[i].data.size());
        ASSERT_EQ(0u, received[i].data.size() % kFrameBytes);
        if (i + 1 < received.size()) {
            ASSERT_EQ(received[0].data.size(), received[i].data.size());
        }
        cbTotal += received[i].data.size();
    }
    EXPECT_EQ(cbMain, cbTotal);
}

// Output sample i holds, over its length, expected(offset of i, its length).
template <class Expected>
void ExpectEachSample(const std::vector<CReceivedSample>& received, Expected expected) {
    size_t cbOffset = 0;
    for (size_t i = 0; i < received.size(); ++i) {
        const std::vector<BYTE>& data = received[i].data;
        EXPECT_EQ(-1, FirstDifference(expected(cbOffset, data.size()), data))
            << "output sample " << i << " (stream offset " << cbOffset << ")";
        cbOffset += data.size();
    }
}

class WineGraph : public ::testing::Test {
protected:
    void SetUp() override {
        const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() /
                ("korvo-wine-graph-" + std::to_string(GetCurrentProcessId()) + "-" + pInfo->name());
        fs::remove_all(m_dir);
        ASSERT_TRUE(fs::create_directories(m_dir));
    }
    void TearDown() override {
        TearDownGraph();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A WAV file of track in the test's folder; its path.
    std::wstring WriteWav(const std::string& name, const CTrack& track, WORD channels = kChannels,
                          DWORD rate = kRate) {
        const fs::path path = m_dir / (name + ".wav");
        const std::vector<char> bytes = WavFile(track, channels, rate);
        std::ofstream(path, std::ios::binary).write(bytes.data(), bytes.size());
        return path.wstring();
    }

    // Writes the files (main first) and builds the graph around them.
    void Build(const std::vector<const CTrack*>& tracks,
               CSystemMixGraph::Output output = CSystemMixGraph::Output::TestSink) {
        std::vector<std::wstring> files;
        for (size_t i = 0; i < tracks.size(); ++i) {
            files.push_back(WriteWav("track" + std::to_string(i), *tracks[i]));
        }
        m_graph = std::make_unique<CSystemMixGraph>(&m_module);
        ASSERT_EQ(S_OK, m_graph->Build(files, output)) << m_graph->Error();
    }
    // The same with files of any bytes.
    void BuildFiles(const std::vector<std::vector<char>>& fileBytes) {
        std::vector<std::wstring> files;
        for (size_t i = 0; i < fileBytes.size(); ++i) {
            const fs::path path = m_dir / ("track" + std::to_string(i) + ".wav");
            std::ofstream(path, std::ios::binary)
                .write(fileBytes[i].data(), static_cast<std::streamsize>(fileBytes[i].size()));
            files.push_back(path.wstring());
        }
        m_graph = std::make_unique<CSystemMixGraph>(&m_module);
        ASSERT_EQ(S_OK, m_graph->Build(files)) << m_graph->Error();
    }

    // A CPcmMixer for the output pin's format, as a host makes it, and the
    // hooked callback around it; the fixture keeps both until the graph is
    // gone, so that no pass can reach a released callback.
    void CreatePcmMixer() {
        WAVEFORMATEX wfx = {};
        ASSERT_TRUE(m_graph->OutputFormat(&wfx));
        EXPECT_EQ(kChannels, wfx.nChannels);
        EXPECT_EQ(kRate, wfx.nSamplesPerSec);
        EXPECT_EQ(kBits, wfx.wBitsPerSample);
        ASSERT_EQ(S_OK, CPcmMixer::Create(&wfx, &m_pMixer));
        m_hooked = std::make_unique<CCountingMixCallback>(m_pMixer);
    }

    // A live mix stalled by a mixing input whose source never streams: main
    // and mix0 through the system's parsers to the system's renderer, a
    // silent source on mixing input 1, no wait limit. Returns running, once
    // the first pass has mixed input 0: from there it waits for input 1 for
    // good.
    void RunStalledBySilentInput(const CTrack& main, const CTrack& mix0) {
        Build({&main, &mix0}, CSystemMixGraph::Output::SystemRenderer);
        ASSERT_EQ(S_OK, m_graph->ConnectSilentMixingInput()) << m_graph->Error();
        CreatePcmMixer();
        // Shared with the streaming thread, which may call after this ends.
        auto waiting = std::make_shared<std::promise<void>>();
        auto bSignalled = std::make_shared<std::atomic<bool>>(false);
        m_hooked->onCall = [waiting, bSignalled](LONG iMixInput, int) {
            if (iMixInput == 0 && !bSignalled->exchange(true)) {
                waiting->set_value();
            }
        };
        ASSERT_EQ(S_OK, m_graph->MixControl()->SetMixCallback(m_hooked.get()));
        ASSERT_TRUE(SUCCEEDED(m_graph->Run()));
        std::future<void> reached = waiting->get_future();
        ASSERT_EQ(std::future_status::ready, reached.wait_for(kGraphDeadline));
    }

    void RunToCompletion() {
        ASSERT_TRUE(SUCCEEDED(m_graph->Run()));
        std::string reason;
        ASSERT_TRUE(m_graph->WaitForComplete(&reason))
            << reason << "; the sink has " << m_graph->Sink()->SampleCount() << " samples and "
            << m_graph->Sink()->EndOfStreamCount() << " end-of-stream";
    }

    // The graph first (it stops and unregisters the callback), then the
    // callbacks; afterwards no object of the module may be left.
    void TearDownGraph() {
        m_graph.reset();
        m_hooked.reset();
        if (m_pMixer) {
            m_pMixer->Release();
            m_pMixer = nullptr;
        }
        EXPECT_EQ(S_OK, m_module.CanUnloadNow()) << "an object of the mixer module is still alive";
    }

    CMixerModule m_module;  // outlives everything it made
    CPcmMixer* m_pMixer = nullptr;
    std::unique_ptr<CCountingMixCallback> m_hooked;
    std::unique_ptr<CSystemMixGraph> m_graph;
    fs::path m_dir;
};

struct CLengthCase {
    const char* name;
    size_t cMainFrames;
    size_t cMix0Frames;
    size_t cMix1Frames;
};

// With CPcmMixer registered the output is exactly the saturated sum of the
// two mixing streams, buffer by buffer, for as long as the main stream runs:
// the main stream's bytes never show, a mixing input that has ended adds
// nothing, and mixing sources still held back when the main stream ends are
// let go by the stop.
TEST_F(WineGraph, OutputIsTheSaturatedSumOfTheMixingStreams) {
    const CLengthCase cases[] = {
        {"equal lengths", Frames(0.5, 37), Frames(0.5, 37), Frames(0.5, 37)},
        {"mixing input 1 ends first", Frames(0.5, 37), Frames(0.5, 37), Frames(0.1, 13)},
        {"the main input ends first", Frames(0.2, 5), Frames(0.6), Frames(0.6, 3)},
    };
    for (const CLengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CTrack main = Ramp(c.cMainFrames);
        const CTrack mix0 = Noise(c.cMix0Frames, 1);
        const CTrack mix1 = Noise(c.cMix1Frames, 2);
        Build({&main, &mix0, &mix1});
        CreatePcmMixer();
        ASSERT_EQ(S_OK, m_graph->MixControl()->SetMixCallback(m_pMixer));
        RunToCompletion();
        ASSERT_EQ(S_OK, m_graph->Stop());

        const std::vector<CReceivedSample> received = m_graph->Sink()->Samples();
        ExpectOneSamplePerMainBuffer(received, main.Bytes());
        ExpectEachSample(received, [&](size_t cbOffset, size_t cb) {
            return MixAt({&mix0, &mix1}, cbOffset, cb);
        });
        EXPECT_EQ(ClippedIn(mix0, mix1, received.size() * received[0].data.size()),
                  m_pMixer->GetClippedSamples());
        TearDownGraph();
    }
}

// Without a callback the output is the main stream itself, whatever the
// mixing inputs deliver.
TEST_F(WineGraph, WithoutCallbackTheOutputIsTheMainStream) {
    const CTrack main = Ramp(Frames(0.5, 11));
    const CTrack mix0 = Noise(Frames(0.3), 3);
    const CTrack mix1 = Noise(Frames(0.7), 4);
    Build({&main, &mix0, &mix1});
    RunToCompletion();
    ASSERT_EQ(S_OK, m_graph->Stop());

    const std::vector<CReceivedSample> received = m_graph->Sink()->Samples();
    ExpectOneSamplePerMainBuffer(received, main.Bytes());
    ExpectEachSample(received,
                     [&](size_t cbOffset, size_t cb) { return BytesAt(main, cbOffset, cb); });
}

// Runs of one graph after a stop, as a host plays, stops and plays again
// (the graph starts its sources from the beginning, nothing rewinds them):
// every run is the same exact mix as the first, whether the run before went
// to its end (every mixing input had ended) or was stopped in the middle
// (every mixing input held buffers), with every stream aligned from its
// start. Then a run without callback passes the main stream.
TEST_F(WineGraph, EveryRunAfterAStopIsTheMixFromTheStart) {
    const CTrack main = Ramp(Frames(1.0, 21));
    const CTrack mix0 = Noise(Frames(1.0, 21), 5);
    const CTrack mix1 = Noise(Frames(0.6, 7), 6);
    Build({&main, &mix0, &mix1});
    CreatePcmMixer();
    std::atomic<int> cCalls{0};
    m_hooked->onCall = [&cCalls](LONG, int) { ++cCalls; };
    ASSERT_EQ(S_OK, m_graph->MixControl()->SetMixCallback(m_hooked.get()));
    auto expectWholeMix = [&] {
        const std::vector<CReceivedSample> received = m_graph->Sink()->Samples();
        ExpectOneSamplePerMainBuffer(received, main.Bytes());
        ExpectEachSample(received, [&](size_t cbOffset, size_t cb) {
            return MixAt({&mix0, &mix1}, cbOffset, cb);
        });
        return received.size();
    };

    RunToCompletion();
    ASSERT_EQ(S_OK, m_graph->Stop());
    const size_t cSamples = expectWholeMix();
    const int cCallsOfARun = cCalls.exchange(0);
    EXPECT_GT(cCallsOfARun, static_cast<int>(cSamples));  // both inputs were mixed

    {
        SCOPED_TRACE("after a complete run");
        m_graph->Sink()->Clear();
        RunToCompletion();
        ASSERT_EQ(S_OK, m_graph->Stop());
        expectWholeMix();
        EXPECT_EQ(cCallsOfARun, cCalls.exchange(0));
    }
    {
        SCOPED_TRACE("after a stop in the middle");
        // Stopped with the sink holding the tenth sample (0.4 s of 1 s),
        // while both mixing inputs still stream.
        CTestSinkFilter* const pSink = m_graph->Sink();
        pSink->Clear();
        std::atomic<int> cInput0{0};
        m_hooked->onCall = [pSink, &cInput0](LONG iMixInput, int) {
            if (iMixInput == 0 && ++cInput0 == 10) {
                pSink->BlockReceive(kGraphDeadline);
            }
        };
        ASSERT_TRUE(SUCCEEDED(m_graph->Run()));
        ASSERT_TRUE(pSink->WaitForBlockedReceive(kGraphDeadline));
        ASSERT_EQ(S_OK, m_graph->Stop());
        pSink->Unblock();
        EXPECT_FALSE(pSink->ReceiveTimedOut());
        EXPECT_LT(pSink->SampleCount(), cSamples);
        m_hooked->onCall = [&cCalls](LONG, int) { ++cCalls; };
        pSink->Clear();
        cCalls = 0;
        RunToCompletion();
        ASSERT_EQ(S_OK, m_graph->Stop());
        expectWholeMix();
        EXPECT_EQ(cCallsOfARun, cCalls.load());
    }
    {
        SCOPED_TRACE("without callback");
        ASSERT_EQ(S_OK, m_graph->MixControl()->SetMixCallback(NULL));
        m_graph->Sink()->Clear();
        RunToCompletion();
        ASSERT_EQ(S_OK, m_graph->Stop());
        const std::vector<CReceivedSample> received = m_graph->Sink()->Samples();
        ExpectOneSamplePerMainBuffer(received, main.Bytes());
        ExpectEachSample(received,
                         [&](size_t cbOffset, size_t cb) { return BytesAt(main, cbOffset, cb); });
    }
}

// A stop while mixing input 1 has ended and the main input and mixing input 0
// still stream returns, and what was delivered until then is exact. The
// moment is fixed by the mixer itself: mixing input 1 has one buffer, so the
// pass that calls input 0 for the third time has found input 1 ended in the
// pass before; that call makes the sink hold the sample it is about to get.
TEST_F(WineGraph, StopReturnsWhileAMixingSourceHasEnded) {
    const CTrack main = Ramp(Frames(1.0));
    const CTrack mix0 = Noise(Frames(1.0), 7);
    const CTrack mix1 = Noise(Frames(0.02), 8);  // shorter than one parser buffer
    Build({&main, &mix0, &mix1});
    CreatePcmMixer();
    CTestSinkFilter* const pSink = m_graph->Sink();
    m_hooked->onCall = [pSink](LONG iMixInput, int cCalls) {
        if (iMixInput == 0 && cCalls == 3) {
            pSink->BlockReceive(kGraphDeadline);
        }
    };
    ASSERT_EQ(S_OK, m_graph->MixControl()->SetMixCallback(m_hooked.get()));

    ASSERT_TRUE(SUCCEEDED(m_graph->Run()));
    ASSERT_TRUE(pSink->WaitForBlockedReceive(kGraphDeadline));
    EXPECT_EQ(0, pSink->EndOfStreamCount());
    ASSERT_EQ(S_OK, m_graph->Stop());
    EXPECT_FALSE(pSink->ReceiveTimedOut()) << "the stop did not release the sink";

    const std::vector<CReceivedSample> received = pSink->Samples();
    // Three samples reached the sink before it held one; the stop may let a
    // fourth in before the sink itself is stopped.
    ASSERT_GE(received.size(), 3u);
    for (const CReceivedSample& sample : received) {
        EXPECT_EQ(received[0].data.size(), sample.data.size());
    }
    ExpectEachSample(received, [&](size_t cbOffset, size_t cb) {
        return MixAt({&mix0, &mix1}, cbOffset, cb);
    });
}

// A player's view of a graph with the mixer: the graph manager's
// IMediaSeeking reaches the main file's parser through the renderer, the
// grabber and the mixer's output, so the duration is the main file's (not the
// longer mixing file's), and so is the output pin's own answer.
TEST_F(WineGraph, GraphDurationIsTheMainFilesDuration) {
    const CTrack main = Ramp(Frames(1.5));
    const CTrack mix0 = Noise(Frames(3.0), 9);
    Build({&main, &mix0}, CSystemMixGraph::Output::SystemRenderer);

    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, m_graph->GraphSeeking(&seeking));
    LONGLONG duration = 0;
    ASSERT_EQ(S_OK, seeking->GetDuration(&duration));
    EXPECT_EQ(15000000, duration);

    ComPtr<IPin> output;
    ASSERT_EQ(S_OK, m_graph->Mixer()->FindPin(L"Output", output.ReleaseAndGetAddressOf()));
    ComPtr<IMediaSeeking> outputSeeking;
    ASSERT_EQ(S_OK, output.As(IID_IMediaSeeking, &outputSeeking));
    duration = 0;
    ASSERT_EQ(S_OK, outputSeeking->GetDuration(&duration));
    EXPECT_EQ(15000000, duration);
}

// A seek to the start while running (the graph paces the main stream in real
// time) replays the whole main stream to EC_COMPLETE: after the restart the
// output covers the main stream exactly once more. The mixing source is not
// seeked: the mix after the restart goes on with its following buffers.
TEST_F(WineGraph, SeekToTheStartWhileRunningPlaysTheMainStreamAgain) {
    const CTrack main = Ramp(Frames(1.0));
    const CTrack mix0 = Noise(Frames(4.0), 10);
    Build({&main, &mix0}, CSystemMixGraph::Output::SystemRenderer);
    CreatePcmMixer();
    ASSERT_EQ(S_OK, m_graph->MixControl()->SetMixCallback(m_pMixer));
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, m_graph->GraphSeeking(&seeking));

    ASSERT_TRUE(SUCCEEDED(m_graph->Run()));
    // Some of the stream has played, most of it is still to come.
    constexpr REFERENCE_TIME kPlayed = 2000000;  // 0.2 s
    ASSERT_TRUE(m_graph->Grabbed().WaitUntil(
        [](const std::vector<CGrabbedSamples::CSample>& samples) {
            return !samples.empty() && samples.back().tStart >= kPlayed;
        },
        kGraphDeadline));
    LONGLONG start = 0;
    ASSERT_EQ(S_OK, seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, NULL,
                                          AM_SEEKING_NoPositioning));
    std::string reason;
    ASSERT_TRUE(m_graph->WaitForComplete(&reason)) << reason;
    ASSERT_EQ(S_OK, m_graph->Stop());

    const std::vector<CGrabbedSamples::CSample> grabbed = m_graph->Grabbed().Samples();
    size_t iRestart = 0;
    for (size_t i = 1; i < grabbed.size(); ++i) {
        if (SUCCEEDED(grabbed[i].hrTime) && grabbed[i].tStart == 0) {
            iRestart = i;
        }
    }
    ASSERT_GT(iRestart, 0u) << "the stream never started again";
    EXPECT_GE(grabbed[iRestart - 1].tStart, kPlayed);
    const size_t cbBuffer = grabbed[0].data.size();
    ASSERT_GT(cbBuffer, 0u);
    size_t cbReplayed = 0;
    for (size_t i = iRestart; i < grabbed.size(); ++i) {
        cbReplayed += grabbed[i].data.size();
    }
    EXPECT_EQ(main.Bytes(), cbReplayed) << "the replay is not the whole main stream";

    // Before the restart the mix is mixing buffers 0, 1, ...; after it, the
    // buffers that follow the last one mixed (some of them may have been
    // mixed into samples that the flush dropped).
    for (size_t i = 0; i < iRestart; ++i) {
        EXPECT_EQ(-1, FirstDifference(MixAt({&mix0}, i * cbBuffer, grabbed[i].data.size()),
                                      grabbed[i].data))
            << "output sample " << i;
    }
    size_t cbMixOffset = iRestart * cbBuffer;
    const std::vector<BYTE>& first = grabbed[iRestart].data;
    while (cbMixOffset < mix0.Bytes() && MixAt({&mix0}, cbMixOffset, first.size()) != first) {
        cbMixOffset += cbBuffer;
    }
    ASSERT_LT(cbMixOffset, mix0.Bytes()) << "the mix after the restart is no later mixing buffer";
    for (size_t i = iRestart; i < grabbed.size(); ++i) {
        const size_t cbAt = cbMixOffset + (i - iRestart) * cbBuffer;
        EXPECT_EQ(-1,
                  FirstDifference(MixAt({&mix0}, cbAt, grabbed[i].data.size()), grabbed[i].data))
            << "output sample " << i << " (mixing stream offset " << cbAt << ")";
    }
}

// A seek must release the blocked Receive that it flushes: a seek to the
// start while running, with the pass waiting for a mixing input whose source
// never streams, returns within a second. The sample that the pass gave up is
// not delivered, nor is any other (the pass waits again after the seek), and
// the graph still stops.
TEST_F(WineGraph, SeekWhileThePassWaitsForASilentMixingInputReturnsWithinASecond) {
    const CTrack main = Ramp(Frames(1.0));
    const CTrack mix0 = Noise(Frames(1.0), 11);
    ASSERT_NO_FATAL_FAILURE(RunStalledBySilentInput(main, mix0));

    std::chrono::milliseconds elapsed{0};
    ASSERT_EQ(S_OK, m_graph->SeekToStart(kGraphDeadline, &elapsed));
    EXPECT_LT(elapsed.count(), 1000) << "the seek took " << elapsed.count() << " ms";
    // Nothing reached the grabber before the stop (whose signal ends the
    // wait and lets that pass go out).
    EXPECT_TRUE(m_graph->Grabbed().Samples().empty());
    ASSERT_EQ(S_OK, m_graph->Stop());
}

// The figures of mixing input k, as a host reads them.
KORVO_MIXER_INPUT_STATISTICS InputStatistics(IKorvoAudioMixerStatistics* pStatistics, LONG k) {
    KORVO_MIXER_INPUT_STATISTICS stats = {};
    stats.cbSize = sizeof(stats);
    EXPECT_EQ(S_OK, pStatistics->GetInputStatistics(k, &stats));
    return stats;
}

// What a host asks of a frozen live mix, which input it waits for and how
// long: the stalled input shows a wait in progress that grows past what any
// buffer of the other streams takes (about 40 ms), the other input none, and
// no figure that counts ended waits has moved. The stop ends the wait, which
// then counts as one wait at least as long as was seen.
TEST_F(WineGraph, AStalledMixShowsTheWaitInProgressOnTheStalledInput) {
    constexpr LONGLONG kPastABuffer = 200 * 10000;
    const CTrack main = Ramp(Frames(1.0));
    const CTrack mix0 = Noise(Frames(1.0), 13);
    ASSERT_NO_FATAL_FAILURE(RunStalledBySilentInput(main, mix0));
    IKorvoAudioMixerStatistics* const pStatistics = m_graph->Statistics();

    LONGLONG rtSeen = 0;
    const bool bPassed = WaitUntil(
        [&] {
            rtSeen = InputStatistics(pStatistics, 1).rtWaitingNow;
            return rtSeen > kPastABuffer;
        },
        kGraphDeadline);
    EXPECT_TRUE(bPassed) << "input 1 waiting for " << rtSeen;
    const KORVO_MIXER_INPUT_STATISTICS s0 = InputStatistics(pStatistics, 0);
    const KORVO_MIXER_INPUT_STATISTICS s1 = InputStatistics(pStatistics, 1);
    EXPECT_EQ(0, s0.rtWaitingNow);
    EXPECT_GE(s1.rtWaitingNow, rtSeen);
    EXPECT_EQ(0, s1.cWaits);
    EXPECT_EQ(0, s1.rtLongestWait);
    for (LONG k = 2; k < KORVO_MIXING_INPUTS; ++k) {
        EXPECT_EQ(0, InputStatistics(pStatistics, k).rtWaitingNow) << "input " << k;
    }
    KORVO_MIXER_FILTER_STATISTICS filter = {};
    filter.cbSize = sizeof(filter);
    ASSERT_EQ(S_OK, pStatistics->GetFilterStatistics(&filter));
    EXPECT_EQ(0, filter.cPasses) << "the first pass is the one waiting";

    ASSERT_EQ(S_OK, m_graph->Stop());
    const KORVO_MIXER_INPUT_STATISTICS stopped = InputStatistics(pStatistics, 1);
    EXPECT_EQ(0, stopped.rtWaitingNow);
    EXPECT_EQ(1, stopped.cWaits);
    EXPECT_GE(stopped.rtWaited, s1.rtWaitingNow);
}

// A live host's wait limit under the system's clock: with a mixing input
// whose source never streams, the pass waits the limit out in each pass and
// goes on without that input, so the main stream plays in real time to
// EC_COMPLETE and the output is the mix of the other input alone. Without
// the limit the same graph would wait for good (see the seek test above).
TEST_F(WineGraph, WithAWaitLimitASilentMixingInputCostsTheLimitInEachPassAndNothingElse) {
    constexpr DWORD kLimitMs = 10;
    const CTrack main = Ramp(Frames(1.0));
    const CTrack mix0 = Noise(Frames(1.0), 12);
    Build({&main, &mix0}, CSystemMixGraph::Output::SystemRenderer);
    ASSERT_EQ(S_OK, m_graph->ConnectSilentMixingInput()) << m_graph->Error();
    CreatePcmMixer();
    ASSERT_EQ(S_OK, m_graph->MixControl()->SetMixCallback(m_pMixer));
    IKorvoAudioMixerStatistics* const pStatistics = m_graph->Statistics();
    ASSERT_EQ(S_OK, pStatistics->SetMaxWait(kLimitMs));

    ASSERT_TRUE(SUCCEEDED(m_graph->Run()));
    std::string reason;
    ASSERT_TRUE(m_graph->WaitForComplete(&reason)) << reason;
    ASSERT_EQ(S_OK, m_graph->Stop());

    const std::vector<CGrabbedSamples::CSample> grabbed = m_graph->Grabbed().Samples();
    ASSERT_FALSE(grabbed.empty());
    KORVO_MIXER_FILTER_STATISTICS filter = {};
    filter.cbSize = sizeof(filter);
    ASSERT_EQ(S_OK, pStatistics->GetFilterStatistics(&filter));
    EXPECT_EQ(static_cast<LONGLONG>(grabbed.size()), filter.cPasses);
    EXPECT_EQ(filter.cPasses, filter.cDelivered);

    // Each pass mixed input 0 or went on without it; its parser runs ahead
    // of the clock, so it is late only when the machine starves that thread.
    const KORVO_MIXER_INPUT_STATISTICS s0 = InputStatistics(pStatistics, 0);
    EXPECT_EQ(filter.cPasses, s0.cMixed + s0.cLate);
    const KORVO_MIXER_INPUT_STATISTICS s1 = InputStatistics(pStatistics, 1);
    EXPECT_TRUE(s1.bConnected);
    EXPECT_EQ(0, s1.cQueued);
    EXPECT_EQ(filter.cPasses, s1.cLate);
    // Every pass waits the limit out in all: for input 1, unless a wait for
    // a starved input 0 used it up first, when input 1 is skipped unwaited.
    EXPECT_LE(s1.cWaits, filter.cPasses);
    EXPECT_GE(s0.cWaits + s1.cWaits, filter.cPasses);
    EXPECT_GE(s0.rtWaited + s1.rtWaited, filter.cPasses * kLimitMs * 10000);
    // Each wait ends within the limit and a generous margin for a loaded
    // machine (the resolution is one poll).
    EXPECT_LT(s1.rtLongestWait, (kLimitMs + 1000) * 10000);

    size_t cbGrabbed = 0;
    for (size_t i = 0; i < grabbed.size(); ++i) {
        // Exact while input 0 kept pace (a late pass shifts it by a buffer).
        if (s0.cLate == 0) {
            EXPECT_EQ(-1, FirstDifference(MixAt({&mix0}, cbGrabbed, grabbed[i].data.size()),
                                          grabbed[i].data))
                << "output sample " << i;
        }
        cbGrabbed += grabbed[i].data.size();
    }
    EXPECT_EQ(main.Bytes(), cbGrabbed);
}

size_t FilterCount(IGraphBuilder* pGraph) {
    ComPtr<IEnumFilters> pEnum;
    if (FAILED(pGraph->EnumFilters(pEnum.ReleaseAndGetAddressOf()))) {
        return 0;
    }
    size_t cFilters = 0;
    ComPtr<IBaseFilter> pFilter;
    while (pEnum->Next(1, pFilter.ReleaseAndGetAddressOf(), NULL) == S_OK) {
        ++cFilters;
    }
    return cFilters;
}

bool IsConnected(IPin* pPin) {
    ComPtr<IPin> pPeer;
    return pPin->ConnectedTo(pPeer.ReleaseAndGetAddressOf()) == S_OK;
}

// A mono 22.05 kHz file under a 44.1 kHz stereo main stream: with the strict
// format the mixing input offers the main input's type alone and refuses the
// WAVE Parser's, directly and through intelligent connect, which under Wine
// finds no PCM converter (its ACM Wrapper takes no PCM) and so leaves the
// graph as it was; without it the parser connects with its own type.
TEST_F(WineGraph, StrictFormatRefusesAMonoSourceWhereNoConverterExists) {
    const CTrack main = Ramp(Frames(0.5));
    Build({&main});
    ComPtr<IPin> parserOut;
    ASSERT_EQ(S_OK, m_graph->AddUnconnectedFile(WriteWav("mono", Noise(11025, 13, 1), 1, 22050),
                                                parserOut.ReleaseAndGetAddressOf()))
        << m_graph->Error();
    ComPtr<IPin> mixIn;
    ASSERT_EQ(S_OK, m_graph->Mixer()->FindPin(L"Mixing In 00", mixIn.ReleaseAndGetAddressOf()));
    ComPtr<IPin> mainIn;
    ASSERT_EQ(S_OK, m_graph->Mixer()->FindPin(L"Input", mainIn.ReleaseAndGetAddressOf()));
    AM_MEDIA_TYPE mainType = {};
    ASSERT_EQ(S_OK, mainIn->ConnectionMediaType(&mainType));
    const CMediaType mtMain(mainType);
    FreeMediaType(mainType);
    IKorvoAudioMixerStatistics* const pStatistics = m_graph->Statistics();
    ASSERT_EQ(S_OK, pStatistics->SetStrictFormat(TRUE));

    {
        SCOPED_TRACE("the offered type");
        const std::vector<CMediaType> offered = EnumerateTypes(mixIn.Get());
        ASSERT_EQ(1u, offered.size());
        EXPECT_TRUE(offered[0] == mtMain);
    }
    const size_t cFilters = FilterCount(m_graph->Graph());
    {
        SCOPED_TRACE("ConnectDirect");
        const HRESULT hr = m_graph->Graph()->ConnectDirect(parserOut.Get(), mixIn.Get(), NULL);
        // The parser tried its own type and the one the input offers.
        EXPECT_EQ(VFW_E_NO_ACCEPTABLE_TYPES, hr) << HrText(hr);
        EXPECT_FALSE(IsConnected(mixIn.Get()));
        EXPECT_FALSE(IsConnected(parserOut.Get()));
    }
    {
        SCOPED_TRACE("IGraphBuilder::Connect");
        const HRESULT hr = m_graph->Graph()->Connect(parserOut.Get(), mixIn.Get());
        EXPECT_EQ(VFW_E_CANNOT_CONNECT, hr) << HrText(hr);
        EXPECT_FALSE(IsConnected(mixIn.Get()));
        EXPECT_FALSE(IsConnected(parserOut.Get()));
        EXPECT_EQ(cFilters, FilterCount(m_graph->Graph())) << "a filter was left in the graph";
        EXPECT_FALSE(InputStatistics(pStatistics, 0).bConnected);
    }
    {
        SCOPED_TRACE("without the strict format");
        ASSERT_EQ(S_OK, pStatistics->SetStrictFormat(FALSE));
        ASSERT_EQ(S_OK, m_graph->Graph()->ConnectDirect(parserOut.Get(), mixIn.Get(), NULL));
        AM_MEDIA_TYPE connected = {};
        ASSERT_EQ(S_OK, mixIn->ConnectionMediaType(&connected));
        ASSERT_GE(connected.cbFormat, sizeof(PCMWAVEFORMAT));
        WAVEFORMATEX wfx = {};
        std::memcpy(&wfx, connected.pbFormat, sizeof(PCMWAVEFORMAT));
        FreeMediaType(connected);
        EXPECT_EQ(1, wfx.nChannels);
        EXPECT_EQ(22050u, wfx.nSamplesPerSec);
        EXPECT_TRUE(InputStatistics(pStatistics, 0).bConnected);
    }
}

// Mixing streams of other formats than the output's, as Wine's WAVE Parser
// delivers them (a 24-bit stereo file, and a 16-bit 5.1 file with an
// extensible header), connected with their own types: a CPcmMixer that read
// its inputs' formats from the mixer's pins converts each into the output's
// 16-bit stereo, and the output is the exact sum saturated once. Each
// stream's buffers last as long as the main stream's (about 40 ms), so
// frame f of the output mixes frame f of each stream.
TEST_F(WineGraph, MixingStreamsOfOtherFormatsAreConvertedIntoTheOutputsFormat) {
    const size_t cFrames = Frames(0.5, 29);
    const CTrack main = Ramp(cFrames);
    std::vector<int32_t> wide(cFrames * 2);      // 24-bit stereo
    std::vector<int16_t> surround(cFrames * 6);  // 16-bit 5.1
    uint32_t x = 99;
    for (int32_t& v : wide) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<int32_t>(x >> 8) - (1 << 23);
    }
    for (int16_t& v : surround) {
        x = x * 1664525u + 1013904223u;
        v = static_cast<int16_t>(x >> 16);
    }
    std::vector<uint8_t> wideBytes;
    for (int32_t v : wide) {
        for (int b = 0; b < 3; ++b) {
            wideBytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
        }
    }
    std::vector<uint8_t> surroundBytes;
    for (int16_t v : surround) {
        wavbytes::Put16(surroundBytes, static_cast<uint16_t>(v));
    }
    std::vector<uint8_t> surroundChunks;
    wavbytes::PutChunk(surroundChunks, "fmt ", wavbytes::ExtensibleFmtBody(6, kRate, 16, 16, 0x3F));
    wavbytes::PutChunk(surroundChunks, "data", surroundBytes);
    auto chars = [](const std::vector<uint8_t>& bytes) {
        return std::vector<char>(bytes.begin(), bytes.end());
    };
    BuildFiles({WavFile(main), chars(wavbytes::PcmFile(2, kRate, 24, wideBytes)),
                chars(wavbytes::Riff(surroundChunks))});
    CreatePcmMixer();
    ASSERT_EQ(S_OK, m_pMixer->SetInputFormatsFromFilter(m_graph->Mixer()));
    ASSERT_EQ(S_OK, m_graph->MixControl()->SetMixCallback(m_pMixer));
    RunToCompletion();
    ASSERT_EQ(S_OK, m_graph->Stop());

    const std::vector<CReceivedSample> received = m_graph->Sink()->Samples();
    ExpectOneSamplePerMainBuffer(received, main.Bytes());
    // 24 bits narrow to 16 by dropping the low byte; 5.1 gives its first two
    // channels (front left and right) to the stereo output.
    ExpectEachSample(received, [&](size_t cbOffset, size_t cb) {
        std::vector<BYTE> out(cb);
        for (size_t i = 0; i + 1 < cb; i += 2) {
            const size_t sample = (cbOffset + i) / 2;
            const size_t frame = sample / 2;
            const size_t channel = sample % 2;
            int32_t sum = 0;
            if (frame < cFrames) {
                sum = (wide[2 * frame + channel] >> 8) + surround[6 * frame + channel];
            }
            const uint16_t v = static_cast<uint16_t>(Saturate(sum));
            out[i] = static_cast<BYTE>(v & 0xFF);
            out[i + 1] = static_cast<BYTE>(v >> 8);
        }
        return out;
    });
}

}  // namespace
