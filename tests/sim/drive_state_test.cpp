// The emulated controller's state file: what a drive keeps in flash comes back whole, and a
// damaged file reads as a drive that lost the damaged part, never as a half-stored firmware.
#include <gtest/gtest.h>

#include "sim/drive_state.h"
#include "support/temp_dir.h"

namespace stampline::sim::test {
namespace {

using stampline::test::read_file;
using stampline::test::TempDir;
using stampline::test::write_file;

// Every field differs from a fresh drive. The 32768-byte defect table has nonzero bytes only at 0
// and 4095, so everything after 4095 is trailing zeros.
StoredState Programmed() {
    StoredState s;
    s.download_counter = 7;
    s.drive_current = 2;
    s.firmware_stored = true;
    s.image_count = 2;
    s.block0[0].assign(Block0Kept, 0x11);
    s.block0[1].assign(Block0Kept, 0x22);
    s.defect_table.assign(32768, 0);
    s.defect_table[0] = 0xE9;
    s.defect_table[4095] = 0xD1;
    return s;
}

TEST(DriveState, WhatIsStoredComesBackWhole) {
    TempDir dir;
    const auto file = dir / "d.img.state";
    ASSERT_TRUE(SaveStoredState(file, Programmed()));
    const StoredState back = LoadStoredState(file);
    const StoredState want = Programmed();
    EXPECT_EQ(back.download_counter, want.download_counter);
    EXPECT_EQ(back.drive_current, want.drive_current);
    EXPECT_TRUE(back.firmware_stored);
    EXPECT_EQ(back.image_count, 2);
    EXPECT_EQ(back.block0, want.block0);
    EXPECT_EQ(back.defect_table, want.defect_table);  // its trailing zeros are not written
    // Hex for the full table alone would take 65536 characters, so a smaller file shows that the
    // zeros after byte 4095 are left out.
    EXPECT_LT(read_file(file).size(), 2 * 32768u);

    // A missing file is a fresh drive.
    const StoredState fresh = LoadStoredState(dir / "none.state");
    // A missing file must load as a fresh drive, with no firmware and no table.
    EXPECT_FALSE(fresh.firmware_stored);
    EXPECT_TRUE(fresh.defect_table.empty());
}

TEST(DriveState, DamageReadsAsAbsent) {
    TempDir dir;
    const auto file = dir / "d.img.state";
    ASSERT_TRUE(SaveStoredState(file, Programmed()));
    const std::string good = read_file(file);
    // Rewrites the value of one key= line up to its newline; each key must appear in the saved
    // text.
    const auto replace = [&](const std::string& key, const std::string& value) {
        std::string text = good;
        const auto at = text.find(key + "=");
        const auto end = text.find('\n', at);
        return text.replace(at, end - at, key + "=" + value);
    };
    struct Case {
        const char* what;
        std::string text;
        bool firmware;
        bool table;
        int counter;
    };
    // A damaged image drops the firmware but keeps the table and counter. A bad counter reads as
    // 0, and a table of 32769 bytes is dropped. An image count of 9 is ignored, and the two stored
    // images still load.
    const Case cases[] = {
        {"a second image cut short", replace("Image1", "1122"), false, true, 7},
        {"an image not in hexadecimal", replace("Image0", std::string(2 * Block0Kept, 'x')), false, true, 7},
        {"a counter that is no number", replace("DownloadCounter", "seven"), true, true, 0},
        {"a defect table longer than the table", replace("DefectTable", std::string(2 * 32769, '0')), true, false, 7},
        {"more images than a drive keeps", replace("ImageCount", "9"), true, true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(file, c.text);
        const StoredState s = LoadStoredState(file);
        EXPECT_EQ(s.firmware_stored, c.firmware);
        // The image count reads as 2 when the firmware survives and as 0 when it is dropped with
        // it.
        EXPECT_EQ(s.image_count, c.firmware ? 2 : 0);
        EXPECT_EQ(!s.defect_table.empty(), c.table);
        EXPECT_EQ(s.download_counter, c.counter);
    }
}

}  // namespace
}  // namespace stampline::sim::test
