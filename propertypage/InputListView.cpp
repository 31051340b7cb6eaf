/*
 * Fills a report-style list view from the figures of one refresh. The constructor adds the
 * columns; Show then matches the number of rows to the number of inputs, has RowText build each
 * row's texts, and sends the control just the cells that differ from m_shown. That copy must stay
 * in step with the control, row for row and cell for cell, or a stale cell would go unnoticed.
 */
#include "propertypage/InputListView.h"

#include <commctrl.h>

#include "propertypage/FigureText.h"
#include "propertypage/MixerFigures.h"

namespace {

// The table built from this is indexed by CInputListView::Column, as the cells of a CRow are, so a
// new or moved column must change in both places.
struct CColumnLayout {
    const wchar_t* pszTitle;
    int cxDialogUnits;
    int fmt;
};

// Widths in dialog units, so that they follow the dialog's font.
const CColumnLayout kColumnLayouts[CInputListView::kColumns] = {
    {L"Input", 47, LVCFMT_LEFT},         {L"Format", 78, LVCFMT_LEFT},
    {L"Pending", 35, LVCFMT_RIGHT},      {L"Mixed", 34, LVCFMT_RIGHT},
    {L"Discarded", 42, LVCFMT_RIGHT},    {L"Waits", 32, LVCFMT_RIGHT},
    {L"Longest wait", 50, LVCFMT_RIGHT}, {L"Waiting now", 46, LVCFMT_RIGHT},
    {L"Held", 26, LVCFMT_RIGHT},         {L"Late", 26, LVCFMT_RIGHT},
    {L"EOS", 24, LVCFMT_LEFT},
};

}  // namespace

CInputListView::CInputListView(HWND hwndList, HWND hwndDialog) : m_hwndList(hwndList) {
    ListView_SetExtendedListViewStyle(m_hwndList, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    for (int i = 0; i < kColumns; ++i) {
        RECT rc = {0, 0, kColumnLayouts[i].cxDialogUnits, 0};
        // Turns the width from dialog units into pixels in place; rc.right is then the column's
        // width.
        MapDialogRect(hwndDialog, &rc);
        LVCOLUMNW column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        column.fmt = kColumnLayouts[i].fmt;
        column.cx = rc.right;
        column.pszText = const_cast<LPWSTR>(kColumnLayouts[i].pszTitle);
        column.iSubItem = i;
        SendMessageW(m_hwndList, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&column));
    }
}

// k must be below figures.Inputs().size(); neither lookup checks it.
CInputListView::CRow CInputListView::RowText(const CMixerFigures& figures, size_t k) {
    const KORVO_MIXER_INPUT_STATISTICS& input = figures.Inputs()[k];
    const LONGLONG llUnits = figures.Filter().llUnitsPerSecond;
    WCHAR name[32];
    KorvoMixingInputName(static_cast<int>(k), name);
    CRow row;
    row[kName] = name;
    row[kFormat] = figures.FormatText(k);
    row[kPending] = std::to_wstring(input.cPending);
    row[kMixed] = std::to_wstring(input.cMixed);
    // Adds up the separate counters for the causes: 2 discarded, 3 dropped by a flush and 1
    // dropped late show as 6.
    row[kDiscarded] =
        std::to_wstring(input.cDiscarded + input.cDroppedByFlush + input.cDroppedByStop +
                        input.cDroppedByDisconnection + input.cDroppedLate);
    row[kWaits] = std::to_wstring(input.cWaits);
    row[kLongestWait] = MillisecondsText(input.rtLongestWait, llUnits);
    // Blank unless the pass waits for this input now, so that the one input
    // a frozen mix waits for stands out.
    row[kWaitingNow] =
        input.rtWaitingNow > 0 ? MillisecondsText(input.rtWaitingNow, llUnits) : std::wstring();
    row[kHeld] = std::to_wstring(input.cHolds);
    row[kLate] = std::to_wstring(input.cLate);
    row[kEndOfStream] = input.bEndOfStream ? L"yes" : L"no";
    return row;
}

void CInputListView::Show(const CMixerFigures& figures) {
    const size_t cRows = figures.Inputs().size();
    while (m_shown.size() < cRows) {
        // A new row goes in at the end with no text, and m_shown gains a row of empty strings to
        // match, so the comparison below writes its non-empty cells.
        LVITEMW item = {};
        item.mask = LVIF_TEXT;
        item.iItem = static_cast<int>(m_shown.size());
        item.pszText = const_cast<LPWSTR>(L"");
        SendMessageW(m_hwndList, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        m_shown.emplace_back();
    }
    while (m_shown.size() > cRows) {
        // Popped first, so that m_shown.size() is now the index of the control's last row, the one
        // to delete.
        m_shown.pop_back();
        SendMessageW(m_hwndList, LVM_DELETEITEM, m_shown.size(), 0);
    }
    for (size_t k = 0; k < cRows; ++k) {
        const CRow row = RowText(figures, k);
        for (int i = 0; i < kColumns; ++i) {
            if (row[i] != m_shown[k][i]) {
                SetCell(static_cast<int>(k), i, row[i]);
                m_shown[k][i] = row[i];
            }
        }
    }
}

// The row travels in wParam and the column in iSubItem. The control takes the text without writing
// to it, which is what makes the const_cast acceptable.
void CInputListView::SetCell(int iRow, int iColumn, const std::wstring& text) {
    LVITEMW item = {};
    item.iSubItem = iColumn;
    item.pszText = const_cast<LPWSTR>(text.c_str());
    SendMessageW(m_hwndList, LVM_SETITEMTEXTW, static_cast<WPARAM>(iRow),
                 reinterpret_cast<LPARAM>(&item));
}
