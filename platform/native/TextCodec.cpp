/*
 * Converts between UTF-8 and wide strings that hold one code point per wchar_t. Bad input does not
 * stop a conversion; it is replaced and reported through the optional flag. Decoding picks a
 * length from the lead byte and gathers six bits from each continuation byte, while encoding
 * replaces values that are not valid scalars before splitting them into bytes. Lengths are
 * explicit, so a zero character is converted like any other.
 */
#include "platform/native/TextCodec.h"

namespace korvo::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Expects a scalar value, which the caller ensures. U+20AC becomes E2 82 AC: 0xE0 | 0x2, 0x80 |
// 0x02, 0x80 | 0x2C.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::wstring WideFromUtf8(const char* p, size_t cb, bool* pbInvalid) {
    std::wstring out;
    // Each character uses up at least one byte, so cb is an upper bound on the output length.
    out.reserve(cb);
    bool bInvalid = false;
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    size_t i = 0;
    while (i < cb) {
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        }
        // The length and the range of the second byte that make a shortest
        // form of a scalar value (no overlong forms, no surrogates, nothing
        // beyond U+10FFFF); later bytes are any continuation byte.
        size_t len = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        char32_t c = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            len = 2, c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            len = 3, c = lead & 0x0F;
            // E0 with a second byte below A0 would be an overlong form, and ED with one above 9F a
            // surrogate.
            lo = lead == 0xE0 ? 0xA0 : 0x80;
            hi = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            len = 4, c = lead & 0x07;
            lo = lead == 0xF0 ? 0x90 : 0x80;
            hi = lead == 0xF4 ? 0x8F : 0xBF;
        }
        size_t n = 1;
        // Also stops at the end of the input, so a sequence cut short there counts as malformed.
        while (len != 0 && n < len && i + n < cb) {
            const unsigned char next = s[i + n];
            if (n == 1 ? (next < lo || next > hi) : !IsContinuation(next)) {
                break;
            }
            c = (c << 6) | (next & 0x3F);
            ++n;
        }
        if (n < len || len == 0) {
            // One replacement for each maximal ill-formed prefix.
            bInvalid = true;
            out += static_cast<wchar_t>(kReplacement);
            // Skips only the bytes accepted so far; the one that broke the sequence is read again
            // as a lead. E2 82 41 gives U+FFFD, then 'A'.
            i += n;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += len;
    }
    if (pbInvalid) {
        *pbInvalid = bInvalid;
    }
    return out;
}

std::string Utf8FromWide(const wchar_t* p, size_t cch, bool* pbInvalid) {
    std::string out;
    out.reserve(cch);
    bool bInvalid = false;
    for (size_t i = 0; i < cch; ++i) {
        char32_t c = static_cast<char32_t>(p[i]);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            bInvalid = true;
            c = kReplacement;
        }
        AppendUtf8(out, c);
    }
    if (pbInvalid) {
        *pbInvalid = bInvalid;
    }
    return out;
}

}  // namespace korvo::platform
