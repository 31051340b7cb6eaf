#include "host/wav/WavWriter.h"

#include <cerrno>
#include <cstring>

#include "host/wav/RiffIo.h"

using korvo::wav::ErrnoText;
using korvo::wav::kChunkHeaderBytes;
using korvo::wav::kPcmFormatBytes;
using korvo::wav::kRiffHeaderBytes;
using korvo::wav::PutLe16;
using korvo::wav::PutLe32;
using korvo::wav::SeekTo;
using korvo::wav::UseStreamBuffer;

namespace {

// 'RIFF' header, 'fmt ' chunk of plain PCM, 'data' chunk header.
constexpr uint32_t kCanonicalHeaderBytes =
    kRiffHeaderBytes + kChunkHeaderBytes + kPcmFormatBytes + kChunkHeaderBytes;
static_assert(kCanonicalHeaderBytes == 44, "the canonical WAV header");

// The RIFF chunk's size for cbData bytes of data and the pad byte after an
// odd amount.
uint32_t RiffSize(uint64_t cbData) {
    return static_cast<uint32_t>(kCanonicalHeaderBytes - 8 + cbData + (cbData & 1u));
}

}  // namespace

CWavWriter::~CWavWriter() {
    Abandon();
}

void CWavWriter::Abandon() {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
}

bool CWavWriter::Create(const std::string& path, const WavFormat& format, std::string* pReason) {
    return Open(path, format, kUnknownSize, pReason);
}

bool CWavWriter::Create(const std::string& path, const WavFormat& format, uint64_t cbData,
                        std::string* pReason) {
    if (cbData > kMaxDataBytes) {
        Abandon();
        *pReason = "the output would exceed the 4 GiB size limit of a WAV file";
        return false;
    }
    return Open(path, format, cbData, pReason);
}

bool CWavWriter::Open(const std::string& path, const WavFormat& format, uint64_t cbData,
                      std::string* pReason) {
    Abandon();
    m_cbData = 0;
    m_cbDataKnown = cbData;
    m_bFailed = false;
    errno = 0;
    m_pFile = std::fopen(path.c_str(), "wb");
    if (!m_pFile) {
        *pReason = "cannot create: " + ErrnoText(errno ? errno : EACCES);
        return false;
    }
    UseStreamBuffer(m_pFile, &m_pStreamBuffer);
    const uint64_t cbAnnounced = cbData == kUnknownSize ? 0 : cbData;
    uint8_t header[kCanonicalHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, RiffSize(cbAnnounced));
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, kPcmFormatBytes);
    PutLe16(header + 20, format.wFormatTag);
    PutLe16(header + 22, format.nChannels);
    PutLe32(header + 24, format.nSamplesPerSec);
    PutLe32(header + 28, format.nAvgBytesPerSec);
    PutLe16(header + 32, format.nBlockAlign);
    PutLe16(header + 34, format.wBitsPerSample);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, static_cast<uint32_t>(cbAnnounced));
    if (std::fwrite(header, 1, sizeof(header), m_pFile) != sizeof(header)) {
        *pReason = "write failed: " + ErrnoText(errno ? errno : EIO);
        m_bFailed = true;
        Abandon();
        return false;
    }
    return true;
}

bool CWavWriter::Write(const void* pb, size_t cb, std::string* pReason) {
    if (!m_pFile || m_bFailed) {
        *pReason = m_pFile ? "an earlier write failed" : "not open";
        return false;
    }
    if (cb > kMaxDataBytes - m_cbData) {
        *pReason = "the output would exceed the 4 GiB size limit of a WAV file";
        m_bFailed = true;
        return false;
    }
    if (m_cbDataKnown != kUnknownSize && cb > m_cbDataKnown - m_cbData) {
        *pReason = "more data than the " + std::to_string(m_cbDataKnown) + " bytes announced";
        m_bFailed = true;
        return false;
    }
    errno = 0;
    if (cb != 0 && std::fwrite(pb, 1, cb, m_pFile) != cb) {
        *pReason = "write failed: " + ErrnoText(errno ? errno : EIO);
        m_bFailed = true;
        return false;
    }
    m_cbData += cb;
    return true;
}

bool CWavWriter::Finish(std::string* pReason) {
    if (!m_pFile || m_bFailed) {
        *pReason = m_pFile ? "an earlier write failed" : "not open";
        Abandon();
        return false;
    }
    if (m_cbDataKnown != kUnknownSize && m_cbData != m_cbDataKnown) {
        *pReason = "the data ended after " + std::to_string(m_cbData) + " of the " +
                   std::to_string(m_cbDataKnown) + " bytes announced";
        m_bFailed = true;
        Abandon();
        return false;
    }
    const uint8_t pad = 0;
    const uint32_t cbPad = static_cast<uint32_t>(m_cbData & 1u);
    uint8_t riffSize[4];
    uint8_t dataSize[4];
    PutLe32(riffSize, RiffSize(m_cbData));
    PutLe32(dataSize, static_cast<uint32_t>(m_cbData));
    errno = 0;
    // With the sizes known the header has them already, and the file may be
    // one that cannot seek.
    const bool bRewriteSizes = m_cbDataKnown == kUnknownSize;
    bool bOk =
        (cbPad == 0 || std::fwrite(&pad, 1, 1, m_pFile) == 1) &&
        (!bRewriteSizes || (SeekTo(m_pFile, 4) && std::fwrite(riffSize, 1, 4, m_pFile) == 4 &&
                            SeekTo(m_pFile, 40) && std::fwrite(dataSize, 1, 4, m_pFile) == 4)) &&
        std::fflush(m_pFile) == 0;
    const int err = errno;
    bOk = (std::fclose(m_pFile) == 0) && bOk;
    m_pFile = nullptr;
    if (!bOk) {
        *pReason = "write failed: " + ErrnoText(err ? err : (errno ? errno : EIO));
        m_bFailed = true;
        return false;
    }
    return true;
}
