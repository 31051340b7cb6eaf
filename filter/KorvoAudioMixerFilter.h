// CKorvoAudioMixerFilter: the audio mixing filter. The main input ("XForm In")
// sets the pace: every sample it accepts becomes one output sample, built by
// the host's IMixBufferCallback from one pending buffer of each connected
// mixing input ("Mixing In 00", ...), or, without a callback, a copy of the
// main input's data.
#pragma once

#include <atomic>

#include "dsbase/CritSec.h"
#include "dsbase/MediaType.h"
#include "dsbase/TransformFilter.h"
#include "filter/FilterCounters.h"
#include "filter/MixPinList.h"
#include "filter/TimerResolution.h"
#include "filter/WaitBudget.h"
#include "korvo/korvo_mixer.h"
#include "platform/platform.h"

class CMixerFilterMixingInputPin;

// Pin positions: 0 the main input, 1 the output, 2 + k mixing input k (named
// "Mixing In %02d" with k). The filter reports 11 pins and creates each the
// first time its position is asked for; it owns all of them and destroys them
// only with itself.
//
// Threads: application threads create, connect, change state, enumerate and
// register the callback; the main input's upstream thread runs the mixing
// pass and every MixBuffer call; each mixing input's upstream thread runs that
// input's Receive and EndOfStream. The filter starts no thread.
//
// Locks: m_csFilter (state, connections, flushing; every pin's lock),
// m_csReceive (the main input's whole delivery, the mixing pass included),
// m_csMix (the mixing pass, SetMixCallback) and each mixing input's own;
// m_csPinCreation serialises pin creation only and is taken with at most
// m_csFilter held. The order in which they nest, and which of them a mixing
// input's thread may take: docs/design.md.
//
// On Windows the filter also names its property page through
// ISpecifyPropertyPages; the page lives in propertypage/ and reads the filter
// only through its public interfaces.
class CKorvoAudioMixerFilter : public CTransformFilter,
#if defined(_WIN32)
                               public ISpecifyPropertyPages,
