#pragma once
// The main window without its widgets: start-up, the START button with the production run
// and the defect-table transfer, the port time-outs, Refresh, device notifications,
// closing and exit. The GUI and the headless front end both drive this class on their UI
// thread; the settings pages live in the view-model it owns (settings::MainFormModel).
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/device_info.h"
#include "device/port_record.h"
#include "platform/device_notifications.h"
#include "platform/flavor.h"
#include "platform/operator.h"
#include "platform/stop_signal.h"
#include "platform/platform.h"
#include "platform/trace.h"
#include "run/event_loop.h"
#include "run/port_table.h"
#include "run/port_worker.h"
#include "run/production_log.h"
#include "run/result_list.h"
#include "run/run_request.h"
#include "run/serial_numbers.h"
#include "run/serial_source.h"
#include "run/tool_version.h"
#include "run/wait_strip.h"
#include "settings/main_form_model.h"
#include "steps/download_parameters.h"

namespace stampline::device {
class CdbTraceFile;
class Transport;
}

namespace stampline::run {

inline constexpr int RefreshTimerId = 13;
inline constexpr std::chrono::milliseconds ArrivalRefreshDelay{1500};
inline constexpr std::chrono::milliseconds RemovalRefreshDelay{200};
inline constexpr std::chrono::milliseconds ConfirmRefreshDelay{1500};
inline constexpr std::chrono::milliseconds PutTableCheckPause{300};

// Timer id of a slot's time-out.
constexpr int PortTimerId(int slot) { return slot + 1; }

// What the last START did (for the front ends' exit status).
enum class StartOutcome {
    NotPressed,
    Disabled,       // START was not enabled (no drive, count mismatch, a required file missing)
    NothingToRun,   // every test item off: nothing run, nothing shown
    Refused,        // a check refused the run (a download image missing too); its message went to the operator
    Ran,            // the production run (or the rebuild) was carried out
    TableTransfer,  // the defect-table transfer was carried out
};

// What the last defect-table transfer did ("Get Def. Table O.K." and the like).
enum class TableTransferOutcome { None, GetOk, GetFailed, PutOk, PutFailed };

// Device notifications, as the system reports them (platform/device_notifications.h).
using ::stampline::DeviceEvent;
using ::stampline::DeviceInterfaceType;

struct MainFormConfig {
    Flavor flavor = Flavor::Sata;
    std::filesystem::path home;  // the station's home folder
    Platform* platform = nullptr;
    Operator* op = nullptr;
    UiLoop* ui = nullptr;
    // The trace sink of each port (slot 0..11); the UI thread's own lines go to slot -1.
    // Default: standard output.
    std::function<Trace&(int slot)> port_trace;
    device::CdbTraceFile* cdb_trace = nullptr;
    // The operations of one drive; default: the production steps over the platform.
    DriveStepsFactory steps_factory;
    // The older system whose boot record the format step writes in its legacy variant.
    bool legacy_boot_record = false;
    // Where serial numbers come from and where finished runs are recorded besides the
    // production log; default (null): the stand-alone station's own counter and reuse list,
    // and the production log only.
    SerialNumberSource* serial_source = nullptr;
    ProductionRecordSink* record_sink = nullptr;
};

// How a window uses it: create it on the UI thread with the window's UiLoop and
// Operator, call the handlers below from the widgets' events, and re-read the state (list,
// counters, progress, controls, the view-model) whenever the change observer fires or
// revision() moved. While Busy() or RunInProgress() every control but "Close" is disabled.
// The handlers that talk to drives (Refresh and the delayed refresh, START with the
// defect-table transfer, auto-detect, the device information) do that work on a helper
// thread and serve the UI loop (run_until) until it is done, so timers, posted messages
// and painting go on; they return once the work is done, with the same results as if it
// had run on the UI thread.
class MainForm : private PortEvents {
public:
    // Main form creation: required files, title, stamps, start-up refresh, settings load,
    // log folder and file, RD page state. A failed start-up leaves started() false; the
    // program then ends (exit status 3) without saving anything.
    explicit MainForm(MainFormConfig config);
    ~MainForm() override;
    MainForm(const MainForm&) = delete;
    MainForm& operator=(const MainForm&) = delete;

    bool started() const { return started_; }
    std::string title() const { return title_; }
    bool required_files_ok() const { return required_files_ok_; }

    // First showing of the window, with the result of the start-up serial-number dialog.
    void FormShow(const std::optional<settings::SerialDialogResult>& dialog = std::nullopt);

