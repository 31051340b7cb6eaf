/*
 * Checks CWavWriter and CWavReader through real files in a temporary directory. Writer tests call
 * Create, Write and Finish and compare the resulting file with bytes that the wavbytes helpers put
 * together on their own. Reader tests go the other way: they build a file's bytes, open it, then
 * check the format, the frame count and the samples, or the exact reason for a refusal. Most tests
 * run a table of cases under SCOPED_TRACE, which names the failing row.
 */
#include "host/wav/WavReader.h"
#include "host/wav/WavWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/host/RealWorldWavs.h"
#include "tests/host/WavBytes.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

using namespace wavbytes;

namespace {

// GoogleTest makes a new fixture object for each test, so each gets a directory of its own.
// Readers and writers local to a test body are destroyed before m_dir removes that directory.
class WavFileTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. With an empty root, Path("in.wav")
    // would be plain "in.wav" and the tests would write into the current directory.
    void SetUp() override { ASSERT_TRUE(m_dir.Ok()); }

    // Writes the bytes to a file and opens it; returns Open's answer.
    bool OpenBytes(const std::vector<uint8_t>& bytes, CWavReader* pReader, std::string* pReason) {
        // Each call reuses one name, and WriteFile opens it with "wb", which empties the file
        // first, so a long case leaves nothing behind for a shorter one after it.
        const std::string path = m_dir.Path("in.wav");
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot stand
        // in a function that returns bool.
        EXPECT_TRUE(WriteFile(path, bytes));
        return pReader->Open(path, pReason);
    }

    // Collects the data from the reader's current position. The end of the data is a Read that
    // succeeds with zero bytes, so a second pass over the same reader needs a Rewind first.
    std::vector<uint8_t> ReadAll(CWavReader& reader) {
        std::vector<uint8_t> out;
        uint8_t buf[7];  // odd on purpose: reads that straddle frames
        size_t got = 0;
        std::string reason;
        do {
            EXPECT_TRUE(reader.Read(buf, sizeof(buf), &got, &reason)) << reason;
            out.insert(out.end(), buf, buf + got);
        } while (got != 0);
        return out;
    }

    CTempDir m_dir;
};

// A rising ramp that wraps from 255 to 0, so neighbouring bytes always differ and a lost, doubled
// or swapped byte shows in a comparison. Bytes(3, 0x40) gives 0x40, 0x41, 0x42.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 1) {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        out[i] = static_cast<uint8_t>(first + i);
    }
    return out;
}

// The three-argument Create is not told the data size, so the sizes in the header can be right
// only once Finish has run. Six samples make 12 data bytes: the data size must read 12 and the
// RIFF size 36 + 12 = 48.
TEST_F(WavFileTest, WriterProducesCanonicalHeaderWithFinalSizes) {
    const std::string path = m_dir.Path("out.wav");
    const std::vector<uint8_t> data = Samples16({1, -1, 300, -300, 32767, -32768});
    CWavWriter writer;
    std::string reason;
    ASSERT_TRUE(writer.Create(path, MakePcmFormat(44100, 2, 16), &reason)) << reason;
    // One 4-byte stereo frame first, then the other 8 bytes: the writer has to add up the sizes of
    // several calls.
    ASSERT_TRUE(writer.Write(data.data(), 4, &reason)) << reason;
    ASSERT_TRUE(writer.Write(data.data() + 4, data.size() - 4, &reason)) << reason;
    ASSERT_TRUE(writer.Finish(&reason)) << reason;

    // Expected bytes built independently of the writer.
    EXPECT_EQ(ReadFile(path), PcmFile(2, 44100, 16, data));
}

