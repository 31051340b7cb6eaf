/*
 * Sets a critical section up as free with no entries, the state the inline enter and leave code
 * relies on to track its owner, and maps Sleep onto the standard thread calls.
 */
#include "platform/native/Sync.h"

#include <chrono>
#include <thread>

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_init(&lpCriticalSection->Mutex, nullptr);
    lpCriticalSection->OwningThread.store(0, std::memory_order_relaxed);
    lpCriticalSection->RecursionCount = 0;
}

void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
    pthread_mutex_destroy(&lpCriticalSection->Mutex);
}

void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
}
