/*
 * Reads the flash list INI into FlashTables. The "Vendor" section names the vendors, and each
 * vendor's own section holds part lines of 14 tokens. Parts are stored one after another in vendor
 * order, and VendorStart[k + 1] holds the running part count after vendor k, so vendor k owns the
 * indexes from VendorStart[k] up to VendorStart[k + 1] - 1. The lookup functions map names,
 * positions in the boxes and indexes onto that layout. The remaining helpers work out channel and
 * bank choices and capacities.
 */
#include "settings/flash_list.h"

#include "settings/ini_file.h"

namespace stampline::settings {

namespace {

bool IsAlnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Splits a part line by the token rule; stops at the first empty token or after `max`.
std::vector<std::string_view> Tokens(std::string_view line, std::size_t max) {
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    while (tokens.size() < max) {
        while (pos < line.size() && IsSpace(line[pos])) ++pos;
        const std::size_t begin = pos;
        while (pos < line.size() && IsAlnum(line[pos])) ++pos;
        // An empty token ends the split, for example at a punctuation character after spaces or at
        // the end of the line.
        if (pos == begin) break;
        tokens.push_back(line.substr(begin, pos - begin));
        // A token followed directly by another character leaves the next token empty.
        if (pos < line.size() && !IsSpace(line[pos])) break;
    }
    return tokens;
}

std::int32_t Integer(std::string_view token) {
    if (auto v = ParseIniInteger(token)) return *v;
    // Throws rather than returning a default, so a bad number in any part line makes the whole
    // load throw.
    throw FlashListConversionError("'" + std::string(token) + "' is not a valid integer value");
}

// Example: a token of 300 keeps 44, and -1 keeps 255.
std::uint8_t Low8(std::string_view token) { return static_cast<std::uint8_t>(Integer(token) & 0xFF); }

// Reads "Name0", "Name1", ... of `section` up to the first missing key or "No"; at most
// `limit` + 1 entries, so that the caller sees a list beyond its table.
std::vector<std::string> NamedList(const IniSnapshot& text, std::string_view section, std::size_t limit) {
    std::vector<std::string> out;
    // The condition is checked before each push, so up to limit + 1 names are read, which lets the
    // caller notice a list that is too long.
    for (std::size_t i = 0; out.size() <= limit; ++i) {
        auto value = text.Find(section, "Name" + std::to_string(i));
        if (!value || *value == "No") break;
        out.push_back(std::move(*value));
    }
    return out;
}

}  // namespace

int FlashTables::FindPart(std::string_view part_number) const {
    for (int i = 0; i < PartCount(); ++i)
        if (FlashParts[static_cast<std::size_t>(i)].PartNumber == part_number) return i;
    // Also returns 0 when the list is empty, so callers must still check the index through Part.
    return 0;
}

int FlashTables::VendorOfPart(int part) const {
    int vendor = 0;
    for (int k = 0; k < VendorCount() && k < static_cast<int>(VendorStart.size()); ++k)
        if (VendorStart[static_cast<std::size_t>(k)] <= part) vendor = k;
    return vendor;
}

std::optional<int> FlashTables::SelectedPart(int vendor_position, int code_position) const {
    // vendor_position + 1 stays below 10 because VendorStart is read at that index on the next
    // lines.
    if (vendor_position < 0 || vendor_position >= VendorCount() || vendor_position + 1 >= 10 || code_position < 0)
        return std::nullopt;
    const int index = VendorStart[static_cast<std::size_t>(vendor_position)] + code_position;
    // The index must fall within the chosen vendor's own range; a code position past that vendor's
    // last part gives no selection rather than a part of the next vendor.
    if (index >= VendorStart[static_cast<std::size_t>(vendor_position) + 1] || index >= PartCount()) return std::nullopt;
    return index;
}

const FlashPart* FlashTables::Part(int index) const {
    if (index < 0 || index >= PartCount()) return nullptr;
    return &FlashParts[static_cast<std::size_t>(index)];
}

std::optional<FlashPart> ParsePartLine(std::string_view line) {
    const auto t = Tokens(line, 14);
    // Tokens returns at most 14, so any text after the fourteenth token is ignored.
    if (t.size() < 14) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i)
        if (t[i].size() > kMaxFlashNameLength) return std::nullopt;
    FlashPart p;
    p.CodeName = std::string(t[0]);
    p.AltName = std::string(t[1]);
    p.PartNumber = std::string(t[2]);
    p.TypeCode = Integer(t[3]);
    p.CeCount = Low8(t[4]);
    p.CapacityGbit = Integer(t[5]);
    p.Attr7 = Low8(t[6]);
    p.Attr8 = Low8(t[7]);
    // Tokens 8 to 12 are the five FlashId bytes, and token 13 is Attr14.
    for (std::size_t i = 0; i < 5; ++i) p.FlashId[i] = Low8(t[8 + i]);
    p.Attr14 = Low8(t[13]);
    return p;
}