#if !defined(_WIN32)
// Everything written to a pipe so far, once its write end is closed.
std::vector<uint8_t> Drain(int fd) {
    // The write end must be closed before this is called. While a descriptor for it is open, read
    // blocks on an empty pipe instead of returning 0, and the loop would not end.
    std::vector<uint8_t> out;
    uint8_t buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof(buf))) > 0;) {
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

// One thread both writes and reads, so the whole output has to fit in the pipe's buffer, or Write
// would block with nobody reading. It is 44 + 1001 + 1 = 1046 bytes here, so keep the data small.
TEST_F(WavFileTest, WriterWithTheSizeKnownWritesItFirstAndNeverSeeks) {
    const WavFormat format = MakePcmFormat(8000, 1, 8);
    const std::vector<uint8_t> data = Bytes(1001);  // odd: a pad byte follows
    for (const bool bKnown : {true, false}) {
        SCOPED_TRACE(bKnown ? "size known" : "size unknown");
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // A pipe has no way back to the header.
        const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
        CWavWriter writer;
        std::string reason;
        // The four-argument Create announces the data size, so a complete header can go out before
        // the first sample.
        ASSERT_TRUE(bKnown ? writer.Create(path, format, data.size(), &reason)
                           : writer.Create(path, format, &reason))
            << reason;
        ASSERT_TRUE(writer.Write(data.data(), data.size(), &reason)) << reason;
        // The answer is kept and judged later, since it should differ between the two rounds and
        // the pipe has to be closed and drained in both.
        const bool bFinished = writer.Finish(&reason);
        close(fds[1]);
        const std::vector<uint8_t> written = Drain(fds[0]);
        close(fds[0]);
        if (bKnown) {
            EXPECT_TRUE(bFinished) << reason;
            EXPECT_EQ(written, PcmFile(1, 8000, 8, data));
        } else {
            // Without an announced size, Finish has to go back and fill in the header. A pipe
            // refuses the seek with ESPIPE, and the reason carries the system's text for it.
            EXPECT_FALSE(bFinished);
            EXPECT_EQ(reason, "write failed: Illegal seek");
        }
    }
}
#endif

TEST_F(WavFileTest, TheExtensibleHeaderLeavesTheRiffSizeLessRoomForData) {
    // The largest announced size of each header still fits the 32-bit RIFF
    // size with its pad byte; one more is refused.
    struct Case {
        WavFormat format;
        uint32_t cbHeader;
    };
    // The header sizes add up as 12 for RIFF, 8 + 16 for a plain fmt chunk or 8 + 40 for an
    // extensible one, and 8 for the data chunk's header: 44 and 68.
    const Case cases[] = {{MakePcmFormat(44100, 2, 16), 44}, {MakePcmFormat(48000, 2, 24), 68}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format.Describe());
        const uint64_t cbMax = CWavWriter::MaxDataBytes(c.format);
        CWavWriter writer;
        std::string reason;
        // The refusal comes from Create, before any data is handed over. The same writer object
        // must then accept the next Create.
        EXPECT_FALSE(writer.Create(m_dir.Path("big.wav"), c.format, cbMax + 1, &reason));
        EXPECT_EQ(reason, "the output would exceed the 4 GiB size limit of a WAV file");
        ASSERT_TRUE(writer.Create(m_dir.Path("big.wav"), c.format, cbMax, &reason)) << reason;
        // Ends the output without the nearly 4 GiB that were announced. The header stays in the
        // file, which is what the test reads back.
        writer.Abandon();
        const std::vector<uint8_t> header = ReadFile(m_dir.Path("big.wav"));
        ASSERT_EQ(header.size(), c.cbHeader);
        // Put together in 64 bits, so that the sum it is compared with cannot wrap around and
        // match by accident.
        const uint64_t cbRiff = uint64_t{header[4]} | uint64_t{header[5]} << 8 |
                                uint64_t{header[6]} << 16 | uint64_t{header[7]} << 24;
        // The RIFF size leaves out its own 8 bytes of id and size. With the limit below, at most
        // 4294967258 data bytes fit behind the 44-byte header, since 36 + 4294967258 = 4294967294,
        // and 24 fewer behind the 68-byte one.
        EXPECT_EQ(cbRiff, c.cbHeader - 8 + cbMax + (cbMax & 1));
        EXPECT_LT(cbRiff, 0xFFFFFFFFull) << "0xFFFFFFFF says the size is unknown";
    }
}

