/*
 * Mixes one input buffer at a time into a shared output buffer, through the COM callback
 * MixBuffer. That method settles the format, the frame count and the gain to ramp from and to,
 * then hands over to one of two ways of mixing. MixSequential saturates at each add, while
 * MixExact keeps a running sum for a pass over the inputs and shows it in the output. Gains,
 * mutes, peaks and clipped counts are relaxed atomics, so that control calls need no lock against
 * the streaming path. The per-input conversions are plain pointers and must not be replaced while
 * a buffer is being mixed.
 */
#include "korvo/pcm_mixer.h"
#include "host/pcm/PcmMixer.h"

#include <cmath>
#include <cstring>
#include <new>
#include <optional>

#include "host/pcm/CompilerSupport.h"
#include "host/pcm/ExactSum.h"
#include "host/pcm/PcmConversion.h"
#include "host/pcm/PcmGain.h"
#include "host/pcm/PcmKernels.h"
#include "host/pcm/PcmPeak.h"
#include "host/pcm/SumKernels.h"

namespace pcm = korvo::pcm;

namespace {

constexpr uint8_t kSilence8 = 0x80;
// m_aApplied before an input's first buffer: its gain applies at once.
constexpr uint32_t kNoBufferYet = 0xFFFFFFFFu;

// The streaming path must not take a lock, not even one hidden in an atomic.
static_assert(std::atomic<uint64_t>::is_always_lock_free, "clipped count needs a lock");
static_assert(std::atomic<uint32_t>::is_always_lock_free, "gain needs a lock");
static_assert(std::atomic<bool>::is_always_lock_free, "mute needs a lock");
// GainFromDb clamps at the limit in pcm, so the one this class publishes has to be the same.
static_assert(CPcmMixer::kMaxGainDb == pcm::kMaxGainDb, "one gain range");

// Stops at the first byte that is not zero, so a buffer with sound in it usually costs a short
// look. An empty buffer counts as all zero.
bool IsAllZero(const BYTE* pb, size_t cb) {
    for (size_t i = 0; i < cb; ++i) {
        if (pb[i] != 0) {
            return false;
        }
    }
    return true;
}

// Whole frames in cb bytes. The usual frame sizes are powers of two, which
// need no division (a division is a good part of a call's fixed cost).
size_t FramesIn(uint32_t cb, uint32_t cbFrame) {
    if (cbFrame == 0) {
        return 0;
    }
    // A power of two shares no bit with the number below it. For 4-byte frames, 1922 bytes shift
    // right by 2 to 480 frames and the 2 spare bytes are dropped; 6-byte frames take the division.
    if ((cbFrame & (cbFrame - 1)) == 0) {
        return cb >> korvo::pcm::CountTrailingZeros(static_cast<uint32_t>(cbFrame));
    }
    return cb / cbFrame;
}

// Adds nothing: a steady gain that leaves no trace in these samples.
bool AddsNothing(pcm::PcmGain from, pcm::PcmGain to, int cbSample) {
    // Comparing the two gains matters: a ramp down to silence ends at a vanishing gain but still
    // has a fade-out to mix.
    return from == to && pcm::GainVanishes(to, cbSample);
}

// Runs mix(pbIn, iFirstFrame, cFrames) over the input's frames in blocks
// converted into the output's format on the stack, so that a conversion
// needs neither memory of its own nor any state between calls.
template <class TMix>
void ForEachConvertedBlock(const pcm::CPcmConversion& conversion, const BYTE* pbIn, size_t cFrames,
                           TMix mix) {
    alignas(32) uint8_t block[pcm::CPcmConversion::kBlockBytes];
    // Must be at least 1, or the loop below would not advance.
    const size_t cPerBlock = conversion.FramesPerBlock();
    const size_t cbInFrame = static_cast<size_t>(conversion.Input().cbFrame);
    for (size_t iFrame = 0; iFrame < cFrames; iFrame += cPerBlock) {
        // The last block takes what is left: 1000 frames at 256 a block run as 256, 256, 256 and
        // 232.
        const size_t cBlock = cFrames - iFrame < cPerBlock ? cFrames - iFrame : cPerBlock;
        conversion.Convert(pbIn + iFrame * cbInFrame, block, cBlock);
        mix(block, iFrame, cBlock);
    }
}

}  // namespace

