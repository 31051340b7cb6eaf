// Wave format records, byte-packed as on Windows (WAVEFORMATEX is 18 bytes),
// and the subformat identifiers of WAVEFORMATEXTENSIBLE.
#pragma once

#include "platform/native/Guid.h"

// FigureText.cpp has words for PCM, IEEE float and the extensible form that wraps them; the other
// tags reach the page by number, WAVE_FORMAT_ALAW as "format 0x0006".
constexpr WORD WAVE_FORMAT_UNKNOWN = 0x0000;
constexpr WORD WAVE_FORMAT_PCM = 0x0001;
constexpr WORD WAVE_FORMAT_ADPCM = 0x0002;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr WORD WAVE_FORMAT_ALAW = 0x0006;
constexpr WORD WAVE_FORMAT_MULAW = 0x0007;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

#pragma pack(push, 1)

// The five fields stand at the same offsets as in WAVEFORMATEX, so a pointer to either record
// reads them alike.
struct WAVEFORMAT {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
};
typedef WAVEFORMAT* PWAVEFORMAT;
typedef WAVEFORMAT* LPWAVEFORMAT;

struct PCMWAVEFORMAT {
    WAVEFORMAT wf;
    // Offset 14, as in WAVEFORMATEX: a PCM record may be read through that type as long as cbSize
    // is left alone.
    WORD wBitsPerSample;
};
typedef PCMWAVEFORMAT* PPCMWAVEFORMAT;
typedef PCMWAVEFORMAT* LPPCMWAVEFORMAT;

// cbSize bytes of data of the format's own follow the record.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Starts at offset 16, just past a PCMWAVEFORMAT, so a 16-byte format block does not contain
    // it.
    WORD cbSize;
};
typedef WAVEFORMATEX* PWAVEFORMATEX;
typedef WAVEFORMATEX* LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;

// wFormatTag WAVE_FORMAT_EXTENSIBLE, cbSize 22.
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        // Zero means not set: Samples() in FigureText.cpp then keeps Format.wBitsPerSample.
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
typedef WAVEFORMATEXTENSIBLE* PWAVEFORMATEXTENSIBLE;

#pragma pack(pop)

// Guards the packing: with DWORD's natural alignment WAVEFORMAT would grow to 16 bytes and
// WAVEFORMATEX to 20, shifting what follows them in WAVEFORMATEXTENSIBLE.
static_assert(sizeof(WAVEFORMAT) == 14, "WAVEFORMAT layout");
static_assert(sizeof(PCMWAVEFORMAT) == 16, "PCMWAVEFORMAT layout");
static_assert(sizeof(WAVEFORMATEX) == 18, "WAVEFORMATEX layout");
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 40, "WAVEFORMATEXTENSIBLE layout");

// {00000001-0000-0010-8000-00AA00389B71}
constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
// {00000003-0000-0010-8000-00AA00389B71}
constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Speaker positions of dwChannelMask.
constexpr DWORD SPEAKER_FRONT_LEFT = 0x1;
constexpr DWORD SPEAKER_FRONT_RIGHT = 0x2;
constexpr DWORD SPEAKER_FRONT_CENTER = 0x4;
constexpr DWORD SPEAKER_LOW_FREQUENCY = 0x8;
