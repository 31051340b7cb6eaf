/*
 * Sets up stdio streams with a large reusable buffer, seeks by 64-bit offsets on each platform,
 * and turns errno values into text.
 */
#include "host/wav/RiffIo.h"

#include <new>
#include <system_error>

namespace korvo::wav {

namespace {

// Reads and writes go to the system in this size.
constexpr size_t kStreamBufferBytes = 64 * 1024;

}  // namespace

void UseStreamBuffer(std::FILE* pFile, std::unique_ptr<char[]>* ppBuffer) {
    if (!*ppBuffer) {
        ppBuffer->reset(new (std::nothrow) char[kStreamBufferBytes]);
    }
    if (*ppBuffer) {
        // Must come before any other operation on the stream, as setvbuf requires. A buffer
        // already allocated is reused.
        std::setvbuf(pFile, ppBuffer->get(), _IOFBF, kStreamBufferBytes);
    }
}

bool SeekTo(std::FILE* pFile, uint64_t offset) {
#if defined(_WIN32)
    return _fseeki64(pFile, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(pFile, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

std::string ErrnoText(int err) {
    return std::generic_category().message(err);
}

}  // namespace korvo::wav
