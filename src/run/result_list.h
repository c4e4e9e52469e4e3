#pragma once
// The result list without widgets: twelve rows built from the port table, the colour of
// each cell, the overall progress, the yield counting and which dialog a double-click opens.
#include <array>
#include <cstdint>
#include <string>

#include "device/port_record.h"
#include "run/port_table.h"
#include "run/production_log.h"

namespace stampline::run {

// Column order of the step cells: Module, SATA, Flash, Pre-Format, Download, R/W, Format.
inline constexpr int StepColumnCount = 7;
std::array<StepStatus, StepColumnCount> StepsInListOrder(const PortRecord& record);

// The list's columns as the window lays them out: caption, width in pixels, alignment.
// A width of 50 is the list's default for the columns the form leaves at it.
enum class ColumnAlignment { Left, Center };
struct ListColumn {
    const char* caption;
    int width;
    ColumnAlignment alignment;
};
inline constexpr int ListColumnCount = 11;
inline constexpr std::array<ListColumn, ListColumnCount> ListColumns{{
    {"Port", 36, ColumnAlignment::Left},
    {"Connect ", 64, ColumnAlignment::Center},
    {"Cap. / Serial Number", 140, ColumnAlignment::Center},
    {"Module", 60, ColumnAlignment::Center},
    {"SATA", 50, ColumnAlignment::Center},
    {"Flash", 50, ColumnAlignment::Center},
    {"Pre-Format", 80, ColumnAlignment::Center},
    {"Download", 80, ColumnAlignment::Center},
    {"R/W", 50, ColumnAlignment::Center},
    {"Format", 60, ColumnAlignment::Left},
    {"Status (Error Code)", 130, ColumnAlignment::Left},
}};

struct ResultRow {
    int slot = 0;            // 1-based, the row caption
    std::string connect;     // "YES", "Not VT" or empty
    std::string serial;      // serial number, "%d MB" or empty
    std::array<std::string, StepColumnCount> steps;
    std::string status;      // "Pass", "Fail (%s)" or empty
    bool identified = false;
};
using ResultRows = std::array<ResultRow, SlotCount>;

// The cells of one slot, as the list shows them.
ResultRow MakeRow(int slot, const PortRecord& record);

enum class CellColour { Black, RedBold, BlueBold };
// A text holding "Fail" is red and bold; otherwise one holding "Pass" is blue and bold.
CellColour CellColourOf(const std::string& text);

// Sum of the identified slots' progress divided by the identified count (0 when none).
int OverallProgress(const PortRecords& records, int identified_count);

enum class DoubleClickDialog { None, ErrorReport, DeviceInformation };

class ResultListModel {
public:
    // The WM_PORT_REFRESH handler: counts every identified slot whose YieldPending is set
    // into `yield` (clearing it in the same locked step, so a slot is counted once however
    // many refreshes follow), rebuilds the rows and the overall progress.
    void Refresh(PortTable& table, int identified_count, YieldCounters& yield);
    // Empties the list (START before the workers start).
    void Clear();

    const ResultRows& rows() const { return rows_; }
    bool has_rows() const { return has_rows_; }
    int overall_progress() const { return progress_; }
    void set_overall_progress(int value) { progress_ = value; }
    // "%d%%" of the overall progress.
    std::string progress_text() const;

    // Row click: the selected slot becomes row + 1.
    void Click(int row);
    int selected_slot() const { return selected_; }
    // What a double-click opens for the selected slot.
    DoubleClickDialog DoubleClick(const PortTable& table, int present_count) const;

private:
    ResultRows rows_{};
    bool has_rows_ = false;
    int progress_ = 0;
    int selected_ = 0;
};

}  // namespace stampline::run
