#pragma once
// The station as both front ends build it: the home folder check, the host (the real
// station or an emulated one), the command-block trace and the port traces, the main form
// on the front end's UI loop with the front end's operator, the optional serial-number
// dialog and the first showing, and at the end the exit as the window's destruction does.
//
// How a front end uses it:
//   auto station = Station::Open(options, op, lines);   // nullptr: start-up failed (exit 3)
//   MyUiLoop ui(station->clock());                      // the window's loop or EventLoop
//   if (!station->Start(ui, ask_serial_dialog)) ...     // false: start-up failed (exit 3)
//   ... bind station->form() and serve `ui` until the window closes ...
//   station->Exit();                                    // settings and counters saved
// RequestClose() may be called from any thread (a signal watcher, the system's close).
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/cli.h"
#include "app/platform_host.h"
#include "app/slot_trace.h"
#include "platform/flavor.h"
#include "platform/operator.h"
#include "run/event_loop.h"
#include "run/main_form.h"
#include "settings/main_form_model.h"
#include "settings/serial_number_dialog.h"

namespace stampline::device {
class CdbTraceFile;
}

namespace stampline::line {
class LineStation;
}

namespace stampline::sim {
class VirtualStation;
}

namespace stampline::app {

struct StationOptions {
    Flavor flavor = Flavor::Sata;
    std::filesystem::path home;                      // the station's home folder (resolved)
    bool prepare_home = false;                       // the installed station's shared folder: made when missing
    std::optional<std::filesystem::path> simulate;   // station file of an emulated station
    std::optional<double> time_scale;                // its clock's scale
    std::optional<std::filesystem::path> cdb_trace;  // every command block sent, one line each
    bool verbose = false;                            // port traces to the trace lines
};

// The station options of a command line: the home folder resolved (the installed station's
// shared folder made when missing), a station file named relative to the current folder.
StationOptions StationOptionsFrom(const Options& options, Flavor flavor, const char* argv0);

class Station {
public:
    // The "Serial Number Information" dialog, shown modally before the window when the
    // settings' ShowTitle is not 0; nullopt when cancelled. `start` is the dialog as it
    // opens: its layout (ShowTitle) and "Auto Increase" as the settings have it, so an OK
    // that leaves the box alone keeps the settings' choice.
    using SerialDialog =
        std::function<std::optional<settings::SerialDialogResult>(const settings::SerialDialogModel& start)>;

    // Checks the home folder, opens the host and the command-block trace. On failure the
    // operator is told why and nothing is returned. With `verbose` each port's trace lines
    // go to `trace_lines` prefixed by the slot; otherwise they are dropped.
    static std::unique_ptr<Station> Open(const StationOptions& options, Operator& op, SharedLineSink& trace_lines);
    ~Station();
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    // The clock the UI loop must measure its timers on (scaled on an emulated station).
    Clock& clock();
    Platform& platform();
    const StationOptions& options() const { return options_; }
    // The emulated station behind --simulate (plug and unplug drives); null on real hardware.
    sim::VirtualStation* virtual_station();

    // Main form creation on `ui` with its registration for device notifications, then the
    // serial-number dialog when the settings ask for it, then the first showing. False when
    // start-up failed; nothing is saved then and there is no form.
    bool Start(run::UiLoop& ui, const SerialDialog& dialog = {});
    bool started() const { return form_ != nullptr; }
    // The main form, from a successful Start until Exit.
    run::MainForm& form() { return *form_; }
    run::UiLoop& ui() { return *ui_; }

    // Closes the window as "Close" does (running workers stopped, not logged): posted to
    // the UI loop; callable from any thread; ignored before Start and after Exit.
    void RequestClose();
    // The window's destruction: settings and yield counters saved, the form released.
    // Runs once; the destructor runs it too, but the form uses the UI loop until it is
    // released, so call it while the loop is still there. False when the settings or the
    // yield counters could not be written (each failure was told to the operator).
    bool Exit();
    // The command-block trace lost a line (told to the operator at Exit).
    bool cdb_trace_failed() const { return cdb_trace_failed_; }

private:
    Station(StationOptions options, Operator& op, SharedLineSink& trace_lines);
    Trace& trace_for(int slot);

    StationOptions options_;
    Operator& op_;
    SharedLineSink& trace_lines_;
    std::unique_ptr<PlatformHost> host_;
    std::unique_ptr<device::CdbTraceFile> cdb_;
    NullTrace null_trace_;
    std::unique_ptr<SlotPrefixTrace> station_trace_;
    std::array<std::unique_ptr<SlotPrefixTrace>, SlotCount> port_traces_;
    run::UiLoop* ui_ = nullptr;
    std::unique_ptr<line::LineStation> line_;  // on a production line; outlives the form
    std::unique_ptr<run::MainForm> form_;
    bool records_saved_ = true;
    bool cdb_trace_failed_ = false;
    std::mutex close_mutex_;  // guards the UI loop's use by RequestClose
    bool closable_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace stampline::app
