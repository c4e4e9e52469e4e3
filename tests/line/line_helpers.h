#pragma once
// What the line station tests share: an operator that keeps its messages, a count from the
// line's database, a START's request and a finished run's records.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "line/line_station.h"

namespace stampline::line {

class CollectingOperator : public Operator {
public:
    void show_message(std::string_view text) override { messages.emplace_back(text); }
    void message_box(std::string_view text, std::string_view) override { messages.emplace_back(text); }
    bool ask_yes_no(std::string_view, std::string_view) override { return false; }
    std::optional<std::string> input_box(std::string_view, std::string_view, std::string_view, bool) override {
        return std::nullopt;
    }
    std::optional<std::string> open_file(std::string_view, std::string_view, std::string_view) override {
        return std::nullopt;
    }
    std::optional<std::string> save_file(std::string_view, std::string_view, std::string_view) override {
        return std::nullopt;
    }
    std::vector<std::string> messages;
};

inline long long Count(const std::string& db, const std::string& sql) {
    pqxx::connection c(db);
    pqxx::read_transaction tx(c);
    return tx.exec1(sql)[0].as<long long>();
}

inline run::SerialRequest Request(const std::string& current, std::vector<int> slots, bool decimal = true, bool reuse = false) {
    run::SerialRequest r;
    r.current = current;
    r.ModelNum = "VT K8x SSD 8G";
    r.rules = run::SerialRules{true, decimal, reuse, true, false};
    r.slots = std::move(slots);
    return r;
}

// The records of a run: every slot of `batch` identified; the slots in `failed_download`
// failed at download (code 5), the others passed.
inline PortRecords Finished(const run::SerialRequest& request, const run::SerialBatch& batch, std::set<int> failed_download = {}) {
    PortRecords records{};
    for (std::size_t i = 0; i < request.slots.size(); ++i) {
        PortRecord& r = records[static_cast<std::size_t>(request.slots[i])];
        r.Identified = 1;
        r.SerialNumber = batch.numbers[i];
        r.PortPath = "1-" + std::to_string(request.slots[i] + 1);
        r.ModuleStatus = r.FlashStatus = r.PreFormatStatus = StepStatus::Pass;
        const bool fail = failed_download.count(request.slots[i]) != 0;
        r.DownloadStatus = fail ? StepStatus::Fail : StepStatus::Pass;
        r.Overall = fail ? -1 : 1;
        r.Result = fail ? ResultCode::DownloadFail : ResultCode::NoError;
    }
    return records;
}

inline LineConfig Config(const std::string& station, const std::string& db) { return LineConfig{station, db}; }

}  // namespace stampline::line
