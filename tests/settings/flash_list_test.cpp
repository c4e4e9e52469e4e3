/*
 * Tests the flash-part list in four parts: parsing one part line into a FlashPart, loading a
 * vendor and part file into FlashTables, the channel, bank and capacity choices that depend on
 * image stamps, and reading stamps out of image files in a folder. The loader reads files that the
 * FlashListFile fixture writes into a temporary folder. Every failing load is checked to leave the
 * tables equal to what the last good load produced.
 */
#include <gtest/gtest.h>

#include "settings/flash_list.h"
#include "settings/image_stamps.h"
#include "support/temp_dir.h"

namespace stampline::settings {
namespace {

using test::TempDir;
using test::write_file;

// A complete line of fourteen tokens: three names, then eleven numbers in mixed hex and decimal.
// The first test reads them back in order into CodeName, AltName, PartNumber, TypeCode, CeCount,
// CapacityGbit, Attr7, Attr8, the five FlashId bytes and Attr14.
constexpr const char* kGoodLine = "VXG VXGALT K9WBG08U1M 0x2A89 2 32 0x0C 5 0xE7 0xD3 0x51 0x95 0x58 1";

TEST(FlashPartLine, TokenRule) {
    const auto p = ParsePartLine(kGoodLine);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->CodeName, "VXG");
    EXPECT_EQ(p->AltName, "VXGALT");
    EXPECT_EQ(p->PartNumber, "K9WBG08U1M");
    EXPECT_EQ(p->TypeCode, 0x2A89);
    EXPECT_EQ(p->CeCount, 2);
    EXPECT_EQ(p->CapacityGbit, 32);
    EXPECT_EQ(p->Attr7, 0x0C);
    EXPECT_EQ(p->Attr8, 5);
    EXPECT_EQ(p->FlashId, (std::array<std::uint8_t, 5>{0xE7, 0xD3, 0x51, 0x95, 0x58}));
    EXPECT_EQ(p->Attr14, 1);

    // A leading tab, repeated blanks and anything after the fourteenth token are accepted. A
    // hyphen or a comma inside the first fourteen tokens is rejected, and so are fewer than
    // fourteen tokens and a name of 20 characters; 19 characters still pass.
    const std::pair<const char*, bool> cases[] = {
        {"A B C 1 2 3 4 5 6 7 8 9 10 11", true},
        {"\tA  B C 1 2 3 4 5 6 7 8 9 10 11 extra-tokens *ignored*", true},
        {"A B C-D 1 2 3 4 5 6 7 8 9 10 11", false},  // the hyphen ends the third token, the next one is empty
        {"A B C 1 2 3 4 5 6 7 8 9 10", false},        // thirteen tokens
        {"A B C 1 2 3 4 5 6 7 8 9 10 11-", true},     // after the fourteenth nothing counts
        {"A B C, 1 2 3 4 5 6 7 8 9 10 11", false},
        {"A B 12345678901234567890 1 2 3 4 5 6 7 8 9 10 11", false},  // a name of 20 characters
        {"A B 1234567890123456789 1 2 3 4 5 6 7 8 9 10 11", true},
        {"", false},
    };
    for (const auto& [line, ok] : cases) EXPECT_EQ(ParsePartLine(line).has_value(), ok) << line;

    // Byte-sized fields keep only the low byte, so 0x102 gives 2. The bare x prefix also reads as
    // hex, so x1FF is 0x1FF and keeps 0xFF.
    EXPECT_EQ(ParsePartLine("A B C 1 0x102 3 4 5 6 7 8 9 10 x1FF")->CeCount, 2);  // low 8 bits kept
    EXPECT_EQ(ParsePartLine("A B C 1 0x102 3 4 5 6 7 8 9 10 x1FF")->Attr14, 0xFF);
}

// A token that is not an integer throws instead of giving an empty result, and the message quotes
// the token. Here 12G is the sixth token, the capacity.
TEST(FlashPartLine, NumericTokenThatIsNoIntegerIsAConversionError) {
    try {
        ParsePartLine("A B C 1 2 12G 4 5 6 7 8 9 10 11");
        FAIL() << "no conversion error";
    } catch (const FlashListConversionError& e) {
        EXPECT_STREQ(e.what(), "'12G' is not a valid integer value");
    }
}

// Gives each test a fresh temporary folder, the path flash.ini inside it and empty tables to load
// into.
class FlashListFile : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path file = dir / "flash.ini";
    FlashTables tables;
};

