/*
 * Drives one slot's drive through the enabled steps in fixed order, writing each step's state into
 * the slot through the worker's ticket. Every write checks both the stop token and the ticket. A
 * failure of either throws Revoked, which unwinds the whole run to RunPortWorker without further
 * writes. After the first failing step, later enabled steps are still entered but marked Fail
 * without running, and only the first failure sets the result code and report. MarkTimedOut is the
 * counterpart applied by whoever revokes a slot on time-out.
 */
#include "run/port_worker.h"

#include <exception>
#include <type_traits>
#include <vector>

namespace stampline::run {

namespace {

// Thrown inside the worker when its slot was taken away (time-out or close); caught at the
// top of the worker. Never leaves this file.
struct Revoked {};

// Runs one drive operation. An operation that throws (a reply it could not take apart,
// a file it could not read) counts as failed, so one drive's trouble never takes the
// station down.
template <class F>
bool Guarded(F&& operation) {
    try {
        // A void operation counts as passed when it returns without throwing. Revoked is rethrown
        // so a stop inside an operation still unwinds the worker. Only std::exception types are
        // turned into a failure.
        if constexpr (std::is_void_v<decltype(operation())>) {
            operation();
            return true;
        } else {
            return static_cast<bool>(operation());
        }
    } catch (const Revoked&) {
        throw;
    } catch (const std::exception&) {
        return false;
    }
}

class Worker {
public:
    Worker(const WorkerStart& start, PortTable& table, const SlotTicket& ticket, DriveSteps& steps, Clock& clock,
           StopToken stop, PortEvents& events)
        : s_(start), table_(table), ticket_(ticket), steps_(steps), clock_(clock), stop_(std::move(stop)),
          events_(events), work_(WorkBufferBytes) {}

    void Run();

private:
    template <class F>
    void write(F&& change) {
        // The stop token is checked first, so a requested stop ends the worker even before the
        // table has revoked the ticket.
        if (stop_.stop_requested() || !table_.write(ticket_, change)) throw Revoked{};
    }
    void post() { events_.PortRefresh(s_.Port); }
    void check_stop() const {
        if (stop_.stop_requested()) throw Revoked{};
    }
    void copy_report(std::size_t index) {
        if (!table_.write_report(ticket_, index, work_)) throw Revoked{};
    }
    // The first failure of the run, in step `code`: records the code and why the drive's
    // latest command failed. The step's report (buffer `report_index`, -1 none) is kept only
    // while the drive still answered: a drive that is gone or silent sent no report, and
    // the bytes in the work buffer are not one.
    void record_first_failure(ResultCode code, int report_index) {
        std::optional<device::CommandFailure> reason;
        try {
            // If asking for the reason itself throws, the reason stays empty and the drive is
            // treated as having answered.
            reason = steps_.StepFailed(code);
        } catch (const std::exception&) {
        }
        const bool answered = !reason || !device::DriveStoppedAnswering(*reason);
        // The report is copied before the result code is written. Buffer indices 0..3 match result
        // codes 1..4, as the operator view expects when it reads buffer code - 1.
        if (answered && report_index >= 0) copy_report(static_cast<std::size_t>(report_index));
        write([&](PortRecord& p) {
            p.Result = code;
            p.FailureReason = reason;
        });
    }
    void finish(int overall) {
        if (!table_.finish(ticket_, [overall](PortRecord& p) {
                p.Overall = overall;
                // YieldPending takes the same value as Overall: 1 on a pass, -1 on a fail.
                p.YieldPending = overall;
                p.Progress = 100;
            }))
            throw Revoked{};
    }
    void add_progress(int step) {
        // The increments add up from the starting 5: 10 for each of the six steps before format,
        // then 35 for format, reaching 100. finish sets 100 in any case.
        write([step](PortRecord& p) { p.Progress += step; });
    }
    // One gated step: Running, then Fail at once when an earlier step failed, else the
    // operation's result. `code` is set on the first failure.
    template <class Op>
    void gated_step(StepStatus PortRecord::*status, ResultCode code, int report_index, Op&& op);
    bool format_step();

