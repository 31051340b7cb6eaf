// Counters of the statistics, each written by one thread at a time and read
// by any. A count is a relaxed load and store, never a locked
// read-modify-write: the streaming path updates dozens of them per sample,
// and each locked instruction would wait for the buffer copies before it.
// A reset never writes them: the reader keeps a baseline (sums) or moves to
// a new epoch (maxima).
#pragma once

#include <atomic>
#include <limits>

#include "platform/platform.h"

// A sum. Add only from the thread that owns it (or under the one lock that
// serialises its writers); Read from any thread.
class CStatCounter {
public:
    void Add(LONGLONG value) {
        m_value.store(m_value.load(std::memory_order_relaxed) + value, std::memory_order_relaxed);
    }
    void Increment() { Add(1); }
    LONGLONG Read() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<LONGLONG> m_value{0};
};

// The largest value noted in the current epoch. The reader starts a new
// epoch to reset it; the writer's next Note in that epoch replaces the old
// maximum, and until then the reader sees none. Writers as for
// CStatCounter.
class CStatLongest {
public:
    void Note(LONGLONG value, LONG lEpoch) {
        if (m_lEpoch.load(std::memory_order_relaxed) != lEpoch) {
            m_value.store(value, std::memory_order_relaxed);
            // After the value: a reader that sees the epoch sees its value.
            m_lEpoch.store(lEpoch, std::memory_order_release);
        } else if (value > m_value.load(std::memory_order_relaxed)) {
            m_value.store(value, std::memory_order_relaxed);
        }
    }
    // The maximum of epoch lEpoch, 0 when nothing was noted in it.
    LONGLONG Read(LONG lEpoch) const {
        if (m_lEpoch.load(std::memory_order_acquire) != lEpoch) {
            return 0;
        }
        return m_value.load(std::memory_order_relaxed);
    }

private:
    std::atomic<LONGLONG> m_value{0};
    std::atomic<LONG> m_lEpoch{0};
};

// The start of the wait in progress, for a figure that grows while the wait
// lasts. The writer publishes the clock reading it takes anyway at the wait's
// start, and forgets it at the wait's end: one relaxed store each, nothing in
// between. The reader works out how long the wait has lasted by its own
// reading of the same clock. Writers as for CStatCounter.
class CStatWaitInProgress {
public:
    void Begin(REFERENCE_TIME rtStart) { m_rtStart.store(rtStart, std::memory_order_relaxed); }
    void End() { m_rtStart.store(kNone, std::memory_order_relaxed); }
    // How long the wait has lasted at rtNow, 0 when none is in progress (or
    // when rtNow is a reading taken before the wait began).
    LONGLONG Read(REFERENCE_TIME rtNow) const {
        const REFERENCE_TIME rtStart = m_rtStart.load(std::memory_order_relaxed);
        return rtStart != kNone && rtNow > rtStart ? rtNow - rtStart : 0;
    }

private:
    // Not a clock reading: steady clock readings may be 0 or negative.
    static constexpr REFERENCE_TIME kNone = std::numeric_limits<REFERENCE_TIME>::min();
    std::atomic<REFERENCE_TIME> m_rtStart{kNone};
};
