#include "tools/korvo-mix/Interrupt.h"

#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace {

// The registered file. Written by the main thread only while g_bHaveCleanup
// is false, so that a handler never reads it half written; lock-free atomics
// may be read in a signal handler.
char g_cleanupPath[kMaxCleanupPath + 1];
std::atomic<bool> g_bHaveCleanup{false};
std::atomic<bool> g_bInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read by the signal handlers");

#if defined(_WIN32)

// Time the main thread has to stop the run and clean up before the handler
// ends the process itself; Windows ends a process whose console closes some
// seconds after the event in any case.
constexpr DWORD kGraceMs = 3000;

BOOL WINAPI OnConsoleEvent(DWORD dwCtrlType) {
    switch (dwCtrlType) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            break;
        default:
            return FALSE;
    }
    g_bInterrupted = true;
    Sleep(kGraceMs);
    // The main thread did not get there: the file may still be open, in
    // which case it stays; nothing else can be done from here.
    if (g_bHaveCleanup.load()) {
        DeleteFileA(g_cleanupPath);
    }
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

#else

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Only async-signal-safe calls: unlink and _exit.
extern "C" void OnSignal(int sig) {
    if (g_bHaveCleanup.load()) {
        unlink(g_cleanupPath);
    }
    _exit(128 + sig);
}

#endif

}  // namespace

void InstallInterruptHandlers() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : kSignals) {
        sigaddset(&action.sa_mask, sig);
    }
    for (int sig : kSignals) {
        struct sigaction previous = {};
        if (sigaction(sig, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(sig, &action, nullptr);
        }
    }
#endif
}

bool SetInterruptCleanupFile(const std::string& path) {
    g_bHaveCleanup = false;
    if (path.size() > kMaxCleanupPath) {
        return false;
    }
    std::memcpy(g_cleanupPath, path.c_str(), path.size() + 1);
    g_bHaveCleanup = true;
    return true;
}

void ClearInterruptCleanupFile() {
    g_bHaveCleanup = false;
}

const std::atomic<bool>& InterruptRequested() {
    return g_bInterrupted;
}

void ExitInterrupted() {
#if defined(_WIN32)
    ExitProcess(STATUS_CONTROL_C_EXIT);
#else
    _exit(128 + SIGINT);
#endif
}
