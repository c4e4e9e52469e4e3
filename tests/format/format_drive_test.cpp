// The formatter and the format driver on disk images: what independent FAT tools read
// back, and how opening, labelling and stopping behave when the volume resists.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>

#include "format/fat32.h"
#include "format/fat32_volume.h"
#include "format/format_drive.h"
#include "format/format_fakes.h"
#include "format/partition.h"
#include "format/tools.h"
#include "platform/linux/volume_linux.h"
#include "support/temp_dir.h"

namespace stampline::format {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

using test::have_tool;
using test::run_tool;
using test::ToolRun;

// Copies `length` bytes at `offset` of `from` into a new file, holes kept as holes.
void extract(const std::filesystem::path& from, std::uint64_t offset, std::uint64_t length,
             const std::filesystem::path& to) {
    test::make_image(to, length);
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    std::vector<char> buffer(1 << 20);
    off_t at = static_cast<off_t>(offset);
    const off_t end = static_cast<off_t>(offset + length);
    while (at < end) {
        const off_t data = ::lseek(in, at, SEEK_DATA);
        if (data < 0 || data >= end) break;
        off_t hole = ::lseek(in, data, SEEK_HOLE);
        if (hole > end) hole = end;
        for (off_t p = data; p < hole;) {
            const auto n = ::pread(in, buffer.data(), std::min<off_t>(hole - p, buffer.size()), p);
            ASSERT_GT(n, 0);
            ASSERT_EQ(::pwrite(out, buffer.data(), n, p - static_cast<off_t>(offset)), n);
            p += n;
        }
        at = hole;
    }
    ::close(in);
    ::close(out);
}

class FormatDriveTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::filesystem::path image = dir / "drive.img";
    test::FakeClock clock{test::kFormatTestTime};
    CapturingTrace out, debug;
    test::ImageVolumes volumes{image};
    FormatContext context{volumes, clock, out, debug, 5};

    // A disk of `bytes` with its partition, as the format step finds it.
    void prepare(std::uint64_t bytes) {
        test::make_image(image, bytes);
        test::ImageDiskLayout layout;
        ASSERT_TRUE(CreatePartition(layout, image.string(), bytes / 512));
    }
    std::string path() const { return image.string(); }
};

struct ImageCase {
    std::uint64_t disk_bytes;
    int sectors_per_cluster;
};

