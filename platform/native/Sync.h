// Critical sections, interlocked arithmetic and Sleep.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "platform/native/Types.h"

// A re-entrant lock owned by one thread at a time: the owner may enter again
// and must leave as often as it entered. Not copyable once initialised.
//
// The re-entry bookkeeping is done here rather than by a recursive pthread
// mutex: a plain mutex plus an owner check inlined into the caller costs a
// streaming thread about half as much per lock and unlock, and every
// buffer takes several.
struct CRITICAL_SECTION {
    pthread_mutex_t Mutex;                   // a plain (non-recursive) mutex
    std::atomic<uintptr_t> OwningThread{0};  // pthread_self() of the owner, 0 when free
    LONG RecursionCount = 0;                 // the owner's entries; the owner's alone
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;
typedef CRITICAL_SECTION* PCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

namespace korvo_native {
inline uintptr_t CurrentThreadToken() {
    return static_cast<uintptr_t>(pthread_self());
}

// Another entry of the owner: TRUE, counted. Only this thread ever stores
// its own token, so a relaxed load that sees it is exact; any other value
// means another owner or none.
inline bool EnterAgainIfOwner(LPCRITICAL_SECTION lpCriticalSection, uintptr_t self) {
    if (lpCriticalSection->OwningThread.load(std::memory_order_relaxed) != self) {
        return false;
    }
    ++lpCriticalSection->RecursionCount;
    return true;
}

// The first entry, with Mutex just taken.
inline void BecomeOwner(LPCRITICAL_SECTION lpCriticalSection, uintptr_t self) {
    lpCriticalSection->OwningThread.store(self, std::memory_order_relaxed);
    lpCriticalSection->RecursionCount = 1;
}
}  // namespace korvo_native

// Blocks until the calling thread owns the section.
inline void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    const uintptr_t self = korvo_native::CurrentThreadToken();
    if (!korvo_native::EnterAgainIfOwner(lpCriticalSection, self)) {
        pthread_mutex_lock(&lpCriticalSection->Mutex);
        korvo_native::BecomeOwner(lpCriticalSection, self);
    }
}

// TRUE when the calling thread now owns the section (it may already have).
inline BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    const uintptr_t self = korvo_native::CurrentThreadToken();
    if (korvo_native::EnterAgainIfOwner(lpCriticalSection, self)) {
        return TRUE;
    }
    if (pthread_mutex_trylock(&lpCriticalSection->Mutex) != 0) {
        return FALSE;
    }
    korvo_native::BecomeOwner(lpCriticalSection, self);
    return TRUE;
}

// Whether the calling thread owns the section (a helper of ours, which the
// Windows side offers too).
inline bool KorvoIsCriticalSectionOwner(const CRITICAL_SECTION* lpCriticalSection) {
    return lpCriticalSection->OwningThread.load(std::memory_order_relaxed) ==
           korvo_native::CurrentThreadToken();
}

// Called by the owner only, once per entry.
inline void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    if (--lpCriticalSection->RecursionCount == 0) {
        lpCriticalSection->OwningThread.store(0, std::memory_order_relaxed);
        pthread_mutex_unlock(&lpCriticalSection->Mutex);
    }
}

// Full-barrier atomic operations; each answers the value as Windows does
// (Increment/Decrement the new value, Exchange/CompareExchange the old one).
inline LONG InterlockedIncrement(LONG volatile* lpAddend) {
    return __atomic_add_fetch(lpAddend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* lpAddend) {
    return __atomic_sub_fetch(lpAddend, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* Target, LONG Value) {
    return __atomic_exchange_n(Target, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* Addend, LONG Value) {
    return __atomic_fetch_add(Addend, Value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* Destination, LONG Exchange, LONG Comparand) {
    __atomic_compare_exchange_n(Destination, &Comparand, Exchange, false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return Comparand;
}

// Suspends the calling thread for at least dwMilliseconds; 0 yields.
void Sleep(DWORD dwMilliseconds);
