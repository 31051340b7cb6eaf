// CStallWatch: ends a lock-step run that stops making steps (a callback that
// never returns, say): after msTimeout without a Tick it stops the mixer,
// whose stop signal ends any wait of a pass, so that the pump's next delivery
// is refused. One wake-up per timeout on a thread of its own; Tick is a
// relaxed increment.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/platform.h"

#if defined(_WIN32)
#include <strmif.h>
#endif

class CStallWatch {
public:
    // pMixer: the run's reference keeps it alive for the watch's life. Without
    // a thread for the watch the run goes on unwatched.
    CStallWatch(IBaseFilter* pMixer, uint32_t msTimeout);
    ~CStallWatch();
    CStallWatch(const CStallWatch&) = delete;
    CStallWatch& operator=(const CStallWatch&) = delete;

    // The pump's thread, after every step.
    void Tick() { m_cSteps.fetch_add(1, std::memory_order_relaxed); }
    bool Stalled() const { return m_bStalled.load(); }

private:
    void Watch();

    IBaseFilter* const m_pMixer;  // not AddRef'd
    const uint32_t m_msTimeout;
    std::atomic<uint64_t> m_cSteps{0};
    std::atomic<bool> m_bStalled{false};
    std::mutex m_mutex;  // guards m_bDone
    std::condition_variable m_cvDone;
    bool m_bDone = false;
    std::thread m_thread;
};
