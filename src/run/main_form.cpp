#include "run/main_form.h"

#include <system_error>
#include <vector>

#include "device/commands.h"
#include "device/transport.h"
#include "platform/thread_priority.h"
#include "run/production_steps.h"
#include "device/discovery.h"
#include "settings/settings_record.h"
#include "steps/defect_table.h"
#include "steps/error_reports.h"
#include "steps/flash_detect.h"
#include "steps/flash_steps.h"
#include "steps/firmware_download.h"
#include "steps/test_program.h"
#include "platform/record_file.h"

namespace stampline::run {

namespace {

constexpr const char* kNoDiskMessage = "Please Make sure the Connection devices Number!";
constexpr const char* kCountMessage = "Please Make sure the Connection devices Number!!";
constexpr const char* kNoBinFileMessage = "At lease one bin file needed!";
constexpr const char* kCantOpenPrefix = "Can't open: ";
constexpr const char* kRemapMessage = "Maximum of Defect Ratio is 6% when remap enable";
constexpr const char* kRebuildCloseMessage = "Rebuild O.K., Close the AP";
constexpr const char* kMissingFilePrefix = "<WARNING> Can't find file : ";
constexpr const char* kResetYieldQuestion = "Reset the yield counters (Pass/Total) to 0?";
constexpr std::int32_t kMaxDefPercentageWithRemap = 60;
constexpr std::chrono::milliseconds kDefaultTimeOut{300000};

void ClearStatuses(PortRecord& p) {
    p.ModuleStatus = p.PreFormatStatus = p.DownloadStatus = p.SataStatus = p.FlashStatus = p.RwStatus =
        p.FormatStatus = StepStatus::NotRun;
    p.Overall = 0;
}

// "Unable to write to <path>: <reason>" -> "<path>: <reason>".
std::string FileOfWriteError(const std::string& message) {
    constexpr std::string_view prefix = "Unable to write to ";
    return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
}

// Why an image cannot be loaded into a drive, or empty when it can: a folder, a file that
// cannot be read, an empty file, or one larger than the image area (which the drive would
// get cut short).
std::string ImageProblem(const std::filesystem::path& file, std::uint64_t max_bytes) {
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(file, ec);
    if (regular) {
        const auto size = std::filesystem::file_size(file, ec);
        if (!ec && size == 0) return "the file is empty";
        if (!ec && size > max_bytes) return "not an image: larger than " + std::to_string(max_bytes) + " bytes";
    }
    std::string bytes;
    const FileResult read = ReadFile(file, bytes, max_bytes);
    if (!read) return read.reason;
    if (bytes.empty()) return "the file is empty";
    return {};
}

}  // namespace

MainForm::MainForm(MainFormConfig config)
    : config_(std::move(config)), platform_(*config_.platform), op_(*config_.op), ui_(*config_.ui) {
    serial_source_ = config_.serial_source != nullptr ? config_.serial_source : &standalone_serials_;
    record_sink_ = config_.record_sink != nullptr ? config_.record_sink : &local_records_;
    if (!config_.port_trace) config_.port_trace = [](int) -> Trace& { return default_trace(); };
    if (!config_.steps_factory)
        config_.steps_factory = MakeProductionSteps(ProductionStepsConfig{
            config_.flavor, &platform_, &run_params_, &format_retry_budget_, config_.cdb_trace, config_.port_trace});
    transport_ = std::make_unique<device::Transport>(*platform_.scsi, config_.flavor, config_.cdb_trace);

    // The window's lists depend on the image stamps, so they are read before it is built.
    const auto& home = config_.home;
    form_ = std::make_unique<settings::MainFormModel>(config_.flavor, home, settings::ReadImageStamps(home), op_);

    // One station per home: a second one would hand out the same serial numbers and
    // write the same records. Refused, it scans nothing and saves nothing.
    if (platform_.home_locks != nullptr) {
        HomeLockResult taken = platform_.home_locks->Acquire(home);
        if (!taken.lock) {
            op_.message_box(HomeLockRefusal(home, taken), "Error");
            return;
        }
        home_lock_ = std::move(taken.lock);
    }
    if (config_.flavor == Flavor::Usb) tracef(trace_for(-1), "USB PATH\n");

    title_ = "Vantrel K8x " + std::string(flavor_word(config_.flavor)) + " M.P. Tool " + kToolVersion + " ";

    required_files_ok_ = true;
    for (const char* name : {settings::kSataTestImageFile, settings::kTestImageFile}) {
        const auto path = home / name;
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            op_.show_message(kMissingFilePrefix + path.string());
            required_files_ok_ = false;
        }
    }

    ports_.assign(PortRecords{});
    RefreshDeviceList(true, false);

    bool loaded = false;
    try {
        loaded = settings::LoadSettings(*form_, form_->SettingsFile);
    } catch (const std::exception& e) {
        // "Cannot create log directory." and the flash list's conversion error.
        op_.message_box(e.what(), "Error");
        loaded = false;
    }
    if (!loaded) return;

