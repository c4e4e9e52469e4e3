// The steps over a scripted drive, through the real command encodings of both flavors.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "fake_drive.h"
#include "steps/defect_table.h"
#include "steps/firmware_download.h"
#include "steps/flash_steps.h"
#include "steps/rw_test.h"
#include "steps/test_program.h"
#include "support/temp_dir.h"

namespace stampline::steps {
namespace {

using test::Bench;
using test::Op;
using Bytes = std::vector<std::uint8_t>;

// Each test gets a fresh temp dir, a scripted drive bench, run parameters and a zeroed work
// buffer; the constructor body can use dir because dir is declared, and therefore built, before
// the rest.
class StepsOnDrive : public ::testing::TestWithParam<Flavor> {
protected:
    StepsOnDrive() : bench(GetParam()), buffer(WorkBufferSize, 0) {
        run.home = dir.path();
        // Four channels, two banks and one chip enable; the module-check tests below script the
        // drive's identification to match or contradict this layout.
        run.download.TypeCode = 0x2A89;
        run.download.Channel = 4;
        run.download.Bank = 2;
        run.download.CeCount = 1;
        run.download.EccMode = 2;
        run.download.FlashId = {0xE7, 0xD7, 0x55, 0xB6, 0x78};
        run.download.FirmwareVer = "02.10102";
        run.download.ModelNum = "Vantrel VTRK8X SSD";
        run.download.ManufName = "Vantrel";
        run.download.ProductName = "Vantrel VTRK8X SSD";
        run.chip_enable_map = BuildChipEnableMap(2, 1);
        // GDP.bin carries these same six characters at offset 68, while satatest.bin has only an
        // 'S' there.
        run.stamps.TestImageStamp = "080924";
        run.stamps.SataImageStamp = "080924";
        Bytes gdp(10000, 0x11);
        std::copy_n("080924", 6, gdp.begin() + 68);
        Write("GDP.bin", gdp);
        Bytes satatest(20000, 0x22);
        satatest[68] = 'S';
        Write("satatest.bin", satatest);
    }
    // Writes a binary file under the temp dir, replacing any file already there.
    void Write(const std::string& name, const Bytes& bytes) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Trace() const { return bench.trace.text(); }
    bool Sata() const { return GetParam() == Flavor::Sata; }

