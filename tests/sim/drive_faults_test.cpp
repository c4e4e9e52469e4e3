// Every drive fault of the station file, seen through the product step it concerns, in
// both encodings.
#include <gtest/gtest.h>

#include <functional>

#include "sim_rig.h"
#include "steps/defect_table.h"
#include "steps/firmware_download.h"
#include "steps/flash_steps.h"
#include "steps/rw_test.h"
#include "steps/test_program.h"

namespace stampline::sim::test {
namespace {

// Pairs a fault text for ParseFault with a check that drives the product step the fault concerns
// on a rig built with that single fault.
struct FaultCase {
    const char* fault;
    std::function<void(Rig&)> check;
};

// Shared by every fault that breaks the download: the step reports failure and the drive keeps no
// firmware.
void DownloadFails(Rig& rig) {
    EXPECT_FALSE(steps::DownloadFirmware(rig.ctl, rig.path, rig.run, rig.buffer(), 1, "F1"));
    EXPECT_FALSE(rig.drive->snapshot().firmware_stored);
}

// The report checks read the step's buffer with b[0] as a record count and records starting at 1,
// 15 and 29, fourteen bytes apart, as the module, chip and preformat cases show.
const FaultCase Cases[] = {
    {"module-mismatch channels=8 banks=2",
     [](Rig& rig) {
         EXPECT_FALSE(steps::FlashModuleCheck(rig.ctl, rig.path, rig.run, rig.buffer()));
         auto b = rig.buffer();
         // Two records: the first is 0x80, the second 0x81, carrying channels=8 at record offset
         // 11 and banks=2 at offset 12.
         EXPECT_EQ(b[0], 2);
         EXPECT_EQ(b[1], 0x80);
         EXPECT_EQ(b[15], 0x81);
         EXPECT_EQ(b[15 + 11], 8);
         EXPECT_EQ(b[15 + 12], 2);
     }},
    {"wrong-chip-id chips=1:0,2:1 id=9B:DE:94:82:76",
     [](Rig& rig) {
         EXPECT_FALSE(steps::FlashModuleCheck(rig.ctl, rig.path, rig.run, rig.buffer()));
         auto b = rig.buffer();
         // Three records are expected. Chip 1:0 is reported at 15 with channel, bank and the first
         // id byte 0x9B at record offset 4, and chip 2:1 at 29.
         ASSERT_EQ(b[0], 3);
         EXPECT_EQ(b[15], 0x83);
         EXPECT_EQ(b[16], 1);  // channel
         EXPECT_EQ(b[17], 0);  // bank
         EXPECT_EQ(b[19], 0x9B);
         EXPECT_EQ(b[29], 0x83);
         EXPECT_EQ(b[30], 2);
         EXPECT_EQ(b[31], 1);
     }},
    {"flash-test-fail step=2 error=0x21 report=1:0:4,2:1:5",
     [](Rig& rig) {
         std::uint32_t value = 0;
         std::uint8_t flag = 0;
         EXPECT_FALSE(steps::FlashInterfaceTest(rig.ctl, rig.path, rig.run, rig.buffer(), value, flag));
         // Step 2 gives value 0x41 here, while step 1 gives 0x40 below. The flag carries the
         // fault's error 0x21 unchanged.
         EXPECT_EQ(value, 0x41u);
         EXPECT_EQ(flag, 0x21);
         auto b = rig.buffer();
         // The report 1:0:4,2:1:5 lies in four-byte entries at 0 and 4, and 0xFF at byte 8 follows
         // the last one.
         EXPECT_EQ((std::vector<int>{b[0], b[1], b[2], b[4], b[5], b[6], b[8]}),
                   (std::vector<int>{1, 0, 4, 2, 1, 5, 0xFF}));
     }},
    {"flash-test-fail step=3 times=2",
     [](Rig& rig) {
         std::uint32_t value = 0;
         std::uint8_t flag = 0;
         // A failure limited by times=2 still lets the whole interface test pass.
         EXPECT_TRUE(steps::FlashInterfaceTest(rig.ctl, rig.path, rig.run, rig.buffer(), value, flag));
     }},
    {"flash-test-fail step=1 error=0",
     [](Rig& rig) {
         std::uint32_t value = 0;
         std::uint8_t flag = 0;
         // An error code of 0 still fails the step; only value is checked.
         EXPECT_FALSE(steps::FlashInterfaceTest(rig.ctl, rig.path, rig.run, rig.buffer(), value, flag));
         EXPECT_EQ(value, 0x40u);
     }},
    {"flash-test-hang step=2 ms=90000",
     [](Rig& rig) {
         // Flash-test steps get no answer under GDP, so the satatest program must be running
         // before RunFlashTestStep is sent.
         ASSERT_TRUE(steps::RunSataTestProgram(rig.ctl, rig.path, rig.run, rig.buffer()));
         std::uint8_t error = 0;
         EXPECT_EQ(rig.ctl.RunFlashTestStep(rig.path, 1, 0, 0, 0, error), device::FlashStepPassed);
         // The step's request is held by the drive for the whole hang before it fails.
         const auto before = rig.clock.now();
         EXPECT_EQ(rig.ctl.RunFlashTestStep(rig.path, 2, 4, 2, 0, error), device::FlashStepNoAnswer);
         // The emulated clock has to move at least the fault's 90000 ms before the step gives up,
         // so a shorter hang would fail this check.
         EXPECT_GE(rig.clock.now() - before, std::chrono::milliseconds(90000));
         // Every attempt hangs again; the drive answers its other commands meanwhile.
         EXPECT_EQ(rig.ctl.RunFlashTestStep(rig.path, 2, 4, 2, 0, error), device::FlashStepNoAnswer);
         EXPECT_GE(rig.clock.now() - before, std::chrono::milliseconds(180000));
         // Anything but 0xFF shows the drive still answers while its step hangs.
         EXPECT_NE(rig.ctl.ReadEventCode(rig.path), 0xFF);
     }},
    {"preformat-fail codes=1,3,6",
     [](Rig& rig) {
         EXPECT_FALSE(steps::PreFormat(rig.ctl, rig.path, rig.run, rig.buffer(), {}));
         auto b = rig.buffer();
         EXPECT_EQ((std::vector<int>{b[0], b[1], b[15], b[29]}), (std::vector<int>{3, 1, 3, 6}));
         EXPECT_TRUE(rig.drive->defect_table().empty());
     }},
    {"preformat-hang",
     [](Rig& rig) {
         auto start = steps::RunTestProgram(rig.ctl, rig.path, rig.run, rig.buffer());
         ASSERT_TRUE(start.ok);
         // Preformat is started by hand so the test can watch events without the step's own
         // waiting.
         ASSERT_TRUE(rig.ctl.StartProgramFunction(rig.path, device::FnPreFormat, start.OptionBase | 0x08));
         rig.clock.advance(std::chrono::hours(2));
         const auto event = rig.ctl.ReadEventCode(rig.path);
         EXPECT_NE(event, 10);
         EXPECT_NE(event, 11);
         // After two emulated hours the event is still none of 10, 11 or 0xFF: the drive answers
         // but never reaches those codes.
         EXPECT_NE(event, 0xFF);
     }},
    {"download-refused at=header", DownloadFails},
    {"download-refused at=30 error=0x0C", DownloadFails},
    {"firmware-never-ready",
     [](Rig& rig) {
         ASSERT_TRUE(steps::DownloadFirmware(rig.ctl, rig.path, rig.run, rig.buffer(), 1, "F1"));
         // The download itself passes; only the test that needs the production firmware running
         // fails.
         EXPECT_FALSE(steps::ReadWriteTest(rig.ctl, rig.path, rig.run, rig.buffer()));
     }},
    {"firmware-ready-late ms=6000",
     [](Rig& rig) {
         ASSERT_TRUE(steps::DownloadFirmware(rig.ctl, rig.path, rig.run, rig.buffer(), 1, "F1"));
         // Firmware that comes up 6000 ms late must still pass the read/write test.
         EXPECT_TRUE(steps::ReadWriteTest(rig.ctl, rig.path, rig.run, rig.buffer())) << rig.trace.text();
     }},
    {"rw-corrupt lba=150",
     [](Rig& rig) {
         ASSERT_TRUE(steps::DownloadFirmware(rig.ctl, rig.path, rig.run, rig.buffer(), 1, "F1"));
         // The download passes, and corrupt data at LBA 150 must fail the read/write test.
         EXPECT_FALSE(steps::ReadWriteTest(rig.ctl, rig.path, rig.run, rig.buffer()));
     }},
    {"unplug step=download",
     [](Rig& rig) {
         DownloadFails(rig);
         // Once unplugged, nothing answers, so the event read gives 0xFF.
         EXPECT_EQ(rig.ctl.ReadEventCode(rig.path), 0xFF);  // gone: nothing answers
     }},
    {"inquiry-refused",
     [](Rig& rig) {
         std::array<std::uint8_t, 40> inq{};
         std::uint32_t n = 0;
         EXPECT_FALSE(rig.ctl.Inquiry(rig.path, 40, inq, n));
     }},
    {"defect-transfer-fail",
     [](Rig& rig) {
         ASSERT_TRUE(steps::PreFormat(rig.ctl, rig.path, rig.run, rig.buffer(), {}));
         // Preformat must pass first, so the failure can only come from the table transfer.
         EXPECT_FALSE(steps::GetDefectTable(rig.ctl, rig.path, rig.run, rig.buffer(), rig.home / "out.txt"));
     }},
};

// Every case runs in both encodings on a fresh rig, so no fault or stored state carries over
// between cases.
TEST(DriveFaults, EachFaultShowsInTheStepItConcerns) {
    for (Flavor flavor : {Flavor::Sata, Flavor::Usb}) {
        for (const auto& c : Cases) {
            SCOPED_TRACE(std::string(c.fault) + (flavor == Flavor::Sata ? " (SATA)" : " (USB)"));
            std::string error;
            auto fault = ParseFault(c.fault, error);
            // ASSERT returns from the whole test, so one unparsable text ends every remaining case
            // and flavor.
            ASSERT_TRUE(fault) << error;
            Rig rig(flavor, {*fault});
            c.check(rig);
        }
    }
}

TEST(DriveFaults, FaultTextsThatAreNoFaults) {
    // Unknown names, missing required parameters, malformed values and values out of range such as
    // codes=7, at=21, step=4 or ms=0 must all be rejected.
    const char* bad[] = {"", "melt-down", "preformat-fail", "preformat-fail codes=7", "download-refused at=21",
                         "firmware-ready-late", "unplug step=lunch", "rw-corrupt lba=x", "wrong-chip-id chips=1",
                         "module-mismatch channels=8", "flash-test-hang", "flash-test-hang step=4",
                         "flash-test-hang step=1 ms=0"};
    for (const char* text : bad) {
        std::string error;
        EXPECT_FALSE(ParseFault(text, error)) << text;
        // A rejected text must also say why, through error.
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
}  // namespace stampline::sim::test
