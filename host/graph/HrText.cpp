/*
 * Formats a result as upper-case hexadecimal, zero-padded to at least eight digits.
 */
#include "host/graph/HrText.h"

#include <cstdio>

std::string HrText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}
