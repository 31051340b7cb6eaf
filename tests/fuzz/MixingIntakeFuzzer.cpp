// The mixing inputs' intake and the mixing pass, driven by an operation
// script on one thread: samples of any size and actual length (negative,
// past the buffer, without a buffer, with a media type) on any mixing input,
// end-of-stream, flushes, new segments, stop, pause, run, callback changes,
// reconnection, and main-input samples that run the pass. Calls that would
// wait (a third buffer on a streaming input, a pass that would wait for a
// silent input) are not made, so every script runs to its end.
//
// A model of each input's queue checks what matters: every buffer an input
// queues comes out exactly once, in order, cut or padded (with the silence
// of the connection's type) to the slot size of the connection's first
// queued sample, unless a flush of that input, a stop of the filter or a
// disconnection drops it first; a sample answered S_OK by a streaming,
// unended input with a buffer is queued; nothing is queued on any other
// answer; end-of-stream is refused while flushing and goes with a flush or a
// stop; each pass delivers one output sample of the main sample's length.
#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "testkit/FakeSample.h"
#include "FuzzInput.h"
#include "MixerBench.h"
#include "UncountedMixCallback.h"
#include "testkit/MediaTypes.h"

namespace {

constexpr int kMaxOps = 64;
constexpr int kMaxMixInputs = CMixerBench::kMixPeers;

struct CInputModel {
    std::deque<std::vector<BYTE>> pending;  // oldest first
    LONG cbSlot = -1;                       // -1 until the first sample is queued
    BYTE silence = 0;                       // padding of the connection's type
    bool bFlushing = false;
    // What the statistics must say: every buffer by what became of it.
    LONGLONG cQueued = 0;
    LONGLONG cMixed = 0;
    LONGLONG cDiscarded = 0;
    LONGLONG cDroppedByFlush = 0;
    LONGLONG cDroppedByStop = 0;
    LONGLONG cDroppedByDisconnection = 0;
    LONGLONG cFlushes = 0;

    // The pending buffers go unread, counted in *pcDropped.
    void Drop(LONGLONG* pcDropped) {
        *pcDropped += static_cast<LONGLONG>(pending.size());
        pending.clear();
    }
};

struct CCall {
    LONG iMixInput;
    std::vector<BYTE> data;
    LONG cbOutput;
};

// Records every call (the fuzzer may allocate) and reads the wave format.
class CModelMix : public CUncountedMixCallback {
public:
    STDMETHODIMP MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG iMixInput, BYTE* pbOutput,
                           BYTE* pbWaveFormat, LONG cbOutput) override {
        FUZZ_CHECK(cbMixData >= 0);
        FUZZ_CHECK(pbWaveFormat != NULL);
        WAVEFORMATEX wfx;
        std::memcpy(&wfx, pbWaveFormat, sizeof(wfx));
        FUZZ_CHECK(wfx.wFormatTag == WAVE_FORMAT_PCM);
        for (LONG i = 0; i < cbOutput; ++i) {
            pbOutput[i] = static_cast<BYTE>(pbOutput[i] ^ 0x5A);
        }
        calls.push_back(
            CCall{iMixInput, std::vector<BYTE>(pbMixData, pbMixData + cbMixData), cbOutput});
        return S_OK;
    }
    std::vector<CCall> calls;
};

FILTER_STATE State(CMixerBench& bench) {
    FILTER_STATE state = State_Stopped;
    bench.Filter()->GetState(0, &state);
    return state;
}

// A sample whose buffer really is GetSize bytes: its actual length may say
// anything.
struct CScriptSample {
    explicit CScriptSample(CFuzzInput& in)
        : sample(static_cast<LONG>(in.Below(1500)), std::vector<BYTE>()) {
        const size_t cb = sample.buffer.size();
        std::vector<BYTE> bytes = in.Bytes(in.Below(static_cast<uint32_t>(cb) + 1));
        bytes.resize(cb, static_cast<BYTE>(cb));
        sample.buffer = bytes;
        sample.lActual = in.Byte() % 4 ? static_cast<LONG>(in.Below(static_cast<uint32_t>(cb) + 1))
                                       : in.Length(3000);
        switch (in.Byte() % 16) {
            case 0:
                sample.bNullPointer = true;
                break;
            case 1:
                sample.bNullPointer = true;
                sample.hrGetPointer = E_FAIL;
                break;
            default:
                break;
        }
    }
    CFakeSample sample;
};

