// Flash auto-detect: matching the module's answer against the part list, the drive-current
// rule, and the four keys written into the settings file.
#include <gtest/gtest.h>

#include <string>

#include "settings/ini_file.h"
#include "steps/flash_detect.h"
#include "support/temp_dir.h"

namespace stampline::steps {
namespace {

// Code name and part number are the same string, so FlashName can be checked against either.
settings::FlashPart Part(const char* number, std::array<std::uint8_t, 5> id, std::uint8_t ce) {
    settings::FlashPart p;
    p.CodeName = number;
    p.PartNumber = number;
    p.FlashId = id;
    p.CeCount = ce;
    return p;
}

// Vendor 0: two parts; vendor 1: none; vendor 2: three parts.
settings::FlashTables Tables() {
    settings::FlashTables t;
    t.VendorNames = {"Alpha", "Empty", "Gamma"};
    // G2 and G3 share an ID and differ only in chip-enable count, so a match must use both.
    t.FlashParts = {Part("A1", {1, 1, 1, 1, 1}, 1), Part("A2", {2, 2, 2, 2, 2}, 1),
                    Part("G1", {3, 3, 3, 3, 3}, 1), Part("G2", {4, 4, 4, 4, 4}, 2),
                    Part("G3", {4, 4, 4, 4, 4}, 1)};
    // Holds each vendor's first part index plus an end entry: vendor 0 has parts 0..1, vendor 1
    // starts and ends at 2, and vendor 2 has 2..4.
    t.VendorStart = {0, 2, 2, 5};
    return t;
}

TEST(FlashDetect, MatchesIdAndChipEnablesAndFindsTheVendor) {
    struct Case {
        std::array<std::uint8_t, 5> id;
        std::uint8_t ce, channels, banks;
        const char* name;
        int vendor, position, current;
    };
    // Position counts within the vendor: G2 is part 3 overall, which is 1 after vendor 2's start
    // at 2.
    const Case cases[] = {
        {{4, 4, 4, 4, 4}, 2, 4, 2, "G2", 2, 1, 2},   // second part of the third vendor, 6 mA
        {{4, 4, 4, 4, 4}, 1, 4, 4, "G3", 2, 2, 3},   // same ID, other chip-enable count; 8 mA
        {{2, 2, 2, 2, 2}, 1, 7, 1, "A2", 0, 1, 1},   // one bank: 4 mA; channel count kept as found
        {{1, 1, 1, 1, 1}, 1, 8, 4, "A1", 0, 0, 3},
    };
    for (const auto& c : cases) {
        FlashIdentification found{c.id, c.channels, c.banks, c.ce};
        const auto d = MatchDetectedFlash(Tables(), found);
        ASSERT_TRUE(d) << c.name;
        EXPECT_EQ(d->FlashName, c.name);
        EXPECT_EQ(d->vendor, c.vendor) << c.name;
        EXPECT_EQ(d->code_position, c.position) << c.name;
        EXPECT_EQ(d->Channel, c.channels);
        EXPECT_EQ(d->Bank, c.banks);
        EXPECT_EQ(d->DrvCurrent, c.current) << c.name;
    }
    // A known ID with a chip-enable count no part has (3) finds nothing, and so does an unknown
    // ID.
    EXPECT_FALSE(MatchDetectedFlash(Tables(), FlashIdentification{{4, 4, 4, 4, 4}, 8, 2, 3}));
    EXPECT_FALSE(MatchDetectedFlash(Tables(), FlashIdentification{{9, 9, 9, 9, 9}, 4, 2, 1}));
    // The cases give the current code: 1 for one bank, 2 for four channels and two banks, and 3
    // with eight channels or four banks.
    EXPECT_EQ(DetectedDriveCurrent(4, 2), 2);
    EXPECT_EQ(DetectedDriveCurrent(8, 2), 3);
}

TEST(FlashDetect, SavesOnlyTheFourKeys) {
    stampline::test::TempDir dir;
    // CRLF line ends and the unrelated keys must survive; only the four FlashSetting values
    // change.
    const std::string original =
        "[Setting]\r\nProductModel=VT\r\n[FlashSetting]\r\nCapacity=3\r\nFlashName=OLD\r\nChannel=8\r\n"
        "Bank=2\r\nDrvCurrent=1\r\n[FwSetting]\r\nDefPercentage=28\r\n";
    stampline::test::write_file(dir / "Stampline.ini", original);
    DetectedFlash d;
    d.FlashName = "G2";
    d.Channel = 4;
    d.Bank = 2;
    d.DrvCurrent = 2;
    ASSERT_TRUE(SaveDetectedFlash(dir.path(), "Stampline.ini", d));
    EXPECT_EQ(stampline::test::read_file(dir / "Stampline.ini"),
              "[Setting]\r\nProductModel=VT\r\n[FlashSetting]\r\nCapacity=3\r\nFlashName=G2\r\nChannel=4\r\n"
              "Bank=2\r\nDrvCurrent=2\r\n[FwSetting]\r\nDefPercentage=28\r\n");
    // An absolute name is taken as it is.
    ASSERT_TRUE(SaveDetectedFlash("/nonexistent", (dir / "other.ini").string(), d));
    // The absolute file name wins over the directory argument, which does not exist.
    settings::IniFile other(dir / "other.ini");
    EXPECT_EQ(other.ReadString("FlashSetting", "FlashName", ""), "G2");
    EXPECT_EQ(other.ReadInteger("FlashSetting", "DrvCurrent", -1), 2);
}

}  // namespace
}  // namespace stampline::steps
