// CWavReader: reads one integer PCM WAV file with a strict, bounds-checked
// parser that explains every refusal in one line.
//
// Plain C++ with no platform names, so that it builds and is tested on its own.
// Not thread-safe; used by one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/wav/WavFormat.h"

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
    // The structure of a file of cbFile bytes, in file order. Each step
    // answers false with *pReason at the first thing it refuses.
    bool Parse(uint64_t cbFile, std::string* pReason);
    // The 12-byte RIFF header; *pEnd gets the end of the RIFF extent, which
    // lies inside the file.
    bool ParseRiffHeader(uint64_t cbFile, uint64_t* pEnd, std::string* pReason);
    // The chunks from the RIFF header up to end: exactly one 'fmt ' and one
    // 'data', others skipped.
    bool WalkChunks(uint64_t end, std::string* pReason);
    // The body of the 'fmt ' chunk, cb bytes at offset.
    bool ParseFormat(uint64_t offset, uint32_t cb, std::string* pReason);

    std::FILE* m_pFile = nullptr;
    std::unique_ptr<char[]> m_pStreamBuffer;  // m_pFile's buffer; outlives it
    WavFormat m_format;
    uint64_t m_offData = 0;
    uint64_t m_cbData = 0;
    uint64_t m_cbDone = 0;  // sample bytes read since the last rewind
};