#endif
                               public IKorvoAudioMixerCallback,
                               public IKorvoAudioMixerStatistics {
public:
    // The mixing inputs the pin set holds (and the statistics cover), at pin
    // positions kFirstMixPosition onwards.
    static constexpr int kMixInputs = KORVO_MIXING_INPUTS;
    static constexpr int kFirstMixPosition = 2;

    // The factory template's create function: a new filter with no reference
    // taken, or NULL with *phr set to E_OUTOFMEMORY. pUnk is the outer unknown
    // when aggregated, else NULL. *phr is otherwise left alone.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // Creates no pin; cannot fail (phr is left alone).
    CKorvoAudioMixerFilter(LPUNKNOWN pUnk, HRESULT* phr);
    // Mixing inputs from the last to the first, then the stored types; the
    // main pins go with the transform base. The registered callback is not
    // called.
    ~CKorvoAudioMixerFilter() override;

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown
    // IKorvoAudioMixerCallback, IKorvoAudioMixerStatistics and, on Windows,
    // ISpecifyPropertyPages first (AddRef'd through them, so on the owner),
    // then as CBaseFilter.
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMediaFilter
    // A running filter is paused first. Raises the stop signal, which ends
    // every wait of the mixing pass and of the mixing inputs, then stops
    // through the transform base; the signal is lowered again if that fails.
    // Once stopped, gives the 1 ms timer resolution back, and every mixing
    // input drops its pending buffers and its end-of-stream: the next run
    // starts every stream afresh.
    STDMETHODIMP Stop() override;
    // From State_Stopped, the mixing inputs start over once more, the stop
    // signal is lowered and the output's buffers are fitted to the main
    // input's (VFW_E_BUFFER_OVERFLOW, still stopped, when its allocator
    // grants less); then the transform base. Holds the 1 ms timer resolution
    // once no longer stopped. A pause from running keeps every mixing input's
    // buffers and end-of-stream.
    STDMETHODIMP Pause() override;
    // Lowers the stop signal; then the base filter's run (which pauses a
    // stopped filter first, through Pause).
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // IBaseFilter
    // Looks Id up, exactly and with case, among the eleven pins' ids and
    // names and "Input" and "Output": "In", "XForm In", "Input" (0); "Out",
    // "XForm Out", "Output" (1); "Mixing In 00" to "Mixing In 08" (2 to 10),
    // creating pins as GetPin does. *ppPin is AddRef'd for the caller.
    // VFW_E_NOT_FOUND (and NULL) for any other name, E_OUTOFMEMORY (and NULL)
    // when the pin cannot be created.
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

    // IKorvoAudioMixerCallback
    // Stores pCallback without a reference; waits while a mixing pass runs.
    STDMETHODIMP SetMixCallback(IMixBufferCallback* pCallback) override;

    // IKorvoAudioMixerStatistics (MixerStatistics.cpp); any thread. The
    // readers serialise among themselves on m_csStatistics, which nothing on
    // the streaming path takes.
    STDMETHODIMP GetFilterStatistics(KORVO_MIXER_FILTER_STATISTICS* pStatistics) override;
    STDMETHODIMP GetInputStatistics(LONG iMixInput,
                                    KORVO_MIXER_INPUT_STATISTICS* pStatistics) override;
    STDMETHODIMP ResetStatistics() override;
    STDMETHODIMP SetMaxWait(DWORD dwMilliseconds) override;
    STDMETHODIMP GetMaxWait(DWORD* pdwMilliseconds) override;
    STDMETHODIMP SetStrictFormat(BOOL bStrict) override;
    STDMETHODIMP GetStrictFormat(BOOL* pbStrict) override;

#if defined(_WIN32)
    // ISpecifyPropertyPages
    // One page, CLSID_KorvoAudioMixerPropertyPage, in an array that the
    // caller frees with CoTaskMemFree. E_POINTER; E_OUTOFMEMORY with no page.
    STDMETHODIMP GetPages(CAUUID* pPages) override;
#endif

    // CBaseFilter
    // 11, whatever pins exist.
    int GetPinCount() override;
    // The pin at position n, not AddRef'd, or NULL. Creates the main pins
    // together on a request for 0 or 1, and for a mixing position past the
    // end every missing mixing input up to it, in order; if one of them
    // cannot be created the answer is NULL and those created before stay.
    // Any thread.
    CBasePin* GetPin(int n) override;

    // CTransformFilter
    // The base's delivery, counting each output sample that the pass built
    // and downstream took. Main input's streaming thread, under m_csReceive.
    HRESULT Receive(IMediaSample* pSample) override KORVO_REQUIRES(m_csReceive);

    // CTransformFilter: the mixing pass (MixingPass.cpp). Main input's
    // streaming thread, under m_csReceive. E_POINTER for a missing sample or
    // buffer, VFW_E_BUFFER_OVERFLOW for an input longer than pOut's buffer,
    // the failure of copying a type change of the input onto pOut; nothing
    // is consumed then. S_FALSE, pOut not to be delivered, when the main
    // input began flushing: the pass stopped there, and the buffers mixed
    // before stay consumed. Otherwise S_OK.
    HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

    // CTransformFilter: media types and buffer sizing (MediaTypes.cpp).
    // S_OK for MEDIATYPE_Audio with a FORMAT_WaveFormatEx block of at least 16
    // bytes whose wFormatTag is WAVE_FORMAT_PCM, with channels, a rate and
    // nBlockAlign of one sample per channel; E_POINTER, else E_INVALIDARG.
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    // S_OK when mtIn is audio and mtOut equals it; E_POINTER, else E_FAIL.
    HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
    // The type list offered by the output and the mixing inputs: 0 the main
    // input's type (E_UNEXPECTED unconnected); 1 and below 0 S_OK with
    // *pMediaType untouched; 2 + k mixing input k's type (E_UNEXPECTED
    // unconnected, VFW_S_NO_MORE_ITEMS past the list). No lock; any thread.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    // Stores a copy of the agreed type for direction; E_OUTOFMEMORY keeps the
    // previous one.
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override
        KORVO_REQUIRES(m_csFilter);
    // Resets the major type of the stored type for direction.
    HRESULT BreakConnect(PIN_DIRECTION direction) override KORVO_REQUIRES(m_csFilter);
    // One buffer as large as the main input's allocator's, alignment 1; while
    // that allocator has no buffer size yet, one second of the main input's
    // audio. E_UNEXPECTED with the main input unconnected; E_FAIL when
    // pAllocator grants less.
    HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pProperties) override;

    // True while the stop signal is raised or the filter is stopped: the
    // condition that ends every wait for a buffer or for room. No lock.
    bool IsStoppedOrStopping() const {
        return m_bStopping.load() || m_State.load() == State_Stopped;
    }

    // Mixing inputs accept only the main input's exact type. No lock.
    bool IsStrictFormat() const {
        return m_bStrictFormat.load(std::memory_order_relaxed);
    }
    // The epoch of the maxima in the statistics, for their writers. No lock.
    LONG StatisticsEpoch() const {
        return m_lStatisticsEpoch.load(std::memory_order_relaxed);
    }

    // What a mixing input needs of the filter's main pins: the main input's
    // connection type (nullptr while it is unconnected), which a mixing input
    // must match, and whether the output is connected, without which a
    // mixing input takes no flush.
    const CMediaType* ConnectedMainInputType() const;
    bool IsOutputConnected() const;
    // A mixing input counts itself in the mix once its connection completes
    // and out again when the connection breaks: with the filter stopped,
    // under m_csFilter.
    void CountMixPin(bool bCounted) {
        m_cConnectedMixPins += bCounted ? 1 : -1;
    }

    // Inspection, for tests and diagnostics; no lock.
    int MixPinCount() const {
        return m_MixPins.Count();
    }
    CMixerFilterMixingInputPin* MixPin(int k) const {
        return m_MixPins.At(k);
    }
    LONG ConnectedMixPinCount() const {
        return m_cConnectedMixPins.load();
    }
    CTransformInputPin* MainInput() const {
        return m_pInput;
    }
    CTransformOutputPin* OutputPin() const {
        return m_pOutput;
    }
    // The stored types; change only while the filter is stopped, so the pass
    // reads them without the lock.
    const CMediaType& StoredInputType() const KORVO_NO_THREAD_SAFETY_ANALYSIS {
        return m_mtInput;
    }
    const CMediaType& StoredOutputType() const KORVO_NO_THREAD_SAFETY_ANALYSIS {
        return m_mtOutput;
    }

