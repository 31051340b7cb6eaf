#include "StressRun.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "../filter/MixerGraph.h"
#include "StressPattern.h"
#include "StressSource.h"
#include "StressWatchdog.h"
#include "dsbase/Unknown.h"
#include "testkit/ComInit.h"
#include "testkit/CountingUnknown.h"
#include "testkit/MediaTypes.h"
#include "testkit/TestGraph.h"
#include "testkit/TestSinkFilter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr BYTE kTagA = 0xA1;
constexpr BYTE kTagB = 0xB2;

// {7F1C2A91-4E3B-4D6A-9B21-3C5E8A0F4D12}: the filter never asks anyone for
// IMixBufferCallback, so a test-only identifier will do.
constexpr IID kIidStressCallback = {
    0x7f1c2a91, 0x4e3b, 0x4d6a, {0x9b, 0x21, 0x3c, 0x5e, 0x8a, 0x0f, 0x4d, 0x12}};

// The names FindPin knows, at their positions: the pins' ids and names and
// the registration's names.
const struct {
    LPCWSTR pName;
    int iPosition;
} kFindPinNames[] = {
    {L"In", 0},           {L"XForm In", 0},     {L"Input", 0},         {L"Out", 1},
    {L"XForm Out", 1},    {L"Output", 1},       {L"Mixing In 00", 2},  {L"Mixing In 01", 3},
    {L"Mixing In 02", 4}, {L"Mixing In 03", 5}, {L"Mixing In 04", 6},  {L"Mixing In 05", 7},
    {L"Mixing In 06", 8}, {L"Mixing In 07", 9}, {L"Mixing In 08", 10},
};
// Names FindPin must not know: past the eleventh pin (although a direct
// GetPin may have made such pins), or not exactly a known one.
const LPCWSTR kUnknownPinNames[] = {L"Mixing In 09", L"Mixing In 10", L"XFORM IN",
                                    L"in",           L"input",        L"Mixing In 8"};

std::wstring PinName(int position) {
    if (position == 0) {
        return L"XForm In";
    }
    if (position == 1) {
        return L"XForm Out";
    }
    const int k = position - 2;
    std::wstring name = L"Mixing In ";
    name += static_cast<wchar_t>(L'0' + k / 10);
    name += static_cast<wchar_t>(L'0' + k % 10);
    return name;
}

ULONG RefCount(IUnknown* pUnknown) {
    pUnknown->AddRef();
    return pUnknown->Release();
}

std::string HrText(HRESULT hr) {
    std::ostringstream text;
    text << "0x" << std::hex << static_cast<unsigned long>(hr);
    return text.str();
}

// What the checking callbacks of one epoch share.
struct CCallbackShared {
    CInputLedger* apLedgers[kStressInputs] = {};
    // cbMixData as first handed over per input; -1 before.
    std::atomic<LONG> acbSlot[kStressInputs];
    CFaultLog* pFaults = NULL;
    std::string where;  // "seed ..., epoch ..."; set before any pass runs
    std::atomic<uint64_t> cycle{0};

    CCallbackShared() {
        for (std::atomic<LONG>& cb : acbSlot) {
            cb = -1;
        }
    }
    void Fault(const std::string& what) {
        pFaults->Add(where + ", cycle " + std::to_string(cycle.load()) + ", MixBuffer: " + what);
    }
};

// A host callback that checks everything it is handed and records, per
// input, which buffer it got; it writes its marker for that input into the
// output. Main input's streaming thread, under the filter's locks.
class CCheckingCallback : public TCountingUnknown<IMixBufferCallback> {
public:
    CCheckingCallback(BYTE tag, CCallbackShared* pShared)
        : TCountingUnknown<IMixBufferCallback>(kIidStressCallback),
          m_tag(tag),
          m_pShared(pShared) {}

    STDMETHODIMP MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG iMixInput, BYTE* pbOutput,
                           BYTE* pbWaveFormat, LONG cbOutput) override {
        CCallbackShared& shared = *m_pShared;
        if (iMixInput < 0 || iMixInput >= kStressInputs) {
            shared.Fault("input position " + std::to_string(iMixInput));
            return S_OK;
        }
        const int i = static_cast<int>(iMixInput);
        const std::string input = "input " + std::to_string(i);
        LONG cbFirst = -1;
        if (!shared.acbSlot[i].compare_exchange_strong(cbFirst, cbMixData) &&
            cbFirst != cbMixData) {
            shared.Fault(input + ": buffer length " + std::to_string(cbMixData) + " after " +
                         std::to_string(cbFirst));
        }
        uint32_t seq = UINT32_MAX;
        if (DecodeMix(i, pbMixData, cbMixData, &seq)) {
            shared.apLedgers[i]->RecordMixed(seq);
        } else {
            shared.Fault(input +
                         ": a buffer that is not one of its own samples (another input's, torn or "
                         "overwritten)");
        }
        WAVEFORMATEX wfx;
        if (!pbWaveFormat) {
            shared.Fault(input + ": no wave format");
        } else {
            std::memcpy(&wfx, pbWaveFormat, sizeof(wfx));
            if (wfx.wFormatTag != WAVE_FORMAT_PCM) {
                shared.Fault(input + ": the wave format is not PCM");
            }
        }
        const LONG cbMarkers = kMarkerBytes * kStressInputs;
        if (!pbOutput || cbOutput < cbMarkers) {
            shared.Fault(input + ": output buffer of " + std::to_string(cbOutput) + " bytes");
            return S_OK;
        }
        // Cleared before the first call of a pass; earlier calls of this pass
        // (lower positions, this callback) left their markers, nothing else.
        for (int j = 0; j < kStressInputs; ++j) {
            const BYTE* const pb = pbOutput + kMarkerBytes * j;
            const bool bZero = std::all_of(pb, pb + kMarkerBytes, [](BYTE b) { return b == 0; });
            BYTE tag = 0;
            uint32_t markerSeq = 0;
            if (j < i ? !(bZero || (ReadMarker(pbOutput, j, &tag, &markerSeq) && tag == m_tag))
                      : !bZero) {
                shared.Fault(input + ": the output is not as this pass left it at input " +
                             std::to_string(j));
                break;
            }
        }
        if (!std::all_of(pbOutput + cbMarkers, pbOutput + cbOutput,
                         [](BYTE b) { return b == 0; })) {
            shared.Fault(input + ": the output was not cleared");
        }
        WriteMarker(m_tag, i, seq, pbOutput);
        return S_OK;
    }

