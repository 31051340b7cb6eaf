// The property page as a COM object, from the built module's class object,
// hosted in a window of the test's own on the test's thread (which runs the
// page's messages while it waits): what it holds, what it answers, what its
// controls show, and what its Apply hands to the filter.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dsbase/ComPtr.h"
#include "host/graph/MixerModule.h"
#include "korvo/korvo_mixer.h"
#include "propertypage/PageResource.h"
#include "tests/propertypage/PageView.h"
#include "tests/propertypage/PageWindows.h"
#include "tests/propertypage/TestWav.h"
#include "tests/wine-graph/SystemGraph.h"

namespace fs = std::filesystem;

namespace {

// COM offers no way to read a count, so this takes a reference and reports what is left after
// giving it back. The number is meaningful only against another reading of the same object, and
// only while nothing else takes or drops references in between.
LONG RefCount(IUnknown* p) {
    p->AddRef();
    return static_cast<LONG>(p->Release());
}

// A page site that records the page's status notices and counts its
// references.
class CRecordingSite final : public IPropertyPageSite {
public:
    // Kept in order of arrival, so a test can check both which flags came and how many times.
    std::vector<DWORD> notices;

    // Reads the count without touching it. It starts at 0, so 0 later on means that each reference
    // taken has been returned.
    LONG RefCount() const { return m_cRef; }

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        // Has to come first, since the next statement writes through the pointer.
        if (!ppv) {
            return E_POINTER;
        }
        *ppv = IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IPropertyPageSite)
                   ? static_cast<IPropertyPageSite*>(this)
                   : nullptr;
        if (!*ppv) {
            return E_NOINTERFACE;
        }
        // The reference handed out is counted, so one that the page fails to return shows up in
        // RefCount().
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_cRef); }
    // Deliberately does not delete at zero: the object lives on a test's stack. The page therefore
    // has to drop the site before the test function ends.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--m_cRef); }

    STDMETHODIMP OnStatusChange(DWORD dwFlags) override {
        notices.push_back(dwFlags);
        return S_OK;
    }
    STDMETHODIMP GetLocaleID(LCID* pLocaleID) override {
        *pLocaleID = LOCALE_USER_DEFAULT;
        return S_OK;
    }
    STDMETHODIMP GetPageContainer(IUnknown** ppUnk) override {
        *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE says the site did not use the keystroke, which leaves it to the page.
    STDMETHODIMP TranslateAccelerator(MSG*) override { return S_FALSE; }

private:
    LONG m_cRef = 0;
};

// A callback that mixes nothing: only its registration shows on the page.
class CQuietCallback final : public IMixBufferCallback {
public:
    STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // Fixed numbers instead of a count, because the object is a local of the test and nobody may
    // delete it. Holding a reference does not keep it alive, so each test unregisters it before
    // returning.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP MixBuffer(BYTE*, LONG, LONG, BYTE*, BYTE*, LONG) override { return S_OK; }
};

// Indexed by mixing input. ExpectedPageView ignores entries beyond the filter's inputs and uses
// this same text for inputs beyond the list, so the length need not match exactly.
const std::vector<std::wstring> kNothingConnected(9, L"not connected");

LRESULT CALLBACK HostWindowProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, uMsg, wParam, lParam);
}

