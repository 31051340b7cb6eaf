// The page's figures as a person reads them (a row per mixing input, the
// filter's line) and what they should be for the filter's statistics as a
// host reads them now, worked out here from the statistics interface alone.
#pragma once

#include <string>
#include <vector>

#include "PageWindows.h"
#include "korvo/korvo_mixer.h"

struct CPageView {
    std::vector<CListRow> rows;
    std::wstring mode;    // the filter's mixing path
    std::wstring passes;  // the filter's passes

    bool operator==(const CPageView& other) const {
        return rows == other.rows && mode == other.mode && passes == other.passes;
    }
    // Every cell that differs from other's, for a failure message.
    std::string Difference(const CPageView& other) const;
};

// What hwndPage shows now.
CPageView ReadPageView(HWND hwndPage);

// What the page should show for pStatistics's figures now; formats[k] is the
// words expected for mixing input k's connection ("not connected" for one
// that is not).
CPageView ExpectedPageView(IKorvoAudioMixerStatistics* pStatistics,
                           const std::vector<std::wstring>& formats);

// Waits until the page shows the filter's figures as they are at that moment
// (true), or timeout passes (false, *pDifference saying what still differed).
// bPump as for WaitUntil.
bool WaitForPageToShowFigures(HWND hwndPage, IKorvoAudioMixerStatistics* pStatistics,
                              const std::vector<std::wstring>& formats, bool bPump,
                              std::string* pDifference,
                              std::chrono::milliseconds timeout = kPageDeadline);

std::string Narrow(const std::wstring& text);
