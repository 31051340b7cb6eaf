// Host mixing kit: CPcmMixer, a ready IMixBufferCallback that mixes every
// mixing input into the output sample, for integer PCM of 8 (unsigned,
// centred on 128), 16, 24 (packed) and 32 bits, little-endian, with a gain,
// a mute and a peak meter per mixing input, a count of clipped samples, and
// conversion of each input's channels and sample width into the output's
// format.
//
// Typical use: read the output pin's connection type, create the mixer with
// its WAVEFORMATEX and the output buffer size, let it read the mixing inputs'
// formats from the filter (SetInputFormatsFromFilter), register it with
// IKorvoAudioMixerCallback::SetMixCallback, run the graph, and Release the
// mixer after SetMixCallback(NULL) has returned (the filter does not
// reference-count its callback).
//
// Part of the host kit: link KorvoMixer::host (find_package(KorvoMixer) with
// the install on CMAKE_PREFIX_PATH), or build the kit with your own project.
#pragma once

#include "korvo/korvo_mixer.h"

#if defined(_WIN32)
#include <mmreg.h>
#include <strmif.h>
#endif

#include <atomic>
#include <cstdint>
#include <memory>

// The kit's own classes behind CPcmMixer (host/pcm).
namespace korvo::pcm {
class CExactSum;
class CPcmConversion;
struct PcmGain;
struct PcmLayout;
}  // namespace korvo::pcm

// The result of a pass (one main-input sample) is, by default, the exact sum
// of every mixing input's samples, each times its gain, saturated once to the
// sample range: the same output whatever order the inputs come in. The mixer
// keeps that sum, wider than a sample, from one call of a pass to the next,
// and writes it saturated into the output at every call, so that the output
// is right after whichever call is the pass's last. The older sequential mode
// adds each input into the output with saturation at every add instead,
// keeps no sum, and so depends on the order whenever a partial sum saturates.
//
// Gains are integer fixed point (a 15-bit mantissa and a shift): every level
// from +18 dB down to about -289 dB is applied to within 0.001 dB, rounded to
// the nearest sample value (halves up), and unity passes samples unchanged.
// A gain or mute change takes effect as a linear ramp across the next buffer
// of that input, so that a change while streaming never clicks.
class CPcmMixer final : public IMixBufferCallback {
public:
    // Mixing inputs with a gain, a mute and a format: as many as the filter
    // has. MixBuffer mixes an input outside this range at unity gain, in the
    // output's format.
    static constexpr LONG kMixInputs = KORVO_MIXING_INPUTS;

    // Gains are set in dB from -infinity (silence) to kMaxGainDb; levels
    // above it apply kMaxGainDb, levels below about -289 dB silence.
    static constexpr double kMaxGainDb = 18.0;

    enum class Mode {
        // The exact sum of the pass, saturated once (see above). Keeps the
        // sum between the calls of a pass: one mixer per filter.
        kExactSum,
        // Each input added with saturation in turn. Stateless apart from the
        // gain ramps: one mixer may serve several filters.
        kSequential,
    };

    // Creates a mixer with one reference, which *ppMixer receives and the
    // caller owns (Release it when done).
    // pOutputFormat: the output pin's connection format, copied here. Mixable
    // formats are WAVE_FORMAT_PCM and WAVE_FORMAT_EXTENSIBLE with the PCM
    // subformat (in the container width; cbSize must cover the extension),
    // 8, 16, 24 or 32 bits per sample, at least one channel, and nBlockAlign
    // equal to channels times bytes per sample. NULL means "not told": each
    // MixBuffer call then reads the format from its pbWaveFormat, which the
    // filter takes from the input connected last and which may not be the
    // output's, and no input format can be set; hosts should pass the
    // output's format whenever they can.
    // cbMaxOutput: the largest cbOutput MixBuffer will see (the output
    // allocator's buffer size), for which the exact mode's sum is allocated
    // here; 0 when unknown, and a call that needs more allocates it then.
    // The first form creates an exact-sum mixer sized at its first call.
    // Answers E_POINTER for a NULL ppMixer, E_INVALIDARG for a format the
    // kit cannot mix or a negative cbMaxOutput, E_OUTOFMEMORY; *ppMixer is
    // NULL on failure.
    static HRESULT Create(const WAVEFORMATEX* pOutputFormat, CPcmMixer** ppMixer);
    static HRESULT Create(const WAVEFORMATEX* pOutputFormat, Mode mode, LONG cbMaxOutput,
                          CPcmMixer** ppMixer);

