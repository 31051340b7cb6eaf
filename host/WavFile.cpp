/*
 * Reads and writes WAV files holding integer PCM. Opening a reader walks the chunk list, checks
 * the declared sizes against the real file size, requires exactly one format chunk and one data
 * chunk, and leaves the stream at the first sample byte. Read then hands out the data in sequence
 * and never goes past its end, and Rewind starts it again. A writer goes through Create, which
 * writes a header with provisional sizes, then Write as often as needed, then Finish, which pads
 * the data and patches the sizes. Failures return false and put a readable reason in the caller's
 * string.
 */
#include "host/WavFile.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <filesystem>

namespace {

constexpr uint16_t kWavFormatAdpcm = 0x0002;
constexpr uint16_t kWavFormatIeeeFloat = 0x0003;
constexpr uint16_t kWavFormatALaw = 0x0006;
constexpr uint16_t kWavFormatMuLaw = 0x0007;
constexpr uint16_t kWavFormatImaAdpcm = 0x0011;
constexpr uint16_t kWavFormatMpeg = 0x0050;
constexpr uint16_t kWavFormatMp3 = 0x0055;
constexpr uint16_t kWavFormatExtensible = 0xFFFE;

constexpr uint32_t kRiffHeaderBytes = 12;
constexpr uint32_t kChunkHeaderBytes = 8;
constexpr uint32_t kPcmFormatBytes = 16;
// The 12-byte RIFF header, the 'fmt ' chunk with its header (8 + 16) and the 'data' chunk header
// (8).
constexpr uint32_t kCanonicalHeaderBytes = 44;
// stdio buffer of every file: reads and writes go in this size to the system.
constexpr size_t kStreamBufferBytes = 64 * 1024;

// Gives a freshly opened stream a buffer of kStreamBufferBytes, allocated
// once per reader or writer and kept for its life (it must outlive the
// stream); without memory the stream keeps stdio's own.
void UseStreamBuffer(std::FILE* pFile, std::unique_ptr<char[]>* ppBuffer) {
    if (!*ppBuffer) {
        ppBuffer->reset(new (std::nothrow) char[kStreamBufferBytes]);
    }
    if (*ppBuffer) {
        // setvbuf has to come before any other operation on the stream, so callers do this right
        // after fopen.
        std::setvbuf(pFile, ppBuffer->get(), _IOFBF, kStreamBufferBytes);
    }
}

// Built from single bytes, so neither host byte order nor alignment matters: 44 AC in the file
// becomes 0xAC44, which is 44100.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t Le32(const uint8_t* p) {
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void PutLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
    // Lowest byte first: 36 is stored as 24 00 00 00 in hex.
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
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

std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

// Takes a 64-bit offset, because the long of plain fseek has 32 bits on Windows and chunk offsets
// can pass 2 GiB.
bool SeekTo(std::FILE* pFile, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(pFile, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(pFile, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// Reads exactly cb bytes at offset; false when the file has fewer.
bool ReadAt(std::FILE* pFile, uint64_t offset, void* pb, size_t cb) {
    return SeekTo(pFile, offset) && std::fread(pb, 1, cb, pFile) == cb;
}

const char* ChannelsWord(unsigned c) {
    return c == 1 ? "channel" : "channels";
}

}  // namespace

// Block align and byte rate are compared too, so two formats with equal rate, channels and bits
// can still differ.
bool WavFormat::operator==(const WavFormat& other) const {
    return wFormatTag == other.wFormatTag && nChannels == other.nChannels &&
           nSamplesPerSec == other.nSamplesPerSec && nAvgBytesPerSec == other.nAvgBytesPerSec &&
           nBlockAlign == other.nBlockAlign && wBitsPerSample == other.wBitsPerSample;
}

std::string WavFormat::Describe() const {
    char text[96];
    std::snprintf(text, sizeof(text), "%lu Hz, %u %s, %u-bit",
                  static_cast<unsigned long>(nSamplesPerSec), nChannels, ChannelsWord(nChannels),
                  wBitsPerSample);
    return text;
}

WavFormat MakePcmFormat(uint32_t nSamplesPerSec, uint16_t nChannels, uint16_t wBitsPerSample) {
    WavFormat format;
    format.wFormatTag = kWavFormatPcm;
    format.nChannels = nChannels;
    format.nSamplesPerSec = nSamplesPerSec;
    format.wBitsPerSample = wBitsPerSample;
    // Bits are rounded up to whole bytes per sample: 12 bits take 2 bytes, so stereo gives 4 bytes
    // per frame, and at 44100 Hz the byte rate becomes 176400.
    format.nBlockAlign = static_cast<uint16_t>(nChannels * ((wBitsPerSample + 7) / 8));
    format.nAvgBytesPerSec = nSamplesPerSec * format.nBlockAlign;
    return format;
}

// Lists just the differing properties, joined by semicolons; equal formats give an empty string.
std::string DescribeFormatDifference(const WavFormat& a, const WavFormat& b) {
    std::string text;
    char part[96];
    auto add = [&](const char* what) {
        if (!text.empty()) {
            text += "; ";
        }
        text += what;
    };
    if (a.nSamplesPerSec != b.nSamplesPerSec) {
        std::snprintf(part, sizeof(part), "sample rate %lu Hz vs %lu Hz",
                      static_cast<unsigned long>(a.nSamplesPerSec),
                      static_cast<unsigned long>(b.nSamplesPerSec));
        add(part);
    }
    if (a.nChannels != b.nChannels) {
        std::snprintf(part, sizeof(part), "%u %s vs %u", a.nChannels, ChannelsWord(a.nChannels),
                      b.nChannels);
        add(part);
    }
    if (a.wBitsPerSample != b.wBitsPerSample) {
        std::snprintf(part, sizeof(part), "%u-bit vs %u-bit", a.wBitsPerSample, b.wBitsPerSample);
        add(part);
    }
    // Reached when only the tag, block align or byte rate differs, none of which has a phrase
    // above. Without it, unequal formats would be described as having no difference.
    if (text.empty() && a != b) {
        add("format blocks differ");
    }
    return text;
}

std::string DescribeFormatTag(uint16_t wFormatTag) {
    switch (wFormatTag) {
        case kWavFormatPcm:
            return "integer PCM";
        case kWavFormatAdpcm:
            return "Microsoft ADPCM";
        case kWavFormatIeeeFloat:
            return "IEEE float";
        case kWavFormatALaw:
            return "A-law";
        case kWavFormatMuLaw:
            return "mu-law";
        case kWavFormatImaAdpcm:
            return "IMA ADPCM";
        case kWavFormatMpeg:
            return "MPEG audio";
        case kWavFormatMp3:
            return "MPEG Layer 3";
        case kWavFormatExtensible:
            return "WAVE_FORMAT_EXTENSIBLE";
        // Other tags are shown as a number, for example "format tag 0x0161".
        default: {
            char text[32];
            std::snprintf(text, sizeof(text), "format tag 0x%04X", wFormatTag);
            return text;
        }
    }
}

// CWavReader

CWavReader::~CWavReader() {
    Close();
}

// Can be called repeatedly. The stream buffer is kept for the next Open, while the format and
// positions go back to empty so that nothing of the old file remains.
void CWavReader::Close() {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_format = WavFormat();
    m_offData = m_cbData = m_cbDone = 0;
}

// Every failure leaves the reader closed, with the reason in *pReason. A file that was open before
// is closed first, even if the new one cannot be opened.
bool CWavReader::Open(const std::string& path, std::string* pReason) {
    Close();
    std::error_code ec;
    const std::filesystem::path fsPath(path);
    const auto status = std::filesystem::status(fsPath, ec);
    // A missing path can show up as an error code or as a plain "not found" status; the second
    // case borrows the text of ENOENT.
    if (ec || !std::filesystem::exists(status)) {
        *pReason = "cannot open: " + (ec ? ec.message() : ErrnoText(ENOENT));
        return false;
    }
    if (std::filesystem::is_directory(status)) {
        *pReason = "cannot open: is a directory";
        return false;
    }
    // A pipe or device has no fixed size to check the chunks against, and opening a pipe could
    // block.
    if (!std::filesystem::is_regular_file(status)) {
        *pReason = "cannot open: not a regular file";
        return false;
    }
    const uint64_t cbFile = std::filesystem::file_size(fsPath, ec);
    if (ec) {
        *pReason = "cannot read: " + ec.message();
        return false;
    }
    // Cleared so that a leftover value from an earlier call is not reported as the cause.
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
    // Parse leaves the stream wherever its last header read ended, and Read does not seek by
    // itself.
    if (!SeekTo(m_pFile, m_offData)) {
        *pReason = "cannot read: seek failed";
        Close();
        return false;
    }
    return true;
}

// Checks from the outside in: file length, RIFF header, chunk list, then whole frames. A failure
// part way can leave the members partly set; Open clears them through Close.
bool CWavReader::Parse(uint64_t cbFile, std::string* pReason) {
    char text[200];
    uint8_t header[kRiffHeaderBytes];
    if (cbFile == 0) {
        *pReason = "not a RIFF/WAVE file: the file is empty";
        return false;
    }
    if (cbFile < kRiffHeaderBytes) {
        std::snprintf(text, sizeof(text), "not a RIFF/WAVE file: only %llu bytes long",
                      static_cast<unsigned long long>(cbFile));
        *pReason = text;
        return false;
    }
    // A short read may leave errno at zero, in which case the message falls back to EIO.
    if (!ReadAt(m_pFile, 0, header, sizeof(header))) {
        *pReason = "cannot read: " + ErrnoText(errno ? errno : EIO);
        return false;
    }
    if (std::memcmp(header, "RIFF", 4) != 0) {
        if (std::memcmp(header, "RIFX", 4) == 0) {
            *pReason = "not a RIFF/WAVE file: big-endian RIFX is not supported";
        } else if (std::memcmp(header, "RF64", 4) == 0) {
            *pReason = "not a RIFF/WAVE file: RF64 is not supported";
        } else {
            *pReason = "not a RIFF/WAVE file: it starts with " + FourCc(header) + ", not 'RIFF'";
        }
        return false;
    }
    if (std::memcmp(header + 8, "WAVE", 4) != 0) {
        *pReason =
            "not a RIFF/WAVE file: the RIFF form type is " + FourCc(header + 8) + ", not 'WAVE'";
        return false;
    }
    // The declared size leaves out the 8 bytes of the tag and the size field but includes the
    // 4-byte form type. It is held in 64 bits so that adding 8 cannot wrap.
    const uint64_t cbRiff = Le32(header + 4);
    if (cbRiff < 4) {
        std::snprintf(text, sizeof(text),
                      "corrupt RIFF header: it declares %llu bytes, too few for the form type",
                      static_cast<unsigned long long>(cbRiff));
        *pReason = text;
        return false;
    }
    if (cbRiff + 8 > cbFile) {
        std::snprintf(text, sizeof(text),
                      "truncated: the RIFF header declares %llu bytes but the file has %llu",
                      static_cast<unsigned long long>(cbRiff + 8),
                      static_cast<unsigned long long>(cbFile));
        *pReason = text;
        return false;
    }

    // Chunks are bounded by the declared RIFF size, not the file size. With 1036 declared in a
    // 1100-byte file the walk ends at 1044, and the last 56 bytes are ignored.
    const uint64_t end = cbRiff + 8;
    uint64_t offset = kRiffHeaderBytes;
    bool bFormat = false;
    bool bData = false;
    while (offset < end) {
        // The loop condition keeps offset below end, so this unsigned subtraction cannot wrap.
        if (end - offset < kChunkHeaderBytes) {
            std::snprintf(text, sizeof(text),
                          "truncated chunk header at offset %llu: %llu bytes left, 8 needed",
                          static_cast<unsigned long long>(offset),
                          static_cast<unsigned long long>(end - offset));
            *pReason = text;
            return false;
        }
        uint8_t chunk[kChunkHeaderBytes];
        if (!ReadAt(m_pFile, offset, chunk, sizeof(chunk))) {
            *pReason = "cannot read: " + ErrnoText(errno ? errno : EIO);
            return false;
        }
        const uint32_t cbChunk = Le32(chunk + 4);
        const uint64_t offBody = offset + kChunkHeaderBytes;
        // Compared with what remains after the chunk header, which was just shown to fit. Every
        // accepted chunk therefore lies wholly inside the file as measured at opening.
        if (cbChunk > end - offBody) {
            std::snprintf(text, sizeof(text),
                          "truncated or oversized chunk: %s at offset %llu declares %lu bytes but "
                          "only %llu remain",
                          FourCc(chunk).c_str(), static_cast<unsigned long long>(offset),
                          static_cast<unsigned long>(cbChunk),
                          static_cast<unsigned long long>(end - offBody));
            *pReason = text;
            return false;
        }
        // Chunks may come in any order, and those with other names are skipped by their size.
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (bFormat) {
                *pReason = "more than one 'fmt ' chunk";
                return false;
            }
            if (!ParseFormat(offBody, cbChunk, pReason)) {
                return false;
            }
            bFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (bData) {
                *pReason = "more than one 'data' chunk";
                return false;
            }
            // Only the position and length are noted here. The frame check waits until after the
            // loop, because the data may come before the format.
            m_offData = offBody;
            m_cbData = cbChunk;
            bData = true;
        }
        // The pad byte of an odd-sized chunk; a missing one after the last
        // chunk is tolerated (the loop ends either way).
        offset = offBody + cbChunk + (cbChunk & 1u);
    }
    if (!bFormat) {
        *pReason = "no 'fmt ' chunk";
        return false;
    }
    if (!bData) {
        *pReason = "no 'data' chunk";
        return false;
    }
    // ParseFormat has already ruled out a zero block align. With 4-byte frames, 1001 bytes leave a
    // remainder of 1 and are refused; an empty data chunk passes.
    if (m_cbData % m_format.nBlockAlign != 0) {
        std::snprintf(text, sizeof(text),
                      "the 'data' chunk has %llu bytes, not a whole number of %u-byte frames",
                      static_cast<unsigned long long>(m_cbData), m_format.nBlockAlign);
        *pReason = text;
        return false;
    }
    return true;
}

// Works on a local copy and assigns m_format only after the last check, so a rejected format is
// never stored.
bool CWavReader::ParseFormat(uint64_t offset, uint32_t cb, std::string* pReason) {
    char text[200];
    if (cb < kPcmFormatBytes) {
        std::snprintf(text, sizeof(text), "'fmt ' chunk too small: %lu bytes, at least 16 needed",
                      static_cast<unsigned long>(cb));
        *pReason = text;
        return false;
    }
    // Enough for WAVEFORMATEXTENSIBLE, whose subformat names what it carries.
    uint8_t fmt[40] = {};
    // A longer chunk is read only up to 40 bytes; with a shorter one the rest of fmt stays zero.
    const size_t cbRead = cb < sizeof(fmt) ? cb : sizeof(fmt);
    if (!ReadAt(m_pFile, offset, fmt, cbRead)) {
        *pReason = "cannot read: " + ErrnoText(errno ? errno : EIO);
        return false;
    }
    WavFormat format;
    format.wFormatTag = Le16(fmt);
    format.nChannels = Le16(fmt + 2);
    format.nSamplesPerSec = Le32(fmt + 4);
    format.nAvgBytesPerSec = Le32(fmt + 8);
    format.nBlockAlign = Le16(fmt + 12);
    format.wBitsPerSample = Le16(fmt + 14);

    // This layout is refused even when it carries integer PCM. The subformat is decoded only to
    // make the message more precise.
    if (format.wFormatTag == kWavFormatExtensible) {
        std::string what = "WAVE_FORMAT_EXTENSIBLE";
        // cbSize at 16, subformat GUID at 24; its first two bytes are the
        // classic format tag for the KSDATAFORMAT subtypes.
        if (cb >= 40 && Le16(fmt + 16) >= 22) {
            static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            // The first two GUID bytes count as a format tag only if the remaining 14 match.
            if (std::memcmp(fmt + 26, kGuidTail, sizeof(kGuidTail)) == 0) {
                what += " with " + DescribeFormatTag(Le16(fmt + 24)) + " subformat";
            } else {
                what += " with a vendor subformat";
            }
        }
        *pReason =
            "unsupported format: " + what + "; only plain integer PCM (format tag 1) is supported";
        return false;
    }
    if (format.wFormatTag != kWavFormatPcm) {
        *pReason = "unsupported format: " + DescribeFormatTag(format.wFormatTag) +
                   "; only integer PCM is supported";
        return false;
    }
    if (format.nChannels == 0) {
        *pReason = "invalid PCM format: 0 channels";
        return false;
    }
    if (format.nSamplesPerSec == 0) {
        *pReason = "invalid PCM format: sample rate 0 Hz";
        return false;
    }
    // Only whole-byte sample sizes pass, so the division by 8 below is exact.
    if (format.wBitsPerSample != 8 && format.wBitsPerSample != 16 && format.wBitsPerSample != 24 &&
        format.wBitsPerSample != 32) {
        std::snprintf(text, sizeof(text),
                      "unsupported PCM sample size: %u bits (8, 16, 24 or 32 supported)",
                      format.wBitsPerSample);
        *pReason = text;
        return false;
    }
    // Two channels of 24 bits need 6 bytes. Computed in 32 bits, so a frame too large for the
    // 16-bit field shows up as a mismatch instead of wrapping to a value that might match.
    const uint32_t blockAlign = static_cast<uint32_t>(format.nChannels) * format.wBitsPerSample / 8;
    if (format.nBlockAlign != blockAlign) {
        std::snprintf(text, sizeof(text),
                      "invalid PCM format: block align %u, but %u %s of %u bits need %lu",
                      format.nBlockAlign, format.nChannels, ChannelsWord(format.nChannels),
                      format.wBitsPerSample, static_cast<unsigned long>(blockAlign));
        *pReason = text;
        return false;
    }
    // Also widened: a product beyond 32 bits cannot equal the declared rate and is rejected. 48000
    // Hz with 6-byte frames must declare 288000.
    const uint64_t byteRate = static_cast<uint64_t>(format.nSamplesPerSec) * blockAlign;
    if (format.nAvgBytesPerSec != byteRate) {
        std::snprintf(text, sizeof(text),
                      "invalid PCM format: %lu bytes per second declared, %llu expected",
                      static_cast<unsigned long>(format.nAvgBytesPerSec),
                      static_cast<unsigned long long>(byteRate));
        *pReason = text;
        return false;
    }
    m_format = format;
    return true;
}

// The end of the data is not an error: the call returns true with *pcbRead at zero. On failure
// *pcbRead still tells how many bytes arrived.
bool CWavReader::Read(void* pb, size_t cb, size_t* pcbRead, std::string* pReason) {
    *pcbRead = 0;
    if (!m_pFile) {
        *pReason = "not open";
        return false;
    }
    const uint64_t left = m_cbData - m_cbDone;
    // Limits the request to the data chunk, so chunks behind it are never returned as samples.
    // With 100 bytes left, a request for 4096 reads 100.
    const size_t cbWant = left < cb ? static_cast<size_t>(left) : cb;
    if (cbWant == 0) {
        return true;
    }
    const size_t cbGot = std::fread(pb, 1, cbWant, m_pFile);
    // Counted before the check for a short read, so m_cbDone stays in step with the stream.
    m_cbDone += cbGot;
    *pcbRead = cbGot;
    // The chunk was known to fit when the file was opened, so a short read without a stream error
    // means the file has shrunk since.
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
    // Reset only after the seek succeeded; otherwise Read would miscount what is left.
    m_cbDone = 0;
    return true;
}

// CWavWriter

CWavWriter::~CWavWriter() {
    Abandon();
}

// Closes without patching the header, so an unfinished file stays on disk with the sizes Create
// wrote. After Finish there is nothing left to close.
void CWavWriter::Abandon() {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
}

bool CWavWriter::Create(const std::string& path, const WavFormat& format, std::string* pReason) {
    // An unfinished earlier file is dropped first. The "wb" mode then empties any existing file at
    // the path.
    Abandon();
    m_cbData = 0;
    m_bFailed = false;
    errno = 0;
    m_pFile = std::fopen(path.c_str(), "wb");
    if (!m_pFile) {
        *pReason = "cannot create: " + ErrnoText(errno ? errno : EACCES);
        return false;
    }
    UseStreamBuffer(m_pFile, &m_pStreamBuffer);
    uint8_t header[kCanonicalHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    // Gives 36, the RIFF size of a file without samples, matching the zero data size below. Finish
    // overwrites both.
    PutLe32(header + 4, kCanonicalHeaderBytes - 8);
    // One copy fills the form type and the name of the chunk after it, which are adjacent.
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, kPcmFormatBytes);
    PutLe16(header + 20, format.wFormatTag);
    PutLe16(header + 22, format.nChannels);
    PutLe32(header + 24, format.nSamplesPerSec);
    PutLe32(header + 28, format.nAvgBytesPerSec);
    PutLe16(header + 32, format.nBlockAlign);
    PutLe16(header + 34, format.wBitsPerSample);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, 0);
    if (std::fwrite(header, 1, sizeof(header), m_pFile) != sizeof(header)) {
        *pReason = "write failed: " + ErrnoText(errno ? errno : EIO);
        m_bFailed = true;
        Abandon();
        return false;
    }
    return true;
}

bool CWavWriter::Write(const void* pb, size_t cb, std::string* pReason) {
    // A failure is sticky: a failed fwrite may have put out part of its bytes, so the file
    // position would no longer match m_cbData.
    if (!m_pFile || m_bFailed) {
        *pReason = m_pFile ? "an earlier write failed" : "not open";
        return false;
    }
    // Written as a subtraction because m_cbData never exceeds the limit, whereas adding a huge cb
    // could wrap. The refused block is not written at all.
    if (cb > kMaxDataBytes - m_cbData) {
        *pReason = "the output would exceed the 4 GiB size limit of a WAV file";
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

// Whatever the outcome, the stream is closed afterwards, so a second call reports "not open".
bool CWavWriter::Finish(std::string* pReason) {
    if (!m_pFile || m_bFailed) {
        *pReason = m_pFile ? "an earlier write failed" : "not open";
        Abandon();
        return false;
    }
    const uint8_t pad = 0;
    // Chunks are aligned to even offsets. The pad byte counts in the RIFF size but not in the data
    // size: 5 data bytes give 36 + 5 + 1 = 42 and 5.
    const uint32_t cbPad = static_cast<uint32_t>(m_cbData & 1u);
    uint8_t riffSize[4];
    uint8_t dataSize[4];
    PutLe32(riffSize, static_cast<uint32_t>(kCanonicalHeaderBytes - 8 + m_cbData + cbPad));
    PutLe32(dataSize, static_cast<uint32_t>(m_cbData));
    errno = 0;
    // The pad goes first, while the stream still stands at the end of the data. Offsets 4 and 40
    // are the size fields laid out in Create, and the first failing step skips the rest.
    bool bOk = (cbPad == 0 || std::fwrite(&pad, 1, 1, m_pFile) == 1) && SeekTo(m_pFile, 4) &&
               std::fwrite(riffSize, 1, 4, m_pFile) == 4 && SeekTo(m_pFile, 40) &&
               std::fwrite(dataSize, 1, 4, m_pFile) == 4 && std::fflush(m_pFile) == 0;
    // Saved now because fclose may change errno.
    const int err = errno;
    // fclose stands first so that it runs even after an earlier failure; its own failure also
    // makes the result false.
    bOk = (std::fclose(m_pFile) == 0) && bOk;
    m_pFile = nullptr;
    if (!bOk) {
        *pReason = "write failed: " + ErrnoText(err ? err : (errno ? errno : EIO));
        m_bFailed = true;
        return false;
    }
    return true;
}