TEST_F(FormatDriveTest, IndependentToolsAgreeWithTheFormattedImage) {
    if (!have_tool("fsck.fat") || !have_tool("minfo") || !have_tool("mlabel")) GTEST_SKIP() << "dosfstools or mtools missing";
    const ImageCase cases[] = {{64 * MiB, 1}, {600 * MiB, 8}, {7'999'553'536 + 63 * 512, 8}, {17000 * MiB, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.disk_bytes) + " bytes");
        prepare(c.disk_bytes);
        ASSERT_EQ(FormatDrive(context, path(), 'E', true, "SSD Disk", FormatIndexFat32), FormatOk)
            << out.text() << debug.text();
        if (have_tool("sfdisk")) {
            const ToolRun dump = run_tool("sfdisk --dump '" + image.string() + "'");
            EXPECT_TRUE(std::regex_search(dump.output, std::regex("start=\\s*63, size=\\s*\\d+, type=c\\n")))
                << dump.output;
            EXPECT_EQ(test::count_matches(dump.output, "start="), 1) << dump.output;
        }

        std::array<std::uint8_t, 512> mbr{};
        test::pread_all(image, 0, mbr);
        const std::uint64_t length = std::uint64_t{bytes::le32(mbr, 0x1BE + 12)} * 512;
        const auto part = dir / "part.img";
        extract(image, 63 * 512, length, part);

        const ToolRun fsck = run_tool("fsck.fat -n '" + part.string() + "'");
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        EXPECT_EQ(fsck.output.find("differ"), std::string::npos) << fsck.output;

        const std::string env = "MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null ";
        const ToolRun info = run_tool(env + "minfo -i '" + part.string() + "' ::");
        ASSERT_EQ(info.status, 0) << info.output;
        EXPECT_EQ(test::first_group(info.output, "reserved \\(boot\\) sectors: (\\d+)"), "32") << info.output;
        EXPECT_EQ(test::first_group(info.output, "\nfats: (\\d+)"), "2") << info.output;
        EXPECT_EQ(test::first_group(info.output, "media descriptor byte: 0x(\\w+)"), "f8") << info.output;
        EXPECT_EQ(test::first_group(info.output, "cluster size: (\\d+) sectors"), std::to_string(c.sectors_per_cluster))
            << info.output;
        const ToolRun label = run_tool(env + "mlabel -s -i '" + part.string() + "' ::");
        EXPECT_EQ(test::first_group(label.output, "Volume label is (.*\\S)"), "SSD DISK") << label.output;
        EXPECT_EQ(test::first_group(info.output, "disk label=\"(.*\\S) *\""), "SSD DISK") << info.output;
        std::filesystem::remove(part);
    }
}

TEST_F(FormatDriveTest, ConsoleLinesAndWhatTheVolumeReportsBack) {
    prepare(64 * MiB);
    volumes.type = DriveType::Removable;
    ASSERT_EQ(FormatDrive(context, path(), 'E', true, "SSD Disk", FormatIndexFat32), FormatOk);
    const std::string text = out.text();
    EXPECT_EQ(text.rfind("Insert a new floppy in drive E:\nand press Enter when ready...", 0), 0u) << text;
    // 131 072 sectors give 8 cylinders: T = 128 457, F = 988, U = 126 449 one-sector clusters.
    std::size_t from = 0;
    for (const char* line : {"Warning ALL data on drive 'E' will be lost irretrievably, are you sure\n(y/n) :",
                             "Size : 0GB 128457 sectors\n", "512 Bytes Per Sector, Cluster size 512 bytes\n",
                             "Volume ID is 11ed:2132\n", "32 Reserved Sectors, 988 Sectors per FAT, 2 fats\n",
                             "126449 Total clusters\n126448 Free Clusters\n", "Formatting drive E:...\n",
                             "Clearing out 2009 sectors for Reserved sectors, fats and root cluster...\n"
                             "Wrote 1028608 bytes in ",
                             "Initialising reserved sectors and FATs...\nDoneFormat complete.\n",
                             "Volume Label (11 characters, Enter for none)? ", "\n64741888 bytes total disk space.\n",
                             "\nVolume Serial Number is 11ED-2132\n"}) {
        const std::size_t at = text.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n--\n" << text;
        from = at + std::string_view(line).size();
    }

    VolumeError error;
    const auto info = GetVolumeInformation(volumes, path(), error);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "SSD DISK");
    EXPECT_EQ(info->serial_number, 0x11ED2132u);
    const auto space = GetFreeSpace(volumes, path(), error);
    ASSERT_TRUE(space);
    const auto g = [&] {
        auto v = volumes.open_volume(path(), nullptr);
        return *ReadFat32Geometry(*v);
    }();
    EXPECT_EQ(space->total_bytes, std::uint64_t{g.cluster_count()} * 512);
    EXPECT_EQ(space->free_bytes, space->total_bytes - 512);  // the root directory's cluster
    EXPECT_NE(text.find(std::to_string(space->free_bytes) + " bytes available on disk.\n"), std::string::npos);
    EXPECT_EQ(volumes.locks, volumes.unlocks);
    EXPECT_EQ(clock.sleep_count(), 0);

    // A fixed drive is not asked for a floppy.
    CapturingTrace fixed_out;
    FormatContext fixed{volumes, clock, fixed_out, debug, 5};
    volumes.type = DriveType::Fixed;
    ASSERT_EQ(FormatDrive(fixed, path(), 'E', true, "SSD Disk", FormatIndexFat32), FormatOk);
    EXPECT_EQ(fixed_out.text().find("floppy"), std::string::npos);
}

