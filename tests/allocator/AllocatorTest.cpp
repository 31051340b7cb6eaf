// CMemAllocator and the allocator that CreateMemoryAllocator hands out: the
// property rules, the commit life cycle with samples outstanding, and waiting
// in GetBuffer with real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "dsbase/Allocator.h"
#include "dsbase/ComPtr.h"
#include "platform/platform.h"
#include "testkit/ComInit.h"

// The out-of-memory case asks for more than any machine has; the sanitizers
// must answer it with NULL, as the plain runtime does, instead of aborting.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
    return "allocator_may_return_null=1";
}

namespace {

using namespace std::chrono_literals;

// The blocking tests expect wait_for to time out after this long, so every passing run spends it
// in full. Shortening it gives a GetBuffer that wrongly returns less time to be caught.
constexpr auto kBlocked = 50ms;  // how long a waiter must visibly stay blocked
// Used up only when a test fails, since wait_for returns as soon as the future is ready.
constexpr auto kDeadline = 10s;  // bound on anything that must happen

// The defaults ask for no alignment and no prefix, so a case that names only count and size gets
// back exactly the size it asked for.
ALLOCATOR_PROPERTIES Props(LONG cBuffers, LONG cbBuffer, LONG cbAlign = 1, LONG cbPrefix = 0) {
    ALLOCATOR_PROPERTIES props;
    props.cBuffers = cBuffers;
    props.cbBuffer = cbBuffer;
    props.cbAlign = cbAlign;
    props.cbPrefix = cbPrefix;
    return props;
}

ComPtr<CMemAllocator> NewMemAllocator() {
    HRESULT hr = S_OK;
    // hr starts as S_OK, so a constructor that leaves it alone counts as a success.
    ComPtr<CMemAllocator> alloc(new CMemAllocator(L"test allocator", NULL, &hr));
    EXPECT_EQ(S_OK, hr);
    return alloc;
}

// Sets properties and commits; fails the test on any error.
void Prepare(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES request) {
    ALLOCATOR_PROPERTIES actual = {};
    // A failed ASSERT leaves only this helper, not the test that called it; the test is marked
    // failed but runs on with an allocator that may not be committed.
    ASSERT_EQ(S_OK, pAlloc->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, pAlloc->Commit());
}

ComPtr<IMediaSample> Take(IMemAllocator* pAlloc, DWORD dwFlags = 0) {
    ComPtr<IMediaSample> sample;
    // EXPECT rather than ASSERT, because ASSERT needs a void function. With dwFlags 0 the call
    // waits while every sample is out, so tests that may meet an empty pool pass AM_GBF_NOWAIT.
    EXPECT_EQ(S_OK, pAlloc->GetBuffer(sample.ReleaseAndGetAddressOf(), NULL, NULL, dwFlags));
    return sample;
}

TEST(MemAllocator, ReportsPropertiesRoundedToTheAlignment) {
    struct Case {
        ALLOCATOR_PROPERTIES request;
        ALLOCATOR_PROPERTIES expected;
    };
    // The size grows until prefix plus buffer is a multiple of the alignment: 100 at 16 becomes
    // 112, and 10 with prefix 4 at 8 needs 14 rounded up to 16, which leaves 12 for the buffer. A
    // size of 0 stays 0 and a full 4096 does not grow.
    const Case cases[] = {
        {Props(2, 100), Props(2, 100)},
        {Props(1, 100, 16), Props(1, 112, 16)},
        {Props(3, 10, 8, 4), Props(3, 12, 8, 4)},  // prefix + buffer fills 16
        {Props(4, 0, 4), Props(4, 0, 4)},
        {Props(1, 4096, 4096, 0), Props(1, 4096, 4096, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "request " << c.request.cBuffers << "x" << c.request.cbBuffer << " align "
                     << c.request.cbAlign << " prefix " << c.request.cbPrefix);
        ComPtr<CMemAllocator> alloc = NewMemAllocator();
        ALLOCATOR_PROPERTIES request = c.request;
        ALLOCATOR_PROPERTIES actual = {};
        ASSERT_EQ(S_OK, alloc->SetProperties(&request, &actual));
        ALLOCATOR_PROPERTIES got = {};
        ASSERT_EQ(S_OK, alloc->GetProperties(&got));
        // The values handed back by SetProperties and those read later must agree, so a caller may
        // rely on either.
        for (const ALLOCATOR_PROPERTIES& p : {actual, got}) {
            EXPECT_EQ(c.expected.cBuffers, p.cBuffers);
            EXPECT_EQ(c.expected.cbBuffer, p.cbBuffer);
            EXPECT_EQ(c.expected.cbAlign, p.cbAlign);
            EXPECT_EQ(c.expected.cbPrefix, p.cbPrefix);
        }
    }
}

TEST(MemAllocator, RefusesBadProperties) {
    struct Case {
        const char* what;
        ALLOCATOR_PROPERTIES request;
        HRESULT expected;
    };
    // An alignment must be a positive power of two: 24 is refused although it is a multiple of 8.
    // Bad alignments have a code of their own, while negative counts, sizes and prefixes answer
    // E_INVALIDARG.
    const Case cases[] = {
        {"zero alignment", Props(1, 100, 0), VFW_E_BADALIGN},
        {"alignment 3", Props(1, 100, 3), VFW_E_BADALIGN},
        {"alignment 24", Props(1, 100, 24), VFW_E_BADALIGN},
        {"negative alignment", Props(1, 100, -4), VFW_E_BADALIGN},
        {"negative count", Props(-1, 100), E_INVALIDARG},
        {"negative size", Props(1, -100), E_INVALIDARG},
        {"negative prefix", Props(1, 100, 1, -1), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<CMemAllocator> alloc = NewMemAllocator();
        // Valid properties go in first so that a refusal has something to spoil. 2 and 64 occur in
        // none of the bad requests, and 64 is already a multiple of 4, so it reads back unrounded.
        ALLOCATOR_PROPERTIES good = Props(2, 64, 4);
        ALLOCATOR_PROPERTIES actual = {};
        ASSERT_EQ(S_OK, alloc->SetProperties(&good, &actual));
        ALLOCATOR_PROPERTIES request = c.request;
        EXPECT_EQ(c.expected, alloc->SetProperties(&request, &actual));
        ALLOCATOR_PROPERTIES got = {};
        ASSERT_EQ(S_OK, alloc->GetProperties(&got));
        EXPECT_EQ(2, got.cBuffers) << "a refused request must leave the old properties";
        EXPECT_EQ(64, got.cbBuffer);
    }
    ComPtr<CMemAllocator> alloc = NewMemAllocator();
    // The request itself is valid, so only the null pointer can cause the refusals below.
    ALLOCATOR_PROPERTIES request = Props(1, 1);
    EXPECT_EQ(E_POINTER, alloc->SetProperties(NULL, &request));
    EXPECT_EQ(E_POINTER, alloc->SetProperties(&request, NULL));
    EXPECT_EQ(E_POINTER, alloc->GetProperties(NULL));
}

TEST(MemAllocator, PropertiesAreFixedWhileCommittedOrSamplesAreOut) {
    ComPtr<CMemAllocator> alloc = NewMemAllocator();
    Prepare(alloc.Get(), Props(2, 32));
    ALLOCATOR_PROPERTIES request = Props(4, 64);
    ALLOCATOR_PROPERTIES actual = {};
    // No sample is out yet, so being committed is enough for the refusal.
    EXPECT_EQ(VFW_E_ALREADY_COMMITTED, alloc->SetProperties(&request, &actual));

    ComPtr<IMediaSample> sample = Take(alloc.Get());
    // Decommit succeeds at once but stays pending while the sample is out, which is why the next
    // refusal carries a different code.
    ASSERT_EQ(S_OK, alloc->Decommit());
    EXPECT_EQ(VFW_E_BUFFERS_OUTSTANDING, alloc->SetProperties(&request, &actual));

    // Giving back the last sample completes the decommit, and only then are new properties
    // accepted.
    sample = nullptr;
    ASSERT_EQ(S_OK, alloc->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, alloc->Commit());
    // Four samples come from the new request; two would mean that the old pool had survived.
    EXPECT_EQ(4, alloc->SamplesAllocated());
    EXPECT_EQ(64, Take(alloc.Get())->GetSize()) << "a new commit makes buffers of the new size";
}

TEST(MemAllocator, CommitNeedsPropertiesAndGetBufferNeedsCommit) {
    ComPtr<CMemAllocator> alloc = NewMemAllocator();
    int sentinel = 0;
    // A pointer that is not null to begin with proves that GetBuffer writes NULL on failure. It is
    // never dereferenced.
    IMediaSample* pSample = reinterpret_cast<IMediaSample*>(&sentinel);  // must be overwritten
    // Flags of 0 allow waiting, yet an allocator that is not committed must answer at once, since
    // no sample could ever come back to it.
    EXPECT_EQ(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&pSample, NULL, NULL, 0));
    EXPECT_EQ(nullptr, pSample);
    EXPECT_EQ(VFW_E_SIZENOTSET, alloc->Commit());

    // A count of zero is a valid property but not a usable one: SetProperties takes it and Commit
    // refuses it with the same code as when nothing was set.
    ALLOCATOR_PROPERTIES request = Props(0, 100);
    ALLOCATOR_PROPERTIES actual = {};
    ASSERT_EQ(S_OK, alloc->SetProperties(&request, &actual));
    EXPECT_EQ(VFW_E_SIZENOTSET, alloc->Commit()) << "no buffers asked for";

    EXPECT_EQ(E_POINTER, alloc->GetBuffer(NULL, NULL, NULL, 0));
    EXPECT_EQ(S_OK, alloc->Decommit()) << "decommitting an idle allocator is harmless";
}

// Every buffer is aligned, has its prefix before it, and owns its bytes: the
// fill patterns of neighbours must not run into each other (ASan also watches
// the block's ends).
TEST(MemAllocator, GivesEachSampleItsOwnAlignedBufferWithPrefix) {
    struct Case {
        LONG cBuffers, cbBuffer, cbAlign, cbPrefix;
    };
    // The last three cases are rounded: 13 at 16 gives 16, 10 with prefix 4 at 8 gives 12, and 1
    // with prefix 9 at 64 gives 55, since 9 + 55 fills 64.
    const Case cases[] = {{3, 100, 1, 0}, {4, 13, 16, 0}, {3, 10, 8, 4}, {2, 1, 64, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.cBuffers << "x" << c.cbBuffer << " align "
                                          << c.cbAlign << " prefix " << c.cbPrefix);
        ComPtr<CMemAllocator> alloc = NewMemAllocator();
        Prepare(alloc.Get(), Props(c.cBuffers, c.cbBuffer, c.cbAlign, c.cbPrefix));
        ALLOCATOR_PROPERTIES actual = {};
        // The rounded size is read back because the fills and checks below must cover every byte
        // the allocator gives, not just the bytes asked for.
        ASSERT_EQ(S_OK, alloc->GetProperties(&actual));

        std::vector<ComPtr<IMediaSample>> samples;
        for (LONG i = 0; i < c.cBuffers; ++i) {
            // Without waiting, a pool with too few samples fails here instead of hanging the test.
            samples.push_back(Take(alloc.Get(), AM_GBF_NOWAIT));
            ASSERT_TRUE(samples.back());
        }
        for (size_t i = 0; i < samples.size(); ++i) {
            BYTE* p = NULL;
            ASSERT_EQ(S_OK, samples[i]->GetPointer(&p));
            ASSERT_NE(nullptr, p);
            // The alignment holds for the data pointer, not for the start of the prefix: with
            // alignment 8 and prefix 4 the block's first byte lies 4 below an aligned address.
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % static_cast<uintptr_t>(c.cbAlign));
            EXPECT_EQ(actual.cbBuffer, samples[i]->GetSize());
            // A sample that nobody has written a length to reports its whole buffer as data.
            EXPECT_EQ(actual.cbBuffer, samples[i]->GetActualDataLength());
            // Each sample gets its own nonzero value over prefix and buffer, so an overlap with a
            // neighbour changes bytes that the next loop checks.
            std::memset(p - c.cbPrefix, static_cast<int>(i + 1), c.cbPrefix + actual.cbBuffer);
        }
        // A second pass, because a fill that runs into an earlier sample shows only after all
        // samples have been filled.
        for (size_t i = 0; i < samples.size(); ++i) {
            BYTE* p = NULL;
            samples[i]->GetPointer(&p);
            // Starts below zero to take in the prefix: with prefix 4 and size 12 it checks p[-4]
            // to p[11].
            for (LONG b = -c.cbPrefix; b < actual.cbBuffer; ++b) {
                ASSERT_EQ(i + 1, p[b]) << "sample " << i << " byte " << b << " overwritten";
            }
        }
        IMediaSample* pExtra = NULL;
        // Every sample is out, so a call that may not wait answers VFW_E_TIMEOUT and a null
        // pointer.
        EXPECT_EQ(VFW_E_TIMEOUT, alloc->GetBuffer(&pExtra, NULL, NULL, AM_GBF_NOWAIT));
        EXPECT_EQ(nullptr, pExtra);
    }
}

TEST(MemAllocator, DecommitTakesEffectWhenTheLastSampleReturns) {
    ComPtr<CMemAllocator> alloc = NewMemAllocator();
    Prepare(alloc.Get(), Props(3, 16));
    ComPtr<IMediaSample> first = Take(alloc.Get());
    ComPtr<IMediaSample> second = Take(alloc.Get());

    // Returns without waiting for the two samples that are out; from here on GetBuffer hands out
    // nothing, although the third sample is free.
    ASSERT_EQ(S_OK, alloc->Decommit());
    IMediaSample* pSample = NULL;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&pSample, NULL, NULL, 0));
    // The count stays at three, the free sample included: the pool is freed as a whole or not at
    // all.
    EXPECT_EQ(3, alloc->SamplesAllocated());

    // Outstanding samples stay fully usable.
    BYTE* p = NULL;
    ASSERT_EQ(S_OK, first->GetPointer(&p));
    std::memset(p, 0xAB, 16);
    EXPECT_EQ(S_OK, first->SetActualDataLength(5));

    // One sample coming back is not enough while the second is still out.
    first = nullptr;
    EXPECT_EQ(3, alloc->SamplesAllocated());
    second = nullptr;
    EXPECT_EQ(0, alloc->SamplesAllocated()) << "freed when the last sample came back";

    // The properties outlive the decommit, so Commit can build a new pool without another
    // SetProperties.
    ASSERT_EQ(S_OK, alloc->Commit());
    EXPECT_EQ(3, alloc->SamplesAllocated());
    EXPECT_TRUE(Take(alloc.Get()));
}

