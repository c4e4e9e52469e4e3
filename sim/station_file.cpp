/*
 * Parses a station file, an INI file, into a StationConfig. The [Station] section gives the OS
 * version, root and external hubs, the default flavor and an optional flash list; every other
 * section describes one drive. A Reader loads the text once, and its fail keeps only the first
 * message while setting a flag. The loader checks that flag after each drive and at the end.
 * OpenStation then builds the VirtualStation and requires every drive's image to open.
 */
#include "sim/station_file.h"

#include <algorithm>
#include <cctype>

#include "settings/flash_list.h"
#include "settings/ini_file.h"

namespace stampline::sim {
namespace {

using settings::EqualsNoCase;
using settings::IniFile;
using settings::ParseIniInteger;

// Splits on spaces and tabs and drops empty runs, so " 4  usb11" gives {"4", "usb11"}.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// Keeps empty parts and always returns at least one part: "1::2" gives {"1", "", "2"} and "" gives
// {""}. Callers therefore index [0] without a check.
std::vector<std::string> Split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == sep) {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

class Reader {
public:
    Reader(const std::filesystem::path& file, std::string& error) : ini_(file), file_(file), error_(error) {}

    // Reads the file once; every key below is looked up in that one copy.
    bool load() {
        std::string reason;
        auto text = ini_.Text(&reason);
        if (!text) {
            error_ = "station file " + file_.string() + ": " + reason;
            return false;
        }
        snapshot_ = settings::IniSnapshot(std::move(*text));
        return true;
    }
    bool failed() const { return failed_; }
    const settings::IniSnapshot& ini() const { return snapshot_; }

    // Keeps only the first failure's message; later calls just keep the flag set. It always
    // returns false, so callers can return its result.
    bool fail(std::string_view section, std::string_view key, std::string_view why) {
        if (!failed_) error_ = file_.string() + ": [" + std::string(section) + "] " + std::string(key) + ": " + std::string(why);
        failed_ = true;
        return false;
    }

    std::optional<std::string> text(std::string_view section, std::string_view key) {
        return snapshot_.Find(section, key);
    }

    // An integer key within [lo, hi]; `fallback` when the key is missing.
    std::int64_t integer(std::string_view section, std::string_view key, std::int64_t fallback, std::int64_t lo,
                         std::int64_t hi) {
        // A value that is present but bad fails the load and still returns the fallback, so
        // parsing can go on. Channels=9 against the range 1..8 fails and keeps the current channel
        // count.
        auto value = snapshot_.Find(section, key);
        if (!value) return fallback;
        auto n = ParseIniInteger(*value);
        if (!n || *n < lo || *n > hi) {
            fail(section, key, "'" + *value + "' is not a number from " + std::to_string(lo) + " to " + std::to_string(hi));
            return fallback;
        }
        return *n;
    }

    bool flag(std::string_view section, std::string_view key, bool fallback) {
        // Accepts only 0 or 1; a value such as 2 fails the load.
        return integer(section, key, fallback ? 1 : 0, 0, 1) != 0;
    }

private:
    IniFile ini_;
    settings::IniSnapshot snapshot_;
    std::filesystem::path file_;
    // Refers to the caller's string, so the Reader must not outlive it.
    std::string& error_;
    bool failed_ = false;
};

// nullopt for text that is not an integer or that lies outside [lo, hi].
std::optional<int> SmallNumber(std::string_view text, int lo, int hi) {
    auto n = ParseIniInteger(text);
    if (!n || *n < lo || *n > hi) return std::nullopt;
    return *n;
}

// Drops ':', ' ' and '-' first, then needs exactly two digits per byte. "01-02-03" with count 3
// gives three bytes, while "01-02" fails the length check.
bool HexBytes(std::string_view text, std::size_t count, std::vector<std::uint8_t>& out) {
    std::string digits;
    for (char c : text)
        if (c != ':' && c != ' ' && c != '-') digits += c;
    if (digits.size() != 2 * count) return false;
    out.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        auto v = ParseIniInteger("0x" + digits.substr(i, 2));
        if (!v || digits[i] == '-' || digits[i + 1] == '-') return false;
        out.push_back(static_cast<std::uint8_t>(*v));
    }
    return true;
}

constexpr std::string_view StationSection = "Station";

// OSVersion=major.minor: the system the station runs on.
void ReadOsVersion(Reader& r, StationConfig& station) {
    // A missing minor reads as 0, so OSVersion=6 gives 6.0. Each number must be 0..99.
    auto v = r.text(StationSection, "OSVersion");
    if (!v) return;
    const auto parts = Split(*v, '.');
    auto major = SmallNumber(parts[0], 0, 99);
    auto minor = parts.size() > 1 ? SmallNumber(parts[1], 0, 99) : std::optional<int>(0);
    if (!major || !minor || parts.size() > 3) {
        r.fail(StationSection, "OSVersion", "expected major.minor such as 6.1 or 5.0");
        return;
    }
    station.os_major = *major;
    station.os_minor = *minor;
}

// RootHub1, RootHub2, ...: "ports [usb20|usb11] [fail]"; one default hub when none is named.
void ReadRootHubs(Reader& r, StationConfig& station) {
    // Keys are read from RootHub1 upward until the first missing one, so a gap ends the list:
    // RootHub1 and RootHub3 give one hub. A bad port count stops the loop. An empty list gets the
    // single default hub.
    station.root_hubs.clear();
    for (int i = 1;; ++i) {
        const std::string key = "RootHub" + std::to_string(i);
        auto v = r.text(StationSection, key);
        if (!v) break;
        const auto words = Words(*v);
        RootHubConfig hub;
        auto ports = words.empty() ? std::nullopt : SmallNumber(words[0], 1, 15);
        if (!ports) {
            r.fail(StationSection, key, "expected a port count from 1 to 15");
            break;
        }
        hub.ports = *ports;
        // Later words win, so "usb11 usb20" leaves the hub at USB 2.0. An unknown word fails the
        // load, but the hub is still added.
        for (std::size_t w = 1; w < words.size(); ++w) {
            if (EqualsNoCase(words[w], "usb11")) hub.usb20 = false;
            else if (EqualsNoCase(words[w], "usb20")) hub.usb20 = true;
            else if (EqualsNoCase(words[w], "fail")) hub.fails = true;
            else r.fail(StationSection, key, "unknown word '" + words[w] + "' (usb20, usb11, fail)");
        }
        station.root_hubs.push_back(hub);
    }
    if (station.root_hubs.empty()) station.root_hubs.push_back(RootHubConfig{});
}

// ExternalHub1, ...: "root:port [ports] [fail]" (four ports unless told).
void ReadExternalHubs(Reader& r, StationConfig& station) {
    // Must run after ReadRootHubs, because each root:port is checked against the root hub count
    // and its port count. With one 8-port root hub, "1:3 4" is accepted but "2:1" and "1:9" are
    // not.
    for (int i = 1;; ++i) {
        const std::string key = "ExternalHub" + std::to_string(i);
        auto v = r.text(StationSection, key);
        if (!v) break;
        const auto words = Words(*v);
        const auto at = words.empty() ? std::vector<std::string>{} : Split(words[0], ':');
        // Each number is at least 1: 0 stands for a missing or wrong one.
        const int root =
            at.size() == 2 ? SmallNumber(at[0], 1, static_cast<int>(station.root_hubs.size())).value_or(0) : 0;
        // root is non-zero only when at has two parts and names an existing hub, so root_hubs[root
        // - 1] and at[1] are in range.
        const int port = root ? SmallNumber(at[1], 1, station.root_hubs[root - 1].ports).value_or(0) : 0;
        // A missing port count defaults to 4. One that is present but bad becomes 0 and fails
        // below.
        const int ports = words.size() > 1 ? SmallNumber(words[1], 1, 15).value_or(0) : 4;
        if (!root || !port || !ports) {
            r.fail(StationSection, key, "expected 'root:port ports', e.g. '1:3 4'");
            break;
        }
        ExternalHubConfig hub{root, port, ports, false};
        for (std::size_t w = 2; w < words.size(); ++w) {
            if (EqualsNoCase(words[w], "fail")) hub.fails = true;
            else r.fail(StationSection, key, "unknown word '" + words[w] + "'");
        }
        station.external_hubs.push_back(hub);
    }
}

// Flavor=SATA or USB in `section`; `fallback` when missing or wrong.
Flavor ReadFlavor(Reader& r, std::string_view section, Flavor fallback) {
    // The station's own Flavor becomes the fallback for every drive section, and SATA is the
    // fallback for the station.
    auto v = r.text(section, "Flavor");
    if (!v) return fallback;
    if (EqualsNoCase(*v, "usb")) return Flavor::Usb;
    if (EqualsNoCase(*v, "sata")) return Flavor::Sata;
    r.fail(section, "Flavor", "expected SATA or USB");
    return fallback;
}

// FlashList=file beside the station file; false when there is none to read.
bool ReadFlashList(Reader& r, const std::filesystem::path& base, settings::FlashTables& tables) {
    auto v = r.text(StationSection, "FlashList");
    if (!v) return false;
    bool loaded = false;
    // A thrown exception and a false result both fail the load. After an exception, the second,
    // generic message is not kept, since only the first failure is recorded.
    try {
        loaded = settings::LoadFlashList(base / *v, tables);
    } catch (const std::exception& e) {
        r.fail(StationSection, "FlashList", e.what());
    }
    if (!loaded) r.fail(StationSection, "FlashList", "cannot read the flash list " + (base / *v).string());
    return loaded;
}

// Port=root:port[:external port]; an external hub named by a drive only is added with
// four ports, after the others. False when the port names none of the station's.
bool ReadPort(Reader& r, const std::string& section, StationConfig& station, StationDrive& entry) {
    // Port is required for each drive. A third part names a port of the external hub at root:port.
    // With no hub configured there, a four-port hub is appended: Port=1:2:3 with no hub at 1:2
    // adds one and takes its port 3, while 1:2:5 fails.
    auto port = r.text(section, "Port");
    if (!port) {
        r.fail(section, "Port", "missing (root hub:port, or root hub:port:external hub port)");
        return false;
    }
    const auto at = Split(*port, ':');
    auto root = at.size() >= 2 ? SmallNumber(at[0], 1, static_cast<int>(station.root_hubs.size())) : std::nullopt;
    auto p = root ? SmallNumber(at[1], 1, station.root_hubs[*root - 1].ports) : std::nullopt;
    // ext starts at 0 so a two-part port means the drive sits directly on the root port.
    std::optional<int> ext = 0;
    if (root && p && at.size() == 3) {
        auto hub = std::find_if(station.external_hubs.begin(), station.external_hubs.end(),
                                [&](const ExternalHubConfig& h) { return h.root == *root && h.port == *p; });
        if (hub == station.external_hubs.end()) {
            station.external_hubs.push_back({*root, *p, 4, false});
            hub = station.external_hubs.end() - 1;
        }
        ext = SmallNumber(at[2], 1, hub->ports);
    }
    if (!root || !p || !ext || at.size() > 3) {
        r.fail(section, "Port", "'" + *port + "' names no port of the station's hubs");
        return false;
    }
    entry.port = {*root, *p, *ext};
    return true;
}

// Whether the drive is in its port, when it is pulled and put back, and how its port
// connected.
void ReadPlugging(Reader& r, const std::string& section, StationDrive& entry) {
    entry.plugged = r.flag(section, "Plugged", true);
    // Station time at which the drive is pulled and put back while a program watches.
    if (const auto at = r.integer(section, "UnplugAtMs", -1, 0, 86'400'000); at >= 0)
        entry.unplug_at = std::chrono::milliseconds(at);
    // The -1 fallback lies outside the accepted 0..86400000 range. So only a present, valid value
    // sets a time, and a bad one fails the load.
    if (const auto at = r.integer(section, "PlugAtMs", -1, 0, 86'400'000); at >= 0)
        entry.plug_at = std::chrono::milliseconds(at);
    auto v = r.text(section, "Connection");
    if (!v) return;
    static const std::pair<const char*, PortState> states[] = {
        {"connected", PortState::Connected},
        {"failed-enumeration", PortState::FailedEnumeration},
        {"general-failure", PortState::GeneralFailure},
        {"overcurrent", PortState::Overcurrent},
        {"not-enough-power", PortState::NotEnoughPower},
    };
    // Connection names match without regard to case, so "Overcurrent" is accepted.
    auto it = std::find_if(std::begin(states), std::end(states),
                           [&](const auto& st) { return EqualsNoCase(st.first, *v); });
    if (it == std::end(states))
        r.fail(section, "Connection",
               "expected connected, failed-enumeration, general-failure, overcurrent or not-enough-power");
    else
        entry.state = it->second;
}

// What the disk says it is (a K8x drive or another disk), what its bridge answers, and
// whether the system uses it.
void ReadIdentity(Reader& r, const std::string& section, DriveConfig& d) {
    d.ours = r.flag(section, "Ours", true);
    d.programmed = r.flag(section, "Programmed", false);
    // The defaults for a drive not ours are set before Vendor, Product and BridgeCode are read, so
    // those keys can still override them.
    if (!d.ours) {
        d.inquiry_vendor = "Generic";
        d.inquiry_product = "Flash Disk";
        d.code_text = "    ";
        // Most disks return all 40 bytes an INQUIRY of 40 asks for (the vendor-specific
        // bytes after the standard 36 included), as the default of 40 gives.
        d.status_word.reset();
    }
    if (auto v = r.text(section, "Vendor")) d.inquiry_vendor = *v;
    if (auto v = r.text(section, "Product")) d.inquiry_product = *v;
    if (auto v = r.text(section, "BridgeCode")) d.code_text = *v;
    if (auto v = r.text(section, "Revision")) d.revision = *v;
    // Defaults to the flavor's configured length and must lie between 36 and 96.
    d.inquiry_length = static_cast<std::uint8_t>(r.integer(section, "InquiryLength", d.inquiry_length, 36, 96));
    // "none" clears the status word. Any other text is parsed as an integer from 0 to 0xFFFF, so a
    // bad value fails the load and stores 0.
    if (auto v = r.text(section, "StatusWord")) {
        if (EqualsNoCase(*v, "none")) d.status_word.reset();
        else d.status_word = static_cast<std::uint16_t>(r.integer(section, "StatusWord", 0, 0, 0xFFFF));
    }
    if (auto v = r.text(section, "Version")) {
        std::vector<std::uint8_t> bytes;
        if (EqualsNoCase(*v, "none")) d.version_reply.reset();
        else if (HexBytes(*v, 12, bytes)) {
            d.version_reply.emplace();
            std::copy(bytes.begin(), bytes.end(), d.version_reply->begin());
        } else {
            r.fail(section, "Version", "expected 'none' or 12 bytes in hexadecimal");
        }
    }
    if (auto v = r.text(section, "InUse")) {
        static const std::pair<const char*, const char*> uses[] = {
            {"mounted", "mounted at /media/"}, {"swap", "active swap"}, {"holder", "held by dm-0"},
            {"system", "the system disk"}};
        const auto it = std::find_if(std::begin(uses), std::end(uses),
                                     [&](const auto& u) { return EqualsNoCase(u.first, *v); });
        if (it == std::end(uses))
            r.fail(section, "InUse", "expected mounted, swap, holder or system");
        else
            d.in_use = std::string(it->second) + (it == std::begin(uses) ? section : std::string{});
    }
    // Defaults to 0 when the key is missing.
    d.second_port_sectors = static_cast<std::uint64_t>(r.integer(section, "SecondPortCapacity", 0, 0, 0x7FFFFFFF));
}

// The drive's flash: a part of the station's flash list (`tables`, null without one) or
// its ID, its geometry and its bad blocks (seeded by the port unless told).
void ReadFlash(Reader& r, const std::string& section, const settings::FlashTables* tables, StationDrive& entry) {
    auto& flash = entry.drive.flash;
    if (auto v = r.text(section, "FlashPart")) {
        // Without a flash list, tables is null and the index is -1, so any FlashPart fails. A part
        // that FindPart returns is accepted only if its PartNumber equals the text exactly.
        const int index = tables ? tables->FindPart(*v) : -1;
        const auto* part = index >= 0 ? tables->Part(index) : nullptr;
        if (!part || part->PartNumber != *v) {
            r.fail(section, "FlashPart", "'" + *v + "' is not in the station's flash list");
        } else {
            flash.id = part->FlashId;
            // A part listing zero chip enables is raised to 1.
            flash.chip_enables = std::max<std::uint8_t>(part->CeCount, 1);
            flash.type_code = static_cast<std::uint16_t>(part->TypeCode);
        }
    }
    // Read after FlashPart, so an explicit FlashId replaces the part's ID.
    if (auto v = r.text(section, "FlashId")) {
        std::vector<std::uint8_t> bytes;
        if (HexBytes(*v, 5, bytes)) std::copy(bytes.begin(), bytes.end(), flash.id.begin());
        else r.fail(section, "FlashId", "expected five bytes in hexadecimal, e.g. AD:D7:94:9A:74");
    }
    // Each geometry key falls back to the value already in flash, from the flavor default or the
    // flash part. So a key given here overrides the part, and one left out keeps it.
    flash.channels = static_cast<std::uint8_t>(r.integer(section, "Channels", flash.channels, 1, 8));
    flash.banks = static_cast<std::uint8_t>(r.integer(section, "Banks", flash.banks, 1, 8));
    flash.chip_enables = static_cast<std::uint8_t>(r.integer(section, "ChipEnables", flash.chip_enables, 1, 8));
    flash.type_code = static_cast<std::uint16_t>(r.integer(section, "TypeCode", flash.type_code, 0, 0xFFFF));
    flash.blocks_per_chip = static_cast<std::uint16_t>(r.integer(section, "BlocksPerChip", flash.blocks_per_chip, 64, 0xE800));
    flash.early_bad_per_chip = static_cast<std::uint16_t>(r.integer(section, "BadBlocks", flash.early_bad_per_chip, 0, 600));
    flash.later_bad_per_chip = static_cast<std::uint16_t>(r.integer(section, "GrownBadBlocks", flash.later_bad_per_chip, 0, 60));
    // Without BadBlockSeed, the seed is root·100 + port·10 + external port, so Port=1:3:2 gives
    // 132. It is read after ReadPort has set the port.
    flash.early_bad_seed = static_cast<std::uint32_t>(r.integer(section, "BadBlockSeed", static_cast<std::int64_t>(entry.port.root * 100 + entry.port.port * 10 + entry.port.external_port), 0, 0x7FFFFFFF));
}

// Capacity, image file, the controller's working times and the faults to play.
void ReadMediaAndFaults(Reader& r, const std::string& section, const std::filesystem::path& base, DriveConfig& d) {
    // Capacity is in sectors and must be at least 2048.
    d.capacity_sectors = static_cast<std::uint64_t>(
        r.integer(section, "Capacity", static_cast<std::int64_t>(d.capacity_sectors), 2048, 0x7FFFFFFF));
    d.removable = r.flag(section, "Removable", d.removable);
    if (auto v = r.text(section, "Image")) d.image = base / *v;
    d.boot_ms = static_cast<std::uint32_t>(r.integer(section, "BootMs", d.boot_ms, 0, 600000));
    d.preformat_ms = static_cast<std::uint32_t>(r.integer(section, "PreFormatMs", d.preformat_ms, 0, 3600000));
    d.rebuild_ms = static_cast<std::uint32_t>(r.integer(section, "RebuildMs", d.rebuild_ms, 0, 3600000));
    // Fault1 upward is read until the first missing number. ParseFault's message becomes the load
    // error for a fault it rejects.
    for (int i = 1;; ++i) {
        const std::string key = "Fault" + std::to_string(i);
        auto v = r.text(section, key);
        if (!v) break;
        std::string why;
        auto fault = ParseFault(*v, why);
        if (!fault) r.fail(section, key, why);
        else d.faults.push_back(*fault);
    }
}

// A drive's port must not hold an external hub nor another plugged drive.
void CheckPortFree(Reader& r, const std::string& section, const StationConfig& station, const StationDrive& entry) {
    // Only drives already accepted are compared, so of two plugged drives on one port, the later
    // section fails. An unplugged drive may share a port.
    if (entry.port.external_port == 0)
        for (const auto& hub : station.external_hubs)
            if (hub.root == entry.port.root && hub.port == entry.port.port)
                r.fail(section, "Port", "the port holds an external hub");
    for (const auto& other : station.drives)
        if (other.plugged && entry.plugged && other.port == entry.port)
            r.fail(section, "Port", "the port is taken by [" + other.drive.name + "]");
}

}  // namespace

