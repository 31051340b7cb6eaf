// Runs a program with arguments and collects its exit code and output, with a
// time limit: a hung child is killed and reported, never waited for forever.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct ProcessResult {
    bool bStarted = false;
    bool bTimedOut = false;
    int exitCode = -1;
    std::string out;  // standard output, "\r\n" read as "\n"
    std::string err;  // standard error, likewise
};

struct ProcessOptions {
    std::chrono::milliseconds timeout{60000};
    // Natively: a limit on the size of the files the child writes (bytes;
    // 0: none), with SIGXFSZ ignored so that writes fail with EFBIG instead.
    uint64_t cbFileSizeLimit = 0;
};

// Runs program with args (no shell). scratchDir holds the output captures.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& scratchDir, const ProcessOptions& options = {});

// A path of the build (a Unix path, as CMake gives it) as this program sees
// it: unchanged natively, on drive Z: under Wine.
std::string HostPath(const std::string& buildPath);
