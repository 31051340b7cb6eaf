// The WAV reader of korvo-mix on arbitrary files. The input is the file; it
// lives in an in-memory file reached by path, as korvo-mix opens its inputs.
// An accepted file must describe a consistent PCM format and a data chunk
// inside the file, and reading it (in chunks of changing size, twice, with a
// rewind between) must give exactly that chunk's bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "host/wav/WavReader.h"

namespace {

// One in-memory file for the whole run, rewritten for every input.
int InputFile() {
    static const int s_fd = memfd_create("korvo-wav-fuzz", 0);
    return s_fd;
}

// Reads all data in chunks whose sizes follow the file's own bytes.
std::vector<uint8_t> ReadAll(CWavReader& reader, const uint8_t* pbSizes, size_t cbSizes) {
    std::vector<uint8_t> all;
    std::vector<uint8_t> chunk(4096);
    std::string reason;
    for (size_t i = 0;; ++i) {
        const size_t cbWant = cbSizes ? 1 + (pbSizes[i % cbSizes] * 16u) % chunk.size() : 512;
        size_t cbRead = 0;
        FUZZ_CHECK(reader.Read(chunk.data(), cbWant, &cbRead, &reason));
        FUZZ_CHECK(cbRead <= cbWant);
        if (cbRead == 0) {
            break;
        }
        all.insert(all.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(cbRead));
    }
    FUZZ_CHECK(reader.BytesLeft() == 0);
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = InputFile();
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        (size && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    CWavReader reader;
    std::string reason;
    if (!reader.Open(path, &reason)) {
        FUZZ_CHECK(!reason.empty());
        FUZZ_CHECK(reason.find('\n') == std::string::npos);
        FUZZ_CHECK(!reader.IsOpen());
        return 0;
    }
    const WavFormat& format = reader.Format();
    FUZZ_CHECK(format.wFormatTag == kWavFormatPcm);
    FUZZ_CHECK(format.nChannels > 0);
    FUZZ_CHECK(format.nBlockAlign > 0);
    FUZZ_CHECK(reader.DataBytes() % format.nBlockAlign == 0);
    FUZZ_CHECK(reader.Frames() * format.nBlockAlign == reader.DataBytes());
    FUZZ_CHECK(reader.DataOffset() <= size);
    FUZZ_CHECK(reader.DataBytes() <= size - reader.DataOffset());
    FUZZ_CHECK(!format.Describe().empty());
    FUZZ_CHECK(DescribeFormatDifference(format, format).empty());

    const uint8_t* const pbData = data + reader.DataOffset();
    const size_t cbData = static_cast<size_t>(reader.DataBytes());
    const std::vector<uint8_t> first = ReadAll(reader, data, size < 64 ? size : 64);
    FUZZ_CHECK(first.size() == cbData);
    FUZZ_CHECK(cbData == 0 || std::memcmp(first.data(), pbData, cbData) == 0);
    FUZZ_CHECK(reader.Rewind(&reason));
    const std::vector<uint8_t> second = ReadAll(reader, nullptr, 0);
    FUZZ_CHECK(second == first);
    reader.Close();
    FUZZ_CHECK(!reader.IsOpen());
    return 0;
}
