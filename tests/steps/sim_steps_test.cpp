// Every step against the emulated drive, in both flavors: a passing drive through the
// whole line and the engineering functions, then the faults that concern each step.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "device/commands.h"
#include "device/transport.h"
#include "settings/image_stamps.h"
#include "sim/drive.h"
#include "sim/images.h"
#include "steps/defect_table.h"
#include "steps/error_reports.h"
#include "steps/firmware_download.h"
#include "steps/flash_detect.h"
#include "steps/flash_steps.h"
#include "steps/rw_test.h"
#include "steps/test_program.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace stampline::steps {
namespace {

// The emulated drive as the pass-through of one device path.
class DrivePort : public ScsiPassThrough {
public:
    // The drive is held by reference, so it must outlive the port; SimBench declares its drive
    // before its port, so the drive is constructed first and destroyed last.
    explicit DrivePort(sim::Drive& drive) : drive_(drive) {}
    // Each request goes straight to the emulated drive, and the drive's reply is returned
    // unchanged.
    PassThroughReply execute(const PassThroughRequest& request) override { return drive_.execute(request); }
    // No path ever resolves to a device number here.
    std::optional<DeviceNumber> device_number(std::string_view) override { return std::nullopt; }

private:
    sim::Drive& drive_;
};

// An unparsable fault text fails the current test with the parser's message but is then left out,
// so the bench is still built from the remaining faults.
sim::DriveConfig Config(Flavor flavor, const std::vector<std::string>& faults) {
    auto config = sim::DefaultDriveConfig(flavor);
    config.name = "d1";
    for (const auto& text : faults) {
        std::string error;
        auto fault = sim::ParseFault(text, error);
        EXPECT_TRUE(fault) << error;
        if (fault) config.faults.push_back(*fault);
    }
    return config;
}

// Members are constructed in declaration order, and each one uses the one before it: the drive
// needs the clock, the port needs the drive, the transport needs the port, and the controller
// needs the transport, clock and trace.
struct SimBench {
    SimBench(Flavor flavor, const std::filesystem::path& home, const std::vector<std::string>& faults = {})
        : drive(Config(flavor, faults), clock), port(drive), transport(port, flavor), ctl(transport, clock, trace),
          buffer(WorkBufferSize) {
        // The download parameters copy the emulated flash geometry and ID, so the steps see a
        // configuration that matches the drive; the other values are fixed test inputs.
        const auto& flash = drive.config().flash;
        auto& p = run.download;
        p.TypeCode = flash.type_code;
        p.Channel = flash.channels;
        p.Bank = flash.banks;
        p.CeCount = flash.chip_enables;
        p.FlashId = flash.id;
        p.EccMode = 1;
        p.DefPercentage = 28;
        p.ResPercentage = 67;
        p.FirmwareVer = "02.10102";
        p.ModelNum = "Vantrel VTRK8X SSD";
        p.ManufName = "Vantrel";
        p.ProductName = "Vantrel VTRK8X SSD";
        p.ImageCount = 1;
        // The image name follows the flavor, and the file must already exist under home, written
        // by the fixture's sample images.
        p.FirstImage = home / (flavor == Flavor::Sata ? "SYS_S.bin" : "SYS_U.bin");
        run.home = home;
        run.stamps = settings::ReadImageStamps(home);
        // Derived from the bank and chip-enable counts just copied, so it matches the emulated
        // flash.
        run.chip_enable_map = BuildChipEnableMap(p.Bank, p.CeCount);
    }
    std::string Trace() const { return trace.text(); }