    progress_bar_visible_ = false;
    wait_panel_visible_ = false;
    SetOverallProgress(0);

    const auto log_folder = home / settings::kLogFolderName;
    std::error_code ec;
    std::filesystem::create_directories(log_folder, ec);
    if (!std::filesystem::is_directory(log_folder, ec)) {
        op_.message_box("Cannot create log directory.", "Error");
        return;
    }
    log_ = std::make_unique<ProductionLog>(log_folder, platform_.clock->local_time());
    log_->ChooseFile();

    form_->RDCheckClick();
    run_in_progress_ = false;
    started_ = true;
}

MainForm::~MainForm() {
    if (notifications_registered_) platform_.notifications->Unregister();
    for (int slot = 0; slot < SlotCount; ++slot)
        if (workers_[static_cast<std::size_t>(slot)].running) StopWorker(slot, false);
    JoinWorkers();
    Exit();
    // Messages still queued for this window find it gone; its timers die with it.
    alive_.reset();
    for (int id = PortTimerId(0); id <= RefreshTimerId; ++id) ui_.kill_timer(id);
}

void MainForm::post(std::function<void()> message) {
    ui_.post([alive = std::weak_ptr<int>(alive_), message = std::move(message)] {
        if (alive.lock()) message();
    });
}

Trace& MainForm::trace_for(int slot) { return config_.port_trace(slot); }

void MainForm::FormShow(const std::optional<settings::SerialDialogResult>& dialog) { form_->FormShow(dialog); }

std::string MainForm::YieldEditText() const { return YieldText(form_->ini.NumberOfPass, form_->ini.TotalTestCount); }

bool MainForm::ResetYieldBtnClick() {
    if (!op_.ask_yes_no(kResetYieldQuestion, "Confirm")) return false;
    form_->ini.TotalTestCount = 0;
    form_->ini.NumberOfPass = 0;
    Changed();
    return true;
}

void MainForm::SetOverallProgress(int value) {
    list_.set_overall_progress(value);
    Changed();
}

void MainForm::Changed() {
    ++revision_;
    if (observer_) observer_();
}

void MainForm::OffUiThread(const std::function<void(StopToken)>& work) {
    busy_ = true;
    Changed();
    // The helper's last message: every message it posted before has run by then.
    bool done = false;
    ui_work_ = StoppableThread([this, &work, &done](StopToken stop) {
        work(stop);
        ui_.post([&done] { done = true; });
    });
    ui_.run_until([&done] { return done; });
    ui_work_.join();
    busy_ = false;
    Changed();
}

// ---- refresh and device notifications ----

void MainForm::RefreshDeviceList(bool initial, bool confirm) {
    execute_enabled_ = false;
    device::RefreshOptions options;
    options.initial = initial;
    options.confirm = confirm;
    options.startup_checks_ok = required_files_ok_;
    options.ConnectDevNum = form_ ? form_->ini.ConnectDevNum : 0;
    const PortRecords before = ports_.snapshot();
    const auto apply = [this, before](PortRecords records, const device::MatchCounts& counts) {
        KeepHeldRows(records, before);
        ports_.assign(records);
        present_count_ = counts.PresentCount;
        identified_count_ = counts.IdentifiedCount;
        list_.set_overall_progress(0);
        post([this] { OnPortRefresh(); });
    };
    PortRecords records = ports_.snapshot();
    device::RefreshResult result;
    if (initial) {
        // Start-up: the window is not shown yet.
        options.on_refreshed = apply;
        device::DeviceScanner scanner(platform_, *transport_, trace_for(-1));
        result = scanner.RefreshDeviceList(records, options);
    } else {
        // Each scan's table reaches the UI thread as a message, in order.
        options.on_refreshed = [this, apply](const PortRecords& table, const device::MatchCounts& counts) {
            ui_.post([apply, table, counts] { apply(table, counts); });
        };
        OffUiThread([&](StopToken stop) {
            options.stop = stop;
            device::DeviceScanner scanner(platform_, *transport_, trace_for(-1));
            result = scanner.RefreshDeviceList(records, options);
        });
    }
    KeepHeldRows(records, before);
    ports_.assign(records);
    if (result.disks == 0) identified_count_ = 0;
    execute_enabled_ = result.start_enabled;
    ++refresh_count_;
    Changed();
}

void MainForm::KeepHeldRows(PortRecords& records, const PortRecords& before) const {
    for (std::size_t slot = 0; slot < records.size(); ++slot)
        if (held_rows_[slot]) records[slot] = before[slot];
}

void MainForm::RefreshBtnClick() {
    if (run_in_progress_ || busy_) return;  // the table belongs to the workers until the run ends
    held_rows_ = {};  // the operator acts: the last run's rows give way to what is plugged now
    SetOverallProgress(0);
    progress_bar_visible_ = false;
    RefreshDeviceList(false, false);
}

