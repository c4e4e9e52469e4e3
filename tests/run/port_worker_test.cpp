/*
 * Tests RunPortWorker, which takes one slot through its enabled test steps. It calls operations on
 * a Steps object (here FakeSteps), waits through a Clock and watches a stop token. Results go into
 * PortTable through the slot's ticket, and PortEvents is posted along the way. Harness prepares
 * slot 4 as an identified drive and issues its ticket. A test may swap the steps or the clock
 * before calling run(). The checks cover step order, progress at each post, how a failure marks
 * later steps, which reports are kept, time-outs, rebuild mode and bridge preparation.
 */
#include "run/port_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "run/fake_steps.h"

namespace stampline::run {
namespace {

// Counts refresh posts and notes the end post. It can also sample the slot's Progress at each
// post.
class CountingEvents : public PortEvents {
public:
    void PortRefresh(int slot) override {
        ++refreshes;
        note(slot);
    }
    void PortEnded(int slot) override {
        ended = true;
        note(slot);
    }
    std::atomic<int> refreshes{0};
    std::atomic<bool> ended{false};
    // When set (single-threaded tests only): the slot's Progress at every post.
    const PortTable* table = nullptr;
    std::vector<int> progress;

private:
    void note(int slot) {
        // Reads a fresh snapshot at the moment of each post, so the list shows what a UI thread
        // would see then.
        if (table) progress.push_back(table->snapshot(slot).Progress);
    }
};

// One flag per step in list order: module check, SATA, flash, pre-format, download, R/W and
// format.
TestItems AllItems() { return {true, true, true, true, true, true, true}; }

struct Harness {
    explicit Harness(TestItems items, bool rebuild = false) {
        start.items = items;
        start.RebuildMode = rebuild;
        start.Port = 4;
        start.Settings.SerialNum = "000000001234";
        start.options.DiskLabel = "SSD Disk";
        PortRecords records{};
        records[4].Present = records[4].Identified = 1;
        records[4].BridgeType = 1;
        // assign() comes before issue(), because assign revokes every ticket issued earlier.
        table.assign(records);
        ticket = table.issue(4);
        // The fake gets the same stop token as the worker, so a stop request reaches an operation
        // that hangs.
        steps = std::make_unique<FakeSteps>(stop.get_token());
    }
    void run() { RunPortWorker(start, table, ticket, *steps, *use_clock, stop.get_token(), events); }
    PortRecord record() const { return table.snapshot(4); }

