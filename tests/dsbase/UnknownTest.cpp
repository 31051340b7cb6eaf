/*
 * Checks the reference counting of CUnknown, standalone and aggregated, the re-entrant lock
 * CCritSec and the smart pointer ComPtr. CPersistObject is the object under test: its destructor
 * sets a flag owned by the test, so a test can tell which release destroyed it, and OwnCount shows
 * the object's own count even when an outer object takes the public references. CCountingUnknown
 * stands in for that outer object, and for the target of the ComPtr test. The two threaded tests
 * wait for a count of finished threads before they join, so a deadlock is reported as a failed
 * assertion instead of blocking in join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "LiveObjectTest.h"
#include "TestTypes.h"
#include "dsbase/ComPtr.h"
#include "dsbase/CritSec.h"
#include "dsbase/Unknown.h"
#include "testkit/CountingUnknown.h"
#include "testkit/WaitUntil.h"

namespace dsbase_test {
namespace {

// An object with one interface of its own, IPersist, and a flag that tells
// the test when it has been destroyed.
class CPersistObject : public CUnknown, public IPersist {
public:
    // A null pUnk makes the object its own owner. The flag is written from the destructor, so it
    // must outlive the object.
    CPersistObject(LPUNKNOWN pUnk, bool* pbDestroyed)
        : CUnknown(L"persist object", pUnk), m_pbDestroyed(pbDestroyed) {}
    ~CPersistObject() override { *m_pbDestroyed = true; }

    // Supplies the public QueryInterface, AddRef and Release, which go to the owner; the
    // NonDelegating versions work on this object itself.
    DECLARE_IUNKNOWN

    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // A null ppv falls through to the base class whatever the interface asked for, so the
        // E_POINTER answer comes from one place.
        if (ppv && IsEqualIID(riid, IID_IPersist)) {
            return GetInterface(static_cast<IPersist*>(this), ppv);
        }
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP GetClassID(CLSID* pClsID) override {
        *pClsID = kMajorA;
        return S_OK;
    }
    // Reads this object's own count, not the owner's: in an aggregate it stays at 1 while
    // references to IPersist come and go.
    LONG OwnCount() const { return m_cRef; }

private:
    bool* m_pbDestroyed;
};

using UnknownTest = CLiveObjectTest;

TEST_F(UnknownTest, StandaloneObjectCountsItselfAndDiesAtLastRelease) {
    const LONG cBefore = CBaseObject::ObjectsActive();
    bool bDestroyed = false;
    CPersistObject* const pObject = new CPersistObject(nullptr, &bDestroyed);
    EXPECT_EQ(CBaseObject::ObjectsActive(), cBefore + 1);
    EXPECT_EQ(pObject->GetOwner(), pObject->GetNonDelegatingUnknown());

    IPersist* pPersist = nullptr;
    ASSERT_EQ(
        pObject->NonDelegatingQueryInterface(IID_IPersist, reinterpret_cast<void**>(&pPersist)),
        S_OK);
    // A new object starts at a count of zero, so the reference from the query above is the only
    // one.
    EXPECT_EQ(pObject->OwnCount(), 1);
    IUnknown* pUnk = nullptr;
    ASSERT_EQ(pPersist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk)), S_OK);
    EXPECT_EQ(pObject->OwnCount(), 2);

    // Starts non-null, so the check below proves that a refused query writes null rather than
    // leaving the pointer alone.
    void* pNothing = &bDestroyed;
    EXPECT_EQ(pPersist->QueryInterface(IID_IPin, &pNothing), E_NOINTERFACE);
    EXPECT_EQ(pNothing, nullptr);
    EXPECT_EQ(pObject->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);

    // Release answers the count that remains, here 2 to 1 and then 1 to 0. After the second one
    // pObject dangles, and only the flag and the global object count may be read.
    EXPECT_EQ(pUnk->Release(), 1u);
    EXPECT_FALSE(bDestroyed);
    EXPECT_EQ(pPersist->Release(), 0u);
    EXPECT_TRUE(bDestroyed);
    EXPECT_EQ(CBaseObject::ObjectsActive(), cBefore);
}

TEST_F(UnknownTest, AggregatedObjectDelegatesItsPublicUnknownToTheOuter) {
    CCountingUnknown outer;  // counts the references and queries delegated to it
    bool bDestroyed = false;
    CPersistObject* const pInner = new CPersistObject(&outer, &bDestroyed);
    EXPECT_EQ(pInner->GetOwner(), static_cast<IUnknown*>(&outer));

    // The outer holds the inner through its nondelegating unknown.
    INonDelegatingUnknown* const pNonDelegating = pInner;
    // Raises the inner's own count from 0 to 1; the matching release at the end of the test
    // destroys it.
    pNonDelegating->NonDelegatingAddRef();

    IPersist* pPersist = nullptr;
    ASSERT_EQ(pNonDelegating->NonDelegatingQueryInterface(IID_IPersist,
                                                          reinterpret_cast<void**>(&pPersist)),
              S_OK);
    EXPECT_EQ(outer.RefCount(), 1) << "an interface of the inner counts on the outer";
    EXPECT_EQ(pInner->OwnCount(), 1);

    IUnknown* pUnk = nullptr;
    ASSERT_EQ(pPersist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pUnk)), S_OK);
    EXPECT_EQ(pUnk, static_cast<IUnknown*>(&outer)) << "identity is the outer's";
    // Only the query through pPersist reached the outer; the earlier one went to the nondelegating
    // unknown and is not counted there.
    EXPECT_EQ(outer.QueryInterfaceCalls(), 1);
    // Both releases go to the outer, 2 down to 0, and leave the inner alive on its own count of 1.
    pUnk->Release();
    pPersist->Release();
    EXPECT_EQ(outer.RefCount(), 0);

    // Asking the nondelegating unknown for IUnknown gives the inner's own.
    void* pOwn = nullptr;
    ASSERT_EQ(pNonDelegating->NonDelegatingQueryInterface(IID_IUnknown, &pOwn), S_OK);
    EXPECT_EQ(pOwn, static_cast<void*>(pInner->GetNonDelegatingUnknown()));
    EXPECT_EQ(pInner->OwnCount(), 2);
    // The first release gives back pOwn, 2 to 1; the second gives back the outer's hold and
    // destroys the inner.
    pNonDelegating->NonDelegatingRelease();
    EXPECT_FALSE(bDestroyed);
    pNonDelegating->NonDelegatingRelease();
    EXPECT_TRUE(bDestroyed);
}

TEST_F(UnknownTest, ReferenceCountSurvivesConcurrentAddRefAndRelease) {
    bool bDestroyed = false;
    CPersistObject* const pObject = new CPersistObject(nullptr, &bDestroyed);
    // This reference keeps the count between 1 and 5 while four threads run, so no Release in the
    // loops can destroy the object.
    pObject->NonDelegatingAddRef();
    std::atomic<int> cDone{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                pObject->AddRef();
                pObject->Release();
            }
            ++cDone;
        });
    }
    const bool bFinished = WaitUntil([&] { return cDone == 4; });
    for (std::thread& t : threads) {
        // Joining a stuck thread would block, and destroying a joinable std::thread ends the
        // program, so after a timeout the threads are detached.
        bFinished ? t.join() : t.detach();
    }
    ASSERT_TRUE(bFinished);
    // The 80000 pairs must cancel out exactly; a lost update would leave another count or destroy
    // the object early.
    EXPECT_EQ(pObject->OwnCount(), 1);
    EXPECT_FALSE(bDestroyed);
    pObject->Release();
    EXPECT_TRUE(bDestroyed);
}

TEST(CritSec, IsReentrantAndExcludesOtherThreads) {
    CCritSec cs;
    // A plain int on purpose: only the lock guards it, so a failure to exclude the other thread
    // can show as a total below 2 * 20000.
    int counter = 0;
    std::atomic<int> cDone{0};
    // In a function of its own, as re-entry always is in the tree: the lock
    // analysis (clang's) has no re-entrant locks.
    auto takeAgainAndCount = [&] {
        CAutoLock inner(&cs);
        ++counter;
    };
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CAutoLock outer(&cs);
            takeAgainAndCount();  // the owner takes it again
        }
        ++cDone;
    };
    std::thread a(work);
    std::thread b(work);
    const bool bFinished = WaitUntil([&] { return cDone == 2; });
    bFinished ? a.join() : a.detach();
    bFinished ? b.join() : b.detach();
    ASSERT_TRUE(bFinished) << "nested or contended lock deadlocked";
    EXPECT_EQ(counter, 40000);
}

TEST(ComPtr, HoldsExactlyOneReferencePerOwner) {
    CCountingUnknown object;
    {
        ComPtr<IUnknown> first(&object);
        EXPECT_EQ(object.RefCount(), 1);
        ComPtr<IUnknown> copy = first;
        EXPECT_EQ(object.RefCount(), 2);
        // A move hands the reference over: the count stays at 2 and the source is left empty.
        ComPtr<IUnknown> moved = std::move(copy);
        EXPECT_EQ(object.RefCount(), 2);
        EXPECT_FALSE(copy);
        copy = moved;
        EXPECT_EQ(object.RefCount(), 3);
        copy = nullptr;
        EXPECT_EQ(object.RefCount(), 2);

        // CopyTo adds a reference for the receiver, Attach takes that one over without adding, and
        // Detach gives it up without releasing. The count therefore stays at 3 until the explicit
        // Release brings it to 2.
        IUnknown* pOut = nullptr;
        ASSERT_EQ(first.CopyTo(&pOut), S_OK);
        EXPECT_EQ(object.RefCount(), 3);
        ComPtr<IUnknown> adopted;
        adopted.Attach(pOut);
        EXPECT_EQ(object.RefCount(), 3);
        IUnknown* const pDetached = adopted.Detach();
        EXPECT_EQ(object.RefCount(), 3);
        pDetached->Release();
        const ComPtr<IUnknown>& self = first;
        first = self;  // self-assignment keeps the reference
        EXPECT_EQ(object.RefCount(), 2);
    }
    // Leaving the scope released the last two references, those of first and moved; copy and
    // adopted were already empty.
    EXPECT_EQ(object.RefCount(), 0);
}

}  // namespace
}  // namespace dsbase_test