private:
    const BYTE m_tag;
    CCallbackShared* const m_pShared;
};

CMediaType RandomMixType(std::mt19937& rng) {
    static const DWORD kRates[] = {8000, 22050, 44100, 48000};
    const WORD nChannels = static_cast<WORD>(1 + rng() % 2);
    return MakePcmType(nChannels, kRates[rng() % 4], 16);
}

// One filter's life: build, cycles, teardown.
class CStressEpoch {
public:
    CStressEpoch(const CStressOptions& options, CStressWatchdog& watchdog, std::mt19937& rng,
                 CStressFigures& figures, CFaultLog& faults, uint64_t iEpoch)
        : m_watchdog(watchdog),
          m_rng(rng),
          m_figures(figures),
          m_faults(faults),
          m_a(kTagA, &m_shared),
          m_b(kTagB, &m_shared) {
        m_where = "seed " + std::to_string(options.seed) + ", epoch " + std::to_string(iEpoch);
        m_shared.where = m_where;
        m_shared.pFaults = &faults;
    }
    ~CStressEpoch() { StopHelpers(); }

    // Each answers false when a step failed and the run must end.
    bool Build();
    bool Cycle(uint64_t iCycle);
    bool Teardown();

private:
    struct CInput {
        explicit CInput(int k) : ledger(k) {}
        ComPtr<CStressSource> source;
        CMixerFilterMixingInputPin* pPin = NULL;
        CInputLedger ledger;
        bool bConnected = false;
        bool bEndOfStreamAsked = false;
        // As the last stop left the pin.
        CPinTotals keptTotals;
        std::vector<uint32_t> keptPending;
    };

    bool Chance(double p) { return std::uniform_real_distribution<double>(0, 1)(m_rng) < p; }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }
    std::string Where() const { return m_where + ", cycle " + std::to_string(m_iCycle); }
    void Fault(const std::string& what) { m_faults.Add(Where() + ": " + what); }
    // Names the step in a hang report, then runs it under the watchdog.
    template <class F>
    HRESULT Step(const char* pName, F f) {
        m_watchdog.SetContext(Where() + ", step: " + pName);
        CStressWatchdog::CStep step(m_watchdog, pName);
        return f();
    }
    bool Expect(HRESULT hr, HRESULT expected, const char* pWhat) {
        if (hr == expected) {
            return true;
        }
        Fault(std::string(pWhat) + " answered " + HrText(hr) + ", expected " + HrText(expected));
        return false;
    }
    // A random input that is (or is not) connected, or -1.
    int PickInput(bool bConnected, bool bWithoutEndOfStream = false);
    int ConnectedCount() const;

    void OnMixDelivery(int k, const CDelivery& delivery);
    void OnMainDelivery(const CDelivery& delivery);
    bool ConnectInput(int k);
    bool Disconnect(int k);
    bool StopGraph(bool bDisconnect);
    void WaitForMainSamples(uint32_t n);
    void CheckStopped();
    // The pin's totals and its pending buffers, oldest first (UINT32_MAX for
    // one that is none of its samples).
    void ReadPin(int k, CPinTotals* pTotals, std::vector<uint32_t>* pPending);
    void CheckInput(int k, bool bFinal);
    // Before the run that follows a stop: the stop dropped every pending
    // buffer, and nothing has queued or taken one since, connection changes
    // and the pause included.
    void CheckKeptAcrossStop();
    // While streaming: each mixing input holds end-of-stream exactly when
    // its source sent one that the pin accepted, since the last stop or
    // flush of that input.
    void CheckEndOfStreams();
    // Right after a run from stopped: no mixing input holds end-of-stream.
    void CheckStartedOver();
    // Starves one mixing input and waits until its buffers are gone, so that
    // the stop that follows finds the pass waiting for it.
    void StallOneInput();

    void StartHelpers();
    void StopHelpers();
    void EnumerateAndFind(std::mt19937& rng);

    CStressWatchdog& m_watchdog;
    std::mt19937& m_rng;
    CStressFigures& m_figures;
    CFaultLog& m_faults;
    std::string m_where;
    uint64_t m_iCycle = 0;

    LONG m_cObjectsBefore = 0;
    ULONG m_cMixerRefs = 0;
    ComPtr<CTestGraph> m_graph;
    ComPtr<IBaseFilter> m_mixer;
    CKorvoAudioMixerFilter* m_pMixer = NULL;
    ComPtr<CTestSinkFilter> m_sink;
    ComPtr<CStressSource> m_main;
    CMediaType m_mtMain;
    std::vector<std::unique_ptr<CInput>> m_inputs;

    CCallbackShared m_shared;
    CCheckingCallback m_a;
    CCheckingCallback m_b;

    // Raised by the application thread around every graph stop; read by the
    // sources' threads to tell a drop in the stop window from any other.
    std::atomic<bool> m_bStopping{false};
    std::atomic<bool> m_bQuitHelpers{false};
    std::thread m_enumerator;
    std::thread m_swapper;

    COutputTrack m_track;
    // Main input flushes this cycle: only those go downstream.
    uint32_t m_cMainFlushesThisCycle = 0;

    // Counted on the streaming and helper threads.
    std::atomic<uint64_t> m_cDroppedInStop{0};
    std::atomic<uint64_t> m_cDroppedAfterEndOfStream{0};
    std::atomic<uint64_t> m_cRefused{0};
    std::atomic<uint64_t> m_cMainSamples{0};
    std::atomic<uint64_t> m_cSwaps{0};
    std::atomic<uint64_t> m_cEnumerations{0};
    std::atomic<uint64_t> m_cFindPins{0};
    // Mixing inputs beyond the nine, made by direct GetPin calls while the
    // filter streams; never counted, enumerated, found or connected. Asked
    // for before the call, made after it: a check on another thread meanwhile
    // sees a count between the two.
    std::atomic<int> m_cExtraPinsAsked{0};
    std::atomic<int> m_cExtraPins{0};
};

