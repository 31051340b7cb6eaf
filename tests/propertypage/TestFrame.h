// CTestPropertyFrame: a property frame of the test's own, which does with a
// page's status and its Apply what the system's frame does on Windows: its
// site enables Apply once the page says it is dirty, and Apply and OK hand
// the page's settings over through IPropertyPage::Apply. (Wine's
// OleCreatePropertyFrame shows a page but does neither: its site ignores the
// page's notices and its buttons never call Apply.) A top-level window with
// the page and OK, Cancel and Apply buttons, which carry the system frame's
// control ids.
//
// Runs modally on the calling thread, which must be an apartment thread.
#pragma once

#include "platform/platform.h"

#include <ocidl.h>

// The frame's Apply button, a property sheet's id, as in the system's frame.
constexpr int kApplyButton = 0x3021;

class CTestPropertyFrame final : public IPropertyPageSite {
public:
    CTestPropertyFrame() = default;
    CTestPropertyFrame(const CTestPropertyFrame&) = delete;
    CTestPropertyFrame& operator=(const CTestPropertyFrame&) = delete;

    // Creates the page clsidPage (by CoCreateInstance, as a frame does) on
    // pObject and shows it until OK, Cancel or WM_CLOSE ends the frame. S_OK,
    // or the failure that kept the page from showing.
    HRESULT Run(IUnknown* pObject, REFCLSID clsidPage, LPCWSTR pszCaption);

    // IUnknown: the frame lives on the caller's stack; no count of its own.
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // IPropertyPageSite
    STDMETHODIMP OnStatusChange(DWORD dwFlags) override;
    STDMETHODIMP GetLocaleID(LCID* pLocaleID) override;
    STDMETHODIMP GetPageContainer(IUnknown** ppUnk) override;
    STDMETHODIMP TranslateAccelerator(MSG* pMsg) override;

private:
    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    void OnButton(int id);
    void Close();

    IPropertyPage* m_pPage = nullptr;  // while Run runs
    HWND m_hwnd = nullptr;
    HWND m_hwndApply = nullptr;
    bool m_bDone = false;
};
