// The native timer resolution calls: they change nothing, but each end must
// match a begin of the same period, and the test hook counts what succeeded.
#include <gtest/gtest.h>

#include "platform/native/TestHooks.h"
#include "platform/platform.h"

namespace {

TEST(NativeTimerPeriod, EndsOnlyWhatBeganAndCountsWhatSucceeded) {
    const KorvoTimerPeriodCalls one = KorvoTestTimerPeriodCalls(1);
    const KorvoTimerPeriodCalls five = KorvoTestTimerPeriodCalls(5);
    EXPECT_EQ(TIMERR_NOERROR, timeBeginPeriod(1));
    EXPECT_EQ(TIMERR_NOERROR, timeBeginPeriod(1));
    EXPECT_EQ(TIMERR_NOCANDO, timeEndPeriod(5)) << "ends a period that never began";
    EXPECT_EQ(TIMERR_NOERROR, timeEndPeriod(1));
    EXPECT_EQ(TIMERR_NOERROR, timeEndPeriod(1));
    EXPECT_EQ(TIMERR_NOCANDO, timeEndPeriod(1)) << "a third end for two begins";
    for (const UINT uPeriod : {0u, 1001u}) {
        SCOPED_TRACE(uPeriod);
        EXPECT_EQ(TIMERR_NOCANDO, timeBeginPeriod(uPeriod));
        EXPECT_EQ(TIMERR_NOCANDO, timeEndPeriod(uPeriod));
    }
    const KorvoTimerPeriodCalls oneAfter = KorvoTestTimerPeriodCalls(1);
    EXPECT_EQ(2, oneAfter.cBegins - one.cBegins);
    EXPECT_EQ(2, oneAfter.cEnds - one.cEnds);
    const KorvoTimerPeriodCalls fiveAfter = KorvoTestTimerPeriodCalls(5);
    EXPECT_EQ(five.cBegins, fiveAfter.cBegins);
    EXPECT_EQ(five.cEnds, fiveAfter.cEnds);
}

}  // namespace
