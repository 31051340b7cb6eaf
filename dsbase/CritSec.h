// Re-entrant critical section and its scoped lock. Every lock of the tree is
// one of these, taken only through CAutoLock so that no early return can leave
// it held. Both carry the thread-safety attributes (dsbase/ThreadSafety.h).
#pragma once

#include <cassert>

#include "dsbase/ThreadSafety.h"
#include "platform/platform.h"

// A re-entrant critical section: the owning thread may take it again, and must
// release it as often as it took it. Not copyable, not movable.
class KORVO_CAPABILITY("mutex") CCritSec {
public:
    CCritSec();
    ~CCritSec();
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    // Inline: the streaming path takes several locks per buffer.
    void Lock() KORVO_ACQUIRE() { EnterCriticalSection(&m_CritSec); }
    void Unlock() KORVO_RELEASE() { LeaveCriticalSection(&m_CritSec); }

    // For code that holds this section under another name (a pin's lock is
    // its filter's): checked in builds with assertions, and from here on the
    // analysis knows the section as held.
    void AssertHeld() const KORVO_ASSERT_CAPABILITY(this) {
        assert(KorvoIsCriticalSectionOwner(&m_CritSec));
    }

private:
    CRITICAL_SECTION m_CritSec;
};

// Holds a CCritSec from construction to the end of the scope.
class KORVO_SCOPED_CAPABILITY CAutoLock {
public:
    explicit CAutoLock(CCritSec* plock) KORVO_ACQUIRE(plock) : m_pLock(plock) { m_pLock->Lock(); }
    ~CAutoLock() KORVO_RELEASE() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

private:
    CCritSec* m_pLock;
};
