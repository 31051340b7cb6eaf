// The property page as a person meets it: in a property frame on the test's
// main thread, on the registered module, with the filter in a running graph
// of the system's filters. A second thread plays the person: it reads the
// page's controls back, checks them against the filter's statistics as a host
// reads them, changes the settings through the page's controls and the
// frame's buttons (by their control ids), and takes a screenshot.
//
// The system's frame (OleCreatePropertyFrame, as a graph editor opens it from
// the filter's ISpecifyPropertyPages) shows the page; under Wine it applies
// nothing, so the page's Apply is driven through the test's own frame, which
// applies as the system's frame does on Windows (TestFrame.h).
#include <gtest/gtest.h>

#include <olectl.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dsbase/ComPtr.h"
#include "host/graph/MixerModule.h"
#include "korvo/korvo_mixer.h"
#include "korvo/pcm_mixer.h"
#include "propertypage/PageResource.h"
#include "tests/propertypage/PageView.h"
#include "tests/propertypage/PageWindows.h"
#include "tests/propertypage/Screenshot.h"
#include "tests/propertypage/TestFrame.h"
#include "tests/propertypage/TestWav.h"
#include "tests/wine-graph/SystemGraph.h"
#include "testkit/ComInit.h"

namespace fs = std::filesystem;

namespace {

const std::wstring kCd = L"44.1 kHz 16-bit stereo";

LONG RefCount(IUnknown* p) {
    p->AddRef();
    return static_cast<LONG>(p->Release());
}

// What row k of the page's list shows for the wait in progress.
std::wstring WaitingNowCell(HWND hwndPage, size_t k) {
    const std::vector<CListRow> rows = ListRows(GetDlgItem(hwndPage, IDC_KORVO_INPUTS));
    if (k >= rows.size()) {
        return L"(no row)";
    }
    const auto it = rows[k].find(L"Waiting now");
    return it == rows[k].end() ? L"(no column)" : it->second;
}

typedef std::function<void(HWND hwndFrame, HWND hwndPage)> CPerson;

// A picture of the frame as it is on the screen, drawn, not blank: text,
// frames and grid lines in many shades.
void ExpectScreenshot(const std::string& name, HWND hwndFrame) {
    RECT rcFrame = {};
    GetWindowRect(hwndFrame, &rcFrame);
    CScreenshot shot;
    std::string reason;
    const HRESULT hrShot = TakeScreenshot(name, rcFrame, &shot, &reason);
    EXPECT_TRUE(SUCCEEDED(hrShot)) << reason;
    if (hrShot == S_OK) {
        EXPECT_EQ(rcFrame.right - rcFrame.left, shot.cx);
        EXPECT_EQ(rcFrame.bottom - rcFrame.top, shot.cy);
        EXPECT_GT(shot.cColors, 16) << shot.path;
    }
}

class PageFrame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        std::string reason;
        ASSERT_EQ(S_OK, m_module.Load(MixerModulePath(), &reason)) << reason;
        // Frames create the page by its CLSID, from the registered module
        // (in the runner's own Wine prefix).
        ASSERT_EQ(S_OK, m_module.RegisterServer());
        m_dir = TestFolder("korvo-page-frame");
    }

    void TearDown() override {
        m_graph.reset();
        if (m_pMixer) {
            m_pMixer->Release();
        }
        EXPECT_EQ(S_OK, m_module.UnregisterServer());
        CoFreeUnusedLibraries();
        EXPECT_EQ(S_OK, m_module.CanUnloadNow()) << "an object of the module is still alive";
        m_module.Unload();
        OleUninitialize();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A live mix held up by one stalled source, running: the main file and
    // two mixing files (the second ends early) through the system's WAVE
    // Parsers, a third mixing input whose source never streams, CPcmMixer as
    // the callback, and the system's Sample Grabber and Null Renderer on the
    // graph's clock. Without a wait limit its first pass waits for good.
    void RunStalledMix() {
        const std::wstring main = WriteToneWav(m_dir, "main", 44100, 2, 2.0);
        const std::wstring mix0 = WriteToneWav(m_dir, "mix0", 44100, 2, 2.0);
        const std::wstring mix1 = WriteToneWav(m_dir, "mix1", 44100, 2, 0.5);
        m_graph = std::make_unique<CSystemMixGraph>(&m_module);
        ASSERT_EQ(S_OK, m_graph->Build({main, mix0, mix1}, CSystemMixGraph::Output::SystemRenderer))
            << m_graph->Error();
        ASSERT_EQ(S_OK, m_graph->ConnectSilentMixingInput()) << m_graph->Error();
        WAVEFORMATEX wfx = {};
        ASSERT_TRUE(m_graph->OutputFormat(&wfx));
        ASSERT_EQ(S_OK, CPcmMixer::Create(&wfx, &m_pMixer));
        ASSERT_EQ(S_OK, m_graph->MixControl()->SetMixCallback(m_pMixer));
        ASSERT_TRUE(SUCCEEDED(m_graph->Run()));
    }

    // The stalled mix as the page should show it: nothing passed yet, and the
    // input that holds it back the one with a wait in progress, which grows
    // past what a buffer of the others takes (about 40 ms) and on.
    void ExpectStalled(HWND hwndPage) {
        constexpr double kPastABufferMs = 200;
        std::wstring stalled;
        EXPECT_TRUE(WaitUntil(
            [&] {
                stalled = WaitingNowCell(hwndPage, 2);
                return CellMilliseconds(stalled) > kPastABufferMs;
            },
            kPageDeadline, false))
            << "the silent input shows '" << Narrow(stalled) << "'";
        for (size_t k = 0; k < 9; ++k) {
            if (k != 2) {
                EXPECT_EQ(L"", WaitingNowCell(hwndPage, k)) << "input " << k;
            }
        }
        EXPECT_TRUE(WaitUntil(
            [&] {
                return CellMilliseconds(WaitingNowCell(hwndPage, 2)) > CellMilliseconds(stalled);
            },
            kPageDeadline, false))
            << "the wait in progress stays at '" << Narrow(stalled) << "'";
        std::string difference;
        EXPECT_TRUE(WaitForPageToShowFigures(hwndPage, m_graph->Statistics(), kStalledFormats,
                                             false, &difference))
            << difference;
        EXPECT_EQ(L"0", ControlText(hwndPage, IDC_KORVO_PASSES));
        EXPECT_EQ(L"Callback registered", ControlText(hwndPage, IDC_KORVO_MIX_MODE));
        EXPECT_FALSE(IsChecked(hwndPage, IDC_KORVO_LIMIT_WAIT));
    }

    // Once the limit freed it, the mix plays to its end, and the page shows
    // the filter's last figures: the silent input late in every pass, the
    // short file ended.
    void ExpectPlayedToTheEnd(HWND hwndPage) {
        std::string reason;
        ASSERT_TRUE(m_graph->WaitForComplete(&reason)) << reason;
        IKorvoAudioMixerStatistics* const pStatistics = m_graph->Statistics();
        std::string difference;
        EXPECT_TRUE(
            WaitForPageToShowFigures(hwndPage, pStatistics, kStalledFormats, false, &difference))
            << difference;
        KORVO_MIXER_FILTER_STATISTICS filter = {};
        filter.cbSize = sizeof(filter);
        ASSERT_EQ(S_OK, pStatistics->GetFilterStatistics(&filter));
        KORVO_MIXER_INPUT_STATISTICS silent = {};
        silent.cbSize = sizeof(silent);
        ASSERT_EQ(S_OK, pStatistics->GetInputStatistics(2, &silent));
        EXPECT_GT(filter.cPasses, 10);
        EXPECT_EQ(filter.cPasses, silent.cLate);
        const std::vector<CListRow> rows = ListRows(GetDlgItem(hwndPage, IDC_KORVO_INPUTS));
        ASSERT_EQ(9u, rows.size());
        EXPECT_EQ(L"yes", rows[1].at(L"EOS")) << "the short file ended";
        EXPECT_EQ(std::to_wstring(filter.cPasses), rows[2].at(L"Late"));
    }

    // Opens the filter's pages in the system's frame on this thread, as a
    // graph editor does, while person acts on another thread. A frame that
    // person left open is closed, so that the test ends either way.
    // OleCreatePropertyFrame's result.
    HRESULT ShowSystemFrame(IUnknown* pFilter, const CPerson& person) {
        ComPtr<ISpecifyPropertyPages> specify;
        HRESULT hr = pFilter->QueryInterface(IID_ISpecifyPropertyPages,
                                             specify.ReleaseAndGetVoidAddressOf());
        if (FAILED(hr)) {
            ADD_FAILURE() << "the filter names no property page";
            return hr;
        }
        CAUUID pages = {};
        hr = specify->GetPages(&pages);
        if (FAILED(hr)) {
            return hr;
        }
        hr = WithPerson(person, [&] {
            return OleCreatePropertyFrame(nullptr, 0, 0, L"Korvo Audio Mixer", 1, &pFilter,
                                          pages.cElems, pages.pElems, LOCALE_USER_DEFAULT, 0,
                                          nullptr);
        });
        CoTaskMemFree(pages.pElems);
        return hr;
    }

    // The same in the test's own frame, which applies as Windows' does.
    HRESULT ShowTestFrame(IUnknown* pFilter, const CPerson& person) {
        CTestPropertyFrame frame;
        return WithPerson(person, [&] {
            return frame.Run(pFilter, CLSID_KorvoAudioMixerPropertyPage, L"Korvo Audio Mixer");
        });
    }

    static const std::vector<std::wstring> kStalledFormats;

    CMixerModule m_module;  // outlives everything it made
    CPcmMixer* m_pMixer = nullptr;
    std::unique_ptr<CSystemMixGraph> m_graph;
    fs::path m_dir;

private:
    static HRESULT WithPerson(const CPerson& person, const std::function<HRESULT()>& showFrame) {
        const DWORD dwFrameThread = GetCurrentThreadId();
        std::thread personThread([&] {
            CComInit com;
            HWND hwndFrame = WaitForFrame(dwFrameThread);
            if (!hwndFrame) {
                ADD_FAILURE() << "no frame with the page appeared";
                return;
            }
            person(hwndFrame, FindPageDialog(hwndFrame));
            if (IsWindow(hwndFrame)) {
                PostMessageW(hwndFrame, WM_CLOSE, 0, 0);
            }
        });
        const HRESULT hr = showFrame();
        personThread.join();
        return hr;
    }
};

