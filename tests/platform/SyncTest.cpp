// Critical sections and interlocked operations: the locking every filter lock
// is built on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

// GoogleTest builds a new fixture for each test, so each starts with a section nobody holds. A
// test has to leave as often as it entered, since the destructor deletes the section.
class CriticalSectionTest : public ::testing::Test {
protected:
    CriticalSectionTest() { InitializeCriticalSection(&m_cs); }
    ~CriticalSectionTest() override { DeleteCriticalSection(&m_cs); }

    // Whether another thread can take the section right now (and gives it back).
    bool OtherThreadCanEnter() {
        // The section is recursive, so a try on the owner's own thread would succeed.
        // std::launch::async forces another thread; a deferred task would run on the thread that
        // calls get.
        std::future<bool> result = std::async(std::launch::async, [this] {
            if (!TryEnterCriticalSection(&m_cs)) {
                return false;
            }
            // Leaving has to happen on the thread that entered; otherwise the finished thread
            // would still own the section and later probes would answer false.
            LeaveCriticalSection(&m_cs);
            return true;
        });
        if (result.wait_for(kDeadline) != std::future_status::ready) {
            ADD_FAILURE() << "TryEnterCriticalSection blocked";
            return false;
        }
        return result.get();
    }

    CRITICAL_SECTION m_cs;
};

TEST_F(CriticalSectionTest, OwnerMayEnterAgainAndHoldsItUntilTheLastLeave) {
    EnterCriticalSection(&m_cs);
    EnterCriticalSection(&m_cs);
    EXPECT_TRUE(TryEnterCriticalSection(&m_cs));  // the owner again: a third level
    EXPECT_FALSE(OtherThreadCanEnter());
    LeaveCriticalSection(&m_cs);
    LeaveCriticalSection(&m_cs);
    // Three entries less two leaves is one, so the section is still shut to others; only the third
    // leave opens it.
    EXPECT_FALSE(OtherThreadCanEnter());
    LeaveCriticalSection(&m_cs);
    EXPECT_TRUE(OtherThreadCanEnter());
}

TEST_F(CriticalSectionTest, KnowsWhetherTheCallingThreadOwnsIt) {
    EXPECT_FALSE(KorvoIsCriticalSectionOwner(&m_cs));
    EnterCriticalSection(&m_cs);
    // The second entry gives the check after the first leave its meaning: ownership has to follow
    // the entry count (2, 1, 0), not the latest call.
    EnterCriticalSection(&m_cs);
    EXPECT_TRUE(KorvoIsCriticalSectionOwner(&m_cs));
    std::future<bool> other =
        std::async(std::launch::async, [this] { return KorvoIsCriticalSectionOwner(&m_cs); });
    ASSERT_EQ(other.wait_for(kDeadline), std::future_status::ready);
    EXPECT_FALSE(other.get());
    LeaveCriticalSection(&m_cs);
    EXPECT_TRUE(KorvoIsCriticalSectionOwner(&m_cs));  // one entry left
    LeaveCriticalSection(&m_cs);
    EXPECT_FALSE(KorvoIsCriticalSectionOwner(&m_cs));
}

TEST_F(CriticalSectionTest, WaiterGetsTheSectionOnlyAfterTheOwnersLastLeave) {
    std::atomic<bool> bOwnerDone{false};
    // Shows that the waiter's thread is running before the owner begins to leave. It can't show
    // that the waiter is already blocked, so the test relies on bOwnerDone, not on timing.
    std::promise<void> started;
    EnterCriticalSection(&m_cs);
    EnterCriticalSection(&m_cs);
    std::future<bool> entered = std::async(std::launch::async, [&] {
        started.set_value();
        EnterCriticalSection(&m_cs);
        // Whatever the scheduling, the owner must have left both levels first.
        const bool bAfterOwner = bOwnerDone.load();
        LeaveCriticalSection(&m_cs);
        return bAfterOwner;
    });
    ASSERT_EQ(started.get_future().wait_for(kDeadline), std::future_status::ready);
    LeaveCriticalSection(&m_cs);
    EXPECT_FALSE(OtherThreadCanEnter());  // still held once
    // Set before the last leave: set afterwards, the waiter could enter in between and read false
    // although the section had worked correctly.
    bOwnerDone = true;
    LeaveCriticalSection(&m_cs);
    ASSERT_EQ(entered.wait_for(kDeadline), std::future_status::ready) << "waiter never entered";
    EXPECT_TRUE(entered.get());
}

TEST_F(CriticalSectionTest, ProtectsDataChangedByManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    long total = 0;  // guarded by m_cs
    std::vector<std::future<void>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < kRounds; ++i) {
                EnterCriticalSection(&m_cs);
                EnterCriticalSection(&m_cs);
                // A plain, non-atomic increment: if two threads were inside at once, updates could
                // get lost and the total fall short of 4 * 2000 = 8000.
                ++total;
                LeaveCriticalSection(&m_cs);
                LeaveCriticalSection(&m_cs);
            }
        }));
    }
    for (std::future<void>& worker : workers) {
        ASSERT_EQ(worker.wait_for(kDeadline), std::future_status::ready);
    }
    EXPECT_EQ(total, kThreads * kRounds);
}

TEST(Interlocked, OperationsAnswerTheWindowsValues) {
    LONG volatile value = 5;
    // Increment and Decrement answer the new value, Exchange the old one: 5 goes to 6, back to 5,
    // then 9 is stored and 5 comes back.
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(value, 9);
    // CompareExchange answers the old value and swaps only on a match.
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 7), 9);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 9), 9);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(InterlockedDecrement(&value), 0);
    EXPECT_EQ(InterlockedDecrement(&value), -1);
}

TEST(Interlocked, IncrementsFromManyThreadsAreNotLost) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 10000;
    LONG volatile count = 0;
    std::vector<std::future<void>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [&] {
            for (int i = 0; i < kRounds; ++i) {
                InterlockedIncrement(&count);
            }
        }));
    }
    for (std::future<void>& worker : workers) {
        ASSERT_EQ(worker.wait_for(kDeadline), std::future_status::ready);
    }
    // Every worker has finished by now, so the expected count is 4 * 10000 = 40000.
    EXPECT_EQ(count, kThreads * kRounds);
}

}  // namespace
