/*
 * Builds test inputs for a run: a serial request for given slots, and the port records of a
 * finished batch.
 */
#include "support/run_records.h"

namespace stampline::test {

run::SerialRequest SerialRequestFor(const std::string& current, std::vector<int> slots, bool decimal, bool reuse) {
    run::SerialRequest r;
    r.current = current;
    r.ModelNum = "VT K8x SSD 8G";
    r.rules = run::SerialRules{true, decimal, reuse, true, false};
    r.slots = std::move(slots);
    return r;
}

PortRecords FinishedRecords(const run::SerialRequest& request, const run::SerialBatch& batch,
                            const std::set<int>& failed_download) {
    PortRecords records{};
    for (std::size_t i = 0; i < request.slots.size(); ++i) {
        // Indexed by slot number, so each slot must lie within PortRecords. `batch.numbers` needs
        // at least one entry per slot, in slot order.
        PortRecord& r = records[static_cast<std::size_t>(request.slots[i])];
        r.Identified = 1;
        r.SerialNumber = batch.numbers[i];
        // Slot 0 becomes "1-1" and slot 3 becomes "1-4".
        r.PortPath = "1-" + std::to_string(request.slots[i] + 1);
        r.ModuleStatus = r.FlashStatus = r.PreFormatStatus = StepStatus::Pass;
        const bool fail = failed_download.count(request.slots[i]) != 0;
        r.DownloadStatus = fail ? StepStatus::Fail : StepStatus::Pass;
        r.Overall = fail ? -1 : 1;
        r.Result = fail ? ResultCode::DownloadFail : ResultCode::NoError;
    }
    return records;
}

}  // namespace stampline::test
