/*
 * Runs a property page that shows a mixer's figures and lets a person change its maximum wait and
 * strict format settings. SetObjects supplies the mixer and Activate the window, in either order:
 * both end in Refresh, which does nothing until the two are there. While the page is visible a
 * timer repeats Refresh. Edits set m_bDirty, which keeps Refresh from overwriting them until Apply
 * sends them to the mixer. DialogProc passes window messages to OnMessage, and m_hwnd is valid
 * from WM_INITDIALOG to WM_DESTROY.
 */
#include "propertypage/MixerPropertyPage.h"

#include <commctrl.h>

#include <new>
#include <string>
#include <vector>

#include "platform/HResultMacros.h"
#include "propertypage/FigureText.h"
#include "propertypage/InputListView.h"
#include "propertypage/PageResource.h"
#include "propertypage/PageSize.h"

namespace {

constexpr UINT_PTR kRefreshTimer = 1;
// A few times a second: figures that a person can follow, at a cost the
// page's thread does not notice.
constexpr UINT kRefreshMilliseconds = 250;

constexpr wchar_t kTitle[] = L"Mixer";

std::wstring ControlText(HWND hwndDialog, int id) {
    HWND hwnd = GetDlgItem(hwndDialog, id);
    const int cch = hwnd ? GetWindowTextLengthW(hwnd) : 0;
    // Zero-filled with room for the terminator, so a missing control or an empty one yields an
    // empty string.
    std::vector<wchar_t> text(static_cast<size_t>(cch) + 1);
    if (cch > 0) {
        GetWindowTextW(hwnd, text.data(), cch + 1);
    }
    return text.data();
}

// A static control repaints on every WM_SETTEXT: only a change is written.
void SetControlText(HWND hwndDialog, int id, const std::wstring& text) {
    if (ControlText(hwndDialog, id) != text) {
        SetDlgItemTextW(hwndDialog, id, text.c_str());
    }
}

}  // namespace

CUnknown* WINAPI CMixerPropertyPage::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    CMixerPropertyPage* const pPage = new (std::nothrow) CMixerPropertyPage(pUnk);
    if (!pPage && phr) {
        *phr = E_OUTOFMEMORY;
    }
    return pPage;
}

CMixerPropertyPage::CMixerPropertyPage(LPUNKNOWN pUnk)
    : CUnknown(L"Korvo Audio Mixer property page", pUnk) {}

// Destroying the window sends WM_DESTROY through DialogProc, which still needs this object's
// members, so it happens here, before they go.
CMixerPropertyPage::~CMixerPropertyPage() {
    if (m_hwnd) {
        DestroyWindow(m_hwnd);
    }
}

STDMETHODIMP CMixerPropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (IsEqualIID(riid, IID_IPropertyPage)) {
        return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMixerPropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
    if (!pPageSite) {
        m_site.Reset();
        return S_OK;
    }
    // A site must be given back with a null pointer before another one is accepted.
    RETURN_HR_IF(E_UNEXPECTED, m_site);
    m_site = ComPtr<IPropertyPageSite>(pPageSite);
    return S_OK;
}

STDMETHODIMP CMixerPropertyPage::Activate(HWND hWndParent, LPCRECT pRect, BOOL /*bModal*/) {
    RETURN_HR_IF(E_POINTER, !pRect);
    RETURN_HR_IF(E_UNEXPECTED, m_hwnd);
    // The list view's window class must be registered before the dialog is created, or the
    // template's list control could not be.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    // The template is a resource of the module that holds this code.
    const HINSTANCE hModule =
        KorvoModuleHandleFromAddress(reinterpret_cast<const void*>(&DialogProc));
    // WM_INITDIALOG records the window in m_hwnd.
    if (!CreateDialogParamW(hModule, MAKEINTRESOURCEW(IDD_KORVO_MIXER_PAGE), hWndParent, DialogProc,
                            reinterpret_cast<LPARAM>(this)) ||
        !m_hwnd || !m_inputs) {
        // Also reached when the window exists but its CInputListView could not be allocated;
        // Deactivate then removes the half-built page.
        Deactivate();
        return E_FAIL;
    }
    Move(pRect);
    Refresh();
    return S_OK;
}

