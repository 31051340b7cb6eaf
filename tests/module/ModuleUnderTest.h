// Where the module under test is: the tests load it from there with the host
// kit's CMixerModule, as a host loads it, by path with its exports found by
// name.
#pragma once

#include <string>

#include "platform/platform.h"

// The built module's path as the build wrote it. Under Wine the build tree
// is reached through drive Z:.
inline std::wstring ModuleUnderTestPath() {
    std::string path = KORVO_TEST_MODULE_PATH;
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
