/*
 * Exchanges files with the runner to get one picture: it clears the old answer, publishes the
 * request by a rename, polls for the answer and parses it. The files are opened by their Windows
 * path, while the picture's path is returned in the runner's own form.
 */
#include "Screenshot.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// The runner's folder as the program sees it: the Linux root is drive Z:
// under Wine.
std::string WindowsPath(std::string path) {
    if (!path.empty() && path[0] == '/') {
        path = "Z:" + path;
    }
    for (char& c : path) {
        if (c == '/') {
            c = '\\';
        }
    }
    return path;
}

}  // namespace

HRESULT TakeScreenshot(const std::string& name, const RECT& rc, CScreenshot* pShot,
                       std::string* pReason, std::chrono::milliseconds timeout) {
    const char* pszDir = std::getenv("KORVO_SCREENSHOT_DIR");
    if (!pszDir || !*pszDir) {
        return S_FALSE;
    }
    const std::string dir = pszDir;
    const std::string base = WindowsPath(dir) + "\\" + name;
    const std::string done = base + ".done";
    // An answer left by an earlier request of the same name would otherwise end the wait at once.
    DeleteFileA(done.c_str());
    {
        // The inner scope closes the stream, so the text is written out and the file can be
        // renamed. An area from (20, 30) to (420, 330) is written as 400x300+20+30.
        std::ofstream request(base + ".request.tmp");
        request << (rc.right - rc.left) << "x" << (rc.bottom - rc.top) << "+" << rc.left << "+"
                << rc.top << "\n";
    }
    // Whole or not at all: the runner looks for NAME.request only.
    if (!MoveFileExA((base + ".request.tmp").c_str(), (base + ".request").c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        *pReason = "cannot write the request in " + dir;
        return E_FAIL;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (std::chrono::steady_clock::now() >= deadline) {
            *pReason = "the runner took no picture of " + name + " (is it run by with-xvfb.sh?)";
            return E_FAIL;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream answer(done);
    std::string status;
    answer >> status;
    if (status != "ok") {
        // The rest of the status line keeps its leading space, so the message adds none after the
        // colon.
        std::getline(answer, *pReason);
        *pReason = "the picture of " + name + " failed:" + *pReason;
        return E_FAIL;
    }
    answer >> pShot->cx >> pShot->cy >> pShot->cColors;
    pShot->path = dir + "/" + name + ".png";
    // The stream's state covers the three numbers, so an "ok" with one of them missing still
    // fails.
    return answer ? S_OK : E_FAIL;
}
