// What a window lets the operator use, and how START and closing are sequenced: the rules
// both windows take from here, on the emulated station.
#include <gtest/gtest.h>

#include <optional>

#include "run/window_controls.h"
#include "support/station_test.h"

namespace stampline::run {
namespace {

class WindowControlsTest : public test::StationTest {};

// The workers are at their first step (the close question is about them).
// A drive is at work: one of its steps shows "Running" (whichever step the list's refresh
// happens to catch on a loaded machine).
bool DrivesRunning(const MainForm& form) {
    if (!form.RunInProgress() || !form.list().has_rows()) return false;
    for (const auto& row : form.list().rows())
        for (const auto& step : row.steps)
            if (step == "Running") return true;
    return false;
}

bool AnyUsable(const WindowControls& c) {
    bool any = c.execute || c.list || c.refresh || c.reset || c.side_panel;
    for (bool page : c.pages) any = any || page;
    return any;
}

TEST_P(WindowControlsTest, DuringARunOnlyCloseIsUsable) {
    build(2);
    MainForm& form = open();
    const WindowControls idle = WindowControlsOf(form);
    EXPECT_TRUE(idle.execute && idle.list && idle.refresh && idle.reset && idle.side_panel);
    for (bool page : idle.pages) EXPECT_TRUE(page);

    std::optional<WindowControls> during;
    form.set_change_observer([&] {
        if (form.RunInProgress() && !during) during = WindowControlsOf(form);
    });
    form.ExecuteBtnClick();
    ASSERT_TRUE(during.has_value());
    EXPECT_FALSE(AnyUsable(*during));
    EXPECT_TRUE(WindowControlsOf(form).execute);
}

TEST_P(WindowControlsTest, TheLockShutsThePagesButNotTheRun) {
    build(1);
    setting("Setting", "MPVersion", "1");
    const WindowControls locked = WindowControlsOf(open());
    for (bool page : locked.pages) EXPECT_FALSE(page);
    EXPECT_TRUE(locked.execute && locked.side_panel);
}

TEST_P(WindowControlsTest, ACloseDuringStartStopsTheRunAndTakesEffectOnceStartReturned) {
    build(2);
    MainForm& form = open();
    StartAndClose sequence(form);
    op.yes_no_answers = {true};  // "2 drives are still running. Stop them and close?"
    // The window's close arrives as a message of its own while START serves the loop.
    std::optional<bool> closed_at_once;
    bool asked = false;
    form.set_change_observer([&] {
        if (!DrivesRunning(form) || asked) return;
        asked = true;
        loop.post([&] { closed_at_once = sequence.Close(); });
    });
    const bool close_now = sequence.Start([&] { form.ExecuteBtnClick(); });
    ASSERT_TRUE(closed_at_once.has_value());
    EXPECT_FALSE(*closed_at_once);  // the window stays while START serves the loop
    EXPECT_TRUE(close_now);         // and closes once it returned
    EXPECT_FALSE(sequence.close_deferred());
    EXPECT_TRUE(form.close_requested());
    // A close repeated with nothing left to stop (a window repeats it after each redraw)
    // signals no change: the redraw that answers a change would repeat it for ever.
    int changes = 0;
    form.set_change_observer([&] { ++changes; });
    form.Close();
    EXPECT_EQ(changes, 0);
    // Without a run a close is immediate.
    EXPECT_TRUE(sequence.Close());
}

TEST_P(WindowControlsTest, ACloseTheOperatorDeclinesLeavesTheRunGoing) {
    build(2);
    MainForm& form = open();
    StartAndClose sequence(form);
    op.yes_no_answers = {false};
    std::optional<bool> closed_at_once;
    bool asked = false;
    form.set_change_observer([&] {
        if (!DrivesRunning(form) || asked) return;
        asked = true;
        loop.post([&] { closed_at_once = sequence.Close(); });
    });
    EXPECT_FALSE(sequence.Start([&] { form.ExecuteBtnClick(); }));
    ASSERT_TRUE(closed_at_once.has_value());
    EXPECT_FALSE(*closed_at_once);
    EXPECT_FALSE(form.close_requested());
    EXPECT_EQ(form.last_start(), StartOutcome::Ran);
}

// Closing while the window rescans the drives (Refresh, or the rescan after a device
// change): the rescan stops at its next command and the window closes once it ended,
// instead of the close being lost.
TEST_P(WindowControlsTest, ACloseDuringARescanTakesEffectOnceTheRescanEnded) {
    build(2);
    MainForm& form = open();
    StartAndClose sequence(form);
    std::optional<bool> closed_at_once;
    int closes_after = 0;
    bool posted = false;
    form.set_change_observer([&] {
        if (form.Busy() && !posted) {
            posted = true;
            loop.post([&] { closed_at_once = sequence.Close(); });
        }
        if (sequence.AfterSync()) ++closes_after;
    });
    form.RefreshBtnClick();
    ASSERT_TRUE(closed_at_once.has_value());
    EXPECT_FALSE(*closed_at_once);  // the rescan's nested loop is still on the stack
    EXPECT_EQ(closes_after, 1);
    EXPECT_FALSE(sequence.close_deferred());
    EXPECT_TRUE(sequence.Close());
}

// A close while START still looks for the drives: nothing is asked (no drive is at work),
// no drive starts and no serial number is handed out; the window closes once START returned.
TEST_P(WindowControlsTest, ACloseWhileStartScansStartsNoDrive) {
    build(2);
    MainForm& form = open();
    StartAndClose sequence(form);
    const std::string serial_before = form.form().ini.SerialNum;
    std::optional<bool> closed_at_once;
    bool posted = false;
    form.set_change_observer([&] {
        if (form.RunInProgress() && form.Busy() && !posted) {
            posted = true;
            loop.post([&] { closed_at_once = sequence.Close(); });
        }
    });
    EXPECT_TRUE(sequence.Start([&] { form.ExecuteBtnClick(); }));
    ASSERT_TRUE(closed_at_once.has_value());
    EXPECT_FALSE(*closed_at_once);
    EXPECT_NE(form.last_start(), StartOutcome::Ran);
    EXPECT_EQ(form.form().ini.SerialNum, serial_before);
    for (const auto& row : form.list().rows())
        for (const auto& step : row.steps) EXPECT_TRUE(step.empty()) << step;
}

INSTANTIATE_TEST_SUITE_P(Programs, WindowControlsTest, ::testing::Values(Flavor::Sata, Flavor::Usb),
                         [](const auto& info) { return info.param == Flavor::Sata ? "Sata" : "Usb"; });

}  // namespace
}  // namespace stampline::run
