// CPcmConversion: how the frames of one mixing input become frames of the
// output's format before they are added.
//
// Channels: a mono input goes to every output channel; a mono output takes
// the average of the input's channels, rounded to the nearest (halves up);
// otherwise, when both formats name their speakers, each output channel takes
// the input channel of its speaker (silence where the input has none), and
// when either does not, output channel k takes input channel k (extra input
// channels are dropped, missing ones are silent). Channels past the speakers
// a mask names take the same channel of the input, if it has none named
// either.
//
// Widths (8, 16, 24, 32 bits; 8-bit samples are unsigned around 128):
// widening is exact, a left shift; narrowing drops the low bits, an
// arithmetic right shift, without dither.
//
// Plain C++ with no platform names. Convert may run on any thread; it
// neither allocates nor locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/pcm/ConversionKernels.h"
#include "host/pcm/PcmKernels.h"

namespace korvo::pcm {

class CPcmConversion {
public:
    // The largest output frame a conversion writes in one block, so that a
    // block fits the stack of the streaming thread.
    static constexpr size_t kBlockBytes = 4096;

    CPcmConversion() = default;
    CPcmConversion(const CPcmConversion&) = delete;
    CPcmConversion& operator=(const CPcmConversion&) = delete;

    // From in to out, both valid layouts (ParsePcmFormat). False, leaving the
    // conversion as it was, when out's frame exceeds kBlockBytes or memory
    // for the channel table runs out.
    bool Init(const PcmLayout& in, const PcmLayout& out);

    const PcmLayout& Input() const { return m_in; }
    const PcmLayout& Output() const { return m_out; }
    // True when the input's samples are the output's as they are.
    bool IsIdentity() const { return m_in.SameSamples(m_out) && m_kind == Kind::kSame; }
    // Output frames per block of kBlockBytes.
    size_t FramesPerBlock() const { return kBlockBytes / static_cast<size_t>(m_out.cbFrame); }

    // Converts cFrames frames of pIn (the input's layout) into pOut
    // (cFrames * Output().cbFrame bytes).
    void Convert(const uint8_t* pIn, uint8_t* pOut, size_t cFrames) const;

private:
    enum class Kind {
        kSame,       // channel k from channel k, as many of them
        kMonoToAll,  // the one input channel to every output channel
        kAverage,    // every input channel into the one output channel
        kPick,       // m_pSource[k] for output channel k, -1 silent
    };

    template <int kIn, int kOut>
    void ConvertAs(const uint8_t* pIn, uint8_t* pOut, size_t cFrames) const;
    // The conversion's byte map, laid out for the shuffle kernel; false for
    // averaging, for mono into stereo and for output units past 16 bytes.
    bool PlanBytes(Kind kind, const int32_t* pSource, ShufflePlan* pPlan,
                   int* pcUnitsPerFrame) const;

    PcmLayout m_in;
    PcmLayout m_out;
    Kind m_kind = Kind::kSame;
    std::unique_ptr<int32_t[]> m_pSource;  // kPick: one entry per output channel
    // The same conversion as a byte shuffle, when m_bShuffle; a unit is a
    // frame, or a sample where a frame exceeds 16 output bytes (kSame only).
    bool m_bShuffle = false;
    int m_cUnitsPerFrame = 1;
    ShufflePlan m_shuffle;
};

}  // namespace korvo::pcm