// May be called with no window, as Activate does after a failed creation.
STDMETHODIMP CMixerPropertyPage::Deactivate() {
    if (m_hwnd) {
        DestroyWindow(m_hwnd);  // WM_DESTROY forgets the window
    }
    m_hwnd = nullptr;
    m_inputs.reset();
    // What was typed and not applied went with the controls.
    m_bDirty = false;
    return S_OK;
}

STDMETHODIMP CMixerPropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    RETURN_HR_IF(E_POINTER, !pPageInfo);
    // The caller frees the title with CoTaskMemFree, hence this allocator. sizeof counts the
    // terminator, so the copy below is a complete string.
    LPOLESTR pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(kTitle)));
    RETURN_HR_IF(E_OUTOFMEMORY, !pszTitle);
    CopyMemory(pszTitle, kTitle, sizeof(kTitle));
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    pPageInfo->pszTitle = pszTitle;
    pPageInfo->size = PageSizeInPixels();
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

// Takes the first object that offers the statistics interface and ignores the rest. The pointers
// are collected in locals, so E_NOINTERFACE leaves the page on its previous mixer.
STDMETHODIMP CMixerPropertyPage::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    if (cObjects == 0) {
        m_statistics.Reset();
        m_filter.Reset();
        m_figures.Clear();
        return S_OK;
    }
    RETURN_HR_IF(E_POINTER, !ppUnk);
    ComPtr<IKorvoAudioMixerStatistics> statistics;
    ComPtr<IBaseFilter> filter;
    for (ULONG i = 0; i < cObjects && !statistics; ++i) {
        if (ppUnk[i] &&
            SUCCEEDED(ppUnk[i]->QueryInterface(IID_IKorvoAudioMixerStatistics,
                                               statistics.ReleaseAndGetVoidAddressOf()))) {
            if (FAILED(ppUnk[i]->QueryInterface(IID_IBaseFilter,
                                                filter.ReleaseAndGetVoidAddressOf()))) {
                filter.Detach();  // no filter: the formats read "connected"
            }
        } else {
            statistics.Detach();  // a failed query leaves no reference
        }
    }
    RETURN_HR_IF(E_NOINTERFACE, !statistics);
    m_statistics = std::move(statistics);
    m_filter = std::move(filter);
    // The cached formats belong to the previous filter; a running filter's known formats are not
    // read again, so they would otherwise stay on show.
    m_figures.Clear();
    // Drops edits meant for the previous mixer and lets the Refresh below show the new one's
    // settings.
    m_bDirty = false;
    Refresh();
    return S_OK;
}

STDMETHODIMP CMixerPropertyPage::Show(UINT nCmdShow) {
    RETURN_HR_IF(E_UNEXPECTED, !m_hwnd);
    // WM_SHOWWINDOW starts and stops the refresh.
    ShowWindow(m_hwnd, static_cast<int>(nCmdShow));
    return S_OK;
}

STDMETHODIMP CMixerPropertyPage::Move(LPCRECT pRect) {
    RETURN_HR_IF(E_POINTER, !pRect);
    RETURN_HR_IF(E_UNEXPECTED, !m_hwnd);
    // MoveWindow wants a width and a height, not the right and bottom edges.
    MoveWindow(m_hwnd, pRect->left, pRect->top, pRect->right - pRect->left,
               pRect->bottom - pRect->top, TRUE);
    return S_OK;
}

STDMETHODIMP CMixerPropertyPage::IsPageDirty() {
    return m_bDirty ? S_OK : S_FALSE;
}

