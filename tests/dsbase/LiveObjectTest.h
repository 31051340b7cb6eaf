// CLiveObjectTest: the fixture base of the base-class tests. The module's
// live-object count is back where it started when a test ends, so a leaked
// pin or filter fails the test that leaked it.
#pragma once

#include <gtest/gtest.h>

#include "dsbase/Unknown.h"
#include "platform/platform.h"

namespace dsbase_test {

class CLiveObjectTest : public ::testing::Test {
protected:
    void SetUp() override { m_cObjectsAtStart = CBaseObject::ObjectsActive(); }
    void TearDown() override {
        EXPECT_EQ(CBaseObject::ObjectsActive(), m_cObjectsAtStart) << "objects leaked";
    }

private:
    LONG m_cObjectsAtStart = 0;
};

}  // namespace dsbase_test