int CStressEpoch::ConnectedCount() const {
    int c = 0;
    for (const std::unique_ptr<CInput>& input : m_inputs) {
        c += input->bConnected ? 1 : 0;
    }
    return c;
}

int CStressEpoch::PickInput(bool bConnected, bool bWithoutEndOfStream) {
    std::vector<int> candidates;
    for (int k = 0; k < kStressInputs; ++k) {
        const CInput& input = *m_inputs[static_cast<size_t>(k)];
        if (input.bConnected == bConnected && !(bWithoutEndOfStream && input.bEndOfStreamAsked)) {
            candidates.push_back(k);
        }
    }
    if (candidates.empty()) {
        return -1;
    }
    return candidates[Below(static_cast<uint32_t>(candidates.size()))];
}

void CStressEpoch::OnMixDelivery(int k, const CDelivery& delivery) {
    CInput& input = *m_inputs[static_cast<size_t>(k)];
    auto sample = [&] {
        return "mixing input " + std::to_string(k) + ", sample " + std::to_string(delivery.seq);
    };
    if (delivery.bQueued) {
        if (delivery.hr != S_OK) {
            m_faults.Add(m_where + ": " + sample() + " queued but answered " + HrText(delivery.hr));
        }
        if (delivery.bAfterEndOfStream) {
            m_faults.Add(m_where + ": " + sample() + " queued after end-of-stream");
        }
        input.ledger.RecordQueued(delivery.seq);
        return;
    }
    if (delivery.hr == S_OK) {
        // Dropped with S_OK: by design only after end-of-stream, or between
        // the stop signal and the stopped state.
        if (delivery.bAfterEndOfStream) {
            ++m_cDroppedAfterEndOfStream;
        } else if (m_bStopping) {
            ++m_cDroppedInStop;
        } else {
            m_faults.Add(m_where + ": " + sample() +
                         " answered S_OK but not queued, with the filter streaming");
        }
        return;
    }
    ++m_cRefused;
    // S_FALSE while the pin flushes; VFW_E_WRONG_STATE once the filter stopped.
    if (delivery.hr != S_FALSE && !(delivery.hr == VFW_E_WRONG_STATE && m_bStopping)) {
        m_faults.Add(m_where + ": " + sample() + " answered " + HrText(delivery.hr));
    }
}

void CStressEpoch::OnMainDelivery(const CDelivery& delivery) {
    ++m_cMainSamples;
    // S_FALSE while downstream flushes; failures only while stopping (the
    // renderer and then the filter stop before the sources).
    if (delivery.hr != S_OK && delivery.hr != S_FALSE && !m_bStopping) {
        m_faults.Add(m_where + ": main sample " + std::to_string(delivery.seq) + " answered " +
                     HrText(delivery.hr));
    }
}

bool CStressEpoch::Build() {
    m_cObjectsBefore = CBaseObject::ObjectsActive();
    m_graph = CTestGraph::Create();
    m_mixer = CreateMixer(&m_pMixer);
    m_sink = CTestSinkFilter::Create();
    if (!m_graph || !m_mixer || !m_sink) {
        Fault("cannot create the graph, the mixer or the sink");
        return false;
    }
    if (!Expect(m_graph->AddFilter(m_mixer.Get(), L"mixer"), S_OK, "AddFilter(mixer)") ||
        !Expect(m_graph->AddFilter(m_sink.Get(), L"sink"), S_OK, "AddFilter(sink)")) {
        return false;
    }
    m_cMixerRefs = RefCount(m_mixer.Get());
    if (!Expect(m_pMixer->SetMixCallback(&m_a), S_OK, "SetMixCallback")) {
        return false;
    }
    for (int k = 0; k < kStressInputs; ++k) {
        m_inputs.push_back(std::make_unique<CInput>(k));
        m_shared.apLedgers[k] = &m_inputs.back()->ledger;
    }
    // Before any pin exists: FindPin and the enumerations of the helpers race
    // the connections below to create the pins.
    StartHelpers();

    m_mtMain = MakePcmType();
    m_main = CStressSource::Create(CStressSource::Kind::Main, 0, m_mtMain);
    if (!m_main) {
        Fault("cannot create the main source");
        return false;
    }
    m_main->SetObserver([this](const CDelivery& delivery) { OnMainDelivery(delivery); });
    if (!Expect(m_graph->AddFilter(m_main.Get(), L"main source"), S_OK, "AddFilter(main)") ||
        !Expect(Step("connect main input",
                     [&] {
                         return m_graph->ConnectDirect(m_main->OutputPin(), m_pMixer->GetPin(0),
                                                       &m_mtMain);
                     }),
                S_OK, "connecting the main input") ||
        !Expect(Step("connect output",
                     [&] {
                         return m_graph->ConnectDirect(m_pMixer->GetPin(1), m_sink->InputPin(),
                                                       NULL);
                     }),
                S_OK, "connecting the output")) {
        return false;
    }
    for (int k = 0; k < kStressInputs; ++k) {
        CInput& input = *m_inputs[static_cast<size_t>(k)];
        input.pPin = static_cast<CMixerFilterMixingInputPin*>(m_pMixer->GetPin(2 + k));
        input.source = CStressSource::Create(CStressSource::Kind::Mixing, k, RandomMixType(m_rng));
        if (!input.pPin || !input.source) {
            Fault("cannot create mixing input " + std::to_string(k) + " or its source");
            return false;
        }
        IBaseFilter* const pMixer = m_mixer.Get();
        input.source->SetQueuedProbe(
            [pMixer, k] { return static_cast<LONG>(MixInputStatistics(pMixer, k).cQueued); });
        input.source->SetObserver(
            [this, k](const CDelivery& delivery) { OnMixDelivery(k, delivery); });
        const std::wstring name = L"mixing source " + std::to_wstring(k);
        if (!Expect(m_graph->AddFilter(input.source.Get(), name.c_str()), S_OK, "AddFilter")) {
            return false;
        }
        // Some inputs stay unconnected, also in front of connected ones: the
        // pass must visit the connected ones only.
        if (Chance(0.85) && !ConnectInput(k)) {
            return false;
        }
    }
    if (m_pMixer->ConnectedMixPinCount() != ConnectedCount()) {
        Fault("the filter counts " + std::to_string(m_pMixer->ConnectedMixPinCount()) +
              " connected mixing inputs, " + std::to_string(ConnectedCount()) + " are");
    }
    return true;
}

