// Reading a volume back trusts nothing on it: damaged boot sectors and directory
// chains give a clean failure, never a crash or an endless walk.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "format/fat32.h"
#include "format/fat32_volume.h"
#include "format/format_fakes.h"
#include "format/partition.h"
#include "platform/bytes.h"
#include "support/temp_dir.h"

namespace stampline::format {
namespace {

// A patch of raw bytes written at an offset counted from the first byte of the volume, not of the
// image.
struct Damage {
    const char* what;
    std::size_t offset;
    std::vector<std::uint8_t> bytes;
};

class Fat32VolumeTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path image = dir / "drive.img";
    test::FakeClock clock{test::kFormatTestTime};
    CapturingTrace out, debug;
    test::ImageVolumes volumes{image};
    FormatContext context{volumes, clock, out, debug, 1};

    // Each call rebuilds the whole image, so every damage case starts from a freshly formatted
    // volume. 64 × 2048 is the image size in 512-byte sectors.
    void formatted() {
        test::make_image(image, 64 * 1024 * 1024);
        test::ImageDiskLayout layout;
        ASSERT_TRUE(CreatePartition(layout, image.string(), 64 * 2048));
        ASSERT_TRUE(FormatFat32(context, image.string(), 'E'));
    }
    // The partition starts 63 sectors into the image, so volume offsets are shifted by 63 × 512
    // before writing.
    void poke(std::uint64_t volume_offset, std::span<const std::uint8_t> data) {
        test::pwrite_all(image, 63 * 512 + volume_offset, data);
    }
};

TEST_F(Fat32VolumeTest, DamagedBootSectorsAreRefused) {
    // Each case breaks one boot-sector field. "Odd bytes per sector" stores 0x0201 (513). All
    // three readers must refuse the volume: information, free space, and labelling with
    // LabelError::Failed.
    const Damage cases[] = {
        {"no signature", 510, {0x00, 0x00}},
        {"not FAT32", 82, {'F', 'A', 'T', '1', '6'}},
        {"zero bytes per sector", 11, {0x00, 0x00}},
        {"odd bytes per sector", 11, {0x01, 0x02}},
        {"zero sectors per cluster", 13, {0x00}},
        {"three sectors per cluster", 13, {0x03}},
        {"no FATs", 16, {0x00}},
        {"FAT size zero", 36, {0, 0, 0, 0}},
        {"root cluster zero", 44, {0, 0, 0, 0}},
        {"root cluster beyond the volume", 44, {0xFF, 0xFF, 0xFF, 0x0F}},
        {"larger than the volume", 32, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        formatted();
        poke(c.offset, c.bytes);
        VolumeError error;
        EXPECT_FALSE(GetVolumeInformation(volumes, image.string(), error));
        EXPECT_FALSE(GetFreeSpace(volumes, image.string(), error));
        EXPECT_EQ(SetVolumeLabel(volumes, image.string(), "SSD", clock.local_time()), LabelError::Failed);
    }
}

TEST_F(Fat32VolumeTest, ALoopInTheRootDirectoryChainEnds) {
    formatted();
    // FAT entries of clusters 2 and 3: 2 -> 3 -> 2.
    std::array<std::uint8_t, 8> loop{};
    bytes::put_le32(loop, 0, 3);
    bytes::put_le32(loop, 4, 2);
    // FAT entries are four bytes, so cluster 2's entry sits 8 bytes into the FAT, which starts 32
    // sectors into the volume. The walk must notice it has come back to cluster 2 and fail instead
    // of looping.
    poke(32 * 512 + 8, loop);
    VolumeError error;
    EXPECT_FALSE(GetVolumeInformation(volumes, image.string(), error));
    EXPECT_EQ(SetVolumeLabel(volumes, image.string(), "SSD", clock.local_time()), LabelError::Failed);
}

TEST_F(Fat32VolumeTest, TheLabelEntryBehindADeletedOneInALaterClusterIsReplaced) {
    formatted();
    auto volume = volumes.open_volume(image.string(), nullptr);
    const auto g = ReadFat32Geometry(*volume);
    ASSERT_TRUE(g);
    volume.reset();
    // Clusters of 512 bytes hold sixteen 32-byte entries, so the first cluster is full and the
    // label entry can only be in the second.
    ASSERT_EQ(g->cluster_bytes(), 512u);
    // Root directory over clusters 2 -> 3: the first holds a deleted entry and fifteen
    // files, the second the label entry.
    std::array<std::uint8_t, 8> chain{};
    bytes::put_le32(chain, 0, 3);
    bytes::put_le32(chain, 4, 0x0FFFFFFF);
    poke(32 * 512 + 8, chain);
    std::array<std::uint8_t, 512> first{}, second{};
    for (std::size_t at = 0; at < first.size(); at += 32) {
        std::copy_n("FILE    TXT", 11, first.begin() + at);
        // Attribute 0x20 marks each slot as an ordinary file. Slot 0 is then marked deleted with
        // 0xE5, so that slot is free but is not where the label lives.
        first[at + 11] = 0x20;
    }
    first[0] = 0xE5;
    std::copy_n("OLD        ", 11, second.begin());
    // Attribute 0x08 marks a volume label entry.
    second[11] = 0x08;
    poke(g->first_data_sector() * 512, first);
    poke((g->first_data_sector() + 1) * 512, second);

    // The label must be written over the existing entry in cluster 3, not into the free deleted
    // slot. Otherwise the volume would carry two label entries.
    ASSERT_EQ(SetVolumeLabel(volumes, image.string(), "new", clock.local_time()), LabelError::None);
    std::array<std::uint8_t, 512> back{};
    // pread_all addresses the whole image, so the 63 partition sectors are added here.
    test::pread_all(image, (63 + g->first_data_sector()) * 512, back);
    EXPECT_EQ(back[0], 0xE5);  // the deleted entry stays deleted, no second label entry
    test::pread_all(image, (63 + g->first_data_sector() + 1) * 512, back);
    // The new text is upper-cased and padded with blanks to eleven characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data()), 11), "NEW        ");
}

TEST_F(Fat32VolumeTest, RelabellingReplacesTheEntryAndRemovingFreesIt) {
    formatted();
    ASSERT_EQ(SetVolumeLabel(volumes, image.string(), "first", clock.local_time()), LabelError::None);
    ASSERT_EQ(SetVolumeLabel(volumes, image.string(), "Second one", clock.local_time()), LabelError::None);
    VolumeError error;
    auto info = GetVolumeInformation(volumes, image.string(), error);
    ASSERT_TRUE(info);
    // Both the directory entry and the boot-sector label take the second name, upper-cased.
    EXPECT_EQ(info->name, "SECOND ONE");
    auto volume = volumes.open_volume(image.string(), nullptr);
    auto g = ReadFat32Geometry(*volume);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->boot_label, "SECOND ONE");
    // One label entry: the second slot of the root directory is still the end marker.
    std::array<std::uint8_t, 64> root{};
    // Two 32-byte slots: the first holds the label, and the second must still be the zero end
    // marker. This proves relabelling reused the entry rather than adding one.
    ASSERT_TRUE(volume->read(g->first_data_sector() * 512, std::span<std::uint8_t>(root)));
    EXPECT_EQ(root[11], 0x08);
    EXPECT_EQ(root[32], 0x00);
    volume.reset();

    ASSERT_EQ(SetVolumeLabel(volumes, image.string(), "", clock.local_time()), LabelError::None);
    info = GetVolumeInformation(volumes, image.string(), error);
    ASSERT_TRUE(info);
    // Removing the label gives an empty name from the directory, while the boot sector goes back
    // to "NO NAME".
    EXPECT_EQ(info->name, "");
    volume = volumes.open_volume(image.string(), nullptr);
    EXPECT_EQ(ReadFat32Geometry(*volume)->boot_label, "NO NAME");

    std::string stored;
    EXPECT_EQ(NormalizeLabel("ABCDEFGHIJK   ", stored), LabelError::None);  // blanks at the end are padding
    EXPECT_EQ(stored, "ABCDEFGHIJK");
    // Twelve significant characters exceed the eleven a label can hold, so this is TooLong.
    EXPECT_EQ(NormalizeLabel("ABCDEFGHIJKL", stored), LabelError::TooLong);
    // A dot, question mark, tab or colon in the label gives InvalidName.
    for (const char* bad : {"A.B", "A?", "tab\there", "x:y"})
        EXPECT_EQ(NormalizeLabel(bad, stored), LabelError::InvalidName) << bad;
}

}  // namespace
}  // namespace stampline::format