    stampline::test::TempDir dir;
    Bench bench;
    RunParameters run;
    Bytes buffer;
    // These references bind to members of bench, which is constructed before them because it is
    // declared earlier.
    device::Controller& ctl = bench.ctl;
    test::FakeDrive& drive = bench.drive;
    const char* path = Bench::path;
};

INSTANTIATE_TEST_SUITE_P(BothFlavors, StepsOnDrive, ::testing::Values(Flavor::Sata, Flavor::Usb),
                         [](const auto& info) { return std::string(flavor_word(info.param)); });

// --- test programs ----------------------------------------------------------------------

TEST_P(StepsOnDrive, TestProgramIsResetLoadedPatchedAndStarted) {
    // With type code 0x5000, the test expects option base 2 and 0x50 at offset 0xA00 of the loaded
    // program; with 0x2A89 it expects base 0, and the download test later finds 0x2A at that
    // offset.
    run.download.TypeCode = 0x5000;
    const auto start = RunTestProgram(ctl, path, run, buffer);
    EXPECT_TRUE(start.ok);
    EXPECT_EQ(start.OptionBase, 2);
    EXPECT_EQ(drive.all(Op::Reset).at(0)->a, 0);
    // GDP.bin is 10000 bytes, so the loaded program is expected to be padded with zeros to 32768.
    ASSERT_EQ(drive.last_program.size(), 32768u);
    EXPECT_EQ(drive.last_program[0xA00], 0x50);
    EXPECT_EQ(drive.last_program[10000], 0) << "zero padding";
    EXPECT_EQ(drive.count(Op::Start), 1);

    run.download.TypeCode = 0x2A89;
    EXPECT_EQ(RunTestProgram(ctl, path, run, buffer).OptionBase, 0);
    EXPECT_TRUE(RunSataTestProgram(ctl, path, run, buffer));
    EXPECT_EQ(drive.last_program[0xA00], 0x22) << "satatest.bin is not patched";
}

TEST_P(StepsOnDrive, RefusedOrMissingTestProgramIsNotStarted) {
    // The loader refuses every program, so neither program may be started.
    drive.program_error = 0x04;
    EXPECT_FALSE(RunTestProgram(ctl, path, run, buffer).ok);
    EXPECT_FALSE(RunSataTestProgram(ctl, path, run, buffer));
    // SATA: the loader's error byte; USB: the transfer itself fails.
    EXPECT_NE(Trace().find(Sata() ? "Error code=0x4\n" : "Error code=0xff\n"), std::string::npos) << Trace();
    EXPECT_NE(Trace().find(Sata() ? "Satatest : Error code=0x4\n" : "Satatest : Error code=0xff\n"),
              std::string::npos);
    EXPECT_EQ(drive.count(Op::Start), 0);

    // With the image file gone, the step must fail before any download command is sent.
    std::filesystem::remove(dir / "GDP.bin");
    drive.log.clear();
    EXPECT_FALSE(RunTestProgram(ctl, path, run, buffer).ok);
    EXPECT_EQ(drive.count(Op::DownloadProgram), 0);
}

// --- flash module check ------------------------------------------------------------------

TEST_P(StepsOnDrive, ModuleCheckReadsOneChipPerChipEnableGroup) {
    // Bytes 7 and 8 of the identification block report 4 channels and 2 banks, matching the run;
    // with two chip enables over two banks, only bank 0 of each channel is read, which gives four
    // reads.
    run.download.CeCount = 2;
    drive.flash_id_block[7] = 4;
    drive.flash_id_block[8] = 2;
    std::vector<std::pair<int, int>> asked;
    drive.chip_id = [&](int c, int b) {
        asked.emplace_back(c, b);
        return std::optional(run.download.FlashId);
    };
    EXPECT_TRUE(FlashModuleCheck(ctl, path, run, buffer));
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    // The report holds one record, and the step ends by resetting with argument 0.
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 0x82);
    EXPECT_EQ(drive.log.back().op, Op::Reset);
    EXPECT_EQ(drive.log.back().a, 0);
}

TEST_P(StepsOnDrive, ModuleCheckReportsLayoutMismatch) {
    // Eight reported channels against the run's four is a mismatch; the report then holds two
    // records 14 bytes apart, and the second carries the scanned counts at its offsets 11 and 12.
    drive.flash_id_block[7] = 8;
    drive.flash_id_block[8] = 2;
    EXPECT_FALSE(FlashModuleCheck(ctl, path, run, buffer));
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[1], 0x80);
    EXPECT_EQ(buffer[15], 0x81);
    EXPECT_EQ(buffer[15 + 11], 8);
    EXPECT_EQ(buffer[15 + 12], 2);
    EXPECT_EQ(drive.count(Op::ProgramData), 1) << "no chip reads on a mismatch";
}

TEST_P(StepsOnDrive, ModuleCheckReportsChipsWithOtherIdsOrNoAnswer) {
    drive.flash_id_block[7] = 4;
    drive.flash_id_block[8] = 2;
    // With one chip enable, all eight chips are read; the two bad chips each add a record holding
    // the channel, the bank, one unchecked byte, and the five ID bytes read.
    drive.chip_id = [&](int c, int b) -> std::optional<std::array<std::uint8_t, 5>> {
        if (c == 1 && b == 0) return std::array<std::uint8_t, 5>{0x9B, 0xDE, 0x94, 0x82, 0x76};
        if (c == 3 && b == 1) return std::nullopt;  // this chip does not answer
        return run.download.FlashId;
    };
    EXPECT_FALSE(FlashModuleCheck(ctl, path, run, buffer));
    EXPECT_EQ(buffer[0], 3);
    const std::uint8_t* r1 = &buffer[15];
    EXPECT_EQ(Bytes(r1, r1 + 9), (Bytes{0x83, 1, 0, r1[3], 0x9B, 0xDE, 0x94, 0x82, 0x76}));
    const std::uint8_t* r2 = &buffer[29];
    EXPECT_EQ(Bytes(r2, r2 + 3), (Bytes{0x83, 3, 1}));
    EXPECT_EQ(Bytes(r2 + 4, r2 + 9), Bytes(5, 0)) << "no answer reads as a zero ID";
}

