/*
 * Times the steps of several threads from one watching thread. A CStep takes a slot through Enter
 * and gives it back through Leave, while Watch wakes about every 100 ms and compares the age of
 * each busy slot with the bound. One mutex guards the slots, the context and the longest time. A
 * CStep keeps a reference to its watchdog, so it must end first.
 */
#include "StressWatchdog.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

CStressWatchdog::CStressWatchdog(std::chrono::milliseconds bound)
    : m_bound(bound), m_thread([this] { Watch(); }) {}

CStressWatchdog::~CStressWatchdog() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bQuit = true;
    }
    m_cv.notify_all();
    m_thread.join();
}

void CStressWatchdog::SetContext(std::string context) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_context = std::move(context);
}

std::chrono::milliseconds CStressWatchdog::Longest(std::string* pName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (pName) {
        *pName = m_longestName;
    }
    return m_longest;
}

size_t CStressWatchdog::Enter(const char* pName) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t i = 0;
    // Freed slots are reused, so the vector grows only to the largest number of steps open at
    // once. Callers get an index because growing may move the slots.
    while (i < m_slots.size() && m_slots[i].bBusy) {
        ++i;
    }
    if (i == m_slots.size()) {
        m_slots.emplace_back();
    }
    m_slots[i].bBusy = true;
    m_slots[i].pName = pName;
    m_slots[i].start = Clock::now();
    return i;
}

void CStressWatchdog::Leave(size_t iSlot) {
    std::lock_guard<std::mutex> lock(m_mutex);
    CSlot& slot = m_slots[iSlot];
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - slot.start);
    // Times are cut to whole milliseconds, so a step under 1 ms never replaces the initial zero;
    // on a tie the earlier name stays.
    if (took > m_longest) {
        m_longest = took;
        m_longestName = slot.pName;
    }
    slot.bBusy = false;
}

void CStressWatchdog::Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_bQuit) {
        // Waiting releases the mutex, which lets steps begin and end between scans.
        m_cv.wait_for(lock, std::chrono::milliseconds(100));
        const Clock::time_point now = Clock::now();
        for (const CSlot& slot : m_slots) {
            if (slot.bBusy && now - slot.start > m_bound) {
                const auto ran =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - slot.start);
                std::fprintf(stderr,
                             "\n[ STRESS ] hang: step '%s' has run %lld ms, bound %lld ms\n"
                             "[ STRESS ] %s\n",
                             slot.pName, static_cast<long long>(ran.count()),
                             static_cast<long long>(m_bound.count()), m_context.c_str());
                std::fflush(stderr);
                // _Exit runs no destructors, which could otherwise wait for the hung thread.
                std::_Exit(3);
            }
        }
    }
}

CStressWatchdog::CStep::CStep(CStressWatchdog& watchdog, const char* name)
    : m_watchdog(watchdog), m_iSlot(watchdog.Enter(name)) {}

CStressWatchdog::CStep::~CStep() {
    m_watchdog.Leave(m_iSlot);
}