private:
    // The input's media type onto pOut; an input without one clears pOut's.
    // Without a type change neither call's result matters (some sample
    // classes implement neither); a change that cannot be copied is answered
    // with that failure, so that no format change goes on unannounced.
    HRESULT CopyTypeToOutput(IMediaSample* pIn, IMediaSample* pOut);
    // The mixing pass proper, under m_csMix; both buffers are valid, and its
    // waits spend pBudget. False when it stopped because the main input is
    // flushing.
    bool MixPass(IMediaSample* pIn, IMediaSample* pOut, BYTE* pbIn, BYTE* pbOut,
                 CWaitBudget* pBudget) KORVO_REQUIRES(m_csMix);
    // Hands pPin's oldest pending buffer to pCallback; while there is none,
    // polls every millisecond until one comes, or pPin sees end-of-stream or
    // flushes, or the filter is stopping (then a buffer queued meanwhile is
    // still taken), or the pass has spent its wait budget (then pPin is
    // skipped as late unless a buffer came meanwhile). False, nothing taken,
    // when the main input began flushing meanwhile.
    bool MixFromInput(CMixerFilterMixingInputPin* pPin, IMixBufferCallback* pCallback,
                      LONG iMixInput, BYTE* pbOut, LONG cbOut, CWaitBudget* pBudget)
        KORVO_REQUIRES(m_csMix);
    // The buffer size of the main input's allocator, 0 while it has none
    // (its upstream pin has not chosen one). GetAllocator's failure.
    HRESULT MainInputBufferSize(LONG* pcbBuffer);
    // Before the output is made active: when the output allocator's buffers
    // are empty or smaller than the main input's (which may have reconnected
    // to a source with larger ones), asks it for the main input's size (one
    // second of audio while that is unknown). VFW_E_BUFFER_OVERFLOW when it
    // grants less, SetProperties' failure; S_OK with both main pins not
    // connected. Stopped.
    HRESULT FitOutputBuffersToMainInput() KORVO_REQUIRES(m_csFilter);
    // True while the main input is flushing: the pass gives up its sample.
    bool IsMainInputFlushing() const;
    // Every mixing input drops its pending buffers and end-of-stream.
    void StartMixStreamsOver();
    // Creates mixing inputs until position 2 + k exists. False when one
    // cannot be created.
    bool CreateMixPinsUpTo(int k) KORVO_REQUIRES(m_csPinCreation);

    // Mixing inputs in position order. Grows only at its end, under
    // m_csPinCreation; read anywhere without a lock (entries never move).
    CMixPinList m_MixPins;
    // Serialises the mixing pass with SetMixCallback.
    CCritSec m_csMix;
    // Connected (counted) mixing inputs. Changed by those pins under
    // m_csFilter while the filter is stopped; read by the pass without a lock.
    std::atomic<LONG> m_cConnectedMixPins{0};
    // The type of the input connected last, main or mixing, with at least a
    // whole WAVEFORMATEX of storage behind pbFormat. Written while stopped;
    // read by the pass through StoredInputType.
    CMediaType m_mtInput KORVO_GUARDED_BY(m_csFilter);
    // The output connection's type.
    CMediaType m_mtOutput KORVO_GUARDED_BY(m_csFilter);
    // The host's callback, not reference counted.
    IMixBufferCallback* m_pMixCallback KORVO_GUARDED_BY(m_csMix) = nullptr;
    // Whether there is one, for the statistics, which take no streaming lock:
    // written with m_pMixCallback, read without a lock.
    std::atomic<bool> m_bCallbackRegistered{false};

    // The wait limit in milliseconds (INFINITE: none) and the strict format;
    // written by any thread, read by the pass (the limit at every poll) and
    // by the mixing inputs' type checks.
    std::atomic<DWORD> m_dwMaxWait{INFINITE};
    std::atomic<bool> m_bStrictFormat{false};
    // The pass's counters; the main input's streaming thread writes them.
    CFilterCounters m_counters;
    // True from a pass that built its output sample until Receive has
    // counted its delivery; the main input's streaming thread only.
    bool m_bPassBuiltOutput = false;
    // The reader's side of the statistics: the sums at the last reset and
    // the epoch of the maxima, which is written under m_csStatistics and read
    // by the counters' writers without it.
    CCritSec m_csStatistics;
    KORVO_MIXER_FILTER_STATISTICS m_filterBaseline KORVO_GUARDED_BY(m_csStatistics) = {};
    KORVO_MIXER_INPUT_STATISTICS m_inputBaselines[kMixInputs] KORVO_GUARDED_BY(m_csStatistics) = {};
    std::atomic<LONG> m_lStatisticsEpoch{0};

    // Raised by Stop before the base stop, which needs m_csReceive and so
    // cannot mark the filter stopped while a pass waits; written under
    // m_csFilter, read without a lock by the pass and the mixing inputs.
    std::atomic<bool> m_bStopping{false};
    // Serialises the creation of pins (not m_csFilter: FindPin and
    // enumerators create pins without it).
    CCritSec m_csPinCreation;
    // 1 ms timer resolution from leaving State_Stopped until entering it
    // again or destruction, for the 1 ms polls.
    CTimerResolution m_timerResolution KORVO_GUARDED_BY(m_csFilter);
};