TEST_P(StepsOnDrive, ModuleCheckFailsWithoutIdentificationAndTerminatesWithoutChipEnables) {
    // When the identification read fails, the report holds only its first record.
    drive.fail = [](const test::Command& c) { return c.op == Op::ProgramData; };
    EXPECT_FALSE(FlashModuleCheck(ctl, path, run, buffer));
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[1], 0x80);

    drive.fail = nullptr;
    // With a chip-enable count of zero, every bank of every channel is read: 4 × 2 = 8.
    run.download.CeCount = 0;
    drive.flash_id_block[7] = 4;
    drive.flash_id_block[8] = 2;
    int reads = 0;
    drive.chip_id = [&](int, int) {
        ++reads;
        return std::optional(run.download.FlashId);
    };
    EXPECT_TRUE(FlashModuleCheck(ctl, path, run, buffer));
    EXPECT_EQ(reads, 8) << "a part without chip enables is checked bank by bank";

    // When the program is refused, the report count stays zero.
    drive.program_error = 1;
    EXPECT_FALSE(FlashModuleCheck(ctl, path, run, buffer));
    EXPECT_EQ(buffer[0], 0) << "no program, empty report";
}

// --- flash interface test ----------------------------------------------------------------

TEST_P(StepsOnDrive, FlashTestSramWithoutAnswerStillFetchesTheReport) {
    // The first step never answers; the returned value ends at 0x40 here, at 0x41 when the second
    // step times out, and at 0x42 after the ECC step fails.
    drive.flash_steps = {{0, 0}};
    drive.second_report[0] = 0x03;
    std::uint32_t value = 0;
    std::uint8_t flag = 0;
    EXPECT_FALSE(FlashInterfaceTest(ctl, path, run, buffer, value, flag));
    EXPECT_EQ(value, 0x40u);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(buffer[0], 0x03);
    // The test expects a different number of chip-map commands per flavor.
    EXPECT_EQ(drive.count(Op::ChipMap), Sata() ? 2 : 1);
}

TEST_P(StepsOnDrive, FlashTestEccIsTriedThreeTimesWithFreshSeeds) {
    // SRAM and initial tests pass, ECC fails twice with flags 0x21 and 0x22, and the third ECC try
    // passes.
    drive.flash_steps = {{1, 0}, {1, 0}, {2, 0x21}, {2, 0x22}, {1, 0}};
    std::uint32_t value = 0;
    std::uint8_t flag = 0;
    std::uint32_t next = 0;
    // The injected generator returns growing values; each ECC seed must still land in
    // 0x100..0x6FF, and retries must differ.
    EXPECT_TRUE(FlashInterfaceTest(ctl, path, run, buffer, value, flag, [&] { return next += 0x5FF; }));
    const auto steps = drive.all(Op::FlashStep);
    ASSERT_EQ(steps.size(), 5u);
    // 4 channels × 16 + 2 banks gives 0x42.
    EXPECT_EQ(steps[1]->b, 0x42) << "channels * 16 + banks";
    for (std::size_t i = 2; i < 5; ++i) {
        EXPECT_EQ(steps[i]->a, 3);
        EXPECT_GE(steps[i]->seed, 0x100);
        EXPECT_LE(steps[i]->seed, 0x6FF);
    }
    EXPECT_NE(steps[2]->seed, steps[3]->seed);
    EXPECT_NE(Trace().find("# SRAM test.....pass\n# Flash initial test.....pass\n# Flash ECC test.....pass\n"),
              std::string::npos);

    // All three ECC tries fail, so the call returns false with the last flag, 0x23, and the report
    // fetched from the drive; no generator is passed this time.
    drive.flash_steps = {{1, 0}, {1, 0}, {2, 0x21}, {2, 0x22}, {2, 0x23}};
    drive.second_report[0] = 0x01;
    EXPECT_FALSE(FlashInterfaceTest(ctl, path, run, buffer, value, flag));
    EXPECT_EQ(value, 0x42u);
    EXPECT_EQ(flag, 0x23);
    EXPECT_EQ(buffer[0], 0x01);
}

TEST_P(StepsOnDrive, FlashTestTimeOutLeavesAnEmptyReport) {
    drive.flash_steps = {{1, 0}, {0, 0}};
    std::uint32_t value = 0;
    std::uint8_t flag = 0;
    EXPECT_FALSE(FlashInterfaceTest(ctl, path, run, buffer, value, flag));
    EXPECT_EQ(value, 0x41u);
    EXPECT_NE(Trace().find("Time out error !"), std::string::npos);
    // An empty report reads as 0xFF bytes.
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), Bytes(4, 0xFF));
}

