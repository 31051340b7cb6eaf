// Allocation fault injection for native test programs. Linking
// FaultInjection.cpp into a program replaces every global operator new and
// new[] (throwing, nothrow and aligned forms) and hooks the platform's
// CoTaskMemAlloc; while a CArmedFault is alive on a thread, the allocations of
// that thread are counted and the k-th one fails (a throwing new throws
// std::bad_alloc, a nothrow new and CoTaskMemAlloc answer NULL). Allocations
// of other threads are never failed.
//
// The usual sweep: run the operation once without a fault (which also settles
// lazy one-time allocations), then for k = 1, 2, 3, ... with allocation k
// failing, until a run injects no failure:
//
//   const int cFaults = SweepAllocationFailures([&](int k) {
//       ... set up, unarmed ...
//       CArmedFault fault(k);
//       const HRESULT hr = operation();
//       const bool bInjected = fault.Disarm();
//       ... check hr, state, and that a second attempt succeeds ...
//       return bInjected;
//   });
//
// Test assertions allocate: make them after Disarm.
#pragma once

#include <cstddef>

class CArmedFault {
public:
    // Counting starts now on the calling thread; allocation k (1 is the next
    // one) fails, once. Armings do not nest.
    explicit CArmedFault(int k);
    ~CArmedFault();
    CArmedFault(const CArmedFault&) = delete;
    CArmedFault& operator=(const CArmedFault&) = delete;

    // Stops counting; TRUE when the failure was injected. Further calls answer
    // the same.
    bool Disarm();
    // Allocations counted so far (the failed one included).
    int Counted() const;

private:
    bool m_bArmed = true;
    bool m_bInjected = false;
};

// Blocks from global operator new (any form) not yet deleted, over all
// threads; tells whether an operation gave back everything it took.
long LiveNewBlocks();
// Blocks from CoTaskMemAlloc of the armed or unarmed kind cannot be counted
// here (they are freed through CoTaskMemFree, which has no hook): under
// AddressSanitizer, AnyLeaks() finds them.

// Under LeakSanitizer: TRUE when unreachable blocks exist right now (they are
// reported on stderr). Without it: FALSE.
bool AnyLeaks();

// Calls attempt(k) for k = 1, 2, ... until it answers false (no failure was
// injected), at most kMaxFaults times; answers the number of runs that did
// inject a failure. A sweep that reaches kMaxFaults answers -1.
template <class Attempt>
int SweepAllocationFailures(Attempt attempt, int kMaxFaults = 20000) {
    for (int k = 1; k <= kMaxFaults; ++k) {
        if (!attempt(k)) {
            return k - 1;
        }
    }
    return -1;
}

// Total of the faults injected by every sweep of the program so far, printed
// at the end of the run as "faults injected: N".
void RecordInjectedFaults(int cFaults);
