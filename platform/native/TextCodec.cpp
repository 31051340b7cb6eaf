#include "platform/native/TextCodec.h"

namespace korvo::platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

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
    out.reserve(cb);
    bool bInvalid = false;
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    size_t i = 0;
    while (i < cb) {
        const unsigned char lead = s[i];
        size_t len = 0;
        char32_t c = 0;
        char32_t min = 0;
        if (lead < 0x80) {
            out += static_cast<wchar_t>(lead);
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            len = 2, c = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            len = 3, c = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            len = 4, c = lead & 0x07, min = 0x10000;
        }
        size_t n = 1;
        while (len != 0 && n < len && i + n < cb && IsContinuation(s[i + n])) {
            c = (c << 6) | (s[i + n] & 0x3F);
            ++n;
        }
        if (len == 0 || n < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // One replacement per maximal malformed prefix.
            bInvalid = true;
            out += static_cast<wchar_t>(kReplacement);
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
