#include "host/pcm/PcmMixer.h"

#include <cmath>
#include <cstring>
#include <new>

#include "host/pcm/CompilerSupport.h"
#include "host/pcm/PcmKernels.h"
#include "host/pcm/PcmPeak.h"

namespace pcm = korvo::pcm;

namespace {

constexpr uint8_t kSilence8 = 0x80;

// The streaming path must not take a lock, not even one hidden in an atomic.
static_assert(std::atomic<uint64_t>::is_always_lock_free, "clipped count needs a lock");
static_assert(std::atomic<int32_t>::is_always_lock_free, "gain needs a lock");
static_assert(std::atomic<bool>::is_always_lock_free, "mute needs a lock");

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
    if ((cbFrame & (cbFrame - 1)) == 0) {
        return cb >> korvo::pcm::CountTrailingZeros(static_cast<uint32_t>(cbFrame));
    }
    return cb / cbFrame;
}

}  // namespace

CPcmMixer::CPcmMixer() {
    for (LONG i = 0; i < kMixInputs; ++i) {
        m_aGain[i].store(pcm::kUnityGain, std::memory_order_relaxed);
        m_abMute[i].store(false, std::memory_order_relaxed);
        m_aPeak[i].store(0, std::memory_order_relaxed);
    }
}

CPcmMixer::~CPcmMixer() = default;

HRESULT CPcmMixer::Create(const WAVEFORMATEX* pOutputFormat, CPcmMixer** ppMixer) {
    if (!ppMixer) {
        return E_POINTER;
    }
    *ppMixer = nullptr;
    pcm::PcmLayout layout;
    if (pOutputFormat &&
        !pcm::ParsePcmFormat(reinterpret_cast<const uint8_t*>(pOutputFormat), &layout)) {
        return E_INVALIDARG;
    }
    CPcmMixer* pMixer = new (std::nothrow) CPcmMixer();
    if (!pMixer) {
        return E_OUTOFMEMORY;
    }
    pMixer->m_cbSample = layout.cbSample;
    pMixer->m_cChannels = layout.cChannels;
    pMixer->m_cbFrame = layout.cbFrame;
    *ppMixer = pMixer;
    return S_OK;
}

STDMETHODIMP CPcmMixer::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown || riid == IID_IMixBufferCallback) {
        *ppv = static_cast<IMixBufferCallback*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CPcmMixer::AddRef() {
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
    if (cbMixData < 0 || cbOutput < 0) {
        return E_INVALIDARG;
    }
    pcm::PcmLayout layout;
    if (m_cbFrame != 0) {
        layout.cbSample = m_cbSample;
        layout.cChannels = m_cChannels;
        layout.cbFrame = m_cbFrame;
    } else if (!pbWaveFormat) {
        return E_POINTER;
    } else if (!pcm::ParsePcmFormat(pbWaveFormat, &layout)) {
        return E_INVALIDARG;
    }

    // The filter clears the output to zero bytes before the first call of a
    // pass; for unsigned 8-bit samples that is full negative scale, not
    // silence. An all-zero 8-bit buffer is taken to be that fresh buffer (no
    // real mix leaves every sample at the negative limit), and silenced
    // whole, mixed range or not, muted input or not.
    if (layout.cbSample == 1 && IsAllZero(pbOutput, static_cast<size_t>(cbOutput))) {
        std::memset(pbOutput, kSilence8, static_cast<size_t>(cbOutput));
    }

    const size_t cFrames =
        FramesIn(static_cast<uint32_t>(cbMixData < cbOutput ? cbMixData : cbOutput),
                 static_cast<uint32_t>(layout.cbFrame));
    const size_t cSamples = cFrames * static_cast<size_t>(layout.cChannels);
    int32_t gain = pcm::kUnityGain;
    if (iMixInput >= 0 && iMixInput < kMixInputs) {
        // Before gain and mute: the meter shows what the input delivers.
        if (m_bMeterPeaks.load(std::memory_order_relaxed)) {
            MeterPeak(iMixInput, layout.cbSample, pbMixData, cSamples);
        }
        if (m_abMute[iMixInput].load(std::memory_order_relaxed)) {
            return S_FALSE;
        }
        gain = m_aGain[iMixInput].load(std::memory_order_relaxed);
    }
    if (gain == 0 || cFrames == 0) {
        return S_FALSE;
    }
    const size_t cClipped = pcm::MixSamples(layout.cbSample, pbMixData, pbOutput, cSamples, gain);
    if (cClipped != 0) {
        m_cClipped.fetch_add(cClipped, std::memory_order_relaxed);
    }
    return S_OK;
}

HRESULT CPcmMixer::SetGain(LONG iMixInput, double dB) {
    if (iMixInput < 0 || iMixInput >= kMixInputs || std::isnan(dB)) {
        return E_INVALIDARG;
    }
    m_aGain[iMixInput].store(pcm::GainFromDb(dB), std::memory_order_relaxed);
    return S_OK;
}

HRESULT CPcmMixer::GetGain(LONG iMixInput, double* pdB) const {
    if (!pdB) {
        return E_POINTER;
    }
    if (iMixInput < 0 || iMixInput >= kMixInputs) {
        return E_INVALIDARG;
    }
    *pdB = pcm::DbFromGain(m_aGain[iMixInput].load(std::memory_order_relaxed));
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

ULONGLONG CPcmMixer::GetClippedSamples() const {
    return m_cClipped.load(std::memory_order_relaxed);
}

ULONGLONG CPcmMixer::ResetClippedSamples() {
    return m_cClipped.exchange(0, std::memory_order_relaxed);
}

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

void CPcmMixer::MeterPeak(LONG iMixInput, int cbSample, const BYTE* pb, size_t cSamples) {
    // Full scale of every width lands on 2^31.
    const uint32_t peak = pcm::PeakMagnitude(cbSample, pb, cSamples, 0) << (32 - 8 * cbSample);
    // Raised only, so that a reset in between or another filter's thread on
    // the same input loses nothing; the exchange runs only when the peak
    // grows.
    std::atomic<uint32_t>& stored = m_aPeak[iMixInput];
    uint32_t seen = stored.load(std::memory_order_relaxed);
    while (peak > seen && !stored.compare_exchange_weak(seen, peak, std::memory_order_relaxed)) {
    }
}
