/*
 * Builds, compares and describes WAV format blocks. MakePcmFormat derives the block size and byte
 * rate from the three basic values, and the describing functions turn formats, their differences
 * and format tags into short text for people. The functions keep no state between calls.
 */
#include "host/wav/WavFormat.h"

#include <cstdio>

bool WavFormat::operator==(const WavFormat& other) const {
    return wFormatTag == other.wFormatTag && nChannels == other.nChannels &&
           nSamplesPerSec == other.nSamplesPerSec && nAvgBytesPerSec == other.nAvgBytesPerSec &&
           nBlockAlign == other.nBlockAlign && wBitsPerSample == other.wBitsPerSample;
}

std::string WavFormat::Describe() const {
    char text[96];
    std::snprintf(text, sizeof(text), "%lu Hz, %u %s, %u-bit",
                  static_cast<unsigned long>(nSamplesPerSec), nChannels, ChannelsWord(nChannels),
                  wBitsPerSample);
    return text;
}

WavFormat MakePcmFormat(uint32_t nSamplesPerSec, uint16_t nChannels, uint16_t wBitsPerSample) {
    WavFormat format;
    format.wFormatTag = kWavFormatPcm;
    format.nChannels = nChannels;
    format.nSamplesPerSec = nSamplesPerSec;
    format.wBitsPerSample = wBitsPerSample;
    // Bits are rounded up to whole bytes per sample: 20 or 24 bits take 3 bytes, so a stereo frame
    // takes 6. The cast keeps only the low 16 bits of a larger product.
    format.nBlockAlign = static_cast<uint16_t>(nChannels * ((wBitsPerSample + 7) / 8));
    // At 44100 Hz and 6 bytes a frame this is 264600; the product wraps at 2^32.
    format.nAvgBytesPerSec = nSamplesPerSec * format.nBlockAlign;
    return format;
}

bool NeedsExtensibleHeader(const WavFormat& format) {
    return format.nChannels > 2 || format.wBitsPerSample > 16;
}

uint32_t StandardChannelMask(uint16_t nChannels) {
    constexpr uint16_t kNamedPositions = 18;
    constexpr uint32_t kFrontCentre = 0x4;
    if (nChannels == 1) {
        return kFrontCentre;
    }
    // No channels, or more than there are named positions, gives mask 0, which assigns no
    // speakers. The limit also keeps the shift below the width of the type.
    if (nChannels == 0 || nChannels > kNamedPositions) {
        return 0;
    }
    // Sets the lowest nChannels bits: 2 channels give 0x3, 6 give 0x3F.
    return (uint32_t{1} << nChannels) - 1;
}

std::string DescribeFormatDifference(const WavFormat& a, const WavFormat& b) {
    std::string text;
    char part[96];
    auto add = [&](const char* what) {
        if (!text.empty()) {
            text += "; ";
        }
        text += what;
    };
    // Each difference is formatted into part and copied into text by add, so the one buffer can be
    // reused.
    if (a.nSamplesPerSec != b.nSamplesPerSec) {
        std::snprintf(part, sizeof(part), "sample rate %lu Hz vs %lu Hz",
                      static_cast<unsigned long>(a.nSamplesPerSec),
                      static_cast<unsigned long>(b.nSamplesPerSec));
        add(part);
    }
    if (a.nChannels != b.nChannels) {
        std::snprintf(part, sizeof(part), "%u %s vs %u", a.nChannels, ChannelsWord(a.nChannels),
                      b.nChannels);
        add(part);
    }
    if (a.wBitsPerSample != b.wBitsPerSample) {
        std::snprintf(part, sizeof(part), "%u-bit vs %u-bit", a.wBitsPerSample, b.wBitsPerSample);
        add(part);
    }
    // Reached when only the tag, block size or byte rate differs. Equal formats give an empty
    // string.
    if (text.empty() && a != b) {
        add("format blocks differ");
    }
    return text;
}

std::string DescribeFormatTag(uint16_t wFormatTag) {
    switch (wFormatTag) {
        case kWavFormatPcm:
            return "integer PCM";
        case kWavFormatAdpcm:
            return "Microsoft ADPCM";
        case kWavFormatIeeeFloat:
            return "IEEE float";
        case kWavFormatALaw:
            return "A-law";
        case kWavFormatMuLaw:
            return "mu-law";
        case kWavFormatImaAdpcm:
            return "IMA ADPCM";
        case kWavFormatMpeg:
            return "MPEG audio";
        case kWavFormatMp3:
            return "MPEG Layer 3";
        case kWavFormatExtensible:
            return "WAVE_FORMAT_EXTENSIBLE";
        default: {
            char text[32];
            // An unlisted tag is shown as at least four hex digits, so 0x55 would print as 0x0055.
            std::snprintf(text, sizeof(text), "format tag 0x%04X", wFormatTag);
            return text;
        }
    }
}

const char* ChannelsWord(unsigned cChannels) {
    return cChannels == 1 ? "channel" : "channels";
}
