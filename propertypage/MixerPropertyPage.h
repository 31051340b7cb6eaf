// CMixerPropertyPage: the mixer's property page, the COM class
// CLSID_KorvoAudioMixerPropertyPage that the filter names through
// ISpecifyPropertyPages. It shows a row per mixing input and a line for the
// filter, refreshed a few times a second while the page is shown, and lets a
// person change the wait limit and the strict format, which the frame's Apply
// hands to the filter.
//
// It reaches the filter through its public interfaces only
// (IKorvoAudioMixerStatistics for the figures and the settings, IBaseFilter
// for the connected formats), so nothing on the streaming path ever waits for
// the page. It holds the filter from SetObjects until SetObjects(0, NULL) or
// its own destruction, and refreshes nothing without it.
//
// Threads: an apartment object. Every method, and the dialog's messages, run
// on the thread of the frame that shows it.
#pragma once

#include <memory>

#include "dsbase/ComPtr.h"
#include "dsbase/Unknown.h"
#include "korvo/korvo_mixer.h"
#include "platform/platform.h"
#include "propertypage/MixerFigures.h"

#include <ocidl.h>

class CInputListView;

class CMixerPropertyPage final : public CUnknown, public IPropertyPage {
public:
    // The factory template's create function: a new page with no reference
    // taken, or NULL with *phr set to E_OUTOFMEMORY.
    static CUnknown* WINAPI CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    CMixerPropertyPage(LPUNKNOWN pUnk);
    // Destroys the dialog if a frame left it.
    ~CMixerPropertyPage() override;

    DECLARE_IUNKNOWN

    // INonDelegatingUnknown
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPropertyPage
    // Keeps pPageSite (AddRef'd) for the dirty notices; NULL lets it go.
    // E_UNEXPECTED for a second site without letting the first go.
    STDMETHODIMP SetPageSite(IPropertyPageSite* pPageSite) override;
    // Creates the dialog, hidden, as a child of hWndParent at *pRect, filled
    // from the filter. E_UNEXPECTED while active, E_POINTER, E_FAIL when the
    // dialog cannot be created.
    STDMETHODIMP Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) override;
    // Destroys the dialog; S_OK also when it was not active.
    STDMETHODIMP Deactivate() override;
    // The title "Mixer" (CoTaskMemAlloc'd, the caller frees it) and the size
    // of the dialog in pixels. E_POINTER, E_OUTOFMEMORY.
    STDMETHODIMP GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    // Holds the first object that answers IKorvoAudioMixerStatistics, and
    // refreshes an active page from it; settings not yet applied are
    // dropped. cObjects 0 lets the filter go. E_POINTER; E_NOINTERFACE, the
    // filter held before kept, when no object is a mixer.
    STDMETHODIMP SetObjects(ULONG cObjects, IUnknown** ppUnk) override;
    // Shows (refreshing at once, then a few times a second) or hides the
    // dialog. E_UNEXPECTED while not active.
    STDMETHODIMP Show(UINT nCmdShow) override;
    STDMETHODIMP Move(LPCRECT pRect) override;
    // S_OK while the settings shown differ from what was last applied or
    // read, S_FALSE otherwise.
    STDMETHODIMP IsPageDirty() override;
    // Hands the settings shown to the filter: the wait limit (INFINITE with
    // the box unchecked) and the strict format. S_OK, also when nothing
    // changed; E_UNEXPECTED without a filter; E_INVALIDARG, nothing applied
    // and the page still dirty, for a limit that is not a whole number of
    // milliseconds below INFINITE (the page says so beside it).
    STDMETHODIMP Apply() override;
    STDMETHODIMP Help(LPCOLESTR pszHelpDir) override;
    // The dialog's keyboard navigation: S_OK when the page used the message.
    STDMETHODIMP TranslateAccelerator(MSG* pMsg) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
    INT_PTR OnMessage(UINT uMsg, WPARAM wParam, LPARAM lParam);
    void OnCommand(WORD wId, WORD wNotification);

    // Reads the figures and shows them; the settings too while the page is
    // clean. Nothing without a filter or a dialog.
    void Refresh();
    // The settings as the filter has them, into the controls.
    void ShowSettings(DWORD dwMaxWait, bool bStrict);
    // Marks the page dirty or clean; the site hears of each change to dirty.
    void SetDirty(bool bDirty);
    void StartRefreshing();
    void StopRefreshing();

    ComPtr<IPropertyPageSite> m_site;
    ComPtr<IKorvoAudioMixerStatistics> m_statistics;
    ComPtr<IBaseFilter> m_filter;  // the same object's, for the pins' formats
    CMixerFigures m_figures;
    HWND m_hwnd = nullptr;  // the dialog while active
    std::unique_ptr<CInputListView> m_inputs;
    bool m_bDirty = false;
    bool m_bRefreshing = false;  // the timer is set
    // True while the page itself writes the settings' controls, whose change
    // notices are then not a person's edit.
    bool m_bShowingSettings = false;
};
