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
#include "app/platform_host.h"
#include "app/result_report.h"
#include "app/slot_trace.h"
#include "app/stream_operator.h"
#include "device/cdb_trace.h"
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
        case Action::LineYield: return "line-yield";
    }
    return "";
}

// The port traces: with --verbose each port's lines go to standard error prefixed by its
// slot; otherwise they are dropped, as a window application shows none of them.
class PortTraces {
public:
    PortTraces(bool verbose, SharedLineSink& sink) : sink_(sink) {
        if (!verbose) return;
        station_ = std::make_unique<SlotPrefixTrace>(sink_, 0);
        for (int slot = 0; slot < SlotCount; ++slot)
            ports_[static_cast<std::size_t>(slot)] = std::make_unique<SlotPrefixTrace>(sink_, slot + 1);
    }
    Trace& get(int slot) {
        if (!station_) return null_;
        if (slot < 0 || slot >= SlotCount) return *station_;
        return *ports_[static_cast<std::size_t>(slot)];
    }

private:
    SharedLineSink& sink_;
    NullTrace null_;
    std::unique_ptr<SlotPrefixTrace> station_;
    std::array<std::unique_ptr<SlotPrefixTrace>, SlotCount> ports_;
};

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
        report.rows.push_back(std::move(row));
    }
    report.number_of_pass = form.form().ini.NumberOfPass;
    report.total_test_count = form.form().ini.TotalTestCount;
    report.overall_progress = form.list().overall_progress();
    report.exit_status = exit_status;
    return report;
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
            return op.last_text() == "Get Def. Table O.K." || op.last_text() == "Put Def. Table O.K."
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

// Where an interrupt goes: a close posted to the UI thread while the window exists.
struct CloseTarget {
    std::mutex mutex;
    run::EventLoop* loop = nullptr;
    run::MainForm* form = nullptr;

    void request_close() {
        std::lock_guard lock(mutex);
        if (loop == nullptr) return;
        run::MainForm* target = form;
        loop->post([target] { target->Close(); });
    }
    void set(run::EventLoop* l, run::MainForm* f) {
        std::lock_guard lock(mutex);
        loop = l;
        form = f;
    }
};

}  // namespace

