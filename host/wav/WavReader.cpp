/*
 * Checks a RIFF/WAVE file from the front and then serves its sample bytes in sequence. Open runs
 * the parsing in file order: the RIFF header sets the extent, the chunk walk fills in the format
 * and the place of the data, and only then is the data size checked against the frame size. Open
 * then puts the stream at the first sample byte, and Read relies on that: it does not seek, so
 * m_cbDone and the stream position have to move together. A failed Open closes the reader again,
 * so that no half-filled state shows.
 */
#include "host/wav/WavReader.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "host/wav/RiffIo.h"

using korvo::wav::ErrnoText;
using korvo::wav::kChunkHeaderBytes;
using korvo::wav::kExtensibleExtraBytes;
using korvo::wav::kExtensibleFormatBytes;
using korvo::wav::kPcmFormatBytes;
using korvo::wav::kRiffHeaderBytes;
using korvo::wav::Le16;
using korvo::wav::Le32;
using korvo::wav::SeekTo;
using korvo::wav::UseStreamBuffer;

namespace {

#if defined(__GNUC__)
// Lets GCC and Clang check the arguments against the format string. Positions count from 1, so (2,
// 3) on Refuse names format and the first variadic argument.
#define KORVO_PRINTF_LIKE(iFormat, iFirstArg) __attribute__((format(printf, iFormat, iFirstArg)))
#else
#define KORVO_PRINTF_LIKE(iFormat, iFirstArg)
#endif

// Every refusal of a file: *pReason formatted as by printf, and false for
// the caller to return.
KORVO_PRINTF_LIKE(2, 3) bool Refuse(std::string* pReason, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses args up, so the writing pass needs a copy taken before it.
    va_list argsAgain;
    va_copy(argsAgain, args);
    // With a null buffer of size 0, vsnprintf only answers the length needed, without the
    // terminator. A negative answer is a formatting error and leaves the reason empty.
    const int cch = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    pReason->assign(cch > 0 ? static_cast<size_t>(cch) : 0, '\0');
    if (cch > 0) {
        // The size includes the terminator, which lands on the string's own closing null: a
        // message of 20 characters is a string of 20 and a size of 21.
        std::vsnprintf(&(*pReason)[0], static_cast<size_t>(cch) + 1, format, argsAgain);
    }
    va_end(argsAgain);
    return false;
}

// A read that came up short; errno says why when the system failed.
bool RefuseRead(std::string* pReason) {
    // fread need not set errno when the file simply ends, so 0 is reported as EIO. The temporary
    // text lives until Refuse has formatted it.
    return Refuse(pReason, "cannot read: %s", ErrnoText(errno ? errno : EIO).c_str());
}

// Printable means ASCII 0x20 to 0x7E, whatever the locale, so the space in 'fmt ' counts and DEL
// does not.
bool IsPrintable(const uint8_t* p) {
    for (int i = 0; i < 4; ++i) {
        if (p[i] < 0x20 || p[i] >= 0x7F) {
            return false;
        }
    }
    return true;
}

// A four-character code as it can be printed: 'data', or its bytes in hex
// when any of them is not printable.
std::string FourCc(const uint8_t* p) {
    // The longer form is the hex one: four pairs and three spaces make 11 characters, 12 with the
    // terminator.
    char text[16];
    if (IsPrintable(p)) {
        std::snprintf(text, sizeof(text), "'%c%c%c%c'", p[0], p[1], p[2], p[3]);
    } else {
        std::snprintf(text, sizeof(text), "%02X %02X %02X %02X", p[0], p[1], p[2], p[3]);
    }
    return text;
}

// Reads exactly cb bytes at offset; false when the file has fewer.
bool ReadAt(std::FILE* pFile, uint64_t offset, void* pb, size_t cb) {
    // Seeking on each call makes the result independent of where the last read ended, so
    // WalkChunks can also look one byte back.
    return SeekTo(pFile, offset) && std::fread(pb, 1, cb, pFile) == cb;
}

// A chunk header as found at some offset before the end of the RIFF extent.
struct ChunkHeader {
    // Stays zero unless a whole header was read, so a header cut short matches no chunk id.
    uint8_t id[4] = {};
    // The size as declared, without the header or the pad byte; while bFits is false it must not
    // be used to step or to read.
    uint32_t cbBody = 0;
    bool bWhole = false;      // all 8 bytes lie before the end
    bool bFits = false;       // and so does the body it declares
    bool bPrintable = false;  // the id is four printable characters

