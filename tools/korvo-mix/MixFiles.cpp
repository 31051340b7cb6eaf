#include "tools/korvo-mix/MixFiles.h"

#include "host/filters/PcmSourceFilter.h"
#include "host/wav/WavReader.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

unsigned long ProcessId() {
#if defined(_WIN32)
    return static_cast<unsigned long>(_getpid());
#else
    return static_cast<unsigned long>(getpid());
#endif
}

}  // namespace

bool IsMixableWidth(uint16_t wBitsPerSample) {
    return wBitsPerSample == 8 || wBitsPerSample == 16 || wBitsPerSample == 24 ||
           wBitsPerSample == 32;
}

bool CheckMixInputs(const MixOptions& options, MixInputSet* pSet, MixFailure* pFailure) {
    MixInputSet set;
    std::string firstPath;
    for (const MixInputOptions& input : options.inputs) {
        CWavReader reader;
        std::string reason;
        if (!reader.Open(input.path, &reason)) {
            *pFailure = MixFailure{ExitCode::kBadInput, input.path, reason};
            return false;
        }
        const WavFormat& format = reader.Format();
        if (!IsMixableWidth(format.wBitsPerSample)) {
            *pFailure =
                MixFailure{ExitCode::kBadInput, input.path,
                           "cannot mix " + std::to_string(format.wBitsPerSample) + "-bit samples"};
            return false;
        }
        const uint64_t cbBuffer =
            uint64_t{FramesPerBuffer(format, options.msBuffer)} * format.nBlockAlign;
        if (cbBuffer > kMaxBufferBytes) {
            *pFailure =
                MixFailure{ExitCode::kBadInput, input.path,
                           "a buffer of " + std::to_string(options.msBuffer) + " ms of " +
                               format.Describe() + " would take " + std::to_string(cbBuffer) +
                               " bytes; use a shorter "
                               "--buffer-ms"};
            return false;
        }
        if (set.frames.empty()) {
            set.format = format;
            firstPath = input.path;
        } else if (format != set.format) {
            *pFailure = MixFailure{ExitCode::kBadInput, input.path,
                                   "format differs from " + firstPath + ": " +
                                       DescribeFormatDifference(format, set.format) + " (" +
                                       format.Describe() + " vs " + set.format.Describe() + ")"};
            return false;
        }
        set.frames.push_back(reader.Frames());
        if (reader.Frames() > set.cFramesLongest) {
            set.cFramesLongest = reader.Frames();
        }
    }
    *pSet = set;
    return true;
}

bool CheckMixOutput(const MixOptions& options, MixFailure* pFailure) {
    std::error_code ec;
    const fs::path output(options.outputPath);
    const auto status = fs::status(output, ec);
    if (!fs::exists(status)) {
        return true;
    }
    if (fs::is_directory(status)) {
        *pFailure =
            MixFailure{ExitCode::kOutputError, options.outputPath, "the output is a directory"};
        return false;
    }
    for (const MixInputOptions& input : options.inputs) {
        if (fs::equivalent(output, fs::path(input.path), ec) && !ec) {
            *pFailure = MixFailure{ExitCode::kOutputError, options.outputPath,
                                   "the output is also an input"};
            return false;
        }
    }
    if (!options.bForce) {
        *pFailure = MixFailure{ExitCode::kOutputError, options.outputPath,
                               "the output exists; use --force to overwrite it"};
        return false;
    }
    return true;
}

std::string TemporaryOutputPath(const std::string& outputPath) {
    return outputPath + ".korvo-tmp-" + std::to_string(ProcessId());
}

void DiscardOutput(const std::string& tempPath) {
    std::error_code ec;
    fs::remove(fs::path(tempPath), ec);
}

bool CommitOutput(const std::string& tempPath, const std::string& outputPath, bool bForce,
                  MixFailure* pFailure) {
    std::error_code ec;
    // Checked once more: the output may have appeared while we were mixing.
    if (!bForce && fs::exists(fs::path(outputPath), ec)) {
        DiscardOutput(tempPath);
        *pFailure = MixFailure{ExitCode::kOutputError, outputPath,
                               "the output appeared while mixing; use --force to overwrite it"};
        return false;
    }
#if defined(_WIN32)
    const DWORD flags = bForce ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!MoveFileExA(tempPath.c_str(), outputPath.c_str(), flags)) {
        const DWORD err = GetLastError();
        DiscardOutput(tempPath);
        *pFailure = MixFailure{ExitCode::kOutputError, outputPath,
                               "cannot rename the finished file into place: " +
                                   std::system_category().message(static_cast<int>(err))};
        return false;
    }
#else
    if (std::rename(tempPath.c_str(), outputPath.c_str()) != 0) {
        const int err = errno;
        DiscardOutput(tempPath);
        *pFailure = MixFailure{
            ExitCode::kOutputError, outputPath,
            "cannot rename the finished file into place: " + std::generic_category().message(err)};
        return false;
    }
#endif
    return true;
}
