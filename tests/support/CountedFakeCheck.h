// After every test, every counted fake of the test kit (testkit/CountedFake.h)
// is back to no references: those the test ended and those still alive. A
// test main installs the check once, after InitGoogleTest.
#pragma once

#include <gtest/gtest.h>

void InstallCountedFakeCheck();
