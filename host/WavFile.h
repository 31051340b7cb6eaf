// RIFF/WAVE file access for the host tools: a strict, bounds-checked reader
// that accepts integer PCM only and explains every refusal in one line, and a
// writer that fills in the final sizes when it is finished.
//
// Plain C++ with no platform names, so that it builds and is tested on its own.
// Neither class is thread-safe; each is used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

// The fields of a PCM WAVEFORMATEX, in its order and with its names.
struct WavFormat {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;

    bool operator==(const WavFormat& other) const;
    bool operator!=(const WavFormat& other) const { return !(*this == other); }

    // "44100 Hz, 2 channels, 16-bit".
    std::string Describe() const;
};

constexpr uint16_t kWavFormatPcm = 0x0001;

// A consistent integer PCM format: block align and byte rate derived.
WavFormat MakePcmFormat(uint32_t nSamplesPerSec, uint16_t nChannels, uint16_t wBitsPerSample);

// Says how two formats differ ("sample rate 44100 Hz vs 48000 Hz; channels 2
// vs 1"), or returns an empty string when they are equal.
std::string DescribeFormatDifference(const WavFormat& a, const WavFormat& b);

// Name of a wave format tag for messages: "IEEE float", "A-law", ...; unknown
// tags as "format tag 0x1234".
std::string DescribeFormatTag(uint16_t wFormatTag);

// Reads one integer PCM WAV file.
//
// Open validates the whole chunk structure against the file's size before it
// succeeds: the RIFF header, every chunk header and size inside the RIFF
// extent (an odd-sized chunk is followed by one pad byte), exactly one fmt and
// one data chunk, a consistent PCM format and a data size of whole frames.
// Unknown chunks are skipped. Bytes after the RIFF extent are ignored, and a
// pad byte missing after the last chunk is tolerated.
class CWavReader {
public:
    CWavReader() = default;
    ~CWavReader();
    CWavReader(const CWavReader&) = delete;
    CWavReader& operator=(const CWavReader&) = delete;

    // On failure returns false with a one-line reason that does not repeat the
    // path ("not a RIFF/WAVE file: ..."), and leaves the reader closed.
    bool Open(const std::string& path, std::string* pReason);
    void Close();
    bool IsOpen() const { return m_pFile != nullptr; }

    const WavFormat& Format() const { return m_format; }
    uint64_t DataBytes() const { return m_cbData; }
    uint64_t Frames() const { return m_format.nBlockAlign ? m_cbData / m_format.nBlockAlign : 0; }
    // Offset of the first sample byte in the file.
    uint64_t DataOffset() const { return m_offData; }

    // Reads up to cb bytes of sample data from the current position into pb;
    // *pcbRead gets the count, 0 at the end of the data. False with a reason
    // on an I/O error or when the file turns out shorter than it was.
    bool Read(void* pb, size_t cb, size_t* pcbRead, std::string* pReason);
    // Back to the first sample byte.
    bool Rewind(std::string* pReason);
    uint64_t BytesLeft() const { return m_cbData - m_cbDone; }

private:
    bool Parse(uint64_t cbFile, std::string* pReason);
    bool ParseFormat(uint64_t offset, uint32_t cb, std::string* pReason);

    std::FILE* m_pFile = nullptr;
    std::unique_ptr<char[]> m_pStreamBuffer;  // m_pFile's buffer; outlives it
    WavFormat m_format;
    uint64_t m_offData = 0;
    uint64_t m_cbData = 0;
    uint64_t m_cbDone = 0;  // sample bytes read since the last rewind
};

// Writes one PCM WAV file: a 44-byte canonical header (RIFF, fmt of 16 bytes,
// data) whose sizes are placeholders until Finish writes the real ones.
class CWavWriter {
public:
    CWavWriter() = default;
    // Closes an unfinished file as it stands; the caller removes it.
    ~CWavWriter();
    CWavWriter(const CWavWriter&) = delete;
    CWavWriter& operator=(const CWavWriter&) = delete;

    // Creates (or truncates) path. False with a reason on failure.
    bool Create(const std::string& path, const WavFormat& format, std::string* pReason);
    // Appends sample bytes. Fails once the data would pass the 4 GiB limit of
    // the RIFF sizes, and after any earlier failure.
    bool Write(const void* pb, size_t cb, std::string* pReason);
    // Pads an odd data size, writes the final sizes, flushes and closes. The
    // file is complete only when this returns true.
    bool Finish(std::string* pReason);
    // Closes without finishing.
    void Abandon();

    bool IsOpen() const { return m_pFile != nullptr; }
    uint64_t DataBytes() const { return m_cbData; }

    // Largest data size that a RIFF file can describe with its header.
    static constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36 - 1;

private:
    std::FILE* m_pFile = nullptr;
    std::unique_ptr<char[]> m_pStreamBuffer;  // m_pFile's buffer; outlives it
    uint64_t m_cbData = 0;
    bool m_bFailed = false;
};
