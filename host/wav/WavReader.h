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
// succeeds: the RIFF header, every chunk header and size (an odd-sized chunk
// is followed by one pad byte), exactly one fmt and one data chunk, and a
// consistent integer PCM format, plain (format tag 1) or
// WAVE_FORMAT_EXTENSIBLE with the PCM subformat. Unknown chunks are skipped.
//
// What other tools write is read as they mean it:
// - A RIFF size larger than the file (0xFFFFFFFF from a writer whose output
//   could not seek back) ends the RIFF at the end of the file; a data size
//   that runs past the end of the file (the same, or a cut file) makes the
//   data run to the end of the file, in whole frames: a partial last frame
//   is left out (DroppedBytes).
// - Bytes after a complete data chunk that do not form a chunk end the walk;
//   bytes after the RIFF extent are ignored, and so is a pad byte missing
//   after the last chunk.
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

    // wFormatTag is 1 for either header; an extensible one also fills the
    // speaker mask and the valid bits.
    const WavFormat& Format() const { return m_format; }
    uint64_t DataBytes() const { return m_cbData; }
    uint64_t Frames() const { return m_format.nBlockAlign ? m_cbData / m_format.nBlockAlign : 0; }
    // Offset of the first sample byte in the file.
    uint64_t DataOffset() const { return m_offData; }
    // True when the header's sizes did not say where the data ends, so that
    // it runs to the end of the file.
    bool DataRunsToEndOfFile() const { return m_bDataToEnd; }
    // Bytes of a partial last frame left out of such data; 0 otherwise.
    uint64_t DroppedBytes() const { return m_cbDropped; }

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
    // The 12-byte RIFF header; *pEnd gets the end of the RIFF extent, or of
    // the file when the header declares more.
    bool ParseRiffHeader(uint64_t cbFile, uint64_t* pEnd, std::string* pReason);
    // The chunks from the RIFF header up to end: exactly one 'fmt ' and one
    // 'data', others skipped; a data chunk that runs past the end of the
    // file (cbFile bytes) ends the walk.
    bool WalkChunks(uint64_t cbFile, uint64_t end, std::string* pReason);
    // The body of the 'fmt ' chunk, cb bytes at offset.
    bool ParseFormat(uint64_t offset, uint32_t cb, std::string* pReason);

    std::FILE* m_pFile = nullptr;
    std::unique_ptr<char[]> m_pStreamBuffer;  // m_pFile's buffer; outlives it
    WavFormat m_format;
    uint64_t m_offData = 0;
    uint64_t m_cbData = 0;
    uint64_t m_cbDone = 0;  // sample bytes read since the last rewind
    bool m_bDataToEnd = false;
    uint64_t m_cbDropped = 0;
};
