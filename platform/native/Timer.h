// The multimedia timer's resolution: timeBeginPeriod and timeEndPeriod.
// Natively a sleep is already as fine as the system allows, so the calls
// change nothing; each is checked and counted, so that tests can see every
// begin paired with its end.
#pragma once

#include "platform/native/Types.h"

typedef UINT MMRESULT;

constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_BASE = 96;
constexpr MMRESULT TIMERR_NOCANDO = TIMERR_BASE + 1;

// TIMERR_NOERROR for a period of 1 to 1000 ms, else TIMERR_NOCANDO. Any
// thread.
MMRESULT timeBeginPeriod(UINT uPeriod);
// TIMERR_NOERROR when a timeBeginPeriod with the same period is still
// outstanding (it is then ended), else TIMERR_NOCANDO. Any thread.
MMRESULT timeEndPeriod(UINT uPeriod);
