// The host's own filters in a small graph: the PCM sources' buffer sizes,
// times and stopping, and the WAV writer's file and events.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "dsbase/Allocator.h"
#include "dsbase/ComPtr.h"
#include "host/filters/SilenceSourceFilter.h"
#include "host/filters/WavSourceFilter.h"
#include "host/filters/WavWriterFilter.h"
#include "testkit/TestGraph.h"
#include "testkit/TestSinkFilter.h"
#include "tests/host/WavBytes.h"

using namespace wavbytes;
using namespace std::chrono_literals;

namespace {

// Upper bound on the waits for other threads, so that a stream which never arrives fails the test
// instead of hanging it.
constexpr auto kWait = 10s;

// Takes over the reference that a Create function handed out. Attach adds none of its own, so the
// returned pointer releases exactly the one the test owns. A null p gives an empty pointer, which
// the caller can test for.
ComPtr<IBaseFilter> Adopt(IBaseFilter* p) {
    ComPtr<IBaseFilter> result;
    result.Attach(p);
    return result;
}

// A failed Create is only recorded with EXPECT, since ASSERT cannot be used in a function that
// returns a value. The caller has to check the returned pointer before using it, as the delivery
// test does with ASSERT_TRUE.
ComPtr<IBaseFilter> MakeWavSource(const std::string& path, uint32_t ms) {
    CWavSourceFilter* p = nullptr;
    std::string reason;
    EXPECT_EQ(CWavSourceFilter::Create(path, ms, &p, &reason), S_OK) << reason;
    return Adopt(p);
}

// The stream is frames long and cut into buffers of ms milliseconds: at 44100 Hz, 10 ms makes
// buffers of 441 frames.
ComPtr<IBaseFilter> MakeSilence(const WavFormat& format, uint64_t frames, uint32_t ms) {
    CSilenceSourceFilter* p = nullptr;
    EXPECT_EQ(CSilenceSourceFilter::Create(format, frames, ms, &p), S_OK);
    return Adopt(p);
}

// Bytes that differ from frame to frame, so lost or repeated data shows.
std::vector<uint8_t> Ramp(size_t cb) {
    std::vector<uint8_t> out(cb);
    for (size_t i = 0; i < cb; ++i) {
        // The term i * 7 alone repeats every 256 bytes; i / 251 shifts each following stretch.
        // Byte 0 is 0, but byte 256 is 1792 + 1 = 1793, which is 1 modulo 256, so data displaced
        // by 256 bytes still shows.
        out[i] = static_cast<uint8_t>(i * 7 + i / 251);
    }
    return out;
}

class HostFilters : public ::testing::Test {
protected:
    // Allocators come from CoCreateInstance, which Windows allows only on a
    // thread that initialised COM.
    void SetUp() override {
        // The result is kept for TearDown rather than asserted, because only a successful call may
        // be balanced by CoUninitialize.
        m_hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_TRUE(m_dir.Ok());
    }
    void TearDown() override {
        // S_FALSE, COM already initialised on this thread, also counts as success here and needs
        // its CoUninitialize too. After a failure the call would undo an initialisation that is
        // not the test's own.
        if (SUCCEEDED(m_hrCom)) {
            CoUninitialize();
        }
    }

    // A second call with the same name writes to the same path. The delivery test does this for
    // every WAV case; the source that read the earlier file is released at the end of its loop
    // iteration.
    std::string WriteWav(const std::string& name, const WavFormat& f,
                         const std::vector<uint8_t>& data) {
        const std::string path = m_dir.Path(name);
        EXPECT_TRUE(
            WriteFile(path, PcmFile(f.nChannels, f.nSamplesPerSec, f.wBitsPerSample, data)));
        return path;
    }

