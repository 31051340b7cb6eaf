// CWavWriter: writes one integer PCM WAV file: a RIFF header, a 'fmt ' chunk
// and the 'data' chunk, whose sizes are placeholders until Finish writes the
// real ones, or, when the data size is known from the start, the final sizes
// at once and then the data, never seeking: so the file may be a pipe or a
// device. The 'fmt ' chunk is the 16-byte plain PCM one (a 44-byte header in
// all), or, for more than two channels or more than 16 bits, the 40-byte
// WAVE_FORMAT_EXTENSIBLE one with the PCM subformat, the format's speaker
// mask and every bit of the container valid (68 bytes in all).
//
// Plain C++ with no platform names, so that it builds and is tested on its own.
// Not thread-safe; used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/wav/WavFormat.h"

class CWavWriter {
public:
    CWavWriter() = default;
    // Closes an unfinished file as it stands; the caller removes it.
    ~CWavWriter();
    CWavWriter(const CWavWriter&) = delete;
    CWavWriter& operator=(const CWavWriter&) = delete;

    // Creates (or truncates) path. False with a reason on failure.
    bool Create(const std::string& path, const WavFormat& format, std::string* pReason);
    // The same with exactly cbData bytes of data to come: the header carries
    // the final sizes, and Write and Finish refuse any other amount. False
    // also when cbData passes MaxDataBytes(format).
    bool Create(const std::string& path, const WavFormat& format, uint64_t cbData,
                std::string* pReason);
    // Appends sample bytes. Fails once the data would pass the 4 GiB limit of
    // the RIFF sizes (or the size given to Create), and after any earlier
    // failure.
    bool Write(const void* pb, size_t cb, std::string* pReason);
    // Pads an odd data size, writes the final sizes unless the header has
    // them already, flushes and closes. The file is complete only when this
    // returns true.
    bool Finish(std::string* pReason);
    // Closes without finishing.
    void Abandon();

    bool IsOpen() const { return m_pFile != nullptr; }
    uint64_t DataBytes() const { return m_cbData; }

    // Largest data size that a RIFF file can describe with the plain header
    // (the extensible one takes 24 bytes more of the 32-bit RIFF size).
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36 - 1;
    static constexpr uint64_t kUnknownSize = ~0ull;
    // The same for the header that a file of this format gets.
    static uint64_t MaxDataBytes(const WavFormat& format);

private:
    bool Open(const std::string& path, const WavFormat& format, uint64_t cbData,
              std::string* pReason);

    std::FILE* m_pFile = nullptr;
    std::unique_ptr<char[]> m_pStreamBuffer;  // m_pFile's buffer; outlives it
    uint32_t m_cbHeader = 0;  // where the data starts; its size field is just before
    uint64_t m_cbMax = kMaxDataBytes;
    uint64_t m_cbData = 0;
    uint64_t m_cbDataKnown = kUnknownSize;  // the size the header announced
    bool m_bFailed = false;
};
