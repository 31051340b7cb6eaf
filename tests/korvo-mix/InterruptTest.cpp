// An interrupted korvo-mix, end to end: each signal (natively) and each
// console control event (Windows, under Wine) that arrives in the middle of
// a mix removes the temporary file and ends the run with the status the
// platform gives an interrupted program, and no output appears.
//
// The mix is kept long on purpose: a threaded run with 1 ms buffers, paced by
// the filter's 1 ms waits, takes tens of seconds for its minute of audio.
// The interruption is sent once the temporary file holds the first 64 KiB of
// the stream (the writer's buffer has gone out), so the writer is mid-stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/WavBytes.h"
#include "tests/korvo-mix/RunProcess.h"

#if !defined(_WIN32)
#include <csignal>
#endif

using namespace wavbytes;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Tool() {
    return HostPath(KORVO_MIX_EXE);
}

// Names in dir with the temporary file's mark.
std::vector<fs::path> Temporaries(const fs::path& dir) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().filename().string().find(".korvo-tmp-") != std::string::npos) {
            paths.push_back(entry.path());
        }
    }
    return paths;
}

class Interrupt : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.Ok());
        ASSERT_TRUE(m_scratch.Ok());
        // A minute of 16-bit stereo at 8 kHz.
        m_input = m_dir.Path("in.wav");
        ASSERT_TRUE(WriteFile(m_input, PcmFile(2, 8000, 16, std::vector<uint8_t>(8000 * 4 * 60))));
        m_output = m_dir.Path("out.wav");
    }

    // Starts the long mix and waits until its temporary file has taken the
    // writer's first buffer.
    void StartMix(CChildProcess* pChild) {
        ProcessOptions options;
        options.timeout = 120s;
        ASSERT_TRUE(pChild->Start(Tool(),
                                  {m_input, "-o", m_output, "--threaded", "--buffer-ms", "1", "-q"},
                                  m_scratch.Root().string(), options));
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            const std::vector<fs::path> temps = Temporaries(m_dir.Root());
            std::error_code ec;
            if (temps.size() == 1 && fs::file_size(temps[0], ec) >= 64 * 1024) {
                return;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "the mix did not get under way";
            std::this_thread::sleep_for(5ms);
        }
    }

    // After the child ended: nothing of the run is left.
    void ExpectNothingLeft(const ProcessResult& r) {
        EXPECT_FALSE(r.bTimedOut) << "the interruption did not end the run";
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(Temporaries(m_dir.Root()).empty()) << "the temporary file was left";
        EXPECT_FALSE(fs::exists(m_output)) << "an interrupted run produced an output";
    }

    CTempDir m_dir;
    CTempDir m_scratch;
    std::string m_input;
    std::string m_output;
};

#if !defined(_WIN32)

TEST_F(Interrupt, EachSignalRemovesTheTemporaryFileAndExitsWith128PlusIt) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(strsignal(sig));
        CChildProcess child;
        ASSERT_NO_FATAL_FAILURE(StartMix(&child));
        ASSERT_EQ(kill(child.Id(), sig), 0);
        const ProcessResult r = child.Wait();
        EXPECT_EQ(r.signal, 0) << "killed by the signal instead of exiting";
        EXPECT_EQ(r.exitCode, 128 + sig);
        ExpectNothingLeft(r);
    }
}

#else

BOOL WINAPI SwallowControlEvent(DWORD) {
    return TRUE;
}

// A console of the test's own, shared with every child it starts: control
// events reach only processes attached to one, and an event for process
// group 0 reaches all of them. The test process swallows them.
bool AttachConsole() {
    static const bool bAttached = [] {
        FreeConsole();
        if (!AllocConsole()) {
            return false;
        }
        SetConsoleCtrlHandler(SwallowControlEvent, TRUE);
        return true;
    }();
    return bAttached;
}

// Delivers dwEvent to the child as the system does: a new thread of the
// child at kernelbase's CtrlRoutine, which calls the handlers. System DLLs
// sit at the same address in every process, so the address is ours too.
bool DeliverControlEvent(HANDLE hProcess, DWORD dwEvent) {
    const auto pfnCtrlRoutine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernelbase.dll"), "CtrlRoutine")));
    if (!pfnCtrlRoutine) {
        return false;
    }
    const HANDLE hThread =
        CreateRemoteThread(hProcess, nullptr, 0, pfnCtrlRoutine,
                           reinterpret_cast<void*>(ULONG_PTR{dwEvent}), 0, nullptr);
    if (!hThread) {
        return false;
    }
    CloseHandle(hThread);
    return true;
}

TEST_F(Interrupt, ConsoleControlEventsRemoveTheTemporaryFileAndExitAsControlC) {
    ASSERT_TRUE(AttachConsole());
    struct Case {
        const char* name;
        DWORD dwEvent;
        bool bGenerate;  // sent with GenerateConsoleCtrlEvent, as a console does
    };
    const Case cases[] = {
        {"Ctrl-C", CTRL_C_EVENT, true},
        {"Ctrl-Break", CTRL_BREAK_EVENT, true},
        {"console closed", CTRL_CLOSE_EVENT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CChildProcess child;
        ASSERT_NO_FATAL_FAILURE(StartMix(&child));
        bool bSent = c.bGenerate && GenerateConsoleCtrlEvent(c.dwEvent, 0);
        if (!bSent) {
            // Closing a console has no call of its own, and Wine 8 refuses to
            // generate Ctrl-Break (ERROR_INVALID_HANDLE): the event then goes
            // the way the system delivers all of them.
            bSent = DeliverControlEvent(child.Handle(), c.dwEvent);
        }
        ASSERT_TRUE(bSent) << "error " << GetLastError();
        const ProcessResult r = child.Wait();
        EXPECT_EQ(static_cast<DWORD>(r.exitCode), static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
        ExpectNothingLeft(r);
    }
}

#endif

}  // namespace
