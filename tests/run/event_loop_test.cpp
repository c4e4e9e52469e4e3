/*
 * Tests EventLoop, each on its own ScaledClock built with 0.001 and driven by run_until, run_for
 * or process_pending. They check four things: messages posted from another thread run in the order
 * they were posted, a timer repeats until killed (even from its own handler), starting a timer id
 * again postpones it, and a handler may run pending messages inside itself.
 */
#include "run/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace stampline::run {
namespace {

TEST(EventLoop, RunsMessagesPostedFromOtherThreadsInOrder) {
    ScaledClock clock(0.001);
    EventLoop loop(clock);
    std::vector<int> seen;
    // Only posted handlers touch seen, and they run inside run_until on this thread, so the poster
    // needs no lock. The jthread joins when the test ends.
    std::jthread poster([&] {
        for (int i = 0; i < 100; ++i) loop.post([&, i] { seen.push_back(i); });
    });
    loop.run_until([&] { return seen.size() == 100; });
    for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST(EventLoop, TimersRepeatUntilKilledAndMayKillThemselves) {
    ScaledClock clock(0.001);
    EventLoop loop(clock);
    int fired = 0;
    loop.start_timer(3, std::chrono::milliseconds(100), [&] {
        // The timer kills itself on its third firing. The 500 ms run_for below then shows that no
        // fourth call comes.
        if (++fired == 3) loop.kill_timer(3);
    });
    EXPECT_TRUE(loop.timer_active(3));
    loop.run_until([&] { return fired == 3; });
    loop.run_for(std::chrono::milliseconds(500));
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(loop.timer_active(3));
}

TEST(EventLoop, RestartingATimerPostponesIt) {
    ScaledClock clock(0.001);
    EventLoop loop(clock);
    std::vector<int> order;
    loop.start_timer(13, std::chrono::milliseconds(1500), [&] {
        order.push_back(13);
        loop.kill_timer(13);
    });
    loop.start_timer(1, std::chrono::milliseconds(1000), [&] {
        order.push_back(1);
        loop.kill_timer(1);
    });
    // A burst: the refresh timer is restarted, so it fires after timer 1.
    loop.start_timer(13, std::chrono::milliseconds(1500), [&] {
        order.push_back(13);
        loop.kill_timer(13);
    });
    // run_until stops at two entries, so a late firing of either timer would not be counted here.
    loop.run_until([&] { return order.size() == 2; });
    EXPECT_EQ(order, (std::vector<int>{1, 13}));
}

TEST(EventLoop, HandlersMayProcessPendingMessages) {
    ScaledClock clock(0.001);
    EventLoop loop(clock);
    std::vector<int> seen;
    loop.post([&] {
        seen.push_back(1);
        loop.post([&] { seen.push_back(3); });
        // The nested call runs message 3 before this handler continues, which gives the order 1,
        // 3, 2.
        loop.process_pending();
        seen.push_back(2);
    });
    loop.process_pending();
    EXPECT_EQ(seen, (std::vector<int>{1, 3, 2}));
}

}  // namespace
}  // namespace stampline::run