    const WorkerStart& s_;
    PortTable& table_;
    SlotTicket ticket_;
    DriveSteps& steps_;
    Clock& clock_;
    StopToken stop_;
    PortEvents& events_;
    std::vector<std::uint8_t> work_;
    bool failed_ = false;
};

template <class Op>
void Worker::gated_step(StepStatus PortRecord::*status, ResultCode code, int report_index, Op&& op) {
    // Running is written even after an earlier failure, so every enabled step passes through
    // Running before it is marked Fail.
    write([status](PortRecord& p) { p.*status = StepStatus::Running; });
    bool ok = false;
    if (!failed_) {
        ok = Guarded(op);
        // A stop that arrived during the operation ends the worker here, before a failure can be
        // recorded for it.
        check_stop();
    }
    // Only the first failing step records its code and report; failed_ blocks any later one.
    if (!ok && !failed_) record_first_failure(code, report_index);
    write([status, ok](PortRecord& p) { p.*status = ok ? StepStatus::Pass : StepStatus::Fail; });
    if (!ok) failed_ = true;
    post();
}

bool Worker::format_step() {
    // Any stage that fails returns false, and the gated step then marks format Fail with
    // FormatFail.
    if (!steps_.WaitFirmwareReady(work_)) return false;
    check_stop();
    if (!steps_.PrepareBootRecord(s_.options.LegacyBootRecord)) return false;
    check_stop();
    std::string volume;
    char letter = 0;
    bool found = false;
    // Each try waits a second before looking, so up to 101 looks take at least about 101 seconds.
    // A sleep that returns false (stopped) ends the worker rather than failing the step.
    for (int i = 0; i < DriveLetterTries && !found; ++i) {
        if (!clock_.sleep_for(DriveLetterPause, stop_)) throw Revoked{};
        found = steps_.FindDriveLetter(volume, letter);
        check_stop();
    }
    if (!found) return false;
    // The volume path and letter are stored in the slot before formatting starts, so they are
    // visible even if the format fails.
    write([&](PortRecord& p) {
        p.VolumePath = volume;
        p.DriveLetter = letter;
    });
    return steps_.FormatDrive(volume, true, s_.options.DiskLabel, s_.options.FormatType) == 0;
}

void Worker::Run() {
    const TestItems& items = s_.items;
    const WorkerOptions& o = s_.options;
    write([](PortRecord& p) {
        p.Overall = 0;
        p.YieldPending = 0;
        p.Progress = 5;
    });
    post();
    const PortRecord mine = table_.read(ticket_);
    // Bridge type 7 gets its preparation first; its outcome is ignored except for a stop.
    if (mine.BridgeType == 7) {
        Guarded([&] { steps_.PrepareBridge(); });
        check_stop();
    }

    // Module check: a failure ends the worker at once.
    if (items.EnFlashModule) {
        write([](PortRecord& p) { p.ModuleStatus = StepStatus::Running; });
        const bool ok = Guarded([&] { return steps_.FlashModuleCheck(work_); });
        check_stop();
        // A module check failure is not gated: the worker finishes with -1 at once and leaves the
        // later step statuses unchanged.
        if (!ok) {
            record_first_failure(ResultCode::ModuleCheckFail, 0);
            write([](PortRecord& p) { p.ModuleStatus = StepStatus::Fail; });
            finish(-1);
            return;
        }
        write([](PortRecord& p) { p.ModuleStatus = StepStatus::Pass; });
        post();
    } else {
        write([](PortRecord& p) { p.ModuleStatus = StepStatus::NotRun; });
    }
    add_progress(10);

    if (s_.RebuildMode) {
        const bool ok = Guarded([&] { return steps_.RebuildBadBlockMark(work_, o.CloseAfterRebuild); });
        check_stop();
        // In rebuild mode, the run ends after the module check, and with CloseAfterRebuild it
        // counts as a pass even when the rebuild failed.
        finish(ok || o.CloseAfterRebuild ? 1 : -1);
        return;
    }

    if (items.EnSataTest)
        gated_step(&PortRecord::SataStatus, ResultCode::SataTestFail, 1, [&] { return steps_.SataInterfaceTest(work_); });
    else
        write([](PortRecord& p) { p.SataStatus = StepStatus::NotRun; });
    add_progress(10);

    if (items.EnFlashTest) {
        gated_step(&PortRecord::FlashStatus, ResultCode::FlashTestFail, 2, [&] {
            std::uint32_t value = 0;
            std::uint8_t flag = 0;
            // Value and flag are cleared before the test and stored after it, even on a failed
            // test. If the test throws, they stay cleared.
            write([](PortRecord& p) {
                p.FlashTestValue = 0;
                p.FlashTestFlag = 0;
            });
            const bool ok = steps_.FlashInterfaceTest(work_, value, flag);
            write([&](PortRecord& p) {
                p.FlashTestValue = value;
                p.FlashTestFlag = flag;
            });
            return ok;
        });
    } else {
        write([](PortRecord& p) { p.FlashStatus = StepStatus::NotRun; });
    }
    add_progress(10);

    if (items.EnPreFormat) {
        gated_step(&PortRecord::PreFormatStatus, ResultCode::PreFormatFail, 3, [&] {
            if (o.EraseEarlyBad) {
                // The defect-table erase check runs only with EraseEarlyBad, and its outcome is
                // ignored.
                Guarded([&] { steps_.CheckDefectTableErase(work_); });
                check_stop();
            }
            write([](PortRecord& p) { p.FlashTestValue = 0; });
            return steps_.PreFormat(work_, o.EraseEarlyBad, o.LaterToEarly, o.RepairUsed);
        });
    } else {
        write([](PortRecord& p) { p.PreFormatStatus = StepStatus::NotRun; });
    }
    add_progress(10);

    if (items.EnDownload) {
        if (o.RecoverCodeBlock) {
            // Code-block recovery runs before the download gate, so it is attempted even when an
            // earlier step has failed.
            Guarded([&] { steps_.RecoverCodeBlock(work_); });  // also after an earlier failure
            check_stop();
        }
        // Download, read/write and format pass -1, so their failures store no report.
        gated_step(&PortRecord::DownloadStatus, ResultCode::DownloadFail, -1, [&] {
            return steps_.DownloadFirmware(work_, o.DrvCurrent, s_.Settings.SerialNum);
        });
    } else {
        write([](PortRecord& p) { p.DownloadStatus = StepStatus::NotRun; });
    }
    add_progress(10);

    if (items.EnRWTest)
        gated_step(&PortRecord::RwStatus, ResultCode::RwTestFail, -1, [&] { return steps_.ReadWriteTest(work_); });
    else
        write([](PortRecord& p) { p.RwStatus = StepStatus::NotRun; });
    add_progress(10);

    if (items.EnFormat)
        gated_step(&PortRecord::FormatStatus, ResultCode::FormatFail, -1, [&] { return format_step(); });
    else
        write([](PortRecord& p) { p.FormatStatus = StepStatus::NotRun; });
    add_progress(35);

    // Overall is -1 when any gated step failed, otherwise 1.
    finish(failed_ ? -1 : 1);
}

}  // namespace

void RunPortWorker(const WorkerStart& start, PortTable& table, const SlotTicket& ticket, DriveSteps& steps,
                   Clock& clock, StopToken stop, PortEvents& events) {
    try {
        Worker(start, table, ticket, steps, clock, std::move(stop), events).Run();
    } catch (const Revoked&) {
        // The slot was taken away; it is already marked by whoever stopped the worker.
    }
    // PortEnded is posted after a normal end and after a revocation alike.
    events.PortEnded(start.Port);
}

void MarkTimedOut(PortRecord& p, const TestItems& items) {
    p.Result = ResultCode::TimedOut;
    struct Step {
        bool enabled;
        StepStatus* status;
    };
    const Step order[] = {{items.EnFlashModule, &p.ModuleStatus}, {items.EnSataTest, &p.SataStatus},
                          {items.EnFlashTest, &p.FlashStatus},    {items.EnPreFormat, &p.PreFormatStatus},
                          {items.EnDownload, &p.DownloadStatus},  {items.EnRWTest, &p.RwStatus},
                          {items.EnFormat, &p.FormatStatus}};
    // Disabled steps are skipped entirely. Marking starts at the first enabled step found Running:
    // with module, SATA and format enabled and SATA running, SATA and format become Fail and
    // module keeps its status. With no step running, no status changes.
    bool marking = false;
    for (const Step& step : order) {
        if (!step.enabled) continue;
        if (*step.status == StepStatus::Running) marking = true;
        if (marking) *step.status = StepStatus::Fail;
    }
    p.Overall = -1;
    p.YieldPending = -1;
    p.Progress = 100;
}

}  // namespace stampline::run