void Run(CFuzzInput& in) {
    CMixerBench bench;
    CKorvoAudioMixerFilter* const pMixer = bench.Mixer();
    FUZZ_CHECK(pMixer != NULL);
    const int cMix = 1 + static_cast<int>(in.Below(kMaxMixInputs));
    FUZZ_CHECK(bench.ConnectAll(cMix) == S_OK);
    const CMediaType mtOtherRate = MakePcmType(1, 8000, 8);
    CMediaType mtRefused = MakePcmType();
    mtRefused.subtype = MEDIASUBTYPE_IEEE_FLOAT;

    CModelMix mix;
    bool bCallback = in.Bool();
    pMixer->SetMixCallback(bCallback ? &mix : NULL);
    CInputModel models[kMaxMixInputs];

    for (int op = 0; op < kMaxOps && !in.Empty(); ++op) {
        const int k = static_cast<int>(in.Below(static_cast<uint32_t>(cMix)));
        CMixerFilterMixingInputPin* const pPin = bench.MixPin(k);
        CInputModel& model = models[k];
        IPin* const pIPin = bench.Pin(2 + k);
        switch (in.Byte() % 10) {
            case 0:
            case 1:
            case 2: {
                CScriptSample script(in);
                const int typed = in.Byte() % 32;
                if (typed == 0) {
                    script.sample.mediaType = bench.PcmType();
                } else if (typed == 1) {
                    script.sample.mediaType = mtRefused;
                }
                const FILTER_STATE state = State(bench);
                const bool bEnded = pPin->IsEndOfStream();
                // Would wait for a pass that cannot come on this thread.
                if (bench.InputStats(k).cPending == 2 && state != State_Stopped && !bEnded &&
                    !pPin->IsFlushing()) {
                    break;
                }
                const LONGLONG cQueuedBefore = bench.InputStats(k).cQueued;
                const HRESULT hr = pIPin ? bench.MemInput(2 + k)->Receive(&script.sample) : E_FAIL;
                const LONGLONG cQueued = bench.InputStats(k).cQueued - cQueuedBefore;
                FUZZ_CHECK(cQueued == 0 || cQueued == 1);
                FUZZ_CHECK(bench.InputStats(k).cPending <= 2);
                FUZZ_CHECK(script.sample.RefCount() == 0);
                const LONG lActual = script.sample.lActual;
                const bool bUsable = !script.sample.bNullPointer && !script.sample.buffer.empty();
                if (hr != S_OK) {
                    FUZZ_CHECK(cQueued == 0);
                    FUZZ_CHECK(hr == S_FALSE || hr == VFW_E_WRONG_STATE ||
                               hr == VFW_E_RUNTIME_ERROR || hr == VFW_E_INVALIDMEDIATYPE ||
                               hr == E_INVALIDARG);
                    FUZZ_CHECK(hr != E_INVALIDARG || lActual < 0 || lActual > script.sample.lSize);
                } else if (state != State_Stopped && !bEnded && bUsable) {
                    FUZZ_CHECK(cQueued == 1);  // S_OK from a streaming input: never lost
                }
                if (cQueued) {
                    if (model.cbSlot < 0) {
                        model.cbSlot = lActual;
                    }
                    std::vector<BYTE> expected(
                        script.sample.buffer.begin(),
                        script.sample.buffer.begin() +
                            (lActual < model.cbSlot ? lActual : model.cbSlot));
                    expected.resize(static_cast<size_t>(model.cbSlot), model.silence);
                    model.pending.push_back(expected);
                    ++model.cQueued;
                }
                FUZZ_CHECK(pPin->SlotSize() == (model.cbSlot < 0 ? 0 : model.cbSlot));
                break;
            }
            case 3: {
                // The pass, when it cannot wait: stopped, the copy path, or
                // every counted input has a buffer or has ended.
                const FILTER_STATE state = State(bench);
                bool bWouldWait = false;
                for (int i = 0; i < cMix; ++i) {
                    CMixerFilterMixingInputPin* const p = bench.MixPin(i);
                    bWouldWait =
                        bWouldWait || (bCallback && state != State_Stopped && p->IsCounted() &&
                                       bench.InputStats(i).cPending == 0 && !p->IsEndOfStream() &&
                                       !p->IsFlushing());
                }
                if (bWouldWait) {
                    break;
                }
                CScriptSample main(in);
                if (in.Byte() % 16 == 0) {
                    main.sample.mediaType = bench.PcmType();
                }
                int acPendingBefore[kMaxMixInputs] = {};
                for (int i = 0; i < cMix; ++i) {
                    acPendingBefore[i] = bench.InputStats(i).cPending;
                }
                const size_t cCallsBefore = mix.calls.size();
                const int cDeliveredBefore = bench.OutputPeer().cReceived;
                const HRESULT hr = bench.MemInput(0)->Receive(&main.sample);
                FUZZ_CHECK(main.sample.RefCount() == 0);
                const bool bPassed = bench.OutputPeer().cReceived == cDeliveredBefore + 1;
                FUZZ_CHECK(bPassed == (hr == S_OK && state != State_Stopped &&
                                       !main.sample.bNullPointer && !main.sample.buffer.empty()));
                if (!bPassed) {
                    FUZZ_CHECK(mix.calls.size() == cCallsBefore);
                }
                const LONG lActual = main.sample.lActual;
                // Never cut: longer than the output buffer is refused whole.
                if (lActual > CMixerBench::kBufferBytes) {
                    FUZZ_CHECK(!bPassed);
                    FUZZ_CHECK(hr != S_OK);
                }
                if (bPassed) {
                    FUZZ_CHECK(bench.OutputPeer().lLastActual == (lActual < 0 ? 0 : lActual));
                }
                // Each counted input with a buffer gave up exactly its oldest.
                size_t iCall = cCallsBefore;
                LONG iLastInput = -1;
                for (int i = 0; i < cMix; ++i) {
                    CMixerFilterMixingInputPin* const p = bench.MixPin(i);
                    const bool bTaken = bPassed && p->IsCounted() && acPendingBefore[i] > 0;
                    FUZZ_CHECK(bench.InputStats(i).cPending ==
                               acPendingBefore[i] - (bTaken ? 1 : 0));
                    if (!bTaken) {
                        continue;
                    }
                    ++(bCallback ? models[i].cMixed : models[i].cDiscarded);
                    FUZZ_CHECK(!models[i].pending.empty());
                    if (bCallback) {
                        FUZZ_CHECK(iCall < mix.calls.size());
                        const CCall& call = mix.calls[iCall++];
                        FUZZ_CHECK(call.iMixInput == i && call.iMixInput > iLastInput);
                        FUZZ_CHECK(call.data == models[i].pending.front());
                        FUZZ_CHECK(call.cbOutput == CMixerBench::kBufferBytes);
                        iLastInput = call.iMixInput;
                    }
                    models[i].pending.pop_front();
                }
                FUZZ_CHECK(iCall == mix.calls.size());
                break;
            }
            case 4: {
                const BOOL bEndedBefore = pPin->IsEndOfStream();
                const HRESULT hr = pIPin->EndOfStream();
                FUZZ_CHECK(hr == (model.bFlushing ? S_FALSE : S_OK));
                FUZZ_CHECK(pPin->IsEndOfStream() == (model.bFlushing ? bEndedBefore : TRUE));
                break;
            }
            case 5:
                // Both ends of a flush drop the pending buffers; its end also
                // the end-of-stream.
                if (in.Bool()) {
                    if (pIPin->BeginFlush() == S_OK) {
                        model.bFlushing = true;
                        model.Drop(&model.cDroppedByFlush);
                        ++model.cFlushes;
                    }
                } else if (pIPin->EndFlush() == S_OK) {
                    model.bFlushing = false;
                    model.Drop(&model.cDroppedByFlush);
                    FUZZ_CHECK(!pPin->IsEndOfStream());
                }
                FUZZ_CHECK(pPin->IsFlushing() == (model.bFlushing ? TRUE : FALSE));
                break;
            case 6:
                pIPin->NewSegment(in.I32(), in.I32(), 1.0);
                break;
            case 7: {
                const FILTER_STATE before = State(bench);
                switch (in.Byte() % 3) {
                    case 0:
                        FUZZ_CHECK(bench.Filter()->Stop() == S_OK);
                        break;
                    case 1:
                        FUZZ_CHECK(bench.Filter()->Pause() == S_OK);
                        break;
                    default:
                        FUZZ_CHECK(bench.Filter()->Run(0) == S_OK);
                        break;
                }
                // Into and out of State_Stopped every stream starts over;
                // between paused and running nothing changes.
                const FILTER_STATE after = State(bench);
                if (before != after && (before == State_Stopped || after == State_Stopped)) {
                    for (int i = 0; i < cMix; ++i) {
                        models[i].Drop(&models[i].cDroppedByStop);
                        FUZZ_CHECK(!bench.MixPin(i)->IsEndOfStream());
                    }
                }
                break;
            }
            case 8:
                bCallback = !bCallback;
                pMixer->SetMixCallback(bCallback ? &mix : NULL);
                break;
            default:
                // Reconnection, while stopped: buffers, slot size and
                // end-of-stream go with the old connection.
                if (State(bench) == State_Stopped && pPin->IsConnected()) {
                    FUZZ_CHECK(bench.Disconnect(2 + k) == S_OK);
                    FUZZ_CHECK(!pPin->IsCounted());
                    FUZZ_CHECK(!pPin->IsEndOfStream());
                    FUZZ_CHECK(pPin->SlotSize() == 0);
                    model.Drop(&model.cDroppedByDisconnection);
                    model.cbSlot = -1;
                    const bool bMainType = in.Bool();
                    model.silence = bMainType ? 0 : 0x80;  // the other is 8-bit
                    FUZZ_CHECK(bench.ConnectMix(k, k, bMainType ? bench.PcmType() : mtOtherRate) ==
                               S_OK);
                }
                break;
        }
        FUZZ_CHECK(bench.InputStats(k).cPending == static_cast<LONG>(model.pending.size()));
    }

    for (int i = 0; i < cMix; ++i) {
        CMixerFilterMixingInputPin* const p = bench.MixPin(i);
        const CInputModel& model = models[i];
        const KORVO_MIXER_INPUT_STATISTICS stats = bench.InputStats(i);
        FUZZ_CHECK(stats.cPending == static_cast<LONG>(model.pending.size()));
        FUZZ_CHECK(stats.cQueued == model.cQueued);
        FUZZ_CHECK(stats.cMixed == model.cMixed);
        FUZZ_CHECK(stats.cDiscarded == model.cDiscarded);
        FUZZ_CHECK(stats.cDroppedByFlush == model.cDroppedByFlush);
        FUZZ_CHECK(stats.cDroppedByStop == model.cDroppedByStop);
        FUZZ_CHECK(stats.cDroppedByDisconnection == model.cDroppedByDisconnection);
        FUZZ_CHECK(stats.cFlushes == model.cFlushes);
        // Without a wait limit nothing is ever late.
        FUZZ_CHECK(stats.cLate == 0 && stats.cDroppedLate == 0);
        for (int j = 0; j < stats.cPending; ++j) {
            std::vector<BYTE> bytes(static_cast<size_t>(p->SlotSize()) + 1, 0xEE);
            FUZZ_CHECK(p->CopyPendingBuffer(j, bytes.data(), p->SlotSize()));
            bytes.resize(static_cast<size_t>(p->SlotSize()));
            FUZZ_CHECK(bytes == models[i].pending[static_cast<size_t>(j)]);
        }
    }
    pMixer->SetMixCallback(NULL);
    FUZZ_CHECK(bench.Close());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CFuzzInput in(data, size);
    Run(in);
    return 0;
}
