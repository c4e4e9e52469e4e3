// The waiting panel's strip: its stepping, and that it runs on the UI loop's timer only
// while started and only with a painter.
#include <gtest/gtest.h>

#include <vector>

#include "run/event_loop.h"
#include "run/wait_strip.h"

namespace stampline::run {
namespace {

TEST(WaitStrip, StepsFromMinus240ByTwoAndWrapsPastZero) {
    ScaledClock clock(0.01);
    EventLoop loop(clock);
    WaitStrip strip(loop);
    std::vector<int> drawn;
    strip.set_painter([&](int x) { drawn.push_back(x); });
    strip.Start();  // the first picture at once
    for (int i = 0; i < 121; ++i) strip.Step();
    strip.Stop();
    ASSERT_EQ(drawn.size(), 122u);
    for (int i = 0; i <= 120; ++i) EXPECT_EQ(drawn[static_cast<std::size_t>(i)], -240 + 2 * i);
    EXPECT_EQ(drawn.back(), -240);  // 0 was drawn, then 2 went back to -240
}

TEST(WaitStrip, RunsOnTheLoopsTimerUntilStopped) {
    ScaledClock clock(0.01);
    EventLoop loop(clock);
    WaitStrip strip(loop);
    int draws = 0;
    strip.set_painter([&](int) { ++draws; });
    strip.Start();
    loop.run_until([&] { return draws >= 5; });  // one at start, then one per interval
    EXPECT_TRUE(loop.timer_active(WaitStripTimerId));
    strip.Stop();
    EXPECT_FALSE(loop.timer_active(WaitStripTimerId));
    const int stopped_at = draws;
    loop.run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(draws, stopped_at);
    // A restart begins at -240 again.
    strip.Start();
    EXPECT_EQ(strip.offset(), -238);
    strip.Stop();
}

TEST(WaitStrip, WithoutPainterItDoesNotRun) {
    ScaledClock clock(0.01);
    EventLoop loop(clock);
    WaitStrip strip(loop);
    strip.Start();
    EXPECT_FALSE(strip.running());
    EXPECT_FALSE(loop.timer_active(WaitStripTimerId));
}

}  // namespace
}  // namespace stampline::run