const std::vector<std::wstring> PageFrame::kStalledFormats = {kCd,
                                                              kCd,
                                                              kCd,
                                                              L"not connected",
                                                              L"not connected",
                                                              L"not connected",
                                                              L"not connected",
                                                              L"not connected",
                                                              L"not connected"};

// In the system's frame on a running graph: the page shows the stall as the
// statistics have it (a picture of it, the stalled input waiting), then the
// settings a live host sets to free it, the mix playing on and its last
// figures (a second picture); OK closes the frame, which lets the filter go.
TEST_F(PageFrame, SystemFrameShowsARunningMixAndTheSettingsAHostChanges) {
    RunStalledMix();
    IBaseFilter* const pMixer = m_graph->Mixer();
    const LONG cBase = RefCount(pMixer);
    const HRESULT hr = ShowSystemFrame(pMixer, [&](HWND hwndFrame, HWND hwndPage) {
        ASSERT_NE(nullptr, hwndPage);
        ExpectStalled(hwndPage);
        ExpectScreenshot("property-page-stalled", hwndFrame);
        EXPECT_LT(cBase, RefCount(pMixer)) << "the page holds the filter while shown";

        ASSERT_EQ(S_OK, m_graph->Statistics()->SetMaxWait(25));
        ASSERT_EQ(S_OK, m_graph->Statistics()->SetStrictFormat(TRUE));
        EXPECT_TRUE(WaitUntil(
            [&] {
                return IsChecked(hwndPage, IDC_KORVO_LIMIT_WAIT) &&
                       ControlText(hwndPage, IDC_KORVO_MAX_WAIT) == L"25" &&
                       IsChecked(hwndPage, IDC_KORVO_STRICT_FORMAT);
            },
            kPageDeadline, false));
        ExpectPlayedToTheEnd(hwndPage);
        ExpectScreenshot("property-page", hwndFrame);

        Click(GetDlgItem(hwndFrame, IDOK));
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hwndFrame); }, kPageDeadline, false));
    });
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(cBase, RefCount(pMixer));
    EXPECT_EQ(S_OK, m_graph->Stop());
}