// A report that cannot be fetched is an empty one, not the loaded program's image bytes
// left in the buffer; the failed fetch is the controller's latest failure.
TEST_P(StepsOnDrive, FlashTestReportThatCannotBeReadIsEmpty) {
    drive.flash_steps = {{1, 0}, {2, 0x21}};
    drive.fail = [](const test::Command& c) { return c.op == Op::ProgramData; };
    std::uint32_t value = 0;
    std::uint8_t flag = 0;
    EXPECT_FALSE(FlashInterfaceTest(ctl, path, run, buffer, value, flag));
    EXPECT_EQ(flag, 0x21);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), Bytes(4, 0xFF));
    const auto failure = ctl.last_failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, device::FailureKind::TransportError);
    EXPECT_EQ(failure->direction, DataDirection::In);
    // The failed fetch is a 512-byte inbound transfer.
    EXPECT_EQ(failure->length, 512u);
}

// --- pre-format, rebuild, defect-table check ---------------------------------------------

TEST_P(StepsOnDrive, PreFormatPollsUntilItsVerdict) {
    run.download.TypeCode = 0x5000;
    // The step keeps polling on event 1 and stops at event 11, which is a failure, and copies the
    // drive's report over the 0x77 left in the buffer.
    drive.events = {1, 1, 11};
    drive.first_report[0] = 2;
    buffer[0] = 0x77;
    EXPECT_FALSE(PreFormat(ctl, path, run, buffer, {true, true, false}));
    // Options {true, true, false} with type code 0x5000 send function arguments 0x03 and 0x0F.
    EXPECT_EQ(drive.all(Op::Function).at(0)->a, 0x03);
    EXPECT_EQ(drive.all(Op::Function).at(0)->b, 0x0F);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_NE(Trace().find("...format fail !\n"), std::string::npos);

    drive.events = {1, 10};
    EXPECT_TRUE(PreFormat(ctl, path, run, buffer, {false, false, true}));
    // Options {false, false, true} on the same run give 0x02 | 0x10 | 0x08 = 0x1A, and event 10 is
    // a pass.
    EXPECT_EQ(drive.all(Op::Function).at(1)->b, 0x02 | 0x10 | 0x08);
}

TEST_P(StepsOnDrive, PreFormatAndRebuildEndWhenTheWorkerIsStopped) {
    // The drive answers event 1 forever, so only the stop request on the 20th pause can end either
    // poll.
    drive.idle_event = 1;
    int polls = 0;
    bench.clock.on_sleep = [&] {
        if (++polls == 20) bench.stop.request_stop();
    };
    EXPECT_FALSE(PreFormat(ctl, path, run, buffer, {}));
    EXPECT_FALSE(RebuildBadBlockMark(ctl, path, run, buffer, false));
}

// A drive pulled during pre-format never sends its verdict: the poll ends at once instead
// of at the port's time-out, with an empty report.
TEST_P(StepsOnDrive, PreFormatEndsWhenTheDriveIsGone) {
    drive.idle_event = 1;
    int polls = 0;
    bench.clock.on_sleep = [&] {
        if (++polls == 5) drive.gone = true;
    };
    buffer[0] = 0x77;
    EXPECT_FALSE(PreFormat(ctl, path, run, buffer, {}));
    EXPECT_EQ(polls, 5);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_NE(Trace().find(".drive gone !\n"), std::string::npos);
    ASSERT_TRUE(ctl.last_failure());
    EXPECT_EQ(ctl.last_failure()->kind, device::FailureKind::NoDevice);
}

TEST_P(StepsOnDrive, RebuildOutcomes) {
    // Two polling events, then event 18, mean success when called with true, which sends 0x08;
    // events 19 and 20 are failures, and 20 is the one traced as incorrect.
    drive.events = {1, 1, 18};
    EXPECT_TRUE(RebuildBadBlockMark(ctl, path, run, buffer, true));
    EXPECT_EQ(drive.all(Op::Function).back()->b, 0x08);
    EXPECT_NE(Trace().find("\n wait several minutes....#\r#\r+\nReBuild bad block mark : success !\n"), std::string::npos)
        << Trace();
    EXPECT_EQ(drive.log.back().op, Op::Reset);

    drive.events = {19};
    EXPECT_FALSE(RebuildBadBlockMark(ctl, path, run, buffer, false));
    EXPECT_EQ(drive.all(Op::Function).back()->b, 0x00);
    drive.events = {20};
    EXPECT_FALSE(RebuildBadBlockMark(ctl, path, run, buffer, false));
    EXPECT_NE(Trace().find("ReBuild bad block mark : incorrect !\n"), std::string::npos);
}