void MainForm::ConnectionChkCmboxChange(int index) {
    form_->ConnectionChkCmbox.ItemIndex = index;
    form_->ini.ConnectDevNum = index;
    RefreshBtnClick();
}

void MainForm::OnDeviceChange(DeviceEvent event, int device_type) {
    if (event == DeviceEvent::Other || device_type != DeviceInterfaceType) return;
    if (run_in_progress_) {
        // The table belongs to the run; the drives are rescanned once it has ended.
        device_change_during_run_ = true;
        return;
    }
    execute_enabled_ = false;
    ui_.kill_timer(RefreshTimerId);
    ui_.start_timer(RefreshTimerId, event == DeviceEvent::Arrival ? ArrivalRefreshDelay : RemovalRefreshDelay,
                    [this] { OnRefreshTimer(); });
    Changed();
}

bool MainForm::RegisterDeviceNotifications() {
    if (platform_.notifications == nullptr || notifications_registered_) return notifications_registered_;
    notifications_registered_ = platform_.notifications->Register(
        ui_, [this](const DeviceNotification& n) { OnDeviceChange(n.event, n.device_type); });
    return notifications_registered_;
}

void MainForm::OnRefreshTimer() {
    ui_.kill_timer(RefreshTimerId);
    if (run_in_progress_) return;
    if (busy_) {
        // Other drive work is going on: the refresh follows once it is done.
        ui_.start_timer(RefreshTimerId, RemovalRefreshDelay, [this] { OnRefreshTimer(); });
        return;
    }
    RefreshDeviceList(false, true);
}

// ---- the result list ----

void MainForm::OnPortRefresh() {
    YieldCounters yield{form_->ini.TotalTestCount, form_->ini.NumberOfPass};
    list_.Refresh(ports_, identified_count_, yield);
    form_->ini.TotalTestCount = yield.TotalTestCount;
    form_->ini.NumberOfPass = yield.NumberOfPass;
    Changed();
}

void MainForm::PortRefresh(int) {
    // The list is rebuilt whole from the table, so refreshes still queued behind one not
    // yet run add nothing: twelve busy workers cannot bury the UI thread in rebuilds.
    if (port_refresh_queued_.exchange(true)) return;
    post([this] {
        port_refresh_queued_ = false;
        OnPortRefresh();
    });
}

void MainForm::PortEnded(int slot) {
    workers_[static_cast<std::size_t>(slot)].running = false;
    post([this, slot] {
        ui_.kill_timer(PortTimerId(slot));
        OnPortRefresh();
    });
}

// ---- stopping workers ----

void MainForm::StopWorker(int slot, bool mark_timed_out) {
    const TestItems items = items_;
    ports_.revoke_unless_finished(slot, [&](PortRecord& p) {
        if (mark_timed_out) MarkTimedOut(p, items);
    });
    workers_[static_cast<std::size_t>(slot)].thread.request_stop();
}

void MainForm::JoinWorkers() {
    for (auto& w : workers_)
        if (w.thread.joinable()) w.thread.join();
}

void MainForm::OnPortTimer(int timer_id) {
    ui_.kill_timer(timer_id);
    const int slot = timer_id - 1;
    if (slot < 0 || slot >= SlotCount || !workers_[static_cast<std::size_t>(slot)].running) return;
    StopWorker(slot, true);
    post([this] { OnPortRefresh(); });
}

bool MainForm::CloseQuery() {
    int running = 0;
    for (const auto& worker : workers_)
        if (worker.running) ++running;
    if (running > 0 &&
        !op_.ask_yes_no(std::to_string(running) + " drives are still running. Stop them and close?", "Confirm"))
        return false;
    Close();
    return true;
}

void MainForm::Close() {
    // Called again while the run winds down (a window repeats it after each redraw), it
    // signals a change only when it stopped something: a redraw answered by a change
    // signal would otherwise start the next redraw, for ever.
    bool changed = !close_requested_;
    for (int slot = 0; slot < SlotCount; ++slot) {
        auto& worker = workers_[static_cast<std::size_t>(slot)];
        if (!worker.running) continue;
        closing_run_ = true;
        if (worker.thread.get_token().stop_requested()) continue;  // stopped before
        ui_.kill_timer(PortTimerId(slot));
        StopWorker(slot, false);
        changed = true;
    }
    // Drive work of the UI thread ends at its next command or wait.
    ui_work_.request_stop();
    close_requested_ = true;
    if (changed) Changed();
}

bool MainForm::SaveSettingsTo(const std::string& file_name) {
    const auto& form = *form_;
    const std::string error = settings::WriteSettingsKeys(settings::ResolveInHome(config_.home, file_name), form.ini,
                                                          config_.flavor);
    if (error.empty()) return true;
    op_.message_box(error, "Error");
    records_errors_.push_back(FileOfWriteError(error));
    return false;
}

