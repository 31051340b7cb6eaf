// The files of one korvo-mix run: its inputs, checked before any graph is
// built, and its output, written under a temporary name beside the final one
// and renamed into place only when complete.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/wav/WavFormat.h"
#include "tools/korvo-mix/MixOptions.h"

// A failure of the run, ready to be printed: "FILE: REASON" (or just REASON
// when no single file is to blame) and the exit code it ends the run with.
struct MixFailure {
    ExitCode code = ExitCode::kOk;
    std::string file;
    std::string reason;

    std::string Message() const { return file.empty() ? reason : file + ": " + reason; }
};

struct MixInputSet {
    WavFormat format;  // shared by every input
    uint64_t cFramesLongest = 0;
    std::vector<uint64_t> frames;  // per input, in command-line order
};

// Opens every input, validates it, and checks that all share one format and
// that the format is one the mixer can add. The readers are closed again.
bool CheckMixInputs(const MixOptions& options, MixInputSet* pSet, MixFailure* pFailure);

// Checks the output name before anything is mixed: it may not exist unless
// bForce, it may not be a directory, and it may not be one of the inputs.
bool CheckMixOutput(const MixOptions& options, MixFailure* pFailure);

// Temporary name beside the output, unique to this process.
std::string TemporaryOutputPath(const std::string& outputPath);

// Renames the finished temporary file onto the output name (replacing it only
// with bForce). On failure the temporary file is removed.
bool CommitOutput(const std::string& tempPath, const std::string& outputPath, bool bForce,
                  MixFailure* pFailure);

// Removes a temporary file that is not to become the output; no error if it
// does not exist.
void DiscardOutput(const std::string& tempPath);

// Bit widths whose samples the mix callback can add.
bool IsMixableWidth(uint16_t wBitsPerSample);
