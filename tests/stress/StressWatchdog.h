// CStressWatchdog: bounds every step of the stress run. A thread marks the
// step it is in with a CStep; a step that outlives the bound is a hang: the
// watchdog prints the step, how long it ran and the run's context, and ends
// the process with exit code 3, since a hung thread can be neither joined nor
// unwound.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CStressWatchdog {
public:
    explicit CStressWatchdog(std::chrono::milliseconds bound);
    ~CStressWatchdog();
    CStressWatchdog(const CStressWatchdog&) = delete;
    CStressWatchdog& operator=(const CStressWatchdog&) = delete;

    // What a hang report names: seed, epoch, cycle, the last action.
    void SetContext(std::string context);

    // The calling thread is inside step `name` (a literal) for the guard's life.
    class CStep {
    public:
        CStep(CStressWatchdog& watchdog, const char* name);
        ~CStep();
        CStep(const CStep&) = delete;
        CStep& operator=(const CStep&) = delete;

    private:
        CStressWatchdog& m_watchdog;
        size_t m_iSlot;
    };

    std::chrono::milliseconds Bound() const { return m_bound; }
    // The longest step that ended so far, and its name.
    std::chrono::milliseconds Longest(std::string* pName);

private:
    using Clock = std::chrono::steady_clock;
    struct CSlot {
        bool bBusy = false;
        const char* pName = "";
        Clock::time_point start;
    };

    size_t Enter(const char* pName);
    void Leave(size_t iSlot);
    void Watch();

    const std::chrono::milliseconds m_bound;
    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_cv;
    std::vector<CSlot> m_slots;
    std::string m_context;
    std::chrono::milliseconds m_longest{0};
    std::string m_longestName;
    bool m_bQuit = false;
    std::thread m_thread;  // last: starts once the members it reads exist
};
