/*
 * Turns a ListReport into the headless output. Cells maps a row onto the eleven list columns:
 * slot, connect, capacity or serial, seven step texts and status. PrintListText sizes each column
 * to its widest caption or cell, then prints the table, the pass/total line and each port's cause.
 * PrintListJson writes the same report as one JSON document, with named step keys and the extra
 * row fields.
 */
#include "app/result_report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>

#include "run/production_log.h"
#include "run/result_list.h"

namespace stampline::app {

// Built from the captions of the first eleven entries of run::ListColumns when this unit's statics
// are initialised.
const std::array<const char*, 11> ListCaptions = [] {
    std::array<const char*, 11> captions{};
    for (std::size_t i = 0; i < captions.size(); ++i) captions[i] = run::ListColumns[i].caption;
    return captions;
}();

namespace {
// The JSON names of the seven steps, in the order of ListRow::steps.
const std::array<const char*, 7> StepKeys = {"module", "sata", "flash", "pre_format", "download", "rw", "format"};

std::array<std::string, 11> Cells(const ListRow& row) {
    std::array<std::string, 11> c;
    c[0] = std::to_string(row.slot);
    c[1] = row.connect;
    c[2] = row.cap_serial;
    // The seven step texts fill columns 3 to 9, between the capacity or serial column and the
    // status.
    for (std::size_t i = 0; i < 7; ++i) c[3 + i] = row.steps[i];
    c[10] = row.status;
    return c;
}
}  // namespace

std::string PassTotalText(int number_of_pass, int total_test_count) {
    return run::YieldText(number_of_pass, total_test_count);
}

void PrintListText(const ListReport& report, std::ostream& out) {
    std::array<std::size_t, 11> width{};
    for (std::size_t i = 0; i < ListCaptions.size(); ++i) width[i] = std::string(ListCaptions[i]).size();
    for (const auto& row : report.rows) {
        const auto cells = Cells(row);
        for (std::size_t i = 0; i < cells.size(); ++i) width[i] = std::max(width[i], cells[i].size());
    }
    auto line = [&](const std::array<std::string, 11>& cells) {
        std::string text;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            std::string cell = cells[i];
            // Every cell except the last is padded to its column's width so the " | " separators
            // line up.
            if (i + 1 < cells.size()) cell.resize(width[i], ' ');
            text += cell;
            if (i + 1 < cells.size()) text += " | ";
        }
        while (!text.empty() && text.back() == ' ') text.pop_back();
        out << text << '\n';
    };
    std::array<std::string, 11> head;
    for (std::size_t i = 0; i < head.size(); ++i) head[i] = ListCaptions[i];
    line(head);
    std::size_t total = 0;
    for (auto w : width) total += w + 3;
    // Each column counts its width plus three for " | ", but the last column has no separator, so
    // 3 is taken off. For example, widths summing to 60 give a rule of 93 - 3 = 90 dashes.
    out << std::string(total - 3, '-') << '\n';
    for (const auto& row : report.rows) line(Cells(row));
    out << "Pass/Total: " << PassTotalText(report.number_of_pass, report.total_test_count) << '\n';
    // Causes follow the table, one line for each port that has one, e.g. "Port 3: Drive removed
    // during the flash test".
    for (const auto& row : report.rows)
        if (!row.cause.empty()) out << "Port " << row.slot << ": " << row.cause << '\n';
}

void PrintListJson(const ListReport& report, std::ostream& out) {
    using nlohmann::json;
    json rows = json::array();
    for (const auto& row : report.rows) {
        json steps = json::object();
        // Step texts are keyed by name, so steps["flash"] holds row.steps[2].
        for (std::size_t i = 0; i < StepKeys.size(); ++i) steps[StepKeys[i]] = row.steps[i];
        rows.push_back({
            {"slot", row.slot},
            {"connect", row.connect},
            {"cap_serial", row.cap_serial},
            {"serial", row.serial},
            {"capacity_mib", row.capacity_mib},
            {"steps", steps},
            {"status", row.status},
            {"result_code", row.result_code},
            {"result_short", row.result_short},
            {"result_text", row.result_text},
            {"cause", row.cause},
            {"failed_command", row.failed_command},
        });
    }
    json doc = {
        {"program", report.program},
        {"action", report.action},
        {"rows", rows},
        {"pass", report.number_of_pass},
        {"total", report.total_test_count},
        {"pass_total", PassTotalText(report.number_of_pass, report.total_test_count)},
        {"progress", report.overall_progress},
        {"exit_status", report.exit_status},
    };
    // Texts from drives and settings files are 8-bit code-page bytes: replace what is
    // not valid UTF-8 instead of failing the whole document.
    out << doc.dump(2, ' ', false, json::error_handler_t::replace) << '\n';
}

void PrintFlashDetectJson(const std::string& vendor, const std::string& type, const std::string& channel_bank,
                          const std::string& drive_current, std::ostream& out) {
    const nlohmann::json doc = {
        {"vendor", vendor}, {"type", type}, {"channel_bank", channel_bank}, {"drive_current", drive_current}};
    out << doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

}  // namespace stampline::app
