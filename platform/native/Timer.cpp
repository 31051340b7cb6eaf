/*
 * Validates timer period requests and counts them in atomic tables indexed by the period. A begin
 * raises the outstanding count, and an end succeeds only by taking one back.
 */
#include "platform/native/Timer.h"

#include <atomic>

#include "platform/native/TestHooks.h"

namespace {

// The tables have one slot more, so a period is its own index and slot 0 stays unused.
constexpr UINT kMaxPeriod = 1000;

// Per period: the successful calls so far, and the begins not yet ended.
// Fixed tables, so that a call never allocates.
std::atomic<LONG> s_acBegins[kMaxPeriod + 1];
std::atomic<LONG> s_acEnds[kMaxPeriod + 1];
std::atomic<LONG> s_acOutstanding[kMaxPeriod + 1];

bool IsValidPeriod(UINT uPeriod) {
    return uPeriod >= 1 && uPeriod <= kMaxPeriod;
}

}  // namespace

MMRESULT timeBeginPeriod(UINT uPeriod) {
    if (!IsValidPeriod(uPeriod)) {
        return TIMERR_NOCANDO;
    }
    ++s_acOutstanding[uPeriod];
    ++s_acBegins[uPeriod];
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT uPeriod) {
    if (!IsValidPeriod(uPeriod)) {
        return TIMERR_NOCANDO;
    }
    // A failed exchange reloads cOutstanding and the check runs again, so two threads cannot both
    // end the last begin.
    LONG cOutstanding = s_acOutstanding[uPeriod].load();
    do {
        if (cOutstanding <= 0) {
            return TIMERR_NOCANDO;
        }
    } while (!s_acOutstanding[uPeriod].compare_exchange_weak(cOutstanding, cOutstanding - 1));
    ++s_acEnds[uPeriod];
    return TIMERR_NOERROR;
}

KorvoTimerPeriodCalls KorvoTestTimerPeriodCalls(UINT uPeriod) {
    if (!IsValidPeriod(uPeriod)) {
        return KorvoTimerPeriodCalls{};
    }
    return KorvoTimerPeriodCalls{s_acBegins[uPeriod].load(), s_acEnds[uPeriod].load()};
}
