#include "app/station.h"

#include <system_error>

#include "app/home.h"
#include "app/line_front.h"
#include "device/cdb_trace.h"

namespace stampline::app {

StationOptions StationOptionsFrom(const Options& options, Flavor flavor, const char* argv0) {
    StationOptions station;
    station.flavor = flavor;
    const auto home = ResolveHome(options.home, argv0);
    station.home = home.folder;
    station.prepare_home = home.station_home;
    if (options.simulate) {
        // A station file named on the command line is taken from the current folder.
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(*options.simulate, ec);
        station.simulate = ec ? *options.simulate : absolute.lexically_normal();
    }
    station.time_scale = options.time_scale;
    station.cdb_trace = options.cdb_trace;
    station.verbose = options.verbose;
    return station;
}

Station::Station(StationOptions options, Operator& op, SharedLineSink& trace_lines)
    : options_(std::move(options)), op_(op), trace_lines_(trace_lines) {}

std::unique_ptr<Station> Station::Open(const StationOptions& options, Operator& op, SharedLineSink& trace_lines) {
    std::unique_ptr<Station> station(new Station(options, op, trace_lines));

    // A mistyped home folder must not leave a new folder tree behind: the settings load
    // would create the log folder, and with it every folder above it that is missing.
    if (options.prepare_home && !PrepareStationHome(options.home, op)) return nullptr;
    std::error_code ec;
    if (!std::filesystem::is_directory(options.home, ec)) {
        op.show_message("The station's home folder " + options.home.string() + " does not exist.");
        return nullptr;
    }

    // A station whose home folder holds "Line.ini" works on the production line.
    if (!OpenLineStation(options.home, op, station->line_)) return nullptr;

    if (options.simulate) {
        std::string error;
        station->host_ = MakeSimulatedHost(*options.simulate, options.time_scale, error);
        if (!station->host_) {
            op.show_message("Cannot open the station " + options.simulate->string() + ": " + error);
            return nullptr;
        }
    } else {
        station->host_ = MakeSystemHost();
    }

    if (options.cdb_trace) {
        station->cdb_ = std::make_unique<device::CdbTraceFile>(options.cdb_trace->string());
        if (!station->cdb_->is_open()) {
            op.show_message("Cannot open the command-block trace " + options.cdb_trace->string() + ": " +
                            station->cdb_->error());
            return nullptr;
        }
    }

    // The port traces: each port's lines prefixed by its slot, or dropped, as a window
    // application shows none of them.
    if (options.verbose) {
        station->station_trace_ = std::make_unique<SlotPrefixTrace>(trace_lines, 0);
        for (int slot = 0; slot < SlotCount; ++slot)
            station->port_traces_[static_cast<std::size_t>(slot)] =
                std::make_unique<SlotPrefixTrace>(trace_lines, slot + 1);
    }
    return station;
}

Station::~Station() { Exit(); }

Clock& Station::clock() { return *host_->platform().clock; }

Platform& Station::platform() { return host_->platform(); }

sim::VirtualStation* Station::virtual_station() { return host_->station(); }

Trace& Station::trace_for(int slot) {
    if (!station_trace_) return null_trace_;
    if (slot < 0 || slot >= SlotCount) return *station_trace_;
    return *port_traces_[static_cast<std::size_t>(slot)];
}

bool Station::Start(run::UiLoop& ui, const SerialDialog& dialog) {
    if (form_) return true;
    ui_ = &ui;
    run::MainFormConfig config;
    config.flavor = options_.flavor;
    config.home = options_.home;
    config.platform = &host_->platform();
    config.op = &op_;
    config.ui = &ui;
    config.port_trace = [this](int slot) -> Trace& { return trace_for(slot); };
    config.cdb_trace = cdb_.get();
    config.legacy_boot_record = host_->legacy_boot_record();
    config.serial_source = line_.get();
    config.record_sink = line_.get();

    form_ = std::make_unique<run::MainForm>(config);
    if (!form_->started()) {
        form_.reset();  // while its UI loop is still there
        return false;
    }
    // FormCreate: USB device notifications from here on (without them only Refresh rescans).
    form_->RegisterDeviceNotifications();
    {
        std::lock_guard lock(close_mutex_);
        closable_ = true;
    }

    std::optional<settings::SerialDialogResult> answer;
    if (const auto& ini = form_->form().ini; ini.ShowTitle != 0 && dialog)
        answer = dialog(settings::SerialDialogModel(ini.ShowTitle, ini.SNAutoInc != 0));
    form_->FormShow(answer);
    ui.process_pending();
    return true;
}

void Station::RequestClose() {
    std::lock_guard lock(close_mutex_);
    if (!closable_) return;
    // The station, or its form, may be gone by the time the message runs.
    ui_->post([this, alive = std::weak_ptr<int>(alive_)] {
        if (alive.lock() && form_) form_->Close();
    });
}

bool Station::Exit() {
    {
        std::lock_guard lock(close_mutex_);
        closable_ = false;
    }
    if (!form_) return records_saved_;
    records_saved_ = form_->Exit();
    form_.reset();
    if (cdb_ && !cdb_->error().empty()) {
        cdb_trace_failed_ = true;
        op_.show_message("Cannot write the command-block trace " + options_.cdb_trace->string() + ": " + cdb_->error());
    }
    return records_saved_;
}

}  // namespace stampline::app
