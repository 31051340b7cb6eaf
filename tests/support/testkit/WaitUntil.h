// WaitUntil: polls pred every millisecond until it holds (true) or timeout
// passes (false), for conditions that have no signal of their own, such as a
// count kept by a callback or a thread that has reached a hook.
#pragma once

#include <chrono>
#include <thread>

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