// A person frees the stalled mix from the page: checks the limit, types 25
// and presses the frame's Apply, which the page's dirty notice enabled; the
// filter takes the limit (and the strict format) at once, and the mix plays
// to its end.
TEST_F(PageFrame, ALimitTypedOnThePageAndAppliedFreesAStalledMix) {
    RunStalledMix();
    IKorvoAudioMixerStatistics* const pStatistics = m_graph->Statistics();
    const HRESULT hr = ShowTestFrame(m_graph->Mixer(), [&](HWND hwndFrame, HWND hwndPage) {
        ASSERT_NE(nullptr, hwndPage);
        ExpectStalled(hwndPage);
        HWND hwndApply = GetDlgItem(hwndFrame, kApplyButton);
        ASSERT_NE(nullptr, hwndApply);
        EXPECT_FALSE(IsWindowEnabled(hwndApply)) << "Apply before any change";

        Click(GetDlgItem(hwndPage, IDC_KORVO_LIMIT_WAIT));
        SetDlgItemTextW(hwndPage, IDC_KORVO_MAX_WAIT, L"25");
        Click(GetDlgItem(hwndPage, IDC_KORVO_STRICT_FORMAT));
        EXPECT_TRUE(IsWindowEnabled(hwndApply)) << "the frame did not hear of the change";
        DWORD dwMaxWait = 0;
        EXPECT_EQ(S_OK, pStatistics->GetMaxWait(&dwMaxWait));
        EXPECT_EQ(INFINITE, dwMaxWait) << "applied before Apply";

        Click(hwndApply);
        BOOL bStrict = FALSE;
        EXPECT_EQ(S_OK, pStatistics->GetMaxWait(&dwMaxWait));
        EXPECT_EQ(25u, dwMaxWait);
        EXPECT_EQ(S_OK, pStatistics->GetStrictFormat(&bStrict));
        EXPECT_TRUE(bStrict);
        EXPECT_FALSE(IsWindowEnabled(hwndApply));
        ExpectPlayedToTheEnd(hwndPage);
        EXPECT_EQ(L"25", ControlText(hwndPage, IDC_KORVO_MAX_WAIT));

        Click(GetDlgItem(hwndFrame, IDOK));
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hwndFrame); }, kPageDeadline, false));
    });
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(S_OK, m_graph->Stop());
}

