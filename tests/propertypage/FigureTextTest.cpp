// The words and numbers of the property page, without a window: formats in
// words, durations in milliseconds and the wait limit as typed.
#include <gtest/gtest.h>

#include <vector>

#include "propertypage/FigureText.h"
#include "testkit/MediaTypes.h"
#include "tests/propertypage/PageView.h"

namespace {

// The format block of a type the test kit makes.
std::vector<BYTE> Block(const CMediaType& mt) {
    // Returns a copy, so the bytes outlive the temporary media type that the helpers below pass
    // in.
    return std::vector<BYTE>(mt.Format(), mt.Format() + mt.FormatLength());
}

// The subtype stays PCM even for other tags. Only the format block is returned, so the tag inside
// it is what a case varies.
std::vector<BYTE> WaveFormat(WORD wTag, WORD nChannels, DWORD nRate, WORD wBits) {
    return Block(MakeWaveType(wTag, MEDIASUBTYPE_PCM, nChannels, nRate, wBits));
}

// wBits is the size of the sample's container and wValidBits the part in use: 32 and 24 are
// expected to read as 24-bit, while 0 valid bits fall back to the container's 32.
std::vector<BYTE> Extensible(const GUID& subFormat, WORD nChannels, DWORD nRate, WORD wBits,
                             WORD wValidBits) {
    return Block(MakeExtensibleType(nChannels, nRate, wBits, wValidBits, subFormat));
}

struct CFormatCase {
    const char* name;
    std::vector<BYTE> format;
    const wchar_t* pszWords;
};

TEST(PageFigureText, FormatsInWords) {
    std::vector<BYTE> cut = WaveFormat(WAVE_FORMAT_PCM, 2, 44100, 16);
    // A plain PCM record has 16 bytes with the bit depth in the last two, so 15 bytes cut that
    // field in half.
    cut.resize(15);
    const CFormatCase cases[] = {
        {"CD audio", WaveFormat(WAVE_FORMAT_PCM, 2, 44100, 16), L"44.1 kHz 16-bit stereo"},
        {"48 kHz mono", WaveFormat(WAVE_FORMAT_PCM, 1, 48000, 24), L"48 kHz 24-bit mono"},
        {"two decimals", WaveFormat(WAVE_FORMAT_PCM, 2, 22050, 8), L"22.05 kHz 8-bit stereo"},
        {"three decimals", WaveFormat(WAVE_FORMAT_PCM, 6, 11025, 16),
         L"11.025 kHz 16-bit 6 channels"},
        {"below a kilohertz", WaveFormat(WAVE_FORMAT_PCM, 1, 500, 8), L"500 Hz 8-bit mono"},
        {"IEEE float", WaveFormat(WAVE_FORMAT_IEEE_FLOAT, 2, 96000, 32),
         L"96 kHz 32-bit float stereo"},
        {"extensible PCM, its valid bits", Extensible(KSDATAFORMAT_SUBTYPE_PCM, 2, 48000, 32, 24),
         L"48 kHz 24-bit stereo"},
        {"extensible float", Extensible(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 8, 48000, 32, 0),
         L"48 kHz 32-bit float 8 channels"},
        {"extensible of another kind", Extensible(GUID_NULL, 2, 44100, 16, 16),
         L"format 0xFFFE, 44.1 kHz stereo"},
        {"a tag without words", WaveFormat(0x0055, 2, 44100, 0), L"format 0x0055, 44.1 kHz stereo"},
        {"a record cut short", cut, L"unknown format"},
        {"no record", {}, L"unknown format"},
    };
    for (const CFormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a record is passed as a null pointer with length 0, whatever data()
        // answers for an empty vector.
        EXPECT_EQ(c.pszWords, FormatInWords(c.format.empty() ? nullptr : c.format.data(),
                                            static_cast<ULONG>(c.format.size())));
    }
    // A WAVE_FORMAT_EXTENSIBLE tag on a plain record is not read past it.
    const std::vector<BYTE> plain = WaveFormat(WAVE_FORMAT_EXTENSIBLE, 2, 44100, 16);
    EXPECT_EQ(L"format 0xFFFE, 44.1 kHz stereo",
              FormatInWords(plain.data(), static_cast<ULONG>(plain.size())));
}

// The ticks are scaled to milliseconds and rounded to one decimal, and a zero decimal is dropped:
// 123456 ticks at 10000000 a second are 12.3456 ms, shown as 12.3. A negative duration or a time
// base of zero reads as 0 ms.
TEST(PageFigureText, DurationsInTenthsOfAMillisecond) {
    struct CCase {
        LONGLONG rt;
        LONGLONG llUnitsPerSecond;
        const wchar_t* pszText;
    } const cases[] = {
        {0, 10000000, L"0 ms"},
        {10000, 10000000, L"1 ms"},
        {123456, 10000000, L"12.3 ms"},
        {123500, 10000000, L"12.4 ms"},  // half a tenth rounds up
        {499, 10000000, L"0 ms"},        // below half a tenth
        {15000000, 10000000, L"1500 ms"},
        {3, 1000, L"3 ms"},  // another time base
        {-5, 10000000, L"0 ms"},
        {10000, 0, L"0 ms"},
        // Hours of waiting neither overflow nor lose the tenth.
        {36000000000LL + 1000, 10000000, L"3600000.1 ms"},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(Narrow(c.pszText));
        EXPECT_EQ(c.pszText, MillisecondsText(c.rt, c.llUnitsPerSecond));
    }
}

// Spaces around the number are accepted, but not inside it, and leading zeros don't change its
// value. The largest limit is 4294967294, as the next value is INFINITE.
TEST(PageFigureText, WaitLimitAsTyped) {
    struct CCase {
        const wchar_t* pszText;
        bool bValid;
        DWORD dwMilliseconds;
    } const cases[] = {
        {L"0", true, 0},
        {L"25", true, 25},
        {L" 25 ", true, 25},
        {L"007", true, 7},
        {L"4294967294", true, 4294967294u},
        {L"4294967295", false, 0},  // INFINITE is the unchecked box
        {L"99999999999999999999", false, 0},
        {L"", false, 0},
        {L"   ", false, 0},
        {L"-1", false, 0},
        {L"2 5", false, 0},
        {L"25ms", false, 0},
        {L"1.5", false, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(Narrow(c.pszText));
        // A mark that no valid row expects, so a write to the output shows.
        DWORD dw = 12345;
        EXPECT_EQ(c.bValid, ParseWaitLimit(c.pszText, &dw));
        // Rejected text must leave the caller's value alone, so those rows expect 12345 and their
        // dwMilliseconds goes unused.
        EXPECT_EQ(c.bValid ? c.dwMilliseconds : 12345u, dw);
    }
}

}  // namespace