    // ---- buttons and boxes ----
    void ExecuteBtnClick();
    void RefreshBtnClick();
    void ConnectionChkCmboxChange(int index);
    // Makes the RD page the active one with `action` chosen (and the close option).
    void ChooseRd(RdAction action, bool close_after_rebuild = false);
    // The window's close (its "Close" button, its close box): while drives are running the
    // operator is asked first ("N drives are still running. Stop them and close?", default
    // No). True when the window closes (Close() done), false when the operator kept it open.
    bool CloseQuery();
    // FormClose: stops every running worker at once; their slots are not logged.
    void Close();
    bool close_requested() const { return close_requested_; }
    // Main form destruction: settings to the settings file (and "Stampline.ini" when the
    // settings file has another name), the yield counters to the log folder. Runs once;
    // nothing is saved after a failed start-up. False when a file could not be written
    // (the operator was told which and why; records_errors() lists them).
    bool Exit();
    // ResetYieldBtnClick: after the operator confirms, both counters 0 (the record file
    // changes only at exit). False when the operator said No.
    bool ResetYieldBtnClick();
    // "Save INI": the save dialog, then SaveIniAs. False when cancelled or not written.
    bool INISaveBtnClick();
    // "Save INI" with `file` chosen: a name without extension gets ".ini" (as the dialog
    // gives it), a bare name lives in the home folder. False when it could not be written
    // (the operator was told).
    bool SaveIniAs(const std::string& file);
    // "Load INI": the open dialog, then LoadIniFrom. False when cancelled or failed.
    bool INILoadBtnClick();
    // "Load INI" of `file` (same name rules as SaveIniAs). A load that must be abandoned
    // (the log folder, the flash list) is shown with the caption "Error" and the window
    // keeps running; the settings file already names the chosen file.
    bool LoadIniFrom(const std::string& file);

    // ---- the dialogs opened from the list (slot 0..11) ----
    // The error dialog's lines for the slot's stored report, decoded with the parameters
    // of the run that produced it (not with settings loaded since).
    std::vector<std::string> ErrorReportLines(int slot) const;
    // The plain-language cause when the slot's drive was lost during its failed step
    // ("Drive removed during the flash test", "Drive stopped answering during pre-format");
    // empty when it was not. The full reason is the slot record's FailureReason.
    std::string DriveLossText(int slot) const;
    // The device information dialog's boxes, read from the slot's drive now (off the UI
    // thread). Nothing while a run or other drive work is going on, or for an empty slot.
    std::optional<device::DeviceInformation> DeviceInformation(int slot);

    // Flash auto-detect on the first identified drive. Shape1MouseDown asks for the lock
    // password first ("Password Fail!" otherwise). A found part is selected in the flash
    // boxes and its four keys are written to "Stampline.ini"; the result dialog's texts
    // are returned (nothing when no drive or no part was found, after the message).
    struct FlashInfoTexts {
        std::string VendorEdit, TypeEdit, ChnnelBankEdit, DrvCurrentEdit;
    };
    std::optional<FlashInfoTexts> Shape1MouseDown();
    std::optional<FlashInfoTexts> FlashAutoDetectBtnClick();
    bool flash_detected() const { return flash_detected_; }  // the circle is green

    // ---- window messages ----
    void OnPortRefresh();                 // WM_PORT_REFRESH
    void OnPortTimer(int timer_id);       // WM_TIMER 1..12
    void OnRefreshTimer();                // WM_TIMER 13
    void OnDeviceChange(DeviceEvent event, int device_type);  // WM_DEVICECHANGE
    // FormCreate's registration: the platform's device notifications reach OnDeviceChange
    // through the UI loop until the form is destroyed. False when the platform has none or
    // refuses.
    bool RegisterDeviceNotifications();

    // ---- change signal ----
    // Rises whenever the list, the counters, the progress, the wait panel or the state of
    // the controls may have changed; the observer (UI thread) is called after each rise.
    std::uint64_t revision() const { return revision_; }
    void set_change_observer(std::function<void()> observer) { observer_ = std::move(observer); }
    // Refreshes of the drive list carried out so far (Refresh, device notifications).
    int refresh_count() const { return refresh_count_; }

    // ---- state for the front ends ----
    settings::MainFormModel& form() { return *form_; }
    const settings::MainFormModel& form() const { return *form_; }
    const ResultListModel& list() const { return list_; }
    ResultListModel& list() { return list_; }
    PortTable& ports() { return ports_; }
    const PortTable& ports() const { return ports_; }
    const ProductionLog& log() const { return *log_; }
    const SnReuseList& reuse_list() const { return reuse_; }
    StartOutcome last_start() const { return last_start_; }
    TableTransferOutcome last_transfer() const { return last_transfer_; }
    // Drive work of the UI thread is going on off it (the controls are disabled).
    bool Busy() const { return busy_; }
    // The production lock is on: the settings pages, "Save INI" and every engineering
    // action (the RD page, auto-detect, the key file) are shut, also across START.
    bool Locked() const;
    // The files of the station's records (settings with the serial number, production log,
    // yield counters) that the last START or Exit could not write, each as
    // "<path>: <reason>". Empty when every record landed.
    const std::vector<std::string>& records_errors() const { return records_errors_; }
    bool ExecuteBtnEnabled() const { return execute_enabled_; }
    bool RunInProgress() const { return run_in_progress_; }
    bool ProgressBarVisible() const { return progress_bar_visible_; }
    bool WaitPanelVisible() const { return wait_panel_visible_; }
    // The waiting panel's strip; the window gives it its painter.
    WaitStrip& wait_strip() { return wait_strip_; }
    int PresentCount() const { return present_count_; }
    int IdentifiedCount() const { return identified_count_; }
    int FormatRetryBudget() const { return format_retry_budget_; }
    std::string YieldEditText() const;
    // The test items and options of the last run.
    const TestItems& run_items() const { return items_; }

private:
    // PortEvents, called on worker threads.
    void PortRefresh(int slot) override;
    void PortEnded(int slot) override;