// Each test gets its own module load, page, mixer and host window. SetUp leaves the page without
// objects, site or dialog; a test adds what it needs, and TearDown takes it all down and checks
// that no module object was left behind.
class PageObject : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        std::string reason;
        ASSERT_EQ(S_OK, m_module.Load(MixerModulePath(), &reason)) << reason;
        // Local to SetUp so that its reference is gone well before TearDown asks whether the
        // module can unload.
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(S_OK,
                  m_module.GetClassObject(CLSID_KorvoAudioMixerPropertyPage, IID_IClassFactory,
                                          factory.ReleaseAndGetVoidAddressOf()));
        ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IPropertyPage,
                                                m_page.ReleaseAndGetVoidAddressOf()));
        ASSERT_EQ(S_OK, m_module.CreateMixer(m_filter.ReleaseAndGetAddressOf(), &reason)) << reason;
        // A second interface on the same mixer. Tests use it to play the host, changing or reading
        // settings behind the page's back.
        ASSERT_EQ(S_OK, m_filter.As(IID_IKorvoAudioMixerStatistics, &m_statistics));

        WNDCLASSW wc = {};
        wc.lpfnWndProc = HostWindowProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KorvoPageHost";
        // The result is not checked: when a second test runs in the same process the class already
        // exists and this call fails, yet the window can still be created from the first
        // registration. The assertion on the window handle covers a real failure.
        RegisterClassW(&wc);
        // WS_VISIBLE matters here, because IsWindowVisible on the page's dialog is true only if
        // its parents are visible too.
        m_hwndHost = CreateWindowExW(0, L"KorvoPageHost", L"Page host",
                                     WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 900,
                                     500, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(nullptr, m_hwndHost);
    }

    void TearDown() override {
        // The page is null if SetUp stopped early or the test has released it itself.
        if (m_page) {
            // The dialog goes first, while the page still has its mixer and site. Deactivating a
            // page that is not active answers S_OK, so tests need not clean up for this.
            m_page->Deactivate();
            m_page->SetObjects(0, nullptr);
            m_page->SetPageSite(nullptr);
        }
        // The page, both mixer pointers and the graph must let go before the unload check, since a
        // reference left in one of them could keep a module object alive.
        m_page.Reset();
        m_statistics.Reset();
        m_filter.Reset();
        m_graph.reset();
        if (m_hwndHost) {
            DestroyWindow(m_hwndHost);
        }
        // Asked before Unload, because a Release made after the module is gone would jump into
        // code that is no longer mapped.
        EXPECT_EQ(S_OK, m_module.CanUnloadNow()) << "an object of the module is still alive";
        m_module.Unload();
        OleUninitialize();
        // Set only by a test that writes wave files. The folder is removed after the graph, which
        // may have the files open, and the error code overload keeps a leftover file from
        // throwing.
        if (!m_dir.empty()) {
            std::error_code ec;
            fs::remove_all(m_dir, ec);
        }
    }

    // The page on m_filter, activated in the host window at the size it
    // answers and shown; its dialog.
    HWND ShowPage() {
        // Expects m_filter to be final by now: a test that swaps in another mixer has to do so
        // before calling this.
        IUnknown* pObject = m_filter.Get();
        EXPECT_EQ(S_OK, m_page->SetObjects(1, &pObject));
        PROPPAGEINFO info = {};
        EXPECT_EQ(S_OK, m_page->GetPageInfo(&info));
        // GetPageInfo allocates the title with the COM task allocator and leaves freeing it to the
        // caller.
        CoTaskMemFree(info.pszTitle);
        const RECT rc = {0, 0, info.size.cx, info.size.cy};
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. Callers check the returned handle for null before going on.
        EXPECT_EQ(S_OK, m_page->Activate(m_hwndHost, &rc, TRUE));
        EXPECT_EQ(S_OK, m_page->Show(SW_SHOWNORMAL));
        return FindPageDialog(m_hwndHost);
    }

    // Waits, running the page, until it shows the filter's figures now.
    void ExpectPageShowsFigures(HWND hwndPage, const std::vector<std::wstring>& formats) {
        // Receives the last mismatch seen, so a timeout says which cell was wrong.
        std::string difference;
        EXPECT_TRUE(
            WaitForPageToShowFigures(hwndPage, m_statistics.Get(), formats, true, &difference))
            << difference;
    }

    // The final true keeps messages running. The dialog belongs to this thread, so a plain
    // blocking wait would keep it from refreshing until the deadline.
    bool PumpUntil(const std::function<bool()>& pred) {
        return WaitUntil(pred, kPageDeadline, true);
    }

    DWORD MaxWait() {
        DWORD dw = 0;
        EXPECT_EQ(S_OK, m_statistics->GetMaxWait(&dw));
        return dw;
    }
    BOOL StrictFormat() {
        // Neither TRUE nor FALSE, so a call that fails without writing is not mistaken for FALSE.
        BOOL b = -1;
        EXPECT_EQ(S_OK, m_statistics->GetStrictFormat(&b));
        return b;
    }

    // Declared first because members are destroyed in reverse order, which makes the module the
    // last to go.
    CMixerModule m_module;  // outlives everything it made
    std::unique_ptr<CSystemMixGraph> m_graph;
    ComPtr<IPropertyPage> m_page;
    ComPtr<IBaseFilter> m_filter;
    ComPtr<IKorvoAudioMixerStatistics> m_statistics;
    HWND m_hwndHost = nullptr;
    fs::path m_dir;
};

