// Example inputs for trying korvo-mix: a few sine tones of one format and
// different lengths, so that a mix shows the longest-input rule.
#pragma once

#include <string>
#include <vector>

// Writes the examples into dir (created if missing), each under a temporary
// name renamed into place when complete (MixOutput.h). Existing example
// files are replaced only with bForce. *pWritten gets the paths written.
bool GenerateExampleFiles(const std::string& dir, bool bForce, std::vector<std::string>* pWritten,
                          std::string* pError);