bool CStressEpoch::ConnectInput(int k) {
    CInput& input = *m_inputs[static_cast<size_t>(k)];
    CMediaType mt = RandomMixType(m_rng);
    input.source->SetOffered(mt);
    const HRESULT hr = Step("connect a mixing input", [&] {
        return m_graph->ConnectDirect(input.source->OutputPin(), input.pPin, &mt);
    });
    if (!Expect(hr, S_OK, "connecting a mixing input")) {
        return false;
    }
    input.bConnected = true;
    return true;
}

bool CStressEpoch::Disconnect(int k) {
    CInput& input = *m_inputs[static_cast<size_t>(k)];
    const HRESULT hrPin =
        Step("disconnect a mixing input", [&] { return input.pPin->Disconnect(); });
    const HRESULT hrSource = input.source->OutputPin()->Disconnect();
    input.bConnected = false;
    if (!Expect(hrPin, S_OK, "Disconnect (mixing input)") ||
        !Expect(hrSource, S_OK, "Disconnect (mixing source)")) {
        return false;
    }
    // The pin forgets the stream: its buffers (none after the stop) count as
    // dropped, and the next connection's first sample sizes the slots again.
    CMixerFilterMixingInputPin* const pPin = input.pPin;
    const LONG cPending = MixInputStatistics(m_mixer.Get(), k).cPending;
    if (cPending != 0 || pPin->SlotSize() != 0 || pPin->IsEndOfStream()) {
        Fault("mixing input " + std::to_string(k) + ": after its disconnection " +
              std::to_string(cPending) + " buffers pending, slot size " +
              std::to_string(pPin->SlotSize()) + ", end-of-stream " +
              std::to_string(pPin->IsEndOfStream()));
    }
    input.keptTotals.cDropped += static_cast<LONG>(input.keptPending.size());
    input.keptPending.clear();
    input.source->ForgetEndOfStream();
    input.bEndOfStreamAsked = false;
    m_shared.acbSlot[k] = -1;
    return true;
}

bool CStressEpoch::StopGraph(bool bDisconnect) {
    m_bStopping = true;
    const HRESULT hr = Step(bDisconnect ? "stop and disconnect everything" : "stop", [&] {
        if (bDisconnect) {
            m_graph->DisconnectAll();
            return S_OK;
        }
        return m_graph->Stop();
    });
    m_bStopping = false;
    return Expect(hr, S_OK, "Stop");
}

void CStressEpoch::WaitForMainSamples(uint32_t n) {
    // The main source ends by itself at its last sample, if it has one.
    Step("waiting for the main stream to move on", [&] {
        const uint32_t target = m_main->Delivered() + n;
        while (m_main->Delivered() < target && !m_main->EndOfStreamSent()) {
            Sleep(1);
        }
        return S_OK;
    });
}

