// CTimerResolution: the system timer held at 1 ms while the filter streams.
// Both sides of the filter wait by polling with Sleep(1), which Windows
// otherwise stretches to its timer tick (15.6 ms by default).
#pragma once

#include "platform/platform.h"

// Not thread-safe itself: the filter calls it under m_csFilter (and from its
// destructor).
class CTimerResolution {
public:
    CTimerResolution() = default;
    // Gives a hold back.
    ~CTimerResolution() { Release(); }
    CTimerResolution(const CTimerResolution&) = delete;
    CTimerResolution& operator=(const CTimerResolution&) = delete;

    // timeBeginPeriod(1) unless already held; a refusal leaves nothing held.
    void Hold() {
        if (!m_bHeld) {
            m_bHeld = timeBeginPeriod(kPeriodMs) == TIMERR_NOERROR;
        }
    }
    // timeEndPeriod(1) for a hold, once.
    void Release() {
        if (m_bHeld) {
            timeEndPeriod(kPeriodMs);
            m_bHeld = false;
        }
    }

private:
    static constexpr UINT kPeriodMs = 1;
    bool m_bHeld = false;
};
