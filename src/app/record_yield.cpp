/*
 * Prints a stand-alone station's yield from its run record files. PrintRecordYield reads per-day,
 * per-port rows from the log folder and reports any unreadable lines. Unless by_port is set, it
 * sums the ports into one row per day. It then writes JSON or a text table whose lines
 * YieldTableLine formats as fixed-width key columns followed by tested, passed and yield columns.
 */
#include "app/record_yield.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <map>

#include "app/cli.h"
#include "run/run_record.h"
#include "settings/settings_record.h"

namespace stampline::app {

std::string YieldTableLine(const std::vector<std::string>& keys, long long tested, long long passed) {
    std::string text;
    char cell[64];
    for (const auto& key : keys) {
        std::snprintf(cell, sizeof cell, "%-20s ", key.c_str());
        // Keys shorter than 20 characters take the padded cell; longer keys are appended whole
        // plus a space, widening the row instead of being cut to the cell.
        text += key.size() < 20 ? std::string(cell) : key + " ";
    }
    if (tested < 0)
        std::snprintf(cell, sizeof cell, "%8s %8s %8s\n", "Tested", "Passed", "Yield");
    else
        std::snprintf(cell, sizeof cell, "%8lld %8lld %7.1f%%\n", tested, passed,
                      tested == 0 ? 0.0 : 100.0 * static_cast<double>(passed) / static_cast<double>(tested));
    return text + cell;
}

int PrintRecordYield(const std::filesystem::path& home, Flavor flavor, bool json, bool by_port, std::ostream& out,
                     Operator& op) {
    const auto folder = home / settings::kLogFolderName;
    long long unreadable = 0;
    auto rows = run::ReadPortYield(folder, unreadable);
    // Unreadable lines are reported to the operator but do not stop the print.
    if (unreadable > 0)
        op.show_message(std::to_string(unreadable) + " line(s) of the run record files in " + folder.string() +
                        " are not run records and are not counted.");
    if (!by_port) {
        // Summed over the ports of each day.
        std::map<std::string, run::PortYieldRow> days;
        // std::map keeps the days sorted, so the summed rows come out in day order with an empty
        // port_path.
        for (const auto& r : rows) {
            auto& day = days[r.day];
            day.day = r.day;
            day.tested += r.tested;
            day.passed += r.passed;
        }
        rows.clear();
        for (auto& [day, row] : days) rows.push_back(row);
    }
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : rows) {
            nlohmann::json row = {{"day", r.day}, {"tested", r.tested}, {"passed", r.passed}};
            // port_path is written only in the per-port view, where the rows still carry their
            // ports.
            if (by_port) row["port_path"] = r.port_path;
            list.push_back(row);
        }
        const nlohmann::json doc = {
            {"program", ProgramName(flavor)}, {"action", by_port ? "yield-by-port" : "yield"}, {"rows", list}};
        out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return ExitOk;
    }
    out << (by_port ? "Yield by port\n" : "Yield\n");
    out << YieldTableLine(by_port ? std::vector<std::string>{"Day", "Port"} : std::vector<std::string>{"Day"}, -1, 0);
    for (const auto& r : rows)
        out << YieldTableLine(by_port ? std::vector<std::string>{r.day, r.port_path} : std::vector<std::string>{r.day},
                              r.tested, r.passed);
    return ExitOk;
}

}  // namespace stampline::app
