// Host mixing kit: CPcmMixer, a ready IMixBufferCallback that adds every
// mixing input into the output sample with saturation, for integer PCM of 8
// (unsigned, centred on 128), 16, 24 (packed) and 32 bits, little-endian, with
// a gain and a mute per mixing input, a peak meter per mixing input and a
// count of clipped samples.
//
// Typical use: read the output pin's connection type, create the mixer with
// its WAVEFORMATEX, register it with IKorvoAudioMixerCallback::SetMixCallback,
// run the graph, and Release the mixer after SetMixCallback(NULL) has
// returned (the filter does not reference-count its callback).
//
// Part of the host kit: link KorvoMixer::host (find_package(KorvoMixer) with
// the install on CMAKE_PREFIX_PATH), or build the kit with your own project.
#pragma once

#include "korvo/korvo_mixer.h"

#if defined(_WIN32)
#include <mmreg.h>
#endif

#include <atomic>
#include <cstdint>

// Every mixing buffer is taken to be in the output's format: the kit converts
// nothing, so a host connects every mixing input with the output's type.
//
// The arithmetic is integer fixed point: each input sample is scaled by its
// input's gain in Q12 (4096 is unity; halves round up), added to the output
// sample, and the sum is saturated to the sample range once, where it is
// stored. A sample counts as clipped when that saturation changed it.
class CPcmMixer final : public IMixBufferCallback {
public:
    // Mixing inputs with a gain and mute control: as many as the filter has.
    // MixBuffer mixes an input outside this range at unity gain.
    static constexpr LONG kMixInputs = 9;

    // Gains are set in dB from -infinity (silence) to kMaxGainDb and applied
    // in steps of the Q12 format: levels above kMaxGainDb apply kMaxGainDb,
    // levels below about -72 dB apply silence.
    static constexpr double kMaxGainDb = 18.0;

    // Creates a mixer with one reference, which *ppMixer receives and the
    // caller owns (Release it when done).
    // pOutputFormat: the output pin's connection format, copied here. Mixable
    // formats are WAVE_FORMAT_PCM and WAVE_FORMAT_EXTENSIBLE with the PCM
    // subformat (in the container width; cbSize must cover the extension),
    // 8, 16, 24 or 32 bits per sample, at least one channel, and nBlockAlign
    // equal to channels times bytes per sample. NULL means "not told": each
    // MixBuffer call then reads the format from its pbWaveFormat, which the
    // filter takes from the input connected last and which may not be the
    // output's, so hosts should pass the output's format whenever they can.
    // Answers E_POINTER for a NULL ppMixer, E_INVALIDARG for a format the
    // kit cannot mix, E_OUTOFMEMORY; *ppMixer is NULL on failure.
    static HRESULT Create(const WAVEFORMATEX* pOutputFormat, CPcmMixer** ppMixer);

    // IUnknown: answers IID_IUnknown and IID_IMixBufferCallback. The
    // reference count is atomic; the last Release deletes the mixer.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    // IMixBufferCallback
    // Adds the whole sample frames of the smaller of cbMixData and cbOutput
    // from pbMixData into pbOutput. Reads the input's gain and mute once, at
    // the start of the call. pbWaveFormat is read only when no output format
    // was given to Create. Never allocates, locks or waits; keeps no state
    // between calls, so one mixer may serve several filters.
    // 8-bit output: the filter clears the output buffer to zero bytes, which
    // is full negative scale for unsigned samples; a call that finds all
    // cbOutput bytes at zero first sets them to silence (0x80), muted input
    // or not.
    // Returns S_OK after mixing, S_FALSE when there was nothing to mix (the
    // input is muted or silent, or no whole frame fits), E_POINTER for a NULL
    // buffer or format, E_INVALIDARG for a negative length or a format it
    // cannot mix; only S_OK (and the 8-bit silence above) changes the output.
    STDMETHODIMP MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG iMixInput, BYTE* pbOutput,
                           BYTE* pbWaveFormat, LONG cbOutput) override;

    // Controls. Any thread, at any time, also while another thread is inside
    // MixBuffer: a change applies from the next MixBuffer call for that input.
    // Each answers E_INVALIDARG for an input outside 0..kMixInputs-1.

    // Gain in dB: -HUGE_VAL (-infinity) for silence; NaN is refused with
    // E_INVALIDARG. New mixers have every gain at 0 dB.
    HRESULT SetGain(LONG iMixInput, double dB);
    // The gain as it is applied (in Q12 steps, so close to what was set);
    // -HUGE_VAL for silence. E_POINTER for a NULL pdB.
    HRESULT GetGain(LONG iMixInput, double* pdB) const;
    // A muted input adds nothing; unmuting restores its gain.
    HRESULT SetMute(LONG iMixInput, bool bMute);
    HRESULT GetMute(LONG iMixInput, bool* pbMute) const;

    // Samples (not frames) saturated since creation or the last reset.
    ULONGLONG GetClippedSamples() const;
    // Sets the count to zero and returns the count it had; a sample clipped
    // by a concurrent MixBuffer is counted either before or after, never lost.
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
    CPcmMixer();
    ~CPcmMixer();

    // Raises input iMixInput's peak to that of cSamples samples at pb.
    void MeterPeak(LONG iMixInput, int cbSample, const BYTE* pb, size_t cSamples);

    std::atomic<ULONG> m_cRef{1};

    // The output format's layout, written by Create before the mixer is
    // shared and constant after; m_cbFrame 0 means "not told".
    int m_cbSample = 0;
    int m_cChannels = 0;
    int m_cbFrame = 0;

    // Read by the streaming thread without a lock, written by any thread.
    std::atomic<int32_t> m_aGain[kMixInputs];  // Q12
    std::atomic<bool> m_abMute[kMixInputs];
    std::atomic<uint64_t> m_cClipped{0};
    // Peaks on a common scale, 2^31 full scale whatever the width; raised by
    // the streaming thread (or threads), reset by any.
    std::atomic<bool> m_bMeterPeaks{false};
    std::atomic<uint32_t> m_aPeak[kMixInputs];
};