bool CStressEpoch::Cycle(uint64_t iCycle) {
    m_iCycle = iCycle;
    m_shared.cycle = iCycle;
    m_cMainFlushesThisCycle = 0;

    // While stopped: connections change.
    if (Chance(0.15)) {
        const int k = PickInput(true);
        if (k >= 0) {
            if (!Disconnect(k)) {
                return false;
            }
            ++m_figures.disconnections;
        }
    }
    if (Chance(0.3)) {
        const int k = PickInput(false);
        if (k >= 0) {
            if (!ConnectInput(k)) {
                return false;
            }
            ++m_figures.reconnections;
        }
    }
    const bool bMainEnds = Chance(0.12);
    m_main->SetLastSeq(bMainEnds ? m_main->Delivered() + 1 + Below(30) : UINT32_MAX);

    if (Chance(0.5) && !Expect(Step("pause", [&] { return m_graph->Pause(); }), S_OK, "Pause")) {
        return false;
    }
    // No pass has run since the stop (the main source streams only once
    // running), and the stop dropped what was pending.
    CheckKeptAcrossStop();
    if (!Expect(Step("run", [&] { return m_graph->Run(); }), S_OK, "Run")) {
        return false;
    }
    CheckStartedOver();
    const uint32_t cActions = 1 + Below(4);
    for (uint32_t a = 0; a < cActions; ++a) {
        const double r = std::uniform_real_distribution<double>(0, 1)(m_rng);
        if (r < 0.5) {
            WaitForMainSamples(1 + Below(60));
        } else if (r < 0.65) {
            // A seek of one mixing stream: it starts over, nothing downstream.
            const int k = PickInput(true);
            if (k < 0) {
                continue;
            }
            CStressSource* const pSource = m_inputs[static_cast<size_t>(k)]->source.Get();
            const HRESULT hr = Step("flush and new segment of a mixing input",
                                    [&] { return pSource->Flush(MainStart(m_main->Delivered())); });
            if (!Expect(hr, S_OK, "flush and new segment on a mixing input")) {
                return false;
            }
            ++m_figures.flushes;
        } else if (r < 0.72) {
            // A seek of the main stream, which may catch the pass waiting for
            // a mixing input; not when the main stream is about to end, whose
            // end-of-stream must reach the sink.
            if (bMainEnds) {
                continue;
            }
            const HRESULT hr = Step("flush and new segment of the main input",
                                    [&] { return m_main->Flush(MainStart(m_main->Delivered())); });
            if (!Expect(hr, S_OK, "flush and new segment on the main input")) {
                return false;
            }
            ++m_cMainFlushesThisCycle;
            ++m_figures.mainFlushes;
        } else if (r < 0.85) {
            if (!Expect(Step("pause while running", [&] { return m_graph->Pause(); }), S_OK,
                        "Pause") ||
                !Expect(Step("run again", [&] { return m_graph->Run(); }), S_OK, "Run")) {
                return false;
            }
        } else {
            // End-of-stream at a random point of that input's stream; the
            // input stays silent until the stop, a flush of that input or its
            // disconnection.
            const int k = PickInput(true, true);
            if (k >= 0 && Chance(0.3)) {
                m_inputs[static_cast<size_t>(k)]->source->RequestEndOfStream(Below(20));
                m_inputs[static_cast<size_t>(k)]->bEndOfStreamAsked = true;
            }
        }
    }
    if (bMainEnds) {
        Step("waiting for the main end-of-stream", [&] {
            while (!m_main->EndOfStreamSent()) {
                Sleep(1);
            }
            return S_OK;
        });
    } else if (Chance(0.25)) {
        // A starved input: with a callback registered, the pass now waits
        // for it, and only the stop can end that wait.
        StallOneInput();
    }
    // Now and then the stop comes from paused rather than running.
    if (Chance(0.3) &&
        !Expect(Step("pause before stop", [&] { return m_graph->Pause(); }), S_OK, "Pause")) {
        return false;
    }
    CheckEndOfStreams();
    if (!StopGraph(false)) {
        return false;
    }
    for (const std::unique_ptr<CInput>& input : m_inputs) {
        input->source->SetStalled(false);
        // The stopped sources forgot it; the next run starts every stream over.
        input->bEndOfStreamAsked = false;
    }
    CheckStopped();
    ++m_figures.cycles;
    return true;
}

void CStressEpoch::ReadPin(int k, CPinTotals* pTotals, std::vector<uint32_t>* pPending) {
    CMixerFilterMixingInputPin* const pPin = m_inputs[static_cast<size_t>(k)]->pPin;
    const KORVO_MIXER_INPUT_STATISTICS stats = MixInputStatistics(m_mixer.Get(), k);
    pTotals->cQueued = static_cast<LONG>(stats.cQueued);
    pTotals->cMixed = static_cast<LONG>(stats.cMixed);
    pTotals->cDiscarded = static_cast<LONG>(stats.cDiscarded);
    pTotals->cDropped = static_cast<LONG>(DroppedBuffers(stats));
    const LONG cbSlot = pPin->SlotSize();
    std::vector<BYTE> bytes(static_cast<size_t>(cbSlot > 0 ? cbSlot : 1));
    const int cPending = stats.cPending;
    pPending->clear();
    for (int i = 0; i < cPending; ++i) {
        uint32_t seq = 0;
        if (!pPin->CopyPendingBuffer(i, bytes.data(), cbSlot) ||
            !DecodeMix(k, bytes.data(), cbSlot, &seq)) {
            Fault("mixing input " + std::to_string(k) + ": pending buffer " + std::to_string(i) +
                  " is none of its samples (torn or overwritten)");
            seq = UINT32_MAX;
        }
        pPending->push_back(seq);
    }
}

void CStressEpoch::CheckKeptAcrossStop() {
    for (int k = 0; k < kStressInputs; ++k) {
        const CInput& input = *m_inputs[static_cast<size_t>(k)];
        CPinTotals totals;
        std::vector<uint32_t> pending;
        ReadPin(k, &totals, &pending);
        if (!pending.empty() || totals.cQueued != input.keptTotals.cQueued ||
            totals.cMixed != input.keptTotals.cMixed ||
            totals.cDiscarded != input.keptTotals.cDiscarded ||
            totals.cDropped != input.keptTotals.cDropped) {
            Fault("mixing input " + std::to_string(k) + ": " + std::to_string(pending.size()) +
                  " buffers pending before the next run (or other totals than at the stop)");
        }
    }
}

void CStressEpoch::CheckEndOfStreams() {
    for (int k = 0; k < kStressInputs; ++k) {
        const CInput& input = *m_inputs[static_cast<size_t>(k)];
        CStressSource* const pSource = input.source.Get();
        // In this order, against a source thread sending end-of-stream right
        // now: raised before the call, done after it.
        const bool bDone = pSource->EndOfStreamSent();
        const BOOL bRecorded = input.pPin->IsEndOfStream();
        const bool bStarted = pSource->EndOfStreamStarted();
        if (bDone && pSource->EndOfStreamResult() == S_OK && !bRecorded) {
            Fault("mixing input " + std::to_string(k) +
                  ": end-of-stream answered S_OK but not recorded");
        }
        if (!bStarted && bRecorded) {
            Fault("mixing input " + std::to_string(k) + ": end-of-stream recorded but never sent");
        }
        if (bDone && pSource->EndOfStreamResult() != S_OK) {
            Fault("mixing input " + std::to_string(k) + ": end-of-stream answered " +
                  HrText(pSource->EndOfStreamResult()));
        }
    }
}