TEST_P(StepsOnDrive, DefectTableCheckAndCodeBlockRecovery) {
    struct Case {
        std::uint8_t event;
        bool erase;
        int expected;
    };
    // Event 14 with erase gives 1, event 15 gives 2, and event 1 gives 0; the erase flag alone
    // sets the function argument to 0x01.
    for (const Case& c : {Case{14, true, 1}, Case{15, false, 2}, Case{1, false, 0}}) {
        drive.events = {c.event};
        EXPECT_EQ(CheckDefectTable(ctl, path, run, buffer, c.erase), c.expected);
        EXPECT_EQ(drive.all(Op::Function).back()->b, c.erase ? 0x01 : 0x00);
    }
    // Event 0x33 counts as recovered, and the recovery call sends 0x10.
    drive.events = {0x33};
    EXPECT_TRUE(RecoverCodeBlock(ctl, path, run, buffer));
    EXPECT_EQ(drive.all(Op::Function).back()->b, 0x10);
}

// --- firmware download -------------------------------------------------------------------

Bytes FirmwareImage(char kind, std::size_t size) {
    // Filler bytes with fixed values at 0x40 and 0x41; the byte at 0x4D marks the image kind,
    // which decides the string limits checked in the refusal test.
    Bytes image(size, 0x5A);
    image[0x40] = 'V';
    image[0x41] = 'T';
    image[0x4D] = static_cast<std::uint8_t>(kind);
    return image;
}

TEST_P(StepsOnDrive, DownloadOneImage) {
    Write("SYS_S.bin", FirmwareImage('S', 30000));
    run.download.FirstImage = dir / "SYS_S.bin";
    // The drive's counter 0x07 is written back incremented, as 0x08 in header byte 18 and as "8h"
    // in the trace; 0xFF wraps to 0x00 in the two-image test.
    drive.counter = 0x07;
    EXPECT_TRUE(DownloadFirmware(ctl, path, run, buffer, 2, "ABCDEFGHIJKL"));
    EXPECT_EQ(Trace(), "\nDownload firmware (C: 8h)...####...complete !\n");
    std::vector<int> units;
    for (const auto& [unit, data] : drive.firmware_blocks) units.push_back(unit);
    // The header goes in unit 1, and the image goes in units from 20 in steps of 5.
    EXPECT_EQ(units, (std::vector<int>{1, 20, 25, 30, 35}));
    const auto& header = drive.firmware_blocks[1];
    ASSERT_EQ(header.size(), 2048u);
    EXPECT_EQ(header[18], 0x08);
    EXPECT_EQ(header[21], 1);
    // The serial number is stored with each pair of characters swapped, as in ATA identify
    // strings.
    EXPECT_EQ(std::string(drive.firmware_blocks[20].begin() + 0x214, drive.firmware_blocks[20].begin() + 0x220),
              "BADCFEHGJILK");
    // 0x2A is the high byte of type code 0x2A89.
    EXPECT_EQ(drive.firmware_blocks[20][0xA00], 0x2A);
    // The drive-current argument passed to the step reaches the drive unchanged.
    EXPECT_EQ(drive.all(Op::DriveCurrent).at(0)->a, 2);
    EXPECT_EQ(drive.count(Op::FinishDownload), 1);
    EXPECT_EQ(drive.log.back().op, Op::Reset);
}

TEST_P(StepsOnDrive, DownloadTwoImagesAndCounterWrap) {
    Write("SYS_S.bin", FirmwareImage('S', 40960));
    Write("SYS_U.bin", FirmwareImage('U', 40960));
    run.download.ImageCount = 2;
    run.download.FirstImage = dir / "SYS_S.bin";
    run.download.SecondImage = dir / "SYS_U.bin";
    drive.counter = 0xFF;
    EXPECT_TRUE(DownloadFirmware(ctl, path, run, buffer, 1, "000000001234"));
    EXPECT_EQ(drive.firmware_blocks[1][18], 0x00);
    EXPECT_EQ(drive.firmware_blocks[1][21], 2);
    // The header plus four units per 40960-byte image gives nine blocks, the last at unit 55.
    EXPECT_EQ(drive.firmware_blocks.size(), 9u);
    EXPECT_EQ(drive.firmware_blocks.rbegin()->first, 55);
    EXPECT_EQ(drive.firmware_blocks[40][0x29E], 2 * 12 + 2) << "the USB image's template";
}

