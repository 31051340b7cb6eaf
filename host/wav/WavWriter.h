// CWavWriter: writes one PCM WAV file, a 44-byte canonical header (RIFF, fmt
// of 16 bytes, data) whose sizes are placeholders until Finish writes the
// real ones.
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
