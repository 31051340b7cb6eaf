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

struct MixInput {
    WavFormat format;  // as the file declares it, speakers included
    uint64_t cFrames = 0;
    // The file's sizes did not say where its data ends: it was read to the
    // end of the file, leaving out this many bytes of a partial last frame.
    bool bDataToEnd = false;
    uint64_t cbDropped = 0;
};

struct MixInputSet {
    // The output's: the inputs' rate, the channels and width the options
    // ask for or else the largest among the inputs, and the speakers of the
    // first input with as many channels that names them, else the usual ones.
    WavFormat format;
    uint64_t cFramesLongest = 0;
    std::vector<MixInput> inputs;  // in command-line order
};

// Opens every input and validates it, checks that all have one sample rate
// (the mix converts channels and widths, not rates) and that every buffer
// fits, and chooses the output's format. The readers are closed again.
bool CheckMixInputs(const MixOptions& options, MixInputSet* pSet, MixFailure* pFailure);

// Bit widths whose samples the mix callback can add.
bool IsMixableWidth(uint16_t wBitsPerSample);