int RunHeadless(const Options& options, Flavor flavor, const char* argv0, std::ostream& out, std::ostream& err,
                bool watch_interrupts) {
    // Before any other thread starts, so that only the watcher hears the signals.
    CloseTarget close_target;
    std::unique_ptr<InterruptWatcher> interrupts;
    if (watch_interrupts)
        interrupts = std::make_unique<InterruptWatcher>([&close_target] { close_target.request_close(); });

    const auto home = ResolveHome(options.home, argv0);
    SharedLineSink err_lines(err);  // operator messages and trace lines, whole lines each
    StreamOperator op(err_lines);

    // A mistyped --home must not leave a new folder tree behind: the settings load would
    // create the log folder, and with it every folder above it that is missing.
    {
        std::error_code ec;
        if (!std::filesystem::is_directory(home, ec)) {
            op.show_message("The station's home folder " + home.string() + " does not exist.");
            return ExitStartupFailed;
        }
    }

    if (options.action == Action::LineYield) return PrintLineYield(home, flavor, options.json, out, op);
    // A station whose home folder holds "Line.ini" works on the production line.
    std::unique_ptr<line::LineStation> line_station;
    if (!OpenLineStation(home, op, line_station)) return ExitStartupFailed;

    std::unique_ptr<PlatformHost> host;
    if (options.simulate) {
        std::string error;
        host = MakeSimulatedHost(AbsoluteFromCommandLine(options.simulate->string()), options.time_scale, error);
        if (!host) {
            op.show_message("Cannot open the station " + options.simulate->string() + ": " + error);
            return ExitStartupFailed;
        }
    } else {
        host = MakeLinuxHost();
    }
    Platform& platform = host->platform();

    std::unique_ptr<device::CdbTraceFile> cdb;
    if (options.cdb_trace) {
        cdb = std::make_unique<device::CdbTraceFile>(options.cdb_trace->string());
        if (!cdb->is_open()) {
            op.show_message("Cannot open the command-block trace " + options.cdb_trace->string() + ": " +
                            cdb->error());
            return ExitStartupFailed;
        }
    }
    PortTraces traces(options.verbose, err_lines);
    run::EventLoop loop(*platform.clock);

    run::MainFormConfig config;
    config.flavor = flavor;
    config.home = home;
    config.platform = &platform;
    config.op = &op;
    config.ui = &loop;
    config.port_trace = [&traces](int slot) -> Trace& { return traces.get(slot); };
    config.cdb_trace = cdb.get();
    config.legacy_boot_record = host->legacy_boot_record();
    config.serial_source = line_station.get();
    config.record_sink = line_station.get();

    auto form = std::make_unique<run::MainForm>(config);
    if (!form->started()) return ExitStartupFailed;
    close_target.set(&loop, form.get());
    struct Detach {
        CloseTarget& target;
        ~Detach() { target.set(nullptr, nullptr); }
    } detach{close_target};
    form->FormShow();
    loop.process_pending();

    auto& model = form->form();
    using Page = settings::MainFormModel::PageIndex;
    int status = ExitOk;
    bool print_list = false;
    switch (options.action) {
        case Action::None:
        case Action::LineYield:
            break;
        case Action::Refresh:
            form->RefreshBtnClick();
            loop.process_pending();
            print_list = true;
            break;
        case Action::Start:
            model.SetChecked(model.EraseChk, options.erase_early_bad);
            model.SetChecked(model.RepairUsedChkBox, options.repair_used);
            model.SetChecked(model.RecoverChkBox, options.recover_code_block);
            status = PressStart(*form, op, loop, print_list);
            break;
        case Action::Rd:
            if (!model.Pages[Page::RDPage].Enabled) {
                status = Refuse(op, "The \"RD\" page is locked: the settings pages are behind \"RD Version\".");
                break;
            }
            form->ChooseRd(options.rd == RdChoice::Get   ? run::RdAction::GetTable
                           : options.rd == RdChoice::Put ? run::RdAction::PutTable
                                                         : run::RdAction::Rebuild,
                           options.close_after_rebuild);
            status = PressStart(*form, op, loop, print_list);
            break;
        case Action::DetectFlash: {
            if (!model.FlashAutoDetectBtn.Visible) {
                status = Refuse(op, "\"Auto Detect\" is not offered: GDP.bin is missing or older than 080924.");
                break;
            }
            if (!model.Pages[Page::FlashSettingPage].Enabled) {
                status = Refuse(op, "\"Auto Detect\" is locked: the settings pages are behind \"RD Version\".");
                break;
            }
            const auto result = form->FlashAutoDetectBtnClick();
            if (!result) {
                status = ExitDriveFailed;
                break;
            }
            // The "Flash Auto Detect Result" dialog.
            if (options.json)
                PrintFlashDetectJson(result->VendorEdit, result->TypeEdit, result->ChnnelBankEdit,
                                     result->DrvCurrentEdit, out);
            else
                out << "Flash Auto Detect Result\n"
                    << "Vendor : " << result->VendorEdit << '\n'
                    << "Type : " << result->TypeEdit << '\n'
                    << "Channel / Bank : " << result->ChnnelBankEdit << '\n'
                    << "Drive Current : " << result->DrvCurrentEdit << '\n';
            break;
        }
        case Action::KeyFile: {
            if (!model.BnKeyFile.Visible) {
                status = Refuse(op, "\"KeyFiles\" is not offered: EncryptionEnable is 0 in the settings.");
                break;
            }
            if (!model.Pages[Page::DeviceSettingPage].Enabled) {
                status = Refuse(op, "\"KeyFiles\" is locked: the settings pages are behind \"RD Version\".");
                break;
            }
            status = model.BnKeyFileClick(settings::DefaultRandomSource()) ? ExitOk : ExitDriveFailed;
            break;
        }
        case Action::SaveIni: {
            if (!model.INISaveBtn.Enabled) {
                status = Refuse(op, "\"Save INI\" is locked: the settings pages are behind \"RD Version\".");
                break;
            }
            const int shown_before = op.shown();
            form->SaveIniAs(AbsoluteFromCommandLine(options.save_ini_file));
            if (op.shown() != shown_before) status = ExitDriveFailed;  // "Unable to write to ..."
            break;
        }
    }

    if (print_list) {
        const auto report = MakeReport(*form, flavor, options, status);
        if (options.json)
            PrintListJson(report, out);
        else
            PrintListText(report, out);
    }

    close_target.set(nullptr, nullptr);
    if (interrupts && interrupts->interrupted()) {
        op.show_message("Interrupted: the window was closed; running drives were stopped and are not logged.");
        if (status == ExitOk) status = ExitDriveFailed;
    }
    // A run whose records did not land must not look like a good run.
    if (!form->records_errors().empty()) status = ExitRecordsNotWritten;
    // "Rebuild O.K., Close the AP" or an interrupt closed the window; either way the
    // program ends as the window's destruction does.
    if (!form->Exit()) status = ExitRecordsNotWritten;
    form.reset();
    if (cdb && !cdb->error().empty()) {
        op.show_message("Cannot write the command-block trace " + options.cdb_trace->string() + ": " + cdb->error());
        if (status == ExitOk) status = ExitDriveFailed;
    }
    return status;
}

int program_main(int argc, char** argv, Flavor flavor) {
    auto parsed = ParseCommandLine(argc, argv, flavor, std::cout, std::cerr);
    if (!parsed.options) return parsed.exit_status;
    const Options& options = *parsed.options;
    try {
        if (options.make_demo_station) {
            std::string error;
            if (!MakeDemoStation(*options.make_demo_station, flavor, error)) {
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
