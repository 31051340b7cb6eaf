// The words and numbers the property page shows for the mixer's figures.
// Plain functions of their arguments, so that they are tested without a
// window.
#pragma once

#include <string>

#include "platform/platform.h"

// A connection's wave format in words: "44.1 kHz 16-bit stereo", "48 kHz
// 24-bit mono", "8 kHz 8-bit 6 channels", "44.1 kHz 32-bit float stereo"
// (IEEE float, also inside WAVE_FORMAT_EXTENSIBLE, whose valid bits count
// when set). pbFormat holds cbFormat bytes of a WAVEFORMATEX, which may be
// cut short: less than a whole PCM record is "unknown format", and a tag the
// page has no words for is named by its number ("format 0x0055, 44.1 kHz
// stereo").
std::wstring FormatInWords(const BYTE* pbFormat, ULONG cbFormat);

// A duration of rt units, llUnitsPerSecond to the second, in milliseconds
// rounded to a tenth: "0 ms", "12.3 ms", "1500 ms". A duration below zero or
// a rate that is not positive gives "0 ms".
std::wstring MillisecondsText(LONGLONG rt, LONGLONG llUnitsPerSecond);

// The wait limit as the page's edit control holds it: decimal digits, with
// spaces around them, for 0 to INFINITE - 1 milliseconds (INFINITE itself is
// the unchecked box). False for anything else, *pdwMilliseconds untouched.
bool ParseWaitLimit(const std::wstring& text, DWORD* pdwMilliseconds);
