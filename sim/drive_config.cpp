/*
 * Parses the text form of injected drive faults and supplies default drive settings per flavor. A
 * fault is a name from the table, matched without regard to case, followed by key=value words
 * separated by spaces or tabs. ParseFault finds the name, gathers the arguments into a map with
 * lower-cased keys, then checks and converts only the keys that fault kind uses, filling one Fault
 * or putting the first problem into the error text. FaultName maps a kind back to its name.
 * DefaultDriveConfig starts from DriveConfig's defaults and changes them only for the USB flavor.
 */
#include "sim/drive_config.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>

namespace stampline::sim {
namespace {

struct FaultNameEntry {
    FaultKind kind;
    std::string_view name;
};

// The one table serves both directions: ParseFault searches it by name and FaultName by kind. A
// kind missing from it prints as "?", and a name missing from it can never be parsed.
constexpr FaultNameEntry FaultNames[] = {
    {FaultKind::ModuleMismatch, "module-mismatch"},
    {FaultKind::WrongChipId, "wrong-chip-id"},
    {FaultKind::FlashTestFail, "flash-test-fail"},
    {FaultKind::FlashTestHang, "flash-test-hang"},
    {FaultKind::PreFormatFail, "preformat-fail"},
    {FaultKind::PreFormatHang, "preformat-hang"},
    {FaultKind::DownloadRefused, "download-refused"},
    {FaultKind::FirmwareNeverReady, "firmware-never-ready"},
    {FaultKind::FirmwareReadyLate, "firmware-ready-late"},
    {FaultKind::RwCorrupt, "rw-corrupt"},
    {FaultKind::Unplug, "unplug"},
    {FaultKind::VolumeLate, "volume-late"},
    {FaultKind::VolumeNever, "volume-never"},
    {FaultKind::VolumeBusy, "volume-busy"},
    {FaultKind::InquiryRefused, "inquiry-refused"},
    {FaultKind::DefectTransferFail, "defect-transfer-fail"},
};

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast to unsigned char keeps std::tolower defined for bytes above 0x7F, which a plain
    // char would pass in as negative.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Decimal, or hexadecimal with "0x".
bool number(std::string_view text, std::uint64_t max, std::uint64_t& out) {
    int base = 10;
    // The prefix counts only when at least one character follows it, so "0x" alone stays base 10
    // and fails at the 'x'. Examples: "0x1F" gives 31, "31" gives 31, "256" with max 255 fails,
    // and "-1" fails because from_chars rejects a sign for unsigned types.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || end != text.data() + text.size() || v > max) return false;
    out = v;
    return true;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Empty pieces are dropped, so runs of separators collapse: "a,,b" gives {a, b}, and an empty
    // text gives no parts at all, which callers then reject as empty or missing.
    while (start <= text.size()) {
        const auto at = text.find(sep, start);
        const auto end = at == std::string_view::npos ? text.size() : at;
        if (end > start) parts.push_back(text.substr(start, end - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

}  // namespace

std::string_view FaultName(FaultKind kind) {
    for (const auto& e : FaultNames)
        if (e.kind == kind) return e.name;
    return "?";
}

std::optional<Fault> ParseFault(std::string_view text, std::string& error) {
    std::vector<std::string_view> words;
    // Splitting first on spaces and then on tabs lets either separator, in any mix or run, divide
    // the words.
    for (auto w : split(text, ' '))
        for (auto x : split(w, '\t')) words.push_back(x);
    if (words.empty()) {
        error = "empty fault";
        return std::nullopt;
    }
    Fault f;
    const std::string name = lower(words[0]);
    const auto* entry = std::find_if(std::begin(FaultNames), std::end(FaultNames),
                                     [&](const FaultNameEntry& e) { return e.name == name; });
    if (entry == std::end(FaultNames)) {
        error = "unknown fault '" + std::string(words[0]) + "'";
        return std::nullopt;
    }
    f.kind = entry->kind;
    std::map<std::string, std::string> args;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const auto eq = words[i].find('=');
        // A word with no '=' or with an empty key ("=5") is refused. An empty value ("step=")
        // passes here and fails later in number(). When a key repeats, the last value wins because
        // the map assignment overwrites.
        if (eq == std::string_view::npos || eq == 0) {
            error = "fault '" + name + "': expected key=value, got '" + std::string(words[i]) + "'";
            return std::nullopt;
        }
        args[lower(words[i].substr(0, eq))] = std::string(words[i].substr(eq + 1));
    }
    auto bad = [&](const std::string& key) {
        error = "fault '" + name + "': bad or missing " + key;
        return std::nullopt;
    };
    // A missing key returns true only when it is optional, and then leaves out untouched. That is
    // how defaults work: the caller presets v (for example 0x07 for error) before asking. A key
    // that is present must parse and be within max.
    auto get = [&](const std::string& key, std::uint64_t max, std::uint64_t& out, bool required) {
        auto it = args.find(key);
        if (it == args.end()) return !required;
        return number(it->second, max, out);
    };
    std::uint64_t v = 0;
    switch (f.kind) {
        case FaultKind::ModuleMismatch:
            if (!get("channels", 255, v, true)) return bad("channels");
            f.channels = static_cast<std::uint8_t>(v);
            if (!get("banks", 255, v, true)) return bad("banks");
            f.banks = static_cast<std::uint8_t>(v);
            break;
        case FaultKind::WrongChipId: {
            auto it = args.find("chips");
            if (it == args.end()) return bad("chips");
            for (auto chip : split(it->second, ',')) {
                const auto parts = split(chip, ':');
                std::uint64_t c = 0, b = 0;
                // Each chip is a channel:bank pair, each part 0..255 in decimal or 0x hex, for
                // example "chips=0:1,2:3". A single malformed entry rejects the whole fault.
                if (parts.size() != 2 || !number(parts[0], 255, c) || !number(parts[1], 255, b)) return bad("chips");
                f.chips.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(b)});
            }
            if (f.chips.empty()) return bad("chips");
            if (auto id = args.find("id"); id != args.end()) {
                const auto parts = split(id->second, ':');
                if (parts.size() != 5) return bad("id");
                for (std::size_t i = 0; i < 5; ++i) {
                    std::uint64_t b = 0;
                    // "0x" is prepended, so the five colon-separated bytes are written as bare hex
                    // (for example "id=1:a:ff:0:2"). A value already written as "0x10" becomes
                    // "0x0x10" and fails.
                    if (!number("0x" + std::string(parts[i]), 255, b)) return bad("id");
                    f.id[i] = static_cast<std::uint8_t>(b);
                }
            }
            break;
        }
        case FaultKind::FlashTestFail: {
            // The step must be 1, 2 or 3. Error defaults to 0x07 when absent. Times is optional
            // and is 0 when absent.
            if (!get("step", 3, v, true) || v == 0) return bad("step");
            f.step = static_cast<std::uint8_t>(v);
            v = 0x07;
            if (!get("error", 255, v, false)) return bad("error");
            f.error = static_cast<std::uint8_t>(v);
            v = 0;
            if (args.count("times")) {
                if (!get("times", 1000, v, true)) return bad("times");
                f.times = static_cast<int>(v);
            }
            if (auto it = args.find("report"); it != args.end()) {
                for (auto entry : split(it->second, ',')) {
                    const auto parts = split(entry, ':');
                    std::uint64_t c = 0, b = 0, k = 0;
                    // Report entries are channel:bank:third-value triples, each limited to 0..254.
                    if (parts.size() != 3 || !number(parts[0], 254, c) || !number(parts[1], 254, b) ||
                        !number(parts[2], 254, k))
                        return bad("report");
                    f.entries.push_back({static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(b),
                                         static_cast<std::uint8_t>(k)});
                }
            } else {
                // Without a report key there is one entry at channel 0, bank 0, whose third value
                // depends on the step: 10 for step 1, 4 for step 2, 11 for step 3.
                f.entries.push_back({0, 0, static_cast<std::uint8_t>(f.step == 1 ? 10 : f.step == 2 ? 4 : 11)});
            }
            break;
        }
        case FaultKind::FlashTestHang:
            if (!get("step", 3, v, true) || v == 0) return bad("step");
            f.step = static_cast<std::uint8_t>(v);
            v = DefaultFlashTestHangMs;
            // The hang time defaults to DefaultFlashTestHangMs. It must be 1..86,400,000 ms (one
            // day), which fits the uint32_t it is stored in.
            if (!get("ms", 24ull * 3600 * 1000, v, false) || v == 0) return bad("ms");
            f.ms = static_cast<std::uint32_t>(v);
            break;
        case FaultKind::PreFormatFail: {
            auto it = args.find("codes");
            if (it == args.end()) return bad("codes");
            for (auto code : split(it->second, ',')) {
                std::uint64_t c = 0;
                // Every code must be 1..6. A list that splits into no codes at all (for example
                // "codes=,") is refused by the check below.
                if (!number(code, 6, c) || c == 0) return bad("codes");
                f.codes.push_back(static_cast<std::uint8_t>(c));
            }
            if (f.codes.empty()) return bad("codes");
            break;
        }
        case FaultKind::DownloadRefused: {
            auto it = args.find("at");
            if (it == args.end()) return bad("at");
            f.at = lower(it->second);
            if (f.at != "header") {
                std::uint64_t unit = 0;
                // The value is re-written in canonical decimal, so "0x14" is stored as "20". Only
                // 20, 25, ... 55 pass. For example, 22 fails the (unit - 20) % 5 test with
                // remainder 2.
                if (!number(f.at, 55, unit) || unit < 20 || (unit - 20) % 5) return bad("at (header or 20, 25, ... 55)");
                f.at = std::to_string(unit);
            }
            v = 0x10;
            // The error defaults to 0x10. An explicit 0 is refused.
            if (!get("error", 255, v, false) || v == 0) return bad("error");
            f.error = static_cast<std::uint8_t>(v);
            break;
        }
        case FaultKind::FirmwareReadyLate:
        case FaultKind::VolumeLate:
        case FaultKind::VolumeBusy:
            // For these three kinds the delay is required, and 0 ms is accepted, unlike the hang
            // time.
            if (!get("ms", 24ull * 3600 * 1000, v, true)) return bad("ms");
            f.ms = static_cast<std::uint32_t>(v);
            break;
        case FaultKind::RwCorrupt:
            if (!get("lba", 0xFFFFFFFFull, v, true)) return bad("lba");
            f.lba = static_cast<std::uint32_t>(v);
            break;
        case FaultKind::Unplug: {
            auto it = args.find("step");
            // The step must be one of the seven names, compared after lower-casing. The stored
            // name is the lower-cased form.
            static const std::string_view steps[] = {"module", "sata", "flash", "preformat", "download", "rw", "format"};
            if (it == args.end() || std::find(std::begin(steps), std::end(steps), lower(it->second)) == std::end(steps))
                return bad("step (module, sata, flash, preformat, download, rw or format)");
            f.step_name = lower(it->second);
            break;
        }
        // The remaining kinds take no arguments. For every kind, keys it does not use are accepted
        // and ignored rather than reported.
        default: break;
    }
    return f;
}

DriveConfig DefaultDriveConfig(Flavor flavor) {
    DriveConfig c;
    c.flavor = flavor;
    // Only the USB flavor changes the defaults: different inquiry strings and code text, an empty
    // revision, and no bridge status word. Without a status word, the bridge's DF 10 status-word
    // read fails.
    if (flavor == Flavor::Usb) {
        c.inquiry_vendor = "Vantrel ";
        c.inquiry_product = "Flash CR Loader ";
        c.code_text = "q4m6";
        c.revision = "";
        c.status_word.reset();
    }
    return c;
}

}  // namespace stampline::sim
