/*
 * Finds the page's windows by enumeration and reads them by sending messages. The search goes from
 * a thread to its visible frame, from the frame to the list control inside it, and from that list
 * to its parent, the page's dialog. The list readers take the column titles first and file each
 * row's cells under them. Waiting is polling in WaitUntil, which WaitForFrame also uses.
 */
#include "PageWindows.h"

#include <commctrl.h>

#include <thread>

#include "propertypage/PageResource.h"

namespace {

struct CFrameSearch {
    DWORD dwThreadId;
    HWND hwndFrame;
};

BOOL CALLBACK FindFrameOfThread(HWND hwnd, LPARAM lParam) {
    CFrameSearch* const pSearch = reinterpret_cast<CFrameSearch*>(lParam);
    // The dialog test comes last and turns away other visible windows of the same thread, which
    // hold no such list.
    if (GetWindowThreadProcessId(hwnd, nullptr) == pSearch->dwThreadId && IsWindowVisible(hwnd) &&
        FindPageDialog(hwnd)) {
        pSearch->hwndFrame = hwnd;
        return FALSE;
    }
    return TRUE;
}

// EnumChildWindows also visits nested children, so the list is found however deep the frame holds
// the dialog.
BOOL CALLBACK FindInputList(HWND hwnd, LPARAM lParam) {
    if (GetDlgCtrlID(hwnd) == IDC_KORVO_INPUTS) {
        *reinterpret_cast<HWND*>(lParam) = hwnd;
        return FALSE;
    }
    return TRUE;
}

std::wstring CellText(HWND hwndList, int iRow, int iColumn) {
    wchar_t text[256] = {};
    LVITEMW item = {};
    item.iSubItem = iColumn;
    item.pszText = text;
    item.cchTextMax = 256;
    // The list writes straight into text through the pointer in item, which works only because
    // both threads share one process.
    SendMessageW(hwndList, LVM_GETITEMTEXTW, static_cast<WPARAM>(iRow),
                 reinterpret_cast<LPARAM>(&item));
    return text;
}

}  // namespace

HWND WaitForFrame(DWORD dwThreadId, std::chrono::milliseconds timeout) {
    CFrameSearch search = {dwThreadId, nullptr};
    // Without pumping, this thread dispatches nothing while it waits, so another thread has to
    // bring the frame up.
    WaitUntil(
        [&] {
            EnumWindows(FindFrameOfThread, reinterpret_cast<LPARAM>(&search));
            return search.hwndFrame != nullptr;
        },
        timeout, false);
    return search.hwndFrame;
}

HWND FindPageDialog(HWND hwndFrame) {
    HWND hwndList = nullptr;
    EnumChildWindows(hwndFrame, FindInputList, reinterpret_cast<LPARAM>(&hwndList));
    return hwndList ? GetParent(hwndList) : nullptr;
}

std::wstring WindowText(HWND hwnd) {
    wchar_t text[512] = {};
    GetWindowTextW(hwnd, text, 512);
    return text;
}

std::wstring ControlText(HWND hwndDialog, int id) {
    return WindowText(GetDlgItem(hwndDialog, id));
}

bool IsChecked(HWND hwndDialog, int id) {
    return IsDlgButtonChecked(hwndDialog, id) == BST_CHECKED;
}

void Click(HWND hwnd) {
    SendMessageW(hwnd, BM_CLICK, 0, 0);
}

std::vector<std::wstring> ColumnTitles(HWND hwndList) {
    std::vector<std::wstring> titles;
    HWND hwndHeader = reinterpret_cast<HWND>(SendMessageW(hwndList, LVM_GETHEADER, 0, 0));
    const int cColumns = static_cast<int>(SendMessageW(hwndHeader, HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < cColumns; ++i) {
        wchar_t text[128] = {};
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT;
        column.pszText = text;
        column.cchTextMax = 128;
        SendMessageW(hwndList, LVM_GETCOLUMNW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&column));
        titles.push_back(text);
    }
    return titles;
}

std::vector<CListRow> ListRows(HWND hwndList) {
    const std::vector<std::wstring> titles = ColumnTitles(hwndList);
    const int cRows = static_cast<int>(SendMessageW(hwndList, LVM_GETITEMCOUNT, 0, 0));
    // A negative count would turn into a huge size_t, hence the clamp to zero.
    std::vector<CListRow> rows(static_cast<size_t>(cRows > 0 ? cRows : 0));
    for (int iRow = 0; iRow < cRows; ++iRow) {
        for (size_t i = 0; i < titles.size(); ++i) {
            // Two columns with the same title would share one entry, the later column's text
            // winning.
            rows[iRow][titles[i]] = CellText(hwndList, iRow, static_cast<int>(i));
        }
    }
    return rows;
}

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout, bool bPump) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (bPump) {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        if (pred()) {
            return true;
        }
        // The deadline is looked at only after pred has failed, so a zero timeout still tests once
        // and a late wake-up gets a last test: with 50 ms, the tests fall near 0, 20, 40 and 60
        // ms.
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (bPump) {
            // Wakes early when a message arrives, so the page's work is not held up for the full
            // 20 ms.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}
