#include "app/headless.h"

#include <array>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

#include "app/home.h"
#include "app/interrupt_watcher.h"
#include "app/line_front.h"
#include "app/record_yield.h"
#include "app/platform_host.h"
#include "app/station.h"
#include "sim/simulated_host.h"
#include "app/result_report.h"
#include "app/slot_trace.h"
#include "app/stream_operator.h"
#include "device/command_failure.h"
#include "run/event_loop.h"
#include "run/main_form.h"
#include "run/result_list.h"
#include "settings/key_file.h"

namespace stampline::app {

namespace {

// A relative file named on the command line means the current folder, as a file chosen in
// a dialog always arrives with its full path.
std::string AbsoluteFromCommandLine(const std::string& name) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(name, ec);
    return ec ? name : p.lexically_normal().string();
}

const char* ActionName(const Options& o) {
    switch (o.action) {
        case Action::None: return "none";
        case Action::Start: return "start";
        case Action::Rd: return o.rd == RdChoice::Get ? "rd-get" : o.rd == RdChoice::Put ? "rd-put" : "rd-rebuild";
        case Action::DetectFlash: return "detect-flash";
        case Action::KeyFile: return "key-file";
        case Action::Refresh: return "refresh";
        case Action::SaveIni: return "save-ini";
        case Action::Watch: return "watch";
        case Action::LineYield: return "line-yield";
        case Action::Yield: return "yield";
    }
    return "";
}

ListReport MakeReport(const run::MainForm& form, Flavor flavor, const Options& options, int exit_status) {
    ListReport report;
    report.program = ProgramName(flavor);
    report.action = ActionName(options);
    const auto records = form.ports().snapshot();
    for (int slot = 0; slot < SlotCount; ++slot) {
        const PortRecord& record = records[static_cast<std::size_t>(slot)];
        // The list as last drawn; before any refresh, as the records would draw it.
        const run::ResultRow shown =
            form.list().has_rows() ? form.list().rows()[static_cast<std::size_t>(slot)] : run::MakeRow(slot, record);
        ListRow row;
        row.slot = slot + 1;
        row.connect = shown.connect;
        row.cap_serial = shown.serial;
        row.serial = record.SerialNumber;
        row.capacity_mib = record.CapacityMiB;
        row.steps = shown.steps;
        row.status = shown.status;
        row.result_code = static_cast<int>(record.Result);
        row.result_short = std::string(ResultShortCode(record.Result));
        row.result_text = std::string(ResultLongText(record.Result));
        row.cause = form.DriveLossText(slot);
        if (record.FailureReason) row.failed_command = device::DescribeFailure(*record.FailureReason);
        report.rows.push_back(std::move(row));
    }
    report.number_of_pass = form.form().ini.NumberOfPass;
    report.total_test_count = form.form().ini.TotalTestCount;
    report.overall_progress = form.list().overall_progress();
    report.exit_status = exit_status;
    return report;
}

void PrintList(const run::MainForm& form, Flavor flavor, const Options& options, int status, std::ostream& out) {
    const auto report = MakeReport(form, flavor, options, status);
    if (options.json)
        PrintListJson(report, out);
    else
        PrintListText(report, out);
    out.flush();
}

// --watch: the window left open. Device notifications rescan the drives after their
// settling delay; the list is printed at start and after each rescan, until a close.
int Watch(run::MainForm& form, run::EventLoop& loop, StreamOperator& op, Flavor flavor, const Options& options,
          std::ostream& out) {
    if (!form.RegisterDeviceNotifications()) {
        op.show_message("Device notifications are not available: the station cannot watch its USB ports.");
        return ExitStartupFailed;
    }
    PrintList(form, flavor, options, ExitOk, out);
    int printed = form.refresh_count();
    form.set_change_observer([&] {
        if (form.refresh_count() == printed) return;
        printed = form.refresh_count();
        // After the list rebuilds that the rescan posted.
        loop.post([&] { PrintList(form, flavor, options, ExitOk, out); });
    });
    loop.run_until([&] { return form.close_requested(); });
    loop.process_pending();
    form.set_change_observer({});
    return ExitOk;
}

int Refuse(Operator& op, const std::string& text) {
    op.show_message(text);
    return ExitRefused;
}

// Exit status of a START that ran: 0 when every identified drive of the run passed.
int RunStatus(const run::MainForm& form) {
    const auto records = form.ports().snapshot();
    for (const auto& record : records)
        if (record.Identified && record.Overall != 1) return ExitDriveFailed;
    return ExitOk;
}

// START as the front end presses it; the exit status from what START did.
int PressStart(run::MainForm& form, StreamOperator& op, run::EventLoop& loop, bool& print_list) {
    const int shown_before = op.shown();
    form.ExecuteBtnClick();
    loop.process_pending();
    switch (form.last_start()) {
        case run::StartOutcome::Ran:
            print_list = true;
            return RunStatus(form);
        case run::StartOutcome::TableTransfer:
            return form.last_transfer() == run::TableTransferOutcome::GetOk ||
                           form.last_transfer() == run::TableTransferOutcome::PutOk
                       ? ExitOk
                       : ExitDriveFailed;
        case run::StartOutcome::Disabled:
            // The button is greyed in the window; say why here.
            return Refuse(op, form.required_files_ok()
                                  ? "START is not enabled: no identified drive, or not as many as \"Connect "
                                    "Check\" asks for."
                                  : "START is not enabled: a required file is missing.");
        case run::StartOutcome::NothingToRun:
            if (op.shown() == shown_before) return Refuse(op, "Nothing to run: every test item is off.");
            return ExitRefused;
        case run::StartOutcome::NotPressed:
        case run::StartOutcome::Refused:
            break;
    }
    return ExitRefused;
}

// Where an interrupt goes: the station while it is up (a close posted to its UI loop).
struct CloseTarget {
    std::mutex mutex;
    Station* station = nullptr;

