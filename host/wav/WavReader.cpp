#include "host/wav/WavReader.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/wav/RiffIo.h"

using korvo::wav::ErrnoText;
using korvo::wav::kChunkHeaderBytes;
using korvo::wav::kPcmFormatBytes;
using korvo::wav::kRiffHeaderBytes;
using korvo::wav::Le16;
using korvo::wav::Le32;
using korvo::wav::SeekTo;
using korvo::wav::UseStreamBuffer;

namespace {

#if defined(__GNUC__)
#define KORVO_PRINTF_LIKE(iFormat, iFirstArg) __attribute__((format(printf, iFormat, iFirstArg)))
#else
#define KORVO_PRINTF_LIKE(iFormat, iFirstArg)
#endif

// Every refusal of a file: *pReason formatted as by printf, and false for
// the caller to return.
KORVO_PRINTF_LIKE(2, 3) bool Refuse(std::string* pReason, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list argsAgain;
    va_copy(argsAgain, args);
    const int cch = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    pReason->assign(cch > 0 ? static_cast<size_t>(cch) : 0, '\0');
    if (cch > 0) {
        std::vsnprintf(&(*pReason)[0], static_cast<size_t>(cch) + 1, format, argsAgain);
    }
    va_end(argsAgain);
    return false;
}

// A read that came up short; errno says why when the system failed.
bool RefuseRead(std::string* pReason) {
    return Refuse(pReason, "cannot read: %s", ErrnoText(errno ? errno : EIO).c_str());
}

// A four-character code as it can be printed: 'data', or its bytes in hex
// when any of them is not printable.
std::string FourCc(const uint8_t* p) {
    bool bPrintable = true;
    for (int i = 0; i < 4; ++i) {
        bPrintable = bPrintable && p[i] >= 0x20 && p[i] < 0x7F;
    }
    char text[16];
    if (bPrintable) {
        std::snprintf(text, sizeof(text), "'%c%c%c%c'", p[0], p[1], p[2], p[3]);
    } else {
        std::snprintf(text, sizeof(text), "%02X %02X %02X %02X", p[0], p[1], p[2], p[3]);
    }
    return text;
}

// Reads exactly cb bytes at offset; false when the file has fewer.
bool ReadAt(std::FILE* pFile, uint64_t offset, void* pb, size_t cb) {
    return SeekTo(pFile, offset) && std::fread(pb, 1, cb, pFile) == cb;
}

}  // namespace

CWavReader::~CWavReader() {
    Close();
}

void CWavReader::Close() {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_format = WavFormat();
    m_offData = m_cbData = m_cbDone = 0;
}

bool CWavReader::Open(const std::string& path, std::string* pReason) {
    Close();
    std::error_code ec;
    const std::filesystem::path fsPath(path);
    const auto status = std::filesystem::status(fsPath, ec);
    if (ec || !std::filesystem::exists(status)) {
        *pReason = "cannot open: " + (ec ? ec.message() : ErrnoText(ENOENT));
        return false;
    }
    if (std::filesystem::is_directory(status)) {
        *pReason = "cannot open: is a directory";
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        *pReason = "cannot open: not a regular file";
        return false;
    }
    const uint64_t cbFile = std::filesystem::file_size(fsPath, ec);
    if (ec) {
        *pReason = "cannot read: " + ec.message();
        return false;
    }
    errno = 0;
    m_pFile = std::fopen(path.c_str(), "rb");
    if (!m_pFile) {
        *pReason = "cannot open: " + ErrnoText(errno ? errno : EACCES);
        return false;
    }
    // Sample data is read a buffer of a few milliseconds at a time; a large
    // stream buffer saves most of the system calls.
    UseStreamBuffer(m_pFile, &m_pStreamBuffer);
    if (!Parse(cbFile, pReason)) {
        Close();
        return false;
    }
    if (!SeekTo(m_pFile, m_offData)) {
        *pReason = "cannot read: seek failed";
        Close();
        return false;
    }
    return true;
}

bool CWavReader::Parse(uint64_t cbFile, std::string* pReason) {
    uint64_t end = 0;
    if (!ParseRiffHeader(cbFile, &end, pReason) || !WalkChunks(end, pReason)) {
        return false;
    }
    if (m_cbData % m_format.nBlockAlign != 0) {
        return Refuse(pReason,
                      "the 'data' chunk has %llu bytes, not a whole number of %u-byte frames",
                      static_cast<unsigned long long>(m_cbData), m_format.nBlockAlign);
    }
    return true;
}

