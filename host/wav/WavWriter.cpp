/*
 * Writes a header and then the samples in one forward pass, going back only when the data size was
 * not given at the start. Both forms of Create lead to Open, which writes the header with the
 * final sizes or with those of an empty file; Write appends and counts; Finish pads, corrects the
 * two size fields if need be, and closes. A failed Write sets m_bFailed, and from then on Write
 * and Finish refuse, so that a file with a gap is not reported as complete.
 */
#include "host/wav/WavWriter.h"

#include <cerrno>
#include <cstring>

#include "host/wav/RiffIo.h"

using korvo::wav::ErrnoText;
using korvo::wav::kChunkHeaderBytes;
using korvo::wav::kExtensibleExtraBytes;
using korvo::wav::kExtensibleFormatBytes;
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
// 12 + 8 + 16 + 8 bytes.
static_assert(kCanonicalHeaderBytes == 44, "the canonical WAV header");
// 12 + 8 + 40 + 8 = 68 bytes, the larger of the two headers, so buffers of this size take either.
constexpr uint32_t kExtensibleHeaderBytes =
    kRiffHeaderBytes + kChunkHeaderBytes + kExtensibleFormatBytes + kChunkHeaderBytes;
// The RIFF size leaves out its own id and size field, so 44 - 8 = 36 header bytes count, then the
// data and one pad byte.
static_assert(CWavWriter::kMaxDataBytes + kCanonicalHeaderBytes - 8 + 1 == 0xFFFFFFFFull,
              "the largest data and its pad byte fit the RIFF size field");

// KSDATAFORMAT_SUBTYPE_PCM as the 16 bytes a GUID holds in a file.
constexpr uint8_t kSubtypePcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The RIFF chunk's size for a header of cbHeader bytes and cbData bytes of
// data with the pad byte after an odd amount.
uint32_t RiffSize(uint32_t cbHeader, uint64_t cbData) {
    // 1001 bytes after a 44-byte header give 44 - 8 + 1001 + 1 = 1038. The sum is made in 64 bits,
    // and the cast loses nothing as long as cbData keeps to MaxDataBytes for the format.
    return static_cast<uint32_t>(cbHeader - 8 + cbData + (cbData & 1u));
}

// The header for cbData bytes of data (0 while unknown) into header[],
// which holds kExtensibleHeaderBytes; answers its length.
uint32_t BuildHeader(const WavFormat& format, uint64_t cbData, uint8_t* header) {
    // MaxDataBytes asks the same question, so the limit matches the header written here; change
    // the two together.
    const bool bExtensible = NeedsExtensibleHeader(format);
    const uint32_t cbFormat = bExtensible ? kExtensibleFormatBytes : kPcmFormatBytes;
    const uint32_t cbHeader = bExtensible ? kExtensibleHeaderBytes : kCanonicalHeaderBytes;
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, RiffSize(cbHeader, cbData));
    // Two fields in one copy: the form type at 8 and the id of the format chunk at 12.
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, cbFormat);
    uint8_t* const fmt = header + 20;
    PutLe16(fmt, bExtensible ? kWavFormatExtensible : format.wFormatTag);
    PutLe16(fmt + 2, format.nChannels);
    PutLe32(fmt + 4, format.nSamplesPerSec);
    PutLe32(fmt + 8, format.nAvgBytesPerSec);
    PutLe16(fmt + 12, format.nBlockAlign);
    PutLe16(fmt + 14, format.wBitsPerSample);
    if (bExtensible) {
        PutLe16(fmt + 16, kExtensibleExtraBytes);
        PutLe16(fmt + 18, format.wBitsPerSample);
        PutLe32(fmt + 20, format.dwChannelMask);
        std::memcpy(fmt + 24, kSubtypePcm, sizeof(kSubtypePcm));
    }
    // The data chunk's header follows at 36 or 60. Its size is the last field of the whole header,
    // which is why Finish finds it at m_cbHeader - 4.
    std::memcpy(fmt + cbFormat, "data", 4);
    PutLe32(fmt + cbFormat + 4, static_cast<uint32_t>(cbData));
    return cbHeader;
}

}  // namespace

// The longer header counts in the RIFF size too, so its 24 extra bytes come off the data:
// 4294967258 - 24 = 4294967234.
uint64_t CWavWriter::MaxDataBytes(const WavFormat& format) {
    return NeedsExtensibleHeader(format)
               ? kMaxDataBytes - (kExtensibleHeaderBytes - kCanonicalHeaderBytes)
               : kMaxDataBytes;
}