TEST_P(StepsOnDrive, DownloadRefusesTooLongStringsBeforeTouchingTheDrive) {
    Write("SYS_S.bin", FirmwareImage('S', 40960));
    run.download.FirstImage = dir / "SYS_S.bin";
    // A 21-character serial number is refused before any command is sent.
    EXPECT_FALSE(DownloadFirmware(ctl, path, run, buffer, 1, "SERIAL-NUMBER-OF-21-C"));
    EXPECT_TRUE(drive.log.empty());
    EXPECT_NE(Trace().find("Serial number is 21 characters long"), std::string::npos) << Trace();
    // A USB-only download keeps the USB limits: a 30-character model is refused there.
    Write("SYS_U.bin", FirmwareImage('U', 40960));
    run.download.FirstImage = dir / "SYS_U.bin";
    // The 'U' image is checked against the USB limits even on the SATA bench.
    run.download.ModelNum = std::string(30, 'M');
    EXPECT_FALSE(DownloadFirmware(ctl, path, run, buffer, 1, "SN"));
    EXPECT_TRUE(drive.log.empty());
    run.download.FirstImage = dir / "missing.bin";
    EXPECT_FALSE(DownloadFirmware(ctl, path, run, buffer, 1, "SN"));
    EXPECT_TRUE(drive.log.empty());
}

TEST_P(StepsOnDrive, DownloadFailures) {
    Write("SYS_S.bin", FirmwareImage('S', 40960));
    run.download.FirstImage = dir / "SYS_S.bin";
    // The drive rejects unit 30; SATA traces the drive's error byte, USB traces a time-out and
    // 0xff, and the download is never finished.
    drive.firmware_error = 0x04;
    drive.firmware_error_at_unit = 30;
    EXPECT_FALSE(DownloadFirmware(ctl, path, run, buffer, 1, "SN"));
    EXPECT_NE(Trace().find(Sata() ? "###...Error code=0x4\n" : "###time out\n...Error code=0xff\n"), std::string::npos)
        << Trace();
    EXPECT_EQ(drive.count(Op::FinishDownload), 0);

    // When the counter cannot be read, the trace shows a time-out.
    drive.fail = [](const test::Command& c) { return c.op == Op::ReadCounter; };
    EXPECT_FALSE(DownloadFirmware(ctl, path, run, buffer, 1, "SN"));
    EXPECT_NE(Trace().find(" time out! \n"), std::string::npos);
}

// --- SATA interface test, ready wait, R/W test -------------------------------------------

TEST_P(StepsOnDrive, SataInterfaceTest) {
    // The USB flavor passes without sending a single command.
    if (!Sata()) {
        EXPECT_TRUE(SataInterfaceTest(ctl, path, run, buffer));
        EXPECT_TRUE(drive.log.empty()) << "the USB flavor has no SATA port to test";
        return;
    }
    EXPECT_TRUE(SataInterfaceTest(ctl, path, run, buffer));
    // Forty vendor writes and reads, from LBA 0x220 up to 0x4000220.
    EXPECT_EQ(drive.count(Op::VendorWrite), 40);
    EXPECT_EQ(drive.count(Op::VendorRead), 40);
    EXPECT_NE(Trace().find("# pattern test (sector buf 0) ..compare ok !\n# pattern test (sector buf 1) ..compare ok !\n"),
              std::string::npos)
        << Trace();
    const auto writes = drive.all(Op::VendorWrite);
    EXPECT_EQ(writes.front()->lba, 0x220u);
    EXPECT_EQ(writes.back()->lba, 0x4000220u);
    EXPECT_EQ(writes.front()->data[0], 0x00);
    EXPECT_EQ(writes.front()->data[1], 0x10);

    // Writes at or above 0x4000000 fail, which yields error code 0x33 before any compare takes
    // place.
    drive.fail = [](const test::Command& c) { return c.op == Op::VendorWrite && c.lba >= 0x4000000; };
    EXPECT_FALSE(SataInterfaceTest(ctl, path, run, buffer));
    EXPECT_NE(Trace().find("Error code = 0x33\n"), std::string::npos);
    EXPECT_EQ(Trace().find("compare fail"), std::string::npos);
}