void CStressEpoch::CheckStartedOver() {
    for (int k = 0; k < kStressInputs; ++k) {
        if (m_inputs[static_cast<size_t>(k)]->pPin->IsEndOfStream()) {
            Fault("mixing input " + std::to_string(k) +
                  ": end-of-stream from before the stop survived into the run");
        }
    }
}

void CStressEpoch::StallOneInput() {
    const int k = PickInput(true, true);
    if (k < 0) {
        return;
    }
    CInput& input = *m_inputs[static_cast<size_t>(k)];
    input.source->SetStalled(true);
    ++m_figures.stalls;
    Step("waiting for a starved input to run dry", [&] {
        while (MixInputStatistics(m_mixer.Get(), k).cPending > 0) {
            Sleep(1);
        }
        return S_OK;
    });
}

void CStressEpoch::CheckInput(int k, bool bFinal) {
    CInput& input = *m_inputs[static_cast<size_t>(k)];
    CMixerFilterMixingInputPin* const pPin = input.pPin;
    const std::string where = Where() + (bFinal ? " (filter about to be destroyed)" : "");
    CPinTotals totals;
    std::vector<uint32_t> pending;
    ReadPin(k, &totals, &pending);
    const LONG cbSlot = pPin->SlotSize();
    input.ledger.Check(totals, pending, where, &m_faults);
    input.keptTotals = totals;
    input.keptPending = pending;
    const LONG cbSeen = m_shared.acbSlot[k].load();
    if (cbSeen >= 0 && cbSeen != cbSlot) {
        Fault("mixing input " + std::to_string(k) + ": MixBuffer got " + std::to_string(cbSeen) +
              "-byte buffers, the slots hold " + std::to_string(cbSlot));
    }
    // A stop drops every pending buffer.
    if (!pending.empty()) {
        Fault("mixing input " + std::to_string(k) + ": " + std::to_string(pending.size()) +
              " buffers pending after the stop");
    }
    if (bFinal) {
        // Before the teardown's disconnection, which drops what is pending.
        m_figures.pendingAtEnd += pending.size();
        m_figures.discarded += static_cast<uint64_t>(totals.cDiscarded);
        m_figures.dropped += static_cast<uint64_t>(totals.cDropped);
    }
}

void CStressEpoch::CheckStopped() {
    FILTER_STATE state = State_Running;
    m_mixer->GetState(0, &state);
    if (state != State_Stopped) {
        Fault("the filter is not stopped after Stop");
    }
    if (m_pMixer->ConnectedMixPinCount() != ConnectedCount()) {
        Fault("the filter counts " + std::to_string(m_pMixer->ConnectedMixPinCount()) +
              " connected mixing inputs, " + std::to_string(ConnectedCount()) + " are");
    }
    const int cMade = kStressInputs + m_cExtraPins;
    const int cPins = m_pMixer->MixPinCount();
    const int cAsked = kStressInputs + m_cExtraPinsAsked;
    if (cPins < cMade || cPins > cAsked) {
        Fault(std::to_string(cPins) + " mixing inputs exist, " + std::to_string(cMade) +
              " were made");
    }
    for (int k = 0; k < kStressInputs; ++k) {
        CheckInput(k, false);
    }
    const std::vector<CReceivedSample> samples = m_sink->Samples();
    for (const CReceivedSample& sample : samples) {
        CheckOutputSample(sample, m_mtMain, &m_track, Where(), &m_faults);
    }
    m_figures.outputs += samples.size();
    // Only the main input's flushes, new segments and end-of-stream go
    // downstream; the mixing inputs' stay with them.
    uint32_t cBegin = 0;
    uint32_t cEnd = 0;
    uint32_t cSegments = 0;
    for (const CSinkEvent& event : m_sink->Events()) {
        cBegin += event.kind == CSinkEvent::Kind::BeginFlush ? 1 : 0;
        cEnd += event.kind == CSinkEvent::Kind::EndFlush ? 1 : 0;
        cSegments += event.kind == CSinkEvent::Kind::NewSegment ? 1 : 0;
    }
    if (cBegin != m_cMainFlushesThisCycle || cEnd != m_cMainFlushesThisCycle ||
        cSegments != m_cMainFlushesThisCycle) {
        Fault(std::to_string(m_cMainFlushesThisCycle) +
              " main input flushes with new segments reached the sink as " +
              std::to_string(cBegin) + " BeginFlush, " + std::to_string(cEnd) + " EndFlush, " +
              std::to_string(cSegments) + " NewSegment");
    }
    const int cEndOfStreams = m_main->EndOfStreamSent() ? 1 : 0;
    if (m_sink->EndOfStreamCount() != cEndOfStreams ||
        (cEndOfStreams && m_main->EndOfStreamResult() != S_OK)) {
        Fault(std::to_string(cEndOfStreams) + " main end-of-streams (answer " +
              HrText(m_main->EndOfStreamResult()) + ") reached the sink as " +
              std::to_string(m_sink->EndOfStreamCount()));
    }
    m_figures.mainEndOfStreams += static_cast<uint64_t>(cEndOfStreams);
    for (const CGraphEvent& event : m_graph->Events()) {
        if (event.code != EC_COMPLETE) {
            Fault("graph event " + std::to_string(event.code));
        }
    }
    m_graph->ClearEvents();
    m_sink->Clear();
}