bool CWavReader::ParseRiffHeader(uint64_t cbFile, uint64_t* pEnd, std::string* pReason) {
    if (cbFile == 0) {
        return Refuse(pReason, "not a RIFF/WAVE file: the file is empty");
    }
    if (cbFile < kRiffHeaderBytes) {
        return Refuse(pReason, "not a RIFF/WAVE file: only %llu bytes long",
                      static_cast<unsigned long long>(cbFile));
    }
    uint8_t header[kRiffHeaderBytes];
    if (!ReadAt(m_pFile, 0, header, sizeof(header))) {
        return RefuseRead(pReason);
    }
    if (std::memcmp(header, "RIFX", 4) == 0) {
        return Refuse(pReason, "not a RIFF/WAVE file: big-endian RIFX is not supported");
    }
    if (std::memcmp(header, "RF64", 4) == 0) {
        return Refuse(pReason, "not a RIFF/WAVE file: RF64 is not supported");
    }
    if (std::memcmp(header, "RIFF", 4) != 0) {
        return Refuse(pReason, "not a RIFF/WAVE file: it starts with %s, not 'RIFF'",
                      FourCc(header).c_str());
    }
    if (std::memcmp(header + 8, "WAVE", 4) != 0) {
        return Refuse(pReason, "not a RIFF/WAVE file: the RIFF form type is %s, not 'WAVE'",
                      FourCc(header + 8).c_str());
    }
    const uint64_t cbRiff = Le32(header + 4);
    if (cbRiff < 4) {
        return Refuse(pReason,
                      "corrupt RIFF header: it declares %llu bytes, too few for the form type",
                      static_cast<unsigned long long>(cbRiff));
    }
    if (cbRiff + 8 > cbFile) {
        return Refuse(
            pReason, "truncated: the RIFF header declares %llu bytes but the file has %llu",
            static_cast<unsigned long long>(cbRiff + 8), static_cast<unsigned long long>(cbFile));
    }
    *pEnd = cbRiff + 8;
    return true;
}

bool CWavReader::WalkChunks(uint64_t end, std::string* pReason) {
    bool bFormat = false;
    bool bData = false;
    uint64_t offset = kRiffHeaderBytes;
    while (offset < end) {
        if (end - offset < kChunkHeaderBytes) {
            return Refuse(pReason,
                          "truncated chunk header at offset %llu: %llu bytes left, 8 needed",
                          static_cast<unsigned long long>(offset),
                          static_cast<unsigned long long>(end - offset));
        }
        uint8_t chunk[kChunkHeaderBytes];
        if (!ReadAt(m_pFile, offset, chunk, sizeof(chunk))) {
            return RefuseRead(pReason);
        }
        const uint32_t cbChunk = Le32(chunk + 4);
        const uint64_t offBody = offset + kChunkHeaderBytes;
        if (cbChunk > end - offBody) {
            return Refuse(pReason,
                          "truncated or oversized chunk: %s at offset %llu declares %lu bytes but "
                          "only %llu remain",
                          FourCc(chunk).c_str(), static_cast<unsigned long long>(offset),
                          static_cast<unsigned long>(cbChunk),
                          static_cast<unsigned long long>(end - offBody));
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (bFormat) {
                return Refuse(pReason, "more than one 'fmt ' chunk");
            }
            if (!ParseFormat(offBody, cbChunk, pReason)) {
                return false;
            }
            bFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (bData) {
                return Refuse(pReason, "more than one 'data' chunk");
            }
            m_offData = offBody;
            m_cbData = cbChunk;
            bData = true;
        }
        // The pad byte of an odd-sized chunk; a missing one after the last
        // chunk is tolerated (the loop ends either way).
        offset = offBody + cbChunk + (cbChunk & 1u);
    }
    if (!bFormat) {
        return Refuse(pReason, "no 'fmt ' chunk");
    }
    if (!bData) {
        return Refuse(pReason, "no 'data' chunk");
    }
    return true;
}

