// Builds RIFF/WAVE files byte by byte for tests, so that a test can make any
// well-formed or broken file it needs and can compute expected output bytes
// without the code under test.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace wavbytes {

inline void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// One chunk: id, size field (normally the body's length), body, and the pad
// byte after an odd body unless told otherwise.
inline void PutChunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body,
                     bool bPad = true) {
    out.insert(out.end(), id, id + 4);
    Put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (bPad && (body.size() & 1)) {
        out.push_back(0);
    }
}

// A 16-byte PCM fmt body (or another tag), derived fields consistent.
inline std::vector<uint8_t> FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    std::vector<uint8_t> body;
    const uint32_t align = channels * bits / 8;
    Put16(body, tag);
    Put16(body, channels);
    Put32(body, rate);
    Put32(body, rate * align);
    Put16(body, align);
    Put16(body, bits);
    return body;
}

// A 40-byte WAVE_FORMAT_EXTENSIBLE fmt body: cbSize 22, the valid bits, the
// speaker mask and a KSDATAFORMAT subtype GUID whose first word is
// subFormatTag (1: PCM, 3: IEEE float).
inline std::vector<uint8_t> ExtensibleFmtBody(uint16_t channels, uint32_t rate, uint16_t bits,
                                              uint16_t validBits, uint32_t mask,
                                              uint16_t subFormatTag = 1) {
    std::vector<uint8_t> body = FmtBody(0xFFFE, channels, rate, bits);
    Put16(body, 22);
    Put16(body, validBits);
    Put32(body, mask);
    Put16(body, subFormatTag);
    const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    body.insert(body.end(), guidTail, guidTail + sizeof(guidTail));
    return body;
}

// Overwrites the 32-bit little-endian field at offset at.
inline void Patch32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// RIFF header around the given chunk bytes, its size field exact.
inline std::vector<uint8_t> Riff(const std::vector<uint8_t>& chunks, const char* form = "WAVE") {
    std::vector<uint8_t> out(4);
    std::memcpy(out.data(), "RIFF", 4);
    Put32(out, static_cast<uint32_t>(4 + chunks.size()));
    out.insert(out.end(), form, form + 4);
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// The canonical 44-byte-header PCM file of these samples.
inline std::vector<uint8_t> PcmFile(uint16_t channels, uint32_t rate, uint16_t bits,
                                    const std::vector<uint8_t>& data) {
    std::vector<uint8_t> chunks;
    PutChunk(chunks, "fmt ", FmtBody(1, channels, rate, bits));
    PutChunk(chunks, "data", data);
    return Riff(chunks);
}

// The file the host kit writes for these samples: the canonical one, or for
// more than two channels or 16 bits the extensible header with every bit of
// the container valid and this speaker mask.
inline std::vector<uint8_t> KitWavFile(uint16_t channels, uint32_t rate, uint16_t bits,
                                       uint32_t mask, const std::vector<uint8_t>& data) {
    if (channels <= 2 && bits <= 16) {
        return PcmFile(channels, rate, bits, data);
    }
    std::vector<uint8_t> chunks;
    PutChunk(chunks, "fmt ", ExtensibleFmtBody(channels, rate, bits, bits, mask));
    PutChunk(chunks, "data", data);
    return Riff(chunks);
}

inline std::vector<uint8_t> Samples16(const std::vector<int16_t>& values) {
    std::vector<uint8_t> out;
    for (int16_t v : values) {
        Put16(out, static_cast<uint16_t>(v));
    }
    return out;
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        return false;
    }
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::vector<uint8_t> out;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        return out;
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) {
        out.insert(out.end(), buf, buf + n);
    }
    std::fclose(f);
    return out;
}

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class CTempDir {
public:
    CTempDir() {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        for (int i = 0; i < 100 && m_path.empty(); ++i) {
            auto candidate = base / ("korvo-test-" + std::to_string(rd()));
            std::error_code ec;
            if (std::filesystem::create_directory(candidate, ec)) {
                m_path = candidate;
            }
        }
    }
    ~CTempDir() {
        std::error_code ec;
        if (!m_path.empty()) {
            std::filesystem::remove_all(m_path, ec);
        }
    }
    CTempDir(const CTempDir&) = delete;
    CTempDir& operator=(const CTempDir&) = delete;

    bool Ok() const { return !m_path.empty(); }
    std::string Path(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& Root() const { return m_path; }

private:
    std::filesystem::path m_path;
};

}  // namespace wavbytes
