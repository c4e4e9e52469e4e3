#pragma once
// The flash part list (an INI file named by the setting ExtFlashFile) and the fixed value
// lists behind the boxes of the "Flash Setting" page.
//
// File layout: section "Vendor" with keys "Name0", "Name1", ... naming the vendors; one
// section per vendor with keys "Name0", "Name1", ... each holding one part line of fourteen
// tokens. Both lists end at the first missing key or the value "No". A token is a run of
// ASCII letters and digits; it ends at any other character, and the next token starts only
// after white space (so "K9-X" leaves the next token empty and the line fails).
//
// The selection boxes' rules (SelectFlashFromRecord, UpdateFlashList, FlashInfoChange and the
// selected part of the boxes) work on the window's controls: see MainFormModel.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "settings/image_stamps.h"

namespace stampline::settings {

inline constexpr int kMaxVendors = 9;      // VendorStart has 10 slots
inline constexpr int kMaxFlashParts = 70;
inline constexpr std::size_t kMaxFlashNameLength = 19;  // char[20], zero-terminated

struct FlashPart {
    std::string CodeName;    // token 1
    std::string AltName;     // token 2, stored only
    std::string PartNumber;  // token 3; the setting FlashName holds one of these
    std::int32_t TypeCode = 0;
    std::uint8_t CeCount = 0;  // chip enables per flash position
    std::int32_t CapacityGbit = 0;  // one flash position, gigabits
    std::uint8_t Attr7 = 0;
    std::uint8_t Attr8 = 0;
    std::array<std::uint8_t, 5> FlashId{};  // maker code first
    std::uint8_t Attr14 = 0;

    bool operator==(const FlashPart&) const = default;
};

struct FlashTables {
    std::vector<std::string> VendorNames;  // VendorCount() of them, file order
    std::vector<FlashPart> FlashParts;     // vendor 0's parts first, then vendor 1's, ...
    // Slot 0 is 0, slot k + 1 is just past vendor k's last part.
    std::array<std::int32_t, 10> VendorStart{};

    int VendorCount() const { return static_cast<int>(VendorNames.size()); }
    int PartCount() const { return static_cast<int>(FlashParts.size()); }
    // The first part whose PartNumber equals `part_number` exactly; 0 when none does.
    int FindPart(std::string_view part_number) const;
    // The last vendor k (< VendorCount) with VendorStart[k] <= part; vendors without parts
    // are passed over. 0 when there is no vendor.
    int VendorOfPart(int part) const;
    // VendorStart[vendor_position] + code_position, when both name an existing part.
    std::optional<int> SelectedPart(int vendor_position, int code_position) const;
    const FlashPart* Part(int index) const;

    bool operator==(const FlashTables&) const = default;
};

// The conversion error of a numeric token that is letters and digits but no integer
// ("'12G' is not a valid integer value").
class FlashListConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads `file` into `tables`. False (and `tables` unchanged) for a missing file, no vendor,
// a part line with fewer than fourteen tokens, or a list beyond the tables (more than 9
// vendors, more than 70 parts, a name of 20 characters or more). Throws
// FlashListConversionError for a numeric token such as "12G"; `tables` stay unchanged then too.
bool LoadFlashList(const std::filesystem::path& file, FlashTables& tables);

// Parses one part line; nullopt for fewer than fourteen tokens or a name too long.
// Throws FlashListConversionError as LoadFlashList.
std::optional<FlashPart> ParsePartLine(std::string_view line);

// Item text of the code box: CodeName + "  /  " + PartNumber + " (x" + CeCount + ")".
std::string FlashCodeItem(const FlashPart& part);

// Fixed value lists.
std::vector<std::int32_t> ChannelChoices(const ImageStamps& stamps);  // 2..8 or 4, 8
std::vector<std::int32_t> BankChoices(const ImageStamps& stamps);     // 1,2,4,6,8 or 1,2,4
inline constexpr std::array<std::int32_t, 4> DriveCurrentCodes{0, 1, 2, 3};
inline constexpr std::array<const char*, 4> DriveCurrentItems{" 2 mA", " 4 mA", " 6 mA", " 8 mA"};
inline constexpr std::array<std::int32_t, 11> CapacityChoices{0, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};
inline constexpr std::array<const char*, 11> CapacityItems{"Do't Care", "2 G",   "4 G",   "8 G",
                                                           "16 G",      "32 G",  "64 G",  "128 G",
                                                           "256 G",     "512 G", "1024 G"};

// Flash capacity in gigabytes: (CapacityGbit * channel * 0.125, fraction dropped) * bank.
std::int64_t FlashCapacityGB(const FlashPart& part, std::int32_t channel, std::int32_t bank);

// The capacity check of START: true when the capacity position is 0 (no check) or the
// selected part with `channel` and `bank` gives exactly CapacityChoices[position].
// A position outside the list checks nothing.
bool CapacityMatches(const FlashPart& part, std::int32_t channel, std::int32_t bank, int capacity_position);
inline constexpr const char* kCapacityMismatchMessage = "Please make sure the Flash parameter selection!";

}  // namespace stampline::settings
