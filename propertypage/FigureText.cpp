/*
 * Turns raw wave format records and durations into short display text, and reads a typed wait
 * limit back into a number. FormatInWords checks the length of the record, then joins the rate,
 * the channels and the sample kind that Samples finds; a kind it cannot name falls back to the
 * tag's number. Nothing is kept between calls, so results depend on the arguments alone.
 */
#include "propertypage/FigureText.h"

#include <cwchar>

namespace {

std::wstring RateInWords(DWORD dwRate) {
    if (dwRate < 1000) {
        return std::to_wstring(dwRate) + L" Hz";
    }
    // Kilohertz with as many decimals as the rate needs: 44.1, 22.05, 11.025.
    std::wstring text = std::to_wstring(dwRate / 1000);
    DWORD dwFraction = dwRate % 1000;
    if (dwFraction != 0) {
        wchar_t digits[4];
        // Padded to three digits, since the position carries the value: 22050 leaves 50, written
        // "050" and trimmed to "05" for "22.05 kHz"; unpadded it would read 22.5.
        std::swprintf(digits, 4, L"%03u", static_cast<unsigned>(dwFraction));
        std::wstring decimals = digits;
        // The fraction is not zero here, so a digit other than 0 is found and at least one decimal
        // stays.
        decimals.erase(decimals.find_last_not_of(L'0') + 1);
        text += L"." + decimals;
    }
    return text + L" kHz";
}

std::wstring ChannelsInWords(WORD nChannels) {
    switch (nChannels) {
        case 1:
            return L"mono";
        case 2:
            return L"stereo";
        default:
            return std::to_wstring(nChannels) + L" channels";
    }
}

enum class SampleKind { kInteger, kFloat, kUnknown };

// What the samples are, and how many bits of each count.
SampleKind Samples(const BYTE* pbFormat, ULONG cbFormat, WORD* pwBits) {
    const WAVEFORMATEX* const pwfx = reinterpret_cast<const WAVEFORMATEX*>(pbFormat);
    *pwBits = pwfx->wBitsPerSample;
    switch (pwfx->wFormatTag) {
        case WAVE_FORMAT_PCM:
            return SampleKind::kInteger;
        case WAVE_FORMAT_IEEE_FLOAT:
            return SampleKind::kFloat;
        case WAVE_FORMAT_EXTENSIBLE:
            break;
        default:
            return SampleKind::kUnknown;
    }
    // The tag alone does not prove that the longer record is there; the valid bits and SubFormat
    // lie past the end of a shorter block.
    if (cbFormat < sizeof(WAVEFORMATEXTENSIBLE)) {
        return SampleKind::kUnknown;
    }
    const WAVEFORMATEXTENSIBLE* const pwfe =
        reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pbFormat);
    if (pwfe->Samples.wValidBitsPerSample != 0) {
        *pwBits = pwfe->Samples.wValidBitsPerSample;
    }
    if (IsEqualGUID(pwfe->SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
        return SampleKind::kInteger;
    }
    if (IsEqualGUID(pwfe->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) {
        return SampleKind::kFloat;
    }
    return SampleKind::kUnknown;
}

}  // namespace

std::wstring FormatInWords(const BYTE* pbFormat, ULONG cbFormat) {
    // A PCMWAVEFORMAT: everything but cbSize.
    constexpr ULONG kcbPcmRecord = 16;
    // From here on every field up to wBitsPerSample may be read, but not cbSize, which a 16-byte
    // record lacks.
    if (!pbFormat || cbFormat < kcbPcmRecord) {
        return L"unknown format";
    }
    const WAVEFORMATEX* const pwfx = reinterpret_cast<const WAVEFORMATEX*>(pbFormat);
    const std::wstring rate = RateInWords(pwfx->nSamplesPerSec);
    const std::wstring channels = ChannelsInWords(pwfx->nChannels);
    WORD wBits = 0;
    switch (Samples(pbFormat, cbFormat, &wBits)) {
        case SampleKind::kInteger:
            return rate + L" " + std::to_wstring(wBits) + L"-bit " + channels;
        case SampleKind::kFloat:
            return rate + L" " + std::to_wstring(wBits) + L"-bit float " + channels;
        case SampleKind::kUnknown:
            break;
    }
    // The longest text, such as "format 0xFFFE", is 13 characters and a terminator.
    wchar_t tag[16];
    std::swprintf(tag, 16, L"format 0x%04X", static_cast<unsigned>(pwfx->wFormatTag));
    return std::wstring(tag) + L", " + rate + L" " + channels;
}

std::wstring MillisecondsText(LONGLONG rt, LONGLONG llUnitsPerSecond) {
    if (rt <= 0 || llUnitsPerSecond <= 0) {
        return L"0 ms";
    }
    // Tenths of a millisecond, rounded; whole seconds and the rest apart, so
    // that no product overflows.
    const LONGLONG llSeconds = rt / llUnitsPerSecond;
    const LONGLONG llRest = rt % llUnitsPerSecond;
    // Adding half a unit rounds to the nearest tenth. With 10000000 units to the second, 123456
    // gives (1234560000 + 5000000) / 10000000 = 123 tenths, "12.3 ms".
    const LONGLONG llTenths =
        llSeconds * 10000 + (llRest * 10000 + llUnitsPerSecond / 2) / llUnitsPerSecond;
    std::wstring text = std::to_wstring(llTenths / 10);
    if (llTenths % 10 != 0) {
        text += L"." + std::to_wstring(llTenths % 10);
    }
    return text + L" ms";
}

bool ParseWaitLimit(const std::wstring& text, DWORD* pdwMilliseconds) {
    const size_t first = text.find_first_not_of(L' ');
    if (first == std::wstring::npos) {
        return false;
    }
    const size_t last = text.find_last_not_of(L' ');
    unsigned long long value = 0;
    // Spaces were trimmed at both ends only by position, so one between digits is still met here
    // and refused.
    for (size_t i = first; i <= last; ++i) {
        const wchar_t c = text[i];
        if (c < L'0' || c > L'9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - L'0');
        // Tested after every digit, so value is below INFINITE before the next multiplication and
        // a long run of digits cannot overflow it. 4294967294 passes; 4294967295 fails at its last
        // digit.
        if (value >= INFINITE) {
            return false;
        }
    }
    *pdwMilliseconds = static_cast<DWORD>(value);
    return true;
}
