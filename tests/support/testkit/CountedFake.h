// CCountedFake: the reference count of every counted fake of the test kit. It
// never deletes the object: a test owns its fakes (on the stack or in a
// fixture) and the count only says how many references the code under test
// holds. Each fake is in a list of live fakes, which the test main checks
// after every test (CountedFakeCheck.cpp): a fake that ends while references
// are held, or that is still alive holding some once its test has ended,
// fails that test. So every reference taken must be given back by the end of
// the test that took it.
//
// Any thread may take and give references; construction and destruction
// take a mutex and allocate nothing, so fakes may come and go while the fault
// suite counts allocations.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"

class CCountedFake {
public:
    // pszWhat names the fake in a failure: a string that outlives it.
    explicit CCountedFake(const char* pszWhat);
    virtual ~CCountedFake();
    CCountedFake(const CCountedFake&) = delete;
    CCountedFake& operator=(const CCountedFake&) = delete;

    // What AddRef and Release answer.
    ULONG CountAddRef() { return static_cast<ULONG>(++m_cRef); }
    ULONG CountRelease() { return static_cast<ULONG>(--m_cRef); }
    // References held now; negative means too many Releases.
    LONG RefCount() const { return m_cRef.load(); }
    const char* What() const { return m_pszWhat; }

    // For the test main: one line for each fake that ended with references
    // held since the last call, and for each live fake that holds references
    // now (once for each such fake); the list of ended ones starts afresh.
    // Allocates.
    static std::vector<std::string> TakeFaults();

private:
    friend struct CCountedFakeList;

    const char* const m_pszWhat;
    std::atomic<LONG> m_cRef{0};
    CCountedFake* m_pPrev = nullptr;  // the list of live fakes, under its mutex
    CCountedFake* m_pNext = nullptr;
    bool m_bReported = false;  // as alive with references, once; under the list's mutex
};