// Inputs start at unity and unmuted. With kNoBufferYet as the applied gain, a gain set before the
// first buffer takes effect without a ramp.
CPcmMixer::CPcmMixer(Mode mode) : m_mode(mode) {
    for (LONG i = 0; i < kMixInputs; ++i) {
        m_aGain[i].store(pcm::PackGain(pcm::kUnityGain), std::memory_order_relaxed);
        m_abMute[i].store(false, std::memory_order_relaxed);
        m_aPeak[i].store(0, std::memory_order_relaxed);
        m_aApplied[i].store(kNoBufferYet, std::memory_order_relaxed);
    }
}

CPcmMixer::~CPcmMixer() = default;

HRESULT CPcmMixer::Create(const WAVEFORMATEX* pOutputFormat, CPcmMixer** ppMixer) {
    // A maximum of 0 skips the reservation of memory for the sum.
    return Create(pOutputFormat, Mode::kExactSum, 0, ppMixer);
}

HRESULT CPcmMixer::Create(const WAVEFORMATEX* pOutputFormat, Mode mode, LONG cbMaxOutput,
                          CPcmMixer** ppMixer) {
    if (!ppMixer) {
        return E_POINTER;
    }
    *ppMixer = nullptr;
    pcm::PcmLayout layout;
    // A null format is allowed: MixBuffer then parses the one that comes with each call. The sign
    // of cbMaxOutput is checked here because it is cast to size_t below.
    if ((pOutputFormat &&
         !pcm::ParsePcmFormat(reinterpret_cast<const uint8_t*>(pOutputFormat), &layout)) ||
        cbMaxOutput < 0 || (mode != Mode::kExactSum && mode != Mode::kSequential)) {
        return E_INVALIDARG;
    }
    CPcmMixer* pMixer = new (std::nothrow) CPcmMixer(mode);
    if (!pMixer) {
        return E_OUTOFMEMORY;
    }
    if (mode == Mode::kExactSum) {
        pMixer->m_pExact.reset(new (std::nothrow) pcm::CExactSum());
        // Reserves by samples, not bytes: 17640 bytes of 16-bit output make 8820. The test of
        // pOutputFormat comes first because without a format cbSample is 0 and the division would
        // fail.
        if (!pMixer->m_pExact || (pOutputFormat && cbMaxOutput > 0 &&
                                  !pMixer->m_pExact->Reserve(
                                      layout.cbSample, static_cast<size_t>(cbMaxOutput) /
                                                           static_cast<size_t>(layout.cbSample)))) {
            // No reference has been handed out yet, so the object is deleted directly.
            delete pMixer;
            return E_OUTOFMEMORY;
        }
    }
    if (pOutputFormat) {
        pMixer->m_cbSample = layout.cbSample;
        pMixer->m_cChannels = layout.cChannels;
        pMixer->m_cbFrame = layout.cbFrame;
        pMixer->m_dwChannelMask = layout.dwChannelMask;
        // Kept for SetInputFormat, which refuses any other rate.
        pMixer->m_nSamplesPerSec = pOutputFormat->nSamplesPerSec;
    }
    *ppMixer = pMixer;
    return S_OK;
}

pcm::PcmLayout CPcmMixer::OutputLayout() const {
    pcm::PcmLayout layout;
    layout.cbSample = m_cbSample;
    layout.cChannels = m_cChannels;
    layout.cbFrame = m_cbFrame;
    layout.dwChannelMask = m_dwChannelMask;
    return layout;
}