// A wrong amount shows at three different points: Create refuses a size past the limit, Write
// refuses too much data, and Finish refuses too little. The amounts 396, 400 and 404 are all whole
// 4-byte frames, so only the count is at fault.
TEST_F(WavFileTest, WriterWithTheSizeKnownRefusesAnyOtherAmount) {
    const WavFormat format = MakePcmFormat(44100, 2, 16);
    const std::vector<uint8_t> data = Bytes(400);
    struct Case {
        const char* name;
        uint64_t cbAnnounced;
        bool bWriteFails;
        const char* reason;
    };
    const Case cases[] = {
        {"less than announced", 404, false, "the data ended after 400 of the 404 bytes announced"},
        {"more than announced", 396, true, "more data than the 396 bytes announced"},
        {"past the 4 GiB limit", CWavWriter::kMaxDataBytes + 1, false,
         "the output would exceed the 4 GiB size limit of a WAV file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWavWriter writer;
        std::string reason;
        // Only the oversized row should end here. If another row were refused, its expected text
        // would not match and the test would still fail.
        if (!writer.Create(m_dir.Path("out.wav"), format, c.cbAnnounced, &reason)) {
            EXPECT_EQ(reason, c.reason);
            continue;
        }
        const bool bWrote = writer.Write(data.data(), data.size(), &reason);
        EXPECT_EQ(bWrote, !c.bWriteFails);
        // Finish gets a string of its own so that it cannot overwrite the reason Write gave. After
        // a failed Write, Finish must fail too.
        std::string finishReason;
        EXPECT_FALSE(writer.Finish(&finishReason));
        EXPECT_EQ(bWrote ? finishReason : reason, c.reason);
    }
}

TEST_F(WavFileTest, RoundTripsEveryPcmWidthIncludingOddDataSizes) {
    struct Case {
        uint32_t rate;
        uint16_t channels;
        uint16_t bits;
        size_t frames;
        uint32_t mask;  // written only in the extensible header
    };
    // Odd data sizes come up with both headers: 3 frames of 1 byte behind the plain one and 5
    // frames of 3 bytes behind the extensible one. The row with 0 frames gives an empty data
    // chunk, and Write then gets a size of 0 with a pointer that may be null.
    const Case cases[] = {
        {8000, 1, 8, 3, 0},  // odd data size: a pad byte follows
        {44100, 2, 16, 441, 0x3}, {48000, 6, 24, 17, 0x3F}, {96000, 1, 32, 5, 0x4},
        {22050, 1, 8, 0, 0},      {44100, 3, 8, 5, 0},      {48000, 2, 24, 3, 0x3},
        {44100, 4, 16, 2, 0x33},
    };
    for (const Case& c : cases) {
        WavFormat format = MakePcmFormat(c.rate, c.channels, c.bits);
        SCOPED_TRACE(format.Describe() + ", " + std::to_string(c.frames) + " frames");
        // The rule for the header, as in KitWavFile: more than two channels or more than 16 bits
        // take the extensible form. Stereo at 24 bits does, stereo at 16 bits does not.
        const bool bExtensible = c.channels > 2 || c.bits > 16;
        format.dwChannelMask = c.mask;
        const std::vector<uint8_t> data = Bytes(c.frames * format.nBlockAlign);
        const std::string path = m_dir.Path("rt.wav");
        CWavWriter writer;
        std::string reason;
        ASSERT_TRUE(writer.Create(path, format, &reason)) << reason;
        ASSERT_TRUE(writer.Write(data.data(), data.size(), &reason)) << reason;
        ASSERT_TRUE(writer.Finish(&reason)) << reason;

        std::vector<uint8_t> expected = PcmFile(c.channels, c.rate, c.bits, data);
        if (bExtensible) {
            std::vector<uint8_t> chunks;
            PutChunk(chunks, "fmt ", ExtensibleFmtBody(c.channels, c.rate, c.bits, c.bits, c.mask));
            PutChunk(chunks, "data", data);
            expected = Riff(chunks);
        }
        const std::vector<uint8_t> file = ReadFile(path);
        EXPECT_EQ(file, expected);
        // Both headers have an even length, so an odd file size can only come from an absent pad
        // byte: 44 + 3 + 1 = 48.
        EXPECT_EQ(file.size() % 2, 0u) << "odd chunk not padded";

        CWavReader reader;
        ASSERT_TRUE(reader.Open(path, &reason)) << reason;
        // This equality cannot take the speaker mask into account: the 16-bit stereo row sets 0x3,
        // yet the plain header has no place for it and it reads back as 0. Hence the separate
        // check of the mask.
        EXPECT_EQ(reader.Format(), format);
        EXPECT_EQ(reader.Format().dwChannelMask, bExtensible ? c.mask : 0u);
        EXPECT_EQ(reader.Frames(), c.frames);
        EXPECT_EQ(ReadAll(reader), data);
    }
}

// Each row's samples are wrapped in every header shape that RealWorldShapes returns. Format, frame
// count and samples must come out the same for all of them, while the mask, the valid bits, the
// dropped bytes and whether the data runs to the end of the file are expected as each shape states
// them.
TEST_F(WavFileTest, ReaderReadsTheHeadersOtherToolsWrite) {
    struct Case {
        uint16_t channels;
        uint32_t rate;
        uint16_t bits;
        uint32_t mask;
        size_t frames;
    };
    const Case cases[] = {
        {6, 48000, 24, 0x3F, 37},                            // 5.1
        {2, 44100, 16, 0x3, 41},  {1, 8000, 8, 0x4, 33},     // odd data size
        {1, 96000, 32, 0x4, 5},   {8, 48000, 16, 0x63F, 3},  // 7.1 with side speakers
    };
    for (const Case& c : cases) {
        const WavFormat format = MakePcmFormat(c.rate, c.channels, c.bits);
        const std::vector<uint8_t> data = Bytes(c.frames * format.nBlockAlign, 3);
        for (const RealWorldWav& shape :
             RealWorldShapes(c.channels, c.rate, c.bits, c.mask, data)) {
            SCOPED_TRACE(format.Describe() + ", " + shape.name);
            CWavReader reader;
            std::string reason;
            ASSERT_TRUE(OpenBytes(shape.bytes, &reader, &reason)) << reason;
            EXPECT_EQ(reader.Format(), format);
            EXPECT_EQ(reader.Format().wFormatTag, kWavFormatPcm);
            EXPECT_EQ(reader.Format().dwChannelMask, shape.dwChannelMask);
            EXPECT_EQ(reader.Format().wValidBitsPerSample, shape.wValidBits);
            EXPECT_EQ(reader.DataRunsToEndOfFile(), shape.bDataToEnd);
            EXPECT_EQ(reader.DroppedBytes(), shape.cbDropped);
            EXPECT_EQ(reader.Frames(), c.frames);
            EXPECT_EQ(ReadAll(reader), data);
        }
    }
}

TEST_F(WavFileTest, ReaderSkipsUnknownAndPaddedChunksInAnyOrder) {
    // Three mono 16-bit frames that start at 0x40, unlike the filler chunks, whose bytes count up
    // from 1, so samples taken from the wrong chunk are noticed.
    const std::vector<uint8_t> data = Bytes(6, 0x40);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> c;
        // The body fills offsets 20 to 24 and the pad byte sits at 25, so the fmt chunk starts at
        // 26. A reader that ignored the pad would look for an id one byte too early.
        PutChunk(c, "LIST", Bytes(5));  // odd size: one pad byte to skip
        PutChunk(c, "fmt ", FmtBody(1, 1, 8000, 16));
        PutChunk(c, "fact", Bytes(4));
        PutChunk(c, "data", data);
        PutChunk(c, "id3 ", Bytes(3));
        cases.push_back({"odd unknown chunks around", Riff(c)});
    }
    {
        std::vector<uint8_t> c;
        // The frame size is not known yet when the data chunk is met, so it can be checked against
        // whole frames only after the fmt chunk has been read.
        PutChunk(c, "data", data);
        PutChunk(c, "fmt ", FmtBody(1, 1, 8000, 16));
        cases.push_back({"data before fmt", Riff(c)});
    }
    {
        std::vector<uint8_t> c;
        std::vector<uint8_t> fmt = FmtBody(1, 1, 8000, 16);
        Put16(fmt, 0);  // cbSize of an 18-byte WAVEFORMATEX
        PutChunk(c, "fmt ", fmt);
        PutChunk(c, "data", data);
        cases.push_back({"18-byte fmt", Riff(c)});
    }
    {
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", FmtBody(1, 1, 8000, 16));
        PutChunk(c, "data", data);
        PutChunk(c, "junk", Bytes(3), /*bPad=*/false);  // last pad byte missing
        cases.push_back({"missing final pad byte", Riff(c)});
    }
    {
        std::vector<uint8_t> file = PcmFile(1, 8000, 16, data);
        // The RIFF size still says 36 + 6 = 42, so these three bytes lie outside it and must not
        // be taken for a cut-off chunk header.
        file.insert(file.end(), {'x', 'y', 'z'});
        cases.push_back({"bytes after the RIFF extent", file});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWavReader reader;
        std::string reason;
        ASSERT_TRUE(OpenBytes(c.file, &reader, &reason)) << reason;
        // MakePcmFormat takes the rate before the channels, while FmtBody takes the channels
        // before the rate.
        EXPECT_EQ(reader.Format(), MakePcmFormat(8000, 1, 16));
        EXPECT_EQ(ReadAll(reader), data);
        ASSERT_TRUE(reader.Rewind(&reason)) << reason;
        EXPECT_EQ(ReadAll(reader), data) << "after a rewind";
    }
}