TEST(MemAllocator, CommitBeforeTheSamplesReturnKeepsThem) {
    ComPtr<CMemAllocator> alloc = NewMemAllocator();
    Prepare(alloc.Get(), Props(1, 16));
    ComPtr<IMediaSample> sample = Take(alloc.Get());
    // Kept only to compare addresses later; it holds no reference, so it does not keep the sample
    // out.
    IMediaSample* const pFirst = sample.Get();
    ASSERT_EQ(S_OK, alloc->Decommit());
    // Committing again while the decommit is pending cancels it, so the sample returned next goes
    // back to the pool and nothing is freed.
    ASSERT_EQ(S_OK, alloc->Commit());
    sample = nullptr;
    EXPECT_EQ(1, alloc->SamplesAllocated());
    EXPECT_EQ(pFirst, Take(alloc.Get()).Get()) << "the returning sample serves again";
}

TEST(MemAllocator, OutstandingSamplesKeepTheAllocatorAlive) {
    // The test compares against a count taken beforehand, because the counter covers the whole
    // process and other objects may be alive.
    const LONG cObjectsBefore = CBaseObject::ObjectsActive();
    ComPtr<IMediaSample> sample;
    {
        ComPtr<CMemAllocator> alloc = NewMemAllocator();
        Prepare(alloc.Get(), Props(1, 8));
        sample = Take(alloc.Get());
    }
    // The test's own reference to the allocator is gone, and the outstanding sample is what keeps
    // that one object alive. Without this, the sample would have no allocator to return to.
    EXPECT_EQ(cObjectsBefore + 1, CBaseObject::ObjectsActive());
    BYTE* p = NULL;
    ASSERT_EQ(S_OK, sample->GetPointer(&p));
    std::memset(p, 1, 8);
    // Returning the sample gives up the last hold on the allocator, which must then destroy itself
    // and its pool during this Release.
    sample = nullptr;
    EXPECT_EQ(cObjectsBefore, CBaseObject::ObjectsActive());
}