    stampline::test::FakeClock clock;
    CapturingTrace trace;
    sim::Drive drive;
    DrivePort port;
    device::Transport transport;
    device::Controller ctl;
    RunParameters run;
    std::vector<std::uint8_t> buffer;
    static constexpr const char* path = "/sim/dev/d1";
};

class StepsOnEmulatedDrive : public ::testing::TestWithParam<Flavor> {
protected:
    // Sample images are written before any test builds a bench; a failed write is reported, but
    // the test still runs.
    StepsOnEmulatedDrive() {
        std::string error;
        EXPECT_TRUE(sim::WriteSampleImages(dir.path(), sim::ImageOptions{}, error)) << error;
    }
    stampline::test::TempDir dir;
};

// Every test runs once per flavor, and the flavor word names each instance.
INSTANTIATE_TEST_SUITE_P(BothFlavors, StepsOnEmulatedDrive, ::testing::Values(Flavor::Sata, Flavor::Usb),
                         [](const auto& info) { return std::string(flavor_word(info.param)); });

// Every step runs on one bench in line order, so each step sees the drive state left by the steps
// before it; the trace is attached to each failure.
TEST_P(StepsOnEmulatedDrive, PassingDriveThroughTheWholeLine) {
    SimBench b(GetParam(), dir.path());
    auto& ctl = b.ctl;
    const auto path = SimBench::path;
    EXPECT_TRUE(FlashModuleCheck(ctl, path, b.run, b.buffer)) << b.Trace();
    EXPECT_TRUE(SataInterfaceTest(ctl, path, b.run, b.buffer)) << b.Trace();
    std::uint32_t value = 0;
    std::uint8_t flag = 0;
    EXPECT_TRUE(FlashInterfaceTest(ctl, path, b.run, b.buffer, value, flag)) << b.Trace();
    // Its result is not checked here; the call only has to leave the drive usable for the steps
    // that follow.
    CheckDefectTable(ctl, path, b.run, b.buffer, true);
    EXPECT_TRUE(PreFormat(ctl, path, b.run, b.buffer, {false, true, false})) << b.Trace();
    EXPECT_TRUE(RecoverCodeBlock(ctl, path, b.run, b.buffer));
    EXPECT_TRUE(DownloadFirmware(ctl, path, b.run, b.buffer, 1, "000000001234")) << b.Trace();
    EXPECT_TRUE(ReadWriteTest(ctl, path, b.run, b.buffer)) << b.Trace();
    EXPECT_TRUE(WaitFirmwareReady(ctl, path, b.run, b.buffer));

    // The snapshot shows what the steps left on the drive: stored firmware, the serial number and
    // model passed in, a defect table, and the firmware level.
    const auto snapshot = b.drive.snapshot();
    EXPECT_TRUE(snapshot.firmware_stored);
    EXPECT_EQ(snapshot.serial_number, "000000001234");
    EXPECT_EQ(snapshot.model_number, "Vantrel VTRK8X SSD");
    EXPECT_TRUE(snapshot.defect_table_present);
    EXPECT_EQ(snapshot.level, sim::Level::Firmware);
}

TEST_P(StepsOnEmulatedDrive, EngineeringFunctions) {
    SimBench b(GetParam(), dir.path());
    auto& ctl = b.ctl;
    const auto path = SimBench::path;
    ASSERT_TRUE(PreFormat(ctl, path, b.run, b.buffer, {}));
    // The table that pre-format produced is kept so the get/put round trip can be compared against
    // it.
    const auto table = b.drive.defect_table();

    EXPECT_TRUE(GetDefectTable(ctl, path, b.run, b.buffer, dir / "TableIn.txt")) << b.Trace();
    const auto text = stampline::test::read_file(dir / "TableIn.txt");
    // rfind at position 0 returns 0 only when the text starts with the given prefix.
    EXPECT_EQ(text.rfind("C#00\r\nB#00U#", 0), 0u) << text.substr(0, 40);
    EXPECT_EQ(CheckDefectTable(ctl, path, b.run, b.buffer, true), 1);
    EXPECT_TRUE(PutDefectTable(ctl, path, b.run, b.buffer, dir / "TableIn.txt")) << b.Trace();
    EXPECT_EQ(b.drive.defect_table(), table) << "the text carries the whole table";
    // After the table is put back, a check without erasing must not report result 2.
    EXPECT_NE(CheckDefectTable(ctl, path, b.run, b.buffer, false), 2);

    EXPECT_TRUE(RebuildBadBlockMark(ctl, path, b.run, b.buffer, false)) << b.Trace();

    // The one part takes the bench's flash ID and chip-enable count, so detection can match it
    // against the emulated drive and report the drive's own channels and banks.
    settings::FlashTables tables;
    tables.VendorNames = {"Maker"};
    settings::FlashPart part;
    part.PartNumber = "K9WBG08U1M";
    part.FlashId = b.run.download.FlashId;
    part.CeCount = b.run.download.CeCount;
    tables.FlashParts = {part};
    tables.VendorStart = {0, 1};
    const auto found = DetectFlash(ctl, path, b.run, b.buffer, tables);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->FlashName, "K9WBG08U1M");
    EXPECT_EQ(found->Channel, b.run.download.Channel);
    EXPECT_EQ(found->Bank, b.run.download.Bank);
}

