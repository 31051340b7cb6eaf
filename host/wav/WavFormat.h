// The format of an integer PCM WAV file, as its 'fmt ' chunk gives it, and
// the words the host tools use to describe formats in messages.
//
// Plain C++ with no platform names, so that it builds and is tested on its own.
#pragma once

#include <cstdint>
#include <string>

// The fields of a PCM WAVEFORMATEX, in its order and with its names, and
// what a WAVE_FORMAT_EXTENSIBLE header adds to them. A stream of integer PCM
// has wFormatTag 1 however its file declared it: the extensible header only
// names the channels' speakers and the bits that carry the signal.
struct WavFormat {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;  // the container: 8, 16, 24 or 32
    // From an extensible header: the speaker positions (ksmedia.h bits) of
    // the channels in order, or 0 when none are given; and the bits of each
    // container that carry the signal, from the top, or 0 for all of them.
    uint32_t dwChannelMask = 0;
    uint16_t wValidBitsPerSample = 0;

    // Equal layouts: the six WAVEFORMATEX fields, which are all a stream's
    // samples depend on; the speaker mask and valid bits are not compared.
    bool operator==(const WavFormat& other) const;
    bool operator!=(const WavFormat& other) const { return !(*this == other); }

    // "44100 Hz, 2 channels, 16-bit".
    std::string Describe() const;
};

// Wave format tags, with the values of mmreg.h.
constexpr uint16_t kWavFormatPcm = 0x0001;
constexpr uint16_t kWavFormatAdpcm = 0x0002;
constexpr uint16_t kWavFormatIeeeFloat = 0x0003;
constexpr uint16_t kWavFormatALaw = 0x0006;
constexpr uint16_t kWavFormatMuLaw = 0x0007;
constexpr uint16_t kWavFormatImaAdpcm = 0x0011;
constexpr uint16_t kWavFormatMpeg = 0x0050;
constexpr uint16_t kWavFormatMp3 = 0x0055;
constexpr uint16_t kWavFormatExtensible = 0xFFFE;

// A consistent integer PCM format: block align and byte rate derived.
WavFormat MakePcmFormat(uint32_t nSamplesPerSec, uint16_t nChannels, uint16_t wBitsPerSample);

// A file of this format needs the WAVE_FORMAT_EXTENSIBLE header: more than two
// channels or more than 16 bits, as Windows asks of such streams.
bool NeedsExtensibleHeader(const WavFormat& format);

// The usual speaker mask for a channel count: front centre for mono; for more
// channels the first ones of the ksmedia.h order (front left, front right,
// front centre, LFE, back left, back right, ...: 0x3 for stereo, 0x3F for
// 5.1, 0xFF for 7.1); 0 beyond the 18 positions that order names.
uint32_t StandardChannelMask(uint16_t nChannels);

// Says how two formats differ ("sample rate 44100 Hz vs 48000 Hz; channels 2
// vs 1"), or returns an empty string when they are equal.
std::string DescribeFormatDifference(const WavFormat& a, const WavFormat& b);

// Name of a wave format tag for messages: "IEEE float", "A-law", ...; unknown
// tags as "format tag 0x1234".
std::string DescribeFormatTag(uint16_t wFormatTag);

// "channel" for one channel, "channels" otherwise.
const char* ChannelsWord(unsigned cChannels);
