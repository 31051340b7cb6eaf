// What the WAV reader and writer share: the sizes of the RIFF layout, its
// little-endian fields, and stdio streams with a large buffer and 64-bit
// seeks. Internal to host/wav.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace korvo::wav {

constexpr uint32_t kRiffHeaderBytes = 12;  // 'RIFF', the size, 'WAVE'
constexpr uint32_t kChunkHeaderBytes = 8;  // the id and the size of a chunk
constexpr uint32_t kPcmFormatBytes = 16;   // the 'fmt ' body of plain PCM
// The 'fmt ' body of WAVE_FORMAT_EXTENSIBLE, and its cbSize.
constexpr uint32_t kExtensibleFormatBytes = 40;
constexpr uint16_t kExtensibleExtraBytes = 22;

inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Gives a freshly opened stream a buffer of 64 KiB, allocated once per reader
// or writer and kept for its life in *ppBuffer (it must outlive the stream);
// without memory the stream keeps stdio's own.
void UseStreamBuffer(std::FILE* pFile, std::unique_ptr<char[]>* ppBuffer);

// Seeks to an absolute offset, also past 2 GiB.
bool SeekTo(std::FILE* pFile, uint64_t offset);

// The system's text for an errno value.
std::string ErrnoText(int err);

}  // namespace korvo::wav
