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

    // This view, read from the page, shows the figures of expected, worked
    // out from the statistics read afterwards: every cell the same, but for
    // a wait in progress, which grows between the page's refresh and the
    // reading, so it matches one of expected's that is no shorter.
    bool Shows(const CPageView& expected) const { return Difference(expected).empty(); }
    // Every cell that does not match expected's, for a failure message.
    std::string Difference(const CPageView& expected) const;
};

// The milliseconds of a cell such as "12.3 ms"; -1 for anything else.
double CellMilliseconds(const std::wstring& cell);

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
