/*
 * Adds scaled PCM samples into an output buffer with saturation, in one scalar loop per sample
 * width, and decides at load time which path serves 16-bit samples. ParsePcmFormat turns a wave
 * format block into the sample width and channel count that the mixing functions work with. Those
 * functions turn the run-time width into a template argument, so that the inner loops do not test
 * it. The shared state is one atomic kernel choice, read with relaxed order because every path
 * gives the same bytes. Its initialiser depends on the two processor flags defined above it, so
 * these three definitions must keep their order.
 */
#include "host/pcm/PcmKernels.h"

#include <atomic>
#include <cstring>

#include "host/pcm/CompilerSupport.h"
#include "host/pcm/SampleCodec.h"

#if KORVO_PCM_X86_KERNELS && defined(__i386__)
#include <cpuid.h>
#endif

namespace korvo::pcm {

namespace {

template <int kBytes>
size_t MixScalar(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain) {
    using Codec = SampleCodec<kBytes>;
    const int64_t mantissa = gain.mantissa;
    const uint32_t shift = gain.shift;
    // The silent gain has shift 0, where shift - 1 would wrap and the shift would be undefined.
    // Otherwise this is half of 2^shift: 8192 for shift 14.
    const int64_t rounding = shift ? int64_t{1} << (shift - 1) : 0;
    size_t cClipped = 0;
    for (size_t i = 0; i < cSamples; ++i, pIn += kBytes, pOut += kBytes) {
        // 64 bits hold a 32-bit sample times a 15-bit mantissa, and the sum.
        const int64_t sum =
            Codec::Read(pOut) + ApplyGain(Codec::Read(pIn), mantissa, shift, rounding);
        const int64_t clamped = Saturate<kBytes>(sum);
        // With 16-bit samples, 30000 + 5000 gives 35000, which is stored as 32767 and counts as
        // one clipped sample.
        cClipped += clamped != sum;
        Codec::Write(pOut, static_cast<int32_t>(clamped));
    }
    return cClipped;
}

// Takes one factor per frame and applies it to all channels of that frame, so that the balance
// between channels holds during the ramp. Begin works out its position from scratch, which lets a
// caller mix one buffer in several blocks: in a ramp of 4 frames, a call with iFirstFrame 2 starts
// with the gain 3/4 of the way.
template <int kBytes>
size_t MixRamp(const uint8_t* pIn, uint8_t* pOut, size_t cFrames, int cChannels, CPcmRamp* pRamp,
               size_t iFirstFrame) {
    using Codec = SampleCodec<kBytes>;
    const uint32_t shift = pRamp->FractionBits();
    const int64_t rounding = pRamp->Rounding();
    size_t cClipped = 0;
    pRamp->Begin(iFirstFrame);
    for (size_t f = 0; f < cFrames; ++f) {
        const int64_t factor = pRamp->Next();
        for (int c = 0; c < cChannels; ++c, pIn += kBytes, pOut += kBytes) {
            const int64_t sum =
                Codec::Read(pOut) + ApplyGain(Codec::Read(pIn), factor, shift, rounding);
            const int64_t clamped = Saturate<kBytes>(sum);
            cClipped += clamped != sum;
            Codec::Write(pOut, static_cast<int32_t>(clamped));
        }
    }
    return cClipped;
}

// Built from single bytes, so that the block needs no alignment and the host's byte order does not
// matter.
uint16_t ReadWord(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// KSDATAFORMAT_SUBTYPE_PCM, {00000001-0000-0010-8000-00AA00389B71}, as the
// 16 bytes a GUID holds in memory.
constexpr uint8_t kSubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

constexpr uint16_t kFormatPcm = 0x0001;
constexpr uint16_t kFormatExtensible = 0xfffe;
// The fields after cbSize: 2 bytes of valid bits, 4 of channel mask and 16 of subformat.
constexpr uint16_t kExtensibleExtraBytes = 22;

bool DetectSse2() {
#if KORVO_PCM_X86_KERNELS && defined(__x86_64__)
    return true;
#elif KORVO_PCM_X86_KERNELS
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (edx & bit_SSE2) != 0;
#else
    return false;
#endif
}

// Decided once at load time, so that the streaming path never runs cpuid or
// a guarded static initialisation.
const bool g_bSse2 = DetectSse2();
// Requires SSE2 as well, because the AVX2 kernel hands its tail to the SSE2 one.
const bool g_bAvx2 = g_bSse2 && HaveAvx2();

KernelSet BestKernelSet() {
    return g_bAvx2 ? KernelSet::kAvx2 : (g_bSse2 ? KernelSet::kSse2 : KernelSet::kScalar);
}

// What MixSamples uses: the best set, unless a benchmark limited it.
std::atomic<KernelSet> g_kernelSet{BestKernelSet()};
static_assert(std::atomic<KernelSet>::is_always_lock_free, "the kernel choice needs a lock");

}  // namespace

bool ParsePcmFormat(const uint8_t* pbFormat, PcmLayout* pLayout) {
    if (!pbFormat || !pLayout) {
        return false;
    }
    const uint16_t wFormatTag = ReadWord(pbFormat);
    const uint16_t nChannels = ReadWord(pbFormat + 2);
    const uint16_t nBlockAlign = ReadWord(pbFormat + 12);
    const uint16_t wBitsPerSample = ReadWord(pbFormat + 14);
    uint32_t dwChannelMask = 0;
    if (wFormatTag == kFormatExtensible) {
        // cbSize, then wValidBitsPerSample, dwChannelMask and SubFormat.
        if (ReadWord(pbFormat + 16) < kExtensibleExtraBytes) {
            return false;
        }
        const uint16_t wValidBitsPerSample = ReadWord(pbFormat + 18);
        // Fewer valid bits than the container holds are accepted but not passed on: 24 valid bits
        // in 32 are mixed as full 32-bit samples.
        if (wValidBitsPerSample > wBitsPerSample ||
            std::memcmp(pbFormat + 24, kSubtypePcm, sizeof(kSubtypePcm)) != 0) {
            return false;
        }
        dwChannelMask = static_cast<uint32_t>(ReadWord(pbFormat + 20)) |
                        static_cast<uint32_t>(ReadWord(pbFormat + 22)) << 16;
    } else if (wFormatTag != kFormatPcm) {
        return false;
    }
    if (wBitsPerSample != 8 && wBitsPerSample != 16 && wBitsPerSample != 24 &&
        wBitsPerSample != 32) {
        return false;
    }
    const int cbSample = wBitsPerSample / 8;
    // The product is an int and cannot wrap to 16 bits: 16384 channels of 4 bytes make 65536,
    // which no nBlockAlign equals.
    if (nChannels == 0 || nBlockAlign != nChannels * cbSample) {
        return false;
    }
    // Written after the last check, so that a refused format leaves the caller's layout as it was.
    pLayout->cbSample = cbSample;
    pLayout->cChannels = nChannels;
    pLayout->cbFrame = nBlockAlign;
    pLayout->dwChannelMask = dwChannelMask;
    return true;
}

size_t MixSamplesScalar(int cbSample, const uint8_t* pIn, uint8_t* pOut, size_t cSamples,
                        PcmGain gain) {
    switch (cbSample) {
        case 1:
            return MixScalar<1>(pIn, pOut, cSamples, gain);
        case 2:
            return MixScalar<2>(pIn, pOut, cSamples, gain);
        case 3:
            return MixScalar<3>(pIn, pOut, cSamples, gain);
        case 4:
            return MixScalar<4>(pIn, pOut, cSamples, gain);
        default:
            return 0;
    }
}

size_t MixSamplesRamp(int cbSample, const uint8_t* pIn, uint8_t* pOut, size_t cFrames,
                      int cChannels, CPcmRamp* pRamp, size_t iFirstFrame) {
    switch (cbSample) {
        case 1:
            return MixRamp<1>(pIn, pOut, cFrames, cChannels, pRamp, iFirstFrame);
        case 2:
            return MixRamp<2>(pIn, pOut, cFrames, cChannels, pRamp, iFirstFrame);
        case 3:
            return MixRamp<3>(pIn, pOut, cFrames, cChannels, pRamp, iFirstFrame);
        case 4:
            return MixRamp<4>(pIn, pOut, cFrames, cChannels, pRamp, iFirstFrame);
        default:
            return 0;
    }
}

bool HaveSse2() {
    return g_bSse2;
}

// The enumerators ascend with speed, so the smaller value is the slower path. Passing kAvx2 lifts
// an earlier limit. A mix already running finishes on the path it loaded.
KernelSet LimitKernelSet(KernelSet limit) {
    const KernelSet best = BestKernelSet();
    const KernelSet set = limit < best ? limit : best;
    g_kernelSet.store(set, std::memory_order_relaxed);
    return set;
}

KernelSet CurrentKernelSet() {
    return g_kernelSet.load(std::memory_order_relaxed);
}

size_t MixSamples(int cbSample, const uint8_t* pIn, uint8_t* pOut, size_t cSamples, PcmGain gain) {
    // Other widths have no vector path here and go straight to the scalar loops, as does a choice
    // of kScalar.
    if (cbSample == 2) {
        switch (g_kernelSet.load(std::memory_order_relaxed)) {
            case KernelSet::kAvx2:
                return MixSamples16Avx2(pIn, pOut, cSamples, gain);
            case KernelSet::kSse2:
                return MixSamples16Sse2(pIn, pOut, cSamples, gain);
            case KernelSet::kScalar:
                break;
        }
    }
    return MixSamplesScalar(cbSample, pIn, pOut, cSamples, gain);
}

}  // namespace korvo::pcm
