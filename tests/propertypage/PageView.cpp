/*
 * Reads what the mixer's property page shows and works out what it should show from the filter's
 * statistics, so that tests can compare the two as text. Both sides become a CPageView, one filled
 * from the controls and one from the filter's counters in the page's wording. The wait at the end
 * takes a new pair each round until they agree or time runs out, keeping the last difference for
 * the failure message. Cells must match exactly, except for a wait in progress, which may lag
 * behind the filter.
 */
#include "PageView.h"

#include <cwchar>

#include "propertypage/PageResource.h"

namespace {

// Tenths of a millisecond, rounded; a whole number shows no decimal.
std::wstring Milliseconds(LONGLONG rt, LONGLONG llUnitsPerSecond) {
    // Adding half a second's units before dividing rounds to the nearest tenth for times of zero
    // or more. With 10000000 units per second, 12345 gives 128450000 / 10000000 = 12, shown as 1.2
    // ms, and 20000 gives 20, shown as 2 ms.
    const LONGLONG llTenths = (rt * 10000 + llUnitsPerSecond / 2) / llUnitsPerSecond;
    std::wstring text = std::to_wstring(llTenths / 10);
    if (llTenths % 10 != 0) {
        text += L"." + std::to_wstring(llTenths % 10);
    }
    return text + L" ms";
}

// Whether the page's cell shows the expected one: a wait in progress, blank
// when there is none, may have grown since the page showed it.
bool CellShows(const std::wstring& column, const std::wstring& shown,
               const std::wstring& expected) {
    // A blank on either side needs a blank on the other, so a wait that has just begun or ended
    // counts as a mismatch until the next round.
    if (column != L"Waiting now" || shown.empty() || expected.empty()) {
        return shown == expected;
    }
    const double dShown = CellMilliseconds(shown);
    // 3.2 ms shown against 4 ms expected passes, the reverse does not. Text that cannot be read
    // yields -1 and is refused.
    return dShown >= 0 && dShown <= CellMilliseconds(expected);
}

}  // namespace

double CellMilliseconds(const std::wstring& cell) {
    const size_t unit = cell.rfind(L" ms");
    if (cell.empty() || unit == std::wstring::npos || unit + 3 != cell.size()) {
        return -1;
    }
    wchar_t* pEnd = nullptr;
    const double d = std::wcstod(cell.c_str(), &pEnd);
    // The number must end exactly where the unit begins: in "12x ms" parsing stops at the x, so
    // the result is -1.
    return pEnd == cell.c_str() + unit ? d : -1;
}

// For messages only; the comparisons use the wide text, because different characters outside ASCII
// all turn into a question mark here.
std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) {
        narrow.push_back(c < 128 ? static_cast<char>(c) : '?');
    }
    return narrow;
}

std::string CPageView::Difference(const CPageView& expected) const {
    std::string text;
    if (mode != expected.mode) {
        text += "mode '" + Narrow(mode) + "' vs '" + Narrow(expected.mode) + "'; ";
    }
    if (passes != expected.passes) {
        text += "passes '" + Narrow(passes) + "' vs '" + Narrow(expected.passes) + "'; ";
    }
    // With different row counts the rows cannot be paired, so the comparison ends here.
    if (rows.size() != expected.rows.size()) {
        text += std::to_string(rows.size()) + " rows vs " + std::to_string(expected.rows.size());
        return text;
    }
    for (size_t k = 0; k < rows.size(); ++k) {
        // The loop below walks only the shown columns; this check reveals one that exists only on
        // the expected side.
        if (rows[k].size() != expected.rows[k].size()) {
            text += "row " + std::to_string(k) + " has " + std::to_string(rows[k].size()) +
                    " columns vs " + std::to_string(expected.rows[k].size()) + "; ";
        }
        for (const auto& cell : rows[k]) {
            const auto it = expected.rows[k].find(cell.first);
            const std::wstring theirs = it == expected.rows[k].end() ? L"(no column)" : it->second;
            if (!CellShows(cell.first, cell.second, theirs)) {
                text += "row " + std::to_string(k) + " " + Narrow(cell.first) + " '" +
                        Narrow(cell.second) + "' vs '" + Narrow(theirs) + "'; ";
            }
        }
    }
    return text;
}

CPageView ReadPageView(HWND hwndPage) {
    CPageView view;
    view.rows = ListRows(GetDlgItem(hwndPage, IDC_KORVO_INPUTS));
    view.mode = ControlText(hwndPage, IDC_KORVO_MIX_MODE);
    view.passes = ControlText(hwndPage, IDC_KORVO_PASSES);
    return view;
}

CPageView ExpectedPageView(IKorvoAudioMixerStatistics* pStatistics,
                           const std::vector<std::wstring>& formats) {
    CPageView view;
    KORVO_MIXER_FILTER_STATISTICS filter = {};
    // The size is filled in before the call so that the filter can tell which layout the caller
    // uses.
    filter.cbSize = sizeof(filter);
    if (FAILED(pStatistics->GetFilterStatistics(&filter))) {
        return view;
    }
    view.mode = filter.bCallbackRegistered ? L"Callback registered" : L"Copy path (no callback)";
    view.passes = std::to_wstring(filter.cPasses);
    for (LONG k = 0; k < filter.cMixInputs; ++k) {
        KORVO_MIXER_INPUT_STATISTICS input = {};
        input.cbSize = sizeof(input);
        // Returning early leaves fewer rows, which Difference reports as a row count mismatch.
        if (FAILED(pStatistics->GetInputStatistics(k, &input))) {
            return view;
        }
        wchar_t name[32];
        // Input 3 becomes "Mixing In 03".
        std::swprintf(name, 32, L"Mixing In %02ld", static_cast<long>(k));
        CListRow row;
        row[L"Input"] = name;
        row[L"Format"] = static_cast<size_t>(k) < formats.size() ? formats[k] : L"not connected";
        row[L"Pending"] = std::to_wstring(input.cPending);
        row[L"Mixed"] = std::to_wstring(input.cMixed);
        // The page has one column for all losses, so five separate counters are added up.
        row[L"Discarded"] =
            std::to_wstring(input.cDiscarded + input.cDroppedByFlush + input.cDroppedByStop +
                            input.cDroppedByDisconnection + input.cDroppedLate);
        row[L"Waits"] = std::to_wstring(input.cWaits);
        row[L"Longest wait"] = Milliseconds(input.rtLongestWait, filter.llUnitsPerSecond);
        // Blank rather than "0 ms" when nothing waits, as CellShows relies on.
        row[L"Waiting now"] = input.rtWaitingNow > 0
                                  ? Milliseconds(input.rtWaitingNow, filter.llUnitsPerSecond)
                                  : std::wstring();
        row[L"Held"] = std::to_wstring(input.cHolds);
        row[L"Late"] = std::to_wstring(input.cLate);
        row[L"EOS"] = input.bEndOfStream ? L"yes" : L"no";
        view.rows.push_back(row);
    }
    return view;
}

bool WaitForPageToShowFigures(HWND hwndPage, IKorvoAudioMixerStatistics* pStatistics,
                              const std::vector<std::wstring>& formats, bool bPump,
                              std::string* pDifference, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
            // The page first: what it shows was read from the filter before.
            const CPageView shown = ReadPageView(hwndPage);
            const CPageView expected = ExpectedPageView(pStatistics, formats);
            if (shown.Shows(expected)) {
                return true;
            }
            *pDifference = "shown vs expected: " + shown.Difference(expected);
            // The text stays from the last failed round even if a later one succeeds, so it means
            // something only when the result is false.
            return false;
        },
        timeout, bPump);
}
