// Partition and format on the emulated station, in both flavors, with the faults that
// concern the format step.
#include <gtest/gtest.h>

#include <array>

#include "device/commands.h"
#include "device/transport.h"
#include "format/fat32_volume.h"
#include "format/format_drive.h"
#include "format/format_fakes.h"
#include "format/partition.h"
#include "platform/disk_layout.h"
#include "platform/trace.h"
#include "platform/volume.h"
#include "sim/station.h"

namespace stampline::format {
namespace {

struct EmulatedCase {
    Flavor flavor;
    bool removable;
    std::optional<sim::Fault> fault;
    int expected;
};

sim::Fault busy_for(std::uint32_t ms) {
    sim::Fault fault;
    fault.kind = sim::FaultKind::VolumeBusy;
    fault.ms = ms;
    return fault;
}

TEST(EmulatedDrive, PartitionAndFormatInBothFlavors) {
    const EmulatedCase cases[] = {
        {Flavor::Sata, false, std::nullopt, FormatOk},
        {Flavor::Usb, true, std::nullopt, FormatOk},
        // Held for 3 s: the open attempts one second apart outlast it.
        {Flavor::Sata, false, busy_for(3000), FormatOk},
        // Held far longer than every attempt of a budget of 5: the format fails.
        {Flavor::Usb, false, busy_for(3'600'000), FormatFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(flavor_word(c.flavor)) + (c.fault ? " busy" : ""));
        test::FakeClock clock{test::kFormatTestTime};
        sim::StationConfig config;
        sim::StationDrive drive;
        drive.drive.name = "d1";
        drive.drive.flavor = c.flavor;
        drive.drive.removable = c.removable;
        drive.drive.capacity_sectors = 62'533'296;
        // Only the production firmware presents media: the drive comes from an earlier
        // run with its firmware stored and has long started it.
        drive.drive.programmed = true;
        if (c.fault) drive.drive.faults.push_back(*c.fault);
        drive.port = {1, 2, 0};
        config.drives.push_back(drive);
        sim::VirtualStation station(config, clock);
        Platform platform = station.platform();

        NullTrace trace;
        device::Transport transport(*platform.scsi, c.flavor);
        device::Controller controller(transport, clock, trace);
        const std::string disk = station.disk_path("d1");
        EXPECT_EQ(ReadPartitionCapacity(controller, disk), 62'533'296u);
        ASSERT_TRUE(CreatePartition(*platform.layout, controller, disk));

        CapturingTrace out, debug;
        FormatContext context{*platform.volumes, clock, out, debug, 5};
        const std::string volume = station.volume_path("d1");
        EXPECT_EQ(FormatDrive(context, volume, 'E', true, "SSD Disk", FormatIndexFat32), c.expected)
            << out.text() << debug.text();
        EXPECT_EQ(out.text().find("Insert a new floppy") != std::string::npos, c.removable);
        if (c.expected != FormatOk) continue;
        VolumeError error;
        const auto info = GetVolumeInformation(*platform.volumes, volume, error);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->name, "SSD DISK");
        auto open = platform.volumes->open_volume(volume, nullptr);
        ASSERT_TRUE(open);
        const auto partition = open->partition_info();
        ASSERT_TRUE(partition);
        EXPECT_EQ(partition->partition_type, PartitionTypeFat32Lba);
        EXPECT_EQ(partition->starting_offset, PartitionStartOffset);
        EXPECT_EQ(partition->length, 32'012'757'504u);
    }
}

}  // namespace
}  // namespace stampline::format