bool CStressEpoch::Teardown() {
    StopHelpers();
    if (!m_graph || !m_pMixer) {
        return false;
    }
    // Checked before the connections go: a disconnection forgets the
    // inputs' streams.
    bool bStopped = StopGraph(false);
    if (bStopped) {
        for (int k = 0; k < static_cast<int>(m_inputs.size()); ++k) {
            CheckInput(k, true);
        }
        bStopped = StopGraph(true);
    }
    for (const std::unique_ptr<CInput>& input : m_inputs) {
        m_figures.queued += input->ledger.QueuedCount();
        m_figures.mixed += input->ledger.MixedCount();
        m_figures.mixEndOfStreams += input->source ? input->source->EndOfStreamCount() : 0;
    }
    m_figures.droppedInStop += m_cDroppedInStop;
    m_figures.droppedAfterEndOfStream += m_cDroppedAfterEndOfStream;
    m_figures.refused += m_cRefused;
    m_figures.mainSamples += m_cMainSamples;
    m_figures.callbackSwaps += m_cSwaps;
    m_figures.enumerations += m_cEnumerations;
    m_figures.findPins += m_cFindPins;
    m_figures.extraPins += static_cast<uint64_t>(m_cExtraPins.load());

    // References: the callbacks were never counted; the filter is held by
    // exactly what held it before anything was connected or enumerated.
    for (const CCheckingCallback* pCallback : {&m_a, &m_b}) {
        if (pCallback->AddRefCalls() != 0 || pCallback->ReleaseCalls() != 0) {
            Fault("a callback got " + std::to_string(pCallback->AddRefCalls()) + " AddRef and " +
                  std::to_string(pCallback->ReleaseCalls()) + " Release calls");
        }
    }
    const ULONG cRefs = RefCount(m_mixer.Get());
    if (cRefs != m_cMixerRefs) {
        Fault("the filter holds " + std::to_string(cRefs) + " references, " +
              std::to_string(m_cMixerRefs) + " before the epoch");
    }
    // Everything goes: the graph's references, then ours.
    m_graph = nullptr;
    for (const std::unique_ptr<CInput>& input : m_inputs) {
        input->pPin = NULL;
        input->source = nullptr;
    }
    m_main = nullptr;
    m_sink = nullptr;
    m_pMixer = NULL;
    m_mixer = nullptr;
    if (CBaseObject::ObjectsActive() != m_cObjectsBefore) {
        Fault(std::to_string(CBaseObject::ObjectsActive()) + " live objects after the epoch, " +
              std::to_string(m_cObjectsBefore) + " before");
    }
    return bStopped;
}

void CStressEpoch::StartHelpers() {
    const uint32_t seed = static_cast<uint32_t>(m_rng());
    m_bQuitHelpers = false;
    m_enumerator = std::thread([this, seed] {
        CComInit com;
        std::mt19937 rng(seed);
        while (!m_bQuitHelpers) {
            {
                CStressWatchdog::CStep step(m_watchdog, "pin enumeration and FindPin");
                EnumerateAndFind(rng);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3));
        }
    });
    m_swapper = std::thread([this, seed] {
        CComInit com;
        std::mt19937 rng(seed + 1);
        while (!m_bQuitHelpers) {
            const uint32_t r = rng() % 3;
            IMixBufferCallback* const pCallback = r == 0 ? &m_a : (r == 1 ? &m_b : NULL);
            HRESULT hr;
            {
                // Waits while a pass runs, waits for mixing buffers included.
                CStressWatchdog::CStep step(m_watchdog, "SetMixCallback");
                hr = m_pMixer->SetMixCallback(pCallback);
            }
            if (hr != S_OK) {
                m_faults.Add(m_where + ": SetMixCallback answered " + HrText(hr));
            }
            ++m_cSwaps;
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 3));
        }
    });
}

void CStressEpoch::StopHelpers() {
    m_bQuitHelpers = true;
    CStressWatchdog::CStep step(m_watchdog, "joining the helper threads");
    if (m_enumerator.joinable()) {
        m_enumerator.join();
    }
    if (m_swapper.joinable()) {
        m_swapper.join();
    }
}

