// Decoding the reports a failed step leaves behind into the error dialog's lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "steps/error_reports.h"

namespace stampline::steps {
namespace {

using Lines = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

// Builds parameters with the given channel, bank and chip-enable counts and a fixed flash ID,
// which the chip-ID report shows as the setting.
DownloadParameters Params(std::uint8_t channel, std::uint8_t bank, std::uint8_t ce) {
    DownloadParameters p;
    p.Channel = channel;
    p.Bank = bank;
    p.CeCount = ce;
    p.FlashId = {0xE7, 0xD7, 0x55, 0xB6, 0x78};
    return p;
}

// A report buffer: count byte, then 14-byte records.
struct Report {
    Bytes bytes = Bytes(500, 0);
    std::size_t next = 0;
    // Writes code, channel, bank and die, with the number big-endian in bytes 4 and 5. It returns
    // the record so tests can fill further bytes.
    Bytes::iterator add(std::uint8_t code, std::uint8_t ch = 0, std::uint8_t bank = 0, std::uint8_t die = 0,
                        unsigned number = 0) {
        const auto r = bytes.begin() + 1 + static_cast<std::ptrdiff_t>(14 * next++);
        bytes[0] = static_cast<std::uint8_t>(next);
        r[0] = code, r[1] = ch, r[2] = bank, r[3] = die;
        r[4] = static_cast<std::uint8_t>(number >> 8), r[5] = static_cast<std::uint8_t>(number);
        return r;
    }
};

TEST(RecordReport, ModuleCheckMismatch) {
    Report report;
    report.add(0x80);
    auto r = report.add(0x81);
    // On a module-check mismatch, the 0x81 record carries the scanned channel count in byte 11 and
    // bank count in byte 12.
    r[11] = 8, r[12] = 2;
    EXPECT_EQ(DecodeStepReport(ResultCode::ModuleCheckFail, report.bytes, Params(4, 2, 1)),
              (Lines{"Flash Setting - Ch:04 , Bank:02", "Scan Result -  Ch:08 , Bank:02"}));
}

TEST(RecordReport, ModuleCheckWrongChipIds) {
    Report report;
    report.add(0x82);
    auto r = report.add(0x83, 1, 2);
    // The chip is (bank / chip enables) × channels + channel: (2 / 1) × 4 + 1 = 9.
    r[4] = 0x9B, r[5] = 0xDE, r[6] = 0x94, r[7] = 0x82, r[8] = 0x76;
    EXPECT_EQ(DecodeStepReport(ResultCode::ModuleCheckFail, report.bytes, Params(4, 4, 1)),
              (Lines{"Flash Setting - ID: E7 D7 55 B6 78",
                     "Scan Result -  ID: 9B DE 94 82 76 (Ch#01, Bank#02, Chip#9)"}));
}

TEST(RecordReport, PreFormatRecords) {
    Report report;
    report.add(2, 1, 0, 0, 1);
    report.add(1, 3, 0, 0, 0);
    // Die 0 and die 1 of channel 1, bank 2 fall on one chip, (2 / 2) × 4 + 1 = 5, so its bad-block
    // count is 30 + 12 = 42.
    report.add(3, 1, 2, 0, 30);
    report.add(3, 1, 2, 1, 12);
    report.add(4);
    report.add(5, 0, 0, 0, 1500);
    report.add(6);
    EXPECT_EQ(DecodeStepReport(ResultCode::PreFormatFail, report.bytes, Params(4, 2, 2)),
              (Lines{"Def Page Is ECC Fail. Ch#01", "Code Page Does Not Exist. Ch#03",
                     "Number of bad block is over defect ratio:", "Ch#01, Bank#02, Die#00, BadBlockNum: 30",
                     "Ch#01, Bank#02, Die#01, BadBlockNum: 12", "Number of free block is too large.",
                     "Total bad block number (1500) is over (MaxFreeBlcokNum-25)", "Build Table Fail.", "",
                     "Bad Chip:", "Chip#5, BadBlockNum: 42"}));
}

TEST(RecordReport, StaysInsideTheStoredBytesAndSkipsLargeChipIndexes) {
    Report report;
    for (int i = 0; i < 35; ++i) report.add(6);
    // The count claims 255 records, but only the 35 stored are decoded, each with one line.
    report.bytes[0] = 255;  // a count far beyond the stored records
    EXPECT_EQ(DecodeStepReport(ResultCode::PreFormatFail, report.bytes, Params(4, 2, 1)).size(), 35u);

    Report big;
    big.add(3, 7, 15, 0, 9);  // chip (15/1)*4+7 = 67: shown, not counted
    big.add(0x77);            // an unknown code has no text
    EXPECT_EQ(DecodeStepReport(ResultCode::PreFormatFail, big.bytes, Params(4, 2, 0)),
              (Lines{"Number of bad block is over defect ratio:", "Ch#07, Bank#0F, Die#00, BadBlockNum: 9"}));
    // A count of 0 gives no lines at all, not even a heading.
    EXPECT_TRUE(DecodeStepReport(ResultCode::PreFormatFail, Bytes(500, 0), Params(4, 2, 1)).empty())
        << "a failed fetch leaves count 0";
}

TEST(FlashTestReport, EntriesUntilTheTerminator) {
    // Entries are 4 bytes: channel, bank, fault code and one more byte. The entry starting 0xFF
    // ends the list, so the entry after it is ignored.
    const Bytes report = {0, 0, 1, 0, 1, 2, 7, 0, 1, 2, 11, 0, 3, 0, 10, 0, 0xFF, 0, 0, 0, 2, 2, 2, 0};
    // Chips come from channel and bank: (0 / 2) × 4 + 0 = 0 and (2 / 2) × 4 + 1 = 5. The memory
    // fault with code 10 names no chip.
    EXPECT_EQ(DecodeStepReport(ResultCode::FlashTestFail, report, Params(4, 4, 2)),
              (Lines{"Flash Interface Test Fail", "", "Flash RESET fail. Ch#00, Bank#00",
                     "Flash ECC fail. Ch#01, Bank#02", "ECC Test fail. Ch#01, Bank#02", "Test Memory Fail", "",
                     "Bad Chip:", "Chip#0", "Chip#5"}));
    // A memory fault alone produces no Bad Chip section.
    EXPECT_EQ(DecodeStepReport(ResultCode::FlashTestFail, Bytes{0, 0, 10, 0, 0xFF, 0xFF, 0xFF, 0xFF}, Params(4, 2, 1)),
              (Lines{"Flash Interface Test Fail", "", "Test Memory Fail"}));
    EXPECT_TRUE(DecodeStepReport(ResultCode::FlashTestFail, Bytes(4, 0xFF), Params(4, 2, 1)).empty());
    // A fault kind without a text shows no line of its own, but its chip is still bad.
    EXPECT_EQ(DecodeStepReport(ResultCode::FlashTestFail, Bytes{3, 1, 0x33, 0, 0xFF, 0, 0, 0}, Params(4, 2, 1)),
              (Lines{"Flash Interface Test Fail", "", "", "Bad Chip:", "Chip#7"}));
    // No terminator: decoding ends with the 500 stored bytes (125 entries).
    Bytes endless(512, 0);
    // Every entry has fault code 1 on channel 0, bank 0, and no entry starts with 0xFF. 125
    // entries give one line each, plus the heading, a blank and the three lines of the Bad Chip
    // section for chip 0.
    for (std::size_t i = 0; i < endless.size(); i += 4) endless[i + 2] = 1;
    EXPECT_EQ(DecodeStepReport(ResultCode::FlashTestFail, endless, Params(4, 2, 1)).size(), 2u + 125u + 3u);
}

TEST(StepReport, OtherCodesShowTheirLongText) {
    EXPECT_EQ(DecodeStepReport(ResultCode::TimedOut, Bytes(500, 1), Params(4, 2, 1)), (Lines{"Time Out"}));
    EXPECT_EQ(DecodeStepReport(ResultCode::SataTestFail, Bytes(500, 1), Params(4, 2, 1)),
              (Lines{"SATA Interface Test Fail"}));
    EXPECT_EQ(DecodeStepReport(ResultCode::NoError, {}, Params(4, 2, 1)), (Lines{"No Error"}));
}

// The report of a slot whose failed step has a reason: a drive that stopped answering sent
// no report, so none is decoded (the stored bytes are the flash-test report of a drive that
// never sent one); a drive that refused the command still answered, and its report stands.
TEST(StepReport, ReasonOfTheFailedStep) {
    const device::CommandBlock step1{0xFF, 0x04, 0x04, 0x01};
    // Builds a failure of the given kind on the same 2-byte inbound command, so that only the kind
    // changes between cases.
    auto reason = [&](device::FailureKind kind) {
        device::CommandFailure f;
        f.kind = kind;
        f.cdb = step1;
        f.direction = DataDirection::In;
        f.length = 2;
        return f;
    };
    const Bytes stale{0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};  // decodes as a ReadFlashID fault
    const std::string command = "command FF 04 04 01 00 00 00 00 00 00 00 00 (in, 2 bytes) failed: ";
    struct Case {
        const char* name;
        ResultCode code;
        std::optional<device::CommandFailure> reason;
        std::string loss;
        Lines lines;
    };
    // The kinds that mean the drive is gone (no device, time-out, transport error) replace the
    // decoded report with a loss sentence and the last command. A check condition keeps the report
    // and appends the command, and a slot that timed out shows only its own text.
    const Case cases[] = {
        {"removed", ResultCode::FlashTestFail, reason(device::FailureKind::NoDevice),
         "Drive removed during the flash test",
         {"Drive removed during the flash test.", "", "Last " + command + "no device"}},
        {"silent", ResultCode::PreFormatFail, reason(device::FailureKind::TimeOut),
         "Drive stopped answering during pre-format",
         {"Drive stopped answering during pre-format.", "", "Last " + command + "time-out"}},
        {"broken link", ResultCode::DownloadFail, reason(device::FailureKind::TransportError),
         "Drive stopped answering during the firmware download",
         {"Drive stopped answering during the firmware download.", "", "Last " + command + "transport error"}},
        {"refused", ResultCode::FlashTestFail, reason(device::FailureKind::CheckCondition), "",
         {"Flash Interface Test Fail", "", "ReadFlashID fail. Ch#01, Bank#00", "", "Bad Chip:", "Chip#1",
          "", "Last " + command + "check condition"}},
        {"answered", ResultCode::FlashTestFail, std::nullopt, "",
         {"Flash Interface Test Fail", "", "ReadFlashID fail. Ch#01, Bank#00", "", "Bad Chip:", "Chip#1"}},
        {"timed out slot", ResultCode::TimedOut, reason(device::FailureKind::NoDevice), "", {"Time Out"}},
    };
    for (const Case& c : cases) {
        PortRecord record;
        record.Result = c.code;
        record.FailureReason = c.reason;
        // DriveLossText is empty whenever the drive still answered or the slot's code is not one
        // of the step failures.
        EXPECT_EQ(DriveLossText(record), c.loss) << c.name;
        EXPECT_EQ(ErrorReportLines(record, stale, Params(4, 2, 2)), c.lines) << c.name;
    }
}

}  // namespace
}  // namespace stampline::steps