    void request_close() {
        std::lock_guard lock(mutex);
        if (station != nullptr) station->RequestClose();
    }
    void set(Station* s) {
        std::lock_guard lock(mutex);
        station = s;
    }
};

int PressRd(run::MainForm& form, StreamOperator& op, run::EventLoop& loop, const Options& options,
            bool& print_list) {
    if (form.Locked())
        return Refuse(op, "The \"RD\" page is locked: the settings pages are behind \"RD Version\".");
    form.ChooseRd(options.rd == RdChoice::Get   ? run::RdAction::GetTable
                  : options.rd == RdChoice::Put ? run::RdAction::PutTable
                                                : run::RdAction::Rebuild,
                  options.close_after_rebuild);
    return PressStart(form, op, loop, print_list);
}

int DetectFlash(run::MainForm& form, StreamOperator& op, const Options& options, std::ostream& out) {
    if (!form.form().FlashAutoDetectBtn.Visible)
        return Refuse(op, "\"Auto Detect\" is not offered: GDP.bin is missing or older than 080924.");
    if (form.Locked()) return Refuse(op, "\"Auto Detect\" is locked: the settings pages are behind \"RD Version\".");
    const auto result = form.FlashAutoDetectBtnClick();
    if (!result) return ExitDriveFailed;
    // The "Flash Auto Detect Result" dialog.
    if (options.json)
        PrintFlashDetectJson(result->VendorEdit, result->TypeEdit, result->ChnnelBankEdit, result->DrvCurrentEdit,
                             out);
    else
        out << "Flash Auto Detect Result\n"
            << "Vendor : " << result->VendorEdit << '\n'
            << "Type : " << result->TypeEdit << '\n'
            << "Channel / Bank : " << result->ChnnelBankEdit << '\n'
            << "Drive Current : " << result->DrvCurrentEdit << '\n';
    return ExitOk;
}

int KeyFile(run::MainForm& form, StreamOperator& op) {
    auto& model = form.form();
    if (!model.BnKeyFile.Visible)
        return Refuse(op, "\"KeyFiles\" is not offered: EncryptionEnable is 0 in the settings.");
    if (form.Locked()) return Refuse(op, "\"KeyFiles\" is locked: the settings pages are behind \"RD Version\".");
    return model.BnKeyFileClick(settings::DefaultRandomSource()) ? ExitOk : ExitDriveFailed;
}

int SaveIni(run::MainForm& form, StreamOperator& op, const Options& options) {
    if (form.Locked()) return Refuse(op, "\"Save INI\" is locked: the settings pages are behind \"RD Version\".");
    // "Unable to write to ..." was told.
    return form.SaveIniAs(AbsoluteFromCommandLine(options.save_ini_file)) ? ExitOk : ExitDriveFailed;
}

// The action of the command line on the started station; the exit status so far.
int RunAction(run::MainForm& form, run::EventLoop& loop, StreamOperator& op, Flavor flavor, const Options& options,
              std::ostream& out, bool& print_list) {
    auto& model = form.form();
    switch (options.action) {
        case Action::None:
        case Action::LineYield:
        case Action::Yield:
            return ExitOk;
        case Action::Refresh:
            form.RefreshBtnClick();
            loop.process_pending();
            print_list = true;
            return ExitOk;
        case Action::Start:
            model.SetChecked(model.EraseChk, options.erase_early_bad);
            model.SetChecked(model.RepairUsedChkBox, options.repair_used);
            model.SetChecked(model.RecoverChkBox, options.recover_code_block);
            return PressStart(form, op, loop, print_list);
        case Action::Rd:
            return PressRd(form, op, loop, options, print_list);
        case Action::DetectFlash:
            return DetectFlash(form, op, options, out);
        case Action::KeyFile:
            return KeyFile(form, op);
        case Action::Watch:
            return Watch(form, loop, op, flavor, options, out);
        case Action::SaveIni:
            return SaveIni(form, op, options);
    }
    return ExitOk;
}

// The exit status once the action is done: an interrupt, records that did not land and
// the window's exit have the last word.
int FinalStatus(run::MainForm& form, Station& station, StreamOperator& op, const Options& options, int status,
                bool interrupted) {
    // Ctrl-C is how a watch ends; elsewhere it stopped what was going on.
    if (interrupted && options.action != Action::Watch) {
        op.show_message("Interrupted: the window was closed; running drives were stopped and are not logged.");
        status = ExitInterrupted;
    }
    // A run whose records did not land must not look like a good run.
    if (!form.records_errors().empty()) status = ExitRecordsNotWritten;
    // "Rebuild O.K., Close the AP" or an interrupt closed the window; either way the
    // program ends as the window's destruction does.
    if (!station.Exit()) status = ExitRecordsNotWritten;
    if (station.cdb_trace_failed() && (status == ExitOk || status == ExitDriveFailed)) status = ExitRecordsNotWritten;
    return status;
}

}  // namespace

