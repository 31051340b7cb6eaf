// The early-return macros and the translation of a throwing allocation into
// an error code, which every layer above uses.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "platform/HResultMacros.h"

namespace {

TEST(HResultMacros, EvaluateTheirArgumentOnce) {
    int cCalls = 0;
    auto failing = [&] {
        ++cCalls;
        return E_OUTOFMEMORY;
    };
    auto succeeding = [&] {
        ++cCalls;
        return S_FALSE;
    };
    auto run = [&](auto fn) -> HRESULT {
        RETURN_IF_FAILED(fn());
        return S_OK;
    };
    EXPECT_EQ(run(failing), E_OUTOFMEMORY);
    EXPECT_EQ(run(succeeding), S_OK);
    EXPECT_EQ(cCalls, 2);

    int cConditions = 0;
    auto check = [&](bool bFail) -> HRESULT {
        RETURN_HR_IF(E_POINTER, (++cConditions, bFail));
        return S_OK;
    };
    EXPECT_EQ(check(true), E_POINTER);
    EXPECT_EQ(check(false), S_OK);
    EXPECT_EQ(cConditions, 2);
}

TEST(CatchOutOfMemory, AnswersTheCallsResultOrTheOutOfMemoryCode) {
    EXPECT_EQ(CatchOutOfMemory([] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(CatchOutOfMemory([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    // Another convention's code, as the registry and creation helpers use.
    EXPECT_EQ(CatchOutOfMemory([]() -> LONG { throw std::bad_alloc(); }, LONG{ERROR_OUTOFMEMORY}),
              ERROR_OUTOFMEMORY);
    EXPECT_FALSE(CatchOutOfMemory([]() -> bool { throw std::bad_alloc(); }, false));
}

TEST(CatchOutOfMemory, LetsOtherExceptionsPass) {
    EXPECT_THROW(CatchOutOfMemory([]() -> HRESULT { throw std::logic_error("not memory"); }),
                 std::logic_error);
}

}  // namespace