TEST_F(FormatDriveTest, WithoutADriveLetterTheMessagesNameTheVolumePathAndTheClearingIsTimed) {
    prepare(64 * MiB);
    volumes.type = DriveType::Removable;
    ASSERT_EQ(FormatDrive(context, path(), 0, true, "SSD Disk", FormatIndexFat32), FormatOk);
    const std::string text = out.text();
    const std::string volume = path();
    EXPECT_NE(text.find("Insert a new floppy in drive " + volume + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Warning ALL data on drive '" + volume + "' will be lost"), std::string::npos) << text;
    EXPECT_NE(text.find("Formatting drive " + volume + "...\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("drive '?'"), std::string::npos) << text;
    EXPECT_EQ(text.find("drive ?"), std::string::npos) << text;

    // Clearing a small volume takes well under a millisecond: the time and the rate are
    // still measured, not 0.
    const std::string seconds = test::first_group(text, "Wrote 1028608 bytes in (\\S+) seconds, (\\S+) bytes/sec");
    ASSERT_FALSE(seconds.empty()) << text;
    EXPECT_GT(std::stod(seconds), 0.0) << text;
    const std::string rate = test::first_group(text, "seconds, (\\S+) bytes/sec");
    EXPECT_GT(std::stod(rate), 0.0) << text;
}

struct LabelCase {
    const char* label;
    int result;
    const char* stored;  // what the volume reports afterwards
    int sleeps;
};

TEST_F(FormatDriveTest, LabelCases) {
    const LabelCase cases[] = {
        {"ssd disk", FormatOk, "SSD DISK", 0},
        {"", FormatOk, "", 0},
        {"ABCDEFGHIJKL", FormatLabelTooLong, "", 0},  // 12 characters: refused, no retries
        {"A*B", FormatLabelFailed, "", 5},            // not a FAT label: the attempts, then -3
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        prepare(64 * MiB);
        clock.clear_sleeps();
        EXPECT_EQ(FormatDrive(context, path(), 'E', true, c.label, FormatIndexFat32), c.result);
        EXPECT_EQ(clock.sleep_count(), c.sleeps);
        VolumeError error;
        const auto info = GetVolumeInformation(volumes, path(), error);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->name, c.stored);
    }
    EXPECT_EQ(FormatDrive(context, path(), 'E', true, "SSD", 1), FormatFailed);  // no formatter for NTFS
}

TEST_F(FormatDriveTest, LabelAttemptsWhileTheVolumeIsHeldAreBounded) {
    prepare(64 * MiB);
    // The format's own open succeeds; every later open finds the volume held.
    volumes.open_hook = [](int n) -> std::optional<VolumeError> {
        if (n == 1) return std::nullopt;
        return VolumeError::AccessDenied;
    };
    EXPECT_EQ(FormatDrive(context, path(), 'E', true, "SSD Disk", FormatIndexFat32), FormatLabelFailed);
    EXPECT_EQ(volumes.opens, 1 + 1 + LabelAccessDeniedRounds * 5);
    EXPECT_NE(debug.text().find("0 Label\n"), std::string::npos);
    EXPECT_NE(debug.text().find("4 Label\n"), std::string::npos);

    // Held through the first round only: the second round sets the label.
    prepare(64 * MiB);
    volumes.opens = 0;
    volumes.open_hook = [](int n) -> std::optional<VolumeError> {
        if (n == 1 || n >= 9) return std::nullopt;
        return VolumeError::AccessDenied;
    };
    EXPECT_EQ(FormatDrive(context, path(), 'E', true, "SSD Disk", FormatIndexFat32), FormatOk);
}

struct ReadBackCase {
    int refused_open;  // opens: 1 format, 2 label, 3 volume information, 4 free space, 5 volume information
    int result;
    const char* reported;  // the console line of the failure, nullptr when none
};

TEST_F(FormatDriveTest, ReadBackFailuresHaveTheirOwnCodes) {
    const ReadBackCase cases[] = {
        {3, FormatNoVolumeInfo, nullptr},
        {4, FormatNoFreeSpace, "Could not query volume size: Access is denied: another program holds the volume.\n"},
        {5, FormatNoVolumeInfoAgain, "Could not query volume: Access is denied: another program holds the volume.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused_open);
        prepare(64 * MiB);
        CapturingTrace console;
        FormatContext ctx{volumes, clock, console, debug, 5};
        volumes.opens = 0;
        volumes.open_hook = [&](int n) -> std::optional<VolumeError> {
            if (n == c.refused_open) return VolumeError::AccessDenied;
            return std::nullopt;
        };
        EXPECT_EQ(FormatDrive(ctx, path(), 'E', true, "SSD Disk", FormatIndexFat32), c.result);
        EXPECT_EQ(volumes.opens, c.refused_open);  // nothing is retried after the label
        const std::string text = console.text();
        // The failure's own line and no other report.
        const std::size_t reported = c.reported ? text.find(c.reported) : std::string::npos;
        if (c.reported) {
            EXPECT_NE(reported, std::string::npos) << text;
        }
        EXPECT_EQ(text.find("Could not query"), reported) << text;
        EXPECT_EQ(text.find("Volume Serial Number"), std::string::npos) << text;
    }
    volumes.open_hook = nullptr;
}

TEST_F(FormatDriveTest, UnopenableVolumeUsesTheBudgetTwiceOver) {
    prepare(64 * MiB);
    volumes.refuse_opens = 1000;
    FormatContext ten{volumes, clock, out, debug, 10};
    EXPECT_FALSE(FormatFat32(ten, path(), 'E'));
    EXPECT_EQ(volumes.opens, 10);
    EXPECT_EQ(clock.sleep_count(), 9);
    EXPECT_NE(debug.text().find("Failed to open device - close drive E before formatting!!\n"), std::string::npos);

    volumes.opens = 0;
    EXPECT_EQ(FormatDrive(context, path(), 'E', true, "SSD Disk", FormatIndexFat32), FormatFailed);
    EXPECT_EQ(volumes.opens, 25);  // five formatter calls, five opens each
    EXPECT_EQ(volumes.writes, 0);

    // A budget of 0 still tries once.
    volumes.opens = 0;
    FormatContext none{volumes, clock, out, debug, 0};
    EXPECT_FALSE(FormatFat32(none, path(), 'E'));
    EXPECT_EQ(volumes.opens, 1);
}

TEST_F(FormatDriveTest, AStopEndsTheRetriesAtOnce) {
    prepare(64 * MiB);
    volumes.refuse_opens = 1000;
    StopSource stop;
    clock.on_sleep = [&] { stop.request_stop(); };
    FormatContext stoppable{volumes, clock, out, debug, 5, stop.get_token()};
    EXPECT_EQ(FormatDrive(stoppable, path(), 'E', true, "SSD Disk", FormatIndexFat32), FormatFailed);
    EXPECT_EQ(volumes.opens, 1);
}

TEST_F(FormatDriveTest, RefusedLayoutsAndFailedWritesAreNotSuccess) {
    // Too small for 65525 clusters: nothing is written.
    prepare(24 * MiB);
    EXPECT_FALSE(FormatFat32(context, path(), 'E'));
    EXPECT_EQ(volumes.writes, 0);
    EXPECT_NE(debug.text().find("This drive is too small for FAT32"), std::string::npos) << debug.text();
    EXPECT_EQ(volumes.locks, volumes.unlocks);

    prepare(64 * MiB);
    volumes.fail_writes = true;
    EXPECT_FALSE(FormatFat32(context, path(), 'E'));
    EXPECT_NE(debug.text().find("Failed to write\n"), std::string::npos);
    EXPECT_EQ(volumes.locks, volumes.unlocks);

    // 4096-byte sectors only warn; every size is computed with them.
    volumes.fail_writes = false;
    volumes.geometry.bytes_per_sector = 4096;
    prepare(600 * MiB);
    EXPECT_TRUE(FormatFat32(context, path(), 'E'));
    EXPECT_NE(debug.text().find("only supports hard disks with 512 bytes per sector"), std::string::npos);
    auto volume = volumes.open_volume(path(), nullptr);
    const auto g = ReadFat32Geometry(*volume);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->bytes_per_sector, 4096u);
    EXPECT_EQ(g->sectors_per_cluster, 1u);
}

TEST(LinuxVolumeAccess, PlainFileIsAWholeVolumeHeldExclusively) {
    test::TempDir dir;
    const auto file = dir / "volume.img";
    test::make_image(file, 64 * MiB);
    auto volumes = linux_platform::MakeLinuxVolumeAccess();
    VolumeError error = VolumeError::None;
    {
        auto first = volumes->open_volume(file.string(), &error);
        ASSERT_TRUE(first);
        EXPECT_FALSE(volumes->open_volume(file.string(), &error));
        EXPECT_EQ(error, VolumeError::AccessDenied);
    }
    EXPECT_FALSE(volumes->open_volume((dir / "missing").string(), &error));
    EXPECT_EQ(error, VolumeError::NotFound);
    EXPECT_EQ(volumes->drive_type(file.string()), DriveType::Fixed);

    test::FakeClock clock{test::kFormatTestTime};
    CapturingTrace out, debug;
    FormatContext context{*volumes, clock, out, debug, 5};
    ASSERT_EQ(FormatDrive(context, file.string(), 'E', true, "STAMPLINE", FormatIndexFat32), FormatOk)
        << out.text() << debug.text();
    if (!have_tool("fsck.fat")) GTEST_SKIP() << "dosfstools missing";
    const ToolRun fsck = run_tool("fsck.fat -n '" + file.string() + "'");
    EXPECT_EQ(fsck.status, 0) << fsck.output;
}

}  // namespace
}  // namespace stampline::format