    WorkerStart start;
    PortTable table;
    SlotTicket ticket;
    StopSource stop;
    ScaledClock clock{0.00001};
    // run() uses this pointer, so a test can point it at another clock before running.
    Clock* use_clock = &clock;
    CountingEvents events;
    std::unique_ptr<FakeSteps> steps;
};

TEST(PortWorker, AllStepsPassInTheirFixedOrder) {
    Harness h(AllItems());
    h.start.options.EraseEarlyBad = true;
    h.start.options.RecoverCodeBlock = true;
    // The fake finds the volume on its 30th look.
    h.steps->letter_found_on_try = 30;  // the volume shows up after 30 s
    h.run();
    EXPECT_EQ(h.steps->calls,
              (std::vector<std::string>{"FlashModuleCheck", "SataInterfaceTest", "FlashInterfaceTest",
                                        "CheckDefectTableErase", "PreFormat", "RecoverCodeBlock", "DownloadFirmware",
                                        "ReadWriteTest", "WaitFirmwareReady", "PrepareBootRecord", "FindDriveLetter",
                                        "FormatDrive"}));
    const PortRecord r = h.record();
    for (StepStatus s : {r.ModuleStatus, r.SataStatus, r.FlashStatus, r.PreFormatStatus, r.DownloadStatus, r.RwStatus,
                         r.FormatStatus})
        EXPECT_EQ(s, StepStatus::Pass);
    EXPECT_EQ(r.Overall, 1);
    EXPECT_EQ(r.YieldPending, 1);
    EXPECT_EQ(r.Progress, 100);
    EXPECT_EQ(r.Result, ResultCode::NoError);
    // The flash test ran, but the value was reset before the pre-format started.
    EXPECT_EQ(r.FlashTestValue, 0u);  // cleared again before pre-format
    EXPECT_EQ(r.FlashTestFlag, 1);
    EXPECT_EQ(r.VolumePath, "/dev/fake1");
    EXPECT_EQ(h.steps->serial_seen, "000000001234");
    EXPECT_EQ(h.steps->label_seen, "SSD Disk");
    EXPECT_TRUE(h.events.ended);
    // One refresh at the start plus one per enabled step.
    EXPECT_EQ(h.events.refreshes, 8);  // the start and each of the seven steps
}

TEST(PortWorker, ProgressAtEveryPost) {
    struct Case {
        const char* name;
        TestItems items;
        std::set<std::string> failing;
        std::vector<int> progress;  // at each refresh, then at the end
    };
    // Progress starts at 5 and rises by 10 per step to 65, and the end post shows 100. A failed
    // module check ends the run with no step post. A failed download still gives one post for each
    // later step.
    const Case cases[] = {
        {"every step", AllItems(), {}, {5, 5, 15, 25, 35, 45, 55, 65, 100}},
        {"format only", {false, false, false, false, false, false, true}, {}, {5, 65, 100}},
        {"module check fails", AllItems(), {"FlashModuleCheck"}, {5, 100}},
        {"download fails", AllItems(), {"DownloadFirmware"}, {5, 5, 15, 25, 35, 45, 55, 65, 100}},
    };
    for (const Case& c : cases) {
        Harness h(c.items);
        h.events.table = &h.table;
        h.steps->failing = c.failing;
        h.run();
        EXPECT_EQ(h.events.progress, c.progress) << c.name;
    }
}

TEST(PortWorker, FailedModuleCheckEndsAtOnce) {
    Harness h(AllItems());
    h.steps->failing = {"FlashModuleCheck"};
    h.run();
    EXPECT_EQ(h.steps->calls, std::vector<std::string>{"FlashModuleCheck"});
    const PortRecord r = h.record();
    EXPECT_EQ(r.ModuleStatus, StepStatus::Fail);
    for (StepStatus s : {r.SataStatus, r.FlashStatus, r.PreFormatStatus, r.DownloadStatus, r.RwStatus, r.FormatStatus})
        EXPECT_EQ(s, StepStatus::NotRun);
    EXPECT_EQ(r.Result, ResultCode::ModuleCheckFail);
    EXPECT_EQ(r.Overall, -1);
    EXPECT_EQ(r.YieldPending, -1);
    EXPECT_EQ(r.Progress, 100);
    // The module check's report is copied into buffer 0.
    EXPECT_EQ(h.table.report(4, 0)[0], 0x4D);
    // Finished means a later revoke_unless_finished is refused.
    EXPECT_TRUE(h.table.finished(4));  // a later time-out changes nothing
}

TEST(PortWorker, AFailureMarksEveryLaterEnabledStepWithoutRunningIt) {
    struct Case {
        const char* name;
        TestItems items;
        bool recover;
        std::set<std::string> failing;
        std::vector<std::string> calls;
        ResultCode code;
        std::array<StepStatus, 7> statuses;  // list order
        int report_index;                    // -1: none copied
    };
    using S = StepStatus;
    // Buffers 0 to 3 belong to the module, SATA, flash and pre-format steps; the other steps copy
    // none. Enabled steps after the failure are marked Fail without being called. RecoverCodeBlock
    // still runs after a failed flash test. A boot-record failure counts as a format failure.
    const Case cases[] = {
        {"download fails, format not attempted", {false, false, false, false, true, false, true}, false,
         {"DownloadFirmware"}, {"DownloadFirmware"}, ResultCode::DownloadFail,
         {S::NotRun, S::NotRun, S::NotRun, S::NotRun, S::Fail, S::NotRun, S::Fail}, -1},
        {"flash test fails, code block still recovered", AllItems(), true, {"FlashInterfaceTest"},
         {"FlashModuleCheck", "SataInterfaceTest", "FlashInterfaceTest", "RecoverCodeBlock"}, ResultCode::FlashTestFail,
         {S::Pass, S::Pass, S::Fail, S::Fail, S::Fail, S::Fail, S::Fail}, 2},
        {"SATA test fails", AllItems(), false, {"SataInterfaceTest"}, {"FlashModuleCheck", "SataInterfaceTest"},
         ResultCode::SataTestFail, {S::Pass, S::Fail, S::Fail, S::Fail, S::Fail, S::Fail, S::Fail}, 1},
        {"pre-format fails", {false, false, false, true, true, true, false}, false, {"PreFormat"}, {"PreFormat"},
         ResultCode::PreFormatFail, {S::NotRun, S::NotRun, S::NotRun, S::Fail, S::Fail, S::Fail, S::NotRun}, 3},
        {"R/W fails", {false, false, false, false, false, true, true}, false, {"ReadWriteTest"}, {"ReadWriteTest"},
         ResultCode::RwTestFail, {S::NotRun, S::NotRun, S::NotRun, S::NotRun, S::NotRun, S::Fail, S::Fail}, -1},
        {"boot record fails", {false, false, false, false, false, false, true}, false, {"PrepareBootRecord"},
         {"WaitFirmwareReady", "PrepareBootRecord"}, ResultCode::FormatFail,
         {S::NotRun, S::NotRun, S::NotRun, S::NotRun, S::NotRun, S::NotRun, S::Fail}, -1},
        {"format fails", {false, false, false, false, false, false, true}, false, {"FormatDrive"},
         {"WaitFirmwareReady", "PrepareBootRecord", "FindDriveLetter", "FormatDrive"}, ResultCode::FormatFail,
         {S::NotRun, S::NotRun, S::NotRun, S::NotRun, S::NotRun, S::NotRun, S::Fail}, -1},
    };
    for (const Case& c : cases) {
        Harness h(c.items);
        h.start.options.RecoverCodeBlock = c.recover;
        h.steps->failing = c.failing;
        h.run();
        const PortRecord r = h.record();
        EXPECT_EQ(h.steps->calls, c.calls) << c.name;
        EXPECT_EQ(r.Result, c.code) << c.name;
        EXPECT_EQ((std::array<StepStatus, 7>{r.ModuleStatus, r.SataStatus, r.FlashStatus, r.PreFormatStatus,
                                             r.DownloadStatus, r.RwStatus, r.FormatStatus}),
                  c.statuses)
            << c.name;
        EXPECT_EQ(r.Overall, -1) << c.name;
        EXPECT_EQ(r.Progress, 100) << c.name;
        // At most one buffer may have a nonzero first byte, and it must be the expected one.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(h.table.report(4, static_cast<std::size_t>(i))[0] != 0, i == c.report_index) << c.name << " " << i;
    }
}

// Steps whose failure comes with the reason the drive's latest command failed.
class FailingCommandSteps : public FakeSteps {
public:
    using FakeSteps::FakeSteps;
    // Returned for every StepFailed call. asked logs which step codes the worker asked about.
    std::optional<device::CommandFailure> reason;
    std::vector<ResultCode> asked;
    std::optional<device::CommandFailure> StepFailed(ResultCode step) override {
        asked.push_back(step);
        return reason;
    }
};

// The first failed step keeps its code and records why its command failed. A drive that
// stopped answering sent no report, so none is kept; a drive that refused a command did
// answer, and its report is kept.
TEST(PortWorker, FirstFailureRecordsTheReasonAndKeepsOnlyReportsTheDriveSent) {
    struct Case {
        const char* name;
        std::string failing;
        std::optional<device::FailureKind> kind;
        ResultCode code;
        int report_index;  // the buffer expected to hold a copy, -1 none
    };
    const Case cases[] = {
        {"flash test, drive gone", "FlashInterfaceTest", device::FailureKind::NoDevice, ResultCode::FlashTestFail, -1},
        {"flash test, refused", "FlashInterfaceTest", device::FailureKind::CheckCondition, ResultCode::FlashTestFail, 2},
        {"flash test, answered", "FlashInterfaceTest", std::nullopt, ResultCode::FlashTestFail, 2},
        {"module check, time-out", "FlashModuleCheck", device::FailureKind::TimeOut, ResultCode::ModuleCheckFail, -1},
        {"download, link broke", "DownloadFirmware", device::FailureKind::TransportError, ResultCode::DownloadFail, -1},
    };
    for (const Case& c : cases) {
        Harness h(AllItems());
        // This replaces the Harness fake before run(). The raw pointer keeps access to the derived
        // fields after the move.
        auto steps = std::make_unique<FailingCommandSteps>(h.stop.get_token());
        steps->failing = {c.failing};
        if (c.kind) {
            steps->reason.emplace();
            steps->reason->kind = *c.kind;
        }
        auto* fake = steps.get();
        h.steps = std::move(steps);
        h.run();
        const PortRecord r = h.record();
        EXPECT_EQ(r.Result, c.code) << c.name;
        EXPECT_EQ(r.Overall, -1) << c.name;
        EXPECT_EQ(fake->asked, std::vector<ResultCode>{c.code}) << c.name << ": asked once, for the first failure";
        ASSERT_EQ(r.FailureReason.has_value(), c.kind.has_value()) << c.name;
        if (c.kind) {
            EXPECT_EQ(r.FailureReason->kind, *c.kind) << c.name;
        }
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(h.table.report(4, static_cast<std::size_t>(i))[0] != 0, i == c.report_index) << c.name << " " << i;
    }
}

TEST(PortWorker, AnOperationThatThrowsFailsItsStepOnly) {
    Harness h(AllItems());
    // The exception is expected to fail only ReadWriteTest and the steps after it. The worker
    // still ends and posts its end event.
    h.steps->throwing = {"ReadWriteTest"};
    h.run();
    const PortRecord r = h.record();
    EXPECT_EQ(r.DownloadStatus, StepStatus::Pass);
    EXPECT_EQ(r.RwStatus, StepStatus::Fail);
    EXPECT_EQ(r.FormatStatus, StepStatus::Fail);
    EXPECT_EQ(r.Result, ResultCode::RwTestFail);
    EXPECT_EQ(r.Overall, -1);
    EXPECT_TRUE(h.events.ended);
}

// Enters every wait of the worker into the fake's call list, between the operations.
class WaitRecordingClock : public ScaledClock {
public:
    // Waits go into the same list as the fake's calls, so the order of operations and pauses can
    // be checked together. The list must outlive the clock.
    explicit WaitRecordingClock(std::vector<std::string>& calls) : ScaledClock(0.00001), calls_(calls) {}
    bool sleep_for(std::chrono::milliseconds duration, StopToken stop) override {
        calls_.push_back("wait " + std::to_string(duration.count()));
        return ScaledClock::sleep_for(duration, std::move(stop));
    }

private:
    std::vector<std::string>& calls_;
};

TEST(PortWorker, EachLookForTheVolumeFollowsAOneSecondPause) {
    Harness h({false, false, false, false, false, false, true});
    WaitRecordingClock clock(h.steps->calls);
    h.use_clock = &clock;
    h.steps->letter_found_on_try = 3;
    h.run();
    // Three looks, each after a 1000 ms wait. letter_tries counts the looks, while the call list
    // shows FindDriveLetter once.
    EXPECT_EQ(h.steps->calls,
              (std::vector<std::string>{"WaitFirmwareReady", "PrepareBootRecord", "wait 1000", "wait 1000", "wait 1000",
                                        "FindDriveLetter", "FormatDrive"}));
    EXPECT_EQ(h.steps->letter_tries, 3);
    EXPECT_EQ(h.record().FormatStatus, StepStatus::Pass);
}

TEST(PortWorker, VolumeThatNeverAppearsFailsTheFormatAfter101Tries) {
    Harness h({false, false, false, false, false, false, true});
    // 0 means the volume is never found.
    h.steps->letter_found_on_try = 0;
    h.run();
    // 101 looks are made, then the format fails.
    EXPECT_EQ(h.steps->letter_tries, 101);
    EXPECT_EQ(h.record().FormatStatus, StepStatus::Fail);
    EXPECT_EQ(h.record().Result, ResultCode::FormatFail);
}

TEST(PortWorker, RebuildModeAndItsCloseOption) {
    struct Case {
        bool rebuild_ok;
        bool close_after;
        int overall;
    };
    // Rebuild mode runs only the module check and RebuildBadBlockMark. A failed rebuild gives
    // Overall -1, unless CloseAfterRebuild is set, in which case it is 1 anyway.
    for (const Case c : {Case{true, false, 1}, Case{false, false, -1}, Case{false, true, 1}}) {
        Harness h(AllItems(), true);
        h.start.options.CloseAfterRebuild = c.close_after;
        if (!c.rebuild_ok) h.steps->failing = {"RebuildBadBlockMark"};
        h.run();
        EXPECT_EQ(h.steps->calls, (std::vector<std::string>{"FlashModuleCheck", "RebuildBadBlockMark"}));
        const PortRecord r = h.record();
        EXPECT_EQ(r.Overall, c.overall);
        EXPECT_EQ(r.ModuleStatus, StepStatus::Pass);
        EXPECT_EQ(r.SataStatus, StepStatus::NotRun);
        EXPECT_EQ(r.FormatStatus, StepStatus::NotRun);
        EXPECT_EQ(r.Progress, 100);
    }
}

TEST(PortWorker, BridgeTypeSevenIsPreparedFirst) {
    Harness h({false, false, false, false, false, false, false});
    h.table.update(4, [](PortRecord& r) { r.BridgeType = 7; });
    // A new ticket is taken after the record edit, and the run uses that one.
    h.ticket = h.table.issue(4);
    h.run();
    // With bridge type 7 and every step off, only the bridge preparation runs, and the run passes.
    EXPECT_EQ(h.steps->calls, std::vector<std::string>{"PrepareBridge"});
    EXPECT_EQ(h.record().Overall, 1);
}

TEST(PortWorker, TimedOutWorkerLeavesAndNeverWritesAgain) {
    TestItems items = AllItems();
    items.EnSataTest = false;
    Harness h(items);
    h.steps->hang_in = "FlashInterfaceTest";
    // Runs the worker on its own thread, so this thread can act as the time-out handler while the
    // worker is blocked.
    std::jthread worker([&] { h.run(); });
    while (!h.steps->hanging) std::this_thread::yield();
    // What the time-out handler does on the UI thread.
    ASSERT_TRUE(h.table.revoke_unless_finished(4, [&](PortRecord& r) { MarkTimedOut(r, items); }));
    // The stop request releases the hanging fake. Its later writes go through the revoked ticket
    // and are dropped.
    h.stop.request_stop();
    worker.join();
    EXPECT_TRUE(h.events.ended);
    const PortRecord r = h.record();
    EXPECT_EQ(r.ModuleStatus, StepStatus::Pass);
    // SATA was switched off, so it stays NotRun.
    EXPECT_EQ(r.SataStatus, StepStatus::NotRun);
    for (StepStatus s : {r.FlashStatus, r.PreFormatStatus, r.DownloadStatus, r.RwStatus, r.FormatStatus})
        EXPECT_EQ(s, StepStatus::Fail);
    EXPECT_EQ(r.Result, ResultCode::TimedOut);
    EXPECT_EQ(r.Overall, -1);
    EXPECT_EQ(r.YieldPending, -1);
    EXPECT_EQ(r.FlashTestValue, 0u);  // the fake's outputs never reached the slot
    EXPECT_EQ(h.steps->calls.back(), "FlashInterfaceTest");
}

TEST(PortWorker, TimeOutMarksFromTheRunningEnabledStep) {
    PortRecord r;
    r.ModuleStatus = StepStatus::Pass;
    r.DownloadStatus = StepStatus::Running;
    TestItems items{true, false, false, false, true, false, true};
    // The running step and every later enabled step become Fail. Disabled steps and steps that
    // already passed keep their status.
    MarkTimedOut(r, items);
    EXPECT_EQ(r.ModuleStatus, StepStatus::Pass);
    EXPECT_EQ(r.DownloadStatus, StepStatus::Fail);
    EXPECT_EQ(r.RwStatus, StepStatus::NotRun);  // switched off
    EXPECT_EQ(r.FormatStatus, StepStatus::Fail);
    EXPECT_EQ(r.Result, ResultCode::TimedOut);

    PortRecord between;  // between two steps nothing is running: statuses stay
    between.ModuleStatus = StepStatus::Pass;
    // With no step running, no status changes. The run is still set to Overall -1 and Progress
    // 100.
    MarkTimedOut(between, items);
    EXPECT_EQ(between.DownloadStatus, StepStatus::NotRun);
    EXPECT_EQ(between.Overall, -1);
    EXPECT_EQ(between.Progress, 100);
}

}  // namespace
}  // namespace stampline::run