TEST(MemAllocator, AnswersOutOfMemoryAndStaysUsable) {
    ComPtr<CMemAllocator> alloc = NewMemAllocator();
    // About 2^62 bytes in all, far beyond 32 bits, so a size computed too narrowly could wrap to
    // something that can be allocated. SetProperties still succeeds because it allocates nothing.
    ALLOCATOR_PROPERTIES huge = Props(0x7FFFFFFF, 0x7FFFFF00);
    ALLOCATOR_PROPERTIES actual = {};
    ASSERT_EQ(S_OK, alloc->SetProperties(&huge, &actual));
    EXPECT_EQ(E_OUTOFMEMORY, alloc->Commit());
    EXPECT_EQ(0, alloc->SamplesAllocated());
    // A failed Commit leaves the allocator uncommitted, so GetBuffer refuses rather than waits.
    IMediaSample* pSample = NULL;
    EXPECT_EQ(VFW_E_NOT_COMMITTED, alloc->GetBuffer(&pSample, NULL, NULL, 0));

    // Smaller properties are accepted straight away, with no Decommit needed after the failed
    // Commit.
    Prepare(alloc.Get(), Props(2, 100));
    EXPECT_EQ(100, Take(alloc.Get())->GetSize());
}

TEST(MemAllocator, AnswersItsInterfaces) {
    ComPtr<CMemAllocator> alloc = NewMemAllocator();
    ComPtr<IMemAllocator> asAllocator;
    EXPECT_EQ(S_OK, alloc.As(IID_IMemAllocator, &asAllocator));
    ComPtr<IUnknown> asUnknown;
    EXPECT_EQ(S_OK, alloc.As(IID_IUnknown, &asUnknown));
    ComPtr<IMediaSample> notSample;
    // Samples are objects of their own, so the allocator must not answer for their interface, and
    // the pointer must stay null.
    EXPECT_EQ(E_NOINTERFACE, alloc.As(IID_IMediaSample, &notSample));
    EXPECT_FALSE(notSample);
}