TEST_P(StepsOnDrive, ReadWriteTestCoversEveryChunkAndTheLastSector) {
    // 0x600005 sectors: three full 0x200000 chunks with seven writes each starting 150 into the
    // chunk, plus one write at the last sector, 0x600004, for 22 in all.
    drive.capacity = 3 * 0x200000 + 5;
    EXPECT_TRUE(ReadWriteTest(ctl, path, run, buffer));
    const auto writes = drive.all(Op::Write);
    ASSERT_EQ(writes.size(), 3u * 7 + 1);
    EXPECT_EQ(writes[0]->lba, 150u);
    EXPECT_EQ(writes[7]->lba, 0x200000u + 150);
    EXPECT_EQ(writes.back()->lba, 3u * 0x200000 + 4);
    EXPECT_EQ(drive.count(Op::Read), 3 * 7 + 1);
    // The capacity is traced in hex as 600005, followed by 3G.
    EXPECT_NE(Trace().find("600005 3G"), std::string::npos) << Trace().substr(0, 200);
    EXPECT_NE(Trace().find("# Random read/write test.....pass\n"), std::string::npos);
    // A flush is expected only on SATA, and the final reset uses argument 2.
    EXPECT_EQ(drive.count(Op::Flush), Sata() ? 1 : 0);
    EXPECT_EQ(drive.all(Op::Reset).back()->a, 2);
}

TEST_P(StepsOnDrive, ReadWriteTestFailsWithoutCapacityOrOnBadData) {
    drive.capacity = 0x200000;
    // With both capacity queries failing, no sector is written.
    drive.fail = [](const test::Command& c) { return c.op == Op::Identify || c.op == Op::ReadCapacity; };
    EXPECT_FALSE(ReadWriteTest(ctl, path, run, buffer));
    EXPECT_EQ(drive.count(Op::Write), 0) << "no made-up capacity is tested";

    drive.fail = nullptr;
    // The traced j value, 205, belongs to this corrupted LBA.
    drive.corrupt_lbas = {100033 + 2};
    EXPECT_FALSE(ReadWriteTest(ctl, path, run, buffer));
    EXPECT_NE(Trace().find("\n<Err>.......j= 205  Err="), std::string::npos) << Trace();

    // Sector 104 of the 126-sector read at 15000: the word compares as 0x0005 but the
    // line shows the value before its 16-bit cut.
    drive.corrupt_lbas = {15000 + 104};
    EXPECT_FALSE(ReadWriteTest(ctl, path, run, buffer));
    EXPECT_NE(Trace().find("\n<Err>.......j=6805  Err=   4  value=10005 \n"), std::string::npos) << Trace();
}

TEST_P(StepsOnDrive, ReadyWaitPausesOnAnUnmarkedSectorAndEnds) {
    if (!Sata()) {
        // On USB, Inquiry never answers; with two images the step still ends true after 11
        // inquiries and a reset with argument 4.
        drive.fail = [](const test::Command& c) { return c.op == Op::Inquiry; };
        run.download.ImageCount = 2;
        EXPECT_TRUE(WaitFirmwareReady(ctl, path, run, buffer));
        EXPECT_EQ(drive.count(Op::Inquiry), 11);
        EXPECT_EQ(drive.all(Op::Reset).back()->a, 4);
        return;
    }
    // The marker appears after three reads, so the fourth read ends the wait and one set-features
    // command follows.
    drive.marker_after_reads = 3;
    EXPECT_TRUE(WaitFirmwareReady(ctl, path, run, buffer));
    EXPECT_EQ(drive.count(Op::ReadPio), 4);
    const auto features = drive.all(Op::SetFeatures);
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0]->a, 0xDC);
    EXPECT_EQ(features[0]->b, 0x56);

    drive.log.clear();
    // The wait still returns true after ReadyPollLimit unmarked reads.
    drive.marker_after_reads = -1;  // readable, never marked
    const int sleeps = bench.clock.sleep_count();
    EXPECT_TRUE(WaitFirmwareReady(ctl, path, run, buffer));
    EXPECT_EQ(drive.count(Op::ReadPio), ReadyPollLimit);
    EXPECT_GE(bench.clock.sleep_count() - sleeps, ReadyPollLimit - 1) << "every unmarked read is followed by a pause";
}

// --- defect table transfer ---------------------------------------------------------------