STDMETHODIMP CMixerPropertyPage::Apply() {
    RETURN_HR_IF(E_UNEXPECTED, !m_statistics);
    if (!m_bDirty || !m_hwnd) {
        return S_OK;
    }
    // Stays INFINITE when the box is unchecked, whatever the edit control holds.
    DWORD dwMaxWait = INFINITE;
    if (IsDlgButtonChecked(m_hwnd, IDC_KORVO_LIMIT_WAIT) == BST_CHECKED &&
        !ParseWaitLimit(ControlText(m_hwnd, IDC_KORVO_MAX_WAIT), &dwMaxWait)) {
        // The page stays dirty, so the next Refresh leaves the rejected text in place to be
        // corrected.
        SetControlText(m_hwnd, IDC_KORVO_SETTINGS_ERROR, L"Enter 0 to 4294967294 ms.");
        return E_INVALIDARG;
    }
    const BOOL bStrict = IsDlgButtonChecked(m_hwnd, IDC_KORVO_STRICT_FORMAT) == BST_CHECKED;
    // If either call fails, the return comes before SetDirty(false), and a later Apply sends both
    // settings again.
    RETURN_IF_FAILED(m_statistics->SetMaxWait(dwMaxWait));
    RETURN_IF_FAILED(m_statistics->SetStrictFormat(bStrict));
    SetControlText(m_hwnd, IDC_KORVO_SETTINGS_ERROR, L"");
    // Must precede Refresh, which shows the mixer's own settings only on a page that is not dirty.
    SetDirty(false);
    Refresh();
    return S_OK;
}

STDMETHODIMP CMixerPropertyPage::Help(LPCOLESTR /*pszHelpDir*/) {
    return E_NOTIMPL;
}

STDMETHODIMP CMixerPropertyPage::TranslateAccelerator(MSG* pMsg) {
    RETURN_HR_IF(E_POINTER, !pMsg);
    // S_OK means the dialog used the message, for instance Tab to move the focus; S_FALSE leaves
    // it to the frame.
    return m_hwnd && IsDialogMessageW(m_hwnd, pMsg) ? S_OK : S_FALSE;
}

INT_PTR CALLBACK CMixerPropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam,
                                                LPARAM lParam) {
    // Stores the page in the window and the window in the page before OnMessage runs, which works
    // through m_hwnd. Messages that arrive earlier, or after WM_DESTROY has cleared the slot, find
    // no page and get FALSE.
    if (uMsg == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        reinterpret_cast<CMixerPropertyPage*>(lParam)->m_hwnd = hwnd;
    }
    CMixerPropertyPage* const pPage =
        reinterpret_cast<CMixerPropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (!pPage) {
        return FALSE;
    }
    // Nothing may throw through the system's dispatch: a figure that cannot
    // be formatted for want of memory is left as it was.
    return CatchOutOfMemory([&] { return pPage->OnMessage(uMsg, wParam, lParam); }, INT_PTR{FALSE});
}

INT_PTR CMixerPropertyPage::OnMessage(UINT uMsg, WPARAM wParam, LPARAM /*lParam*/) {
    switch (uMsg) {
        case WM_INITDIALOG:
            // A failed allocation leaves m_inputs null, which Activate checks once the dialog has
            // been created.
            m_inputs.reset(new (std::nothrow)
                               CInputListView(GetDlgItem(m_hwnd, IDC_KORVO_INPUTS), m_hwnd));
            // Ten characters are enough for the largest limit, 4294967294.
            SendDlgItemMessageW(m_hwnd, IDC_KORVO_MAX_WAIT, EM_LIMITTEXT, 10, 0);
            return FALSE;  // the frame decides where the focus goes
        case WM_SHOWWINDOW:
            if (wParam) {
                StartRefreshing();
            } else {
                StopRefreshing();
            }
            return FALSE;
        case WM_TIMER:
            if (wParam == kRefreshTimer) {
                Refresh();
            }
            return TRUE;
        case WM_COMMAND:
            OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_DESTROY:
            // The timer goes first, as StopRefreshing needs m_hwnd; clearing the slot then cuts
            // the window off from this object.
            StopRefreshing();
            SetWindowLongPtrW(m_hwnd, DWLP_USER, 0);
            m_hwnd = nullptr;
            return FALSE;
        default:
            return FALSE;
    }
}

