#include "host/pcm/PcmKernels.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "host/pcm/CompilerSupport.h"

#if KORVO_PCM_X86_KERNELS && defined(__i386__)
#include <cpuid.h>
#endif

namespace korvo::pcm {

namespace {

constexpr int64_t kRound = int64_t{1} << (kGainFractionBits - 1);

int32_t ClampGain(int32_t gain) {
    return gain < 0 ? 0 : (gain > kMaxGain ? kMaxGain : gain);
}

// Reads and writes one little-endian sample as a signed value, whatever the
// host's byte order and the buffer's alignment.
template <int kBytes>
struct SampleCodec;

template <>
struct SampleCodec<1> {
    static constexpr int64_t kMin = -128;
    static constexpr int64_t kMax = 127;
    static int32_t Read(const uint8_t* p) { return int32_t{p[0]} - 128; }
    static void Write(uint8_t* p, int32_t v) { p[0] = static_cast<uint8_t>(v + 128); }
};

template <>
struct SampleCodec<2> {
    static constexpr int64_t kMin = INT16_MIN;
    static constexpr int64_t kMax = INT16_MAX;
    static int32_t Read(const uint8_t* p) {
        const uint32_t u = uint32_t{p[0]} | uint32_t{p[1]} << 8;
        return static_cast<int32_t>(u ^ 0x8000u) - 0x8000;
    }
    static void Write(uint8_t* p, int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
    }
};

template <>
struct SampleCodec<3> {
    static constexpr int64_t kMin = -(int64_t{1} << 23);
    static constexpr int64_t kMax = (int64_t{1} << 23) - 1;
    static int32_t Read(const uint8_t* p) {
        const uint32_t u = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
        return static_cast<int32_t>(u ^ 0x800000u) - 0x800000;
    }
    static void Write(uint8_t* p, int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
        p[2] = static_cast<uint8_t>(u >> 16);
    }
};

template <>
struct SampleCodec<4> {
    static constexpr int64_t kMin = INT32_MIN;
    static constexpr int64_t kMax = INT32_MAX;
    static int32_t Read(const uint8_t* p) {
        const uint32_t u =
            uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
        return static_cast<int32_t>(static_cast<int64_t>(u ^ 0x80000000u) - 0x80000000);
    }
    static void Write(uint8_t* p, int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
        p[2] = static_cast<uint8_t>(u >> 16);
        p[3] = static_cast<uint8_t>(u >> 24);
    }
};

template <int kBytes>
size_t MixScalar(const uint8_t* pIn, uint8_t* pOut, size_t cSamples, int32_t gain) {
    using Codec = SampleCodec<kBytes>;
    size_t cClipped = 0;
    for (size_t i = 0; i < cSamples; ++i, pIn += kBytes, pOut += kBytes) {
        // Wide enough for a 32-bit sample times kMaxGain plus a 32-bit sample.
        const int64_t scaled = (int64_t{Codec::Read(pIn)} * gain + kRound) >> kGainFractionBits;
        const int64_t sum = Codec::Read(pOut) + scaled;
        int64_t clamped = sum;
        if (clamped > Codec::kMax) {
            clamped = Codec::kMax;
        } else if (clamped < Codec::kMin) {
            clamped = Codec::kMin;
        }
        cClipped += clamped != sum;
        Codec::Write(pOut, static_cast<int32_t>(clamped));
    }
    return cClipped;
}

uint16_t ReadWord(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// KSDATAFORMAT_SUBTYPE_PCM, {00000001-0000-0010-8000-00AA00389B71}, as the
// 16 bytes a GUID holds in memory.
constexpr uint8_t kSubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

constexpr uint16_t kFormatPcm = 0x0001;
constexpr uint16_t kFormatExtensible = 0xfffe;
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
const bool g_bAvx2 = g_bSse2 && HaveAvx2();

KernelSet BestKernelSet() {
    return g_bAvx2 ? KernelSet::kAvx2 : (g_bSse2 ? KernelSet::kSse2 : KernelSet::kScalar);
}

// What MixSamples uses: the best set, unless a benchmark limited it.
std::atomic<KernelSet> g_kernelSet{BestKernelSet()};
static_assert(std::atomic<KernelSet>::is_always_lock_free, "the kernel choice needs a lock");

}  // namespace

int32_t GainFromDb(double dB) {
    if (std::isnan(dB)) {
        return 0;
    }
    if (dB >= kMaxGainDb) {
        return kMaxGain;
    }
    const double steps = kUnityGain * std::pow(10.0, dB / 20.0);
    if (!(steps >= 0.5)) {
        return 0;
    }
    return ClampGain(static_cast<int32_t>(std::lround(steps)));
}

double DbFromGain(int32_t gain) {
    if (gain <= 0) {
        return -HUGE_VAL;
    }
    return 20.0 * std::log10(static_cast<double>(gain) / kUnityGain);
}

bool ParsePcmFormat(const uint8_t* pbFormat, PcmLayout* pLayout) {
    if (!pbFormat || !pLayout) {
        return false;
    }
    const uint16_t wFormatTag = ReadWord(pbFormat);
    const uint16_t nChannels = ReadWord(pbFormat + 2);
    const uint16_t nBlockAlign = ReadWord(pbFormat + 12);
    const uint16_t wBitsPerSample = ReadWord(pbFormat + 14);
    if (wFormatTag == kFormatExtensible) {
        // cbSize, then wValidBitsPerSample, dwChannelMask and SubFormat.
        if (ReadWord(pbFormat + 16) < kExtensibleExtraBytes) {
            return false;
        }
        const uint16_t wValidBitsPerSample = ReadWord(pbFormat + 18);
        if (wValidBitsPerSample > wBitsPerSample ||
            std::memcmp(pbFormat + 24, kSubtypePcm, sizeof(kSubtypePcm)) != 0) {
            return false;
        }
    } else if (wFormatTag != kFormatPcm) {
        return false;
    }
    if (wBitsPerSample != 8 && wBitsPerSample != 16 && wBitsPerSample != 24 &&
        wBitsPerSample != 32) {
        return false;
    }
    const int cbSample = wBitsPerSample / 8;
    if (nChannels == 0 || nBlockAlign != nChannels * cbSample) {
        return false;
    }
    pLayout->cbSample = cbSample;
    pLayout->cChannels = nChannels;
    pLayout->cbFrame = nBlockAlign;
    return true;
}

size_t MixSamplesScalar(int cbSample, const uint8_t* pIn, uint8_t* pOut, size_t cSamples,
                        int32_t gain) {
    gain = ClampGain(gain);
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

bool HaveSse2() {
    return g_bSse2;
}

KernelSet LimitKernelSet(KernelSet limit) {
    const KernelSet best = BestKernelSet();
    const KernelSet set = limit < best ? limit : best;
    g_kernelSet.store(set, std::memory_order_relaxed);
    return set;
}

size_t MixSamples(int cbSample, const uint8_t* pIn, uint8_t* pOut, size_t cSamples, int32_t gain) {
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