int RunHeadless(const Options& options, Flavor flavor, const char* argv0, std::ostream& out, std::ostream& err,
                bool watch_interrupts) {
    // Before any other thread starts, so that only the watcher hears the signals.
    CloseTarget close_target;
    std::unique_ptr<InterruptWatcher> interrupts;
    if (watch_interrupts)
        interrupts = std::make_unique<InterruptWatcher>([&close_target] { close_target.request_close(); });

    SharedLineSink err_lines(err);  // operator messages and trace lines, whole lines each
    StreamOperator op(err_lines);

    const StationOptions station_options = StationOptionsFrom(options, flavor, argv0);
    if (options.action == Action::LineYield)
        return PrintLineYield(station_options.home, flavor, options.json, options.by_port, out, op);
    if (options.action == Action::Yield)
        return PrintRecordYield(station_options.home, flavor, options.json, options.by_port, out, op);
    auto station = Station::Open(station_options, op, err_lines);
    if (!station) return ExitStartupFailed;

    run::EventLoop loop(station->clock());
    // The form goes before the loop it uses, however this function is left.
    struct ExitFirst {
        Station& station;
        ~ExitFirst() { station.Exit(); }
    } exit_first{*station};
    struct Detach {
        CloseTarget& target;
        ~Detach() { target.set(nullptr); }
    } detach{close_target};
    if (!station->Start(loop)) return ExitStartupFailed;
    close_target.set(station.get());
    if (interrupts && interrupts->interrupted()) station->RequestClose();  // before it could be posted
    run::MainForm& form = station->form();

    bool print_list = false;
    int status = ExitStartupFailed;
    // "Load INI" before the action; refused, it changed nothing and no action runs.
    if (!options.load_ini_file || form.LoadIniFrom(AbsoluteFromCommandLine(*options.load_ini_file)))
        status = RunAction(form, loop, op, flavor, options, out, print_list);
    if (print_list) PrintList(form, flavor, options, status, out);

    close_target.set(nullptr);
    return FinalStatus(form, *station, op, options, status, interrupts && interrupts->interrupted());
}

int program_main(int argc, char** argv, Flavor flavor) {
    auto parsed = ParseCommandLine(argc, argv, flavor, std::cout, std::cerr);
    if (!parsed.options) return parsed.exit_status;
    const Options& options = *parsed.options;
    try {
        if (options.make_demo_station) {
            std::string error;
            if (!sim::MakeDemoStation(*options.make_demo_station, flavor, error)) {
                std::cerr << ProgramName(flavor) << ": " << error << '\n';
                return ExitStartupFailed;
            }
            return ExitOk;
        }
        return RunHeadless(options, flavor, argc > 0 ? argv[0] : nullptr, std::cout, std::cerr, true);
    } catch (const std::exception& e) {
        // What escapes is shown as the application's standard error display does, and the
        // program ends.
        std::cerr << ProgramName(flavor) << ": " << e.what() << '\n';
        return ExitStartupFailed;
    }
}

}  // namespace stampline::app