void CStressEpoch::EnumerateAndFind(std::mt19937& rng) {
    auto fault = [&](const std::string& what) { m_faults.Add(m_where + ", helper: " + what); };
    IBaseFilter* const pFilter = m_mixer.Get();
    ComPtr<IEnumPins> pEnum;
    HRESULT hr = pFilter->EnumPins(pEnum.ReleaseAndGetAddressOf());
    if (hr != S_OK || !pEnum) {
        fault("EnumPins answered " + HrText(hr));
        return;
    }
    IPin* apPins[12] = {};
    ULONG cFetched = 0;
    hr = pEnum->Next(12, apPins, &cFetched);
    if (hr != S_FALSE || cFetched != 11) {
        fault("Next(12) answered " + HrText(hr) + " with " + std::to_string(cFetched) + " pins");
    }
    for (ULONG i = 0; i < cFetched; ++i) {
        PIN_INFO info = {};
        if (FAILED(apPins[i]->QueryPinInfo(&info))) {
            fault("QueryPinInfo failed");
            continue;
        }
        const int position = static_cast<int>(i);
        if (PinName(position) != info.achName ||
            info.dir != (position == 1 ? PINDIR_OUTPUT : PINDIR_INPUT)) {
            fault("pin " + std::to_string(position) + " is not what its position says");
        }
        if (info.pFilter) {
            if (info.pFilter != pFilter) {
                fault("pin " + std::to_string(position) + " names another filter");
            }
            info.pFilter->Release();
        }
        if (rng() % 2) {
            IPin* pPeer = NULL;
            hr = apPins[i]->ConnectedTo(&pPeer);
            if (hr != S_OK && hr != VFW_E_NOT_CONNECTED) {
                fault("ConnectedTo answered " + HrText(hr));
            }
            if (pPeer) {
                pPeer->Release();
            }
        }
    }
    ++m_cEnumerations;

    const auto& known = kFindPinNames[rng() % (sizeof(kFindPinNames) / sizeof(kFindPinNames[0]))];
    IPin* pFound = NULL;
    hr = pFilter->FindPin(known.pName, &pFound);
    if (hr != S_OK || !pFound ||
        (static_cast<ULONG>(known.iPosition) < cFetched && pFound != apPins[known.iPosition])) {
        fault("FindPin of a known name answered " + HrText(hr) + " or another pin");
    }
    if (pFound) {
        pFound->Release();
    }
    const LPCWSTR pUnknown =
        kUnknownPinNames[rng() % (sizeof(kUnknownPinNames) / sizeof(kUnknownPinNames[0]))];
    pFound = reinterpret_cast<IPin*>(&rng);  // must be overwritten with NULL
    hr = pFilter->FindPin(pUnknown, &pFound);
    if (hr != VFW_E_NOT_FOUND || pFound) {
        fault("FindPin of an unknown name answered " + HrText(hr));
        if (hr == S_OK && pFound) {
            pFound->Release();
        }
    }
    m_cFindPins += 2;

    for (ULONG i = 0; i < cFetched; ++i) {
        apPins[i]->Release();
    }
    if (m_pMixer->GetPinCount() != 11 || m_pMixer->MixPinCount() != kStressInputs + m_cExtraPins) {
        fault(std::to_string(m_pMixer->MixPinCount()) + " mixing inputs after an enumeration");
    }
    // Now and then a position past the list, as only a direct GetPin asks
    // for: the list grows while the pass may be reading it.
    if (m_cExtraPins < 3 && rng() % 400 == 0) {
        const int position = 2 + m_pMixer->MixPinCount();
        ++m_cExtraPinsAsked;
        CBasePin* const pPin = m_pMixer->GetPin(position);
        PIN_INFO info = {};
        if (!pPin || FAILED(pPin->QueryPinInfo(&info)) || PinName(position) != info.achName) {
            fault("GetPin(" + std::to_string(position) + ") made no pin of that name");
        }
        if (info.pFilter) {
            info.pFilter->Release();
        }
        ++m_cExtraPins;
    }
}

}  // namespace

void CStressRun::Execute() {
    CStressWatchdog watchdog{std::chrono::seconds(m_options.stepSeconds)};
    std::mt19937 rng(m_options.seed);
    const Clock::time_point start = Clock::now();
    const LONG cObjectsBefore = CBaseObject::ObjectsActive();
    auto timeUp = [&] {
        return m_options.soakSeconds > 0 &&
               Clock::now() - start >= std::chrono::seconds(m_options.soakSeconds);
    };
    uint64_t iCycle = 0;
    for (uint64_t iEpoch = 0;; ++iEpoch) {
        if (m_options.soakSeconds > 0 ? timeUp()
                                      : iCycle >= static_cast<uint64_t>(m_options.cycles)) {
            break;
        }
        uint64_t cCycles = 10 + rng() % 31;
        if (m_options.soakSeconds <= 0) {
            cCycles = std::min<uint64_t>(cCycles, static_cast<uint64_t>(m_options.cycles) - iCycle);
        }
        bool bOk;
        {
            CStressEpoch epoch(m_options, watchdog, rng, m_figures, m_faults, iEpoch);
            bOk = epoch.Build();
            for (uint64_t i = 0; bOk && i < cCycles && !timeUp(); ++i) {
                bOk = epoch.Cycle(iCycle++);
            }
            bOk = epoch.Teardown() && bOk;
        }
        ++m_figures.epochs;
        if (!bOk || m_faults.Count() > 0) {
            break;  // the first faulty filter tells enough
        }
    }
    if (CBaseObject::ObjectsActive() != cObjectsBefore) {
        m_faults.Add(std::to_string(CBaseObject::ObjectsActive()) +
                     " live objects after the run, " + std::to_string(cObjectsBefore) + " before");
    }
    m_figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m_figures.longestStep = watchdog.Longest(&m_figures.longestStepName);
}

std::string CStressRun::Summary() const {
    const CStressFigures& f = m_figures;
    std::ostringstream text;
    text << "seed " << m_options.seed << ": " << f.cycles << " state-change cycles in " << f.epochs
         << " filter lives, " << kStressInputs << " mixing inputs, " << f.seconds << " s\n"
         << "  buffers queued and checked " << f.queued << ": handed to MixBuffer " << f.mixed
         << ", discarded by copy-path passes " << f.discarded << ", dropped by flushes and stops "
         << f.dropped << ", pending when their filter went " << f.pendingAtEnd << "\n"
         << "  samples answered S_OK unqueued: in the stop window " << f.droppedInStop
         << ", after end-of-stream " << f.droppedAfterEndOfStream << "; refused " << f.refused
         << "\n"
         << "  main samples " << f.mainSamples << ", output samples checked " << f.outputs << "\n"
         << "  flushes with new segments: mixing " << f.flushes << ", main " << f.mainFlushes
         << "; end-of-streams: mixing " << f.mixEndOfStreams << ", main " << f.mainEndOfStreams
         << "; inputs starved before a stop " << f.stalls << "; disconnections " << f.disconnections
         << ", reconnections " << f.reconnections << "\n"
         << "  callback swaps " << f.callbackSwaps << ", pin enumerations " << f.enumerations
         << ", FindPin calls " << f.findPins << ", mixing inputs made past the nine " << f.extraPins
         << "\n"
         << "  longest step " << f.longestStep.count() << " ms (" << f.longestStepName
         << "), bound " << m_options.stepSeconds << " s\n";
    return text.str();
}
