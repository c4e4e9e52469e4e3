#include "line/journal.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/record_file.h"

namespace stampline::line {

namespace {

using nlohmann::json;

json ToJson(const JournalRun& run) {
    json drives = json::array();
    for (const auto& d : run.drives)
        drives.push_back({{"slot", d.slot},
                          {"serial", d.serial},
                          {"steps", d.steps},
                          {"result", d.result},
                          {"result_code", d.result_code}});
    return {{"run_key", run.run_key},     {"station", run.station},     {"space_id", run.space_id},
            {"give_back", run.give_back}, {"tested_at", run.tested_at}, {"drives", drives}};
}

JournalRun FromJson(const json& j) {
    JournalRun run;
    run.run_key = j.at("run_key").get<std::string>();
    run.station = j.at("station").get<std::string>();
    run.space_id = j.at("space_id").get<long long>();
    run.give_back = j.at("give_back").get<bool>();
    run.tested_at = j.at("tested_at").get<std::string>();
    for (const auto& d : j.at("drives")) {
        JournalDrive drive;
        drive.slot = d.at("slot").get<int>();
        drive.serial = d.at("serial").get<std::string>();
        drive.steps = d.at("steps").get<std::array<std::string, 7>>();
        drive.result = d.at("result").get<std::string>();
        drive.result_code = d.at("result_code").get<int>();
        run.drives.push_back(std::move(drive));
    }
    return run;
}

}  // namespace

std::optional<std::vector<JournalRun>> Journal::Load(std::string& error) const {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return std::vector<JournalRun>{};
    std::string text;
    if (const FileResult read = ReadFile(path_, text, kJournalMaxBytes); !read) {
        error = path_.string() + " cannot be read: " + read.reason + ".";
        return std::nullopt;
    }
    try {
        const json doc = json::parse(text);
        std::vector<JournalRun> runs;
        for (const auto& r : doc.at("runs")) runs.push_back(FromJson(r));
        return runs;
    } catch (const json::exception&) {
        error = path_.string() + " is not a journal of line records; it is kept as it is for inspection.";
        return std::nullopt;
    }
}

bool Journal::Save(const std::vector<JournalRun>& runs, std::string& error) const {
    if (runs.empty()) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        if (ec) {
            error = "Unable to remove " + path_.string() + ": " + ec.message();
            return false;
        }
        return true;
    }
    json list = json::array();
    for (const auto& run : runs) list.push_back(ToJson(run));
    const json doc = {{"runs", list}};
    std::string bytes;
    try {
        bytes = doc.dump(1) + "\n";
    } catch (const json::exception&) {
        error = "Unable to write to " + path_.string() + ": a serial number is not valid UTF-8 text.";
        return false;
    }
    if (const FileResult written = ReplaceRecordFile(path_, bytes); !written) {
        error = "Unable to write to " + path_.string() + ": " + written.reason;
        return false;
    }
    return true;
}

}  // namespace stampline::line