TEST_F(WavFileTest, ReaderRefusesBrokenFilesWithThePreciseReason) {
    const std::vector<uint8_t> data = Bytes(8);
    // Puts a fmt body in front of 8 good data bytes, so that the fmt chunk is what the reader has
    // to object to.
    auto withFmt = [&](const std::vector<uint8_t>& fmt) {
        std::vector<uint8_t> c;
        PutChunk(c, "fmt ", fmt);
        PutChunk(c, "data", data);
        return Riff(c);
    };
    // Takes the file by value, so the shared good file stays intact for the other cases.
    auto patched32 = [](std::vector<uint8_t> file, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            file[at + i] = static_cast<uint8_t>(v >> (8 * i));
        }
        return file;
    };
    // 52 bytes that the cases below cut and patch: RIFF size at 4, fmt chunk at 12 with its size
    // at 16 and body at 20, data chunk at 36 with its samples at 44.
    const std::vector<uint8_t> good = PcmFile(2, 44100, 16, data);

    const std::vector<uint8_t> extensibleFloat = ExtensibleFmtBody(2, 44100, 32, 32, 0x3, 3);
    std::vector<uint8_t> vendor = ExtensibleFmtBody(2, 44100, 16, 16, 0x3);
    // The GUID fills bytes 24 to 39 of the body. Changing its last byte leaves the leading word at
    // 1, as for PCM, so only a comparison of the whole GUID tells the two apart.
    vendor[39] ^= 0xFF;
    std::vector<uint8_t> shortExtensible = FmtBody(0xFFFE, 2, 44100, 16);
    Put16(shortExtensible, 0);
    // LIST's body ends at offset 24 and 'fmt ' follows at 25, where the pad byte belongs. This is
    // refused, unlike a pad byte absent at the very end of the file, which the reader accepts.
    std::vector<uint8_t> noPad;
    PutChunk(noPad, "LIST", Bytes(5), /*bPad=*/false);
    PutChunk(noPad, "fmt ", FmtBody(1, 2, 44100, 16));
    PutChunk(noPad, "data", data);
    std::vector<uint8_t> noPadData;
    PutChunk(noPadData, "fmt ", FmtBody(1, 2, 44100, 16));
    PutChunk(noPadData, "junk", Bytes(3), /*bPad=*/false);
    PutChunk(noPadData, "data", data);
    std::vector<uint8_t> badAlign = FmtBody(1, 2, 44100, 16);
    // Low byte of the block align, which follows the tag, channels, rate and byte rate (2 + 2 + 4
    // + 4 = 12): 4 becomes 2.
    badAlign[12] = 2;
    std::vector<uint8_t> badRate = FmtBody(1, 2, 44100, 16);
    // Low byte of the byte rate: 176400 is 0x2B110, and clearing the 0x10 leaves 176384.
    badRate[8] = 0;
    std::vector<uint8_t> twoData;
    PutChunk(twoData, "fmt ", FmtBody(1, 2, 44100, 16));
    PutChunk(twoData, "data", data);
    PutChunk(twoData, "data", data);
    std::vector<uint8_t> noData;
    PutChunk(noData, "fmt ", FmtBody(1, 2, 44100, 16));
    std::vector<uint8_t> noFmt;
    PutChunk(noFmt, "data", data);
    std::vector<uint8_t> partialFrame;
    PutChunk(partialFrame, "fmt ", FmtBody(1, 2, 44100, 16));
    PutChunk(partialFrame, "data", Bytes(6));
    std::vector<uint8_t> shortHeader = Riff({});
    shortHeader.insert(shortHeader.end(), {'d', 'a', 't', 'a', 0});
    // Makes the RIFF size count the five added bytes: 17 - 8 = 9. Left at 4, it would put them
    // after the RIFF extent, where the reader ignores them.
    shortHeader = patched32(shortHeader, 4, static_cast<uint32_t>(shortHeader.size() - 8));

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    };
    // The numbers in the reasons follow from the layout of the good file. Cut to 25 bytes, it
    // leaves 25 - 20 = 5 of the fmt body; cut to 30, it leaves 10; uncut, 52 - 20 = 32 bytes
    // follow the fmt chunk's header. FmtBody derives block align and byte rate from its arguments,
    // so with zero channels both are 0 and the channel count has to be reported ahead of them.
    const Case cases[] = {
        {"empty", {}, "not a RIFF/WAVE file: the file is empty"},
        {"tiny", {'R', 'I', 'F'}, "not a RIFF/WAVE file: only 3 bytes long"},
        {"not RIFF",
         {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0, 0, 0},
         "not a RIFF/WAVE file: it starts with 49 44 33 03, not 'RIFF'"},
        {"RIFF of AVI", Riff({}, "AVI "), "the RIFF form type is 'AVI ', not 'WAVE'"},
        {"RIFX", patched32(good, 0, 0x58464952), "big-endian RIFX is not supported"},
        {"cut before the data", std::vector<uint8_t>(good.begin(), good.begin() + 25),
         "truncated or oversized chunk: 'fmt ' at offset 12 declares 16 bytes but only 5 remain"},
        {"placeholder sizes, cut in the fmt chunk",
         patched32(std::vector<uint8_t>(good.begin(), good.begin() + 30), 4, 0xFFFFFFFFu),
         "'fmt ' at offset 12 declares 16 bytes but only 10 remain"},
        {"oversized fmt chunk", patched32(good, 16, 100),
         "'fmt ' at offset 12 declares 100 bytes but only 32 remain"},
        {"truncated chunk header", shortHeader,
         "truncated chunk header at offset 12: 5 bytes left, 8 needed"},
        {"IEEE float", withFmt(FmtBody(3, 2, 44100, 32)),
         "unsupported format: IEEE float; only integer PCM is supported"},
        {"extensible float", withFmt(extensibleFloat),
         "unsupported format: WAVE_FORMAT_EXTENSIBLE with IEEE float subformat; only integer PCM "
         "is supported"},
        {"extensible vendor subformat", withFmt(vendor),
         "unsupported format: WAVE_FORMAT_EXTENSIBLE with a vendor subformat"},
        {"extensible without its extension", withFmt(shortExtensible),
         "invalid WAVE_FORMAT_EXTENSIBLE format: the 'fmt ' chunk has 18 bytes and an extension "
         "of 0, 40 and 22 needed"},
        {"more valid bits than the container", withFmt(ExtensibleFmtBody(2, 44100, 16, 20, 0x3)),
         "invalid PCM format: 20 valid bits in a 16-bit container"},
        {"pad byte missing before the fmt chunk", Riff(noPad),
         "no pad byte after the odd-sized chunk 'LIST' at offset 12 ('fmt ' follows at once)"},
        {"pad byte missing before the data chunk", Riff(noPadData),
         "no pad byte after the odd-sized chunk 'junk' at offset 36 ('data' follows at once)"},
        {"mu-law", withFmt(FmtBody(7, 1, 8000, 8)), "unsupported format: mu-law"},
        {"unknown tag", withFmt(FmtBody(0x1234, 1, 8000, 8)),
         "unsupported format: format tag 0x1234"},
        {"12-bit", withFmt(FmtBody(1, 1, 8000, 12)), "unsupported PCM sample size: 12 bits"},
        {"zero channels", withFmt(FmtBody(1, 0, 8000, 16)), "invalid PCM format: 0 channels"},
        {"zero rate", withFmt(FmtBody(1, 1, 0, 16)), "invalid PCM format: sample rate 0 Hz"},
        {"block align", withFmt(badAlign),
         "invalid PCM format: block align 2, but 2 channels of 16 bits need 4"},
        {"byte rate", withFmt(badRate),
         "invalid PCM format: 176384 bytes per second declared, "
         "176400 expected"},
        {"short fmt", withFmt(Bytes(14)), "'fmt ' chunk too small: 14 bytes, at least 16 needed"},
        {"two data chunks", Riff(twoData), "more than one 'data' chunk"},
        {"no data chunk", Riff(noData), "no 'data' chunk"},
        {"no fmt chunk", Riff(noFmt), "no 'fmt ' chunk"},
        {"partial frame", Riff(partialFrame),
         "the 'data' chunk has 6 bytes, not a whole number of 4-byte frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWavReader reader;
        std::string reason;
        EXPECT_FALSE(OpenBytes(c.file, &reader, &reason));
        // Searches for the text instead of comparing the whole, since some rows give only part of
        // the message.
        EXPECT_NE(reason.find(c.reason), std::string::npos) << "reason: " << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos) << "one line";
        EXPECT_FALSE(reader.IsOpen());
    }
}

