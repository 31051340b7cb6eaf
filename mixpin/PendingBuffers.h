// CPendingBuffers: the FIFO of ring slots that wait for the mixing pass. It
// holds at most two entries, which is all a two-slot ring can have pending,
// so it lives inline and can never fail to grow.
#pragma once

#include "platform/platform.h"

// Not thread-safe itself: the owning pin guards it with its m_csQueue.
class CPendingBuffers {
public:
    static constexpr int kCapacity = 2;

    int Count() const { return m_cEntries; }
    bool IsEmpty() const { return m_cEntries == 0; }
    bool IsFull() const { return m_cEntries == kCapacity; }

    // The oldest entry; NULL when empty.
    BYTE* Front() const { return m_cEntries ? m_apEntries[0] : nullptr; }
    // Entry i from the oldest (0); NULL past the end.
    BYTE* At(int i) const { return i >= 0 && i < m_cEntries ? m_apEntries[i] : nullptr; }

    // Appends pb behind the others; false (nothing changed) when full.
    bool PushBack(BYTE* pb) {
        if (IsFull()) {
            return false;
        }
        m_apEntries[m_cEntries++] = pb;
        return true;
    }
    // Removes the oldest entry; the one behind it becomes the front. False
    // when empty.
    bool PopFront() {
        if (IsEmpty()) {
            return false;
        }
        m_apEntries[0] = m_apEntries[1];
        m_apEntries[1] = nullptr;
        --m_cEntries;
        return true;
    }

private:
    BYTE* m_apEntries[kCapacity] = {nullptr, nullptr};  // point into the ring; own nothing
    int m_cEntries = 0;
};
