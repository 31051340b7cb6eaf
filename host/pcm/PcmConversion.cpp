#include "host/pcm/PcmConversion.h"

#include <new>

#include "host/pcm/ConversionKernels.h"
#include "host/pcm/SampleCodec.h"

namespace korvo::pcm {

namespace {

// A sample of kIn bytes as one of kOut bytes: an exact left shift up, an
// arithmetic right shift down.
template <int kIn, int kOut>
int32_t Rescale(int32_t x) {
    if constexpr (kOut > kIn) {
        return static_cast<int32_t>(static_cast<uint32_t>(x) << (8 * (kOut - kIn)));
    } else if constexpr (kOut < kIn) {
        return x >> (8 * (kIn - kOut));
    } else {
        return x;
    }
}

// The sample at p (kIn bytes) as one of kOut bytes. Narrowing to 16 or 8
// bits keeps the top bytes of the sample, which on a little-endian host are
// one load away.
template <int kIn, int kOut>
int32_t ReadRescaled(const uint8_t* p) {
    if constexpr (kLittleEndianHost && kOut == 2 && kIn > 2) {
        return LoadHostOrder<int16_t>(p + kIn - 2);
    } else {
        return Rescale<kIn, kOut>(SampleCodec<kIn>::Read(p));
    }
}

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    // The analyzer cannot know that b, twice a channel count, is never 0.
    // NOLINTNEXTLINE(clang-analyzer-core.UndefinedBinaryOperatorResult)
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The speaker (bit number) of channel iChannel under mask: its iChannel-th
// set bit, or -1 past the last.
int SpeakerOf(uint32_t mask, int iChannel) {
    for (int bit = 0; bit < 32; ++bit) {
        if (mask & (1u << bit)) {
            if (iChannel == 0) {
                return bit;
            }
            --iChannel;
        }
    }
    return -1;
}

int ChannelOfSpeaker(uint32_t mask, int cChannels, int speaker) {
    for (int c = 0; c < cChannels; ++c) {
        if (SpeakerOf(mask, c) == speaker) {
            return c;
        }
    }
    return -1;
}

}  // namespace

bool CPcmConversion::Init(const PcmLayout& in, const PcmLayout& out) {
    if (out.cbFrame <= 0 || static_cast<size_t>(out.cbFrame) > kBlockBytes) {
        return false;
    }
    const bool bMasks = in.dwChannelMask != 0 && out.dwChannelMask != 0;
    Kind kind = Kind::kPick;
    if (in.cChannels == out.cChannels && (!bMasks || in.dwChannelMask == out.dwChannelMask)) {
        kind = Kind::kSame;
    } else if (in.cChannels == 1) {
        kind = Kind::kMonoToAll;
    } else if (out.cChannels == 1) {
        kind = Kind::kAverage;
    }
    std::unique_ptr<int32_t[]> pSource;
    if (kind == Kind::kPick) {
        pSource.reset(new (std::nothrow) int32_t[static_cast<size_t>(out.cChannels)]);
        if (!pSource) {
            return false;
        }
        for (int k = 0; k < out.cChannels; ++k) {
            const int speaker = bMasks ? SpeakerOf(out.dwChannelMask, k) : -1;
            if (speaker >= 0) {
                pSource[k] = ChannelOfSpeaker(in.dwChannelMask, in.cChannels, speaker);
            } else {
                const bool bUnnamed = !bMasks || SpeakerOf(in.dwChannelMask, k) < 0;
                pSource[k] = k < in.cChannels && bUnnamed ? k : -1;
            }
        }
    }
    m_in = in;
    m_out = out;
    m_kind = kind;
    m_pSource = std::move(pSource);
    m_bShuffle = PlanBytes(kind, m_pSource.get(), &m_shuffle, &m_cUnitsPerFrame);
    return true;
}

bool CPcmConversion::PlanBytes(Kind kind, const int32_t* pSource, ShufflePlan* pPlan,
                               int* pcUnitsPerFrame) const {
    // Averages add; mono into stereo has a loop of its own that the
    // compiler vectorises better than a shuffle of 4-byte pieces.
    if (kind == Kind::kAverage || (kind == Kind::kMonoToAll && m_out.cChannels == 2)) {
        return false;
    }
    const int cbIn = m_in.cbSample;
    const int cbOut = m_out.cbSample;
    // A unit is a frame where it fits a shuffle's 16 bytes of output, and a
    // sample, where channels map one to one, otherwise.
    const bool bSamples = kind == Kind::kSame && m_out.cbFrame > ByteMap::kMaxOutBytes;
    ByteMap map;
    map.cbInUnit = bSamples ? cbIn : m_in.cbFrame;
    map.cbOutUnit = bSamples ? cbOut : m_out.cbFrame;
    if (map.cbOutUnit > ByteMap::kMaxOutBytes) {
        return false;
    }
    // The bytes of a value are its sample's bytes, but for the 8-bit offset:
    // an 8-bit sample is its value's byte flipped by 0x80. Widening fills the
    // low bytes with zeros; narrowing drops them.
    const uint8_t outFlip = cbOut == 1 ? 0x80 : 0;
    const int cOutChannels = bSamples ? 1 : m_out.cChannels;
    for (int c = 0; c < cOutChannels; ++c) {
        int source = kind == Kind::kSame && !bSamples ? c : 0;
        if (kind == Kind::kPick) {
            source = pSource[c];
        }
        for (int b = 0; b < cbOut; ++b) {
            const int p = c * cbOut + b;
            const int inByte = b + cbIn - cbOut;  // the input byte of the same weight
            if (source < 0 || inByte < 0) {
                map.aSource[p] = -1;
                map.aFlip[p] = outFlip;
            } else {
                map.aSource[p] = static_cast<int16_t>(source * cbIn + inByte);
                map.aFlip[p] = static_cast<uint8_t>((cbIn == 1 ? 0x80 : 0) ^ outFlip);
            }
        }
    }
    if (!PlanShuffle(map, pPlan)) {
        return false;
    }
    *pcUnitsPerFrame = bSamples ? m_in.cChannels : 1;
    return true;
}

template <int kIn, int kOut>
void CPcmConversion::ConvertAs(const uint8_t* pIn, uint8_t* pOut, size_t cFrames) const {
    using Out = SampleCodec<kOut>;
    const int cIn = m_in.cChannels;
    const int cOut = m_out.cChannels;
    switch (m_kind) {
        case Kind::kSame:
            for (size_t i = 0; i < cFrames * static_cast<size_t>(cOut); ++i) {
                Out::Write(pOut + i * kOut, ReadRescaled<kIn, kOut>(pIn + i * kIn));
            }
            break;
        case Kind::kMonoToAll:
            if (cOut == 2) {
                // The usual case in a loop of its own, which the compiler
                // can vectorise.
                for (size_t f = 0; f < cFrames; ++f) {
                    const int32_t v = ReadRescaled<kIn, kOut>(pIn + f * kIn);
                    Out::Write(pOut + 2 * f * kOut, v);
                    Out::Write(pOut + (2 * f + 1) * kOut, v);
                }
                break;
            }
            for (size_t f = 0; f < cFrames; ++f, pIn += kIn) {
                const int32_t v = ReadRescaled<kIn, kOut>(pIn);
                for (int c = 0; c < cOut; ++c, pOut += kOut) {
                    Out::Write(pOut, v);
                }
            }
            break;
        case Kind::kAverage:
            if (cIn == 2) {
                // floor((a + b + 1) / 2): an arithmetic shift is a floor.
                for (size_t f = 0; f < cFrames; ++f) {
                    const int64_t a = ReadRescaled<kIn, kOut>(pIn + 2 * f * kIn);
                    const int64_t b = ReadRescaled<kIn, kOut>(pIn + (2 * f + 1) * kIn);
                    Out::Write(pOut + f * kOut, static_cast<int32_t>((a + b + 1) >> 1));
                }
                break;
            }
            for (size_t f = 0; f < cFrames; ++f, pOut += kOut) {
                int64_t sum = 0;
                for (int c = 0; c < cIn; ++c, pIn += kIn) {
                    sum += ReadRescaled<kIn, kOut>(pIn);
                }
                // Rounded to the nearest, halves up: floor((2 sum + n) / 2n).
                Out::Write(pOut, static_cast<int32_t>(FloorDiv(2 * sum + cIn, 2 * int64_t{cIn})));
            }
            break;
        case Kind::kPick: {
            // The table in locals: the byte stores below may alias a member.
            const int32_t* const pSource = m_pSource.get();
            const size_t cbInFrame = static_cast<size_t>(kIn * cIn);
            if (cOut == 2 && pSource[0] >= 0 && pSource[1] >= 0) {
                const uint8_t* const pIn0 = pIn + kIn * pSource[0];
                const uint8_t* const pIn1 = pIn + kIn * pSource[1];
                for (size_t f = 0; f < cFrames; ++f) {
                    Out::Write(pOut + 2 * f * kOut, ReadRescaled<kIn, kOut>(pIn0 + f * cbInFrame));
                    Out::Write(pOut + (2 * f + 1) * kOut,
                               ReadRescaled<kIn, kOut>(pIn1 + f * cbInFrame));
                }
                break;
            }
            for (size_t f = 0; f < cFrames; ++f, pIn += cbInFrame) {
                for (int c = 0; c < cOut; ++c, pOut += kOut) {
                    const int32_t src = pSource[c];
                    Out::Write(pOut, src < 0 ? 0 : ReadRescaled<kIn, kOut>(pIn + kIn * src));
                }
            }
            break;
        }
    }
}

void CPcmConversion::Convert(const uint8_t* pIn, uint8_t* pOut, size_t cFrames) const {
    if (m_bShuffle && CurrentKernelSet() == KernelSet::kAvx2) {
        // Whole frames by the shuffle; the last few below, as they straddle
        // the end of a buffer.
        const size_t cUnits = cFrames * static_cast<size_t>(m_cUnitsPerFrame);
        const size_t cUnitsDone = ShuffleUnitsAvx2(m_shuffle, pIn, pOut, cUnits);
        const size_t cDone =
            m_cUnitsPerFrame == 1 ? cUnitsDone : cUnitsDone / static_cast<size_t>(m_cUnitsPerFrame);
        pIn += cDone * static_cast<size_t>(m_in.cbFrame);
        pOut += cDone * static_cast<size_t>(m_out.cbFrame);
        cFrames -= cDone;
    }
    // Every pair of widths, each with its own shifts.
    switch (m_in.cbSample * 4 + m_out.cbSample) {
#define KORVO_CONVERT_CASE(kIn, kOut)             \
    case (kIn)*4 + (kOut):                        \
        ConvertAs<kIn, kOut>(pIn, pOut, cFrames); \
        break;
        KORVO_CONVERT_CASE(1, 1)
        KORVO_CONVERT_CASE(1, 2)
        KORVO_CONVERT_CASE(1, 3)
        KORVO_CONVERT_CASE(1, 4)
        KORVO_CONVERT_CASE(2, 1)
        KORVO_CONVERT_CASE(2, 2)
        KORVO_CONVERT_CASE(2, 3)
        KORVO_CONVERT_CASE(2, 4)
        KORVO_CONVERT_CASE(3, 1)
        KORVO_CONVERT_CASE(3, 2)
        KORVO_CONVERT_CASE(3, 3)
        KORVO_CONVERT_CASE(3, 4)
        KORVO_CONVERT_CASE(4, 1)
        KORVO_CONVERT_CASE(4, 2)
        KORVO_CONVERT_CASE(4, 3)
        KORVO_CONVERT_CASE(4, 4)
#undef KORVO_CONVERT_CASE
        default:
            break;
    }
}

}  // namespace korvo::pcm