CWavWriter::~CWavWriter() {
    Abandon();
}

// The result of fclose is not looked at, since nothing here claims a complete file. The counters
// stay, so DataBytes still answers afterwards.
void CWavWriter::Abandon() {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
}

// Goes straight to Open, because kUnknownSize would not pass the limit check of the other form.
bool CWavWriter::Create(const std::string& path, const WavFormat& format, std::string* pReason) {
    return Open(path, format, kUnknownSize, pReason);
}

bool CWavWriter::Create(const std::string& path, const WavFormat& format, uint64_t cbData,
                        std::string* pReason) {
    // Checked before the path is opened, so an existing file is not truncated for an output that
    // could not be written.
    if (cbData > MaxDataBytes(format)) {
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
    m_cbMax = MaxDataBytes(format);
    m_bFailed = false;
    errno = 0;
    m_pFile = std::fopen(path.c_str(), "wb");
    if (!m_pFile) {
        *pReason = "cannot create: " + ErrnoText(errno ? errno : EACCES);
        return false;
    }
    UseStreamBuffer(m_pFile, &m_pStreamBuffer);
    // The real size is not known yet, so the header describes an empty file until Finish corrects
    // it.
    const uint64_t cbAnnounced = cbData == kUnknownSize ? 0 : cbData;
    uint8_t header[kExtensibleHeaderBytes];
    m_cbHeader = BuildHeader(format, cbAnnounced, header);
    if (std::fwrite(header, 1, m_cbHeader, m_pFile) != m_cbHeader) {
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
    // Subtracting avoids the overflow that m_cbData + cb could have; m_cbData does not pass
    // m_cbMax, so the difference cannot wrap.
    if (cb > m_cbMax - m_cbData) {
        *pReason = "the output would exceed the 4 GiB size limit of a WAV file";
        m_bFailed = true;
        return false;
    }
    // With 1000 bytes announced and 900 written, a cb of 200 is refused as a whole; none of it
    // reaches the file.
    if (m_cbDataKnown != kUnknownSize && cb > m_cbDataKnown - m_cbData) {
        *pReason = "more data than the " + std::to_string(m_cbDataKnown) + " bytes announced";
        m_bFailed = true;
        return false;
    }
    errno = 0;
    // After a short fwrite the file holds an uncertain part of the block, so m_cbData stays as it
    // was and the writer remains failed.
    if (cb != 0 && std::fwrite(pb, 1, cb, m_pFile) != cb) {
        *pReason = "write failed: " + ErrnoText(errno ? errno : EIO);
        m_bFailed = true;
        return false;
    }
    m_cbData += cb;
    return true;
}

// The stream is closed on every way out, so a second call answers "not open".
bool CWavWriter::Finish(std::string* pReason) {
    if (!m_pFile || m_bFailed) {
        *pReason = m_pFile ? "an earlier write failed" : "not open";
        Abandon();
        return false;
    }
    // Write has already refused any excess, so a difference here is a shortfall.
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
    // For 1001 bytes behind a plain header the fields get 1038 and 1001: the pad byte counts in
    // the RIFF size but not in the data size.
    PutLe32(riffSize, RiffSize(m_cbHeader, m_cbData));
    PutLe32(dataSize, static_cast<uint32_t>(m_cbData));
    errno = 0;
    // With the sizes known the header has them already, and the file may be
    // one that cannot seek.
    const bool bRewriteSizes = m_cbDataKnown == kUnknownSize;
    // The order matters: the pad byte goes out while the stream still stands at the end of the
    // data, before a seek moves it. Writes may sit in the stream's buffer until the flush, so a
    // full disk may only show there.
    bool bOk = (cbPad == 0 || std::fwrite(&pad, 1, 1, m_pFile) == 1) &&
               (!bRewriteSizes ||
                (SeekTo(m_pFile, 4) && std::fwrite(riffSize, 1, 4, m_pFile) == 4 &&
                 SeekTo(m_pFile, m_cbHeader - 4) && std::fwrite(dataSize, 1, 4, m_pFile) == 4)) &&
               std::fflush(m_pFile) == 0;
    // Saved first, because fclose may change errno.
    const int err = errno;
    // fclose stands on the left so that it runs even when bOk is already false; its own failure
    // also makes the file incomplete.
    bOk = (std::fclose(m_pFile) == 0) && bOk;
    m_pFile = nullptr;
    if (!bOk) {
        *pReason = "write failed: " + ErrnoText(err ? err : (errno ? errno : EIO));
        m_bFailed = true;
        return false;
    }
    return true;
}
