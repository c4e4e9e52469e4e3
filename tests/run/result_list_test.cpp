/*
 * Checks how port records become the rows, cell colours, overall progress and yield counts of the
 * result list, and which dialog a double click opens. MakeRow turns one record into the texts of a
 * row. ResultListModel::Refresh reads a PortTable, folds each identified slot's pending yield into
 * the counters and clears it. Click selects a row, and DoubleClick later resolves that selection
 * against the table.
 */
#include "run/result_list.h"

#include <gtest/gtest.h>

namespace stampline::run {
namespace {

// An identified drive with a fixed capacity of 30533 MiB; the row shows this capacity while no
// serial number is known.
PortRecord Identified(int progress = 0) {
    PortRecord r;
    r.Present = r.Identified = 1;
    r.CapacityMiB = 30533;
    r.Progress = progress;
    return r;
}

TEST(ResultList, RowsForEachKindOfSlot) {
    PortRecords records{};
    records[0] = Identified();                    // refreshed, no run yet
    records[1].Present = 1;                       // attached, not ours
    records[2] = Identified();
    records[2].SerialNumber = "000000001234";
    records[2].ModuleStatus = StepStatus::Fail;
    records[2].Overall = -1;
    records[2].Result = ResultCode::ModuleCheckFail;
    records[3] = Identified();
    records[3].SerialNumber = "000000001235";
    records[3].FlashStatus = StepStatus::Running;
    records[3].ModuleStatus = records[3].SataStatus = StepStatus::Pass;
    records[4] = Identified();
    records[4].SerialNumber = "S";
    records[4].Overall = -1;
    records[4].Result = ResultCode::TimedOut;
    records[4].FlashStatus = records[4].PreFormatStatus = StepStatus::Fail;

    ResultRow rows[6];
    // Rows are built for slots 0 to 5, and the slot number a row carries is one higher, so
    // rows[5].slot is 6.
    for (int s = 0; s < 6; ++s) rows[s] = MakeRow(s, records[static_cast<std::size_t>(s)]);
    EXPECT_EQ(rows[0].connect, "YES");
    EXPECT_EQ(rows[0].serial, "30533 MB");
    EXPECT_EQ(rows[0].status, "");
    // A present drive that is not identified is marked Not VT and shows neither serial number nor
    // capacity.
    EXPECT_EQ(rows[1].connect, "Not VT");
    EXPECT_EQ(rows[1].serial, "");
    // Step cells show Pass, Fail or Running and leave steps that never ran empty. A failed drive's
    // status shows Fail with its result code's tag in parentheses, while a running drive's status
    // stays empty.
    EXPECT_EQ(rows[2].steps, (std::array<std::string, 7>{"Fail", "", "", "", "", "", ""}));
    EXPECT_EQ(rows[2].status, "Fail (M00)");
    EXPECT_EQ(rows[3].steps, (std::array<std::string, 7>{"Pass", "Pass", "Running", "", "", "", ""}));
    EXPECT_EQ(rows[3].status, "");
    EXPECT_EQ(rows[4].steps, (std::array<std::string, 7>{"", "", "Fail", "Fail", "", "", ""}));
    EXPECT_EQ(rows[4].status, "Fail (T00)");
    EXPECT_EQ(rows[5].slot, 6);
    EXPECT_EQ(rows[5].connect, "");
}

TEST(ResultList, CellColours) {
    // Any text containing Fail is red and bold, even next to Pass. Pass alone is blue and bold;
    // everything else is black.
    EXPECT_EQ(CellColourOf("Fail (T00)"), CellColour::RedBold);
    EXPECT_EQ(CellColourOf("Fail"), CellColour::RedBold);
    EXPECT_EQ(CellColourOf("Pass"), CellColour::BlueBold);
    EXPECT_EQ(CellColourOf("Running"), CellColour::Black);
    EXPECT_EQ(CellColourOf("YES"), CellColour::Black);
    EXPECT_EQ(CellColourOf("PassFail"), CellColour::RedBold);
}

TEST(ResultList, OverallProgressDropsTheFraction) {
    PortRecords records{};
    records[0] = Identified(100);
    records[4] = Identified(45);
    records[9] = Identified(15);
    records[10].Present = 1;
    records[10].Progress = 90;  // not identified: not counted
    // The progress of identified slots only is summed and divided by the given count: (100 + 45 +
    // 15) / 3 = 53.33, cut to 53. A count of 0 returns 0.
    EXPECT_EQ(OverallProgress(records, 3), 53);
    EXPECT_EQ(OverallProgress(records, 0), 0);
}

TEST(ResultList, EachSlotIsCountedOnceInTheYield) {
    PortTable table;
    PortRecords records{};
    records[0] = Identified(100);
    records[0].YieldPending = 1;
    records[1] = Identified(100);
    records[1].YieldPending = -1;
    records[2].Present = 1;
    records[2].YieldPending = 1;  // not identified: never counted
    table.assign(records);
    ResultListModel model;
    YieldCounters yield{10, 7};
    // Five refreshes count each slot once: slot 0 passed (10/7 to 11/8), slot 1 failed (to 12/8),
    // and slot 2 is never counted. Pending values are cleared in the table, so later refreshes add
    // nothing. Progress is (100 + 100) / 2.
    for (int i = 0; i < 5; ++i) model.Refresh(table, 2, yield);
    EXPECT_EQ(yield.TotalTestCount, 12);
    EXPECT_EQ(yield.NumberOfPass, 8);
    EXPECT_EQ(table.snapshot(0).YieldPending, 0);
    EXPECT_EQ(model.overall_progress(), 100);
    EXPECT_EQ(model.progress_text(), "100%");
}

TEST(ResultList, DoubleClickOpensTheDialogOfTheSelectedSlot) {
    PortTable table;
    PortRecords records{};
    records[0] = Identified();
    records[1] = Identified();
    records[1].Result = ResultCode::FlashTestFail;
    records[2].Present = 1;
    table.assign(records);
    ResultListModel model;
    // Click takes a row index and selects slot index + 1, and DoubleClick looks only at the given
    // number of slots. An identified drive without an error opens device information, one with a
    // failure result opens the error report, and an unidentified one opens nothing.
    EXPECT_EQ(model.DoubleClick(table, 3), DoubleClickDialog::None);  // nothing selected yet
    model.Click(0);
    EXPECT_EQ(model.DoubleClick(table, 3), DoubleClickDialog::DeviceInformation);
    EXPECT_EQ(model.DoubleClick(table, 0), DoubleClickDialog::None);  // no present slot seen
    model.Click(1);
    EXPECT_EQ(model.selected_slot(), 2);
    EXPECT_EQ(model.DoubleClick(table, 3), DoubleClickDialog::ErrorReport);
    model.Click(2);
    EXPECT_EQ(model.DoubleClick(table, 3), DoubleClickDialog::None);
}

}  // namespace
}  // namespace stampline::run
