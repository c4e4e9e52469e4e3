/*
 * Tests PortTable, the shared store of per-slot records, together with its text lookups for result
 * codes and step statuses. A worker writes only through a SlotTicket from issue(). Issuing again,
 * assign() or revoke_unless_finished() makes older tickets' write, finish and write_report return
 * false and leave the slot alone. finish() marks a slot finished, and after that a revoke changes
 * nothing. Report copies are capped, and snapshots must never show a half-applied write while
 * workers are writing.
 */
#include "run/port_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace stampline::run {
namespace {

TEST(ResultCodes, ShortCodesAndLongTexts) {
    const struct {
        ResultCode code;
        const char* short_code;
        const char* long_text;
    } cases[] = {
        {ResultCode::NoError, "", "No Error"},
        {ResultCode::ModuleCheckFail, "M00", "Flash Module Check Fail"},
        {ResultCode::SataTestFail, "A00", "SATA Interface Test Fail"},
        {ResultCode::FlashTestFail, "B00", "Flash Interface Test Fail"},
        {ResultCode::PreFormatFail, "C00", "Pre-Format Fail"},
        {ResultCode::DownloadFail, "D00", "Download Firmware Fail"},
        {ResultCode::RwTestFail, "E00", "R/W Test Fail"},
        {ResultCode::FormatFail, "F00", "Disk Format Fail"},
        {ResultCode::TimedOut, "T00", "Time Out"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResultShortCode(c.code), c.short_code) << static_cast<int>(c.code);
        EXPECT_EQ(ResultLongText(c.code), c.long_text) << static_cast<int>(c.code);
    }
    // An out-of-range value maps to an empty short code instead of failing.
    EXPECT_EQ(ResultShortCode(static_cast<ResultCode>(9)), "");  // a stray value reads as no code
}

TEST(StepStatusTexts, InTheListAndInTheLog) {
    const struct {
        StepStatus status;
        const char* list;
        const char* log;
    } cases[] = {{StepStatus::Fail, "Fail", "Fail"},
                 {StepStatus::NotRun, "", "----"},
                 {StepStatus::Pass, "Pass", "Pass"},
                 {StepStatus::Running, "Running", "Running"}};
    for (const auto& c : cases) {
        EXPECT_EQ(StatusListText(c.status), c.list) << static_cast<int>(c.status);
        EXPECT_EQ(StatusLogText(c.status), c.log) << static_cast<int>(c.status);
    }
}

TEST(PortTable, RevokedTicketWritesAreDropped) {
    PortTable table;
    const SlotTicket ticket = table.issue(3);
    EXPECT_TRUE(table.write(ticket, [](PortRecord& r) { r.FlashStatus = StepStatus::Running; }));
    // The slot is not finished, so the revoke applies its edit and returns true.
    EXPECT_TRUE(table.revoke_unless_finished(3, [](PortRecord& r) {
        r.FlashStatus = StepStatus::Fail;
        r.Result = ResultCode::TimedOut;
    }));
    EXPECT_FALSE(table.write(ticket, [](PortRecord& r) { r.FlashStatus = StepStatus::Pass; }));
    EXPECT_FALSE(table.finish(ticket, [](PortRecord& r) { r.Overall = 1; }));
    const std::array<std::uint8_t, 4> report{1, 2, 3, 4};
    // The revoked ticket is also refused for reports, so buffer 2 keeps its zero first byte.
    EXPECT_FALSE(table.write_report(ticket, 2, report));
    const PortRecord r = table.snapshot(3);
    EXPECT_EQ(r.FlashStatus, StepStatus::Fail);
    EXPECT_EQ(r.Result, ResultCode::TimedOut);
    // The dropped finish left Overall at its initial 0.
    EXPECT_EQ(r.Overall, 0);
    EXPECT_EQ(table.report(3, 2)[0], 0);
}

TEST(PortTable, TimeOutAfterTheFinalWriteChangesNothing) {
    PortTable table;
    const SlotTicket ticket = table.issue(0);
    EXPECT_TRUE(table.finish(ticket, [](PortRecord& r) { r.Overall = 1; }));
    EXPECT_TRUE(table.finished(0));
    // After a finish, a time-out's revoke is refused and its edit never runs.
    EXPECT_FALSE(table.revoke_unless_finished(0, [](PortRecord& r) { r.Overall = -1; }));
    EXPECT_EQ(table.snapshot(0).Overall, 1);
}

TEST(PortTable, ANewTicketRevokesTheOldOneAndAssignRevokesAll) {
    PortTable table;
    const SlotTicket old_ticket = table.issue(5);
    // A second ticket for the same slot revokes the first.
    const SlotTicket new_ticket = table.issue(5);
    EXPECT_FALSE(table.write(old_ticket, [](PortRecord& r) { r.Progress = 1; }));
    EXPECT_TRUE(table.write(new_ticket, [](PortRecord& r) { r.Progress = 2; }));
    // assign() replaces every record and revokes every ticket, so Progress reads as the zeroed
    // record's 0.
    table.assign(PortRecords{});
    EXPECT_FALSE(table.write(new_ticket, [](PortRecord& r) { r.Progress = 3; }));
    EXPECT_EQ(table.snapshot(5).Progress, 0);
}

TEST(PortTable, ReportCopyKeepsFiveHundredBytes) {
    PortTable table;
    const SlotTicket ticket = table.issue(1);
    std::vector<std::uint8_t> work(65536, 0xAB);
    // Only the first 500 bytes of the 64 KiB work buffer are copied; from byte 500 on, the copy
    // stays zero.
    ASSERT_TRUE(table.write_report(ticket, 0, work));
    const ReportBuffer b = table.report(1, 0);
    EXPECT_EQ(b[499], 0xAB);
    EXPECT_EQ(b[500], 0);
    // Buffer index 8 is out of range, so the write is refused.
    EXPECT_FALSE(table.write_report(ticket, 8, work));
}

TEST(PortTable, ConcurrentWorkersAndSnapshotsStayConsistent) {
    // Each worker keeps Progress and FlashTestValue equal; a torn read would show them apart.
    PortTable table;
    std::vector<SlotTicket> tickets;
    for (int s = 0; s < SlotCount; ++s) tickets.push_back(table.issue(s));
    std::atomic<bool> go{true};
    std::vector<std::jthread> workers;
    for (int s = 0; s < SlotCount; ++s)
        workers.emplace_back([&, s] {
            for (int i = 0; i < 2000; ++i)
                table.write(tickets[static_cast<std::size_t>(s)], [i](PortRecord& r) {
                    r.Progress = i;
                    r.FlashTestValue = static_cast<std::uint32_t>(i);
                });
        });
    int torn = 0;
    for (int round = 0; round < 200; ++round) {
        // snapshot() with no argument returns every slot. A mismatch in any slot counts as one
        // torn read.
        for (const PortRecord& r : table.snapshot())
            if (static_cast<std::uint32_t>(r.Progress) != r.FlashTestValue) ++torn;
        // Each round revokes one slot in turn, writing equal values. After that, that slot's
        // worker writes are dropped.
        table.revoke_unless_finished(round % SlotCount, [](PortRecord& r) {
            r.Progress = 100;
            r.FlashTestValue = 100;
        });
    }
    // Clearing the jthreads joins them before the count is checked.
    workers.clear();
    EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace stampline::run