bool MainForm::SaveSettingsForNextStart() {
    const std::string settings_file = form_->SettingsFile.string();
    bool ok = SaveSettingsTo(settings_file);
    if (settings_file.find(settings::kSettingsFileName) == std::string::npos)
        ok = SaveSettingsTo(settings::kSettingsFileName) && ok;
    return ok;
}

bool MainForm::Exit() {
    if (exited_ || !started_) return true;
    exited_ = true;
    records_errors_.clear();
    settings::CollectSettings(*form_);
    bool ok = SaveSettingsForNextStart();
    std::string error;
    if (!SaveYieldCounters(config_.home / settings::kLogFolderName,
                           YieldCounters{form_->ini.TotalTestCount, form_->ini.NumberOfPass}, &error)) {
        op_.message_box(error, "Error");
        records_errors_.push_back(FileOfWriteError(error));
        ok = false;
    }
    record_sink_->Flush(op_);
    return ok;
}

namespace {
constexpr const char* kIniFilter = "EEPROM INI file(*.ini)|*.ini";
}

bool MainForm::INISaveBtnClick() {
    settings::CollectSettings(*form_);
    const auto chosen = op_.save_file("", kIniFilter, config_.home.string());
    if (!chosen) return false;
    return SaveIniAs(*chosen);
}

bool MainForm::SaveIniAs(const std::string& file) {
    const bool saved = form_->SaveIniAs(file);
    Changed();
    return saved;
}

bool MainForm::INILoadBtnClick() {
    const auto chosen = op_.open_file("", kIniFilter, config_.home.string());
    if (!chosen) return false;
    return LoadIniFrom(*chosen);
}

bool MainForm::LoadIniFrom(const std::string& file) {
    bool loaded = false;
    try {
        loaded = form_->LoadIniFrom(file);
    } catch (const std::exception& e) {
        // Shown as the application shows an error that escapes a handler; the window stays.
        op_.message_box(e.what(), "Error");
        loaded = false;
    }
    Changed();
    return loaded;
}

// ---- the dialogs opened from the list ----

std::vector<std::string> MainForm::ErrorReportLines(int slot) const {
    if (slot < 0 || slot >= SlotCount) return {};
    const PortRecord record = ports_.snapshot(slot);
    const auto code = static_cast<int>(record.Result);
    if (code < 1 || static_cast<std::size_t>(code) > ReportBufferCount)
        return steps::ErrorReportLines(record, {}, report_params_);
    const ReportBuffer report = ports_.report(slot, static_cast<std::size_t>(code - 1));
    return steps::ErrorReportLines(record, std::span<const std::uint8_t>(report.data(), steps::StoredReportSize),
                                   report_params_);
}

std::string MainForm::DriveLossText(int slot) const {
    if (slot < 0 || slot >= SlotCount) return {};
    return steps::DriveLossText(ports_.snapshot(slot));
}

std::optional<device::DeviceInformation> MainForm::DeviceInformation(int slot) {
    if (slot < 0 || slot >= SlotCount || run_in_progress_ || busy_) return std::nullopt;
    const PortRecord record = ports_.snapshot(slot);
    if (!record.Present || record.DevicePath.empty()) return std::nullopt;
    device::DeviceInformation info;
    OffUiThread([&](StopToken stop) {
        device::Controller ctl(*transport_, *platform_.clock, trace_for(-1), stop);
        device::DeviceScanner scanner(platform_, *transport_, trace_for(-1));
        info = device::ReadDeviceInformation(ctl, scanner, record.DevicePath);
    });
    return info;
}

// ---- flash auto-detect ----

std::optional<MainForm::FlashInfoTexts> MainForm::Shape1MouseDown() {
    if (flash_detected_) return std::nullopt;
    const auto answer = op_.input_box("Please Input the Password", "Password", "", true);
    if (!answer || !form_->LockPassword.Matches(*answer)) {
        op_.show_message("Password Fail!");
        return std::nullopt;
    }
    return FlashAutoDetectBtnClick();
}

