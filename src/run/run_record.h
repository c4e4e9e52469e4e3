#pragma once
// What a run was built with, per drive: the recipe (program and tool version, the SHA-256 of
// the four images and of the flash part list, the flash part, the settings that reached the
// drives as a digest of their canonical text and the settings file's name) and each drive's
// record (physical port path, serial number, step results). A line station sends them to
// the line; a stand-alone station appends one JSON document per run, one a line, to the
// day's run record file in the log folder ("Records_YYYYMMDD.jsonl"), beside the
// production log, whose format stays as it is.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/port_record.h"
#include "platform/clock.h"
#include "platform/flavor.h"
#include "platform/operator.h"
#include "settings/settings_record.h"

namespace stampline::run {

// The images whose digests a recipe holds, in this order.
inline constexpr std::array<const char*, 4> kRecipeImages = {"GDP.bin", "satatest.bin", "SYS_S.bin", "SYS_U.bin"};

struct RunRecipe {
    std::string program;       // "stampline-sata 0.1.0"
    std::string tool_version;  // as the window title shows it
    std::array<std::string, 4> image_sha256;  // of kRecipeImages; empty: the file is missing
    std::string flash_list;                   // the flash part list's file name
    std::string flash_list_sha256;            // empty: the file is missing
    std::string flash_part;                   // "FlashName"
    std::string settings_file;                // the settings file's name
    std::string settings_sha256;              // of SettingsText()
    bool operator==(const RunRecipe&) const = default;
};

// The settings as they reach a drive, as one canonical text: a "[Section]Key=Value" line
// per key of the settings table, in its order. The serial number is left out (each drive
// has its own, recorded beside it).
std::string SettingsText(const settings::IniState& settings, Flavor flavor);

// The recipe of a run started with `settings` loaded from `settings_file` in `home`.
RunRecipe MakeRunRecipe(const std::filesystem::path& home, Flavor flavor, const settings::IniState& settings,
                        const std::filesystem::path& settings_file);

// One drive of a finished run.
struct DriveRecord {
    int slot = 0;           // 0..11
    std::string port_path;  // the physical port: root hub, then the port on each hub ("2-3.1")
    std::string serial;
    // Module, SATA, Flash, Pre-Format, Download, R/W, Format: "Pass", "Fail" or "----".
    std::array<std::string, 7> steps;
    std::string result;  // "Pass" or "Fail"
    int result_code = 0;
    bool operator==(const DriveRecord&) const = default;
};

// The records of the identified slots, in slot order.
std::vector<DriveRecord> DriveRecords(const PortRecords& records);

// "YYYY-MM-DD HH:MM:SS"
std::string RecordTime(const LocalTime& time);

// The run record file of `time`'s day in `log_folder`.
std::filesystem::path RunRecordFile(const std::filesystem::path& log_folder, const LocalTime& time);
// One run as its line of the run record file (a JSON document and a line feed); nullopt
// when a text is not valid UTF-8.
std::optional<std::string> RunRecordLine(const RunRecipe& recipe, const std::vector<DriveRecord>& drives,
                                         const LocalTime& time);
// Appends the run to the day's run record file. Empty, or "<file>: <reason>".
std::string AppendRunRecord(const std::filesystem::path& log_folder, const RunRecipe& recipe,
                            const std::vector<DriveRecord>& drives, const LocalTime& time);

// Drives tested and passed per day and port path, from every run record file of
// `log_folder`. Lines that are not run records are counted in `unreadable`.
struct PortYieldRow {
    std::string day;  // YYYY-MM-DD
    std::string port_path;
    long long tested = 0;
    long long passed = 0;
};
std::vector<PortYieldRow> ReadPortYield(const std::filesystem::path& log_folder, long long& unreadable);

}  // namespace stampline::run
