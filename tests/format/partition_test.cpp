// Partition preparation: the single partition at sector 63, the legacy boot record, and
// what an independent partitioning tool reads back.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>

#include "format/format_fakes.h"
#include "format/partition.h"
#include "format/tools.h"
#include "platform/linux/disk_layout_linux.h"
#include "platform/bytes.h"
#include "support/temp_dir.h"

namespace stampline::format {
namespace {

const DiskGeometry Chs255x63{0, 255, 63, 512};

TEST(PartitionPlan, WholeCylindersFromTheCapacity) {
    EXPECT_EQ(CylindersFromCapacity(62'533'296, Chs255x63), 3892u);
    const auto plan = PlanPartition(Chs255x63, 3892);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->length_bytes, 32'012'757'504u);
    EXPECT_EQ(plan->first_sector, 63u);
    EXPECT_EQ(plan->sector_count, 3892u * 16065 - 63);
    // A capacity short of the next cylinder ends at the last whole one.
    EXPECT_EQ(CylindersFromCapacity(3893u * 16065 - 1, Chs255x63), 3892u);
}

TEST(PartitionPlan, NothingFitsIsRefused) {
    EXPECT_FALSE(PlanPartition(Chs255x63, 0));                   // capacity unknown (C = 0)
    EXPECT_FALSE(PlanPartition(DiskGeometry{0, 0, 63, 512}, 10));  // no heads
    EXPECT_FALSE(PlanPartition(DiskGeometry{0, 255, 63, 4096}, 10));  // 0x7E00 is not a 4096-byte sector
    EXPECT_FALSE(PlanPartition(DiskGeometry{0, 1, 1, 512}, 63));  // ends where it would start
}

TEST(PartitionPlan, StaysWithinTheTablesThirtyTwoBitSectors) {
    const auto plan = PlanPartition(Chs255x63, 400'000);  // about 3 TiB of cylinders
    ASSERT_TRUE(plan);
    EXPECT_EQ(std::uint64_t{plan->first_sector} + plan->sector_count, 267'349u * 16065);
    EXPECT_EQ((std::uint64_t{plan->first_sector} + plan->sector_count) % 16065, 0u);
}

TEST(PartitionEntry, BytesOfTheEntry) {
    std::array<std::uint8_t, 512> mbr{};
    PutPartitionEntry(mbr, 0, *PlanPartition(Chs255x63, 3892), Chs255x63, 0x07);
    const std::array<std::uint8_t, 16> expected = {0x00, 0x01, 0x01, 0x00,  // CHS 0/1/1
                                                   0x07, 0xFE, 0xFF, 0xFF,  // beyond cylinder 1023
                                                   0x3F, 0x00, 0x00, 0x00,  // sector 63
                                                   0xF5, 0x0D, 0xBA, 0x03}; // 62 524 917 sectors
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), mbr.begin() + 0x1BE));

    std::array<std::uint8_t, 512> small{};
    PutPartitionEntry(small, 0, *PlanPartition(Chs255x63, 10), Chs255x63, 0x07);
    // Last sector 160 649 = cylinder 9, head 254, sector 63.
    EXPECT_EQ(small[0x1BE + 5], 254);
    EXPECT_EQ(small[0x1BE + 6], 63);
    EXPECT_EQ(small[0x1BE + 7], 9);
}

TEST(MbrTemplate, TableAreaTextsAndCode) {
    const auto& t = MbrTemplate();
    const std::array<std::uint8_t, 11> tail_head = {0x2C, 0x44, 0x63, 0x49, 0x2E, 0x73, 0xB1, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(tail_head.begin(), tail_head.end(), t.begin() + 0x1B5));
    for (std::size_t i = 0x1BC; i < 0x1FE; ++i) ASSERT_EQ(t[i], 0) << i;
    EXPECT_EQ(t[0x1FE], 0x55);
    EXPECT_EQ(t[0x1FF], 0xAA);
    // Each message sits where its offset byte points (relocated to 0x0700 + low byte).
    const char* texts[] = {"Invalid partition table", "Error loading operating system", "Missing operating system"};
    for (int i = 0; i < 3; ++i) {
        const std::size_t at = 0x100 + t[0x1B5 + i];
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&t[at])), texts[i]);
    }
    EXPECT_EQ(t[0], 0xFA);  // boot code, not an empty area
}

