// GoogleTest main with a watchdog: a test case that runs longer than
// KORVO_CASE_TIMEOUT seconds (default 120) is reported by name and the
// program exits with failure, so a deadlock never stalls the suite. After
// each test every counted fake is checked back to no references.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "CountedFakeCheck.h"

namespace {

class CWatchdog : public ::testing::EmptyTestEventListener {
public:
    explicit CWatchdog(std::chrono::seconds limit)
        : m_limit(limit), m_thread([this] { Watch(); }) {}
    ~CWatchdog() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_bQuit = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    void OnTestStart(const ::testing::TestInfo& info) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_name = std::string(info.test_suite_name()) + "." + info.name();
        m_deadline = std::chrono::steady_clock::now() + m_limit;
        m_bArmed = true;
        m_cv.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bArmed = false;
        m_cv.notify_all();
    }

private:
    void Watch() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_bQuit) {
            if (!m_bArmed) {
                m_cv.wait(lock);
                continue;
            }
            if (m_cv.wait_until(lock, m_deadline) == std::cv_status::timeout && m_bArmed &&
                std::chrono::steady_clock::now() >= m_deadline) {
                std::fprintf(stderr, "\n[ WATCHDOG ] %s did not finish within %lld s: hung\n",
                             m_name.c_str(), static_cast<long long>(m_limit.count()));
                std::fflush(stderr);
                std::_Exit(3);
            }
        }
    }

    const std::chrono::seconds m_limit;
    std::mutex m_mutex;  // guards everything below
    std::condition_variable m_cv;
    std::string m_name;
    std::chrono::steady_clock::time_point m_deadline{};
    bool m_bArmed = false;
    bool m_bQuit = false;
    std::thread m_thread;  // last: starts after the members it reads exist
};

std::chrono::seconds CaseTimeout() {
    const char* text = std::getenv("KORVO_CASE_TIMEOUT");
    const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 120);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // The listener list owns the watchdog and deletes it after the run.
    ::testing::UnitTest::GetInstance()->listeners().Append(new CWatchdog(CaseTimeout()));
    InstallCountedFakeCheck();
    return RUN_ALL_TESTS();
}
