// The stress program: GoogleTest with options of its own.
//
//   stress_tests                      the run CI makes (fixed seed, printed)
//   stress_tests --seed N --cycles N  another seed, another length
//   stress_tests --soak SECONDS       cycles until that much time has passed,
//                                     with a seed of its own (printed)
//   stress_tests --step-timeout S     the bound of every step (default 20 s)
//
// GoogleTest's own flags (--gtest_filter ...) work as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CountedFakeCheck.h"
#include "StressRun.h"
#include "testkit/ComInit.h"

CStressOptions g_stressOptions;

namespace {

bool ReadNumber(const char* text, long long* pValue) {
    char* end = NULL;
    const long long value = std::strtoll(text, &end, 10);
    if (!end || *end || end == text || value < 0) {
        return false;
    }
    *pValue = value;
    return true;
}

int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--seed N] [--cycles N] [--soak SECONDS] [--step-timeout SECONDS]"
                 " [GoogleTest flags]\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bool bSeedGiven = false;
    for (int i = 1; i < argc; ++i) {
        const char* const option = argv[i];
        long long value = 0;
        if (i + 1 >= argc || !ReadNumber(argv[i + 1], &value)) {
            return Usage(argv[0]);
        }
        ++i;
        if (std::strcmp(option, "--seed") == 0) {
            g_stressOptions.seed = static_cast<uint32_t>(value);
            bSeedGiven = true;
        } else if (std::strcmp(option, "--cycles") == 0 && value > 0) {
            g_stressOptions.cycles = static_cast<int>(value);
        } else if (std::strcmp(option, "--soak") == 0 && value > 0) {
            g_stressOptions.soakSeconds = static_cast<int>(value);
        } else if (std::strcmp(option, "--step-timeout") == 0 && value > 0) {
            g_stressOptions.stepSeconds = static_cast<int>(value);
        } else {
            return Usage(argv[0]);
        }
    }
    if (g_stressOptions.soakSeconds > 0 && !bSeedGiven) {
        g_stressOptions.seed = static_cast<uint32_t>(
            std::chrono::steady_clock::now().time_since_epoch().count() & 0x7FFFFFFF);
    }
    // The allocators of the connections are COM objects (Wine's, on Windows).
    CComInit com;
    InstallCountedFakeCheck();
    return RUN_ALL_TESTS();
}
