/*
 * Launches a child process with its output sent to files in a scratch directory, waits for it
 * against a deadline, and hands back the exit state with the captured text. Start fixes the
 * deadline and file paths and launches the child; Wait uses them to collect the result, so Start
 * must succeed first. The running flag ties these to the destructor: it is true only while a child
 * is still owed a wait, and whoever finishes the child releases it. Using files instead of pipes
 * means that a child with much output never blocks on a slow reader.
 */
#include "tests/korvo-mix/RunProcess.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// The text a child wrote, with Windows line ends as "\n".
std::string Slurp(const std::string& path) {
    // A file that can't be opened yields an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    size_t at = 0;
    while ((at = s.find("\r\n", at)) != std::string::npos) {
        // Only the "\r" goes, leaving the search at the "\n", so "\r\r\n" becomes "\r\n" and not
        // "\n".
        s.erase(at, 1);
    }
    return s;
}

#if defined(_WIN32)
std::wstring Widen(const std::string& s) {
    // MultiByteToWideChar fails on a length of zero, so empty text is answered here.
    if (s.empty()) {
        return std::wstring();
    }
    // The first call only measures. With an explicit length no terminator is counted, so n is
    // exactly the size of the result.
    const int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s.c_str(), static_cast<int>(s.size()), &w[0], n);
    return w;
}

// One argument quoted for CommandLineToArgvW / the C runtime's parser.
std::wstring Quote(const std::wstring& arg) {
    // Backslashes alone need no quoting, so C:\x passes unchanged; an empty argument must become
    // "" or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            out += L'"';
            backslashes = 0;
            continue;
        } else {
            backslashes = 0;
        }
        out += c;
    }
    out.append(backslashes, L'\\');
    out += L'"';
    return out;
}

// The TRUE makes the handle inheritable, without which the child couldn't use it. An existing file
// is emptied; failure gives INVALID_HANDLE_VALUE, not null.
HANDLE InheritableFile(const std::string& path) {
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    return CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}
#endif

}  // namespace

// "/a/b" becomes "Z:\a\b" on Windows; a path without a leading slash keeps its slashes.
std::string HostPath(const std::string& buildPath) {
#if defined(_WIN32)
    if (!buildPath.empty() && buildPath[0] == '/') {
        std::string path = "Z:" + buildPath;
        for (char& c : path) {
            if (c == '/') {
                c = '\\';
            }
        }
        return path;
    }
#endif
    return buildPath;
}

CChildProcess::~CChildProcess() {
    if (!m_bRunning) {
        return;
    }
#if defined(_WIN32)
    TerminateProcess(m_pi.hProcess, 99);
    // TerminateProcess returns before the process is gone, hence the bounded wait.
    WaitForSingleObject(m_pi.hProcess, 10000);
    CloseHandle(m_pi.hThread);
    CloseHandle(m_pi.hProcess);
#else
    kill(m_pid, SIGKILL);
    int status = 0;
    waitpid(m_pid, &status, 0);
#endif
}

bool CChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                          const std::string& scratchDir, const ProcessOptions& options) {
    m_options = options;
    m_outPath = scratchDir + "/stdout.txt";
    m_errPath = scratchDir + "/stderr.txt";
    // Taken before the launch, so the time spent starting the child counts against the timeout.
    m_tDeadline = std::chrono::steady_clock::now() + options.timeout;
#if defined(_WIN32)
    std::wstring commandLine = Quote(Widen(program));
    for (const std::string& arg : args) {
        commandLine += L" " + Quote(Widen(arg));
    }
    HANDLE hOut = InheritableFile(m_outPath);
    HANDLE hErr = InheritableFile(m_errPath);
    if (hOut == INVALID_HANDLE_VALUE || hErr == INVALID_HANDLE_VALUE) {
        return false;
    }
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = hOut;
    si.hStdError = hErr;
    // CreateProcessW may write to the command line, so it gets the string's own buffer.
    // Inheritance must be on for the output handles to reach the child.
    const BOOL bCreated = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
                                         nullptr, nullptr, &si, &m_pi);
    // The child holds its own copies by now; these are closed whether or not it started.
    CloseHandle(hOut);
    CloseHandle(hErr);
    m_bRunning = bCreated != FALSE;
#else
    std::vector<std::string> argvStrings;
    argvStrings.push_back(program);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into argvStrings, which must not change from here on. All of this is
    // built before the fork because allocating in the child isn't async-signal-safe.
    for (std::string& s : argvStrings) {
        argv.push_back(&s[0]);
    }
    argv.push_back(nullptr);
    const std::string& outPath = options.stdoutPath.empty() ? m_outPath : options.stdoutPath;
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
            signal(sig, SIG_DFL);
        }
        const int err = open(m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || dup2(err, 2) < 0) {
            _exit(126);
        }
        if (options.bCloseStdout) {
            close(1);
        } else {
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || dup2(out, 1) < 0) {
                _exit(126);
            }
        }
        if (options.cbFileSizeLimit != 0) {
            // The ignore setting survives exec, and so does the limit.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = {options.cbFileSizeLimit, options.cbFileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // execv doesn't search PATH, so program must be a path. It returns only on failure, which
        // the parent sees as a started child with exit code 127; on Windows a missing program
        // makes Start return false instead.
        execv(argv[0], argv.data());
        _exit(127);
    }
    m_pid = pid;
    m_bRunning = true;
#endif
    return m_bRunning;
}

ProcessResult CChildProcess::Wait() {
    ProcessResult result;
    if (!m_bRunning) {
        return result;
    }
    result.bStarted = true;
    // Cleared first, so the destructor won't touch a child already collected, and a second Wait
    // returns a result with bStarted false.
    m_bRunning = false;
#if defined(_WIN32)
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_tDeadline - std::chrono::steady_clock::now());
    // Past the deadline the remainder is negative and would turn into a huge DWORD; clamped to 0,
    // the call just checks once.
    if (WaitForSingleObject(m_pi.hProcess, static_cast<DWORD>(std::max<int64_t>(
                                               left.count(), 0))) != WAIT_OBJECT_0) {
        result.bTimedOut = true;
        TerminateProcess(m_pi.hProcess, 99);
        WaitForSingleObject(m_pi.hProcess, 10000);
    }
    DWORD code = 0;
    GetExitCodeProcess(m_pi.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    CloseHandle(m_pi.hThread);
    CloseHandle(m_pi.hProcess);
#else
    int status = 0;
    for (;;) {
        // Returns 0 while the child still runs. Asking before looking at the clock means a child
        // that has already ended is not reported as timed out.
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            break;
        }
        if (std::chrono::steady_clock::now() > m_tDeadline) {
            result.bTimedOut = true;
            kill(m_pid, SIGKILL);
            // Blocks until the killed child is reaped, filling in status for the decoding below.
            waitpid(m_pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A child that exits with 3 gives exitCode 3 and signal 0; one killed at the deadline by
    // SIGKILL (9) gives signal 9 and exitCode 137.
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
        result.exitCode = 128 + result.signal;
    }
#endif
    // Read only once the child has ended, so its own writes are complete.
    result.out = Slurp(m_outPath);
    result.err = Slurp(m_errPath);
    return result;
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::string& scratchDir, const ProcessOptions& options) {
    CChildProcess child;
    // On failure the caller gets the defaults: bStarted false and exitCode -1.
    if (!child.Start(program, args, scratchDir, options)) {
        return ProcessResult();
    }
    return child.Wait();
}