    // IUnknown: answers IID_IUnknown and IID_IMixBufferCallback. The
    // reference count is atomic; the last Release deletes the mixer.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMixBufferCallback
    // Mixes the whole frames of the smaller of cbMixData and cbOutput from
    // pbMixData (in its input's format) into pbOutput (in the output's). Reads
    // the input's gain and mute once, at the start of the call. pbWaveFormat
    // is read only when no output format was given to Create. Never locks or
    // waits, and allocates only when the exact sum needs more room than
    // cbMaxOutput promised.
    // Exact mode: a call starts a new pass when its iMixInput is not above
    // the previous call's, when pbOutput is another buffer or cbOutput
    // another length, or when the output no longer holds what the previous
    // call wrote (the filter clears it for every pass; 8-bit output left at
    // full negative scale in every byte cannot tell); the sum starts again
    // from 0 then. Every call writes
    // the pass's sum, saturated, over the frames it mixes; in 8-bit output
    // the first call of a pass also writes silence (0x80) over the rest of
    // cbOutput, which the filter clears to full negative scale.
    // Sequential mode: adds into what pbOutput holds; for 8-bit output, a
    // call that finds all cbOutput bytes at zero first sets them to silence
    // (0x80), muted input or not.
    // Returns S_OK when this input added something, S_FALSE when it added
    // nothing (muted, silent, or no whole frame fits; the exact mode has
    // still written the pass's sum), E_POINTER for a NULL buffer or format,
    // E_INVALIDARG for a negative length or a format it cannot mix,
    // E_OUTOFMEMORY when the exact sum cannot grow; a failure changes
    // nothing.
    STDMETHODIMP MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG iMixInput, BYTE* pbOutput,
                           BYTE* pbWaveFormat, LONG cbOutput) override;

    // Input formats. Only while no MixBuffer call runs: before the graph
    // runs, or with the mixer not registered. A new mixer takes every input
    // to be in the output's format.

    // The format of mixing input iMixInput (the same rules as the output's),
    // NULL for the output's. Its channels and width are converted into the
    // output's as it is added (see PcmConversion.h in the kit: mono to every
    // channel, to mono by averaging, otherwise channel by channel, or by
    // speaker where both formats name them; exact widening, narrowing by
    // dropping low bits). Answers E_INVALIDARG for an input outside
    // 0..kMixInputs-1, a format it cannot mix, another sample rate than the
    // output's (the kit converts no rate) or an output frame over 4096
    // bytes; E_UNEXPECTED when no output format was given; E_OUTOFMEMORY. On
    // failure the input's format is unchanged.
    HRESULT SetInputFormat(LONG iMixInput, const WAVEFORMATEX* pFormat);
    // SetInputFormat for every mixing input of the Korvo mixer filter
    // pMixerFilter from its connection type ("Mixing In 0k" is input k), and
    // the output's format for every one that is not connected. Reads the
    // filter's pins, whose calls take the filter's lock: call it before the
    // graph runs, never inside MixBuffer, where that lock would deadlock
    // against a stop. Answers the first failure (E_POINTER for NULL, a pin's
    // or SetInputFormat's), having set what it could.
    HRESULT SetInputFormatsFromFilter(IBaseFilter* pMixerFilter);

    // Forgets the pass in progress and the gains being ramped, for a host
    // that registers the mixer again, with a graph that starts afresh: the
    // next call starts a new pass and every input's gain applies at once.
    // Keeps gains, mutes, formats and the clipped count. Only while no
    // MixBuffer call runs.
    void Reset();

    // Controls. Any thread, at any time, also while another thread is inside
    // MixBuffer: a change applies from the next MixBuffer call for that input,
    // ramped across it; before an input's first buffer it applies at once.
    // Each answers E_INVALIDARG for an input outside 0..kMixInputs-1.

    // Gain in dB: -HUGE_VAL (-infinity) for silence; NaN is refused with
    // E_INVALIDARG. New mixers have every gain at 0 dB.
    HRESULT SetGain(LONG iMixInput, double dB);
    // The gain as it is applied (within 0.001 dB of what was set, in the
    // range); -HUGE_VAL for silence. E_POINTER for a NULL pdB.
    HRESULT GetGain(LONG iMixInput, double* pdB) const;
    // A muted input adds nothing; unmuting restores its gain.
    HRESULT SetMute(LONG iMixInput, bool bMute);
    HRESULT GetMute(LONG iMixInput, bool* pbMute) const;

    // Samples (not frames) that saturated since creation or the last reset:
    // in the exact mode, samples of each pass's result, counted as its output
    // stands after the latest call; in the sequential mode, at every add.
    ULONGLONG GetClippedSamples() const;
    // Sets the count to zero and returns the count it had; a sample clipped
    // by a concurrent MixBuffer is counted either before or after, never lost
    // (a reset in the middle of an exact pass hands out that pass's clipped
    // samples as its output stood).
    ULONGLONG ResetClippedSamples();

    // Peak meters. With metering on (off in a new mixer, since it reads every
    // buffer once more), each MixBuffer call notes the largest sample
    // magnitude of the frames it mixes for its input, before the input's gain
    // and mute. Any thread, at any time, like the controls.
    void SetPeakMetering(bool bOn);
    // Input iMixInput's peak since creation or the last reset, as a fraction
    // of full scale: 0 for silence (or nothing metered), 1 for a sample at the
    // negative limit. E_POINTER for a NULL pPeak, E_INVALIDARG for an input
    // outside 0..kMixInputs-1.
    HRESULT GetPeakLevel(LONG iMixInput, double* pPeak) const;
    // Every input's peak back to 0; a buffer metered meanwhile counts before
    // or after the reset, never lost.
    void ResetPeakLevels();

    CPcmMixer(const CPcmMixer&) = delete;
    CPcmMixer& operator=(const CPcmMixer&) = delete;

