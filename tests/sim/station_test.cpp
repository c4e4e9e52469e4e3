// The virtual station through the product's own discovery, partitioning and formatting:
// slots by port, hubs the tool walks or skips, volumes that appear after partitioning,
// plugging and unplugging, the station file and the demo station.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <fstream>

#include "device/discovery.h"
#include "format/partition.h"
#include "platform/disk_layout.h"
#include "settings/image_stamps.h"
#include "sim/demo_station.h"
#include "sim/images.h"
#include "sim/station.h"
#include "sim/station_file.h"
#include "steps/firmware_download.h"
#include "steps/rw_test.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace stampline::sim::test {
namespace {

using stampline::test::FakeClock;

using stampline::test::TempDir;
using stampline::test::write_file;

std::string FlavorName(const ::testing::TestParamInfo<Flavor>& info) {
    return info.param == Flavor::Sata ? "Sata" : "Usb";
}

// A station with the product's scanner on top.
struct StationRig {
    // clock is declared before station, so it exists when the station takes it. The platform is
    // taken from the finished station, and trace is declared before scanner, which uses it.
    StationRig(StationConfig config, Flavor flavor)
        : station(std::move(config), clock), platform(station.platform()), transport(*platform.scsi, flavor),
          scanner(platform, transport, trace) {}

    // Each refresh is a full initial scan into the same table, so slots from an earlier scan are
    // overwritten in place.
    device::RefreshResult refresh() {
        device::RefreshOptions options;
        options.initial = true;
        return scanner.RefreshDeviceList(table, options);
    }
    // Lists, in ascending order, the slots whose record is marked Identified.
    std::vector<int> identified_slots() const {
        std::vector<int> slots;
        for (int i = 0; i < SlotCount; ++i)
            if (table[i].Identified) slots.push_back(i);
        return slots;
    }

