/*
 * Ties the setup and teardown of the Win32 critical section to the object's lifetime.
 */
#include "dsbase/CritSec.h"

CCritSec::CCritSec() {
    InitializeCriticalSection(&m_CritSec);
}

CCritSec::~CCritSec() {
    DeleteCriticalSection(&m_CritSec);
}