bool CWavReader::ParseFormat(uint64_t offset, uint32_t cb, std::string* pReason) {
    if (cb < kPcmFormatBytes) {
        return Refuse(pReason, "'fmt ' chunk too small: %lu bytes, at least 16 needed",
                      static_cast<unsigned long>(cb));
    }
    // Enough for WAVEFORMATEXTENSIBLE, whose subformat names what it carries.
    uint8_t fmt[40] = {};
    const size_t cbRead = cb < sizeof(fmt) ? cb : sizeof(fmt);
    if (!ReadAt(m_pFile, offset, fmt, cbRead)) {
        return RefuseRead(pReason);
    }
    WavFormat format;
    format.wFormatTag = Le16(fmt);
    format.nChannels = Le16(fmt + 2);
    format.nSamplesPerSec = Le32(fmt + 4);
    format.nAvgBytesPerSec = Le32(fmt + 8);
    format.nBlockAlign = Le16(fmt + 12);
    format.wBitsPerSample = Le16(fmt + 14);

    if (format.wFormatTag == kWavFormatExtensible) {
        std::string what = "WAVE_FORMAT_EXTENSIBLE";
        // cbSize at 16, subformat GUID at 24; its first two bytes are the
        // classic format tag for the KSDATAFORMAT subtypes.
        if (cb >= 40 && Le16(fmt + 16) >= 22) {
            static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            if (std::memcmp(fmt + 26, kGuidTail, sizeof(kGuidTail)) == 0) {
                what += " with " + DescribeFormatTag(Le16(fmt + 24)) + " subformat";
            } else {
                what += " with a vendor subformat";
            }
        }
        return Refuse(pReason,
                      "unsupported format: %s; only plain integer PCM (format tag 1) is supported",
                      what.c_str());
    }
    if (format.wFormatTag != kWavFormatPcm) {
        return Refuse(pReason, "unsupported format: %s; only integer PCM is supported",
                      DescribeFormatTag(format.wFormatTag).c_str());
    }
    if (format.nChannels == 0) {
        return Refuse(pReason, "invalid PCM format: 0 channels");
    }
    if (format.nSamplesPerSec == 0) {
        return Refuse(pReason, "invalid PCM format: sample rate 0 Hz");
    }
    if (format.wBitsPerSample != 8 && format.wBitsPerSample != 16 && format.wBitsPerSample != 24 &&
        format.wBitsPerSample != 32) {
        return Refuse(pReason, "unsupported PCM sample size: %u bits (8, 16, 24 or 32 supported)",
                      format.wBitsPerSample);
    }
    const uint32_t blockAlign = static_cast<uint32_t>(format.nChannels) * format.wBitsPerSample / 8;
    if (format.nBlockAlign != blockAlign) {
        return Refuse(pReason, "invalid PCM format: block align %u, but %u %s of %u bits need %lu",
                      format.nBlockAlign, format.nChannels, ChannelsWord(format.nChannels),
                      format.wBitsPerSample, static_cast<unsigned long>(blockAlign));
    }
    const uint64_t byteRate = static_cast<uint64_t>(format.nSamplesPerSec) * blockAlign;
    if (format.nAvgBytesPerSec != byteRate) {
        return Refuse(pReason, "invalid PCM format: %lu bytes per second declared, %llu expected",
                      static_cast<unsigned long>(format.nAvgBytesPerSec),
                      static_cast<unsigned long long>(byteRate));
    }
    m_format = format;
    return true;
}

bool CWavReader::Read(void* pb, size_t cb, size_t* pcbRead, std::string* pReason) {
    *pcbRead = 0;
    if (!m_pFile) {
        *pReason = "not open";
        return false;
    }
    const uint64_t left = m_cbData - m_cbDone;
    const size_t cbWant = left < cb ? static_cast<size_t>(left) : cb;
    if (cbWant == 0) {
        return true;
    }
    const size_t cbGot = std::fread(pb, 1, cbWant, m_pFile);
    m_cbDone += cbGot;
    *pcbRead = cbGot;
    if (cbGot != cbWant) {
        *pReason = std::ferror(m_pFile) ? "read error: " + ErrnoText(errno ? errno : EIO)
                                        : std::string("the file became shorter while being read");
        return false;
    }
    return true;
}

bool CWavReader::Rewind(std::string* pReason) {
    if (!m_pFile || !SeekTo(m_pFile, m_offData)) {
        *pReason = "cannot seek to the sample data";
        return false;
    }
    m_cbDone = 0;
    return true;
}