bool LoadFlashList(const std::filesystem::path& file, FlashTables& tables) {
    // One read of the file; every lookup below follows the private-profile rules on it.
    const auto read = IniFile(file).Text();
    if (!read) return false;
    const IniSnapshot text(*read);

    // The tables are built in next and assigned only at the end, so a false return leaves the
    // caller's tables as they were; an integer conversion error thrown from ParsePartLine also
    // leaves them untouched.
    FlashTables next;
    next.VendorNames = NamedList(text, "Vendor", kMaxVendors);
    // NamedList returns kMaxVendors + 1 names when the section has more than kMaxVendors, and this
    // check rejects that case.
    if (next.VendorNames.empty() || next.VendorCount() > kMaxVendors) return false;
    for (const auto& name : next.VendorNames)
        if (name.size() > kMaxFlashNameLength) return false;

    for (int k = 0; k < next.VendorCount(); ++k) {
        const auto lines = NamedList(text, next.VendorNames[static_cast<std::size_t>(k)], kMaxFlashParts);
        for (const auto& line : lines) {
            // This is checked before each part is added, so a total that would go beyond
            // kMaxFlashParts across all vendors fails the load.
            if (next.PartCount() >= kMaxFlashParts) return false;
            auto part = ParsePartLine(line);
            if (!part) return false;
            next.FlashParts.push_back(std::move(*part));
        }
        // A vendor with no part lines gets the same start as the next vendor, so no code position
        // selects anything for it.
        next.VendorStart[static_cast<std::size_t>(k) + 1] = next.PartCount();
    }
    tables = std::move(next);
    return true;
}

std::string FlashCodeItem(const FlashPart& part) {
    // Example: code "AB", part number "X1" and 4 CEs give "AB  /  X1 (x4)".
    return part.CodeName + "  /  " + part.PartNumber + " (x" + std::to_string(part.CeCount) + ")";
}

std::vector<std::int32_t> ChannelChoices(const ImageStamps& stamps) {
    if (StampAtLeast(stamps.SataImageStamp)) return {2, 3, 4, 5, 6, 7, 8};
    return {4, 8};
}

std::vector<std::int32_t> BankChoices(const ImageStamps& stamps) {
    if (stamps.WideBankMarker) return {1, 2, 4, 6, 8};
    return {1, 2, 4};
}

std::int64_t FlashCapacityGB(const FlashPart& part, std::int32_t channel, std::int32_t bank) {
    // CapacityGbit * channel * 0.125 with the fraction dropped (towards zero), then * bank.
    const std::int64_t per_bank = static_cast<std::int64_t>(part.CapacityGbit) * channel / 8;
    return per_bank * bank;
}

bool CapacityMatches(const FlashPart& part, std::int32_t channel, std::int32_t bank, int capacity_position) {
    // Position 0 and any position outside CapacityChoices count as a match, so no check applies to
    // them.
    if (capacity_position <= 0 || capacity_position >= static_cast<int>(CapacityChoices.size())) return true;
    return FlashCapacityGB(part, channel, bank) == CapacityChoices[static_cast<std::size_t>(capacity_position)];
}

}  // namespace stampline::settings
