/*
 * Hosts one property page in a plain window and runs a message loop until a button or WM_CLOSE
 * ends it. Run creates the page, gives it the site and the object, asks its size, builds the
 * window around it and activates it. Clicks reach OnButton through WindowProc, and the page
 * reports back through OnStatusChange, which enables Apply. Teardown goes in reverse: the page is
 * deactivated before its parent window is destroyed, and gives up object and site last.
 */
#include "TestFrame.h"

#include "dsbase/ComPtr.h"

namespace {

constexpr wchar_t kClassName[] = L"KorvoTestPropertyFrame";
constexpr int kMargin = 8;
constexpr int kButtonWidth = 88;
constexpr int kButtonHeight = 24;

}  // namespace

STDMETHODIMP CTestPropertyFrame::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyPageSite)
               ? static_cast<IPropertyPageSite*>(this)
               : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
}

STDMETHODIMP CTestPropertyFrame::OnStatusChange(DWORD dwFlags) {
    // The page has its site before the window exists, so a status change may come while there is
    // no Apply button yet.
    if ((dwFlags & PROPPAGESTATUS_DIRTY) && m_hwndApply) {
        EnableWindow(m_hwndApply, TRUE);
    }
    return S_OK;
}

STDMETHODIMP CTestPropertyFrame::GetLocaleID(LCID* pLocaleID) {
    if (!pLocaleID) {
        return E_POINTER;
    }
    *pLocaleID = LOCALE_USER_DEFAULT;
    return S_OK;
}

STDMETHODIMP CTestPropertyFrame::GetPageContainer(IUnknown** ppUnk) {
    if (ppUnk) {
        *ppUnk = nullptr;
    }
    return E_NOTIMPL;
}

STDMETHODIMP CTestPropertyFrame::TranslateAccelerator(MSG*) {
    return S_FALSE;
}

HRESULT CTestPropertyFrame::Run(IUnknown* pObject, REFCLSID clsidPage, LPCWSTR pszCaption) {
    ComPtr<IPropertyPage> page;
    HRESULT hr = CoCreateInstance(clsidPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                  page.ReleaseAndGetVoidAddressOf());
    if (FAILED(hr)) {
        return hr;
    }
    PROPPAGEINFO info = {};
    info.cb = sizeof(info);
    if (FAILED(hr = page->SetPageSite(this)) || FAILED(hr = page->SetObjects(1, &pObject)) ||
        FAILED(hr = page->GetPageInfo(&info))) {
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
        return hr;
    }
    // Only the size is used. The strings belong to the caller, and CoTaskMemFree accepts the null
    // ones.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);

    WNDCLASSW wc = {};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    // The result is not checked: on a later Run the class already exists, registration fails and
    // the window can still be created from it.
    RegisterClassW(&wc);
    // A page of 300 by 200 gives a client area of 316 by 248: a margin on each side, and
    // vertically one above the page, one between page and buttons and one below.
    const int cxClient = info.size.cx + 2 * kMargin;
    const int cyClient = info.size.cy + 3 * kMargin + kButtonHeight;
    RECT rcWindow = {0, 0, cxClient, cyClient};
    const DWORD dwStyle = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
    AdjustWindowRect(&rcWindow, dwStyle, FALSE);
    m_hwnd =
        CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kClassName, pszCaption, dwStyle,
                        20, 20, rcWindow.right - rcWindow.left, rcWindow.bottom - rcWindow.top,
                        nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!m_hwnd) {
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
        return HRESULT_FROM_WIN32(GetLastError());
    }
    const struct {
        int id;
        const wchar_t* pszText;
    } buttons[] = {{IDOK, L"OK"}, {IDCANCEL, L"Cancel"}, {kApplyButton, L"&Apply"}};
    // Right-aligns the row: for a client width of 316, x starts at 28, the buttons stand at 28,
    // 124 and 220, and the last ends at 308, one margin from the edge.
    int x = cxClient - kMargin - 3 * kButtonWidth - 2 * kMargin;
    for (const auto& button : buttons) {
        HWND hwndButton = CreateWindowExW(
            0, L"BUTTON", button.pszText, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x,
            cyClient - kMargin - kButtonHeight, kButtonWidth, kButtonHeight, m_hwnd,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(button.id)), GetModuleHandleW(nullptr),
            nullptr);
        if (button.id == kApplyButton) {
            m_hwndApply = hwndButton;
            EnableWindow(hwndButton, FALSE);
        }
        x += kButtonWidth + kMargin;
    }

    // From here on WindowProc acts on clicks and WM_CLOSE. The Apply button already exists, so a
    // page that reports itself dirty during Activate can enable it.
    m_pPage = page.Get();
    const RECT rcPage = {kMargin, kMargin, kMargin + info.size.cx, kMargin + info.size.cy};
    hr = page->Activate(m_hwnd, &rcPage, TRUE);
    if (SUCCEEDED(hr)) {
        page->Show(SW_SHOW);
        ShowWindow(m_hwnd, SW_SHOW);
        MSG msg;
        // GetMessageW returns 0 for WM_QUIT and -1 for an error; either ends the loop too.
        while (!m_bDone && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            // The page sees each message first, and S_OK means it has used it up. IsDialogMessageW
            // then handles keys such as Tab and dispatches what it takes, so such a message must
            // not be dispatched again.
            if (page->TranslateAccelerator(&msg) == S_OK) {
                continue;
            }
            if (!IsDialogMessageW(m_hwnd, &msg)) {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
        }
        page->Show(SW_HIDE);
        page->Deactivate();
    }
    if (IsWindow(m_hwnd)) {
        DestroyWindow(m_hwnd);
    }
    m_hwnd = nullptr;
    m_hwndApply = nullptr;
    m_pPage = nullptr;
    page->SetObjects(0, nullptr);
    page->SetPageSite(nullptr);
    return hr;
}

