// The main of a fuzz target built without libFuzzer: runs every file named on
// the command line, or found in a directory named there, through
// LLVMFuzzerTestOneInput once. The committed seeds and crash regressions thus
// run in every native build, under its sanitizers; a failure aborts with the
// file's name printed first.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzInput.h"

namespace fs = std::filesystem;

namespace {

bool RunFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                  std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.string().c_str(), bytes.size());
    std::fflush(stderr);
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    int cInputs = 0;
    bool bOk = true;
    for (int i = 1; i < argc; ++i) {
        const fs::path arg(argv[i]);
        std::error_code ec;
        if (!fs::exists(arg, ec)) {
            // A target without crash regressions has no such folder.
            std::fprintf(stderr, "no %s, skipped\n", arg.string().c_str());
            continue;
        }
        if (fs::is_directory(arg, ec)) {
            // Sorted, so that a run is reproducible.
            std::vector<fs::path> files;
            for (const fs::directory_entry& entry : fs::directory_iterator(arg)) {
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
                    files.push_back(entry.path());
                }
            }
            std::sort(files.begin(), files.end());
            for (const fs::path& file : files) {
                bOk = RunFile(file) && bOk;
                ++cInputs;
            }
        } else {
            bOk = RunFile(arg) && bOk;
            ++cInputs;
        }
    }
    std::printf("replayed %d inputs\n", cInputs);
    return bOk && cInputs > 0 ? 0 : 1;
}