std::optional<MainForm::FlashInfoTexts> MainForm::FlashAutoDetectBtnClick() {
    auto& form = *form_;
    if (identified_count_ == 0) {
        op_.show_message("No connected device for detecting!!");
        return std::nullopt;
    }
    if (busy_ || run_in_progress_) return std::nullopt;
    std::optional<steps::DetectedFlash> found;
    for (int slot = 0; slot < SlotCount && !found; ++slot) {
        const PortRecord record = ports_.snapshot(slot);
        if (!record.Identified) continue;
        const settings::FlashPart none{};
        const settings::FlashPart* named = form.flash.Part(form.flash.FindPart(form.ini.FlashName));
        steps::RunParameters run;
        run.download = steps::MakeDownloadParameters(form.ini, named ? *named : none);
        run.stamps = form.stamps;
        run.home = config_.home;
        const settings::FlashTables flash = form.flash;  // the helper reads its own copy
        OffUiThread([&](StopToken stop) {
            device::Controller ctl(*transport_, *platform_.clock, trace_for(slot), stop);
            std::vector<std::uint8_t> work(WorkBufferBytes);
            found = steps::DetectFlash(ctl, record.DevicePath, run, work, flash);
        });
        break;  // only the first identified drive is asked
    }
    if (!found) {
        op_.show_message("Not found, check you flash list!!");
        return std::nullopt;
    }
    auto& ini = form.ini;
    ini.FlashName = found->FlashName;
    ini.Channel = found->Channel;
    ini.Bank = found->Bank;
    ini.DrvCurrent = found->DrvCurrent;
    form.FlashVendorCmbx.ItemIndex = found->vendor;
    form.UpdateFlashList(nullptr);
    form.FlashCodeCmBx.ItemIndex = found->code_position;
    const auto position = [](const std::vector<std::int32_t>& values, std::int32_t value) {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (values[i] == value) return static_cast<int>(i);
        return -1;
    };
    form.FlashChanCmBx.ItemIndex = position(form.channel_choices, found->Channel);
    form.FlashBankCmBx.ItemIndex = position(form.bank_choices, found->Bank);
    form.DrvCurrentCmBx.ItemIndex = found->DrvCurrent;
    form.FlashInfoChange();
    if (std::string error; !steps::SaveDetectedFlash(config_.home, settings::kSettingsFileName, *found, &error))
        op_.message_box(error, "Error");
    ui_.process_pending();

    FlashInfoTexts texts;
    texts.VendorEdit = form.FlashVendorCmbx.Text();
    if (const settings::FlashPart* part = form.flash.Part(found->part))
        texts.TypeEdit = settings::FlashCodeItem(*part);
    texts.ChnnelBankEdit = std::to_string(found->Channel) + " / " + std::to_string(found->Bank);
    texts.DrvCurrentEdit = std::to_string(found->DrvCurrent * 2 + 2) + "mA";
    flash_detected_ = true;
    Changed();
    return texts;
}

// ---- START ----

void MainForm::ChooseRd(RdAction action, bool close_after_rebuild) {
    auto& form = *form_;
    form.ActivePage = settings::MainFormModel::RDPage;
    form.SelectRdAction(action == RdAction::GetTable   ? form.GetDefTabChk
                        : action == RdAction::PutTable ? form.PutDefTabChk
                                                       : form.ClaimNewChk);
    form.SetChecked(form.RebuildCloseChk, close_after_rebuild);
}

void MainForm::EnableAfterStart(bool execute_enabled) {
    run_in_progress_ = false;
    // The production lock holds across a run: START never opens the pages it keeps shut.
    form_->SetPagesEnabled(!form_->Locked());
    execute_enabled_ = execute_enabled;
    Changed();
}

bool MainForm::Locked() const { return form_->Locked(); }

void MainForm::RefuseStart(StartOutcome outcome, const std::string& message) {
    if (!message.empty()) op_.show_message(message);
    EnableAfterStart(true);
    last_start_ = outcome;
}

void MainForm::ExecuteBtnClick() {
    last_start_ = StartOutcome::NotPressed;
    if (!execute_enabled_ || run_in_progress_ || busy_) {
        last_start_ = StartOutcome::Disabled;
        return;
    }

    // The settings pages, the list and the buttons stay disabled for the whole run.
    execute_enabled_ = false;
    run_in_progress_ = true;
    held_rows_ = {};
    device_change_during_run_ = false;
    form_->SetPagesEnabled(false);
    Changed();

    settings::CollectSettings(*form_);
    RunRequest request = MakeRunRequest(*form_);
    request.options.LegacyBootRecord = config_.legacy_boot_record;
    if (!CheckStart(request)) return;

    records_errors_.clear();
    keep_start_enabled_ = false;
    const int result = ProductionRun(request);
    if (result == 0) last_start_ = StartOutcome::Refused;

    // A run refused because its serial numbers could not be stored has said so already.
    if (result == 1 || records_errors_.empty()) {
        settings::CollectSettings(*form_);
        SaveSettingsTo(form_->SettingsFile.string());
    }

    EnableAfterStart(result == 1 || keep_start_enabled_);
    RescanAfterRun();
}

// Drives plugged or pulled during the run show once it has ended: one rescan after the
// settling delay. The rows of the run's drives keep their results until the operator acts.
void MainForm::RescanAfterRun() {
    if (last_start_ == StartOutcome::Ran)
        for (int slot = 0; slot < SlotCount; ++slot)
            held_rows_[static_cast<std::size_t>(slot)] = ports_.snapshot(slot).Identified;
    if (!device_change_during_run_ || close_requested_) return;
    device_change_during_run_ = false;
    OnDeviceChange(DeviceEvent::Arrival, DeviceInterfaceType);
}