// The vendor list ends at the first name No or at the first missing NameN key, so Later is never
// read. The part list of Vex ends at the gap before Name3, which leaves two parts. VendorStart
// holds each vendor's first part index plus one more entry that marks the end.
TEST_F(FlashListFile, VendorsAndPartsEndAtNoOrAMissingKey) {
    write_file(file,
               "[Vendor]\r\nName0=Vex\r\nName1=No\r\nName2=Later\r\n"
               "[Vex]\r\nName0=A1 x P1 1 1 8 0 0 1 2 3 4 5 0\r\nName1=A2 x P2 2 2 16 0 0 1 2 3 4 5 0\r\n"
               "Name3=A4 x P4 4 4 64 0 0 1 2 3 4 5 0\r\n"
               "[Later]\r\nName0=B1 x Q1 1 1 8 0 0 1 2 3 4 5 0\r\n");
    ASSERT_TRUE(LoadFlashList(file, tables));
    EXPECT_EQ(tables.VendorNames, std::vector<std::string>{"Vex"});
    EXPECT_EQ(tables.PartCount(), 2);
    EXPECT_EQ(tables.VendorStart[0], 0);
    EXPECT_EQ(tables.VendorStart[1], 2);
}

// With vendors Empty, Vex and Qor, VendorStart is {0, 0, 2, 4}. Empty owns no parts, Vex owns
// parts 0 and 1, and Qor owns parts 2 and 3. FindPart returns 0 both for the first part and for a
// part number it cannot find.
TEST_F(FlashListFile, VendorStartFindPartAndSelection) {
    write_file(file,
               "[Vendor]\nName0=Empty\nName1=Vex\nName2=Qor\n"
               "[Vex]\nName0=A1 x P1 1 1 8 0 0 1 2 3 4 5 0\nName1=A2 x P2 2 2 16 0 0 1 2 3 4 5 0\n"
               "[Qor]\nName0=H1 x P1 9 1 8 0 0 1 2 3 4 5 0\nName1=H2 x Q2 3 1 8 0 0 1 2 3 4 5 0\n");
    ASSERT_TRUE(LoadFlashList(file, tables));
    EXPECT_EQ(tables.VendorCount(), 3);
    EXPECT_EQ((std::vector<int>(tables.VendorStart.begin(), tables.VendorStart.begin() + 4)),
              (std::vector<int>{0, 0, 2, 4}));
    EXPECT_EQ(tables.FindPart("P1"), 0);  // the first of two equal part numbers
    EXPECT_EQ(tables.FindPart("Q2"), 3);
    EXPECT_EQ(tables.FindPart("q2"), 0);  // letter case counts
    EXPECT_EQ(tables.VendorOfPart(0), 1);  // the vendor without parts is passed over
    EXPECT_EQ(tables.VendorOfPart(3), 2);
    // SelectedPart adds the index within the vendor to that vendor's start: (2, 1) is 2 + 1 = 3.
    // Index 2 is past Qor's two parts, vendor 0 has no parts, and -1 is no vendor, so each of
    // these gives nullopt.
    EXPECT_EQ(tables.SelectedPart(2, 1), 3);
    EXPECT_EQ(tables.SelectedPart(2, 2), std::nullopt);
    EXPECT_EQ(tables.SelectedPart(0, 0), std::nullopt);
    EXPECT_EQ(tables.SelectedPart(-1, 0), std::nullopt);
    // The item shows the code name and the part number joined by a spaced slash, with CeCount
    // after an x in brackets.
    EXPECT_EQ(FlashCodeItem(tables.FlashParts[1]), "A2  /  P2 (x2)");
}

// Each bad file must make LoadFlashList return false and leave the tables equal to the copy taken
// after the good load. The limits tested are ten vendors, 71 parts and a 20-character vendor name.
TEST_F(FlashListFile, AFailedReadKeepsThePreviousTables) {
    write_file(file, "[Vendor]\nName0=V\n[V]\nName0=A x P 1 1 8 0 0 1 2 3 4 5 0\n");
    ASSERT_TRUE(LoadFlashList(file, tables));
    const FlashTables before = tables;

    std::string ten_vendors = "[Vendor]\n";
    for (int i = 0; i < 10; ++i) ten_vendors += "Name" + std::to_string(i) + "=V" + std::to_string(i) + "\n";
    std::string many_parts = "[Vendor]\nName0=V\n[V]\n";
    for (int i = 0; i < 71; ++i) many_parts += "Name" + std::to_string(i) + "=A x P 1 1 8 0 0 1 2 3 4 5 0\n";

    const std::pair<const char*, std::string> bad[] = {
        {"no vendor", "[Vendor]\nName0=No\n"},
        {"short line", "[Vendor]\nName0=V\n[V]\nName0=A x P 1 1 8 0 0 1 2 3 4 5\n"},
        {"hyphen in the part number", "[Vendor]\nName0=V\n[V]\nName0=A x P-1 1 1 8 0 0 1 2 3 4 5 0\n"},
        {"ten vendors", ten_vendors},
        {"71 parts", many_parts},
        {"vendor name of 20 characters", "[Vendor]\nName0=ABCDEFGHIJKLMNOPQRST\n"},
    };
    for (const auto& [name, text] : bad) {
        write_file(file, text);
        EXPECT_FALSE(LoadFlashList(file, tables)) << name;
        EXPECT_EQ(tables, before) << name;
    }
    // A conversion error leaves LoadFlashList as an exception and still leaves the tables
    // untouched. A missing file only returns false.
    write_file(file, "[Vendor]\nName0=V\n[V]\nName0=A x P 1 1 12G 0 0 1 2 3 4 5 0\n");
    EXPECT_THROW(LoadFlashList(file, tables), FlashListConversionError);
    EXPECT_EQ(tables, before);
    EXPECT_FALSE(LoadFlashList(dir / "missing.ini", tables));
    EXPECT_EQ(tables, before);
}