TEST_F(WavFileTest, ReaderNamesWhyAPathCannotBeOpened) {
    CWavReader reader;
    std::string reason;
    EXPECT_FALSE(reader.Open(m_dir.Path("missing.wav"), &reason));
    // Finding the text at position 0 makes this a test of the prefix. What follows it is left
    // open.
    EXPECT_EQ(reason.rfind("cannot open: ", 0), 0u) << reason;
    EXPECT_FALSE(reader.Open(m_dir.Root().string(), &reason));
    // On POSIX systems fopen can open a directory for reading and fail only at the first read, so
    // the reader has to name this case itself.
    EXPECT_EQ(reason, "cannot open: is a directory");
}

TEST_F(WavFileTest, WriterReportsFailuresAndRefusesToFinishAfterOne) {
    CWavWriter writer;
    std::string reason;
    // The parent directories do not exist, so Create itself must fail. The same writer is used
    // again below.
    EXPECT_FALSE(
        writer.Create(m_dir.Path("no/such/dir/out.wav"), MakePcmFormat(8000, 1, 8), &reason));
    EXPECT_EQ(reason.rfind("cannot create: ", 0), 0u) << reason;

#if !defined(_WIN32)
    // A device that accepts the open and fails every write.
    if (writer.Create("/dev/full", MakePcmFormat(8000, 1, 8), &reason)) {
        // 64 KiB of zeros. Buffered output can hide a failed write until the buffer is flushed, so
        // the error may show in Write or only in Finish.
        const std::vector<uint8_t> data(1 << 16);
        const bool bWrote = writer.Write(data.data(), data.size(), &reason);
        // Finish runs only after a successful Write, so the reason comes from whichever call
        // failed first.
        const bool bFinished = bWrote && writer.Finish(&reason);
        EXPECT_FALSE(bFinished);
        EXPECT_NE(reason.find("No space left"), std::string::npos) << reason;
    }
#endif
}

}  // namespace
