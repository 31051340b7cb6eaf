// The check that every counted fake is back to no references after each test
// (tests/support/CountedFakeCheck.cpp). The disabled cases break it on
// purpose: tests/testkit/CMakeLists.txt runs them in a program of their own
// and expects each to fail with the check's message.
#include <gtest/gtest.h>

#include "testkit/CountingUnknown.h"

namespace {

TEST(CountedFakeCheck, PassesFakesWhoseReferencesCameBack) {
    CCountingUnknown unknown;
    unknown.AddRef();
    CCountingUnknown* const pKept = new CCountingUnknown;
    pKept->AddRef();
    pKept->Release();
    unknown.Release();
    delete pKept;
}

TEST(CountedFakeCheck, DISABLED_FailsAFakeThatEndsHoldingAReference) {
    CCountingUnknown unknown;
    unknown.AddRef();
}

TEST(CountedFakeCheck, DISABLED_FailsAFakeThatOutlivesItsTestHoldingAReference) {
    static CCountingUnknown* const pLeft = new CCountingUnknown;
    pLeft->AddRef();
}

TEST(CountedFakeCheck, DISABLED_FailsAFakeReleasedOnceTooOften) {
    CCountingUnknown unknown;
    unknown.Release();
}

}  // namespace
