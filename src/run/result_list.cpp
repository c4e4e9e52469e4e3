/*
 * Turns the shared port table into the list's row texts, cell colours and overall progress, and
 * decides which dialog a double-click opens. Refresh is the only member that writes to the table:
 * for each slot it counts and clears any pending yield inside the table's update call, copies the
 * record out, then builds the row from that copy. Click stores a 1-based selection, which
 * DoubleClick later checks against a fresh snapshot of the table.
 */
#include "run/result_list.h"

#include <cstdio>

namespace stampline::run {

std::array<StepStatus, StepColumnCount> StepsInListOrder(const PortRecord& r) {
    return {r.ModuleStatus, r.SataStatus, r.FlashStatus, r.PreFormatStatus, r.DownloadStatus, r.RwStatus,
            r.FormatStatus};
}

// A slot that is neither identified nor present keeps an empty row apart from its number. Without
// a serial number the capacity shows instead, so 512 gives "512 MB". Any Overall other than 1 or
// -1 leaves the status empty.
ResultRow MakeRow(int slot, const PortRecord& r) {
    ResultRow row;
    row.slot = slot + 1;
    if (r.Identified) {
        row.identified = true;
        row.connect = "YES";
        if (!r.SerialNumber.empty()) {
            row.serial = r.SerialNumber;
        } else {
            char text[32];
            std::snprintf(text, sizeof text, "%d MB", r.CapacityMiB);
            row.serial = text;
        }
        const auto steps = StepsInListOrder(r);
        for (int i = 0; i < StepColumnCount; ++i) row.steps[static_cast<std::size_t>(i)] = StatusListText(steps[static_cast<std::size_t>(i)]);
        if (r.Overall == 1) row.status = "Pass";
        else if (r.Overall == -1) row.status = "Fail (" + std::string(ResultShortCode(r.Result)) + ")";
    } else if (r.Present) {
        row.connect = "Not VT";
    }
    return row;
}

// Fail is tested first, so a text holding both words is red.
CellColour CellColourOf(const std::string& text) {
    if (text.find("Fail") != std::string::npos) return CellColour::RedBold;
    if (text.find("Pass") != std::string::npos) return CellColour::BlueBold;
    return CellColour::Black;
}

// identified_count comes from the caller and is not recounted here. Integer division truncates, so
// progress 100 and 51 on two drives gives 151 / 2 = 75.
int OverallProgress(const PortRecords& records, int identified_count) {
    if (identified_count <= 0) return 0;
    int sum = 0;
    for (const PortRecord& r : records)
        if (r.Identified) sum += r.Progress;
    return sum / identified_count;
}

void ResultListModel::Refresh(PortTable& table, int identified_count, YieldCounters& yield) {
    PortRecords records;
    for (int slot = 0; slot < SlotCount; ++slot) {
        // The copy is taken inside the same callback that clears YieldPending, so the row is built
        // from the state the yield was counted from.
        table.update(slot, [&](PortRecord& r) {
            if (r.Identified) {
                if (r.YieldPending == 1 || r.YieldPending == -1) {
                    CountYield(yield, r.YieldPending);
                    r.YieldPending = 0;
                }
            }
            records[static_cast<std::size_t>(slot)] = r;
        });
        rows_[static_cast<std::size_t>(slot)] = MakeRow(slot, records[static_cast<std::size_t>(slot)]);
    }
    has_rows_ = true;
    progress_ = OverallProgress(records, identified_count);
}

void ResultListModel::Clear() {
    rows_ = ResultRows{};
    has_rows_ = false;
}

std::string ResultListModel::progress_text() const { return std::to_string(progress_) + "%"; }

// A row outside 0..SlotCount-1 leaves the earlier selection unchanged.
void ResultListModel::Click(int row) {
    if (row >= 0 && row < SlotCount) selected_ = row + 1;
}

DoubleClickDialog ResultListModel::DoubleClick(const PortTable& table, int present_count) const {
    // A selection of 0 (nothing clicked yet) or no present drive opens nothing. Any result code
    // other than NoError opens the error report.
    if (present_count <= 0 || selected_ < 1 || selected_ > SlotCount) return DoubleClickDialog::None;
    const PortRecord r = table.snapshot(selected_ - 1);
    if (!r.Identified) return DoubleClickDialog::None;
    return r.Result != ResultCode::NoError ? DoubleClickDialog::ErrorReport : DoubleClickDialog::DeviceInformation;
}

}  // namespace stampline::run