TEST_P(StepsOnDrive, PutDefectTableWritesTheImageWithItsLayoutByte) {
    // The entry "U#0012,00" under B#00 becomes bytes FB A0 00 00 12 00 FE D1 at offset 16; the get
    // test decodes the same layout in reverse.
    stampline::test::write_file(dir / "TableOut.txt", "C#00\r\nB#00U#0012,00\r\nC#01\r\nB#00");
    run.download.Channel = 2;
    // Event 16 means the transfer succeeded.
    drive.events = {16};
    EXPECT_TRUE(PutDefectTable(ctl, path, run, buffer, dir / "TableOut.txt"));
    const auto writes = drive.all(Op::VendorWrite);
    ASSERT_EQ(writes.size(), 1u);
    // The layout byte differs by flavor here, while reads send 0x22 on both.
    EXPECT_EQ(writes[0]->a, Sata() ? 0xA2 : 0x22);
    if (!Sata()) {
        EXPECT_EQ(writes[0]->b, 0x80) << "USB carries the flash-type condition itself";
    }
    ASSERT_EQ(writes[0]->data.size(), 32768u);
    EXPECT_EQ(Bytes(writes[0]->data.begin() + 16, writes[0]->data.begin() + 24),
              (Bytes{0xFB, 0xA0, 0, 0x00, 0x12, 0, 0xFE, 0xD1}));
    EXPECT_EQ(writes[0]->data[2048], 0xE9);
    EXPECT_NE(Trace().find("\n...transfer ok\n"), std::string::npos);
}

TEST_P(StepsOnDrive, PutDefectTableRefusesABadTextWithoutTouchingTheDrive) {
    // Block FB12 is refused, and the reason names it, before any command reaches the drive.
    stampline::test::write_file(dir / "TableOut.txt", "C#00\r\nB#00U#FB12,00");
    std::string why;
    EXPECT_FALSE(PutDefectTable(ctl, path, run, buffer, dir / "TableOut.txt", &why));
    EXPECT_TRUE(drive.log.empty());
    EXPECT_NE(why.find("FB12"), std::string::npos) << why;
    EXPECT_NE(Trace().find("Defect table text refused"), std::string::npos);
    EXPECT_FALSE(PutDefectTable(ctl, path, run, buffer, dir / "missing.txt", &why));
    EXPECT_TRUE(drive.log.empty());
    // The same check without a drive, for callers that must decide before erasing.
    EXPECT_FALSE(CheckDefectTableText(dir / "TableOut.txt", 4, &why));
    EXPECT_NE(why.find("FB12"), std::string::npos);
    stampline::test::write_file(dir / "Good.txt", "C#00\r\nB#00U#0012,00");
    EXPECT_TRUE(CheckDefectTableText(dir / "Good.txt", 4));
}

TEST_P(StepsOnDrive, GetDefectTableWritesTheTextAndChecksTheEvent) {
    run.download.Channel = 2;
    std::copy(DefectSectionHeader.begin(), DefectSectionHeader.end(), drive.vendor_area.begin());
    // Bank 01, block 0x0345 and field 01 decode to "B#01U#0345,01" under channel 00.
    const Bytes entries = {0xFB, 0xA0, 1, 0x03, 0x45, 1, 0xFE, 0xD1};
    std::copy(entries.begin(), entries.end(), drive.vendor_area.begin() + 16);
    drive.events = {16};
    EXPECT_TRUE(GetDefectTable(ctl, path, run, buffer, dir / "TableIn.txt"));
    EXPECT_EQ(stampline::test::read_file(dir / "TableIn.txt"), "C#00\r\nB#01U#0345,01");
    EXPECT_EQ(drive.all(Op::VendorRead).at(0)->a, 0x22) << "reads carry the layout byte unchanged";

    // Event 17 is a read/write failure, and event 3 is not a valid answer to this step.
    drive.events = {17};
    EXPECT_FALSE(GetDefectTable(ctl, path, run, buffer, dir / "TableIn.txt"));
    EXPECT_NE(Trace().find("check defect table fail (read/write) !\n"), std::string::npos);
    drive.events = {3};
    EXPECT_FALSE(GetDefectTable(ctl, path, run, buffer, dir / "TableIn.txt"));
    EXPECT_NE(Trace().find("invalid event!\n"), std::string::npos);
}

}  // namespace
}  // namespace stampline::steps