struct FaultCase {
    const char* fault;
    std::function<bool(SimBench&)> step;  // the result the step should have
    bool expected;
    const char* report_line;  // a line the decoded report holds (empty: none checked)
    // Passed to the report decoder along with the buffer and the download parameters.
    ResultCode code;
};

bool Module(SimBench& b) { return FlashModuleCheck(b.ctl, SimBench::path, b.run, b.buffer); }
bool Flash(SimBench& b) {
    std::uint32_t v = 0;
    std::uint8_t f = 0;
    return FlashInterfaceTest(b.ctl, SimBench::path, b.run, b.buffer, v, f);
}
bool Pre(SimBench& b) { return PreFormat(b.ctl, SimBench::path, b.run, b.buffer, {}); }
bool Download(SimBench& b) { return DownloadFirmware(b.ctl, SimBench::path, b.run, b.buffer, 1, "SN0001"); }
// The download runs first, and the read/write test is skipped when the download fails.
bool ReadWrite(SimBench& b) { return Download(b) && ReadWriteTest(b.ctl, SimBench::path, b.run, b.buffer); }
bool GetTable(SimBench& b) {
    // Pre-format runs first, and the table is fetched only if it succeeds.
    return Pre(b) && GetDefectTable(b.ctl, SimBench::path, b.run, b.buffer, b.run.home / "TableIn.txt");
}

TEST_P(StepsOnEmulatedDrive, FaultsFailTheirSteps) {
    // An ECC fault that strikes only twice is expected to pass, because the ECC step is retried;
    // the cases without report text check only the step's result.
    const FaultCase cases[] = {
        {"module-mismatch channels=8 banks=2", Module, false, "Scan Result -  Ch:08 , Bank:02",
         ResultCode::ModuleCheckFail},
        {"wrong-chip-id chips=1:0,2:1", Module, false, "(Ch#02, Bank#01, Chip#6)", ResultCode::ModuleCheckFail},
        {"flash-test-fail step=1", Flash, false, "Test Memory Fail", ResultCode::FlashTestFail},
        {"flash-test-fail step=3", Flash, false, "ECC Test fail. Ch#00, Bank#00", ResultCode::FlashTestFail},
        {"flash-test-fail step=3 times=2", Flash, true, "", ResultCode::NoError},
        {"preformat-fail codes=3,5", Pre, false, "Number of bad block is over defect ratio:",
         ResultCode::PreFormatFail},
        {"download-refused at=header", Download, false, "", ResultCode::NoError},
        {"download-refused at=30", Download, false, "", ResultCode::NoError},
        {"firmware-never-ready", ReadWrite, false, "", ResultCode::NoError},
        {"rw-corrupt lba=100035", ReadWrite, false, "", ResultCode::NoError},
        {"defect-transfer-fail", GetTable, false, "", ResultCode::NoError},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh bench with its single fault, so no drive state carries over
        // between cases.
        SimBench b(GetParam(), dir.path(), {c.fault});
        EXPECT_EQ(c.step(b), c.expected) << c.fault << "\n" << b.Trace();
        // An empty report line has a null first character, so no report is decoded.
        if (*c.report_line) {
            // Only the first StoredReportSize bytes of the work buffer are decoded, as the report
            // that the failed step left there.
            const auto lines = DecodeStepReport(c.code, std::span(b.buffer).first(StoredReportSize), b.run.download);
            // A decoded line passes when it contains the expected text anywhere.
            const bool shown = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(c.report_line) != std::string::npos;
            });
            EXPECT_TRUE(shown)
                << c.fault;
        }
    }
}

}  // namespace
}  // namespace stampline::steps