TEST_F(PageObject, HoldsTheMixerFromSetObjectsUntilSetObjectsWithNone) {
    CRecordingSite notAMixer;
    IUnknown* const pNotAMixer = &notAMixer;
    IUnknown* const pFilter = m_filter.Get();
    // Counts what the fixture already holds. The checks below compare with it rather than with
    // fixed numbers, so the page may hold the mixer through one reference or several.
    const LONG cBase = RefCount(pFilter);

    EXPECT_EQ(E_POINTER, m_page->SetObjects(1, nullptr));
    IUnknown* nothing = nullptr;
    // Unlike the null array above, this is a valid array whose single entry is null, and it gets a
    // different error.
    EXPECT_EQ(E_NOINTERFACE, m_page->SetObjects(1, &nothing));
    EXPECT_EQ(S_OK, m_page->SetObjects(1, const_cast<IUnknown**>(&pFilter)));
    EXPECT_LT(cBase, RefCount(pFilter));
    // An object that is no mixer leaves the mixer held before in place.
    EXPECT_EQ(E_NOINTERFACE, m_page->SetObjects(1, const_cast<IUnknown**>(&pNotAMixer)));
    EXPECT_LT(cBase, RefCount(pFilter));
    EXPECT_EQ(S_OK, m_page->SetObjects(0, nullptr));
    EXPECT_EQ(cBase, RefCount(pFilter));
    // Zero shows that asking the wrong object for a mixer interface left no reference on it.
    EXPECT_EQ(0, notAMixer.RefCount());

    // The mixer among other objects; the page's end lets it go too.
    IUnknown* objects[] = {pNotAMixer, pFilter};
    // The mixer stands second, so the page has to look past an entry that does not fit.
    EXPECT_EQ(S_OK, m_page->SetObjects(2, objects));
    EXPECT_LT(cBase, RefCount(pFilter));
    // Drops the page while it still holds the mixer, with no SetObjects(0, nullptr) before it.
    // TearDown then skips its page calls.
    m_page.Reset();
    EXPECT_EQ(cBase, RefCount(pFilter));
    EXPECT_EQ(0, notAMixer.RefCount());
}

