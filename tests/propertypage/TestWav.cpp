/*
 * Writes 16-bit square-wave WAV files and makes the folder that a test keeps them in.
 */
#include "TestWav.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/wav/WavWriter.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

std::wstring WriteToneWav(const fs::path& dir, const std::string& name, uint32_t nSamplesPerSec,
                          uint16_t nChannels, double seconds) {
    const fs::path path = dir / (name + ".wav");
    const WavFormat format = MakePcmFormat(nSamplesPerSec, nChannels, 16);
    const size_t cFrames = static_cast<size_t>(seconds * nSamplesPerSec);
    std::vector<int16_t> samples(cFrames * nChannels);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Dividing by nChannels gives the frame number, so all channels of a frame get the same
        // value. A period is 100 frames, half high and half low: 480 Hz at 48000 frames a second.
        samples[i] = static_cast<int16_t>((i / nChannels) % 100 < 50 ? 800 : -800);
    }
    CWavWriter writer;
    std::string reason;
    if (!writer.Create(path.string(), format, &reason) ||
        !writer.Write(samples.data(), samples.size() * sizeof(int16_t), &reason) ||
        !writer.Finish(&reason)) {
        ADD_FAILURE() << "cannot write " << path.string() << ": " << reason;
        return std::wstring();
    }
    return path.wstring();
}

fs::path TestFolder(const std::string& prefix) {
    // There is a current test only while one runs, so this must be called from within a test.
    const ::testing::TestInfo* pInfo = ::testing::UnitTest::GetInstance()->current_test_info();
    const fs::path dir =
        fs::temp_directory_path() /
        (prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" + pInfo->name());
    // With an error code these calls do not throw; a folder that could not be made shows up when a
    // file is written.
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir, ec);
    return dir;
}
