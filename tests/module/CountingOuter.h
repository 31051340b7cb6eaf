// The outer object of the aggregation tests, shared by the suites that drive
// a class factory: the test kit's counting IUnknown, which counts the
// references an inner object forwards to it and answers only IUnknown
// itself. Lives on the stack; Release never deletes.
#pragma once

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "testkit/CountingUnknown.h"

using CCountingOuter = CCountingUnknown;

// A value no out-parameter holds by chance: a call that must clear its
// out-parameter on failure is seen to do so.
inline void* const kPoison = reinterpret_cast<void*>(static_cast<ULONG_PTR>(0x5a5a5a5a));

// Creates an object of pFactory's class aggregated by outer; *ppInner is its
// inner unknown (one reference), which is not the outer object. Fatal
// failures: wrap the call in ASSERT_NO_FATAL_FAILURE.
inline void CreateAggregated(IClassFactory* pFactory, CCountingOuter& outer, IUnknown** ppInner) {
    ASSERT_EQ(S_OK,
              pFactory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(ppInner)));
    ASSERT_NE(nullptr, *ppInner);
    EXPECT_NE(static_cast<IUnknown*>(&outer), *ppInner);
}

// pInterface, one interface of the inner object and the only reference taken
// on it, delegates: its AddRef went to outer, and its IUnknown is outer.
// Fatal failures: wrap the call in ASSERT_NO_FATAL_FAILURE.
inline void ExpectOuterIdentity(IUnknown* pInterface, CCountingOuter& outer) {
    EXPECT_EQ(1, outer.RefCount());
    IUnknown* pIdentity = nullptr;
    ASSERT_EQ(S_OK, pInterface->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&pIdentity)));
    EXPECT_EQ(static_cast<IUnknown*>(&outer), pIdentity);
    pIdentity->Release();
}
