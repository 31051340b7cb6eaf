// The mixer on a bench: a main source, mixing sources and a sink wired to a
// real CKorvoAudioMixerFilter, without a graph manager, so that a benchmark
// can push one buffer through every input from its own thread and time what
// the filter does with it.
//
// The sources hold one filled sample each for the whole run and hand it to
// the connected pin's IMemInputPin::Receive, so a step costs what the filter
// spends (intake copy, mixing pass, output allocator, delivery) and almost
// nothing else. The sink takes every sample at once; it can stamp the time of
// each delivery for latency measurements.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "dsbase/BaseFilter.h"
#include "dsbase/BaseInputPin.h"
#include "dsbase/BaseOutputPin.h"
#include "dsbase/ComPtr.h"
#include "dsbase/CritSec.h"
#include "dsbase/MediaType.h"
#include "filter/KorvoAudioMixerFilter.h"
#include "host/graph/KitGraph.h"
#include "mixpin/MixingInputPin.h"
#include "platform/platform.h"

// The PCM type of the bench: 16-bit stereo 48 kHz unless said otherwise.
CMediaType BenchPcmType(uint32_t nSamplesPerSec = 48000, uint16_t nChannels = 2,
                        uint16_t wBitsPerSample = 16);

class CBenchSource;

class CBenchSourcePin : public CBaseOutputPin {
public:
    CBenchSourcePin(CBenchSource* pFilter, CCritSec* pLock, HRESULT* phr);

    // CBasePin: exactly the source's type.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

    // CBaseOutputPin: one buffer of the source's size.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pprop) override;

private:
    CBenchSource* const m_pSource;
};

class CBenchSource : public CBaseFilter {
public:
    // A source of cbBuffer-byte samples of type mt, with one reference.
    static ComPtr<CBenchSource> Create(const CMediaType& mt, LONG cbBuffer);

    // Takes the one sample this source sends, filled with noise seeded by
    // seed; once the filter is paused or running.
    HRESULT Prepare(uint32_t seed);
    // The held sample, or NULL before Prepare.
    IMediaSample* Sample() const { return m_pSample.Get(); }
    // Hands the held sample to the downstream pin's Receive and answers its
    // result. Any one thread at a time.
    HRESULT Send() { return m_pPin->InputPin()->Receive(m_pSample.Get()); }
    HRESULT SendEndOfStream() { return m_pPin->DeliverEndOfStream(); }
    // Drops the held sample (before the filter stops).
    void Unprepare() { m_pSample.Reset(); }

    IPin* OutputPin() { return m_pPin.get(); }
    const CMediaType& Type() const { return m_mt; }
    LONG BufferBytes() const { return m_cbBuffer; }

    // CBaseFilter
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pPin.get() : nullptr; }

private:
    CBenchSource(const CMediaType& mt, LONG cbBuffer, HRESULT* phr);

    CCritSec m_csFilter;
    const CMediaType m_mt;
    const LONG m_cbBuffer;
    std::unique_ptr<CBenchSourcePin> m_pPin;
    ComPtr<IMediaSample> m_pSample;
};

class CBenchSink;

class CBenchSinkPin : public CBaseInputPin {
public:
    CBenchSinkPin(CBenchSink* pFilter, CCritSec* pLock, HRESULT* phr);

    // CBasePin: any audio type.
    HRESULT CheckMediaType(const CMediaType* pmt) override;

    // IMemInputPin: counts the sample (and stamps its time when stamping) and
    // takes it; nothing else.
    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override { return S_OK; }

private:
    CBenchSink* const m_pSink;
};

class CBenchSink : public CBaseFilter {
public:
    static ComPtr<CBenchSink> Create();

    // Deliveries so far. Any thread.
    uint64_t Received() const { return m_cReceived.load(); }

    // Stamps the steady-clock time of deliveries 0..cStamps-1 into a table
    // allocated here, before streaming starts; the streaming thread writes
    // it without allocating. Read the table after streaming stopped.
    void StartStamping(size_t cStamps);
    const std::vector<std::chrono::steady_clock::time_point>& Stamps() const { return m_stamps; }

    IPin* InputPin() { return m_pPin.get(); }

    // CBaseFilter
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? m_pPin.get() : nullptr; }

private:
    friend class CBenchSinkPin;
    CBenchSink(HRESULT* phr);

    CCritSec m_csFilter;
    std::unique_ptr<CBenchSinkPin> m_pPin;
    std::atomic<uint64_t> m_cReceived{0};
    std::vector<std::chrono::steady_clock::time_point> m_stamps;  // sized before streaming
};

// The host callback that does nothing: what the filter costs without any
// arithmetic.
class CEmptyMixCallback final : public IMixBufferCallback {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 1; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP MixBuffer(BYTE*, LONG, LONG, BYTE*, BYTE*, LONG) override { return S_OK; }
};

// A mixer with a main source, cMixInputs mixing sources and a sink in the host
// kit's own graph, all connected with one PCM type and running, each source
// holding a prepared sample of cbBuffer bytes.
class CBenchMixer {
public:
    CBenchMixer() = default;
    // Stops and disconnects everything.
    ~CBenchMixer();
    CBenchMixer(const CBenchMixer&) = delete;
    CBenchMixer& operator=(const CBenchMixer&) = delete;

    // Builds and runs the bench; S_OK or the first failure.
    HRESULT Start(int cMixInputs, const CMediaType& mt, LONG cbBuffer);

    CKorvoAudioMixerFilter* Mixer() const { return m_pMixer; }
    IKorvoAudioMixerCallback* Control() const { return m_pControl.Get(); }
    IKorvoAudioMixerStatistics* Statistics() const { return m_pStatistics.Get(); }
    CBenchSource* MainSource() const { return m_main.Get(); }
    CBenchSource* MixSource(int k) const { return m_mixSources[static_cast<size_t>(k)].Get(); }
    CMixerFilterMixingInputPin* MixPin(int k) const;
    CBenchSink* Sink() const { return m_sink.Get(); }
    int MixInputs() const { return static_cast<int>(m_mixSources.size()); }

    // One step in lock-step order: every mixing source's sample, then the
    // main source's, whose pass finds a buffer on every mixing input. S_OK
    // or the first failure.
    HRESULT Step();

    // Stops every filter, downstream first, which ends every wait in the
    // mixer; any thread may still be in a Send. Application thread.
    void StopFilters();
    // StopFilters, then the sources let their samples go: no thread may be
    // in a Send any more.
    void Stop();

private:
    ComPtr<CKitGraph> m_graph;
    ComPtr<IBaseFilter> m_mixer;
    CKorvoAudioMixerFilter* m_pMixer = nullptr;
    ComPtr<IKorvoAudioMixerCallback> m_pControl;
    ComPtr<IKorvoAudioMixerStatistics> m_pStatistics;
    ComPtr<CBenchSource> m_main;
    std::vector<ComPtr<CBenchSource>> m_mixSources;
    ComPtr<CBenchSink> m_sink;
};
