// The station's disks and volumes under the product's partitioning and FAT32 formatter,
// checked by an independent tool; a volume held open by another program.
#include <gtest/gtest.h>

#include <cstdlib>

#include "device/commands.h"
#include "format/format_drive.h"
#include "format/partition.h"
#include "platform/volume.h"
#include "sim/station.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace stampline::sim::test {
namespace {

using stampline::test::FakeClock;

using stampline::test::TempDir;

// One drive, d1, on port 1 of root hub 1. It is removable only for USB and is marked programmed so
// that it presents media and can be partitioned.
StationConfig OneDrive(Flavor flavor, std::uint64_t sectors, std::filesystem::path image = {},
                       std::vector<Fault> faults = {}) {
    StationDrive d;
    d.drive = DefaultDriveConfig(flavor);
    d.drive.name = "d1";
    d.drive.capacity_sectors = sectors;
    d.drive.image = std::move(image);
    d.drive.faults = std::move(faults);
    d.drive.removable = flavor == Flavor::Usb;
    d.drive.programmed = true;  // only the running firmware presents media
    d.port = {1, 1};
    StationConfig config;
    config.drives = {d};
    return config;
}

class StationFormatTest : public ::testing::TestWithParam<Flavor> {};

TEST_P(StationFormatTest, FormattedVolumePassesFsck) {
    TempDir dir;
    FakeClock clock;
    VirtualStation station(OneDrive(GetParam(), 1'228'800, dir / "d1.img"), clock);  // 600 MiB
    auto platform = station.platform();
    device::Transport transport(*platform.scsi, GetParam());
    NullTrace quiet;
    device::Controller ctl(transport, clock, quiet);

    // The volume only exists once the disk has a partition, so volume_path and drive_type are
    // checked after this step.
    ASSERT_TRUE(format::CreatePartition(*platform.layout, ctl, station.disk_path("d1")));
    const auto volume = station.volume_path("d1");
    EXPECT_EQ(platform.volumes->drive_type(volume), GetParam() == Flavor::Usb ? DriveType::Removable : DriveType::Fixed);
    format::FormatContext context{*platform.volumes, clock, quiet, quiet};
    ASSERT_EQ(format::FormatDrive(context, volume, 'D', true, "STAMPLINE", 0), 0);

    // Skips when fsck.fat is not on the PATH; by then the formatter's own result has already been
    // checked.
    if (std::system("command -v fsck.fat >/dev/null 2>&1") != 0) GTEST_SKIP() << "fsck.fat missing";
    const auto part = dir / "part.img";
    // dd copies the disk image from byte 32256 (63 × 512) onward into a sparse file, so that
    // fsck.fat sees the partition alone; -n makes the check read-only.
    const std::string cmd = "dd if='" + (dir / "d1.img").string() + "' of='" + part.string() +
                            "' bs=1M iflag=skip_bytes skip=32256 conv=sparse status=none && fsck.fat -n '" +
                            part.string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(BothFlavors, StationFormatTest, ::testing::Values(Flavor::Sata, Flavor::Usb),
                         [](const auto& info) { return info.param == Flavor::Sata ? "Sata" : "Usb"; });

// The volume-busy fault refuses opens until 3000 ms of fake time have passed; after that, only one
// handle may be open at a time.
TEST(StationVolumeAccess, OneProgramAtATimeAndABusyVolumeWaits) {
    FakeClock clock;
    std::string error;
    VirtualStation station(OneDrive(Flavor::Usb, 1'000'000, {}, {*ParseFault("volume-busy ms=3000", error)}), clock);
    auto platform = station.platform();
    device::Transport transport(*platform.scsi, Flavor::Usb);
    NullTrace quiet;
    device::Controller ctl(transport, clock, quiet);
    ASSERT_TRUE(format::CreatePartition(*platform.layout, ctl, station.disk_path("d1")));
    const auto volume = station.volume_path("d1");

    VolumeError why = VolumeError::None;
    // Right after partitioning, the busy fault makes the first open fail with AccessDenied.
    EXPECT_FALSE(platform.volumes->open_volume(volume, &why));
    EXPECT_EQ(why, VolumeError::AccessDenied);
    clock.advance(std::chrono::milliseconds(3000));
    auto first = platform.volumes->open_volume(volume, &why);
    ASSERT_TRUE(first);
    // A second open while the first handle is alive is refused in the same way.
    EXPECT_FALSE(platform.volumes->open_volume(volume, &why));
    EXPECT_EQ(why, VolumeError::AccessDenied);
    // Releasing the first handle frees the volume for the next open.
    first.reset();
    EXPECT_TRUE(platform.volumes->open_volume(volume, &why));
    // A path that matches no volume reports NotFound rather than AccessDenied.
    EXPECT_FALSE(platform.volumes->open_volume("/sim/dev/nothing-part1", &why));
    EXPECT_EQ(why, VolumeError::NotFound);
}

}  // namespace
}  // namespace stampline::sim::test