    FakeClock clock;
    VirtualStation station;
    Platform platform;
    device::Transport transport;
    CapturingTrace trace;
    device::DeviceScanner scanner;
    PortRecords table{};
};

// Builds a drive from the flavor's defaults at the given port, 2,000,000 sectors unless told
// otherwise. It is not marked programmed here, so tests set that when they need media.
StationDrive Plugged(std::string name, Flavor flavor, PortAddress port, std::uint64_t sectors = 2'000'000) {
    StationDrive d;
    d.drive = DefaultDriveConfig(flavor);
    d.drive.name = std::move(name);
    d.drive.capacity_sectors = sectors;
    d.port = port;
    return d;
}

class StationTest : public ::testing::TestWithParam<Flavor> {};

TEST_P(StationTest, DemoStationIsIdentifiedInTheSlotsItsPortsGive) {
    TempDir dir;
    DemoOptions options;
    options.flavor = GetParam();
    std::string error;
    // The demo station is written to a file and loaded back, so the station-file reader is
    // exercised along with the scanner.
    ASSERT_TRUE(BuildDemoStation(dir.path(), options, error)) << error;
    auto config = LoadStationFile(dir / DemoStationFileName, error);
    ASSERT_TRUE(config) << error;
    StationRig rig(std::move(*config), GetParam());
    const auto result = rig.refresh();
    EXPECT_EQ(result.disks, 4);
    // Drive 4 hangs on port 4 of the external hub on root port 8: the slot of root port 4.
    EXPECT_EQ(rig.identified_slots(), (std::vector<int>{0, 1, 2, 3}));
    for (int slot : rig.identified_slots())
        EXPECT_EQ(rig.table[slot].CapacityMiB, static_cast<int>(options.capacity_sectors / 2048)) << slot;
}

TEST_P(StationTest, OnlyUsb20RootHubsAreWalkedAndAFailedHubGivesUpItsSlots) {
    StationConfig config;
    // Going by the drive names below, root hub 1 is the failed hub and root hub 2 the USB 1.1 hub.
    // Only the third is walked, so its ports 1 to 4 map to slots 0 to 3.
    config.root_hubs = {{4, true, true}, {4, false, false}, {4, true, false}};
    config.drives = {Plugged("on-failed-hub", GetParam(), {1, 1}), Plugged("on-usb11", GetParam(), {2, 2}),
                     Plugged("on-third", GetParam(), {3, 3})};
    auto foreign = Plugged("foreign", GetParam(), {3, 4});
    // A drive that is not one of ours: blank code text, a 36-byte inquiry answer and no status
    // word. It occupies port 4 of the third hub, which is slot 3.
    foreign.drive.ours = false;
    foreign.drive.code_text = "    ";
    foreign.drive.inquiry_length = 36;
    foreign.drive.status_word.reset();
    config.drives.push_back(foreign);
    // The overcurrent drive sits on port 1 of the third hub, which is slot 0.
    auto overcurrent = Plugged("overcurrent", GetParam(), {3, 1});
    overcurrent.state = PortState::Overcurrent;
    config.drives.push_back(overcurrent);
    StationRig rig(std::move(config), GetParam());
    rig.refresh();
    EXPECT_EQ(rig.table[0].Present, 0);  // a device that did not enumerate takes no slot
    // The failed first hub does not advance the offset: the third hub's port 3 is slot 2.
    EXPECT_EQ(rig.table[2].Present, 1);
    // The foreign drive is present in slot 3 but is neither identified nor given a bridge type.
    EXPECT_EQ(rig.table[3].Present, 1);
    EXPECT_EQ(rig.identified_slots(), std::vector<int>{2});
    EXPECT_EQ(rig.table[3].BridgeType, 0);
}

TEST_P(StationTest, PartitionMakesTheVolumeAppearOnItsDisk) {
    StationConfig config;
    config.drives = {Plugged("d1", GetParam(), {1, 1}), Plugged("d2", GetParam(), {1, 2})};
    // Only a programmed drive presents media, and without media the partition cannot be created.
    for (auto& d : config.drives) d.drive.programmed = true;  // media only under firmware
    StationRig rig(std::move(config), GetParam());
    device::Controller ctl(rig.transport, rig.clock, rig.trace);
    const std::string path = rig.station.disk_path("d2");

    std::string volume;
    char letter = 0;
    // Before partitioning, the disk has no volume to find.
    EXPECT_FALSE(rig.scanner.FindDriveLetter(path, volume, letter));
    ASSERT_TRUE(format::CreatePartition(*rig.platform.layout, ctl, path));
    ASSERT_TRUE(rig.scanner.FindDriveLetter(path, volume, letter));
    EXPECT_EQ(volume, rig.station.volume_path("d2"));
    // The first volume found is given the letter D.
    EXPECT_EQ(letter, 'D');
    // The other disk has no volume; the system's own is never offered.
    EXPECT_FALSE(rig.scanner.FindDriveLetter(rig.station.disk_path("d1"), volume, letter));
    EXPECT_FALSE(rig.scanner.FindDriveLetter("/sim/dev/system", volume, letter));
}

TEST_P(StationTest, UnplugAndPlugAreHeardAndTheDriveComesBackFresh) {
    StationConfig config;
    config.drives = {Plugged("d1", GetParam(), {1, 5})};
    StationRig rig(std::move(config), GetParam());
    std::vector<std::pair<StationEvent, std::string>> heard;
    rig.station.add_listener([&](const StationNotice& n) { heard.emplace_back(n.event, n.drive); });
    device::Controller ctl(rig.transport, rig.clock, rig.trace);
    const std::string path = rig.station.disk_path("d1");

    // Unplugging raises a Removal notice to the listener registered above.
    ASSERT_TRUE(rig.station.unplug("d1"));
    // A controller command to an unplugged drive returns 0xFF.
    EXPECT_EQ(ctl.ReadEventCode(path), 0xFF);
    rig.refresh();
    EXPECT_TRUE(rig.identified_slots().empty());
    // A second unplug of a drive that is already out returns false.
    EXPECT_FALSE(rig.station.unplug("d1"));

    // Plugging back in on a different port moves the drive: port 7 of root hub 1 is slot 6.
    ASSERT_TRUE(rig.station.plug("d1", PortAddress{1, 7}));
    rig.refresh();
    EXPECT_EQ(rig.identified_slots(), std::vector<int>{6});
    EXPECT_EQ(heard, (std::vector<std::pair<StationEvent, std::string>>{{StationEvent::Removal, "d1"},
                                                                        {StationEvent::Arrival, "d1"}}));
}

TEST_P(StationTest, DrivePulledDuringTheDownloadLeavesTheStationAndComesBackInItsLoader) {
    TempDir home;
    std::string error;
    ASSERT_TRUE(WriteSampleImages(home.path(), ImageOptions{}, error)) << error;
    StationConfig config;
    auto drive = Plugged("d1", GetParam(), {1, 2});
    // The unplug fault pulls the drive out of the station when the download step reaches it.
    drive.drive.faults.push_back(*ParseFault("unplug step=download", error));
    config.drives = {drive, Plugged("d2", GetParam(), {1, 3})};
    StationRig rig(std::move(config), GetParam());
    std::vector<StationNotice> heard;
    rig.station.add_listener([&](const StationNotice& n) { heard.push_back(n); });

    steps::RunParameters run;
    run.home = home.path();
    run.stamps = settings::ReadImageStamps(home.path());
    run.download.ImageCount = 1;
    run.download.FirstImage = home / (GetParam() == Flavor::Sata ? "SYS_S.bin" : "SYS_U.bin");
    std::vector<std::uint8_t> buffer(65536);
    device::Controller ctl(rig.transport, rig.clock, rig.trace);

    // The final argument becomes the drive's serial number, as the worker test checks with W3.
    EXPECT_FALSE(steps::DownloadFirmware(ctl, rig.station.disk_path("d1"), run, buffer, 1, "S1"));
    EXPECT_FALSE(rig.station.plugged("d1"));
    // Exactly one notice, the Removal; nothing is heard for d2, whose download goes on unaffected.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].event, StationEvent::Removal);
    // The other drive carries on.
    EXPECT_TRUE(steps::DownloadFirmware(ctl, rig.station.disk_path("d2"), run, buffer, 1, "S2"));

    // plug without a port puts the drive back. It comes back at loader level, and a fresh download
    // then succeeds.
    ASSERT_TRUE(rig.station.plug("d1"));
    EXPECT_EQ(rig.station.drive("d1")->snapshot().level, Level::Loader);
    EXPECT_TRUE(steps::DownloadFirmware(ctl, rig.station.disk_path("d1"), run, buffer, 1, "S1"));
}

// A drive in its loader presents no media: the system's disk view and the data commands
// fail while the loader still names itself; its firmware brings the media, a reset into
// the loader takes it away again.
TEST_P(StationTest, LoaderPresentsNoMediaButStillAnswersIdentification) {
    const Flavor flavor = GetParam();
    TempDir home;
    std::string error;
    ASSERT_TRUE(WriteSampleImages(home.path(), ImageOptions{}, error)) << error;
    StationConfig config;
    config.drives = {Plugged("d1", flavor, {1, 2})};
    StationRig rig(std::move(config), flavor);
    device::Controller ctl(rig.transport, rig.clock, rig.trace);
    const std::string path = rig.station.disk_path("d1");
    std::vector<std::uint8_t> buffer(65536);

    auto loader_names_itself = [&] {
        if (flavor == Flavor::Sata) {
            std::array<std::uint8_t, 512> id{};
            if (!ctl.IdentifyDevice(path, id)) return false;
            std::string model;
            // ATA IDENTIFY strings store two characters per 16-bit word in swapped order, so k ^ 1
            // undoes the swap; the model field begins at byte 54.
            for (std::size_t k = 0; k < 13; ++k) model += static_cast<char>(id[54 + (k ^ 1)]);
            return model == "VT Loader 001";
        }
        std::array<std::uint8_t, 36> inq{};
        std::uint32_t n = 0;
        // INQUIRY bytes 8 to 30 span the vendor field and most of the product field.
        return ctl.Inquiry(path, 36, inq, n) && std::string(inq.begin() + 8, inq.begin() + 31) == "Vantrel Flash CR Loader";
    };
    // The system's disk view, its first-sector read and the controller's sector read and write
    // must all succeed together or fail together; the write goes to LBA 100.
    auto media = [&] {
        auto disk = rig.platform.layout->open_disk(path);
        std::array<std::uint8_t, 512> sector{};
        const bool geometry = disk && disk->geometry().has_value();
        const bool first = disk && disk->read_first_sector(sector);
        const bool read = ctl.ReadSectors(path, 0, 1, std::span(buffer).first(512));
        const bool write = ctl.WriteSectors(path, 100, 1, std::span(buffer).first(512));
        EXPECT_EQ(geometry, first);
        EXPECT_EQ(read, first);
        EXPECT_EQ(write, first);
        // The capacity is the controller's to tell at every level (the list shows it for
        // a fresh drive): IDENTIFY behind the bridge, or READ CAPACITY.
        EXPECT_EQ(format::ReadPartitionCapacity(ctl, path), 2'000'000u);
        return first;
    };

    ASSERT_EQ(rig.station.drive("d1")->snapshot().level, Level::Loader);
    EXPECT_TRUE(loader_names_itself());
    EXPECT_FALSE(media());
    EXPECT_FALSE(format::CreatePartition(*rig.platform.layout, ctl, path));

    steps::RunParameters run;
    run.home = home.path();
    run.stamps = settings::ReadImageStamps(home.path());
    run.download.ImageCount = 1;
    run.download.FirstImage = home / (flavor == Flavor::Sata ? "SYS_S.bin" : "SYS_U.bin");
    // The download parameters take the type code, channels and banks from the simulated drive's
    // own flash configuration.
    run.download.TypeCode = rig.station.drive("d1")->config().flash.type_code;
    run.download.Channel = rig.station.drive("d1")->config().flash.channels;
    run.download.Bank = rig.station.drive("d1")->config().flash.banks;
    ASSERT_TRUE(steps::DownloadFirmware(ctl, path, run, buffer, 1, "L1"));
    EXPECT_TRUE(loader_names_itself());  // the download leaves the drive in its loader
    EXPECT_FALSE(media());
    // Waiting for the firmware to come up is what brings the media, not the download itself.
    ASSERT_TRUE(steps::WaitFirmwareReady(ctl, path, run, buffer));
    EXPECT_TRUE(media());
    EXPECT_TRUE(format::CreatePartition(*rig.platform.layout, ctl, path));

    // After the reset, 2 seconds of fake time pass, and the drive is back in its loader with no
    // media.
    ASSERT_TRUE(ctl.ResetController(path, 0));
    rig.clock.advance(std::chrono::seconds(2));
    EXPECT_TRUE(loader_names_itself());
    EXPECT_FALSE(media());
}

// Four threads each download to and read-write test their own drive through the shared transport
// and clock, while the main thread rescans the station three times.
TEST_P(StationTest, WorkersOnTheirOwnDrivesWhileTheStationIsScanned) {
    TempDir home;
    std::string error;
    ASSERT_TRUE(WriteSampleImages(home.path(), ImageOptions{}, error)) << error;
    StationConfig config;
    for (int i = 1; i <= 4; ++i) config.drives.push_back(Plugged("d" + std::to_string(i), GetParam(), {1, i}));
    StationRig rig(std::move(config), GetParam());

    steps::RunParameters run;
    run.home = home.path();
    run.stamps = settings::ReadImageStamps(home.path());
    run.download.ImageCount = 1;
    run.download.FirstImage = home / (GetParam() == Flavor::Sata ? "SYS_S.bin" : "SYS_U.bin");
    const auto& flash = rig.station.drive("d1")->config().flash;
    run.download.TypeCode = flash.type_code;
    run.download.Channel = flash.channels;
    run.download.Bank = flash.banks;

    std::atomic<int> passed{0};
    std::vector<std::thread> workers;
    for (int i = 1; i <= 4; ++i) {
        // i is captured by value so each thread keeps its own drive number; everything else is
        // shared by reference.
        workers.emplace_back([&, i] {
            NullTrace quiet;
            // Each worker builds its own controller, quiet trace and buffer, so only the
            // transport, clock and run parameters are shared.
            device::Controller ctl(rig.transport, rig.clock, quiet);
            std::vector<std::uint8_t> buffer(65536);
            const auto path = rig.station.disk_path("d" + std::to_string(i));
            if (steps::DownloadFirmware(ctl, path, run, buffer, 1, "W" + std::to_string(i)) &&
                steps::ReadWriteTest(ctl, path, run, buffer))
                ++passed;
        });
    }
    for (int n = 0; n < 3; ++n) rig.refresh();
    for (auto& w : workers) w.join();
    EXPECT_EQ(passed.load(), 4);
    EXPECT_EQ(rig.station.drive("d3")->snapshot().serial_number, "W3");
}

INSTANTIATE_TEST_SUITE_P(BothFlavors, StationTest, ::testing::Values(Flavor::Sata, Flavor::Usb), FlavorName);

TEST(StationBridge, BothSataPortsPopulatedListTheSecondPortsCapacity) {
    StationConfig config;
    auto drive = Plugged("d1", Flavor::Sata, {1, 1}, 2'097'152);
    // With a second SATA port populated, the list shows the second port's 4,194,304 sectors, which
    // is 2048 MiB, while d2 shows its own 2,097,152 sectors, which is 1024 MiB.
    drive.drive.second_port_sectors = 4'194'304;
    config.drives = {drive, Plugged("d2", Flavor::Sata, {1, 2}, 2'097'152)};
    StationRig rig(std::move(config), Flavor::Sata);
    rig.refresh();
    EXPECT_EQ(rig.table[0].CapacityMiB, 2048);
    EXPECT_EQ(rig.table[1].CapacityMiB, 1024);
}

// Volume faults: late, never, held open by another program.
TEST(StationVolumes, LateAndNeverVolumes) {
    // found_after of 0 means the volume is there at once; a positive value means it appears after
    // that much fake time.
    struct Case {
        const char* fault;
        std::chrono::milliseconds found_after;  // -1: never
    };
    const Case cases[] = {
        {"", std::chrono::milliseconds(0)},
        {"volume-late ms=5000", std::chrono::milliseconds(5000)},
        {"volume-never", std::chrono::milliseconds(-1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        StationConfig config;
        auto drive = Plugged("d1", Flavor::Usb, {1, 1});
        drive.drive.programmed = true;  // only the running firmware presents media
        std::string error;
        // An empty fault string adds no fault.
        if (*c.fault) drive.drive.faults.push_back(*ParseFault(c.fault, error));
        config.drives = {drive};
        StationRig rig(std::move(config), Flavor::Usb);
        device::Controller ctl(rig.transport, rig.clock, rig.trace);
        const std::string path = rig.station.disk_path("d1");
        ASSERT_TRUE(format::CreatePartition(*rig.platform.layout, ctl, path));

        std::string volume;
        char letter = 0;
        const bool at_once = rig.scanner.FindDriveLetter(path, volume, letter);
        EXPECT_EQ(at_once, c.found_after.count() == 0);
        // Ten seconds is past the 5000 ms of the late case, so only the never case still finds
        // nothing.
        rig.clock.advance(std::chrono::seconds(10));
        EXPECT_EQ(rig.scanner.FindDriveLetter(path, volume, letter), c.found_after.count() >= 0);
    }
}

// Each case must fail to load, with an error that mentions the key or problem given in
// error_mentions.
TEST(StationFile, RefusesWhatItCannotBuild) {
    struct Case {
        const char* text;
        const char* error_mentions;
    };
    // Refused cases: a drive with no Port, ports outside what the hubs define, two drives on one
    // port, a drive on a port that has an external hub or beyond that hub's ports, an unknown
    // fault or step, a short FlashId, an unknown FlashPart, a root hub with no ports and a
    // non-numeric OSVersion.
    const Case cases[] = {
        {"[Station]\nRootHub1=8\n[D1]\nCapacity=4000\n", "Port"},
        {"[Station]\nRootHub1=8\n[D1]\nPort=1:9\n", "Port"},
        {"[Station]\nRootHub1=8\n[D1]\nPort=2:1\n", "Port"},
        {"[Station]\nRootHub1=8\n[D1]\nPort=1:1\n[D2]\nPort=1:1\n", "taken"},
        {"[Station]\nRootHub1=8\nExternalHub1=1:2 4\n[D1]\nPort=1:2\n", "external hub"},
        {"[Station]\nRootHub1=8\nExternalHub1=1:2 4\n[D1]\nPort=1:2:5\n", "Port"},
        {"[Station]\nRootHub1=8\n[D1]\nPort=1:1\nFault1=melt-down\n", "Fault1"},
        {"[Station]\nRootHub1=8\n[D1]\nPort=1:1\nFault1=unplug step=lunch\n", "step"},
        {"[Station]\nRootHub1=8\n[D1]\nPort=1:1\nFlashId=AD:D7\n", "FlashId"},
        {"[Station]\nRootHub1=8\n[D1]\nPort=1:1\nFlashPart=NOPE\n", "FlashPart"},
        {"[Station]\nRootHub1=0\n", "RootHub1"},
        {"[Station]\nOSVersion=five\n", "OSVersion"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_file(dir / "station.ini", c.text);
        std::string error;
        EXPECT_FALSE(LoadStationFile(dir / "station.ini", error));
        EXPECT_NE(error.find(c.error_mentions), std::string::npos) << error;
    }
}

TEST(StationFile, ReadsHubsDrivesAndFaults) {
    TempDir dir;
    // CRLF line endings, a hexadecimal Capacity, a three-part port through an external hub and an
    // image path relative to the file's folder are all accepted.
    write_file(dir / "station.ini",
               "[Station]\r\nOSVersion=5.0\r\nFlavor=USB\r\nRootHub1=4\r\nRootHub2=2 usb11\r\n"
               "ExternalHub1=1:3 4\r\n"
               "[Left]\r\nPort=1:3:2\r\nFlavor=SATA\r\nBridgeCode=q4m1\r\nImage=img/left.img\r\nProgrammed=1\r\n"
               "Fault1=download-refused at=25 error=0x0C\r\nFault2=rw-corrupt lba=0x200\r\n"
               "[Right]\r\nPort=1:4\r\nOurs=0\r\nRemovable=1\r\nCapacity=0x100000\r\n");
    std::string error;
    auto config = LoadStationFile(dir / "station.ini", error);
    ASSERT_TRUE(config) << error;
    EXPECT_EQ(config->os_major, 5);
    EXPECT_EQ(config->os_minor, 0);
    ASSERT_EQ(config->root_hubs.size(), 2u);
    EXPECT_FALSE(config->root_hubs[1].usb20);
    ASSERT_EQ(config->drives.size(), 2u);
    const auto& left = config->drives[0];
    EXPECT_EQ(left.port, (PortAddress{1, 3, 2}));
    EXPECT_EQ(left.drive.flavor, Flavor::Sata);
    EXPECT_EQ(left.drive.code_text, "q4m1");
    EXPECT_EQ(left.drive.image, dir / "img/left.img");
    EXPECT_TRUE(left.drive.programmed);
    ASSERT_EQ(left.drive.faults.size(), 2u);
    EXPECT_EQ(left.drive.faults[0].at, "25");
    EXPECT_EQ(left.drive.faults[0].error, 0x0C);
    EXPECT_EQ(left.drive.faults[1].lba, 0x200u);
    const auto& right = config->drives[1];
    // The Right section has no Flavor of its own, so it takes USB from the Station section.
    EXPECT_EQ(right.drive.flavor, Flavor::Usb);
    EXPECT_FALSE(right.drive.ours);
    EXPECT_EQ(right.drive.inquiry_length, 40);  // a full answer, as most disks give
    // Programmed defaults to false when the key is absent.
    EXPECT_FALSE(right.drive.programmed);
    EXPECT_TRUE(right.drive.removable);
    EXPECT_EQ(right.drive.capacity_sectors, 0x100000u);
}

}  // namespace
}  // namespace stampline::sim::test