std::optional<StationConfig> LoadStationFile(const std::filesystem::path& file, std::string& error) {
    Reader r(file, error);
    // Existence is checked first, so a missing file gets its own message before any read.
    if (!IniFile(file).exists()) {
        error = "station file " + file.string() + " not found";
        return std::nullopt;
    }
    if (!r.load()) return std::nullopt;
    // Relative Image and FlashList paths resolve against the station file's folder, or the current
    // folder for a bare file name.
    const auto base = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    StationConfig station;
    ReadOsVersion(r, station);
    ReadRootHubs(r, station);
    ReadExternalHubs(r, station);
    const Flavor default_flavor = ReadFlavor(r, StationSection, Flavor::Sata);
    settings::FlashTables flash_tables;
    const bool have_flash_list = ReadFlashList(r, base, flash_tables);

    // Every other section is a drive.
    for (const auto& section : r.ini().Sections()) {
        // Matching Station ignores case. Drives keep the order Sections() gives, and that order
        // fixes their disk numbers.
        if (EqualsNoCase(section, StationSection)) continue;
        StationDrive entry;
        DriveConfig& d = entry.drive;
        // The drive's flavor is read first because DefaultDriveConfig supplies every default the
        // later keys fall back to.
        d = DefaultDriveConfig(ReadFlavor(r, section, default_flavor));
        d.name = section;
        // A drive without a valid port is not added. Its failure ends the load at the next failed
        // check.
        if (!ReadPort(r, section, station, entry)) continue;
        ReadPlugging(r, section, entry);
        ReadIdentity(r, section, d);
        ReadFlash(r, section, have_flash_list ? &flash_tables : nullptr, entry);
        ReadMediaAndFaults(r, section, base, d);
        // The loop stops after the first drive whose keys failed, before its port check, so the
        // message stays that drive's first error.
        if (r.failed()) break;
        CheckPortFree(r, section, station, entry);
        station.drives.push_back(std::move(entry));
    }
    if (r.failed()) return std::nullopt;
    return station;
}

// The station is built only if every drive's image can be opened or created. The first that cannot
// fails the whole station, naming its section and path.
std::unique_ptr<VirtualStation> OpenStation(const std::filesystem::path& file, Clock& clock, std::string& error) {
    auto config = LoadStationFile(file, error);
    if (!config) return nullptr;
    auto station = std::make_unique<VirtualStation>(std::move(*config), clock);
    for (const auto& name : station->drive_names()) {
        const auto* drive = station->drive(name);
        if (!drive->image_open()) {
            error = file.string() + ": [" + name + "] Image: cannot open or create " + drive->config().image.string();
            return nullptr;
        }
    }
    return station;
}

}  // namespace stampline::sim