// The threaded cases run against both our allocator and the one that
// CreateMemoryAllocator hands out (the system's on Windows).
class AllocatorThreads : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // True runs the test on CreateMemoryAllocator's object, false on CMemAllocator. A fatal
        // failure in SetUp skips the test body, so the tests use m_alloc unchecked.
        if (GetParam()) {
            ASSERT_EQ(S_OK, CreateMemoryAllocator(m_alloc.ReleaseAndGetAddressOf()));
        } else {
            ComPtr<CMemAllocator> mem = NewMemAllocator();
            // The reference taken here keeps the allocator alive once mem goes out of scope.
            ASSERT_EQ(S_OK, mem.As(IID_IMemAllocator, &m_alloc));
        }
    }
    ComPtr<IMemAllocator> m_alloc;
};

TEST_P(AllocatorThreads, GetBufferWaitsUntilASampleReturns) {
    Prepare(m_alloc.Get(), Props(1, 32));
    ComPtr<IMediaSample> held = Take(m_alloc.Get());
    IMediaSample* const pHeld = held.Get();

    // Set by the new thread just before GetBuffer, so that the timed check below does not count
    // the time the thread needs to start.
    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [this, &started] {
        started.set_value();
        IMediaSample* pSample = NULL;
        const HRESULT hr = m_alloc->GetBuffer(&pSample, NULL, NULL, 0);
        // The sample's reference travels with the raw pointer, so the test must release it after
        // reading the result.
        return std::make_pair(hr, pSample);
    });
    started.get_future().wait();
    ASSERT_EQ(std::future_status::timeout, waiter.wait_for(kBlocked))
        << "GetBuffer returned while every sample was out";

    // The pool has one sample, so this Release is the only thing that can let the waiter go on.
    held = nullptr;
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(kDeadline));
    auto [hr, pSample] = waiter.get();
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(pHeld, pSample) << "the waiter gets the sample that came back";
    if (pSample) {
        pSample->Release();
    }
}

