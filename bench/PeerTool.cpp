// korvo_peer_tool: inputs and reference outputs for bench/compare-peers.sh.
//
//   korvo_peer_tool generate DIR SECONDS COUNT
//       writes DIR/in1.raw .. inCOUNT.raw (s16le, stereo, 48 kHz) and the same
//       samples as DIR/in1.wav .. inCOUNT.wav
//   korvo_peer_tool reference DIR COUNT
//       writes DIR/ref-clip-once.raw, the exact sum of the inputs clipped
//       once at the end (what korvo-mix and FFmpeg's amix=normalize=0 give),
//       and DIR/ref-sequential.raw, the inputs added in order into an int16
//       sum that saturates at every addition
//
// Each input is a tone of its own plus a little noise, loud enough that the
// sum of nine clips now and then, which is where mixers differ.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kRate = 48000;
constexpr uint16_t kChannels = 2;
constexpr double kPi = 3.14159265358979323846;

// Stores the low byte first, as s16le needs, and drops the bits above 16, so a negative sample
// passed as uint16_t keeps its two's complement pattern.
void Put16(std::vector<uint8_t>* pOut, uint32_t v) {
    pOut->push_back(static_cast<uint8_t>(v));
    pOut->push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>* pOut, uint32_t v) {
    Put16(pOut, v & 0xffff);
    Put16(pOut, v >> 16);
}

// Builds the 44 bytes that precede the samples. The RIFF size leaves out its own eight-byte chunk
// header, hence 36 plus the data: 4 for WAVE, 24 for the fmt chunk and 8 for the data chunk's
// header. The rates follow from the constants: 48000 * 2 * 2 = 192000 bytes per second.
std::vector<uint8_t> WavHeader(uint32_t cbData) {
    std::vector<uint8_t> h;
    const char* riff = "RIFF";
    h.insert(h.end(), riff, riff + 4);
    Put32(&h, 36 + cbData);
    const char* wavefmt = "WAVEfmt ";
    h.insert(h.end(), wavefmt, wavefmt + 8);
    Put32(&h, 16);
    Put16(&h, 1);
    Put16(&h, kChannels);
    Put32(&h, kRate);
    Put32(&h, kRate * kChannels * 2);
    Put16(&h, kChannels * 2);
    Put16(&h, 16);
    const char* data = "data";
    h.insert(h.end(), data, data + 4);
    Put32(&h, cbData);
    return h;
}

// Writes a and then b, so a header and its samples need no joined copy. With b left empty the
// second fwrite returns 0, which equals its size and counts as success.
bool WriteAll(const std::string& path, const std::vector<uint8_t>& a,
              const std::vector<uint8_t>& b = {}) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    const bool bOk = std::fwrite(a.data(), 1, a.size(), f) == a.size() &&
                     std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result matters too, since buffered bytes may fail to reach the disk only then.
    return std::fclose(f) == 0 && bOk;
}

bool ReadAll(const std::string& path, std::vector<int16_t>* pSamples) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t cb = 0;
    while ((cb = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + cb);
    }
    std::fclose(f);
    // The division drops an odd trailing byte.
    pSamples->resize(bytes.size() / 2);
    for (size_t i = 0; i < pSamples->size(); ++i) {
        (*pSamples)[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return true;
}

// Keeps only the low 16 bits of each value, so callers must clip to the int16 range first.
std::vector<uint8_t> Encode(const std::vector<int32_t>& samples) {
    std::vector<uint8_t> out;
    out.reserve(samples.size() * 2);
    for (int32_t v : samples) {
        Put16(&out, static_cast<uint16_t>(v));
    }
    return out;
}

int Generate(const std::string& dir, double seconds, int count) {
    const uint32_t frames = static_cast<uint32_t>(seconds * kRate);
    for (int k = 1; k <= count; ++k) {
        std::vector<uint8_t> data;
        data.reserve(size_t{frames} * kChannels * 2);
        // Gives each input its own pitch: 110 Hz for k = 1, 246 Hz for k = 2, 1926 Hz for k = 9.
        const double freq = 97.0 * k + 13.0 * k * k;
        // Seeding from k alone makes every run produce the same noise for a given input.
        uint32_t x = 2654435761u * static_cast<uint32_t>(k);
        for (uint32_t n = 0; n < frames; ++n) {
            const double tone = 7000.0 * std::sin(2.0 * kPi * freq * n / kRate);
            for (int c = 0; c < kChannels; ++c) {
                x = x * 1664525u + 1013904223u;
                const int32_t noise = static_cast<int32_t>(x >> 20) - 2048;  // +-2048
                // The right channel carries the tone inverted, with its own noise value. A sample
                // stays within about 9048 either way, so the int16 cast below loses nothing, and
                // it takes at least four inputs to pass 32767.
                const int32_t v = static_cast<int32_t>(std::lround(c ? -tone : tone)) + noise;
                Put16(&data, static_cast<uint16_t>(static_cast<int16_t>(v)));
            }
        }
        const std::string base = dir + "/in" + std::to_string(k);
        if (!WriteAll(base + ".raw", data) ||
            !WriteAll(base + ".wav", WavHeader(static_cast<uint32_t>(data.size())), data)) {
            return 1;
        }
    }
    return 0;
}

int Reference(const std::string& dir, int count) {
    std::vector<int32_t> sequential;
    std::vector<int64_t> exact;
    for (int k = 1; k <= count; ++k) {
        std::vector<int16_t> samples;
        if (!ReadAll(dir + "/in" + std::to_string(k) + ".raw", &samples)) {
            return 1;
        }
        // Both sums grow together to the longest input so far; a shorter input adds silence past
        // its end.
        if (sequential.size() < samples.size()) {
            sequential.resize(samples.size(), 0);
            exact.resize(samples.size(), 0);
        }
        for (size_t i = 0; i < samples.size(); ++i) {
            // Clipping at each step makes the order matter. For 30000, 10000, -10000 the
            // sequential sum goes 30000, 32767, 22767, while the exact sum ends at 30000.
            const int32_t s = sequential[i] + samples[i];
            sequential[i] = s > 32767 ? 32767 : (s < -32768 ? -32768 : s);
            exact[i] += samples[i];
        }
    }
    std::vector<int32_t> clipOnce(exact.size());
    for (size_t i = 0; i < exact.size(); ++i) {
        clipOnce[i] = static_cast<int32_t>(
            exact[i] > 32767 ? 32767 : (exact[i] < -32768 ? -32768 : exact[i]));
    }
    return WriteAll(dir + "/ref-sequential.raw", Encode(sequential)) &&
                   WriteAll(dir + "/ref-clip-once.raw", Encode(clipOnce))
               ? 0
               : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "generate" && argc == 5) {
        return Generate(argv[2], std::atof(argv[3]), std::atoi(argv[4]));
    }
    if (command == "reference" && argc == 4) {
        return Reference(argv[2], std::atoi(argv[3]));
    }
    std::fprintf(stderr,
                 "usage: korvo_peer_tool generate DIR SECONDS COUNT\n"
                 "       korvo_peer_tool reference DIR COUNT\n");
    // Wrong usage exits with 2, a failed read or write with 1.
    return 2;
}