// The default stamps and the old image offer channels 4 and 8 and banks 1, 2 and 4. The new image,
// stamp 080924 with the marker set, offers channels 2 to 8 and adds banks 6 and 8.
TEST(FlashChoices, ListsFollowTheImages) {
    ImageStamps old_image{"080923", "", "", "", false};
    ImageStamps new_image{"080924", "", "", "", true};
    EXPECT_EQ(ChannelChoices(ImageStamps{}), (std::vector<std::int32_t>{4, 8}));
    EXPECT_EQ(ChannelChoices(old_image), (std::vector<std::int32_t>{4, 8}));
    EXPECT_EQ(ChannelChoices(new_image), (std::vector<std::int32_t>{2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(BankChoices(old_image), (std::vector<std::int32_t>{1, 2, 4}));
    EXPECT_EQ(BankChoices(new_image), (std::vector<std::int32_t>{1, 2, 4, 6, 8}));
}

// Capacity is worked out per bank: 32 Gbit times 8 channels is 256 Gbit, which is 32 GB, and two
// banks give 64 GB. CapacityMatches compares this against a selection index, and index 0 accepts
// any capacity.
TEST(FlashChoices, CapacityCheck) {
    FlashPart part;
    part.CapacityGbit = 32;
    EXPECT_EQ(FlashCapacityGB(part, 8, 2), 64);
    EXPECT_TRUE(CapacityMatches(part, 8, 2, 6));   // "64 G"
    EXPECT_FALSE(CapacityMatches(part, 8, 2, 5));  // "32 G"
    EXPECT_TRUE(CapacityMatches(part, 8, 2, 0));   // "Do't Care"
    part.CapacityGbit = 4;
    // Here 4 Gbit times 3 channels is 12 Gbit, or 1.5 GB. That is cut to 1 before doubling, so the
    // result is 2, not 3.
    EXPECT_EQ(FlashCapacityGB(part, 3, 2), 2);  // 1.5 GB per bank, the fraction dropped before the banks
}

// Three images are built by hand. SYS_S.bin has H at offset 69, before its six-character stamp at
// 70. GDP.bin ends two bytes into its stamp at 68. SYS_U.bin has a zero byte inside its stamp at
// 70.
TEST(ImageStampFiles, ReadStampAndMarkers) {
    TempDir dir;
    std::string sata(80, '\0');
    sata.replace(69, 7, "H090101");
    write_file(dir / "SYS_S.bin", sata);
    std::string gdp(72, '\0');
    gdp.replace(68, 4, "0809");  // the file ends inside the stamp
    write_file(dir / "GDP.bin", gdp);
    std::string usb(80, '\0');
    usb.replace(70, 6, std::string("08\0xyz", 6));
    write_file(dir / "SYS_U.bin", usb);

    // The expected values show the read rules: bytes past the end of a short file read as 0xFF, a
    // zero byte ends a stamp early, and a missing file gives an empty stamp. The H before the SATA
    // stamp sets WideBankMarker.
    const ImageStamps s = ReadImageStamps(dir.path());
    EXPECT_EQ(s.SataImageStamp, "090101");
    EXPECT_TRUE(s.WideBankMarker);
    EXPECT_EQ(s.TestImageStamp, "0809\xFF\xFF");
    EXPECT_EQ(s.UsbImageStamp, "08");  // ends at the zero byte
    EXPECT_EQ(s.SataTestStamp, "");    // missing file

    // The cut-off is 080924, so an empty stamp and 080923 fall below it. The 0xFF bytes of a
    // cut-off image count as greater than the digit 2 in the same place.
    EXPECT_FALSE(StampAtLeast(""));
    EXPECT_FALSE(StampAtLeast("080923"));
    EXPECT_TRUE(StampAtLeast("080924"));
    EXPECT_TRUE(StampAtLeast("0809\xFF\xFF"));  // past the end of a short image reads as 0xFF
    // A folder with no images leaves the marker unset.
    EXPECT_FALSE(ReadImageStamps(dir / "nothing").WideBankMarker);
}

}  // namespace
}  // namespace stampline::settings