TEST_P(AllocatorThreads, DecommitReleasesAWaiter) {
    Prepare(m_alloc.Get(), Props(1, 32));
    ComPtr<IMediaSample> held = Take(m_alloc.Get());

    std::promise<void> started;
    auto waiter = std::async(std::launch::async, [this, &started] {
        started.set_value();
        IMediaSample* pSample = NULL;
        const HRESULT hr = m_alloc->GetBuffer(&pSample, NULL, NULL, 0);
        // Should the call succeed against expectation, the sample is given back so that the
        // failure does not also leak.
        if (pSample) {
            pSample->Release();
        }
        return hr;
    });
    started.get_future().wait();
    ASSERT_EQ(std::future_status::timeout, waiter.wait_for(kBlocked));

    // The held sample stays out, so no returning sample can wake the waiter; only Decommit itself
    // can.
    ASSERT_EQ(S_OK, m_alloc->Decommit());
    ASSERT_EQ(std::future_status::ready, waiter.wait_for(kDeadline))
        << "Decommit left GetBuffer waiting";
    const HRESULT hr = waiter.get();
    EXPECT_TRUE(FAILED(hr));
#if defined(_WIN32)
    // Wine's allocator answers VFW_E_TIMEOUT here; only ours is held to the code.
    if (!GetParam())
#endif
    {
        EXPECT_EQ(VFW_E_NOT_COMMITTED, hr);
    }
}