bool MainForm::CheckStart(const RunRequest& request) {
    // An engineering action writes to drives or files outside any run's checks: never
    // while the station is locked.
    if (request.locked && request.rd) {
        RefuseStart(StartOutcome::Refused, std::string("START refused: \"") + RdActionName(*request.rd) +
                                               "\" is an engineering action and the station is locked. Tick \"RD "
                                               "Version\" and give the password first.");
        return false;
    }
    if (CapacityMismatch(request)) {
        ports_.update_all([](PortRecord& p) {
            if (p.Present) ClearStatuses(p);
        });
        OnPortRefresh();
        RefuseStart(StartOutcome::Refused, settings::kCapacityMismatchMessage);
        return false;
    }
    if (request.rd) return CheckImages(request);
    if (!request.any_item()) {
        RefuseStart(StartOutcome::NothingToRun, "");
        return false;
    }
    if (request.settings.EnDownload) {
        if (request.images.count == 0) {
            RefuseStart(StartOutcome::Refused, kNoBinFileMessage);
            return false;
        }
        std::error_code ec;
        for (const auto* image : {&request.images.first, &request.images.second}) {
            if (image->empty() || std::filesystem::exists(*image, ec)) continue;
            RefuseStart(StartOutcome::Refused, kCantOpenPrefix + image->string());
            return false;
        }
    }
    return CheckImages(request);
}

bool MainForm::CapacityMismatch(const RunRequest& request) const {
    if (request.capacity_index < 1) return false;
    const settings::FlashPart part = request.selected_part.value_or(settings::FlashPart{});
    return !settings::CapacityMatches(part, request.settings.Channel, request.settings.Bank, request.capacity_index);
}

// Every image the run loads into a drive must be usable, or every drive would fail with a
// drive's code and no word about the file.
bool MainForm::CheckImages(const RunRequest& request) {
    std::vector<std::pair<std::filesystem::path, std::uint64_t>> images;
    if (!request.defect_table()) images.emplace_back(request.home / settings::kTestImageFile, steps::ProgramImageSize);
    images.emplace_back(request.home / settings::kSataTestImageFile, steps::ProgramImageSize);
    for (const auto& image : {request.images.first, request.images.second})
        if (!image.empty()) images.emplace_back(image, steps::FirmwareImageBytes);
    for (const auto& [image, max_bytes] : images) {
        const std::string problem = ImageProblem(image, max_bytes);
        if (problem.empty()) continue;
        RefuseStart(StartOutcome::Refused, kCantOpenPrefix + image.string() + ": " + problem);
        return false;
    }
    return true;
}

int MainForm::ProductionRun(const RunRequest& request) {
    if (!ScanForRun(request.settings.ConnectDevNum)) return 0;

    format_retry_budget_ = 5 * identified_count_;
    progress_bar_visible_ = true;
    SetOverallProgress(0);
    ui_.process_pending();

    items_ = request.items;
    SetRunParameters(request);
    auto& ini = form_->ini;
    if (ini.SerialNum.size() < 12) ini.SerialNum = PadSerial(ini.SerialNum);

    if (request.settings.RemapEnable && request.settings.DefPercentage > kMaxDefPercentageWithRemap) {
        op_.show_message(kRemapMessage);
        return 0;
    }

    if (request.defect_table()) {
        for (int slot = 0; slot < SlotCount; ++slot)
            if (ports_.snapshot(slot).Identified) {
                DefectTableTransfer(slot, request);
                break;
            }
        last_start_ = StartOutcome::TableTransfer;
        return 1;
    }

    list_.Clear();
    report_params_ = run_params_.download;
    ui_.process_pending();
    if (present_count_ > 0) {
        wait_panel_visible_ = true;
        wait_strip_.Start();
    }
    Changed();

    std::vector<int> slots;
    for (int slot = 0; slot < SlotCount && static_cast<int>(slots.size()) < identified_count_; ++slot)
        if (ports_.snapshot(slot).Identified) slots.push_back(slot);
    // The window closed while START was looking for the drives: no number is handed out and
    // no drive is started only to be stopped at once.
    if (close_requested_) {
        wait_panel_visible_ = false;
        return 0;
    }
    const RunRecipe recipe = MakeRunRecipe(config_.home, config_.flavor, request.settings, form_->SettingsFile);
    const auto serials = HandOutSerials(request, slots);
    if (!serials) return 0;

    StartWorkers(request, slots, *serials);
    WaitForWorkers();
    form_->SerialNumEdit.Text = ini.SerialNum;
    last_start_ = StartOutcome::Ran;
    if (closing_run_) return 1;  // the window is closing: the stopped run is not logged

    if (!RecordRun(recipe)) return 1;
    if (request.rebuild() && request.options.CloseAfterRebuild) CloseAfterGoodRebuild();
    return 1;
}