    bool IsData() const { return std::memcmp(id, "data", 4) == 0; }
};

// False only when the file cannot be read.
bool ReadChunkHeader(std::FILE* pFile, uint64_t offset, uint64_t end, ChunkHeader* pChunk) {
    *pChunk = ChunkHeader();
    // Needs offset <= end, or the subtraction wraps. Too few bytes for a header is an answer, not
    // a read failure: with 5 left the chunk keeps its defaults, bWhole false among them.
    if (end - offset < kChunkHeaderBytes) {
        return true;
    }
    uint8_t bytes[kChunkHeaderBytes];
    if (!ReadAt(pFile, offset, bytes, sizeof(bytes))) {
        return false;
    }
    std::memcpy(pChunk->id, bytes, 4);
    pChunk->cbBody = Le32(bytes + 4);
    pChunk->bWhole = true;
    // The whole header is known to lie before end, so the room left cannot wrap: end 100 and
    // offset 40 leave 52 bytes for the body.
    pChunk->bFits = pChunk->cbBody <= end - offset - kChunkHeaderBytes;
    pChunk->bPrintable = IsPrintable(bytes);
    return true;
}

}  // namespace

// The members are destroyed after this body has run, so the stream is closed while m_pStreamBuffer
// still exists.
CWavReader::~CWavReader() {
    Close();
}

// May be called in any state, also twice in a row; Open starts with it, and failed opens end with
// it.
void CWavReader::Close() {
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    // The default format has nBlockAlign 0, for which Frames answers 0 instead of dividing.
    m_format = WavFormat();
    m_offData = m_cbData = m_cbDone = 0;
    m_bDataToEnd = false;
    m_cbDropped = 0;
}

// Examines the path before opening it, so that each kind of unsuitable path gets its own message.
// The size is taken once, here, and the parser's bounds rest on it; a file that shrinks later
// shows up as a short read in ReadAt or Read.
bool CWavReader::Open(const std::string& path, std::string* pReason) {
    Close();
    std::error_code ec;
    const std::filesystem::path fsPath(path);
    const auto status = std::filesystem::status(fsPath, ec);
    // The error_code overload reports file system errors without throwing. A missing path can show
    // as ec, as a not-found status or as both, so both are tested, and ENOENT supplies the text
    // when ec is clear.
    if (ec || !std::filesystem::exists(status)) {
        *pReason = "cannot open: " + (ec ? ec.message() : ErrnoText(ENOENT));
        return false;
    }
    if (std::filesystem::is_directory(status)) {
        *pReason = "cannot open: is a directory";
        return false;
    }
    // Parsing needs a size and seeks back and forth, which a pipe or a device cannot be counted on
    // to allow.
    if (!std::filesystem::is_regular_file(status)) {
        *pReason = "cannot open: not a regular file";
        return false;
    }
    const uint64_t cbFile = std::filesystem::file_size(fsPath, ec);
    if (ec) {
        *pReason = "cannot read: " + ec.message();
        return false;
    }
    // C does not require fopen to set errno. Clearing it first keeps an older error out of the
    // message, and a 0 afterwards is reported as EACCES.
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
    // The parser leaves the stream after the last header or format it read, so it has to be moved
    // to the data before the first Read.
    if (!SeekTo(m_pFile, m_offData)) {
        *pReason = "cannot read: seek failed";
        Close();
        return false;
    }
    return true;
}

