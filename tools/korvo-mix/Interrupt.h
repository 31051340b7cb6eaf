// What an interruption of korvo-mix leaves behind: only files that were
// complete before it, never the temporary file it was writing.
//
// POSIX systems: the signals INT, TERM, HUP, QUIT and PIPE remove that file
// and end the process with 128 + the signal, at once, from the handler. A
// signal that the process was started with ignored stays ignored.
//
// Windows: the console's control events (Ctrl-C, Ctrl-Break, closing the
// console, logoff, shutdown) arrive on a thread of their own while the file
// is still open, and an open file cannot be removed there. The handler
// therefore raises InterruptRequested; the main thread, which polls it while
// it works, stops, removes the file and ends the process with
// STATUS_CONTROL_C_EXIT (ExitInterrupted). If it has not done so within a few
// seconds, the handler removes what it can and ends the process itself.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

// The longest path the handlers can hold.
constexpr size_t kMaxCleanupPath = 4096;

// Once, at the start of main, before any file is written.
void InstallInterruptHandlers();

// The file that an interruption removes, one at a time; main thread only.
// False, with none registered, when path is longer than kMaxCleanupPath.
bool SetInterruptCleanupFile(const std::string& path);
void ClearInterruptCleanupFile();

// Raised (Windows only) by a control event; the main thread checks it
// between steps of its work and then calls ExitInterrupted. Any thread.
const std::atomic<bool>& InterruptRequested();

// Ends the process as interrupted, once the main thread has removed its
// temporary file: STATUS_CONTROL_C_EXIT on Windows, 128 + SIGINT elsewhere.
[[noreturn]] void ExitInterrupted();