    Trace& trace_for(int slot);
    // Posts to the UI thread a message that is dropped once this window is destroyed.
    void post(std::function<void()> message);
    void RefreshDeviceList(bool initial, bool confirm);
    // Runs `work` on a helper thread while the UI loop goes on serving; returns once it
    // has ended and every message it posted has run. Close() stops it.
    void OffUiThread(const std::function<void(StopToken)>& work);
    void Changed();
    void SetOverallProgress(int value);
    void EnableAfterStart(bool execute_enabled);
    // START's checks before any drive is touched; false when refused (told, controls back).
    bool CheckStart(const RunRequest& request);
    bool CapacityMismatch(const RunRequest& request) const;
    bool CheckImages(const RunRequest& request);
    void RefuseStart(StartOutcome outcome, const std::string& message);
    // The production run (or the engineering action) of `request`; 1 when carried out,
    // 0 when refused.
    int ProductionRun(const RunRequest& request);
    bool ScanForRun(int connect_dev_num);
    void SetRunParameters(const RunRequest& request);
    std::optional<SerialBatch> HandOutSerials(const RunRequest& request, const std::vector<int>& slots);
    void StartWorkers(const RunRequest& request, const std::vector<int>& slots, const SerialBatch& serials);
    void WaitForWorkers();
    bool RecordRun(const RunRecipe& recipe);
    void CloseAfterGoodRebuild();
    void DefectTableTransfer(int slot, const RunRequest& request);
    TableTransferOutcome DefectTableWork(int slot, const PortRecord& record, const RunRequest& request,
                                         StopToken stop, std::string& error);
    // Saves the settings to the settings file and, when it has another name, to
    // "Stampline.ini" too (the file the next start loads); a failure is told to the
    // operator and listed in records_errors().
    bool SaveSettingsForNextStart();
    bool SaveSettingsTo(const std::string& file_name);
    void StopWorker(int slot, bool mark_timed_out);
    void RescanAfterRun();
    // Puts the held rows of the last run back into a table a rescan produced.
    void KeepHeldRows(PortRecords& records, const PortRecords& before) const;
    void JoinWorkers();

    MainFormConfig config_;
    std::unique_ptr<HomeLock> home_lock_;  // held from creation to destruction
    Platform& platform_;
    Operator& op_;
    UiLoop& ui_;
    std::unique_ptr<settings::MainFormModel> form_;
    std::unique_ptr<device::Transport> transport_;  // the UI thread's own commands
    steps::RunParameters run_params_;  // filled at START, read by the workers
    std::unique_ptr<ProductionLog> log_;
    PortTable ports_;
    ResultListModel list_;
    SnReuseList reuse_;
    WaitStrip wait_strip_{ui_};
    StandaloneSerialSource standalone_serials_{reuse_};
    RunRecordFileSink local_records_{[this] { return log_->folder(); }};
    SerialNumberSource* serial_source_ = nullptr;
    ProductionRecordSink* record_sink_ = nullptr;

    bool started_ = false;
    bool exited_ = false;
    std::string title_;
    bool required_files_ok_ = true;
    bool run_in_progress_ = false;
    bool execute_enabled_ = false;
    bool progress_bar_visible_ = false;
    bool wait_panel_visible_ = false;
    bool close_requested_ = false;
    bool closing_run_ = false;
    bool keep_start_enabled_ = false;  // the serial numbers were refused; START may be tried again
    bool flash_detected_ = false;
    int present_count_ = 0;
    int identified_count_ = 0;
    int format_retry_budget_ = 0;
    StartOutcome last_start_ = StartOutcome::NotPressed;
    TableTransferOutcome last_transfer_ = TableTransferOutcome::None;
    std::vector<std::string> records_errors_;
    TestItems items_;
    steps::DownloadParameters report_params_;  // of the run whose reports the slots hold
    bool busy_ = false;
    StoppableThread ui_work_;
    std::uint64_t revision_ = 0;
    std::atomic<bool> port_refresh_queued_{false};  // a worker's list refresh waits on the UI thread
    std::function<void()> observer_;
    int refresh_count_ = 0;
    bool notifications_registered_ = false;
    bool device_change_during_run_ = false;
    // Slots of the last run whose rows keep their results until START or Refresh.
    std::array<bool, SlotCount> held_rows_{};

    struct WorkerSlot {
        StoppableThread thread;
        std::atomic<bool> running{false};
        // The thread has let go of its drive and is about to end; joining it then is quick.
        std::atomic<bool> released{true};
    };
    std::array<WorkerSlot, SlotCount> workers_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace stampline::run
