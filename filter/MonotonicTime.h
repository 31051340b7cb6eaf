// The clock of the statistics and of the wait limit: monotonic, in 100 ns
// units (REFERENCE_TIME), unaffected by changes of the wall clock.
#pragma once

#include <chrono>

#include "platform/platform.h"

constexpr LONGLONG kUnitsPerSecond = 10000000;
constexpr REFERENCE_TIME kUnitsPerMillisecond = kUnitsPerSecond / 1000;

// Any thread. Only differences of two readings mean anything.
inline REFERENCE_TIME MonotonicTimeNow() {
    using Units = std::chrono::duration<REFERENCE_TIME, std::ratio<1, kUnitsPerSecond>>;
    return std::chrono::duration_cast<Units>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
