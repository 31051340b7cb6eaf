// Re-entrant critical section and its scoped lock. Every lock of the tree is
// one of these, taken only through CAutoLock so that no early return can leave
// it held.
#pragma once

#include "platform/platform.h"

// A re-entrant critical section: the owning thread may take it again, and must
// release it as often as it took it. Not copyable, not movable.
class CCritSec {
public:
    CCritSec();
    ~CCritSec();
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    // Inline: the streaming path takes several locks per buffer.
    void Lock() { EnterCriticalSection(&m_CritSec); }
    void Unlock() { LeaveCriticalSection(&m_CritSec); }

private:
    CRITICAL_SECTION m_CritSec;
};

// Holds a CCritSec from construction to the end of the scope.
class CAutoLock {
public:
    explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};