TEST_F(PageObject, AnswersItsTitleAndASizeItsDialogFits) {
    RECT rc = {0, 0, 100, 100};
    // Without Activate there is no dialog to show or move.
    EXPECT_EQ(E_UNEXPECTED, m_page->Show(SW_SHOW));
    EXPECT_EQ(E_UNEXPECTED, m_page->Move(&rc));
    EXPECT_EQ(E_POINTER, m_page->GetPageInfo(nullptr));
    PROPPAGEINFO info = {};
    ASSERT_EQ(S_OK, m_page->GetPageInfo(&info));
    ASSERT_NE(nullptr, info.pszTitle);
    EXPECT_EQ(std::wstring(L"Mixer"), info.pszTitle);
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(nullptr, info.pszHelpFile);
    // Loose lower bounds, as a dialog's size in pixels varies with font and display scaling.
    EXPECT_GT(info.size.cx, 300);
    EXPECT_GT(info.size.cy, 200);

    rc = {0, 0, info.size.cx, info.size.cy};
    ASSERT_EQ(S_OK, m_page->Activate(m_hwndHost, &rc, TRUE));
    // A page that is already active refuses a second dialog.
    EXPECT_EQ(E_UNEXPECTED, m_page->Activate(m_hwndHost, &rc, TRUE));
    HWND hwndPage = FindPageDialog(m_hwndHost);
    ASSERT_NE(nullptr, hwndPage);
    // Every control lies inside the size answered: the frame shows no more.
    for (HWND hwnd = GetWindow(hwndPage, GW_CHILD); hwnd; hwnd = GetWindow(hwnd, GW_HWNDNEXT)) {
        RECT rcControl;
        GetWindowRect(hwnd, &rcControl);
        // GetWindowRect answers in screen coordinates; this turns both corners into the page's
        // client coordinates. With the client area at (100, 50) on screen, a corner at (130, 90)
        // becomes (30, 40), which can be compared with the answered size.
        MapWindowPoints(nullptr, hwndPage, reinterpret_cast<POINT*>(&rcControl), 2);
        SCOPED_TRACE(Narrow(WindowText(hwnd)) + " (control " + std::to_string(GetDlgCtrlID(hwnd)) +
                     ")");
        // EXPECT lets the loop go on, so one run names each control that sticks out.
        EXPECT_GE(rcControl.left, 0);
        EXPECT_GE(rcControl.top, 0);
        EXPECT_LE(rcControl.right, info.size.cx);
        EXPECT_LE(rcControl.bottom, info.size.cy);
    }
    EXPECT_FALSE(IsWindowVisible(hwndPage)) << "shown before Show";
    EXPECT_EQ(S_OK, m_page->Show(SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(hwndPage));
    EXPECT_EQ(S_OK, m_page->Deactivate());
    EXPECT_FALSE(IsWindow(hwndPage));
    EXPECT_EQ(S_OK, m_page->Deactivate());
}

TEST_F(PageObject, ShowsEveryInputAndFollowsTheFilterWhileNotEdited) {
    HWND hwndPage = ShowPage();
    ASSERT_NE(nullptr, hwndPage);
    const std::vector<std::wstring> titles = {
        L"Input",        L"Format",      L"Pending", L"Mixed", L"Discarded", L"Waits",
        L"Longest wait", L"Waiting now", L"Held",    L"Late",  L"EOS"};
    // Compared as a list, so the order of the columns counts as well as their titles.
    EXPECT_EQ(titles, ColumnTitles(GetDlgItem(hwndPage, IDC_KORVO_INPUTS)));
    ExpectPageShowsFigures(hwndPage, kNothingConnected);
    EXPECT_EQ(L"Copy path (no callback)", ControlText(hwndPage, IDC_KORVO_MIX_MODE));
    EXPECT_FALSE(IsChecked(hwndPage, IDC_KORVO_LIMIT_WAIT));
    // A new mixer has no limit, which the page shows as an unchecked box beside an empty, disabled
    // field.
    EXPECT_EQ(L"", ControlText(hwndPage, IDC_KORVO_MAX_WAIT));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(hwndPage, IDC_KORVO_MAX_WAIT)));
    EXPECT_FALSE(IsChecked(hwndPage, IDC_KORVO_STRICT_FORMAT));

    // What a host changes while the page is shown appears on it.
    CQuietCallback callback;
    ComPtr<IKorvoAudioMixerCallback> mixControl;
    ASSERT_EQ(S_OK, m_filter.As(IID_IKorvoAudioMixerCallback, &mixControl));
    ASSERT_EQ(S_OK, mixControl->SetMixCallback(&callback));
    ASSERT_EQ(S_OK, m_statistics->SetMaxWait(40));
    ASSERT_EQ(S_OK, m_statistics->SetStrictFormat(TRUE));
    // All five conditions must hold in the same look at the page, whether it caught up in one
    // refresh or in several.
    EXPECT_TRUE(PumpUntil([&] {
        return ControlText(hwndPage, IDC_KORVO_MIX_MODE) == L"Callback registered" &&
               IsChecked(hwndPage, IDC_KORVO_LIMIT_WAIT) &&
               ControlText(hwndPage, IDC_KORVO_MAX_WAIT) == L"40" &&
               IsWindowEnabled(GetDlgItem(hwndPage, IDC_KORVO_MAX_WAIT)) &&
               IsChecked(hwndPage, IDC_KORVO_STRICT_FORMAT);
    }));
    ASSERT_EQ(S_OK, m_statistics->SetMaxWait(INFINITE));
    EXPECT_TRUE(PumpUntil([&] {
        return !IsChecked(hwndPage, IDC_KORVO_LIMIT_WAIT) &&
               ControlText(hwndPage, IDC_KORVO_MAX_WAIT).empty() &&
               !IsWindowEnabled(GetDlgItem(hwndPage, IDC_KORVO_MAX_WAIT));
    }));
    // Reading the settings back is no edit.
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
    // The callback is a local without real counting, so the mixer must drop it before the test
    // returns.
    ASSERT_EQ(S_OK, mixControl->SetMixCallback(nullptr));
}

