// CInputListView: the page's report-style list view of the mixing inputs, a
// row per input and a column per figure. Writes a cell only when its text
// changed, so that a refresh a few times a second neither flickers nor moves
// the selection.
//
// Used on the page's thread only.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "korvo/korvo_mixer.h"
#include "platform/platform.h"

class CMixerFigures;

class CInputListView {
public:
    // The columns, left to right.
    enum Column {
        kName,         // "Mixing In 00"
        kFormat,       // the connected format in words
        kPending,      // buffers waiting for the pass now
        kMixed,        // buffers handed to the callback
        kDiscarded,    // buffers removed unread, every cause together
        kWaits,        // passes that waited for this input
        kLongestWait,  // the longest of those waits, "12.3 ms"
        kWaitingNow,   // the pass's wait for it in progress, "1234.5 ms"; blank when none
        kHeld,         // times its sender was held back by a full ring
        kLate,         // passes that went on without it
        kEndOfStream,  // "yes" or "no"
        kColumns
    };
    typedef std::array<std::wstring, kColumns> CRow;

    // hwndList: the dialog's list view; hwndDialog: the dialog, whose font
    // sets the columns' widths. Adds the columns.
    CInputListView(HWND hwndList, HWND hwndDialog);

    // One row per input of figures, cells that changed written.
    void Show(const CMixerFigures& figures);

    // The texts of one input's row.
    static CRow RowText(const CMixerFigures& figures, size_t k);

private:
    void SetCell(int iRow, int iColumn, const std::wstring& text);

    HWND m_hwndList;
    std::vector<CRow> m_shown;  // what each row shows now
};