// Several threads take and return samples as fast as they can; no sample may
// ever be held by two of them at once.
TEST_P(AllocatorThreads, HandsEachSampleToOneHolderAtATime) {
    // Twice as many threads as samples makes threads wait for each other again and again, over 6 *
    // 400 = 2400 takes in all.
    constexpr LONG kBuffers = 3;
    constexpr int kThreads = 6;
    constexpr int kRounds = 400;
    Prepare(m_alloc.Get(), Props(kBuffers, 8));

    std::mutex mutex;
    std::set<IMediaSample*> held;  // guarded by mutex
    // Workers only count what goes wrong; the test judges the totals after they have all finished.
    std::atomic<int> cConflicts{0};
    std::atomic<int> cFailures{0};
    std::vector<std::future<void>> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.push_back(std::async(std::launch::async, [&] {
            for (int r = 0; r < kRounds; ++r) {
                IMediaSample* pSample = NULL;
                if (m_alloc->GetBuffer(&pSample, NULL, NULL, 0) != S_OK || !pSample) {
                    ++cFailures;
                    return;
                }
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // insert reports false when the pointer is already in the set, which means
                    // that another thread still holds the same sample.
                    if (!held.insert(pSample).second) {
                        ++cConflicts;
                    }
                }
                BYTE* p = NULL;
                pSample->GetPointer(&p);
                // Written outside the lock on purpose of the check: with one holder there is no
                // race, while two holders would give a thread sanitizer something to report.
                p[0] = static_cast<BYTE>(r);
                {
                    // The entry must go before Release. The other way round, another thread could
                    // take the sample and find the old entry, which would count as a conflict that
                    // never happened.
                    std::lock_guard<std::mutex> lock(mutex);
                    held.erase(pSample);
                }
                pSample->Release();
            }
        }));
    }
    for (auto& worker : workers) {
        ASSERT_EQ(std::future_status::ready, worker.wait_for(kDeadline * 3));
    }
    EXPECT_EQ(0, cConflicts.load());
    EXPECT_EQ(0, cFailures.load());
    for (LONG i = 0; i < kBuffers; ++i) {
        IMediaSample* pSample = NULL;
        EXPECT_EQ(S_OK, m_alloc->GetBuffer(&pSample, NULL, NULL, AM_GBF_NOWAIT))
            << "a sample was lost";
        if (pSample) {
            pSample->Release();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(OursAndCreated, AllocatorThreads, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives the two runs readable names; without it they would be listed
                             // by index as 0 and 1.
                             return info.param ? "CreateMemoryAllocator" : "CMemAllocator";
                         });

TEST(CreateMemoryAllocator, ServesConcurrentFirstCallers) {
    constexpr int kThreads = 8;
    std::promise<void> go;
    // A shared future lets each thread wait on its own copy of the same signal, so the calls start
    // close together and overlap on the first use.
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<HRESULT>> callers;
    for (int t = 0; t < kThreads; ++t) {
        callers.push_back(std::async(std::launch::async, [start] {
            // COM is set up per thread. Declared before alloc, it is destroyed after it, so the
            // allocator is released while COM is still initialised.
            CComInit com;
            start.wait();
            ComPtr<IMemAllocator> alloc;
            HRESULT hr = CreateMemoryAllocator(alloc.ReleaseAndGetAddressOf());
            if (hr == S_OK) {
                // A successful SetProperties shows that the allocator handed out really works; its
                // result replaces hr and reaches the test through the future.
                ALLOCATOR_PROPERTIES request = Props(1, 4);
                ALLOCATOR_PROPERTIES actual = {};
                hr = alloc->SetProperties(&request, &actual);
            }
            return hr;
        }));
    }
    // Fired only after every thread has been launched, to let them all go at once.
    go.set_value();
    for (auto& caller : callers) {
        ASSERT_EQ(std::future_status::ready, caller.wait_for(kDeadline));
        EXPECT_EQ(S_OK, caller.get());
    }
    EXPECT_EQ(E_POINTER, CreateMemoryAllocator(NULL));
}

}  // namespace