STDMETHODIMP CPcmMixer::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    // Both interfaces get the same pointer, as COM requires of IUnknown so that callers can
    // compare identities.
    if (riid == IID_IUnknown || riid == IID_IMixBufferCallback) {
        *ppv = static_cast<IMixBufferCallback*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CPcmMixer::AddRef() {
    // Relaxed is enough: the caller already holds a reference, so the object cannot go away
    // meanwhile.
    return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1;
}

STDMETHODIMP_(ULONG) CPcmMixer::Release() {
    // acq_rel: the deleting thread sees every other owner's last use.
    const ULONG cRef = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (cRef == 0) {
        delete this;
    }
    return cRef;
}

STDMETHODIMP CPcmMixer::MixBuffer(BYTE* pbMixData, LONG cbMixData, LONG iMixInput, BYTE* pbOutput,
                                  BYTE* pbWaveFormat, LONG cbOutput) {
    if (!pbMixData || !pbOutput) {
        return E_POINTER;
    }
    // The sizes are cast to unsigned below, where a negative one would become a huge frame count.
    if (cbMixData < 0 || cbOutput < 0) {
        return E_INVALIDARG;
    }
    pcm::PcmLayout out;
    // A format fixed at creation wins, and pbWaveFormat is then not looked at.
    if (m_cbFrame != 0) {
        out = OutputLayout();
    } else if (!pbWaveFormat) {
        return E_POINTER;
    } else if (!pcm::ParsePcmFormat(pbWaveFormat, &out)) {
        return E_INVALIDARG;
    }

    // An input number outside the table is still mixed, at unity gain and without conversion, mute
    // or metering.
    const bool bControlled = iMixInput >= 0 && iMixInput < kMixInputs;
    const pcm::CPcmConversion* const pConversion =
        bControlled ? m_apConversion[iMixInput].get() : nullptr;
    const int cbInFrame = pConversion ? pConversion->Input().cbFrame : out.cbFrame;
    const size_t cFramesMix =
        FramesIn(static_cast<uint32_t>(cbMixData), static_cast<uint32_t>(cbInFrame));
    const size_t cFramesOut =
        FramesIn(static_cast<uint32_t>(cbOutput), static_cast<uint32_t>(out.cbFrame));
    // Each side is counted in its own frame size. With 4-byte input frames and 8-byte output
    // frames, 1920 input bytes hold 480 frames and 3200 output bytes hold 400, so 400 are mixed.
    const size_t cFrames = cFramesMix < cFramesOut ? cFramesMix : cFramesOut;

    // The gain this buffer ramps to, and the one it ramps from: the last
    // buffer's, or the same before the first buffer.
    pcm::PcmGain to = pcm::kUnityGain;
    pcm::PcmGain from = to;
    if (bControlled) {
        // Mute only replaces the target gain, so muting and unmuting ramp over one buffer like any
        // gain change, and the level in m_aGain survives.
        to = m_abMute[iMixInput].load(std::memory_order_relaxed)
                 ? pcm::kSilentGain
                 : pcm::UnpackGain(m_aGain[iMixInput].load(std::memory_order_relaxed));
        const uint32_t applied = m_aApplied[iMixInput].load(std::memory_order_relaxed);
        // No packed gain can equal kNoBufferYet: a shift is at most 62, so the upper 16 bits stay
        // far below 0xFFFF.
        from = applied == kNoBufferYet ? to : pcm::UnpackGain(applied);
        // A call without a whole frame must not use up the ramp; the next real buffer still starts
        // from the old gain.
        if (cFrames != 0) {
            m_aApplied[iMixInput].store(pcm::PackGain(to), std::memory_order_relaxed);
        }
    }
    if (bControlled && m_bMeterPeaks.load(std::memory_order_relaxed)) {
        // Before gain and mute, in the input's own format: the meter shows
        // what the input delivers.
        const pcm::PcmLayout& in = pConversion ? pConversion->Input() : out;
        MeterPeak(iMixInput, in.cbSample, pbMixData, cFrames * static_cast<size_t>(in.cChannels));
    }
    if (m_mode == Mode::kSequential) {
        return MixSequential(pbMixData, pConversion, out, pbOutput, static_cast<size_t>(cbOutput),
                             cFrames, from, to);
    }
    return MixExact(pbMixData, pConversion, out, iMixInput, pbOutput, static_cast<size_t>(cbOutput),
                    cFrames, from, to);
}

HRESULT CPcmMixer::MixSequential(const BYTE* pbMixData, const pcm::CPcmConversion* pConversion,
                                 const pcm::PcmLayout& out, BYTE* pbOutput, size_t cbOutput,
                                 size_t cFrames, const pcm::PcmGain& from, const pcm::PcmGain& to) {
    // The filter clears the output to zero bytes before the first call of a
    // pass; for unsigned 8-bit samples that is full negative scale, not
    // silence. An all-zero 8-bit buffer is taken to be that fresh buffer (no
    // real mix leaves every sample at the negative limit), and silenced
    // whole, mixed range or not, muted input or not.
    if (out.cbSample == 1 && IsAllZero(pbOutput, cbOutput)) {
        std::memset(pbOutput, kSilence8, cbOutput);
    }
    // This return has to come after the silencing above, or a muted first input would leave an
    // 8-bit buffer at full negative scale. S_FALSE tells the caller that no input was added.
    if (cFrames == 0 || AddsNothing(from, to, out.cbSample)) {
        return S_FALSE;
    }
    const int cbSample = out.cbSample;
    const int cChannels = out.cChannels;
    std::optional<pcm::CPcmRamp> ramp;
    if (from != to) {
        // The ramp spans the whole buffer, not one converted block, so the blocks below join
        // without a step in gain.
        ramp.emplace(from, to, cFrames);
    }
    size_t cClipped = 0;
    // Adds one block at its place in the output. Blocks arrive in the input's order, and
    // iFirstFrame tells the ramp where each begins.
    auto mix = [&](const uint8_t* pbIn, size_t iFirstFrame, size_t cBlock) {
        uint8_t* const pbOut = pbOutput + iFirstFrame * static_cast<size_t>(out.cbFrame);
        cClipped += ramp ? pcm::MixSamplesRamp(cbSample, pbIn, pbOut, cBlock, cChannels, &*ramp,
                                               iFirstFrame)
                         : pcm::MixSamples(cbSample, pbIn, pbOut,
                                           cBlock * static_cast<size_t>(cChannels), to);
    };
    if (pConversion) {
        ForEachConvertedBlock(*pConversion, pbMixData, cFrames, mix);
    } else {
        mix(pbMixData, 0, cFrames);
    }
    // Spares the usual call without clipping an atomic write to a shared counter.
    if (cClipped != 0) {
        m_cClipped.fetch_add(cClipped, std::memory_order_relaxed);
    }
    return S_OK;
}

// Adds the input to the pass's running sum and writes the result to the output. While IsClean()
// holds, the output itself carries the sum and the faster in-place add is tried; a ramp, or a
// sample that this add stops at, moves the call to the wide sums through Widen. BeginCall must
// come first, as it decides whether a new pass starts, and EndCall last, as it returns the clipped
// total to show.
HRESULT CPcmMixer::MixExact(const BYTE* pbMixData, const pcm::CPcmConversion* pConversion,
                            const pcm::PcmLayout& out, LONG iMixInput, BYTE* pbOutput,
                            size_t cbOutput, size_t cFrames, const pcm::PcmGain& from,
                            const pcm::PcmGain& to) {
    const int cbSample = out.cbSample;
    const int cChannels = out.cChannels;
    const size_t cSamples = cFrames * static_cast<size_t>(cChannels);
    bool bNewPass = false;
    if (!m_pExact->BeginCall(iMixInput, pbOutput, cbOutput, out, cSamples, &bNewPass)) {
        return E_OUTOFMEMORY;
    }
    // The previous pass's count must be moved to the lasting total before ShowPassClipped replaces
    // it. If that pass clipped 5 samples and this one 2, the reader sees 7; without this step the
    // 5 would be lost.
    if (bNewPass) {
        EndPass();
    }
    pcm::CExactSum& exact = *m_pExact;
    const pcm::SumView sum = exact.Sum();
    const bool bAdds = cFrames != 0 && !AddsNothing(from, to, cbSample);
    size_t cSaturated = 0;
    // On the clean path in a running pass neither branch below applies, because the output already
    // shows the sum.
    if (!bAdds) {
        // The output shows the sum all the same (for a new pass: silence).
        if (!exact.IsClean()) {
            cSaturated = pcm::StoreSum(cbSample, sum, pbOutput, cSamples, bNewPass);
        } else if (bNewPass) {
            std::memset(pbOutput, 0, cSamples * static_cast<size_t>(cbSample));
        }
    } else {
        std::optional<pcm::CPcmRamp> ramp;
        if (from != to) {
            ramp.emplace(from, to, cFrames);
            // The ramp kernel works on the wide sums, so the clean path is left before the first
            // block. Nothing of this call is in the output yet, hence position 0 and no call to
            // keep.
            if (exact.IsClean()) {
                exact.Widen(pbOutput, 0, cSamples, bNewPass, /*bKeepCall=*/false);
            }
        }
        // Where the kernels take their sums from; a call that leaves the
        // clean path goes on from what the output holds.
        pcm::SumStart start = bNewPass ? pcm::SumStart::kStore : pcm::SumStart::kAdd;
        auto mix = [&](const uint8_t* pbIn, size_t iFirstFrame, size_t cBlock) {
            const size_t iFirstSample = iFirstFrame * static_cast<size_t>(cChannels);
            const size_t cBlockSamples = cBlock * static_cast<size_t>(cChannels);
            uint8_t* pbOut = pbOutput + iFirstSample * static_cast<size_t>(cbSample);
            pcm::SumView blockSum = sum.At(iFirstSample);
            if (ramp) {
                cSaturated += pcm::MixRampIntoSum(cbSample, pbIn, blockSum, pbOut, cBlock,
                                                  cChannels, &*ramp, iFirstFrame, bNewPass);
                return;
            }
            size_t cDone = 0;
            if (exact.IsClean()) {
                // Returns how many leading samples it finished. If it stops at 100 of 480, Widen
                // is told that position and MixIntoSum takes the remaining 380, so no sample is
                // added twice.
                cDone = pcm::AddWhileInRange16(pbIn, pbOut, cBlockSamples, to, bNewPass);
                if (cDone == cBlockSamples) {
                    return;
                }
                exact.Widen(pbOutput, iFirstSample + cDone, cSamples, bNewPass,
                            /*bKeepCall=*/true);
                // start is captured by reference, so the blocks that follow go on from the output
                // too. A new pass keeps kStore, since its output held nothing to add to.
                if (!bNewPass) {
                    start = pcm::SumStart::kFromOutput;
                }
            }
            const size_t cbDone = cDone * static_cast<size_t>(cbSample);
            cSaturated += pcm::MixIntoSum(cbSample, pbIn + cbDone, blockSum.At(cDone),
                                          pbOut + cbDone, cBlockSamples - cDone, to, start);
        };
        if (pConversion) {
            ForEachConvertedBlock(*pConversion, pbMixData, cFrames, mix);
        } else {
            mix(pbMixData, 0, cFrames);
        }
    }
    ShowPassClipped(
        m_pExact->EndCall(iMixInput, pbOutput, cbOutput, cSamples, bNewPass, cSaturated));
    // The output has been brought up to date in both cases; S_FALSE says that this input
    // contributed nothing.
    return bAdds ? S_OK : S_FALSE;
}

// Publishes a pass's clipped total less what ResetClippedSamples has already handed out. Say 10
// are shown and a reset takes them; when the total reaches 12 the exchange finds 0 instead of 10,
// m_cPassTaken becomes 10, and the second turn shows 2.
void CPcmMixer::ShowPassClipped(uint64_t cPass) {
    uint64_t shown = m_cPassShown;
    for (;;) {
        // A total that falls below what was taken shows 0; the plain difference would wrap to a
        // huge count.
        const uint64_t wanted = cPass > m_cPassTaken ? cPass - m_cPassTaken : 0;
        if (wanted == shown) {
            return;
        }
        // The strong form is needed: a weak exchange may fail for no reason, and a failure is read
        // here as a reset.
        if (m_cPassClipped.compare_exchange_strong(shown, wanted, std::memory_order_relaxed)) {
            m_cPassShown = wanted;
            return;
        }
        // Only ResetClippedSamples changes the value behind our back, to 0,
        // having handed out what we showed.
        m_cPassTaken += m_cPassShown;
        m_cPassShown = 0;
        shown = 0;
    }
}

// Moves the pass's shown count into the lasting total and starts the bookkeeping afresh. The
// exchange reads and clears in one step, so a reset on another thread cannot hand out the same
// samples again.
void CPcmMixer::EndPass() {
    const uint64_t cPass = m_cPassClipped.exchange(0, std::memory_order_relaxed);
    if (cPass != 0) {
        m_cClipped.fetch_add(cPass, std::memory_order_relaxed);
    }
    m_cPassShown = 0;
    m_cPassTaken = 0;
}

// Sets the format an input delivers when it differs from the output's. The old conversion is
// replaced in the last step, so a failed call leaves it in force. The pointer is swapped without
// synchronisation, so call this while no buffer is being mixed.
HRESULT CPcmMixer::SetInputFormat(LONG iMixInput, const WAVEFORMATEX* pFormat) {
    if (iMixInput < 0 || iMixInput >= kMixInputs) {
        return E_INVALIDARG;
    }
    // A conversion needs a fixed target, so the mixer must have been created with an output
    // format.
    if (m_cbFrame == 0) {
        return E_UNEXPECTED;
    }
    // Without a conversion the input is read as being in the output's format.
    if (!pFormat) {
        m_apConversion[iMixInput].reset();
        return S_OK;
    }
    pcm::PcmLayout in;
    // Conversion changes the sample layout, not the rate, so both sides must run at the same one.
    if (!pcm::ParsePcmFormat(reinterpret_cast<const uint8_t*>(pFormat), &in) ||
        pFormat->nSamplesPerSec != m_nSamplesPerSec) {
        return E_INVALIDARG;
    }
    std::unique_ptr<pcm::CPcmConversion> pConversion(new (std::nothrow) pcm::CPcmConversion());
    if (!pConversion) {
        return E_OUTOFMEMORY;
    }
    if (!pConversion->Init(in, OutputLayout())) {
        // Init reports just success or failure. An output frame larger than a whole block can
        // never be converted and is the caller's error; other failures are reported as lack of
        // memory.
        return static_cast<size_t>(m_cbFrame) > pcm::CPcmConversion::kBlockBytes ? E_INVALIDARG
                                                                                 : E_OUTOFMEMORY;
    }
    // With equal formats MixBuffer can mix straight from the input and skip the copy through the
    // block.
    if (pConversion->IsIdentity()) {
        pConversion.reset();
    }
    m_apConversion[iMixInput] = std::move(pConversion);
    return S_OK;
}

// Prepares for a new stream: the open pass's clipped count joins the lasting total, the sum is
// forgotten, and each input's next buffer applies its gain at once. Gains, mutes, conversions and
// peaks stay.
void CPcmMixer::Reset() {
    if (m_pExact) {
        EndPass();
        m_pExact->Forget();
    }
    for (auto& applied : m_aApplied) {
        applied.store(kNoBufferYet, std::memory_order_relaxed);
    }
}

// Refuses NaN, which GainFromDb would turn into silence. Levels above the maximum are stored as
// the maximum, so +20 dB reads back as about +18.
HRESULT CPcmMixer::SetGain(LONG iMixInput, double dB) {
    if (iMixInput < 0 || iMixInput >= kMixInputs || std::isnan(dB)) {
        return E_INVALIDARG;
    }
    m_aGain[iMixInput].store(pcm::PackGain(pcm::GainFromDb(dB)), std::memory_order_relaxed);
    return S_OK;
}

// Gives the level that was set, even while the input is muted or has yet to ramp to it. It is
// converted back from the stored gain, so -6 dB, kept as 16423 / 2^15, reads as about -5.99995.
HRESULT CPcmMixer::GetGain(LONG iMixInput, double* pdB) const {
    if (!pdB) {
        return E_POINTER;
    }
    if (iMixInput < 0 || iMixInput >= kMixInputs) {
        return E_INVALIDARG;
    }
    *pdB = pcm::DbFromGain(pcm::UnpackGain(m_aGain[iMixInput].load(std::memory_order_relaxed)));
    return S_OK;
}

HRESULT CPcmMixer::SetMute(LONG iMixInput, bool bMute) {
    if (iMixInput < 0 || iMixInput >= kMixInputs) {
        return E_INVALIDARG;
    }
    m_abMute[iMixInput].store(bMute, std::memory_order_relaxed);
    return S_OK;
}

HRESULT CPcmMixer::GetMute(LONG iMixInput, bool* pbMute) const {
    if (!pbMute) {
        return E_POINTER;
    }
    if (iMixInput < 0 || iMixInput >= kMixInputs) {
        return E_INVALIDARG;
    }
    *pbMute = m_abMute[iMixInput].load(std::memory_order_relaxed);
    return S_OK;
}

// Adds the finished passes, or sequential mixing, to what the current exact pass shows.
ULONGLONG CPcmMixer::GetClippedSamples() const {
    return m_cClipped.load(std::memory_order_relaxed) +
           m_cPassClipped.load(std::memory_order_relaxed);
}

ULONGLONG CPcmMixer::ResetClippedSamples() {
    const uint64_t cDone = m_cClipped.exchange(0, std::memory_order_relaxed);
    // Leaves 0 behind, from which ShowPassClipped learns that its shown count was taken.
    return cDone + m_cPassClipped.exchange(0, std::memory_order_relaxed);
}

// Switching off keeps the last peaks readable until ResetPeakLevels clears them.
void CPcmMixer::SetPeakMetering(bool bOn) {
    m_bMeterPeaks.store(bOn, std::memory_order_relaxed);
}

HRESULT CPcmMixer::GetPeakLevel(LONG iMixInput, double* pPeak) const {
    if (!pPeak) {
        return E_POINTER;
    }
    if (iMixInput < 0 || iMixInput >= kMixInputs) {
        return E_INVALIDARG;
    }
    *pPeak = m_aPeak[iMixInput].load(std::memory_order_relaxed) / 2147483648.0;
    return S_OK;
}

void CPcmMixer::ResetPeakLevels() {
    for (std::atomic<uint32_t>& peak : m_aPeak) {
        peak.store(0, std::memory_order_relaxed);
    }
}

// Scales the block's peak so that widths compare alike: a 16-bit magnitude of 16384 shifts left by
// 16 to 2^30, which GetPeakLevel reports as 0.5. Even the most negative sample fits, as 32768
// becomes exactly 2^31.
void CPcmMixer::MeterPeak(LONG iMixInput, int cbSample, const BYTE* pb, size_t cSamples) {
    // Full scale of every width lands on 2^31.
    const uint32_t peak = pcm::PeakMagnitude(cbSample, pb, cSamples, 0) << (32 - 8 * cbSample);
    // Raised only, so that a reset in between or another filter's thread on
    // the same input loses nothing; the exchange runs only when the peak
    // grows.
    std::atomic<uint32_t>& stored = m_aPeak[iMixInput];
    uint32_t seen = stored.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends as soon as another thread has stored a peak
    // at least as high. A spurious failure just costs another turn.
    while (peak > seen && !stored.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
    }
}
