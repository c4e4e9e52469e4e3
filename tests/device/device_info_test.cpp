// The device information dialog's decoding of identification data: the text fields and
// the capacity rule.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "device/device_info.h"

namespace stampline::device {
namespace {

// `text` stored as identification words: the two bytes of each word swapped.
std::vector<std::uint8_t> AsWords(const std::string& text) {
    std::vector<std::uint8_t> field(text.begin(), text.end());
    if (field.size() % 2) field.push_back(' ');
    for (std::size_t i = 0; i < field.size(); i += 2) std::swap(field[i], field[i + 1]);
    return field;
}

TEST(DeviceInfo, IdentifyStringSwapsDropsLeadingSpacesKeepsTrailingOnes) {
    struct Case {
        std::string stored, shown;
    };
    const Case cases[] = {
        {"  12345678", "12345678"},
        {"VT Loader 001                           ", "VT Loader 001                           "},
        {"FW01    ", "FW01    "},
        {"        ", ""},
        {std::string("AB\0\0CD", 6), "AB"},  // a zero byte ends the text
    };
    for (const auto& c : cases) EXPECT_EQ(IdentifyString(AsWords(c.stored)), c.shown) << c.stored;
}

TEST(DeviceInfo, CapacityFromWords60And61OrWords100To103) {
    std::array<std::uint8_t, 512> id{};
    auto put = [&](std::size_t at, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) id[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(120, 2097152, 4);
    EXPECT_EQ(IdentifyCapacityMiB(id), 1024u);
    // Bytes with the top bit set count as unsigned.
    put(120, 0xB0000000, 4);
    EXPECT_EQ(IdentifyCapacityMiB(id), 0xB0000000u / 2048);
    // 0x0FFFFFFF switches to the 48-bit count, which is not cut to 32 bits.
    put(120, 0x0FFFFFFF, 4);
    put(200, 0x1'0000'0000ULL, 8);  // 2 TiB
    EXPECT_EQ(IdentifyCapacityMiB(id), 2097152u);
    EXPECT_EQ(IdentifyCapacityMiB(std::span<const std::uint8_t>(id).first(100)), 0u);  // too short
}

}  // namespace
}  // namespace stampline::device