// Leaves the window standing, so that Run can hide and deactivate the page while its parent still
// exists.
void CTestPropertyFrame::Close() {
    m_bDone = true;
    PostMessageW(m_hwnd, WM_NULL, 0, 0);  // wakes the loop, which then ends
}

void CTestPropertyFrame::OnButton(int id) {
    switch (id) {
        case kApplyButton:
            // Any result but S_OK leaves the button enabled, so the user can try again.
            if (m_pPage->Apply() == S_OK) {
                EnableWindow(m_hwndApply, FALSE);
            }
            break;
        case IDOK:
            // A page that refuses its settings keeps the frame open.
            if (m_pPage->IsPageDirty() == S_OK && m_pPage->Apply() != S_OK) {
                break;
            }
            Close();
            break;
        case IDCANCEL:
            // Ends the frame without Apply, so pending edits never reach the object.
            Close();
            break;
        default:
            break;
    }
}

LRESULT CALLBACK CTestPropertyFrame::WindowProc(HWND hwnd, UINT uMsg, WPARAM wParam,
                                                LPARAM lParam) {
    // The window's user data is empty until this message brings the pointer that CreateWindowExW
    // was given; earlier messages go to DefWindowProcW. This one must reach it as well, since its
    // result lets creation go on.
    if (uMsg == WM_NCCREATE) {
        const CREATESTRUCTW* const pCreate = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pCreate->lpCreateParams));
    }
    CTestPropertyFrame* const pFrame =
        reinterpret_cast<CTestPropertyFrame*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (pFrame && pFrame->m_pPage) {
        // BN_CLICKED is zero, so the IDCANCEL command that IsDialogMessageW makes from Esc passes
        // this test too.
        if (uMsg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
            pFrame->OnButton(LOWORD(wParam));
            return 0;
        }
        // DefWindowProcW would destroy the window here, before the page is deactivated.
        if (uMsg == WM_CLOSE) {
            pFrame->Close();
            return 0;
        }
    }
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}
