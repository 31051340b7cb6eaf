// The inputs of one korvo-mix run, checked before any graph is built, and
// how a failure of the run is reported (the output: MixOutput.h).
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

// Bit widths whose samples the mix callback can add.
bool IsMixableWidth(uint16_t wBitsPerSample);