TEST_F(PageObject, AppliesTheSettingsShownAndTellsTheSiteOnceItBecomesDirty) {
    CRecordingSite site;
    ASSERT_EQ(S_OK, m_page->SetPageSite(&site));
    // A site has to be cleared with null before another is set, even if it is the same one.
    EXPECT_EQ(E_UNEXPECTED, m_page->SetPageSite(&site));
    HWND hwndPage = ShowPage();
    ASSERT_NE(nullptr, hwndPage);
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());
    // Applying a clean page hands nothing over: not what it showed before a
    // host changed the setting meanwhile.
    ASSERT_EQ(S_OK, m_statistics->SetMaxWait(90));
    EXPECT_EQ(S_OK, m_page->Apply());
    // The page still showed no limit when Apply ran, so an Apply that wrote the shown state would
    // have turned 90 into INFINITE.
    EXPECT_EQ(90u, MaxWait());
    ASSERT_EQ(S_OK, m_statistics->SetMaxWait(INFINITE));
    ASSERT_TRUE(PumpUntil([&] { return !IsChecked(hwndPage, IDC_KORVO_LIMIT_WAIT); }));
    EXPECT_TRUE(site.notices.empty());

    Click(GetDlgItem(hwndPage, IDC_KORVO_LIMIT_WAIT));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(hwndPage, IDC_KORVO_MAX_WAIT)));
    SetDlgItemTextW(hwndPage, IDC_KORVO_MAX_WAIT, L"25");
    Click(GetDlgItem(hwndPage, IDC_KORVO_STRICT_FORMAT));
    EXPECT_EQ(S_OK, m_page->IsPageDirty());
    // Three edits, one notice: only the step from clean to dirty is reported.
    EXPECT_EQ(std::vector<DWORD>{PROPPAGESTATUS_DIRTY}, site.notices);
    // Nothing reaches the filter before Apply.
    EXPECT_EQ(INFINITE, MaxWait());
    EXPECT_FALSE(StrictFormat());
    EXPECT_EQ(S_OK, m_page->Apply());
    EXPECT_EQ(25u, MaxWait());
    EXPECT_TRUE(StrictFormat());
    EXPECT_EQ(S_FALSE, m_page->IsPageDirty());

    // A limit that is no number of milliseconds below INFINITE is refused,
    // said beside the box, and nothing is applied.
    for (const wchar_t* pszText : {L"", L"4294967295", L"12345678901"}) {
        SCOPED_TRACE(Narrow(pszText));
        SetDlgItemTextW(hwndPage, IDC_KORVO_MAX_WAIT, pszText);
        // Flips the strict setting as well, so an Apply that wrote it before refusing the limit
        // would be caught by the StrictFormat() check below.
        Click(GetDlgItem(hwndPage, IDC_KORVO_STRICT_FORMAT));
        EXPECT_EQ(E_INVALIDARG, m_page->Apply());
        // A refused Apply leaves the edit pending instead of dropping it.
        EXPECT_EQ(S_OK, m_page->IsPageDirty());
        // 4294967295 is INFINITE itself and would mean no limit at all. 12345678901 does not fit
        // in 32 bits; cut down to them it would pass as 3755744309.
        EXPECT_EQ(25u, MaxWait());
        EXPECT_TRUE(StrictFormat());
        EXPECT_NE(L"", ControlText(hwndPage, IDC_KORVO_SETTINGS_ERROR));
        Click(GetDlgItem(hwndPage, IDC_KORVO_STRICT_FORMAT));  // back as it was
    }
    // The unchecked box is no limit; the message goes with the edit.
    Click(GetDlgItem(hwndPage, IDC_KORVO_LIMIT_WAIT));
    EXPECT_EQ(S_OK, m_page->Apply());
    // The field was last given 12345678901, yet Apply succeeds: with the box unchecked, the text
    // is not judged.
    EXPECT_EQ(INFINITE, MaxWait());
    EXPECT_EQ(L"", ControlText(hwndPage, IDC_KORVO_SETTINGS_ERROR));
    // The first notice belongs to the edits ending in 25, the second to everything from the first
    // refused limit to the last Apply. The refusals in between did not make the page clean, so
    // they caused no further notices.
    EXPECT_EQ(2u, site.notices.size()) << "one notice each time the page became dirty";

    EXPECT_EQ(S_OK, m_page->SetPageSite(nullptr));
    EXPECT_EQ(0, site.RefCount());
}

