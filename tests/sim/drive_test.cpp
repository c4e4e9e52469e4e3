// The emulated drive driven through the product's own command set and steps, in both
// encodings: what a passing drive answers at each level, what it refuses, and what lasts.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "sim_rig.h"
#include "steps/defect_table.h"
#include "steps/firmware_download.h"
#include "steps/flash_steps.h"
#include "steps/rw_test.h"
#include "steps/test_program.h"

namespace stampline::sim::test {
namespace {

using device::CommandBlock;
using device::DownloadKind;
using device::ProgramData;

class DriveTest : public ::testing::TestWithParam<Flavor> {};

std::string IdentifyText(std::span<const std::uint8_t> id, std::size_t at, std::size_t size) {
    std::string s;
    for (std::size_t k = 0; k < size; ++k) s += static_cast<char>(id[at + (k ^ 1)]);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s.substr(s.find_first_not_of(' ') == std::string::npos ? s.size() : s.find_first_not_of(' '));
}

// The serial number the production firmware reports: IDENTIFY words 10-19 (SATA) or the
// INQUIRY vendor-specific bytes 44-63 (USB).
std::string ReportedSerial(Rig& rig) {
    std::array<std::uint8_t, 512> buf{};
    if (rig.flavor == Flavor::Sata) {
        if (!rig.ctl.IdentifyDevice(rig.path, buf)) return "<identify failed>";
        return IdentifyText(buf, 20, 20);
    }
    std::uint32_t n = 0;
    if (!rig.ctl.Inquiry(rig.path, 64, std::span(buf).first(64), n) || n < 64) return "<inquiry failed>";
    std::string s(buf.begin() + 44, buf.begin() + 64);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

TEST_P(DriveTest, LoadsTheTestProgramAndAnswersItsFunctions) {
    Rig rig(GetParam());
    // Before any program runs, test-program functions have nobody to answer them.
    EXPECT_EQ(rig.ctl.ReadEventCode(rig.path), 0xFF);

    auto start = steps::RunTestProgram(rig.ctl, rig.path, rig.run, rig.buffer());
    ASSERT_TRUE(start.ok) << rig.trace.text();
    EXPECT_EQ(rig.drive->snapshot().level, Level::Gdp);

    std::array<std::uint8_t, 512> block{};
    ASSERT_TRUE(rig.ctl.ReadProgramData(rig.path, ProgramData::FlashIdentification, 0, 0, block));
    EXPECT_TRUE(std::equal(rig.config.flash.id.begin(), rig.config.flash.id.end(), block.begin()));
    EXPECT_EQ(block[7], rig.config.flash.channels);
    EXPECT_EQ(block[8], rig.config.flash.banks);

    // A fresh drive has no defect table: the check answers event 15.
    ASSERT_TRUE(rig.ctl.StartProgramFunction(rig.path, device::FnDefectTableCheck, start.OptionBase));
    EXPECT_EQ(rig.ctl.ReadEventCode(rig.path), 15);
    // satatest functions are not GDP's: the flash-test step has no answer.
    std::uint8_t error = 0;
    EXPECT_EQ(rig.ctl.RunFlashTestStep(rig.path, 1, 0, 0, 0, error), device::FlashStepNoAnswer);

    ASSERT_TRUE(steps::RunSataTestProgram(rig.ctl, rig.path, rig.run, rig.buffer()));
    EXPECT_EQ(rig.drive->snapshot().level, Level::SataTest);
    EXPECT_FALSE(rig.ctl.ReadProgramData(rig.path, ProgramData::FlashIdentification, 0, 0, block));
}

TEST_P(DriveTest, PreFormatBuildsTheDefectTableAndSatatestReadsItBack) {
    Rig rig(GetParam(), {}, /*on_disk=*/true);
    steps::PreFormatOptions options;
    options.later_to_early = true;
    ASSERT_TRUE(steps::PreFormat(rig.ctl, rig.path, rig.run, rig.buffer(), options)) << rig.trace.text();
    const auto table = rig.drive->defect_table();
    ASSERT_EQ(table.size(), 32768u);
    for (unsigned ch = 0; ch < rig.config.flash.channels; ++ch)
        EXPECT_TRUE(std::equal(steps::DefectSectionHeader.begin(), steps::DefectSectionHeader.end(),
                               table.begin() + 2048 * ch))
            << "section " << ch;

    const auto file = rig.home / "TableOut.txt";
    ASSERT_TRUE(steps::GetDefectTable(rig.ctl, rig.path, rig.run, rig.buffer(), file)) << rig.trace.text();
    std::vector<std::uint8_t> image(32768);
    const auto text = stampline::test::read_file(file);
    ASSERT_TRUE(steps::DefectTableTextToImage(text, rig.config.flash.channels, image).ok);
    EXPECT_EQ(image, table);
    EXPECT_EQ(steps::CheckDefectTable(rig.ctl, rig.path, rig.run, rig.buffer(), false), 1);
    // The table is kept by the drive across sessions.
    rig.make_drive();
    EXPECT_EQ(rig.drive->defect_table(), table);
}

TEST_P(DriveTest, FirmwareDownloadPersonalisesTheIdentityAndLasts) {
    Rig rig(GetParam(), {}, /*on_disk=*/true);
    ASSERT_TRUE(steps::DownloadFirmware(rig.ctl, rig.path, rig.run, rig.buffer(), 1, "SIM0001ABCDE"))
        << rig.trace.text();
    EXPECT_EQ(rig.drive->snapshot().download_counter, 1);

    // Still in the loader, the drive tells so.
    if (rig.flavor == Flavor::Sata) {
        std::array<std::uint8_t, 512> id{};
        ASSERT_TRUE(rig.ctl.IdentifyDevice(rig.path, id));
        EXPECT_EQ(IdentifyText(id, 54, 40), "VT Loader 001");
    } else {
        std::array<std::uint8_t, 36> inq{};
        std::uint32_t n = 0;
        ASSERT_TRUE(rig.ctl.Inquiry(rig.path, 36, inq, n));
        EXPECT_EQ(std::string(inq.begin() + 8, inq.begin() + 31), "Vantrel Flash CR Loader");
    }

    ASSERT_TRUE(steps::WaitFirmwareReady(rig.ctl, rig.path, rig.run, rig.buffer()));
    EXPECT_EQ(ReportedSerial(rig), "SIM0001ABCDE");

    // A second session meets the drive as the first left it, its firmware long started.
    rig.make_drive();
    EXPECT_EQ(rig.drive->snapshot().level, Level::Firmware);
    EXPECT_EQ(ReportedSerial(rig), "SIM0001ABCDE");
    std::uint8_t counter = 0;
    ASSERT_TRUE(rig.ctl.ResetController(rig.path, 0));
    ASSERT_TRUE(rig.ctl.ReadDownloadCounter(rig.path, counter));
    EXPECT_EQ(counter, 1);
    // The drive current is kept as soon as it is set.
    ASSERT_TRUE(rig.ctl.SetDriveCurrent(rig.path, 3));
    rig.make_drive();
    EXPECT_EQ(rig.drive->snapshot().drive_current, 3);
    // The next download carries code block number 2.
    ASSERT_TRUE(steps::DownloadFirmware(rig.ctl, rig.path, rig.run, rig.buffer(), 1, "SIM0002"));
    EXPECT_EQ(rig.drive->snapshot().download_counter, 2);
    EXPECT_EQ(rig.drive->snapshot().serial_number, "SIM0002");
}

TEST_P(DriveTest, ReadWriteTestPassesOnTheProductionFirmware) {
    Rig rig(GetParam());
    ASSERT_TRUE(steps::DownloadFirmware(rig.ctl, rig.path, rig.run, rig.buffer(), 1, "RW1"));
    EXPECT_TRUE(steps::ReadWriteTest(rig.ctl, rig.path, rig.run, rig.buffer())) << rig.trace.text();
    if (rig.flavor == Flavor::Sata) {
        EXPECT_TRUE(steps::SataInterfaceTest(rig.ctl, rig.path, rig.run, rig.buffer()));
    }
}

TEST_P(DriveTest, FirmwareWhoseRecordDoesNotDescribeTheBoardNeverAnswers) {
    Rig rig(GetParam());
    rig.run.download.Bank = 4;  // the board has two banks
    ASSERT_TRUE(steps::DownloadFirmware(rig.ctl, rig.path, rig.run, rig.buffer(), 1, "F1"));
    EXPECT_FALSE(steps::ReadWriteTest(rig.ctl, rig.path, rig.run, rig.buffer()));
}

// What each level refuses, seen the way the transport sees it.
TEST_P(DriveTest, RefusesWhatHardwareWouldRefuse) {
    Rig rig(GetParam());
    const bool sata = rig.flavor == Flavor::Sata;
    std::vector<std::uint8_t> block(10240, 0);

    // Loader: a firmware block without a header before it.
    EXPECT_NE(rig.ctl.DownloadBlock(rig.path, DownloadKind::Firmware, 20, 20, block), 0);
    // Loader: a program image whose checksum does not add up.
    std::ifstream gdp(rig.home / "GDP.bin", std::ios::binary);
    std::vector<std::uint8_t> image(32768, 0);
    gdp.read(reinterpret_cast<char*>(image.data()), 32768);
    image[0x300] ^= 0x01;
    ASSERT_TRUE(rig.ctl.ResetController(rig.path, 0));
    EXPECT_NE(rig.ctl.DownloadBlock(rig.path, DownloadKind::ProgramImage, 64, 0, image), 0);
    // Loader: user data needs the production firmware.
    std::vector<std::uint8_t> sector(512);
    EXPECT_FALSE(rig.ctl.ReadSectors(rig.path, 0, 1, sector));

    // The other encoding fails whatever it says.
    CommandBlock other{};
    if (sata) other = {0xFF, 0x04, 0x00};
    else other = {0xA1, 0x06, 0x00, 0x30, 0, 0, 0, 0, 0xE0, 0x8F};
    std::array<std::uint8_t, 8> reply{};
    EXPECT_EQ(rig.transport.SendCommand(rig.path, DataDirection::In, other, sata ? std::span(reply) : std::span<std::uint8_t>{}),
              device::CMD_FAILED);

    // A SATA drive takes disk commands only through ATA pass-through, and its bridge's
    // one-byte register read only widened to two bytes.
    if (sata) {
        const CommandBlock reg{0xDF, 0x10, 0x00, 0x00, 0x01, 0x00, 0x72, 0x0F, 0, 0, 0, 0xFD};
        std::array<std::uint8_t, 2> value{};
        auto raw = [&](std::size_t n) {
            return rig.drive->execute({rig.path, reg, DataDirection::In, std::span(value).first(n), 5}).ok;
        };
        EXPECT_FALSE(raw(1));
        EXPECT_TRUE(raw(2));
        EXPECT_EQ(value[0], 0x04);
        std::array<std::uint8_t, 8> capacity{};
        EXPECT_EQ(rig.transport.SendCommand(rig.path, DataDirection::In, CommandBlock{0x25}, capacity),
                  device::CMD_FAILED);
    }

    // A data phase of the wrong length or direction (IDENTIFY DEVICE, READ CAPACITY).
    const CommandBlock sized = sata ? CommandBlock{0xA1, 0x08, 0x0B, 0x00, 0x01, 0, 0, 0, 0xE0, 0xEC}
                                    : CommandBlock{0x25};
    const std::size_t right = sata ? 512 : 8;
    std::vector<std::uint8_t> data(right + 8);
    ASSERT_EQ(rig.transport.SendCommand(rig.path, DataDirection::In, sized, std::span(data).first(right)),
              device::CMD_OK);
    EXPECT_EQ(rig.transport.SendCommand(rig.path, DataDirection::In, sized, data), device::CMD_FAILED);
    EXPECT_EQ(rig.transport.SendCommand(rig.path, DataDirection::Out, sized, std::span(data).first(right)),
              device::CMD_FAILED);

    // Production firmware: nothing beyond the last sector.
    ASSERT_TRUE(steps::DownloadFirmware(rig.ctl, rig.path, rig.run, rig.buffer(), 1, "X"));
    ASSERT_TRUE(steps::WaitFirmwareReady(rig.ctl, rig.path, rig.run, rig.buffer()));
    EXPECT_TRUE(rig.ctl.ReadSectors(rig.path, 3'999'999, 1, sector));
    EXPECT_FALSE(rig.ctl.ReadSectors(rig.path, 4'000'000, 1, sector));
    // and no test-program function.
    EXPECT_EQ(rig.ctl.ReadEventCode(rig.path), 0xFF);
}

// A reset restarts the controller: it answers nothing until it has settled (the tool
// waits 1200 ms), and on the controller's own USB interface the reset block counts only
// right after the select prefix.
TEST_P(DriveTest, ResetNeedsItsSettleTimeAndUsbItsSelectPrefix) {
    Rig rig(GetParam());
    const bool sata = rig.flavor == Flavor::Sata;
    const CommandBlock reset = sata ? CommandBlock{0xA1, 0x06, 0x00, 0x00, 0, 0, 0, 0, 0xE0, 0xC1}
                                    : CommandBlock{0xFF, 0x04, 0x85, 0x00};
    const CommandBlock select{0xFF, 0x04, 0x88, 0x00};
    auto send = [&](const CommandBlock& cdb) { return rig.transport.SendCommand(rig.path, DataDirection::Out, cdb, {}); };

    if (!sata) {
        EXPECT_EQ(send(reset), device::CMD_FAILED);  // no select prefix before it
        ASSERT_EQ(send(select), device::CMD_OK);
        send(CommandBlock{0xFF, 0x04, 0x83});  // another block comes between
        EXPECT_EQ(send(reset), device::CMD_FAILED);
        ASSERT_EQ(send(select), device::CMD_OK);
    }
    ASSERT_EQ(send(reset), device::CMD_OK);
    // At once after the reset nobody answers.
    std::uint8_t counter = 0;
    EXPECT_FALSE(rig.ctl.ReadDownloadCounter(rig.path, counter));
    rig.clock.advance(std::chrono::milliseconds(1200));
    EXPECT_TRUE(rig.ctl.ReadDownloadCounter(rig.path, counter));
}

// The disk as the system sees it has no media in the loader, while a test program runs
// or while the production firmware is not up.
TEST_P(DriveTest, DiskSectorsOnlyWhileTheMediaIsServed) {
    std::string error;
    Rig rig(GetParam(), {*ParseFault("firmware-ready-late ms=20000", error)});
    std::vector<std::uint8_t> sector(512);
    EXPECT_FALSE(rig.drive->read_sectors(0, sector));  // a fresh drive in its loader
    ASSERT_TRUE(steps::RunTestProgram(rig.ctl, rig.path, rig.run, rig.buffer()).ok);
    EXPECT_FALSE(rig.drive->read_sectors(0, sector));
    EXPECT_FALSE(rig.drive->write_sectors(0, sector));
    ASSERT_TRUE(steps::DownloadFirmware(rig.ctl, rig.path, rig.run, rig.buffer(), 1, "M1"));
    ASSERT_TRUE(rig.ctl.ResetController(rig.path, 2));
    EXPECT_FALSE(rig.drive->read_sectors(0, sector));  // still starting
    rig.clock.advance(std::chrono::seconds(30));
    EXPECT_TRUE(rig.drive->write_sectors(0, sector));
}

TEST_P(DriveTest, FirmwareBlockWithoutEndMarkerIsRefused) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.ctl.ResetController(rig.path, 0));
    auto header = steps::CodeBlockHeader(1, 1);
    ASSERT_EQ(rig.ctl.DownloadBlock(rig.path, DownloadKind::Firmware, 4, 1, header), 0);
    std::ifstream file(rig.run.download.FirstImage, std::ios::binary);
    std::vector<std::uint8_t> image(40960, 0xFF);
    file.read(reinterpret_cast<char*>(image.data()), 40960);
    for (int j = 0; j < 3; ++j)
        ASSERT_EQ(rig.ctl.DownloadBlock(rig.path, DownloadKind::Firmware, 20, static_cast<std::uint8_t>(20 + 5 * j),
                                        std::span(image).subspan(10240 * j, 10240)),
                  0);
    // The tool must end the last block with 55 AA EC 31; this one does not.
    EXPECT_NE(rig.ctl.DownloadBlock(rig.path, DownloadKind::Firmware, 20, 35, std::span(image).subspan(30720, 10240)),
              0);
    rig.ctl.FinishDownload(rig.path);
    EXPECT_FALSE(rig.drive->snapshot().firmware_stored);
}

INSTANTIATE_TEST_SUITE_P(BothFlavors, DriveTest, ::testing::Values(Flavor::Sata, Flavor::Usb), FlavorName);

}  // namespace
}  // namespace stampline::sim::test
