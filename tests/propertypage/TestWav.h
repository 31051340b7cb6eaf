// WAV files for the page's graphs: a quiet tone of the format and length
// asked for, written with the host kit's WAV writer into a folder of the
// test's own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

// The file's Windows path (drive Z: under Wine), empty when it cannot be
// written.
std::wstring WriteToneWav(const std::filesystem::path& dir, const std::string& name,
                          uint32_t nSamplesPerSec, uint16_t nChannels, double seconds);

// A folder of the running test's own, made empty; removed by the caller.
std::filesystem::path TestFolder(const std::string& prefix);
