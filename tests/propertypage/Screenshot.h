// Screenshots of the test's display, taken by the program's runner
// (with-xvfb.sh), which watches the folder KORVO_SCREENSHOT_DIR names: the
// test writes NAME.request with the area, the runner takes the picture from
// the X server into NAME.png and answers in NAME.done.
#pragma once

#include <chrono>
#include <string>

#include "platform/platform.h"

struct CScreenshot {
    std::string path;  // NAME.png, as the runner names it
    int cx = 0;        // the picture's size in pixels
    int cy = 0;
    long cColors = 0;  // distinct colours in it: a blank area has one
};

// Asks for a picture of the screen's area rc (screen coordinates) and waits
// for it. S_OK with *pShot; S_FALSE when no runner takes pictures (the
// variable is not set); E_FAIL with *pReason when the runner failed or did not
// answer within timeout.
HRESULT TakeScreenshot(const std::string& name, const RECT& rc, CScreenshot* pShot,
                       std::string* pReason,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
