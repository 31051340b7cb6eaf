#include "CountedFakeCheck.h"

#include "testkit/CountedFake.h"

namespace {

// Ends run in the reverse order of the listeners, so appended after the
// result printer this one runs before it: its failures print with the test.
class CCountedFakeCheck : public ::testing::EmptyTestEventListener {
public:
    void OnTestEnd(const ::testing::TestInfo&) override { Report(); }
    // What ended between tests (a suite's shared fakes), once more at the end.
    void OnTestProgramEnd(const ::testing::UnitTest&) override { Report(); }

private:
    static void Report() {
        for (const std::string& fault : CCountedFake::TakeFaults()) {
            ADD_FAILURE() << "counted fake: " << fault;
        }
    }
};

}  // namespace

void InstallCountedFakeCheck() {
    // The listener list owns the check and deletes it after the run.
    ::testing::UnitTest::GetInstance()->listeners().Append(new CCountedFakeCheck);
}