TEST_F(PageObject, WhileEditedThePersonsSettingsStayUntilApplied) {
    HWND hwndPage = ShowPage();
    ASSERT_NE(nullptr, hwndPage);
    Click(GetDlgItem(hwndPage, IDC_KORVO_LIMIT_WAIT));
    SetDlgItemTextW(hwndPage, IDC_KORVO_MAX_WAIT, L"7");
    // A host's change shows on the figures (the page refreshed) but not in
    // the settings being edited.
    CQuietCallback callback;
    ComPtr<IKorvoAudioMixerCallback> mixControl;
    ASSERT_EQ(S_OK, m_filter.As(IID_IKorvoAudioMixerCallback, &mixControl));
    // The limit is changed before the callback is registered. Once the mode text shows the
    // callback, the page has read the filter at a time when the limit was already 60.
    ASSERT_EQ(S_OK, m_statistics->SetMaxWait(60));
    ASSERT_EQ(S_OK, mixControl->SetMixCallback(&callback));
    EXPECT_TRUE(PumpUntil(
        [&] { return ControlText(hwndPage, IDC_KORVO_MIX_MODE) == L"Callback registered"; }));
    EXPECT_EQ(L"7", ControlText(hwndPage, IDC_KORVO_MAX_WAIT));
    EXPECT_TRUE(IsChecked(hwndPage, IDC_KORVO_LIMIT_WAIT));
    EXPECT_EQ(S_OK, m_page->Apply());
    // The person's 7 replaces the host's 60, which the page did not show while it was being
    // edited.
    EXPECT_EQ(7u, MaxWait());
    ASSERT_EQ(S_OK, mixControl->SetMixCallback(nullptr));

    // Without a filter there is nothing to apply to.
    EXPECT_EQ(S_OK, m_page->SetObjects(0, nullptr));
    EXPECT_EQ(E_UNEXPECTED, m_page->Apply());
}

// Connections change only while the graph is stopped, and the page reads
// the formats again then: a mixing input reconnected to another source shows
// that source's format.
TEST_F(PageObject, ShowsEachConnectedFormatAndAReconnectionWhileStopped) {
    m_dir = TestFolder("korvo-page");
    // The three files differ in rate or channels, so the format text alone tells which one is
    // connected.
    const std::wstring main = WriteToneWav(m_dir, "main", 44100, 2, 0.2);
    const std::wstring mono = WriteToneWav(m_dir, "mono", 22050, 1, 0.2);
    const std::wstring other = WriteToneWav(m_dir, "other", 8000, 2, 0.2);
    m_graph = std::make_unique<CSystemMixGraph>(&m_module);
    ASSERT_EQ(S_OK, m_graph->Build({main, mono})) << m_graph->Error();
    // Replaces the mixer made in SetUp by the one in the graph, both for the page and for the
    // expected figures. The two pointers must be changed together, or the page would be compared
    // with another filter.
    m_filter = ComPtr<IBaseFilter>(m_graph->Mixer());
    m_statistics = ComPtr<IKorvoAudioMixerStatistics>(m_graph->Statistics());

    HWND hwndPage = ShowPage();
    ASSERT_NE(nullptr, hwndPage);
    std::vector<std::wstring> formats = kNothingConnected;
    // Row 0 is the first mixing input, fed by the second file; the main input has no row in this
    // list. 22050 Hz reads as 22.05 kHz.
    formats[0] = L"22.05 kHz 16-bit mono";
    ExpectPageShowsFigures(hwndPage, formats);

    ComPtr<IPin> mixIn;
    ASSERT_EQ(S_OK, m_filter->FindPin(L"Mixing In 00", mixIn.ReleaseAndGetAddressOf()));
    ComPtr<IPin> upstream;
    ASSERT_EQ(S_OK, mixIn->ConnectedTo(upstream.ReleaseAndGetAddressOf()));
    // Disconnect on the graph breaks only the pin it is given, so both ends need their own call.
    ASSERT_EQ(S_OK, m_graph->Graph()->Disconnect(upstream.Get()));
    ASSERT_EQ(S_OK, m_graph->Graph()->Disconnect(mixIn.Get()));
    // Waiting for the empty state first proves that the page noticed the disconnection, not just
    // the later connection.
    ExpectPageShowsFigures(hwndPage, kNothingConnected);

    ComPtr<IPin> otherOut;
    ASSERT_EQ(S_OK, m_graph->AddUnconnectedFile(other, otherOut.ReleaseAndGetAddressOf()))
        << m_graph->Error();
    // ConnectDirect puts no other filter in between, so the format shown is the one the new source
    // delivers. The null type leaves its choice to the two pins.
    ASSERT_EQ(S_OK, m_graph->Graph()->ConnectDirect(otherOut.Get(), mixIn.Get(), nullptr));
    formats[0] = L"8 kHz 16-bit stereo";
    ExpectPageShowsFigures(hwndPage, formats);
}

}  // namespace
