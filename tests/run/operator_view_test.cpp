/*
 * Tests the operator-facing view of the slots. FailureCause turns a failed slot's record and its
 * stored step report into a plain-language cause. MakeTile maps one PortRecord to a tile's state
 * and texts. OperatorViewModel::Refresh decides when the end-of-run sound is due. The helpers
 * build finished records and synthetic reports in the two layouts the decoder reads. The last test
 * covers the caption and text builders of the drive dialogs.
 */
#include "run/operator_view.h"

#include <gtest/gtest.h>

#include <vector>

#include "run/drive_dialogs.h"

namespace stampline::run {
namespace {

// A present, identified drive with a fixed capacity. The default serial is the text the tile test
// later expects in tile.drive.
PortRecord Drive(const char* serial = "000000001234") {
    PortRecord r;
    r.Present = r.Identified = 1;
    r.CapacityMiB = 7648;
    r.SerialNumber = serial;
    return r;
}

// A finished run that failed with the given code: Overall -1 and Progress 100, on top of the
// identified drive from Drive().
PortRecord Failed(ResultCode code) {
    PortRecord r = Drive();
    r.Overall = -1;
    r.Result = code;
    r.Progress = 100;
    return r;
}

// A module-check or pre-format report: the count byte, then 14-byte records.
std::vector<std::uint8_t> RecordReport(std::initializer_list<std::uint8_t> codes) {
    // Zero-filled, so every record past the listed codes reads as code 0. Example: {3, 3} gives
    // report[0] = 2, report[1] = 3 and report[15] = 3.
    std::vector<std::uint8_t> report(ReportCopySize, 0);
    report[0] = static_cast<std::uint8_t>(codes.size());
    std::size_t at = 1;
    for (auto code : codes) {
        report[at] = code;
        at += 14;
    }
    return report;
}

// A flash-test report: 4-byte entries (channel, bank, kind), ended by 0xFF.
std::vector<std::uint8_t> FlashReport(std::initializer_list<std::uint8_t> kinds) {
    // Filled with 0xFF, so the byte after the last written entry acts as the terminator. Each
    // entry's fourth byte is also left at 0xFF. Example: {10, 2} writes 0,1,10 at offset 0 and
    // 0,1,2 at offset 4, and offset 8 starts with 0xFF.
    std::vector<std::uint8_t> report(ReportCopySize, 0xFF);
    std::size_t at = 0;
    for (auto kind : kinds) {
        report[at] = 0;
        report[at + 1] = 1;
        report[at + 2] = kind;
        at += 4;
    }
    return report;
}

TEST(OperatorView, FailureCausesInPlainWords) {
    PortRecord timed_out = Failed(ResultCode::TimedOut);
    timed_out.ModuleStatus = StepStatus::Pass;
    timed_out.PreFormatStatus = timed_out.DownloadStatus = StepStatus::Fail;
    PortRecord pulled = Failed(ResultCode::FlashTestFail);
    pulled.FlashStatus = StepStatus::Fail;

    struct Case {
        PortRecord record;
        std::vector<std::uint8_t> report;
        StepEnd end;
        const char* cause;
    };
    // Pre-format codes 3 to 5 all expect the bad-block cause, and 6 expects the defect-table
    // cause. An empty report falls back to the generic step text. {10, 2} expects a different
    // cause from {10}, so the decoder looks past the first flash entry.
    const Case cases[] = {
        {Failed(ResultCode::PreFormatFail), RecordReport({3, 3}), StepEnd::Failed, "Pre-format: too many bad blocks"},
        {Failed(ResultCode::PreFormatFail), RecordReport({4, 5}), StepEnd::Failed, "Pre-format: too many bad blocks"},
        {Failed(ResultCode::PreFormatFail), RecordReport({6}), StepEnd::Failed, "Pre-format: defect table not built"},
        {Failed(ResultCode::PreFormatFail), RecordReport({}), StepEnd::Failed, "Pre-format failed"},
        {Failed(ResultCode::ModuleCheckFail), RecordReport({0x80, 0x81}), StepEnd::Failed,
         "Module check: wrong number of flash chips"},
        {Failed(ResultCode::ModuleCheckFail), RecordReport({0x82, 0x83}), StepEnd::Failed,
         "Module check: wrong flash type"},
        {Failed(ResultCode::FlashTestFail), FlashReport({10}), StepEnd::Failed, "Flash test: test memory fault"},
        {Failed(ResultCode::FlashTestFail), FlashReport({10, 2}), StepEnd::Failed, "Flash test: faulty flash chip"},
        {Failed(ResultCode::DownloadFail), {}, StepEnd::Failed, "Firmware download failed"},
        {timed_out, {}, StepEnd::Failed, "Timed out during the pre-format"},
        // A drive that stopped answering never sent a report: none is decoded.
        {pulled, FlashReport({2}), StepEnd::DriveRemoved, "Drive removed during the flash test"},
    };
    // The expected text labels each failure, because several cases share the same record.
    for (const auto& c : cases) EXPECT_EQ(FailureCause(c.record, c.report, c.end), c.cause) << c.cause;
}

// A count that claims more records than the stored bytes hold reads only those inside.
TEST(OperatorView, ReportsAreReadWithinTheirBounds) {
    std::vector<std::uint8_t> report = RecordReport({});
    // The count claims 255 records, far more than the buffer holds.
    report[0] = 255;
    // 1 + 35 * 14 - 14 = 477, so record 35 spans bytes 477 to 490. Record 36 would run past byte
    // 500 and must not be read.
    report[1 + 35 * 14 - 14] = 3;  // the last record wholly inside 500 bytes
    EXPECT_EQ(FailureCause(Failed(ResultCode::PreFormatFail), report), "Pre-format: too many bad blocks");
    // The count says one record, but only 3 of its 14 bytes exist, so the code 3 is ignored and
    // the generic text is expected.
    const std::vector<std::uint8_t> short_report{1, 3, 0, 0};  // one record cut short
    EXPECT_EQ(FailureCause(Failed(ResultCode::PreFormatFail), short_report), "Pre-format failed");
    // Eight bytes with no 0xFF hold two whole entries. Decoding must stop at the end of the
    // buffer.
    const std::vector<std::uint8_t> no_end(8, 1);  // flash entries without a terminator
    EXPECT_EQ(FailureCause(Failed(ResultCode::FlashTestFail), no_end), "Flash test: faulty flash chip");
}

TEST(OperatorView, TilesOfEachKindOfSlot) {
    PortRecord running = Drive();
    running.ModuleStatus = StepStatus::Pass;
    running.PreFormatStatus = StepStatus::Running;
    running.Progress = 45;
    PortRecord passed = Drive("VT_0002");
    passed.Overall = 1;
    passed.Progress = 100;
    // Present but not identified, so the tile shows NotOurs and the drive text is "Not VT".
    PortRecord not_ours;
    not_ours.Present = 1;
    PortRecord in_use;
    in_use.Present = 1;
    in_use.InUse = "mounted at /media/x";
    // With an empty serial, the capacity in MB stands in as the drive text.
    PortRecord fresh = Drive("");

    const std::vector<std::uint8_t> none;
    // Slot numbers are 0-based, and the port label adds one. The last argument is true for tiles 0
    // and 6; for tile 6, an idle identified drive, it makes the tile show Running with no step
    // name.
    const PortTile tiles[] = {MakeTile(0, running, none, true),  MakeTile(1, passed, none, false),
                              MakeTile(2, not_ours, none, false), MakeTile(3, in_use, none, false),
                              MakeTile(4, fresh, none, false),    MakeTile(5, PortRecord{}, none, false),
                              MakeTile(6, Drive(), none, true)};
    EXPECT_EQ(tiles[0].state, TileState::Running);
    EXPECT_EQ(tiles[0].port, "Port 1");
    EXPECT_EQ(tiles[0].drive, "000000001234");
    EXPECT_EQ(tiles[0].step, "Pre-format");
    EXPECT_EQ(tiles[0].progress, 45);
    EXPECT_EQ(tiles[0].verdict, "");
    EXPECT_EQ(tiles[1].state, TileState::Passed);
    EXPECT_EQ(tiles[1].verdict, "PASS");
    EXPECT_EQ(tiles[1].cause, "");
    EXPECT_EQ(tiles[2].state, TileState::NotOurs);
    EXPECT_EQ(tiles[2].drive, "Not VT");
    EXPECT_EQ(tiles[3].state, TileState::NotOurs);
    EXPECT_EQ(tiles[3].cause, "mounted at /media/x");
    EXPECT_EQ(tiles[4].state, TileState::Ready);
    EXPECT_EQ(tiles[4].drive, "7648 MB");
    EXPECT_EQ(tiles[5].state, TileState::NoDrive);
    EXPECT_EQ(tiles[5].drive, "No drive");
    // Between two steps of a run a drive still shows as running.
    EXPECT_EQ(tiles[6].state, TileState::Running);
    EXPECT_EQ(tiles[6].step, "");
}

// The sound comes once when a run ends, and only when asked for.
TEST(OperatorView, SoundOnceAtTheEndOfARun) {
    // Refresh's second argument says whether a run is in progress. The sound is expected only on
    // the change from true to false: None, None, then AllPassed, then None again.
    PortTable table;
    PortRecords records{};
    records[0] = Drive();
    records[1] = Drive();
    table.assign(records);
    OperatorViewModel view;
    view.sound = true;
    EXPECT_EQ(view.Refresh(table, false), EndOfRunSound::None);  // no run yet
    EXPECT_EQ(view.Refresh(table, true), EndOfRunSound::None);
    table.update(0, [](PortRecord& r) { r.Overall = 1; });
    table.update(1, [](PortRecord& r) { r.Overall = 1; });
    EXPECT_EQ(view.Refresh(table, false), EndOfRunSound::AllPassed);
    EXPECT_EQ(view.Refresh(table, false), EndOfRunSound::None);

    std::vector<std::uint8_t> work = RecordReport({3});
    // A ticket is needed to store a report. The buffer index is the result code minus one.
    const SlotTicket ticket = table.issue(1);
    table.write_report(ticket, static_cast<std::size_t>(ResultCode::PreFormatFail) - 1, work);
    table.finish(ticket, [](PortRecord& r) {
        r.Overall = -1;
        r.Result = ResultCode::PreFormatFail;
    });
    // A second run starts here. When it ends, slot 1's failure turns the sound into SomeFailed,
    // and its cause is decoded from the stored code 3.
    view.Refresh(table, true);
    EXPECT_EQ(view.Refresh(table, false), EndOfRunSound::SomeFailed);
    EXPECT_EQ(view.tiles()[1].cause, "Pre-format: too many bad blocks");

    // With sound off, the end of a run gives None even though slot 1 still failed.
    view.sound = false;
    view.Refresh(table, true);
    EXPECT_EQ(view.Refresh(table, false), EndOfRunSound::None);
}

TEST(DriveDialogs, NameThePortAndTheSerialNumber) {
    // An empty serial drops the ", S/N" part of the caption.
    EXPECT_EQ(ErrorFormCaption(2, "000000001234"), "Error - Port 3, S/N 000000001234");
    EXPECT_EQ(ErrorFormCaption(11, ""), "Error - Port 12");
    device::DeviceInformation info;
    info.SNEdit = "DRIVE-SN";
    info.ModNumEdit = "K8x 8GB";
    info.CapEdit = "7648 MB";
    info.FWVerEdit = "1.0";
    info.FWInfoEdit = "info";
    // DetailSerial prefers the run's serial and falls back to the device's SNEdit when that is
    // empty.
    EXPECT_EQ(DetailSerial("", info), "DRIVE-SN");
    EXPECT_EQ(DetailSerial("RUN-SN", info), "RUN-SN");
    // With SNEdit "Fail" and no run serial, the expected detail caption carries no serial at all.
    info.SNEdit = "Fail";
    EXPECT_EQ(DetailFormCaption(0, DetailSerial("", info)), "Vantrel M.P. Tool Manual Setting - Port 1");

    // The header line and each message line are each ended by a newline.
    EXPECT_EQ(ErrorReportText(2, "S1", {"Number of bad block is over defect ratio:", "Ch#00"}),
              "Port 3, S/N S1\nNumber of bad block is over defect ratio:\nCh#00\n");
    info.SNEdit = "DRIVE-SN";
    EXPECT_EQ(DeviceInformationText(0, "DRIVE-SN", info),
              "Port 1, S/N DRIVE-SN\nF/W Info.: info\nModel Num.: K8x 8GB\nF/W Ver.: 1.0\nSerial Num.: DRIVE-SN\n"
              "Capacity: 7648 MB\n");
}

}  // namespace
}  // namespace stampline::run
