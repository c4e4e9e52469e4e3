/*
 * Opens a station's line configuration and prints the line's yield from the rows the LineStation
 * returns. OpenLineStation reads the configuration under the home folder and builds a LineStation
 * whose journal sits in the log folder. PrintLineYield opens it, then prints either per-port rows
 * or per-result rows followed by per-day totals, as text or as one JSON document.
 */
#include "app/line_front.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>
#include <utility>

#include "app/cli.h"
#include "app/record_yield.h"
#include "settings/settings_record.h"

namespace stampline::app {

namespace {

std::string ResultName(int code) {
    // Codes outside 0..TimedOut have no short code or text, so they print as "code N", e.g. "code
    // 42".
    if (code < 0 || code > static_cast<int>(ResultCode::TimedOut)) return "code " + std::to_string(code);
    const auto result = static_cast<ResultCode>(code);
    // Code 0 prints as "Pass"; any other known code prints its short code and long text joined by
    // a space.
    if (result == ResultCode::NoError) return "Pass";
    return std::string(ResultShortCode(result)) + " " + std::string(ResultLongText(result));
}

}  // namespace

bool OpenLineStation(const std::filesystem::path& home, Operator& op, std::unique_ptr<line::LineStation>& station) {
    // The station is cleared first, so a failure leaves it null rather than holding an earlier
    // station.
    station.reset();
    const line::LineConfigResult read = line::ReadLineConfig(home);
    if (!read.error.empty()) {
        op.show_message(read.error);
        return false;
    }
    // No error and no config means a stand-alone station: the result is true and the station stays
    // null.
    if (read.config)
        station = std::make_unique<line::LineStation>(*read.config,
                                                      home / settings::kLogFolderName / line::kJournalFileName);
    return true;
}

namespace {

int PrintLinePortYield(line::LineStation& station, Flavor flavor, bool json, std::ostream& out, Operator& op) {
    std::string error;
    const auto rows = station.PortYield(error);
    if (!rows) {
        op.show_message(error);
        // A failed query is shown to the operator and ends with ExitDriveFailed.
        return ExitDriveFailed;
    }
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : *rows)
            list.push_back({{"station", r.station},
                            {"port_path", r.port_path},
                            {"day", r.day},
                            {"tested", r.tested},
                            {"passed", r.passed}});
        const nlohmann::json doc = {
            {"program", ProgramName(flavor)}, {"action", "line-yield-by-port"}, {"rows", list}};
        out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return ExitOk;
    }
    // The header row passes tested as -1, which YieldTableLine prints as column labels.
    out << "Line yield by port\n" << YieldTableLine({"Station", "Day", "Port"}, -1, 0);
    for (const auto& r : *rows) out << YieldTableLine({r.station, r.day, r.port_path}, r.tested, r.passed);
    return ExitOk;
}

}  // namespace

int PrintLineYield(const std::filesystem::path& home, Flavor flavor, bool json, bool by_port, std::ostream& out,
                   Operator& op) {
    std::unique_ptr<line::LineStation> station;
    if (!OpenLineStation(home, op, station)) return ExitStartupFailed;
    // Opening succeeded but gave no station, so the home has no line file and the request is
    // refused.
    if (!station) {
        op.show_message("This station is not on a line: " + (home / line::kLineFileName).string() + " is missing.");
        return ExitRefused;
    }
    if (by_port) return PrintLinePortYield(*station, flavor, json, out, op);
    std::string error;
    const auto rows = station->Yield(error);
    if (!rows) {
        op.show_message(error);
        return ExitDriveFailed;
    }
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : *rows)
            list.push_back({{"station", r.station},
                            {"day", r.day},
                            {"result_code", r.result_code},
                            {"result", ResultName(r.result_code)},
                            {"drives", r.drives}});
        const nlohmann::json doc = {{"program", ProgramName(flavor)}, {"action", "line-yield"}, {"rows", list}};
        out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return ExitOk;
    }
    // One line per station, day and result, then each station's day: tested, passed, yield.
    out << "Line yield\n";
    // snprintf cuts a row at 511 characters, so very long station names or result texts are
    // truncated rather than overflowing.
    char line[512];
    std::snprintf(line, sizeof line, "%-20s %-10s %-36s %8s\n", "Station", "Day", "Result", "Drives");
    out << line;
    // Keyed by station and day, so the summary comes out sorted by station, then day. first sums
    // all drives; second sums those with result code 0.
    std::map<std::pair<std::string, std::string>, std::pair<long long, long long>> days;  // tested, passed
    for (const auto& r : *rows) {
        std::snprintf(line, sizeof line, "%-20s %-10s %-36s %8lld\n", r.station.c_str(), r.day.c_str(),
                      ResultName(r.result_code).c_str(), r.drives);
        out << line;
        auto& day = days[{r.station, r.day}];
        day.first += r.drives;
        // Only result code 0 counts as passed: rows of 8 passes and 2 failures on one day give "8
        // / 10 passed (80.0 %)".
        if (r.result_code == 0) day.second += r.drives;
    }
    for (const auto& [key, counts] : days) {
        std::snprintf(line, sizeof line, "%-20s %-10s %lld / %lld passed (%.1f %%)\n", key.first.c_str(),
                      key.second.c_str(), counts.second, counts.first,
                      counts.first == 0 ? 0.0 : 100.0 * static_cast<double>(counts.second) / static_cast<double>(counts.first));
        out << line;
    }
    return ExitOk;
}

}  // namespace stampline::app
