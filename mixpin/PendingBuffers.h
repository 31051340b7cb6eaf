// CPendingBuffers: the FIFO of ring slots that wait for the mixing pass. It
// holds at most two entries, which is all a two-slot ring can have pending,
// so it lives inline and can never fail to grow.
#pragma once

#include <atomic>

#include "platform/platform.h"

// The owning pin guards it with its m_csQueue; only Count may also be read
// without that lock (by the statistics), hence its atomic.
class CPendingBuffers {
public:
    static constexpr int kCapacity = 2;

    int Count() const { return m_cEntries.load(std::memory_order_relaxed); }
    bool IsEmpty() const { return Count() == 0; }
    bool IsFull() const { return Count() == kCapacity; }

    // The oldest entry; NULL when empty.
    BYTE* Front() const { return IsEmpty() ? nullptr : m_apEntries[0]; }
    // Entry i from the oldest (0); NULL past the end.
    BYTE* At(int i) const { return i >= 0 && i < Count() ? m_apEntries[i] : nullptr; }

    // Appends pb behind the others; false (nothing changed) when full.
    bool PushBack(BYTE* pb) {
        const int cEntries = Count();
        if (cEntries == kCapacity) {
            return false;
        }
        m_apEntries[cEntries] = pb;
        m_cEntries.store(cEntries + 1, std::memory_order_relaxed);
        return true;
    }
    // Removes the oldest entry; the one behind it becomes the front. False
    // when empty.
    bool PopFront() {
        const int cEntries = Count();
        if (cEntries == 0) {
            return false;
        }
        m_apEntries[0] = m_apEntries[1];
        m_apEntries[1] = nullptr;
        m_cEntries.store(cEntries - 1, std::memory_order_relaxed);
        return true;
    }

private:
    BYTE* m_apEntries[kCapacity] = {nullptr, nullptr};  // point into the ring; own nothing
    // Written under the owner's lock only (a plain store, no locked
    // instruction).
    std::atomic<int> m_cEntries{0};
};
