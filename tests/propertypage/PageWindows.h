// What a person sees of the property page, read from its windows: the frame
// that OleCreatePropertyFrame shows, the page's dialog inside it, the texts of
// its controls and the cells of its list view (found by their column titles,
// as a person finds them). Every function may be called from any thread of
// the process: the calls are window messages, which the page's thread
// answers.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"

// Bound of every wait for a window or for the page to show something.
constexpr auto kPageDeadline = std::chrono::milliseconds(20000);

// The visible top-level window of thread dwThreadId that holds the page's
// dialog, once there is one, or NULL when none appeared within timeout.
HWND WaitForFrame(DWORD dwThreadId, std::chrono::milliseconds timeout = kPageDeadline);
// The page's dialog inside hwndFrame (the window that holds the mixing
// inputs' list), NULL when there is none.
HWND FindPageDialog(HWND hwndFrame);

std::wstring WindowText(HWND hwnd);
std::wstring ControlText(HWND hwndDialog, int id);
bool IsChecked(HWND hwndDialog, int id);
// A click on a button or check box, as the mouse gives it (BM_CLICK).
void Click(HWND hwnd);

// The list view's rows, each a map from column title to cell text.
typedef std::map<std::wstring, std::wstring> CListRow;
std::vector<CListRow> ListRows(HWND hwndList);
std::vector<std::wstring> ColumnTitles(HWND hwndList);

// Polls pred every 20 ms until it holds (true) or timeout passes (false).
// bPump: the caller's thread runs windows (the page's, in tests that host
// the page themselves) and dispatches their messages meanwhile.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout, bool bPump);