    CTempDir m_dir;
    HRESULT m_hrCom = E_FAIL;
};

TEST_F(HostFilters, SourcesDeliverWholeBuffersThenTheRemainderThenEndOfStream) {
    struct Case {
        const char* name;
        WavFormat format;
        uint32_t ms;
        uint64_t frames;
        // The buffer size expected from rate and ms, rounded down but at least one frame: 22050 Hz
        // for 10 ms is 220.5 and gives 220, while 50 Hz for 10 ms is 0.5 and gives 1.
        uint32_t framesPerBuffer;
    };
    const Case cases[] = {
        {"remainder", MakePcmFormat(44100, 2, 16), 10, 1000, 441},
        {"exact multiple", MakePcmFormat(44100, 2, 16), 10, 882, 441},
        {"shorter than one buffer", MakePcmFormat(48000, 1, 24), 10, 17, 480},
        {"rate not a multiple of 100", MakePcmFormat(22050, 1, 8), 10, 500, 220},
        {"one-frame buffers", MakePcmFormat(50, 2, 32), 10, 3, 1},
        {"empty", MakePcmFormat(8000, 1, 16), 20, 0, 160},
    };
    for (const Case& c : cases) {
        // Streaming on the source's own thread, or caller-driven: one
        // DeliverNext per buffer on this thread, with the same stream.
        for (int iMode = 0; iMode < 4; ++iMode) {
            // Bit 0 of iMode picks the kind of source and bit 1 who drives it, so 0 to 3 cover the
            // four combinations.
            const bool bSilence = (iMode & 1) != 0;
            const bool bCallerDriven = (iMode & 2) != 0;
            SCOPED_TRACE(std::string(c.name) + (bSilence ? ", silence" : ", WAV file") +
                         (bCallerDriven ? ", caller-driven" : ", own thread"));
            // Built for silence as well, where only its size is used, as the number of silent
            // bytes to expect.
            const std::vector<uint8_t> data = Ramp(c.frames * c.format.nBlockAlign);
            ComPtr<IBaseFilter> pSource =
                bSilence ? MakeSilence(c.format, c.frames, c.ms)
                         : MakeWavSource(WriteWav("in.wav", c.format, data), c.ms);
            ASSERT_TRUE(pSource);
            // The cast is unchecked, so both Make functions must return filters derived from
            // CPcmSourceFilter. The raw pointer is valid only while pSource holds its reference.
            CPcmSourceFilter* const pPcm = static_cast<CPcmSourceFilter*>(pSource.Get());
            ComPtr<CTestSinkFilter> pSink = CTestSinkFilter::Create();
            ComPtr<CTestGraph> pGraph = CTestGraph::Create();
            ASSERT_EQ(pGraph->AddFilter(pSource.Get(), L"source"), S_OK);
            ASSERT_EQ(pGraph->AddFilter(pSink.Get(), L"sink"), S_OK);
            ASSERT_EQ(pGraph->ConnectFilters(pSource.Get(), pSink.Get()), S_OK);
            pPcm->SetCallerDriven(bCallerDriven);
            // Nothing runs yet, so both modes refuse, with different codes: a caller-driven source
            // reports the wrong state, while one that streams on its own thread does not accept
            // the call at all.
            EXPECT_EQ(pPcm->DeliverNext(), bCallerDriven ? VFW_E_WRONG_STATE : E_UNEXPECTED);
            ASSERT_EQ(pGraph->Run(), S_OK);
            if (bCallerDriven) {
                // S_OK per whole buffer; S_FALSE with (or after) the last one,
                // and again on every later call.
                const uint64_t cWhole = c.frames / c.framesPerBuffer;
                // With 1000 frames in buffers of 441 two calls return S_OK, and the third delivers
                // the remaining 118 frames with S_FALSE. With 882 frames the third call has no
                // data left and only ends the stream. The empty stream skips this loop.
                for (uint64_t i = 0; i < cWhole; ++i) {
                    ASSERT_EQ(pPcm->DeliverNext(), S_OK) << "buffer " << i;
                }
                EXPECT_EQ(pPcm->DeliverNext(), S_FALSE);
                EXPECT_EQ(pSink->EndOfStreamCount(), 1);
                // The repeated call must not end the stream a second time; the count of 1 is
                // checked again after the stop.
                EXPECT_EQ(pPcm->DeliverNext(), S_FALSE);
            }
            ASSERT_TRUE(pSink->WaitForEndOfStream(kWait));
            // The samples are examined only after the stop, when the source no longer delivers.
            ASSERT_EQ(pGraph->Stop(), S_OK);

            const std::vector<CReceivedSample> samples = pSink->Samples();
            // Division rounded up: 1000 frames give 1440 / 441 = 3 buffers, 882 give 1322 / 441 =
            // 2, and 0 frames give 159 / 160 = 0, so an empty stream must not produce an empty
            // sample.
            const uint64_t expectedBuffers = (c.frames + c.framesPerBuffer - 1) / c.framesPerBuffer;
            ASSERT_EQ(samples.size(), expectedBuffers);
            EXPECT_EQ(pSink->EndOfStreamCount(), 1);
            std::vector<uint8_t> all;
            uint64_t frame = 0;
            for (size_t i = 0; i < samples.size(); ++i) {
                SCOPED_TRACE("buffer " + std::to_string(i));
                const CReceivedSample& s = samples[i];
                const uint64_t frames = s.lActual / c.format.nBlockAlign;
                EXPECT_EQ(s.lActual % c.format.nBlockAlign, 0);
                if (i + 1 < samples.size()) {
                    EXPECT_EQ(frames, c.framesPerBuffer);
                } else {
                    // The last buffer holds exactly what is left, which for an exact multiple is a
                    // whole buffer: 882 - 441 = 441.
                    EXPECT_EQ(frames, c.frames - frame);
                }
                EXPECT_EQ(s.hrTime, S_OK);
                // Times are worked out from the frame count since the start, not by adding up
                // rounded durations, so errors don't accumulate. At 44100 Hz frame 882 is at
                // 200000 units of 100 ns and frame 1000 at 226757. Each buffer's stop is thereby
                // the next one's start.
                EXPECT_EQ(s.tStart,
                          static_cast<REFERENCE_TIME>(frame * 10000000 / c.format.nSamplesPerSec));
                frame += frames;
                EXPECT_EQ(s.tStop,
                          static_cast<REFERENCE_TIME>(frame * 10000000 / c.format.nSamplesPerSec));
                // Only the first buffer after a start is marked as a break in the stream.
                EXPECT_EQ(s.bDiscontinuity, i == 0);
                all.insert(all.end(), s.data.begin(), s.data.end());
            }
            if (bSilence) {
                // 8-bit PCM is unsigned with its midpoint at 0x80; the wider formats are signed
                // and silent at 0.
                const uint8_t silence = c.format.wBitsPerSample == 8 ? 0x80 : 0x00;
                EXPECT_EQ(all, std::vector<uint8_t>(data.size(), silence));
            } else {
                EXPECT_EQ(all, data);
            }
        }
    }
}

TEST_F(HostFilters, SourceStopsPromptlyMidStreamAndRestartsFromTheBeginning) {
    // An hour of silence: the stream is far from its end when it is stopped.
    const WavFormat format = MakePcmFormat(44100, 2, 16);
    // Buffers of 441 frames make 360000 deliveries, so the source can't plausibly run out before
    // the stop.
    ComPtr<IBaseFilter> pSource = MakeSilence(format, 3600ull * 44100, 10);
    ComPtr<CTestSinkFilter> pSink = CTestSinkFilter::Create();
    ComPtr<CTestGraph> pGraph = CTestGraph::Create();
    ASSERT_EQ(pGraph->AddFilter(pSource.Get(), L"source"), S_OK);
    ASSERT_EQ(pGraph->AddFilter(pSink.Get(), L"sink"), S_OK);
    ASSERT_EQ(pGraph->ConnectFilters(pSource.Get(), pSink.Get()), S_OK);

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // Drops what the previous run left, so that the waits, the counts and samples[0] below
        // refer to this run alone.
        pSink->Clear();
        // The sink holds the third buffer, so the source is inside Deliver
        // when the stop comes.
        ASSERT_EQ(pGraph->Run(), S_OK);
        // Two samples show that the stream flows before the block is set. WaitForBlockedReceive
        // then confirms that a delivery is really being held, so the stop cannot fall between two
        // deliveries.
        ASSERT_TRUE(pSink->WaitForSamples(2, kWait));
        pSink->BlockReceive(kWait);
        ASSERT_TRUE(pSink->WaitForBlockedReceive(kWait));
        // Stop runs on another thread so that this one can put a limit on it.
        auto stopped = std::async(std::launch::async, [&] { return pGraph->Stop(); });
        ASSERT_EQ(stopped.wait_for(kWait), std::future_status::ready) << "Stop hung";
        EXPECT_EQ(stopped.get(), S_OK);
        // The held delivery would end by itself after kWait. The stop has to release it earlier,
        // or it would only seem to work.
        EXPECT_FALSE(pSink->ReceiveTimedOut()) << "the stop waited for the sink's timeout";
        pSink->Unblock();  // and back to normal taking for the next run

        const size_t count = pSink->SampleCount();
        // A stop in mid-stream is not the end of the stream and must not be reported as one.
        EXPECT_EQ(pSink->EndOfStreamCount(), 0);
        const std::vector<CReceivedSample> samples = pSink->Samples();
        ASSERT_FALSE(samples.empty());
        EXPECT_EQ(samples[0].tStart, 0) << "each run starts at the stream's beginning";
        EXPECT_TRUE(samples[0].bDiscontinuity);
        EXPECT_EQ(pSink->SampleCount(), count) << "samples arrived after the stop";
    }
}

