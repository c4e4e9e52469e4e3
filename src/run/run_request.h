#pragma once
// What one press of START asks for, taken from the settings pages: the run works from this
// value only and never reads a control. Built by a pure function of the page model, so
// every front end (and a test) gets the same request from the same pages.
#include <filesystem>
#include <optional>

#include "run/port_worker.h"
#include "run/serial_numbers.h"
#include "settings/flash_list.h"
#include "settings/image_stamps.h"
#include "settings/main_form_model.h"
#include "settings/settings_record.h"

namespace stampline::run {

// The engineering actions of the "RD" page.
enum class RdAction { GetTable, PutTable, Rebuild };

// The production firmware images a download loads, in the order they are sent.
struct RunImages {
    int count = 0;  // 0: no download, or the download with no image ticked
    std::filesystem::path first, second;
};

struct RunRequest {
    std::filesystem::path home;
    settings::IniState settings;  // the settings as collected from the pages
    settings::ImageStamps stamps;
    // The part the settings name (the list's first when none matches), whose geometry the
    // download parameters use; and the part the flash boxes select, when both select one.
    settings::FlashPart named_part;
    std::optional<settings::FlashPart> selected_part;
    int capacity_index = -1;  // position in the capacity box; 0 and below: no capacity check

    // The production lock is on ("RD Version" cleared with MPVersion set).
    bool locked = false;
    // The engineering action START performs instead of a production run: the RD page is
    // the active one with one of its actions chosen.
    std::optional<RdAction> rd;
    std::filesystem::path table_in, table_out;  // "Get Def. Table" target, "Put Def. Table" source

    TestItems items;
    WorkerOptions options;
    RunImages images;
    SerialRules serial_rules;

    bool rebuild() const { return rd == RdAction::Rebuild; }
    bool defect_table() const { return rd == RdAction::GetTable || rd == RdAction::PutTable; }
    // Some production item is enabled in the settings.
    bool any_item() const;
};

// The request of the pages as they stand (collect the settings into the record first).
RunRequest MakeRunRequest(const settings::MainFormModel& form);

// The caption of an engineering action, as its box reads.
const char* RdActionName(RdAction action);

}  // namespace stampline::run
