// Whole production runs on the emulated station, in both programs: the real steps,
// partitioning and format against emulated drives, driven by the main window without
// widgets exactly as the front ends drive it.
#include <gtest/gtest.h>

#include <fstream>

#include "run/main_form.h"
#include "support/station_test.h"
#include "support/temp_dir.h"

namespace stampline::run {
namespace {

using stampline::test::read_file;
using stampline::test::write_file;

class StationRun : public stampline::test::StationTest {
protected:
    // A demo station of `drives` drives, drive `faulty` (1-based) with `fault`, numbering
    // in decimal.
    void build(int drives, int faulty = 0, const std::string& fault = "") {
        StationTest::build(drives, faulty, fault);
        setting("DeviceSetting", "SerialNum", "000000000100");
        setting("DeviceSetting", "SNDecimal", "1");
    }
    const ResultRow& row(int slot) const { return form->list().rows()[static_cast<std::size_t>(slot)]; }
    std::array<std::string, 7> all_pass() const {
        return {"Pass", sata() ? "Pass" : "", "Pass", "Pass", "Pass", "Pass", "Pass"};
    }
};

// Demo ports: drives 1-3 on root ports 1-3 (slots 0-2), drive 4 behind the external hub
// on root port 8, port 4 (slot 3).

TEST_P(StationRun, EveryStepPassesOnSeveralDrivesAndTheFaultyOneFailsWithItsCode) {
    build(4, 4, "preformat-fail codes=3,5");
    MainForm& f = open();
    ASSERT_TRUE(f.ExecuteBtnEnabled());
    f.ExecuteBtnClick();
    ASSERT_EQ(f.last_start(), StartOutcome::Ran) << ::testing::PrintToString(op.texts());
    for (int slot : {0, 1, 2}) {
        EXPECT_EQ(row(slot).status, "Pass") << slot;
        EXPECT_EQ(row(slot).steps, all_pass()) << slot;
    }
    EXPECT_EQ(row(3).status, "Fail (C00)");
    EXPECT_EQ(row(3).steps[3], "Fail");
    EXPECT_EQ(row(3).steps[6], "Fail");
    EXPECT_EQ(f.YieldEditText(), "3 / 4");
    // The drives carry the numbers the list shows.
    EXPECT_EQ(row(0).serial, "000000000100");
    EXPECT_EQ(station->drive("Drive1")->snapshot().serial_number, "000000000100");
    EXPECT_EQ(station->drive("Drive3")->snapshot().serial_number, "000000000102");
    EXPECT_EQ(f.form().SerialNumEdit.Text, "000000000104");
    // The failed drive's report was kept for the error dialog.
    f.list().Click(3);
    EXPECT_EQ(f.list().DoubleClick(f.ports(), f.PresentCount()), DoubleClickDialog::ErrorReport);
    EXPECT_NE(f.ports().report(3, 3)[0], 0);
}

TEST_P(StationRun, FailedModuleCheckEndsThatDriveOnly) {
    build(2, 2, "module-mismatch channels=2 banks=1");
    MainForm& f = open();
    f.ExecuteBtnClick();
    EXPECT_EQ(row(0).status, "Pass");
    EXPECT_EQ(row(1).status, "Fail (M00)");
    EXPECT_EQ(row(1).steps, (std::array<std::string, 7>{"Fail", "", "", "", "", "", ""}));
    EXPECT_FALSE(loop.timer_active(PortTimerId(1)));
}

TEST_P(StationRun, HungPreFormatTimesOutAndIsCountedOnce) {
    build(1, 1, "preformat-hang");
    setting("Setting", "TimeOut", "1");
    MainForm& f = open();
    f.ExecuteBtnClick();
    EXPECT_EQ(row(0).status, "Fail (T00)");
    EXPECT_EQ(row(0).steps,
              (std::array<std::string, 7>{"Pass", sata() ? "Pass" : "", "Pass", "Fail", "Fail", "Fail", "Fail"}));
    f.OnPortRefresh();
    EXPECT_EQ(f.YieldEditText(), "0 / 1");
}

// The second drive's flash initial test never answers: the drive holds the step longer
// than the port's time-out. The time-out fails Flash and every later step, the slot is
// counted once, and the first drive (well inside three minutes) still passes.
TEST_P(StationRun, HungFlashTestTimesOutAndIsCountedOnceWhileTheOtherDrivePasses) {
    build(2, 2, "flash-test-hang step=2 ms=200000");
    setting("Setting", "TimeOut", "3");
    MainForm& f = open();
    f.ExecuteBtnClick();
    ASSERT_EQ(f.last_start(), StartOutcome::Ran) << ::testing::PrintToString(op.texts());
    EXPECT_EQ(row(0).status, "Pass");
    EXPECT_EQ(row(0).steps, all_pass());
    EXPECT_EQ(row(1).status, "Fail (T00)");
    EXPECT_EQ(row(1).steps,
              (std::array<std::string, 7>{"Pass", sata() ? "Pass" : "", "Fail", "Fail", "Fail", "Fail", "Fail"}));
    EXPECT_EQ(static_cast<int>(f.ports().snapshot(1).Result), 8);
    EXPECT_FALSE(loop.timer_active(PortTimerId(1)));
    // A later refresh of the list counts nothing twice.
    f.OnPortRefresh();
    EXPECT_EQ(f.YieldEditText(), "1 / 2");
    f.OnPortRefresh();
    EXPECT_EQ(f.YieldEditText(), "1 / 2");
}

TEST_P(StationRun, FailedDownloadNumberGoesToTheNextRun) {
    build(3, 2, "download-refused at=header error=4");
    MainForm& f = open();
    f.ExecuteBtnClick();
    EXPECT_EQ(row(1).status, "Fail (D00)");
    EXPECT_EQ(row(1).serial, "000000000101");
    f.RefreshBtnClick();
    loop.process_pending();
    f.ExecuteBtnClick();
    EXPECT_EQ(row(0).serial, "000000000101");
    EXPECT_EQ(row(0).status, "Pass");
    EXPECT_EQ(row(1).serial, "000000000103");
    // Both runs are in the log, numbered on.
    const std::string log = read_file(f.log().current());
    EXPECT_NE(log.find("000001\t000001\t"), std::string::npos);
    EXPECT_NE(log.find("000006\t000003\t"), std::string::npos);
}

TEST_P(StationRun, DrivePulledDuringTheDownloadFailsAloneWhileTheOthersPass) {
    build(3, 3, "unplug step=download");
    MainForm& f = open();
    f.ExecuteBtnClick();
    EXPECT_EQ(row(0).status, "Pass");
    EXPECT_EQ(row(1).status, "Pass");
    EXPECT_EQ(row(2).status, "Fail (D00)");
    EXPECT_EQ(f.YieldEditText(), "2 / 3");
}

// A drive pulled or gone silent during a step keeps the step's code in the list; its
// failed command carries "no device" (or the time-out) up to the step, and the error report
// says so instead of decoding a report the drive never sent.
TEST_P(StationRun, DriveLostMidStepGetsTheRemovedReport) {
    struct Case {
        const char* fault;
        const char* status;
        device::FailureKind kind;
        const char* loss;
    };
    const Case cases[] = {
        {"unplug step=flash", "Fail (B00)", device::FailureKind::NoDevice, "Drive removed during the flash test"},
        {"unplug step=preformat", "Fail (C00)", device::FailureKind::NoDevice, "Drive removed during pre-format"},
        {"flash-test-hang step=2 ms=5000", "Fail (B00)", device::FailureKind::TimeOut,
         "Drive stopped answering during the flash test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(entry);
        build(2, 2, c.fault);
        MainForm& f = open();
        f.ExecuteBtnClick();
        EXPECT_EQ(row(0).status, "Pass");
        EXPECT_EQ(row(1).status, c.status);
        const PortRecord r = f.ports().snapshot(1);
        ASSERT_TRUE(r.FailureReason);
        EXPECT_EQ(r.FailureReason->kind, c.kind);
        EXPECT_EQ(f.DriveLossText(1), c.loss);
        EXPECT_EQ(f.DriveLossText(0), "");
        const auto lines = f.ErrorReportLines(1);
        ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], std::string(c.loss) + ".");
        EXPECT_EQ(lines[2], "Last " + device::DescribeFailure(*r.FailureReason));
        form.reset();
        station.reset();
    }
}

TEST_P(StationRun, DefectTableGetAndPut) {
    build(1);
    MainForm& f = open();
    f.ExecuteBtnClick();  // pre-format builds the drive's table
    ASSERT_EQ(row(0).status, "Pass");

    f.ChooseRd(RdAction::GetTable);
    op.shown.clear();
    f.ExecuteBtnClick();
    EXPECT_EQ(f.last_start(), StartOutcome::TableTransfer);
    EXPECT_EQ(op.texts(), std::vector<std::string>{"Get Def. Table O.K."});
    EXPECT_EQ(f.last_transfer(), TableTransferOutcome::GetOk);
    const std::string table = read_file(dir / "TableIn.txt");
    EXPECT_EQ(table.rfind("C#00", 0), 0u);

    write_file(dir / "TableOut.txt", table);
    f.ChooseRd(RdAction::PutTable);
    op.shown.clear();
    f.ExecuteBtnClick();
    EXPECT_EQ(op.texts(), std::vector<std::string>{"Put Def. Table O.K."});
    EXPECT_EQ(f.last_transfer(), TableTransferOutcome::PutOk);

    // A text that cannot be converted is refused before the drive's table is touched.
    write_file(dir / "TableOut.txt", "C#00\r\nB#0x\r\n");
    op.shown.clear();
    f.ExecuteBtnClick();
    ASSERT_FALSE(op.texts().empty());
    EXPECT_EQ(op.texts().back(), "Put Def. Table Fail");
    EXPECT_EQ(f.last_transfer(), TableTransferOutcome::PutFailed);
    EXPECT_TRUE(station->drive("Drive1")->snapshot().defect_table_present);

    std::filesystem::remove(dir / "TableOut.txt");
    op.shown.clear();
    f.ExecuteBtnClick();
    EXPECT_EQ(op.texts(), std::vector<std::string>{"Put Def. Table Fail"});
}

// A failed get deletes the table file, so a table of an earlier drive cannot be put into
// the next one by mistake; no temporary file is left behind.
TEST_P(StationRun, FailedGetDeletesTheTableFile) {
    build(1, 1, "defect-transfer-fail");
    write_file(dir / "TableIn.txt", "a table of an earlier drive");
    MainForm& f = open();
    f.ChooseRd(RdAction::GetTable);
    f.ExecuteBtnClick();
    EXPECT_EQ(op.texts(), std::vector<std::string>{"Get Def. Table Fail"});
    EXPECT_EQ(f.last_transfer(), TableTransferOutcome::GetFailed);
    EXPECT_FALSE(std::filesystem::exists(dir / "TableIn.txt"));
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().rfind(".TableIn.txt", 0), 0u) << e.path();
}

TEST_P(StationRun, RebuildWithCloseAfterRebuild) {
    build(2);
    MainForm& f = open();
    f.ChooseRd(RdAction::Rebuild, true);
    f.ExecuteBtnClick();
    EXPECT_EQ(row(0).status, "Pass");
    EXPECT_EQ(row(0).steps, (std::array<std::string, 7>{"Pass", "", "", "", "", "", ""}));
    EXPECT_EQ(op.texts(), std::vector<std::string>{"Rebuild O.K., Close the AP"});
    EXPECT_TRUE(f.close_requested());
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, StationRun, ::testing::Values(Flavor::Sata, Flavor::Usb),
                         [](const auto& info) { return std::string(flavor_word(info.param)); });

}  // namespace
}  // namespace stampline::run