TEST(Capacity, FromIdentificationAndReadCapacity) {
    std::array<std::uint8_t, 512> id{};
    bytes::put_le32(id, 120, 62'533'296);
    EXPECT_EQ(CapacityFromIdentify(id), 62'533'296u);
    // A saturated 28-bit count: the 48-bit count of words 100-103 is the capacity.
    bytes::put_le32(id, 120, 0x0FFFFFFF);
    bytes::put_le32(id, 200, 0x1D1C5970);
    bytes::put_le16(id, 204, 0);
    EXPECT_EQ(CapacityFromIdentify(id), 0x1D1C5970u);
    EXPECT_EQ(CapacityFromIdentify(std::span<const std::uint8_t>(id).first(100)), 0u);

    const std::array<std::uint8_t, 8> reply = {0x03, 0xBA, 0x2E, 0xAF, 0x00, 0x00, 0x02, 0x00};
    EXPECT_EQ(CapacityFromReadCapacity(reply), 62'533'296u);
}

class CreatePartitionTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path image = dir / "drive.img";
    test::ImageDiskLayout layout;
    std::array<std::uint8_t, 512> sector0() {
        std::array<std::uint8_t, 512> s{};
        test::pread_all(image, 0, s);
        return s;
    }
};

TEST_F(CreatePartitionTest, FreshBootRecordWithOneEntry) {
    test::make_image(image, 64 * 1024 * 1024);
    ASSERT_TRUE(CreatePartition(layout, image.string(), 62'533'296));
    const auto s = sector0();
    EXPECT_EQ(bytes::le32(s, 0x1B8), 0u);  // disk signature 0
    EXPECT_EQ(s[0x1BE + 4], PartitionTypeInitial);
    EXPECT_EQ(bytes::le32(s, 0x1BE + 8), 63u);
    EXPECT_EQ(bytes::le32(s, 0x1BE + 12), 3892u * 16065 - 63);
    for (std::size_t i = 0x1CE; i < 0x1FE; ++i) ASSERT_EQ(s[i], 0) << i;
    EXPECT_EQ(s[0x1FE], 0x55);
    EXPECT_TRUE(std::equal(s.begin(), s.begin() + 0x1B8, MbrTemplate().begin()));
}

TEST_F(CreatePartitionTest, LegacyTakesTheGeometrysCylinders) {
    test::make_image(image, 64 * 1024 * 1024);
    std::array<std::uint8_t, 512> junk{};
    junk.fill(0x5A);
    test::pwrite_all(image, 0, junk);  // an old boot record and table are replaced entirely
    layout.geometry.cylinders = 8;
    ASSERT_TRUE(CreatePartitionLegacy(layout, image.string()));
    auto expected = MbrTemplate();
    PutPartitionEntry(expected, 0, *PlanPartition(layout.geometry, 8), layout.geometry, 0x07);
    EXPECT_EQ(sector0(), expected);
}

TEST_F(CreatePartitionTest, FailuresLeaveTheDiskAlone) {
    test::make_image(image, 1024 * 1024);
    EXPECT_FALSE(CreatePartition(layout, (dir / "missing.img").string(), 62'533'296));
    EXPECT_FALSE(CreatePartition(layout, image.string(), 0));  // capacity unknown
    layout.geometry.bytes_per_sector = 0;                      // no geometry
    EXPECT_FALSE(CreatePartition(layout, image.string(), 62'533'296));
    EXPECT_EQ(layout.layouts_written, 0);
    layout.geometry.bytes_per_sector = 512;
    layout.fail_write = true;
    EXPECT_FALSE(CreatePartitionLegacy(layout, image.string()));
    EXPECT_EQ(sector0(), (std::array<std::uint8_t, 512>{}));
}

TEST_F(CreatePartitionTest, SfdiskSeesOnePartitionAtSector63) {
    if (!test::have_tool("sfdisk")) GTEST_SKIP() << "sfdisk is not installed";
    test::make_image(image, 600ull * 1024 * 1024);
    // Through the Linux disk layout: on a plain file the same bytes as on a disk.
    auto linux_layout = linux_platform::MakeLinuxDiskLayout();
    const auto geometry = linux_layout->open_disk(image.string())->geometry();
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->tracks_per_cylinder, 255u);
    EXPECT_EQ(geometry->sectors_per_track, 63u);
    EXPECT_EQ(geometry->cylinders, 76u);
    ASSERT_TRUE(CreatePartition(*linux_layout, image.string(), 600ull * 2048));
    const std::string dump = test::run_tool("sfdisk --dump '" + image.string() + "'").output;
    EXPECT_NE(dump.find("label: dos"), std::string::npos) << dump;
    const std::regex entry("start=\\s*63, size=\\s*" + std::to_string(76 * 16065 - 63) + ", type=7\\n");
    EXPECT_TRUE(std::regex_search(dump, entry)) << dump;
    EXPECT_EQ(test::count_matches(dump, "start="), 1) << dump;
}

}  // namespace
}  // namespace stampline::format
