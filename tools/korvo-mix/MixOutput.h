// Where and how korvo-mix writes a file (the mix, or an example). A file that
// can be replaced is written under a temporary name beside it and renamed
// into place only when complete, so that a failed or interrupted run never
// leaves a half-written file or harms the one it would replace. An output
// that exists and is not a regular file (a character device, a FIFO, and on
// Windows NUL, CON and the like) is written in place instead, as it cannot
// be renamed over without being destroyed; the writer then writes its header
// first with the final sizes. A symbolic link is followed: its target is
// what gets written or replaced, and the link stays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/korvo-mix/MixFiles.h"

enum class OutputMode {
    kCreate,   // nothing there yet: a temporary file, renamed onto the name
    kReplace,  // a regular file (with --force): the same, keeping its mode and owner
    kInPlace,  // a device or FIFO: written directly
};

struct OutputPlan {
    OutputMode mode = OutputMode::kCreate;
    std::string name;      // as the user gave it, for messages
    std::string path;      // kInPlace: name; otherwise name with its links followed
    std::string tempPath;  // beside path; empty for kInPlace
    // The output is the pipe or file that standard output writes to (as
    // /dev/stdout leads there): the summary then goes to standard error, so
    // that it never lands in the mix, nor in the file that the rename of a
    // replaced output leaves behind. A terminal does not count.
    bool bIsStandardOutput = false;

    // The file the writer opens.
    const std::string& WritePath() const { return mode == OutputMode::kInPlace ? path : tempPath; }
};

// Decides how name is written, before anything is mixed: it may not be a
// directory, may not be one of the inputs, and a regular file (or a block
// device) is replaced only with bForce.
bool PlanOutput(const std::string& name, bool bForce, const std::vector<std::string>& inputs,
                OutputPlan* pPlan, MixFailure* pFailure);

// Refuses, before anything is mixed, an output of cbData bytes of samples
// that a WAV file of this format cannot describe (its sizes are 32-bit, and
// the extensible header takes some of them).
bool CheckOutputSize(const std::string& name, const WavFormat& format, uint64_t cbData,
                     MixFailure* pFailure);

// Creates the temporary file (empty; the writer opens it again) and has an
// interruption remove it (Interrupt.h), so that a name or a directory that
// cannot take it fails before anything is mixed. Nothing to do in place.
bool CreateTemporary(const OutputPlan& plan, MixFailure* pFailure);

// Renames the finished temporary file onto plan.path (replacing a file only
// with bForce), with the mode and, where the process may set it, the owner
// of the file it replaces. On failure the temporary file is removed. Nothing
// to do in place.
bool CommitOutput(const OutputPlan& plan, bool bForce, MixFailure* pFailure);

// Removes the temporary file of a plan whose output is not to be committed;
// no error if it does not exist. Nothing to do in place.
void DiscardOutput(const OutputPlan& plan);
