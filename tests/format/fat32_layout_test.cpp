// The FAT32 numbers and the three sectors the formatter writes, pinned to the byte.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "format/fat32.h"
#include "platform/bytes.h"

namespace stampline::format {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

struct ClusterCase {
    std::uint64_t bytes;
    std::uint32_t bytes_per_sector;
    std::uint8_t expected;
};

// The expected values keep the cluster size in bytes fixed across sector sizes. At 32769 MiB, 64 ×
// 512 and 8 × 4096 are both 32 KiB, and at 40000 MiB, 4 × 8192 is also 32 KiB. At 600 MiB the
// rule's cluster is 8 × 512 = 4 KiB, smaller than one 8192-byte sector. The division would give 0,
// so the answer is raised to 1.
TEST(ChooseClusterSize, FollowsTheSizeSteps) {
    const ClusterCase cases[] = {
        {7'999'553'536, 512, 8},  // 7628 MiB: 4 KiB clusters
        {512 * MiB, 512, 1},
        {513 * MiB, 512, 8},
        {8192 * MiB, 512, 8},
        {8193 * MiB, 512, 16},
        {16385 * MiB, 512, 32},
        {32769 * MiB, 512, 64},
        {513 * MiB, 4096, 1},
        {32769 * MiB, 4096, 8},
        {40000 * MiB, 8192, 4},
        {600 * MiB, 8192, 1},  // a sector larger than the rule's cluster: never 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseClusterSize(c.bytes, c.bytes_per_sector), c.expected)
            << c.bytes << " bytes, " << c.bytes_per_sector << " per sector";
}

TEST(FatSizeSectors, WorkedExample) {
    // For this volume, FatSizeSectors and FatSizeCoveringClusters agree on 15'231 sectors.
    EXPECT_EQ(FatSizeSectors(15'626'240, 32, 8, 2, 512), 15'231u);
    Fat32Layout layout;
    layout.sectors_per_cluster = 8;
    layout.total_sectors = 15'626'240;
    layout.fat_sectors = FatSizeCoveringClusters(15'626'240, 8, 512);
    EXPECT_EQ(layout.fat_sectors, 15'231u);
    // Data sectors: 15'626'240 − 32 − 2 × 15'231 = 15'595'746. Divided by 8 sectors per cluster
    // this gives 1'949'468 whole clusters.
    EXPECT_EQ(layout.data_sectors(), 15'595'746u);
    // One cluster fewer is free. The FSInfo check below expects the same 1'949'467, with 3 as the
    // next free hint.
    EXPECT_EQ(layout.clusters() - 1, 1'949'467u);  // free clusters
}

TEST(FatSizeSectors, GrowsWhenTheRuleLeavesTheLastClusterWithoutAnEntry) {
    // T - 32 = 130 F - 1 with one sector per cluster: the rule gives F = 1000 for 127 999
    // clusters, but 1000 sectors hold 128 000 entries and the first two are reserved.
    const std::uint32_t total = 32 + 129'999;
    EXPECT_EQ(FatSizeSectors(total, 32, 1, 2, 512), 1000u);
    const std::uint32_t fat = FatSizeCoveringClusters(total, 1, 512);
    EXPECT_EQ(fat, 1001u);
    Fat32Layout layout;
    layout.total_sectors = total;
    layout.fat_sectors = fat;
    // Each cluster plus the two reserved entries needs four bytes, and all of them must fit in one
    // FAT of `fat` 512-byte sectors.
    EXPECT_LE((layout.clusters() + 2) * 4, std::uint64_t{fat} * 512);
}

TEST(MakeVolumeId, FromTheLocalTime) {
    // The high word is year + hour × 256 + minute, that is 2009 + 2560 + 20 = 4589 = 0x11ED.
    EXPECT_EQ(MakeVolumeId(LocalTime{2009, 3, 5, 10, 20, 30, 450}), 0x11ED2132u);
    // Each word wraps at 65536 instead of carrying into the other.
    EXPECT_EQ(MakeVolumeId(LocalTime{65535, 12, 31, 23, 59, 59, 999}) >> 16,
              static_cast<std::uint32_t>((23 * 256 + 59 + 65535) % 65536));
}

std::string text_at(const std::array<std::uint8_t, 512>& s, std::size_t at, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(s.data() + at), n);
}

TEST(Fat32Sectors, BootSectorFsInfoAndFirstFatSector) {
    Fat32Layout layout;
    layout.bytes_per_sector = 512;
    layout.sectors_per_cluster = 8;
    layout.total_sectors = 15'626'240;
    layout.fat_sectors = 15'231;
    layout.hidden_sectors = 63;
    layout.sectors_per_track = 63;
    layout.heads = 255;
    layout.volume_id = 0x11ED2132;

    std::array<std::uint8_t, 512> boot{};
    // Any 0xCC left in the output shows a byte the builder never wrote.
    boot.fill(0xCC);  // every byte not in the table must come out zero
    BuildBootSector(layout, boot);
    std::array<std::uint8_t, 512> expected{};
    const std::uint8_t head[] = {0xEB, 0x5A, 0x90, 'M', 'S', 'W', 'I', 'N', '4', '.', '1',
                                 0x00, 0x02, 0x08, 0x20, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00,
                                 0xF8, 0x00, 0x00, 0x3F, 0x00, 0xFF, 0x00, 0x3F, 0x00, 0x00, 0x00,
                                 0x00, 0x70, 0xEE, 0x00,   // T = 0x00EE7000
                                 0x7F, 0x3B, 0x00, 0x00,   // F = 15231
                                 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x06, 0x00};
    std::copy(std::begin(head), std::end(head), expected.begin());
    expected[64] = 0x80;
    expected[66] = 0x29;
    // The volume id 0x11ED2132 is stored low byte first at offset 67.
    const std::uint8_t id[] = {0x32, 0x21, 0xED, 0x11};
    std::copy(std::begin(id), std::end(id), expected.begin() + 67);
    // Eleven characters of label padding, then the eight-character type field.
    const std::string tail = "NO NAME    FAT32   ";
    std::copy(tail.begin(), tail.end(), expected.begin() + 71);
    expected[510] = 0x55;
    expected[511] = 0xAA;
    EXPECT_EQ(boot, expected);

    std::array<std::uint8_t, 512> info{};
    info.fill(0xCC);
    BuildFsInfoSector(layout, info);
    EXPECT_EQ(text_at(info, 0, 4), "RRaA");
    EXPECT_EQ(text_at(info, 484, 4), "rrAa");
    // The free count and next-free hint are read little-endian. They must match the worked
    // example's clusters minus one, and cluster 3.
    EXPECT_EQ(bytes::le32(info, 488), 1'949'467u);
    EXPECT_EQ(bytes::le32(info, 492), 3u);
    EXPECT_EQ(text_at(info, 508, 4), std::string("\0\0\x55\xAA", 4));
    for (std::size_t i = 4; i < 484; ++i) ASSERT_EQ(info[i], 0) << i;
    for (std::size_t i = 496; i < 508; ++i) ASSERT_EQ(info[i], 0) << i;

    std::array<std::uint8_t, 512> fat{};
    fat.fill(0xCC);
    BuildFirstFatSector(fat);
    const std::uint8_t entries[] = {0xF8, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0x0F};
    // Only the first three four-byte entries are set. Every later entry must be zero, which means
    // free.
    EXPECT_TRUE(std::equal(std::begin(entries), std::end(entries), fat.begin()));
    for (std::size_t i = 12; i < 512; ++i) ASSERT_EQ(fat[i], 0) << i;
}

}  // namespace
}  // namespace stampline::format
