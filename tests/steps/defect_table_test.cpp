// The defect table between its binary image and its text file, both ways.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "steps/defect_table.h"

namespace stampline::steps {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Section 0: bank 0 with blocks 0x0012 (d 0) and 0x0345 (d 1), bank 1 with 0x0020 (d 0);
// section 1: bank 0 only.
Bytes TwoChannelImage() {
    // A section occupies 2048 bytes and opens with DefectSectionHeader. Its entries start at byte
    // 16: FB A0 followed by a bank number, then two bytes of block and one of value per block,
    // ending with the end mark FE D1.
    Bytes image(DefectTableImageSize, 0);
    auto put = [&](std::size_t at, std::initializer_list<std::uint8_t> bytes) {
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
    };
    std::copy(DefectSectionHeader.begin(), DefectSectionHeader.end(), image.begin());
    put(16, {0xFB, 0xA0, 0, 0x00, 0x12, 0, 0x03, 0x45, 1, 0xFB, 0xA0, 1, 0x00, 0x20, 0, 0xFE, 0xD1});
    std::copy(DefectSectionHeader.begin(), DefectSectionHeader.end(), image.begin() + 2048);
    put(2048 + 16, {0xFB, 0xA0, 0, 0xFE, 0xD1});
    return image;
}

// In the text form, each section token and each bank's run of blocks ends with CRLF, except the
// last, which has nothing after it.
const std::string TwoChannelText = "C#00\r\nB#00U#0012,00U#0345,01\r\nB#01U#0020,00\r\nC#01\r\nB#00";

TEST(DefectTable, TwoChannelExampleBothWays) {
    const auto image = TwoChannelImage();
    const auto text = DefectTableImageToText(image, 2);
    ASSERT_TRUE(text.ok) << text.error;
    EXPECT_EQ(text.text, TwoChannelText);

    // Filling the target with 0x77 shows that the conversion writes every byte, padding included.
    Bytes back(DefectTableImageSize, 0x77);
    const auto result = DefectTableTextToImage(TwoChannelText, 2, back);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(back, image);
}

TEST(DefectTable, BlanksBetweenTokensAreIgnored) {
    // Blanks and newlines are ignored even inside hex numbers and between the value's digits.
    const std::string spaced = "C#00 \n B#00 U# 00 12 ,0 0\r\nU#0345,01 B#01U#0020,00\n\nC#01B#00\r\n";
    Bytes image(DefectTableImageSize);
    const auto result = DefectTableTextToImage(spaced, 2, image);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(image, TwoChannelImage());
    // Lower-case hexadecimal digits read the same.
    ASSERT_TRUE(DefectTableTextToImage("C#00B#00U#00ab,02", 1, image).ok);
    // 16 header bytes plus the 3-byte bank marker put the block at 19 and 20, its value at 21 and
    // the end mark at 22 and 23.
    EXPECT_EQ(Bytes(image.begin() + 19, image.begin() + 24), (Bytes{0x00, 0xAB, 2, 0xFE, 0xD1}));
}

TEST(DefectTable, TextsTheFormatCannotSayAreRefused) {
    std::string full = "C#00B#00";
    for (int i = 0; i < 676; ++i) full += "U#0001,00";  // 16 + 3 + 676 * 3 + 2 = 2049 bytes
    std::string fits = "C#00B#00";
    for (int i = 0; i < 675; ++i) fits += "U#0001,00";  // 16 + 3 + 675 * 3 + 2 = 2046 bytes
    struct Case {
        const char* name;
        std::string text;
        unsigned channels;
    };
    // Sections, banks and values each take a decimal digit, and a block's high byte may not be FB
    // or FE, since those bytes open the bank marker and the end mark.
    const Case cases[] = {
        {"section digit not a digit", "C#0AB#00", 2},
        {"section token malformed", "C#10B#00", 2},
        {"bank digit not a digit", "C#00B#0:", 2},
        {"block value above 9", "C#00B#00U#0012,0A", 2},
        {"block not hexadecimal", "C#00B#00U#00G2,00", 2},
        {"block high byte FB", "C#00B#00U#FB00,00", 2},
        {"block high byte FE", "C#00B#00U#FE12,00", 2},
        {"section beyond the channels", "C#00C#02", 2},
        {"sections backwards", "C#01C#00", 2},
        {"section repeated", "C#00C#00", 2},
        {"entries before any section", "B#00C#00", 2},
        {"no section at all", "\r\n", 2},
        {"token cut off", "C#00B#00U#00", 2},
        {"section does not fit 2048 bytes", full, 2},
        {"no channels", "C#00", 0},
        {"more channels than the image holds", "C#00", 17},
    };
    for (const auto& c : cases) {
        Bytes image(DefectTableImageSize);
        const auto result = DefectTableTextToImage(c.text, c.channels, image);
        EXPECT_FALSE(result.ok) << c.name;
        EXPECT_FALSE(result.error.empty()) << c.name;
    }
    Bytes image(DefectTableImageSize);
    EXPECT_TRUE(DefectTableTextToImage(fits, 2, image).ok) << "a section filled as far as entries go";
    // In the largest text that fits, the end mark lands at bytes 2044 and 2045, just inside the
    // section.
    EXPECT_EQ(image[2044], 0xFE);
    EXPECT_EQ(image[2045], 0xD1);
}

TEST(DefectTable, SkippedSectionIsPaddedAndLaterSectionsPlaced) {
    Bytes image(DefectTableImageSize, 0x55);
    // Section 1 is skipped: section 0 ends at byte 21, everything up to section 2 at byte 4096 is
    // zero, and section 2 holds only bank 1 and its end mark.
    ASSERT_TRUE(DefectTableTextToImage("C#00B#00C#02B#01", 4, image).ok);
    EXPECT_EQ(Bytes(image.begin() + 19, image.begin() + 21), (Bytes{0xFE, 0xD1}));
    EXPECT_TRUE(std::all_of(image.begin() + 21, image.begin() + 4096, [](auto b) { return b == 0; }));
    EXPECT_EQ(image[4096], 0xE9);
    EXPECT_EQ(Bytes(image.begin() + 4112, image.begin() + 4117), (Bytes{0xFB, 0xA0, 1, 0xFE, 0xD1}));
    EXPECT_TRUE(std::all_of(image.begin() + 4117, image.end(), [](auto b) { return b == 0; }));
}

TEST(DefectTable, ImagesTheTextCannotSayAreRefused) {
    auto bank = TwoChannelImage();
    // Bank and value bytes above 9 are refused, because the text writes each with one decimal
    // digit.
    bank[16 + 2] = 10;  // bank 10
    EXPECT_FALSE(DefectTableImageToText(bank, 2).ok);
    auto value = TwoChannelImage();
    value[16 + 5] = 12;  // d = 12
    EXPECT_FALSE(DefectTableImageToText(value, 2).ok);
    Bytes endless(DefectTableImageSize, 0x01);
    std::copy(DefectSectionHeader.begin(), DefectSectionHeader.end(), endless.begin());
    EXPECT_FALSE(DefectTableImageToText(endless, 2).ok) << "no end mark before the image ends";
    // An empty image is an empty text.
    const auto empty = DefectTableImageToText(Bytes(DefectTableImageSize, 0), 2);
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.text, "");
}

TEST(DefectTable, LayoutByteAndTheSataBitSeven) {
    DownloadParameters p;
    p.EccMode = 2;
    p.Channel = 4;
    p.TypeCode = 0x2A89;  // bit 3 set
    // EccMode × 16 + Channel gives 2 × 16 + 4 = 0x24. A SATA write with type-code bit 3 set adds
    // bit 7, giving 0xA4; USB never does.
    EXPECT_EQ(DefectLayoutByte(p, Flavor::Sata, false), 0x24);
    EXPECT_EQ(DefectLayoutByte(p, Flavor::Sata, true), 0xA4);
    EXPECT_EQ(DefectLayoutByte(p, Flavor::Usb, true), 0x24);
    p.TypeCode = 0x5000;
    p.EccMode = 8;  // 8 * 16 + 4 = 0x84: bit 7 from the sum is cleared on a SATA write
    EXPECT_EQ(DefectLayoutByte(p, Flavor::Sata, true), 0x04);
    EXPECT_EQ(DefectLayoutByte(p, Flavor::Usb, true), 0x84);
}

}  // namespace
}  // namespace stampline::steps
