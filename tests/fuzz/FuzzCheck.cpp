/*
 * Ends the process at the first failed FUZZ_CHECK.
 */
#include <cstdio>
#include <cstdlib>

#include "FuzzInput.h"

void FuzzCheckFailed(const char* pszFile, int iLine, const char* pszCondition) {
    std::fprintf(stderr, "%s:%d: fuzz invariant failed: %s\n", pszFile, iLine, pszCondition);
    // Flushed first because abort need not flush streams.
    std::fflush(stderr);
    std::abort();
}