// The rescan and identification of START, off the UI thread like every drive work the
// window starts. False (the operator told) when there is no drive or not as many as
// "Connect Check" asks for.
bool MainForm::ScanForRun(int connect_dev_num) {
    PortRecords records{};
    int found = 0;
    device::MatchCounts counts;
    OffUiThread([&](StopToken) {
        device::DeviceScanner scanner(platform_, *transport_, trace_for(-1));
        std::vector<device::DiskRecord> disks;
        found = scanner.ScanDevices(records, disks);
        if (found != 0)
            counts = scanner.MatchPortsToDisks(records, std::span<device::DiskRecord>(disks),
                                               device::MatchVariant::Start);
    });
    ports_.assign(records);
    if (found == 0) {
        op_.show_message(kNoDiskMessage);
        return false;
    }
    present_count_ = counts.PresentCount;
    identified_count_ = counts.IdentifiedCount;
    // Disks the system uses are left out of the run; the operator is told which and why.
    if (const std::string in_use = InUseMessage(records); !in_use.empty()) op_.show_message(in_use);
    if (identified_count_ == 0 || (connect_dev_num != 0 && connect_dev_num != identified_count_)) {
        op_.show_message(kCountMessage);
        return false;
    }
    return true;
}

// The download parameters of the part named in the settings and the chip-enable map of
// the part the boxes select, read by every worker of the run.
void MainForm::SetRunParameters(const RunRequest& request) {
    run_params_ = steps::RunParameters{};
    run_params_.download = steps::MakeDownloadParameters(request.settings, request.named_part);
    run_params_.download.ImageCount = request.images.count == 2 ? 2 : 1;
    run_params_.download.FirstImage = request.images.first;
    run_params_.download.SecondImage = request.images.second;
    steps::ApplyFeatureRule(run_params_.download);
    run_params_.chip_enable_map = steps::BuildChipEnableMap(
        request.settings.Bank, request.selected_part.value_or(settings::FlashPart{}).CeCount);
    run_params_.stamps = request.stamps;
    run_params_.home = request.home;
}

// Every number of the run is handed out now, and on a stand-alone station the number
// after them stored, before the first drive gets one: a run killed at any later point
// leaves a gap, never a number that the next run hands out again.
std::optional<SerialBatch> MainForm::HandOutSerials(const RunRequest& request, const std::vector<int>& slots) {
    auto& ini = form_->ini;
    SerialRequest serial_request;
    serial_request.current = ini.SerialNum;
    serial_request.ModelNum = request.settings.ModelNum;
    serial_request.rules = request.serial_rules;
    serial_request.slots = slots;
    const SnReuseList reuse_before = reuse_;
    const std::string serial_before = ini.SerialNum;
    SerialBatch serials = serial_source_->HandOut(serial_request);
    if (!serials.ok || serials.numbers.size() != slots.size()) {
        wait_panel_visible_ = false;
        op_.message_box(serials.refusal, "Error");
        keep_start_enabled_ = true;
        return std::nullopt;
    }
    ini.SerialNum = serials.current_after_run;
    if (ini.SerialNum != serial_before && !SaveSettingsForNextStart()) {
        ini.SerialNum = serial_before;
        reuse_ = reuse_before;
        wait_panel_visible_ = false;
        op_.show_message("START refused: the next serial number could not be stored, so no drive gets one.");
        return std::nullopt;
    }
    return serials;
}

void MainForm::StartWorkers(const RunRequest& request, const std::vector<int>& slots, const SerialBatch& serials) {
    const auto time_out =
        request.settings.TimeOut > 0 ? std::chrono::milliseconds(request.settings.TimeOut) : kDefaultTimeOut;
    closing_run_ = false;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const int slot = slots[i];
        const std::string& number = serials.numbers[i];
        auto start = std::make_shared<WorkerStart>();
        start->Port = slot;
        start->RebuildMode = request.rebuild();
        start->items = request.items;
        start->options = request.options;
        start->Settings = request.settings;
        start->Settings.SerialNum = number;
        ports_.update(slot, [&](PortRecord& p) { p.SerialNumber = FitField(number, SerialNumberSize); });
        const SlotTicket ticket = ports_.issue(slot);
        auto steps = config_.steps_factory;
        auto& worker = workers_[static_cast<std::size_t>(slot)];
        if (worker.thread.joinable()) worker.thread.join();
        worker.running = true;
        worker.released = false;
        worker.thread = StoppableThread([this, start, ticket, steps](StopToken stop) {
            // Time-critical work: the worker asks for a higher priority first; refused, it
            // runs at normal priority.
            if (platform_.threads != nullptr) platform_.threads->RaiseCurrentThreadPriority();
            {
                auto drive = steps(start->Port, ports_.snapshot(start->Port), stop);
                RunPortWorker(*start, ports_, ticket, *drive, *platform_.clock, stop, *this);
            }
            // The drive's operations are released: START may join this thread without
            // holding up the UI thread.
            workers_[static_cast<std::size_t>(start->Port)].released = true;
            post([] {});
        });
        ui_.start_timer(PortTimerId(slot), time_out, [this, slot] { OnPortTimer(PortTimerId(slot)); });
    }
}

