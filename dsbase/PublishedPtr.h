// TPublishedPtr: a pointer to an object that one thread builds and then
// publishes, and that other threads read without a lock. A reader sees NULL
// or the whole object, never one half built.
#pragma once

#include <atomic>

// Reads and writes like a plain pointer (->, conversion, assignment), so that
// code holding one reads as before. The writers serialise among themselves;
// assignment publishes with release, every read acquires.
template <class T>
class TPublishedPtr {
public:
    explicit TPublishedPtr(T* p = nullptr) : m_p(p) {}
    TPublishedPtr(const TPublishedPtr&) = delete;
    TPublishedPtr& operator=(const TPublishedPtr&) = delete;

    // Everything written to *p before this is seen by a reader that sees p.
    TPublishedPtr& operator=(T* p) {
        m_p.store(p, std::memory_order_release);
        return *this;
    }

    T* Get() const { return m_p.load(std::memory_order_acquire); }
    operator T*() const { return Get(); }
    T* operator->() const { return Get(); }

private:
    std::atomic<T*> m_p;
};
