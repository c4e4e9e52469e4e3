/*
 * Tests BuildKeyFile and WriteKeyFile. BuildKeyFile places the first 24 bytes' worth of a string
 * at the even offsets 20 to 66 of a kKeyFileSize-byte array and fills every other byte with values
 * from a RandomSource passed through MaskByte. WriteKeyFile saves that array as KeyFile.dat in a
 * folder and reports success or the failure reason to the operator under the caption Error.
 */
#include <gtest/gtest.h>

#include "platform/record_file.h"
#include "settings/key_file.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace stampline::settings {
namespace {

using stampline::test::ScriptedOperator;

// Collects the 24 hidden bytes at offsets 20, 22 and so on up to 20 + 2*23 = 66.
std::vector<std::uint8_t> HiddenBytes(const std::array<std::uint8_t, kKeyFileSize>& file) {
    std::vector<std::uint8_t> out;
    for (std::size_t k = 0; k < 24; ++k) out.push_back(file[20 + 2 * k]);
    return out;
}

// A RandomSource that returns start, start + 1 and so on, so the filler bytes can be predicted.
RandomSource Counter(std::uint32_t start) {
    return [n = start]() mutable { return n++; };
}

TEST(KeyFile, HiddenBytesOfKnownStrings) {
    std::vector<std::uint8_t> empty;
    for (std::size_t k = 0; k < 24; ++k) empty.push_back(static_cast<std::uint8_t>(0xFF - k));
    EXPECT_EQ(HiddenBytes(BuildKeyFile("", Counter(0))), empty);

    const std::vector<std::uint8_t> abc{0x9E, 0x9C, 0x9A, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 0xF6, 0xF5, 0xF4,
                                        0xF3, 0xF2, 0xF1, 0xF0, 0xEF, 0xEE, 0xED, 0xEC, 0xEB, 0xEA, 0xE9, 0xE8};
    EXPECT_EQ(HiddenBytes(BuildKeyFile("abc", Counter(7))), abc);

    // Characters after the 24th leave the hidden bytes unchanged.
    const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    EXPECT_EQ(HiddenBytes(BuildKeyFile(thirty, Counter(0))), HiddenBytes(BuildKeyFile(thirty.substr(0, 24), Counter(0))));
}

TEST(KeyFile, FillerIsMaskedRandomAndOnlyFillerDiffers) {
    const auto a = BuildKeyFile("secret", Counter(0));
    const auto b = BuildKeyFile("secret", Counter(100));
    // The counter starting at 0 gives draw i to byte i. A counter starting at 100 changes every
    // filler byte and no hidden byte.
    for (std::size_t i = 0; i < kKeyFileSize; ++i) {
        const bool hidden = i >= 20 && i <= 66 && (i - 20) % 2 == 0;
        if (hidden) {
            EXPECT_EQ(a[i], b[i]) << i;
        } else {
            EXPECT_EQ(a[i], MaskByte(static_cast<std::uint8_t>(i), i)) << i;  // random number i from the counter
            EXPECT_NE(a[i], b[i]) << i;
        }
    }
    EXPECT_EQ(MaskByte(0xFF, 1), 0xFF);  // (255 + 1) mod 256 = 0, XOR 0xFF
}

TEST(KeyFile, WritesTheFileOrReportsWhyNot) {
    test::TempDir dir;
    ScriptedOperator op;
    // A successful write produces exactly kKeyFileSize bytes and one message. Its byte at offset
    // 20 matches the first entry of the abc table.
    ASSERT_TRUE(WriteKeyFile(dir.path(), "abc", Counter(0), op));
    const std::string bytes = test::read_file(dir / "KeyFile.dat");
    ASSERT_EQ(bytes.size(), kKeyFileSize);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[20]), 0x9E);
    EXPECT_EQ(op.texts(), std::vector<std::string>{"Generate the key file successfully"});

    ScriptedOperator failed;
    EXPECT_FALSE(WriteKeyFile(dir / "no-such-folder", "abc", Counter(0), failed));
    ASSERT_EQ(failed.shown.size(), 1u);
    // The reason in the system's words ("No such file or directory", "Path not found").
    const auto target = dir / "no-such-folder" / "KeyFile.dat";
    EXPECT_EQ(failed.shown[0].text, "Unable to write to " + target.string() + ": " + ReplaceRecordFile(target, "").reason);
    EXPECT_EQ(failed.shown[0].caption, "Error");
}

}  // namespace
}  // namespace stampline::settings
