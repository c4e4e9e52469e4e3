/*
 * Builds the record of a run: a recipe of digests of the images, the flash list and the canonical
 * settings text, plus one record per identified drive. These are serialised as one JSON document
 * on one line and appended to the day's file. ReadPortYield goes the other way: it scans every
 * Records_*.jsonl file in the log folder and folds each drive of each readable line into tested
 * and passed counts per day and port path. Reads are capped in size, so an oversized or unreadable
 * file gives an empty digest, or is counted as unreadable, instead of failing.
 */
#include "run/run_record.h"

#include <cstdio>
#include <set>
#include <stdexcept>
#include <system_error>

#include "platform/record_file.h"
#include "run/main_form.h"
#include "run/run_record_json.h"
#include "settings/digest.h"

namespace stampline::run {

namespace {

using nlohmann::json;

// Far above any image, flash list or day of run records; a larger file is not read.
constexpr std::uint64_t kMaxDigestBytes = 64ull << 20;
// 256 << 20 bytes, that is 256 MiB; a day's file past this counts once as unreadable in
// ReadPortYield.
constexpr std::uint64_t kMaxRecordFileBytes = 256ull << 20;
constexpr const char* kRecordFilePrefix = "Records_";
constexpr const char* kRecordFileSuffix = ".jsonl";

// An empty string stands for a missing, unreadable or oversized file, which is how the recipe
// marks such a file.
std::string FileDigest(const std::filesystem::path& file) {
    std::string bytes;
    if (!ReadFile(file, bytes, kMaxDigestBytes)) return {};
    return settings::Sha256Hex(bytes);
}

}  // namespace

// Leaving out DeviceSetting/SerialNum keeps the serial number out of the digest. The line order
// follows SettingsEntries, so reordering that table changes every digest.
std::string SettingsText(const settings::IniState& settings, Flavor flavor) {
    std::string text;
    for (const auto& e : settings::SettingsEntries(settings, flavor)) {
        if (e.section == "DeviceSetting" && e.key == "SerialNum") continue;
        text += "[" + e.section + "]" + e.key + "=" + e.value + "\n";
    }
    return text;
}

RunRecipe MakeRunRecipe(const std::filesystem::path& home, Flavor flavor, const settings::IniState& settings,
                        const std::filesystem::path& settings_file) {
    RunRecipe recipe;
    recipe.program = std::string(flavor == Flavor::Sata ? "stampline-sata " : "stampline-usb ") + STAMPLINE_VERSION;
    recipe.tool_version = kToolVersion;
    for (std::size_t i = 0; i < kRecipeImages.size(); ++i)
        recipe.image_sha256[i] = FileDigest(home / kRecipeImages[i]);
    recipe.flash_list = settings.ExtFlashFile;
    // The flash list is hashed only when a name is set, resolving the name against home; an empty
    // name leaves both fields empty.
    if (!settings.ExtFlashFile.empty())
        recipe.flash_list_sha256 = FileDigest(settings::ResolveInHome(home, settings.ExtFlashFile));
    recipe.flash_part = settings.FlashName;
    recipe.settings_file = settings_file.filename().string();
    recipe.settings_sha256 = settings::Sha256Hex(SettingsText(settings, flavor));
    return recipe;
}

// slot stays 0-based here, unlike the list's 1-based captions. Step texts use StatusLogText in
// production log order, and any Overall but 1 is recorded as Fail.
std::vector<DriveRecord> DriveRecords(const PortRecords& records) {
    std::vector<DriveRecord> drives;
    for (int slot = 0; slot < SlotCount; ++slot) {
        const PortRecord& r = records[static_cast<std::size_t>(slot)];
        if (!r.Identified) continue;
        DriveRecord d;
        d.slot = slot;
        d.port_path = r.PortPath;
        d.serial = r.SerialNumber;
        const StepStatus steps[] = {r.ModuleStatus,   r.SataStatus, r.FlashStatus, r.PreFormatStatus,
                                    r.DownloadStatus, r.RwStatus,   r.FormatStatus};
        for (std::size_t i = 0; i < d.steps.size(); ++i) d.steps[i] = std::string(StatusLogText(steps[i]));
        d.result = r.Overall == 1 ? "Pass" : "Fail";
        d.result_code = static_cast<int>(r.Result);
        drives.push_back(std::move(d));
    }
    return drives;
}

std::string RecordTime(const LocalTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return text;
}

std::filesystem::path RunRecordFile(const std::filesystem::path& log_folder, const LocalTime& t) {
    char name[40];
    std::snprintf(name, sizeof name, "%s%04d%02d%02d%s", kRecordFilePrefix, t.year, t.month, t.day,
                  kRecordFileSuffix);
    return log_folder / name;
}

// dump throws on text that is not valid UTF-8; catching that as nullopt means a bad serial number
// costs only the record line, not the run.
std::optional<std::string> RunRecordLine(const RunRecipe& recipe, const std::vector<DriveRecord>& drives,
                                         const LocalTime& time) {
    json list = json::array();
    for (const auto& d : drives) list.push_back(DriveJson(d));
    const json doc = {{"tested_at", RecordTime(time)}, {"recipe", RecipeJson(recipe)}, {"drives", list}};
    try {
        return doc.dump() + "\n";
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// The append runs only after a successful open, and close is called either way. done holds the
// first failure, whose reason follows the file name.
std::string AppendRunRecord(const std::filesystem::path& log_folder, const RunRecipe& recipe,
                            const std::vector<DriveRecord>& drives, const LocalTime& time) {
    const auto file = RunRecordFile(log_folder, time);
    const auto line = RunRecordLine(recipe, drives, time);
    if (!line) return file.string() + ": a serial number or setting is not valid UTF-8 text";
    AppendFile out;
    FileResult done = out.open(file);
    if (done) done = out.append(*line);
    out.close();
    if (!done) return file.string() + ": " + done.reason;
    return {};
}

// Files are gathered into a set first, so they are read in path order, which is day order given
// the date in the name. Directory iteration stops quietly at the first error.
std::vector<PortYieldRow> ReadPortYield(const std::filesystem::path& log_folder, long long& unreadable) {
    unreadable = 0;
    std::set<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(log_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(kRecordFilePrefix, 0) == 0 && name.size() > std::string_view(kRecordFileSuffix).size() &&
            name.ends_with(kRecordFileSuffix))
            files.insert(it->path());
    }
    std::map<std::pair<std::string, std::string>, PortYieldRow> rows;
    for (const auto& file : files) {
        std::string text;
        if (!ReadFile(file, text, kMaxRecordFileBytes)) {
            ++unreadable;
            continue;
        }
        std::size_t at = 0;
        // Lines are split on line feeds by hand, so the last line needs no trailing feed. Blank
        // lines are skipped without counting as unreadable.
        while (at < text.size()) {
            std::size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            const std::string_view line(text.data() + at, end - at);
            at = end + 1;
            if (line.empty()) continue;
            try {
                const json doc = json::parse(line);
                // The day is the first ten characters of tested_at. All drives are parsed before
                // any counting, so a line that throws a json or out_of_range exception counts once
                // as unreadable and adds nothing to any row.
                const std::string day = doc.at("tested_at").get<std::string>().substr(0, 10);
                std::vector<DriveRecord> drives;
                for (const auto& d : doc.at("drives")) drives.push_back(DriveFromJson(d));
                for (const auto& drive : drives) {
                    PortYieldRow& row = rows[{day, drive.port_path}];
                    row.day = day;
                    row.port_path = drive.port_path;
                    ++row.tested;
                    // Only result code 0 counts as passed, whatever the stored result text says.
                    if (drive.result_code == 0) ++row.passed;
                }
            } catch (const json::exception&) {
                ++unreadable;
            } catch (const std::out_of_range&) {
                ++unreadable;
            }
        }
    }
    // The map's key order yields the list sorted by day, then by port path.
    std::vector<PortYieldRow> list;
    for (auto& [key, row] : rows) list.push_back(std::move(row));
    return list;
}

}  // namespace stampline::run
