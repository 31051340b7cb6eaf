// CWaitBudget: how long one mixing pass may still wait for its mixing
// inputs. The limit bounds the whole pass, not each input, so that nine
// stalled inputs cost one limit, not nine.
#pragma once

#include <atomic>

#include "filter/MonotonicTime.h"
#include "platform/platform.h"

// One pass's own; not shared between threads. The limit is looked at anew at
// every check, so that a limit set while a pass waits (a host that sees its
// graph stalled) ends that wait too, not only those of later passes.
class CWaitBudget {
public:
    // dwMaxWaitMs: the limit in milliseconds, INFINITE for none, 0 for no
    // wait at all; written by any thread.
    explicit CWaitBudget(const std::atomic<DWORD>& dwMaxWaitMs) : m_dwMaxWaitMs(dwMaxWaitMs) {}

    bool IsLimited() const { return Limit() != INFINITE; }
    // True when the waits so far and a current one of rtWaiting use up the
    // limit: the pass waits no more.
    bool IsSpent(REFERENCE_TIME rtWaiting) const {
        const DWORD dwLimit = Limit();
        return dwLimit != INFINITE &&
               m_rtSpent + rtWaiting >= static_cast<REFERENCE_TIME>(dwLimit) * kUnitsPerMillisecond;
    }
    // A wait that has ended.
    void Spend(REFERENCE_TIME rtWaited) { m_rtSpent += rtWaited; }
    // The pass's waits so far, in all.
    REFERENCE_TIME Spent() const { return m_rtSpent; }

private:
    DWORD Limit() const { return m_dwMaxWaitMs.load(std::memory_order_relaxed); }

    const std::atomic<DWORD>& m_dwMaxWaitMs;
    REFERENCE_TIME m_rtSpent = 0;
};