// What a person types reaches the filter through Apply only: cancelled, the
// filter keeps its settings. A mixer outside any graph, its inputs
// unconnected, on the copy path.
TEST_F(PageFrame, CancelledEditsNeverReachTheFilter) {
    ComPtr<IBaseFilter> filter;
    std::string reason;
    ASSERT_EQ(S_OK, m_module.CreateMixer(filter.ReleaseAndGetAddressOf(), &reason)) << reason;
    ComPtr<IKorvoAudioMixerStatistics> statistics;
    ASSERT_EQ(S_OK, filter.As(IID_IKorvoAudioMixerStatistics, &statistics));
    const LONG cBase = RefCount(filter.Get());

    const HRESULT hr = ShowSystemFrame(filter.Get(), [&](HWND hwndFrame, HWND hwndPage) {
        ASSERT_NE(nullptr, hwndPage);
        std::string difference;
        EXPECT_TRUE(WaitForPageToShowFigures(hwndPage, statistics.Get(),
                                             std::vector<std::wstring>(9, L"not connected"), false,
                                             &difference))
            << difference;
        EXPECT_EQ(L"Copy path (no callback)", ControlText(hwndPage, IDC_KORVO_MIX_MODE));

        Click(GetDlgItem(hwndPage, IDC_KORVO_LIMIT_WAIT));
        SetDlgItemTextW(hwndPage, IDC_KORVO_MAX_WAIT, L"40");
        Click(GetDlgItem(hwndPage, IDC_KORVO_STRICT_FORMAT));
        EXPECT_TRUE(IsChecked(hwndPage, IDC_KORVO_STRICT_FORMAT));
        Click(GetDlgItem(hwndFrame, IDCANCEL));
        EXPECT_TRUE(WaitUntil([&] { return !IsWindow(hwndFrame); }, kPageDeadline, false));
    });
    EXPECT_EQ(S_OK, hr);
    DWORD dwMaxWait = 0;
    BOOL bStrict = TRUE;
    EXPECT_EQ(S_OK, statistics->GetMaxWait(&dwMaxWait));
    EXPECT_EQ(INFINITE, dwMaxWait);
    EXPECT_EQ(S_OK, statistics->GetStrictFormat(&bStrict));
    EXPECT_FALSE(bStrict);
    EXPECT_EQ(cBase, RefCount(filter.Get()));
}

}  // namespace
