// The watchdog's decision: fed only while both worker loops keep cycling.
#include <gtest/gtest.h>

#include "processor/frame/service_watch.h"

using qx::frame::StallCheck;
using namespace std::chrono_literals;

TEST(StallCheck, AliveWhileBothLoopsMoveStalledWhenEitherStands) {
    StallCheck check(15s);
    auto t0 = StallCheck::Clock::time_point{} + 1000s;
    EXPECT_TRUE(check.Alive(t0, 0, 0)) << "the first look starts the clock";
    EXPECT_TRUE(check.Alive(t0 + 5s, 5, 5));
    // The registry's 10 s wait on the QXT thread is no stall.
    EXPECT_TRUE(check.Alive(t0 + 15s, 15, 5));
    EXPECT_FALSE(check.Alive(t0 + 21s, 21, 5)) << "the QXT driver stood for 16 s";
    EXPECT_TRUE(check.Alive(t0 + 22s, 22, 6)) << "and is alive again once it moves";
    EXPECT_TRUE(check.Alive(t0 + 37s, 22, 21));
    EXPECT_FALSE(check.Alive(t0 + 38s, 22, 22)) << "the distributor stood for 16 s";
}
