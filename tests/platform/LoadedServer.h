// For the native tests that load the test server: where the build put it,
// and whether the process has it loaded right now.
#pragma once

#include <dlfcn.h>

// The test server's path as the build wrote it.
inline constexpr char kServerPath[] = KORVO_TEST_SERVER_PATH;

// Asks the loader without loading: RTLD_NOLOAD finds only a module already in
// the process, and the reference it takes is given back at once.
inline bool IsLoaded(const char* path) {
    void* hLib = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!hLib) {
        return false;
    }
    dlclose(hLib);
    return true;
}
