/*
 * Compares the step count with the last one seen at each wake-up, until the destructor signals the
 * end or a stall is found.
 */
#include "host/graph/StallWatch.h"

#include <chrono>
#include <system_error>

CStallWatch::CStallWatch(IBaseFilter* pMixer, uint32_t msTimeout)
    : m_pMixer(pMixer), m_msTimeout(msTimeout) {
    try {
        m_thread = std::thread([this] { Watch(); });
    } catch (const std::system_error&) {
        // No watch: the run goes on without one.
    }
}

CStallWatch::~CStallWatch() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bDone = true;
    }
    m_cvDone.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void CStallWatch::Watch() {
    uint64_t cLast = m_cSteps.load(std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_cvDone.wait_for(lock, std::chrono::milliseconds(m_msTimeout),
                              [this] { return m_bDone; })) {
        const uint64_t c = m_cSteps.load(std::memory_order_relaxed);
        // A step made just after a wake-up hides the stall from the next one, so detection takes
        // between one and two timeouts.
        if (c == cLast) {
            m_bStalled = true;
            // Unlocked first so that the destructor can set m_bDone during Stop; its join still
            // waits for Stop to return.
            lock.unlock();
            m_pMixer->Stop();
            return;
        }
        cLast = c;
    }
}
