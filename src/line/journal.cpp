/*
 * Converts the journal's runs to and from a JSON document with a single "runs" array and reads or
 * replaces the journal file. Drives and recipes go through the run record helpers, so the journal
 * keeps the same per-drive form as the run record file. Load and Save report a failure as a
 * sentence naming the file, and a failed parse leaves the file where it is.
 */
#include "line/journal.h"

#include <nlohmann/json.hpp>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "run/run_record_json.h"

#include "platform/record_file.h"

namespace stampline::line {

namespace {

using nlohmann::json;

json ToJson(const JournalRun& run) {
    json drives = json::array();
    for (const auto& d : run.drives) drives.push_back(run::DriveJson(d));
    return {{"run_key", run.run_key},     {"station", run.station},     {"space_id", run.space_id},
            {"give_back", run.give_back}, {"tested_at", run.tested_at}, {"recipe", run::RecipeJson(run.recipe)},
            {"drives", drives}};
}

JournalRun FromJson(const json& j) {
    JournalRun run;
    run.run_key = j.at("run_key").get<std::string>();
    run.station = j.at("station").get<std::string>();
    // space_id is read through run::IntegerAt with the bounds 0 and the largest long long; the
    // recipe may be absent, as in older journals.
    run.space_id = run::IntegerAt(j, "space_id", 0, std::numeric_limits<long long>::max());
    run.give_back = j.at("give_back").get<bool>();
    run.tested_at = j.at("tested_at").get<std::string>();
    if (j.contains("recipe")) run.recipe = run::RecipeFromJson(j.at("recipe"));
    for (const auto& d : j.at("drives")) run.drives.push_back(run::DriveFromJson(d));
    return run;
}

}  // namespace

std::optional<std::vector<JournalRun>> ParseJournal(std::string_view text) {
    try {
        const json doc = json::parse(text);
        std::vector<JournalRun> runs;
        // json::exception covers missing keys and wrong types from at() and get<>, and
        // std::out_of_range is caught besides; either makes the whole text nullopt, not a partial
        // list.
        for (const auto& r : doc.at("runs")) runs.push_back(FromJson(r));
        return runs;
    } catch (const json::exception&) {
        return std::nullopt;
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

std::optional<std::string> JournalText(const std::vector<JournalRun>& runs) {
    json list = json::array();
    for (const auto& run : runs) list.push_back(ToJson(run));
    const json doc = {{"runs", list}};
    try {
        // One-space indent per level; dump throws on a string that is not valid UTF-8, which
        // becomes nullopt.
        return doc.dump(1) + "\n";
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<JournalRun>> Journal::Load(std::string& error) const {
    std::error_code ec;
    // A missing file is an empty journal; when existence cannot be determined, exists reports
    // false with ec set, giving the same empty list.
    if (!std::filesystem::exists(path_, ec)) return std::vector<JournalRun>{};
    std::string text;
    if (const FileResult read = ReadFile(path_, text, kJournalMaxBytes); !read) {
        error = path_.string() + " cannot be read: " + read.reason + ".";
        return std::nullopt;
    }
    auto runs = ParseJournal(text);
    if (!runs) error = path_.string() + " is not a journal of line records; it is kept as it is for inspection.";
    return runs;
}

bool Journal::Save(const std::vector<JournalRun>& runs, std::string& error) const {
    // An empty list removes the file instead of writing an empty journal; removing a file that is
    // already gone sets no error and succeeds.
    if (runs.empty()) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        if (ec) {
            error = "Unable to remove " + path_.string() + ": " + ec.message();
            return false;
        }
        return true;
    }
    const auto bytes = JournalText(runs);
    if (!bytes) {
        error = "Unable to write to " + path_.string() + ": a serial number is not valid UTF-8 text.";
        return false;
    }
    if (const FileResult written = ReplaceRecordFile(path_, *bytes); !written) {
        error = "Unable to write to " + path_.string() + ": " + written.reason;
        return false;
    }
    return true;
}

}  // namespace stampline::line