TEST_F(HostFilters, WriterWritesTheStreamAndCompletesOnlyOnceRunning) {
    const WavFormat format = MakePcmFormat(8000, 1, 8);
    // At 8000 Hz, mono and 8 bits, a frame is one byte and 10 ms are 80 bytes, so the writer gets
    // 12 full buffers and one of 41.
    const std::vector<uint8_t> data = Ramp(1001);  // odd: the file needs a pad byte
    ComPtr<IBaseFilter> pSource = MakeWavSource(WriteWav("in.wav", format, data), 10);
    const std::string outPath = m_dir.Path("out.wav");
    CWavWriterFilter* pWriterRaw = nullptr;
    ASSERT_EQ(CWavWriterFilter::Create(outPath, &format, &pWriterRaw), S_OK);
    // Owns the filter from here on; pWriterRaw stays in use for the methods that IBaseFilter lacks
    // and must not outlive it.
    ComPtr<IBaseFilter> pWriter = Adopt(pWriterRaw);
    ComPtr<CTestGraph> pGraph = CTestGraph::Create();
    ASSERT_EQ(pGraph->AddFilter(pSource.Get(), L"source"), S_OK);
    ASSERT_EQ(pGraph->AddFilter(pWriter.Get(), L"writer"), S_OK);
    ASSERT_EQ(pGraph->ConnectFilters(pSource.Get(), pWriter.Get()), S_OK);

    // Paused, the stream flows and the file is completed, but a renderer
    // reports completion only while running.
    ASSERT_EQ(pGraph->Pause(), S_OK);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // Completion while paused sends no event to wait for, so the state is polled.
    while (!pWriterRaw->IsComplete() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(pWriterRaw->IsComplete());
    EXPECT_EQ(pGraph->CountEvents(EC_COMPLETE), 0u);
    ASSERT_EQ(pGraph->Run(), S_OK);
    CGraphEvent event = {};
    ASSERT_TRUE(pGraph->WaitForEvent(EC_COMPLETE, kWait, &event));
    ASSERT_EQ(pGraph->Stop(), S_OK);
    // The completion held back during the pause is reported once, not again by the stop.
    EXPECT_EQ(pGraph->CountEvents(EC_COMPLETE), 1u);
    EXPECT_EQ(pGraph->CountEvents(EC_ERRORABORT), 0u);

    EXPECT_EQ(ReadFile(outPath), PcmFile(1, 8000, 8, data));
    // Counts the 1001 data bytes only, without the header and the pad byte.
    EXPECT_EQ(pWriterRaw->BytesWritten(), data.size());
    EXPECT_EQ(pWriterRaw->LastError(), "");
    // The ramp's bytes reach 0x00 (-128) and 0xFF (+127).
    EXPECT_DOUBLE_EQ(pWriterRaw->PeakLevel(), 1.0);
}

// The implementation behind a COM pointer: its first interface table.
const void* VtableOf(IUnknown* p) {
    // An object with virtual functions starts with the pointer to its table in the COM layout.
    // Objects of one class in one binary normally share that table, so equal pointers stand for
    // the same implementation.
    return *reinterpret_cast<const void* const*>(p);
}

// The system's allocator signals a kernel object for every buffer, which
// under Wine is two round trips to its server; the kit's pins use this
// binary's CMemAllocator instead, even where the peer offers another.
TEST_F(HostFilters, SourcesAndWriterUseAllocatorsOfTheirOwn) {
    ComPtr<IMemAllocator> pOwn;
    ASSERT_EQ(CreateOwnMemoryAllocator(pOwn.ReleaseAndGetAddressOf()), S_OK);
    ComPtr<IMemAllocator> pSystem;
    ASSERT_EQ(CreateMemoryAllocator(pSystem.ReleaseAndGetAddressOf()), S_OK);
#if defined(_WIN32)
    // Were both the same implementation, the comparisons below could not tell whose allocator was
    // chosen. Only Windows has to provide a different one.
    ASSERT_NE(VtableOf(pSystem.Get()), VtableOf(pOwn.Get())) << "the system's is another one";
#endif

    const WavFormat format = MakePcmFormat(44100, 2, 16);
    ComPtr<IBaseFilter> pSource = MakeSilence(format, 441, 10);
    ComPtr<CTestSinkFilter> pSink = CTestSinkFilter::Create();
    // Must come before the connection, because that is when the two pins agree on an allocator.
    const ComPtr<CTestAllocator> pOffered = pSink->UseOwnAllocator();
    ComPtr<CTestGraph> pGraph = CTestGraph::Create();
    ASSERT_EQ(pGraph->AddFilter(pSource.Get(), L"source"), S_OK);
    ASSERT_EQ(pGraph->AddFilter(pSink.Get(), L"sink"), S_OK);
    ASSERT_EQ(pGraph->ConnectFilters(pSource.Get(), pSink.Get()), S_OK);
    const ComPtr<IMemAllocator> pNotified = pSink->NotifiedAllocator();
    ASSERT_TRUE(pNotified);
    EXPECT_EQ(VtableOf(pNotified.Get()), VtableOf(pOwn.Get()))
        << "the source took the allocator its peer offered";

    CWavWriterFilter* pWriterRaw = nullptr;
    ASSERT_EQ(CWavWriterFilter::Create(m_dir.Path("out.wav"), &format, &pWriterRaw), S_OK);
    ComPtr<IBaseFilter> pWriter = Adopt(pWriterRaw);
    ComPtr<IMemInputPin> pWriterIn;
    ASSERT_EQ(pWriterRaw->InputPin()->QueryInterface(
                  IID_IMemInputPin, reinterpret_cast<void**>(pWriterIn.ReleaseAndGetAddressOf())),
              S_OK);
    ComPtr<IMemAllocator> pWriterAlloc;
    // The writer's offer is read straight from its input pin; no connection or graph is needed for
    // it.
    ASSERT_EQ(pWriterIn->GetAllocator(pWriterAlloc.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(VtableOf(pWriterAlloc.Get()), VtableOf(pOwn.Get()))
        << "the writer offers the system's allocator";
}

TEST_F(HostFilters, WriterRefusesAnotherFormatThanExpected) {
    const WavFormat expected = MakePcmFormat(44100, 2, 16);
    // Only the sample rate, and the byte rate with it, differs from what the writer expects. That
    // alone must make the connection fail.
    ComPtr<IBaseFilter> pSource = MakeSilence(MakePcmFormat(48000, 2, 16), 100, 10);
    CWavWriterFilter* pWriterRaw = nullptr;
    ASSERT_EQ(CWavWriterFilter::Create(m_dir.Path("out.wav"), &expected, &pWriterRaw), S_OK);
    ComPtr<IBaseFilter> pWriter = Adopt(pWriterRaw);
    ComPtr<CTestGraph> pGraph = CTestGraph::Create();
    ASSERT_EQ(pGraph->AddFilter(pSource.Get(), L"source"), S_OK);
    ASSERT_EQ(pGraph->AddFilter(pWriter.Get(), L"writer"), S_OK);
    EXPECT_TRUE(FAILED(pGraph->ConnectFilters(pSource.Get(), pWriter.Get())));
}

TEST_F(HostFilters, WriterFailuresAbortTheGraphWithTheReason) {
    const WavFormat format = MakePcmFormat(44100, 2, 16);
    struct Case {
        const char* name;
        std::string path;
        // True if the failure already shows in the result of Run, false if it comes up later while
        // data is being written and arrives as an event.
        bool bPauseFails;
        const char* reason;
    };
    std::vector<Case> cases = {
        {"cannot create", m_dir.Path("missing/dir/out.wav"), true, "cannot create: "},
    };
#if !defined(_WIN32)
    // On Linux this device opens normally but refuses writes for lack of space, which gives a
    // failure after streaming has started.
    cases.push_back({"device full", "/dev/full", false, "No space left on device"});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IBaseFilter> pSource = MakeSilence(format, 44100, 10);
        CWavWriterFilter* pWriterRaw = nullptr;
        // Create and the connection succeed even for a path that can't be created, so the file is
        // not needed until the graph leaves the stopped state.
        ASSERT_EQ(CWavWriterFilter::Create(c.path, &format, &pWriterRaw), S_OK);
        ComPtr<IBaseFilter> pWriter = Adopt(pWriterRaw);
        ComPtr<CTestGraph> pGraph = CTestGraph::Create();
        ASSERT_EQ(pGraph->AddFilter(pSource.Get(), L"source"), S_OK);
        ASSERT_EQ(pGraph->AddFilter(pWriter.Get(), L"writer"), S_OK);
        ASSERT_EQ(pGraph->ConnectFilters(pSource.Get(), pWriter.Get()), S_OK);
        const HRESULT hr = pGraph->Run();
        if (c.bPauseFails) {
            EXPECT_TRUE(FAILED(hr));
        } else {
            ASSERT_EQ(hr, S_OK);
            EXPECT_TRUE(pGraph->WaitForEvent(EC_ERRORABORT, kWait));
        }
        // Called after a failed Run as well, so that streaming is over before the writer's state
        // is read.
        pGraph->Stop();
        EXPECT_FALSE(pWriterRaw->IsComplete());
        EXPECT_EQ(pGraph->CountEvents(EC_COMPLETE), 0u);
        // Searches for a part of the message, since the rest can contain text from the system.
        EXPECT_NE(pWriterRaw->LastError().find(c.reason), std::string::npos)
            << pWriterRaw->LastError();
    }
}

}  // namespace