bool CWavReader::Parse(uint64_t cbFile, std::string* pReason) {
    uint64_t end = 0;
    if (!ParseRiffHeader(cbFile, &end, pReason) || !WalkChunks(cbFile, end, pReason)) {
        return false;
    }
    // This has to wait for the whole walk, because 'data' may come before 'fmt '. The divisor is
    // at least 1: ParseFormat refuses 0 channels and holds the block align to the channels and the
    // sample size.
    const uint64_t cbPartial = m_cbData % m_format.nBlockAlign;
    // Data that runs to the end of the file may stop inside a frame, so the tail is cut: 1003
    // bytes in 4-byte frames become 1000, with 3 dropped. Where the declared size was used, a
    // remainder is a contradiction in the header and is refused.
    if (m_bDataToEnd) {
        m_cbDropped = cbPartial;
        m_cbData -= cbPartial;
    } else if (cbPartial != 0) {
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
    // RIFX and RF64 are relatives of RIFF with another byte order or 64-bit sizes; naming them
    // tells the user more than the general mismatch below.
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
    // Kept in 64 bits because the 8 bytes of id and size field are added below: 0xFFFFFFFF + 8
    // would wrap to 7 in 32 bits. A size of 36 in a file of 50 bytes gives an end of 44, and the
    // last 6 bytes are not looked at.
    const uint64_t cbRiff = Le32(header + 4);
    // The RIFF size counts from the form type on, so even a file without chunks declares 4.
    if (cbRiff < 4) {
        return Refuse(pReason,
                      "corrupt RIFF header: it declares %llu bytes, too few for the form type",
                      static_cast<unsigned long long>(cbRiff));
    }
    // A writer that could not seek back leaves its placeholder (0xFFFFFFFF),
    // and a cut file declares what it once had: the chunks tell the rest.
    *pEnd = cbRiff + 8 < cbFile ? cbRiff + 8 : cbFile;
    return true;
}

// Visits the chunks in order, keeping only which of the two required ones were seen and where the
// last odd-sized one began. 'fmt ' and 'data' may come in either order, and other chunks are
// passed over by their size. Each round moves at least the 8 header bytes forward, so the loop
// ends.
bool CWavReader::WalkChunks(uint64_t cbFile, uint64_t end, std::string* pReason) {
    bool bFormat = false;
    bool bData = false;
    uint64_t offset = kRiffHeaderBytes;
    // The odd-sized chunk just passed, whose pad byte a writer may have left out.
    uint64_t offOdd = 0;
    uint8_t oddId[4] = {};
    while (offset < end) {
        ChunkHeader chunk;
        if (!ReadChunkHeader(m_pFile, offset, end, &chunk)) {
            return RefuseRead(pReason);
        }
        // A 'data' chunk with a whole header gets past this test even if its body does not fit:
        // its size may be a placeholder, and the 'data' branch below settles where the data ends.
        if (!chunk.bFits && !(chunk.bWhole && chunk.IsData())) {
            // Bytes that do not form a chunk: after the data they are junk
            // that ends the walk; right after an odd-sized chunk, most likely
            // the sign of its missing pad byte.
            ChunkHeader unpadded;
            // An odd chunk at offset 36 with 3 bytes puts the next header at 36 + 8 + 3 + 1 = 48.
            // Without the pad byte that header really starts at 47, so one byte back a printable
            // id with a plausible size appears. Once both required chunks are in, the question no
            // longer matters. A failed read here only falls through to the general messages.
            if (offOdd != 0 && !(bData && bFormat) &&
                ReadChunkHeader(m_pFile, offset - 1, end, &unpadded) && unpadded.bPrintable &&
                (unpadded.bFits || unpadded.IsData())) {
                return Refuse(pReason,
                              "no pad byte after the odd-sized chunk %s at offset %llu (%s "
                              "follows at once)",
                              FourCc(oddId).c_str(), static_cast<unsigned long long>(offOdd),
                              FourCc(unpadded.id).c_str());
            }
            // Ends the walk without an error; if 'fmt ' has not been seen by now, the check after
            // the loop still refuses the file.
            if (bData) {
                break;
            }
            if (!chunk.bWhole) {
                return Refuse(pReason,
                              "truncated chunk header at offset %llu: %llu bytes left, 8 needed",
                              static_cast<unsigned long long>(offset),
                              static_cast<unsigned long long>(end - offset));
            }
            // Reached only with a whole header, so the remaining size in the message cannot wrap.
            return Refuse(pReason,
                          "truncated or oversized chunk: %s at offset %llu declares %lu bytes but "
                          "only %llu remain",
                          FourCc(chunk.id).c_str(), static_cast<unsigned long long>(offset),
                          static_cast<unsigned long>(chunk.cbBody),
                          static_cast<unsigned long long>(end - offset - kChunkHeaderBytes));
        }
        const uint64_t offBody = offset + kChunkHeaderBytes;
        if (std::memcmp(chunk.id, "fmt ", 4) == 0) {
            if (bFormat) {
                return Refuse(pReason, "more than one 'fmt ' chunk");
            }
            if (!ParseFormat(offBody, chunk.cbBody, pReason)) {
                return false;
            }
            bFormat = true;
        } else if (chunk.IsData()) {
            if (bData) {
                return Refuse(pReason, "more than one 'data' chunk");
            }
            m_offData = offBody;
            bData = true;
            if (!chunk.bFits) {
                // Past the RIFF extent: an understated RIFF size if the file
                // holds the data, else a placeholder size or a cut file, and
                // the data is what is there. Nothing after it is found.
                const uint64_t cbInFile = cbFile - offBody;
                // With offBody 44 in a file of 1044 bytes, 1000 are there. A declared 0xFFFFFFFF
                // is more, so the data is those 1000 and runs to the end; a declared 800 lies in
                // the file although the RIFF extent stops short of it, and is taken as declared.
                m_bDataToEnd = chunk.cbBody > cbInFile;
                m_cbData = m_bDataToEnd ? cbInFile : chunk.cbBody;
                break;
            }
            m_cbData = chunk.cbBody;
        }
        // 0 can stand for "the last chunk was even" because no chunk starts before offset 12.
        offOdd = (chunk.cbBody & 1u) ? offset : 0;
        std::memcpy(oddId, chunk.id, sizeof(oddId));
        // The pad byte of an odd-sized chunk; a missing one after the last
        // chunk is tolerated (the loop ends either way).
        offset = offBody + chunk.cbBody + (chunk.cbBody & 1u);
    }
    // Both ways out of the loop lead here. A file with neither chunk is reported as lacking 'fmt
    // '.
    if (!bFormat) {
        return Refuse(pReason, "no 'fmt ' chunk");
    }
    if (!bData) {
        return Refuse(pReason, "no 'data' chunk");
    }
    return true;
}

// Decodes into a local and sets m_format only when every check has passed. The checks build on
// each other: the tag settles that this is PCM, the sample size is needed for the block align, and
// the block align for the byte rate.
bool CWavReader::ParseFormat(uint64_t offset, uint32_t cb, std::string* pReason) {
    if (cb < kPcmFormatBytes) {
        return Refuse(pReason, "'fmt ' chunk too small: %lu bytes, at least 16 needed",
                      static_cast<unsigned long>(cb));
    }
    // Enough for WAVEFORMATEXTENSIBLE, whose subformat names what it carries.
    uint8_t fmt[kExtensibleFormatBytes] = {};
    // Reads no more than the chunk has and no more than is used: a 16-byte chunk leaves the rest
    // of fmt zero, and of a 60-byte one the first 40 are read.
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
        // cbSize at 16, then wValidBitsPerSample, dwChannelMask and the
        // subformat GUID, whose first two bytes are the classic format tag
        // for the KSDATAFORMAT subtypes.
        if (cb < kExtensibleFormatBytes || Le16(fmt + 16) < kExtensibleExtraBytes) {
            return Refuse(pReason,
                          "invalid WAVE_FORMAT_EXTENSIBLE format: the 'fmt ' chunk has %lu bytes "
                          "and an extension of %u, %u and %u needed",
                          static_cast<unsigned long>(cb), cb >= 18 ? Le16(fmt + 16) : 0u,
                          static_cast<unsigned>(kExtensibleFormatBytes),
                          static_cast<unsigned>(kExtensibleExtraBytes));
        }
        // The part shared by the subformats made from classic format tags. Only when bytes 26 to
        // 39 match it can bytes 24 and 25 be read as such a tag.
        static const uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        if (std::memcmp(fmt + 26, kGuidTail, sizeof(kGuidTail)) != 0) {
            return Refuse(pReason,
                          "unsupported format: WAVE_FORMAT_EXTENSIBLE with a vendor subformat; "
                          "only integer PCM is supported");
        }
        const uint16_t wSubFormat = Le16(fmt + 24);
        if (wSubFormat != kWavFormatPcm) {
            return Refuse(pReason,
                          "unsupported format: WAVE_FORMAT_EXTENSIBLE with %s subformat; only "
                          "integer PCM is supported",
                          DescribeFormatTag(wSubFormat).c_str());
        }
        // From here on both kinds of header go through the same checks.
        format.wFormatTag = kWavFormatPcm;
        format.wValidBitsPerSample = Le16(fmt + 18);
        format.dwChannelMask = Le32(fmt + 20);
        // 20 valid bits in a 24-bit container pass, 24 in a 16-bit one do not; 0 passes and keeps
        // its meaning of all bits.
        if (format.wValidBitsPerSample > format.wBitsPerSample) {
            return Refuse(pReason, "invalid PCM format: %u valid bits in a %u-bit container",
                          format.wValidBitsPerSample, format.wBitsPerSample);
        }
    } else if (format.wFormatTag != kWavFormatPcm) {
        return Refuse(pReason, "unsupported format: %s; only integer PCM is supported",
                      DescribeFormatTag(format.wFormatTag).c_str());
    }
    // Without this, 0 channels and a block align of 0 would agree below, and Parse would divide by
    // zero.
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
    // Stereo at 16 bits gives 2 * 16 / 8 = 4. The 32-bit result matters: 65535 channels of 32 bits
    // need 262140, which no 16-bit field can match, so such a format is refused instead of
    // wrapping.
    const uint32_t blockAlign = static_cast<uint32_t>(format.nChannels) * format.wBitsPerSample / 8;
    if (format.nBlockAlign != blockAlign) {
        return Refuse(pReason, "invalid PCM format: block align %u, but %u %s of %u bits need %lu",
                      format.nBlockAlign, format.nChannels, ChannelsWord(format.nChannels),
                      format.wBitsPerSample, static_cast<unsigned long>(blockAlign));
    }
    // 44100 Hz with 4-byte frames gives 176400. In 64 bits a product too large for the header's
    // field fails the comparison instead of wrapping into a match.
    const uint64_t byteRate = static_cast<uint64_t>(format.nSamplesPerSec) * blockAlign;
    if (format.nAvgBytesPerSec != byteRate) {
        return Refuse(pReason, "invalid PCM format: %lu bytes per second declared, %llu expected",
                      static_cast<unsigned long>(format.nAvgBytesPerSec),
                      static_cast<unsigned long long>(byteRate));
    }
    m_format = format;
    return true;
}

// Stops at the end of the data, so chunks that follow it do not reach the caller. After a short
// read the bytes that did arrive are still counted in m_cbDone and *pcbRead before the failure is
// reported.
bool CWavReader::Read(void* pb, size_t cb, size_t* pcbRead, std::string* pReason) {
    *pcbRead = 0;
    if (!m_pFile) {
        *pReason = "not open";
        return false;
    }
    const uint64_t left = m_cbData - m_cbDone;
    // Compared in 64 bits before narrowing, so the cast loses nothing even where size_t has 32
    // bits. With 10 bytes left and a cb of 4096, 10 are read.
    const size_t cbWant = left < cb ? static_cast<size_t>(left) : cb;
    // Also taken for a cb of 0, so a count of 0 means the end of the data only when bytes were
    // asked for.
    if (cbWant == 0) {
        return true;
    }
    const size_t cbGot = std::fread(pb, 1, cbWant, m_pFile);
    m_cbDone += cbGot;
    *pcbRead = cbGot;
    // cbWant stays within the size Open measured, so a short count without a stream error means
    // that the file has shrunk since.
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
    // Reset only after the seek has succeeded, so that BytesLeft does not promise data from a
    // position the stream is not at.
    m_cbDone = 0;
    return true;
}
