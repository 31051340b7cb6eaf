// UTF-8 <-> UTF-32 conversion inside the platform library (code pages,
// module paths, library paths from the registry). Not installed for others.
#pragma once

#include <cstddef>
#include <string>

namespace korvo::platform {

// Malformed sequences and code points beyond Unicode become U+FFFD and set
// *pbInvalid (when given).
std::wstring WideFromUtf8(const char* p, size_t cb, bool* pbInvalid = nullptr);
std::string Utf8FromWide(const wchar_t* p, size_t cch, bool* pbInvalid = nullptr);

}  // namespace korvo::platform
