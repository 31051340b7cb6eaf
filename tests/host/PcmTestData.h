// Test data for the mixing kit's tests: seeded random sample bytes,
// little-endian sample access and wave format blocks written independently
// of the kit, and the mixer's creation and calls as the tests make them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "korvo/pcm_mixer.h"

namespace korvo_test {

using Bytes = std::vector<uint8_t>;

inline std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t cb) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<uint8_t> bytes(cb);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(byte(rng));
    }
    return bytes;
}

inline int16_t Read16(const uint8_t* p) {
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline void Write16(uint8_t* p, int v) {
    p[0] = static_cast<uint8_t>(v & 0xff);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xff);
}

// Little-endian signed sample of cb bytes; 8-bit samples are offset by 128.
inline void EncodeSample(int cb, int64_t value, uint8_t* p) {
    if (cb == 1) {
        p[0] = static_cast<uint8_t>(value + 128);
        return;
    }
    const uint64_t u = static_cast<uint64_t>(value);
    for (int i = 0; i < cb; ++i) {
        p[i] = static_cast<uint8_t>(u >> (8 * i));
    }
}

inline int64_t DecodeSample(int cb, const uint8_t* p) {
    if (cb == 1) {
        return int64_t{p[0]} - 128;
    }
    uint64_t u = 0;
    for (int i = 0; i < cb; ++i) {
        u |= uint64_t{p[i]} << (8 * i);
    }
    const uint64_t sign = uint64_t{1} << (8 * cb - 1);
    return static_cast<int64_t>(u ^ sign) - static_cast<int64_t>(sign);
}

inline int64_t SampleMin(int cb) {
    return -(int64_t{1} << (8 * cb - 1));
}

inline int64_t SampleMax(int cb) {
    return (int64_t{1} << (8 * cb - 1)) - 1;
}

// Signed samples as bytes of width cb.
inline Bytes Encode(int cb, const std::vector<int64_t>& samples) {
    Bytes out(samples.size() * static_cast<size_t>(cb));
    for (size_t i = 0; i < samples.size(); ++i) {
        EncodeSample(cb, samples[i], &out[i * static_cast<size_t>(cb)]);
    }
    return out;
}

inline std::vector<int64_t> Decode(int cb, const Bytes& bytes) {
    std::vector<int64_t> samples(bytes.size() / static_cast<size_t>(cb));
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = DecodeSample(cb, &bytes[i * static_cast<size_t>(cb)]);
    }
    return samples;
}

constexpr WORD kFormatPcm = 1;
constexpr WORD kFormatFloat = 3;

inline WAVEFORMATEX MakeFormat(WORD wBitsPerSample, WORD nChannels, WORD wFormatTag = kFormatPcm,
                               DWORD nSamplesPerSec = 44100) {
    WAVEFORMATEX wfx = {};
    wfx.wFormatTag = wFormatTag;
    wfx.nChannels = nChannels;
    wfx.nSamplesPerSec = nSamplesPerSec;
    wfx.wBitsPerSample = wBitsPerSample;
    wfx.nBlockAlign = static_cast<WORD>(nChannels * wBitsPerSample / 8);
    wfx.nAvgBytesPerSec = wfx.nSamplesPerSec * wfx.nBlockAlign;
    return wfx;
}

// A WAVE_FORMAT_EXTENSIBLE block of integer PCM with a speaker mask, laid
// out byte by byte: 40 bytes, cbSize 22.
struct ExtensibleFormat {
    alignas(8) uint8_t bytes[40] = {};

    ExtensibleFormat(WORD wBitsPerSample, WORD nChannels, DWORD dwChannelMask,
                     DWORD nSamplesPerSec = 44100) {
        WAVEFORMATEX wfx = MakeFormat(wBitsPerSample, nChannels, 0xFFFE, nSamplesPerSec);
        wfx.cbSize = 22;
        std::memcpy(bytes, &wfx, 18);
        Put(18, wBitsPerSample, 2);
        Put(20, dwChannelMask, 4);
        const uint8_t pcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        std::memcpy(bytes + 24, pcm, sizeof(pcm));
    }
    const WAVEFORMATEX* Get() const { return reinterpret_cast<const WAVEFORMATEX*>(bytes); }

private:
    void Put(int at, uint32_t v, int cb) {
        for (int i = 0; i < cb; ++i) {
            bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
    }
};

struct ReleaseMixer {
    void operator()(CPcmMixer* p) const { p->Release(); }
};
using MixerPtr = std::unique_ptr<CPcmMixer, ReleaseMixer>;

inline MixerPtr CreateMixer(const WAVEFORMATEX* pwfx,
                            CPcmMixer::Mode mode = CPcmMixer::Mode::kExactSum,
                            LONG cbMaxOutput = 0) {
    CPcmMixer* p = nullptr;
    return CPcmMixer::Create(pwfx, mode, cbMaxOutput, &p) == S_OK ? MixerPtr(p) : MixerPtr();
}

// An empty vector may have no data pointer; the mixer answers E_POINTER for
// that whatever the length, so empty buffers get a valid one.
inline HRESULT Mix(CPcmMixer* pMixer, const Bytes& mix, LONG iInput, Bytes& out,
                   BYTE* pbFormat = nullptr) {
    static BYTE unused[2] = {};
    return pMixer->MixBuffer(
        mix.empty() ? &unused[0] : const_cast<BYTE*>(mix.data()), static_cast<LONG>(mix.size()),
        iInput, out.empty() ? &unused[1] : out.data(), pbFormat, static_cast<LONG>(out.size()));
}

}  // namespace korvo_test