private:
    explicit CPcmMixer(Mode mode);
    ~CPcmMixer();

    // Raises input iMixInput's peak to that of cSamples samples at pb.
    void MeterPeak(LONG iMixInput, int cbSample, const BYTE* pb, size_t cSamples);

    // The call's mix of cFrames frames in either mode, once MixBuffer has
    // checked its arguments and chosen the gains.
    HRESULT MixSequential(const BYTE* pbMixData, const korvo::pcm::CPcmConversion* pConversion,
                          const korvo::pcm::PcmLayout& out, BYTE* pbOutput, size_t cbOutput,
                          size_t cFrames, const korvo::pcm::PcmGain& from,
                          const korvo::pcm::PcmGain& to);
    HRESULT MixExact(const BYTE* pbMixData, const korvo::pcm::CPcmConversion* pConversion,
                     const korvo::pcm::PcmLayout& out, LONG iMixInput, BYTE* pbOutput,
                     size_t cbOutput, size_t cFrames, const korvo::pcm::PcmGain& from,
                     const korvo::pcm::PcmGain& to);
    // The exact mode's clipped count: the pass's count as its output stands
    // (ShowPassClipped, after every call), added to the total when the next
    // pass starts (EndPass). Streaming thread.
    void ShowPassClipped(uint64_t cPass);
    void EndPass();

    std::atomic<ULONG> m_cRef{1};
    const Mode m_mode;

    // The output format, written by Create before the mixer is shared and
    // constant after; m_cbFrame 0 means "not told".
    korvo::pcm::PcmLayout OutputLayout() const;
    int m_cbSample = 0;
    int m_cChannels = 0;
    int m_cbFrame = 0;
    uint32_t m_dwChannelMask = 0;
    DWORD m_nSamplesPerSec = 0;

    // Each input's conversion into the output's format, NULL where the
    // formats match. Written only while no MixBuffer runs.
    std::unique_ptr<korvo::pcm::CPcmConversion> m_apConversion[kMixInputs];

    // Read by the streaming thread without a lock, written by any thread:
    // gains packed as korvo::pcm::PackGain does.
    std::atomic<uint32_t> m_aGain[kMixInputs];
    std::atomic<bool> m_abMute[kMixInputs];
    // The gain each input's last buffer ended with, from which the next one
    // ramps; kNoBufferYet before its first. Written by the streaming thread
    // (and Reset); atomic because sequential mixers may serve several
    // filters' threads.
    std::atomic<uint32_t> m_aApplied[kMixInputs];

    // Exact mode: the pass's running sum. Streaming thread.
    std::unique_ptr<korvo::pcm::CExactSum> m_pExact;

    // Clipped samples of finished passes (sequential mode: of every call),
    // and of the exact pass in progress as it was shown last; any thread
    // reads both, ResetClippedSamples takes both.
    std::atomic<uint64_t> m_cClipped{0};
    std::atomic<uint64_t> m_cPassClipped{0};
    // What the streaming thread last showed of the pass in progress, and how
    // much of it resets have taken already. Streaming thread.
    uint64_t m_cPassShown = 0;
    uint64_t m_cPassTaken = 0;

    // Peaks on a common scale, 2^31 full scale whatever the width; raised by
    // the streaming thread (or threads), reset by any.
    std::atomic<bool> m_bMeterPeaks{false};
    std::atomic<uint32_t> m_aPeak[kMixInputs];
};