void CMixerPropertyPage::OnCommand(WORD wId, WORD wNotification) {
    switch (wId) {
        case IDC_KORVO_LIMIT_WAIT:
            if (wNotification == BN_CLICKED) {
                EnableWindow(GetDlgItem(m_hwnd, IDC_KORVO_MAX_WAIT),
                             IsDlgButtonChecked(m_hwnd, IDC_KORVO_LIMIT_WAIT) == BST_CHECKED);
                SetDirty(true);
            }
            break;
        case IDC_KORVO_MAX_WAIT:
            // An edit control sends EN_CHANGE for text set by code too, so ShowSettings raises the
            // flag while it writes. The check boxes need none: CheckDlgButton sends no BN_CLICKED.
            if (wNotification == EN_CHANGE && !m_bShowingSettings) {
                SetControlText(m_hwnd, IDC_KORVO_SETTINGS_ERROR, L"");
                SetDirty(true);
            }
            break;
        case IDC_KORVO_STRICT_FORMAT:
            if (wNotification == BN_CLICKED) {
                SetDirty(true);
            }
            break;
        default:
            break;
    }
}

// When the figures cannot be read, the controls keep what they showed before.
void CMixerPropertyPage::Refresh() {
    if (!m_statistics || !m_hwnd || !m_inputs ||
        FAILED(m_figures.Read(m_statistics.Get(), m_filter.Get()))) {
        return;
    }
    m_inputs->Show(m_figures);
    const KORVO_MIXER_FILTER_STATISTICS& filter = m_figures.Filter();
    SetControlText(
        m_hwnd, IDC_KORVO_MIX_MODE,
        filter.bCallbackRegistered ? L"Callback registered" : L"Copy path (no callback)");
    SetControlText(m_hwnd, IDC_KORVO_PASSES, std::to_wstring(filter.cPasses));
    // While a person edits them, the settings shown are theirs.
    if (!m_bDirty) {
        ShowSettings(m_figures.MaxWait(), m_figures.IsStrictFormat());
    }
}

void CMixerPropertyPage::ShowSettings(DWORD dwMaxWait, bool bStrict) {
    // The notification arrives while the text is being set, so it falls between raising this flag
    // and lowering it.
    m_bShowingSettings = true;
    const bool bLimited = dwMaxWait != INFINITE;
    CheckDlgButton(m_hwnd, IDC_KORVO_LIMIT_WAIT, bLimited ? BST_CHECKED : BST_UNCHECKED);
    SetControlText(m_hwnd, IDC_KORVO_MAX_WAIT, bLimited ? std::to_wstring(dwMaxWait) : L"");
    EnableWindow(GetDlgItem(m_hwnd, IDC_KORVO_MAX_WAIT), bLimited);
    CheckDlgButton(m_hwnd, IDC_KORVO_STRICT_FORMAT, bStrict ? BST_CHECKED : BST_UNCHECKED);
    m_bShowingSettings = false;
}

void CMixerPropertyPage::SetDirty(bool bDirty) {
    // The site hears of the change from clean to dirty, not of every further keystroke.
    const bool bBecameDirty = bDirty && !m_bDirty;
    m_bDirty = bDirty;
    if (bBecameDirty && m_site) {
        m_site->OnStatusChange(PROPPAGESTATUS_DIRTY);
    }
}

void CMixerPropertyPage::StartRefreshing() {
    if (m_hwnd && !m_bRefreshing) {
        // If no timer can be had, the flag stays false, the page still gets the one Refresh below,
        // and the next WM_SHOWWINDOW that shows it tries again.
        m_bRefreshing = SetTimer(m_hwnd, kRefreshTimer, kRefreshMilliseconds, nullptr) != 0;
        // Saves waiting a whole timer period for the first figures.
        Refresh();
    }
}

void CMixerPropertyPage::StopRefreshing() {
    if (m_hwnd && m_bRefreshing) {
        KillTimer(m_hwnd, kRefreshTimer);
    }
    m_bRefreshing = false;
}