// Serves the UI loop until every worker of the run has ended.
void MainForm::WaitForWorkers() {
    ui_.run_until([this] {
        for (const auto& w : workers_)
            if (w.running || !w.released) return false;
        return true;
    });
    JoinWorkers();
    ui_.process_pending();
    wait_strip_.Stop();
    wait_panel_visible_ = false;
    Changed();
}

// The finished run to the record sink and the production log; false when the log could
// not be written. The records go first: a kill in between leaves a record whose log line
// is missing, never a log line whose record is lost.
bool MainForm::RecordRun(const RunRecipe& recipe) {
    const PortRecords finished = ports_.snapshot();
    const LocalTime now = platform_.clock->local_time();
    if (const std::string lost = record_sink_->RecordRun(finished, recipe, now, op_); !lost.empty())
        records_errors_.push_back(lost);
    const bool logged = log_->AppendRun(finished, form_->ini.TotalTestCount, now, op_);
    if (!logged) records_errors_.push_back(log_->error());
    serial_source_->AfterRun(finished, logged);
    return logged;
}

// "Close AP after Rebuild ": the window closes when the first identified drive passed.
void MainForm::CloseAfterGoodRebuild() {
    for (int slot = 0; slot < SlotCount; ++slot) {
        const PortRecord r = ports_.snapshot(slot);
        if (!r.Identified) continue;
        if (r.Overall == 1) {
            op_.show_message(kRebuildCloseMessage);
            Close();
        }
        break;
    }
}

void MainForm::DefectTableTransfer(int slot, const RunRequest& request) {
    const PortRecord record = ports_.snapshot(slot);
    std::string error;
    TableTransferOutcome outcome = TableTransferOutcome::None;
    OffUiThread([&](StopToken stop) { outcome = DefectTableWork(slot, record, request, stop, error); });
    last_transfer_ = outcome;
    if (!error.empty()) op_.show_message(error);
    switch (outcome) {
        case TableTransferOutcome::GetOk: op_.show_message("Get Def. Table O.K."); break;
        case TableTransferOutcome::GetFailed: op_.show_message("Get Def. Table Fail"); break;
        case TableTransferOutcome::PutOk: op_.show_message("Put Def. Table O.K."); break;
        case TableTransferOutcome::PutFailed: op_.show_message("Put Def. Table Fail"); break;
        case TableTransferOutcome::None: break;
    }
    Changed();
}

// The transfer itself, on the helper thread: the settings it needs were fixed at START.
TableTransferOutcome MainForm::DefectTableWork(int slot, const PortRecord& record, const RunRequest& request,
                                               StopToken stop, std::string& error) {
    Trace& trace = trace_for(slot);
    device::Controller ctl(*transport_, *platform_.clock, trace, stop);
    std::vector<std::uint8_t> work(WorkBufferBytes);
    std::error_code ec;

    if (request.rd == RdAction::GetTable) {
        // The table is written to a temporary file and renamed over the target. A failed
        // get deletes the target: a table left from an earlier drive must not be put into
        // the next drive by mistake. A folder of that name is never touched.
        const auto& file = request.table_in;
        if (std::filesystem::is_directory(file, ec)) {
            error = "Cannot write " + file.string() + ": it is a folder";
            return TableTransferOutcome::GetFailed;
        }
        if (steps::GetDefectTable(ctl, record.DevicePath, run_params_, work, file)) return TableTransferOutcome::GetOk;
        std::filesystem::remove(file, ec);
        return TableTransferOutcome::GetFailed;
    }

    const auto& file = request.table_out;
    // The text is checked before the drive's own table is erased, so a text that cannot be
    // written leaves the drive as it was.
    bool ok = std::filesystem::exists(file, ec) &&
              steps::CheckDefectTableText(file, run_params_.download.Channel, &error) &&
              steps::CheckDefectTable(ctl, record.DevicePath, run_params_, work, true) != 0 &&
              steps::PutDefectTable(ctl, record.DevicePath, run_params_, work, file, &error);
    if (ok) {
        platform_.clock->sleep_for(PutTableCheckPause, stop);
        if (steps::CheckDefectTable(ctl, record.DevicePath, run_params_, work, false) == 2) {
            tracef(trace, "\n<WARNING> Defect table doesn't exist\n");
            ok = false;
        }
    }
    return ok ? TableTransferOutcome::PutOk : TableTransferOutcome::PutFailed;
}

}  // namespace stampline::run
