// Runs a program with arguments and collects its exit code and output, with a
// time limit: a hung child is killed and reported, never waited for forever.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/types.h>
#endif

struct ProcessResult {
    bool bStarted = false;
    bool bTimedOut = false;
    int exitCode = -1;  // natively 128 + the signal when one ended the child
    int signal = 0;     // natively: the signal that ended the child, or 0
    std::string out;    // standard output, "\r\n" read as "\n"
    std::string err;    // standard error, likewise
};

struct ProcessOptions {
    std::chrono::milliseconds timeout{60000};
    // Natively: a limit on the size of the files the child writes (bytes;
    // 0: none), with SIGXFSZ ignored so that writes fail with EFBIG instead.
    uint64_t cbFileSizeLimit = 0;
    // Natively: the child's standard output goes to this file instead of the
    // capture ("/dev/full", say), or is closed.
    std::string stdoutPath;
    bool bCloseStdout = false;
};

// A child that runs while the caller does something to it. Natively it
// starts with the default action for every signal, as from a terminal.
class CChildProcess {
public:
    CChildProcess() = default;
    // Kills a child that is still running and waits for it.
    ~CChildProcess();
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    // Starts program with args (no shell); scratchDir holds the captures.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& scratchDir, const ProcessOptions& options = {});
    // Waits for the child until options.timeout after Start, killing it then.
    ProcessResult Wait();

#if defined(_WIN32)
    DWORD Id() const {
        return m_pi.dwProcessId;
    }
    HANDLE Handle() const {
        return m_pi.hProcess;
    }
#else
    pid_t Id() const {
        return m_pid;
    }
#endif

private:
    ProcessOptions m_options;
    std::string m_outPath;
    std::string m_errPath;
    std::chrono::steady_clock::time_point m_tDeadline;
    bool m_bRunning = false;
#if defined(_WIN32)
    PROCESS_INFORMATION m_pi = {};
#else
    pid_t m_pid = -1;
#endif
};

// Runs program with args (no shell) to its end. scratchDir holds the output
// captures.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& scratchDir, const ProcessOptions& options = {});

// A path of the build (a Unix path, as CMake gives it) as this program sees
// it: unchanged natively, on drive Z: under Wine.
std::string HostPath(const std::string& buildPath);
