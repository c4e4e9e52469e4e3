// The capacity the partition is cut from, asked of the drive in each flavor.
#include <gtest/gtest.h>

#include <array>

#include "device/commands.h"
#include "device/transport.h"
#include "format/format_fakes.h"
#include "format/partition.h"
#include "platform/bytes.h"
#include "platform/trace.h"
#include "support/temp_dir.h"

namespace stampline::format {
namespace {

// Answers READ CAPACITY(10) and, behind the bridge, the port register (first port
// populated) and IDENTIFY DEVICE.
class CapacityDrive : public ScsiPassThrough {
public:
    std::uint32_t last_lba = 0;
    std::uint32_t lba28 = 0;
    std::uint64_t lba48 = 0;
    bool answer = true;

    PassThroughReply execute(const PassThroughRequest& request) override {
        PassThroughReply reply{true, answer, 0};
        if (!answer || request.direction != DataDirection::In) return reply;
        auto data = request.data;
        std::fill(data.begin(), data.end(), 0);
        if (request.cdb[0] == 0x25 && data.size() >= 8) {
            bytes::put_be32(data, 0, last_lba);
            bytes::put_be32(data, 4, 512);
        } else if (data.size() < 8) {  // the one-byte register read, widened on the wire
            data[0] = 0x04;
        } else if (data.size() >= 512) {
            bytes::put_le32(data, 120, lba28);
            bytes::put_le32(data, 200, static_cast<std::uint32_t>(lba48));
            bytes::put_le16(data, 204, static_cast<std::uint16_t>(lba48 >> 32));
        }
        reply.transferred = static_cast<std::uint32_t>(data.size());
        return reply;
    }
    std::optional<DeviceNumber> device_number(std::string_view) override { return std::nullopt; }
};

struct CapacityCase {
    Flavor flavor;
    std::uint32_t last_lba, lba28;
    std::uint64_t lba48;
    bool answer;
    std::uint64_t expected;
};

TEST(PartitionCapacity, AskedOfTheDriveInEachFlavor) {
    const CapacityCase cases[] = {
        {Flavor::Usb, 62'533'295, 0, 0, true, 62'533'296},
        {Flavor::Usb, 62'533'295, 0, 0, false, 0},
        {Flavor::Sata, 0, 62'533'296, 0, true, 62'533'296},
        {Flavor::Sata, 0, 0x0FFFFFFF, 500'118'192, true, 500'118'192},  // beyond 128 GiB
        {Flavor::Sata, 0, 62'533'296, 0, false, 0},
    };
    NullTrace trace;
    test::FakeClock clock{test::kFormatTestTime};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(flavor_word(c.flavor)) + " " + std::to_string(c.expected));
        CapacityDrive drive;
        drive.last_lba = c.last_lba;
        drive.lba28 = c.lba28;
        drive.lba48 = c.lba48;
        drive.answer = c.answer;
        device::Transport transport(drive, c.flavor);
        device::Controller controller(transport, clock, trace);
        EXPECT_EQ(ReadPartitionCapacity(controller, "/dev/sdz"), c.expected);
    }
}

TEST(PartitionCapacity, CreatePartitionCutsTheDrivesOwnCapacity) {
    test::TempDir dir;
    const auto image = dir / "drive.img";
    test::make_image(image, 1024 * 1024);
    test::ImageDiskLayout layout;
    CapacityDrive drive;
    drive.last_lba = 62'533'295;
    NullTrace trace;
    test::FakeClock clock{test::kFormatTestTime};
    device::Transport transport(drive, Flavor::Usb);
    device::Controller controller(transport, clock, trace);
    ASSERT_TRUE(CreatePartition(layout, controller, image.string()));
    std::array<std::uint8_t, 512> mbr{};
    test::pread_all(image, 0, mbr);
    EXPECT_EQ(bytes::le32(mbr, 0x1BE + 12), 3892u * 16065 - 63);

    drive.answer = false;  // no capacity: no partition, the disk stays as it was
    std::array<std::uint8_t, 512> before = mbr;
    EXPECT_FALSE(CreatePartition(layout, controller, image.string()));
    test::pread_all(image, 0, mbr);
    EXPECT_EQ(mbr, before);
}

}  // namespace
}  // namespace stampline::format
