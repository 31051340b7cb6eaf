// Linked into a test program through korvo_testkit_com: COM for the main
// thread for the whole run, before the first test and after the last (under
// Wine the memory allocator and other system objects come through
// CoCreateInstance).
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

class CComEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

::testing::Environment* const g_pComEnvironment =
    ::testing::AddGlobalTestEnvironment(new CComEnvironment);

}  // namespace
