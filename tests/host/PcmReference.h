// The mixing kit's conversion rules written out plainly, sample by sample,
// for tests to compute expected mixes from: how an input frame becomes an
// output frame of another channel count and sample width.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace korvo_test {

struct Format {
    int cb;  // bytes per sample
    int channels;
    uint32_t mask;  // the speakers, 0 for none (a plain WAVEFORMATEX)
};

// The speaker bits of a mask in channel order.
inline std::vector<int> Speakers(uint32_t mask) {
    std::vector<int> speakers;
    for (int bit = 0; bit < 32; ++bit) {
        if (mask >> bit & 1) {
            speakers.push_back(bit);
        }
    }
    return speakers;
}

inline int64_t Rescale(int64_t x, int cbIn, int cbOut) {
    const int shift = 8 * (cbOut - cbIn);
    if (shift >= 0) {
        return x * (int64_t{1} << shift);
    }
    return static_cast<int64_t>(std::floor(static_cast<double>(x) / std::ldexp(1.0, -shift)));
}

// Output channel c of one frame, from the input frame's samples, by the
// kit's rules.
inline int64_t Reference(const std::vector<int64_t>& frame, const Format& in, const Format& out,
                         int c) {
    const bool bMasks = in.mask != 0 && out.mask != 0;
    if (in.channels == out.channels && (!bMasks || in.mask == out.mask)) {
        return Rescale(frame[static_cast<size_t>(c)], in.cb, out.cb);
    }
    if (in.channels == 1) {
        return Rescale(frame[0], in.cb, out.cb);
    }
    if (out.channels == 1) {
        double sum = 0;
        for (int64_t x : frame) {
            sum += static_cast<double>(Rescale(x, in.cb, out.cb));
        }
        return static_cast<int64_t>(std::floor(sum / in.channels + 0.5));
    }
    int source = c < in.channels ? c : -1;
    if (bMasks) {
        const std::vector<int> inSpeakers = Speakers(in.mask);
        const std::vector<int> outSpeakers = Speakers(out.mask);
        if (static_cast<size_t>(c) < outSpeakers.size()) {
            const auto it = std::find(inSpeakers.begin(), inSpeakers.end(),
                                      outSpeakers[static_cast<size_t>(c)]);
            source = it == inSpeakers.end() ? -1 : static_cast<int>(it - inSpeakers.begin());
        } else if (static_cast<size_t>(c) < inSpeakers.size()) {
            source = -1;  // input channel c has a speaker the output does not name
        }
    }
    // A speaker the input's mask names past its channels has no samples.
    if (source < 0 || source >= in.channels) {
        return 0;
    }
    return Rescale(frame[static_cast<size_t>(source)], in.cb, out.cb);
}

// A whole stream of frames, converted.
inline std::vector<int64_t> ConvertStream(const std::vector<int64_t>& samples, const Format& in,
                                          const Format& out) {
    const size_t cFrames = samples.size() / static_cast<size_t>(in.channels);
    std::vector<int64_t> converted;
    converted.reserve(cFrames * static_cast<size_t>(out.channels));
    for (size_t f = 0; f < cFrames; ++f) {
        const auto first =
            samples.begin() + static_cast<long>(f * static_cast<size_t>(in.channels));
        const std::vector<int64_t> frame(first, first + in.channels);
        for (int c = 0; c < out.channels; ++c) {
            converted.push_back(Reference(frame, in, out, c));
        }
    }
    return converted;
}

}  // namespace korvo_test
