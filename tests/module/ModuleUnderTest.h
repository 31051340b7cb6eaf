// Where the module under test is: the tests load it from there with the host
// kit's CMixerModule, as a host loads it, by path with its exports found by
// name.
#pragma once

#include <cstdlib>
#include <string>

#include "platform/platform.h"

// A path of the build machine as the test sees it: under Wine the file
// system is reached through drive Z:.
inline std::wstring TestPath(std::string path) {
#if defined(_WIN32)
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
#endif
    return std::wstring(path.begin(), path.end());  // the build tree's path is ASCII
}

// The built module's path as the build wrote it, or, with
// KORVO_MODULE_UNDER_TEST set, that module (an installed copy).
inline std::wstring ModuleUnderTestPath() {
    const char* pszOverride = std::getenv("KORVO_MODULE_UNDER_TEST");
    return TestPath(pszOverride && *pszOverride ? pszOverride : KORVO_TEST_MODULE_PATH);
}
