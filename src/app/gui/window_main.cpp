#include "app/gui/window_main.h"

#include <QApplication>
#include <QScreen>

#include <array>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/gui/latin1.h"
#include "app/gui/main_window.h"
#include "app/gui/qt_operator.h"
#include "app/gui/qt_ui_loop.h"
#include "app/gui/station_dock.h"
#include "app/gui/title_form.h"
#include "app/headless.h"
#include "app/home.h"
#include "app/platform_host.h"
#include "app/slot_trace.h"
#include "device/cdb_trace.h"
#include "run/main_form.h"
#include "settings/serial_dialog.h"
#include "sim/station.h"

namespace stampline::gui {

namespace {

double ClockScale(const Platform& platform) {
    if (const auto* scaled = dynamic_cast<const ScaledClock*>(platform.clock)) return scaled->scale();
    return 1.0;
}

}  // namespace

int RunWindow(const app::Options& options, Flavor flavor, int& argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(app::ProgramName(flavor)));
    QtOperator op;

    const auto home = app::ResolveHome(options.home, argc > 0 ? argv[0] : nullptr);
    {
        std::error_code ec;
        if (!std::filesystem::is_directory(home, ec)) {
            op.message_box("The station's home folder " + home.string() + " does not exist.", "Error");
            return app::ExitStartupFailed;
        }
    }
    std::unique_ptr<app::PlatformHost> host;
    if (options.simulate) {
        std::string error;
        std::error_code ec;
        const auto station = std::filesystem::absolute(*options.simulate, ec);
        host = app::MakeSimulatedHost(ec ? *options.simulate : station, options.time_scale, error);
        if (!host) {
            op.message_box("Cannot open the station " + options.simulate->string() + ": " + error, "Error");
            return app::ExitStartupFailed;
        }
    } else {
        host = app::MakeLinuxHost();
    }
    Platform& platform = host->platform();

    std::unique_ptr<device::CdbTraceFile> cdb;
    if (options.cdb_trace) {
        cdb = std::make_unique<device::CdbTraceFile>(options.cdb_trace->string());
        if (!cdb->is_open()) {
            op.message_box("Cannot open the command-block trace " + options.cdb_trace->string(), "Error");
            return app::ExitStartupFailed;
        }
    }
    // --verbose: the ports' trace lines on standard error, as in the headless front end;
    // otherwise a window shows none of them.
    app::SharedLineSink err_lines(std::cerr);
    NullTrace quiet;
    std::array<std::unique_ptr<app::SlotPrefixTrace>, SlotCount + 1> traces;
    if (options.verbose)
        for (int i = 0; i <= SlotCount; ++i) traces[static_cast<std::size_t>(i)] = std::make_unique<app::SlotPrefixTrace>(err_lines, i);

    QtUiLoop loop(ClockScale(platform));
    run::MainFormConfig config;
    config.flavor = flavor;
    config.home = home;
    config.platform = &platform;
    config.op = &op;
    config.ui = &loop;
    config.port_trace = [&](int slot) -> Trace& {
        if (!options.verbose) return quiet;
        const int index = slot < 0 || slot >= SlotCount ? 0 : slot + 1;
        return *traces[static_cast<std::size_t>(index)];
    };
    config.cdb_trace = cdb.get();
    config.legacy_boot_record = host->legacy_boot_record();

    auto form = std::make_unique<run::MainForm>(config);
    if (!form->started()) return app::ExitStartupFailed;

    std::optional<settings::SerialDialogResult> dialog_result;
    if (const int layout = form->form().ini.ShowTitle; layout != 0) {
        TitleForm title(layout);
        if (title.exec() == QDialog::Accepted) dialog_result = title.result();
    }

    MainWindow window(*form, platform, flavor);
    op.set_owner(&window);
    // The emulated station's plug and unplug notices reach the window as the system's
    // device notifications of USB device interfaces do, on the UI thread.
    std::unique_ptr<StationDock> dock;
    int listener = -1;
    if (sim::VirtualStation* station = host->station()) {
        dock = std::make_unique<StationDock>(*station, &window);
        window.addDockWidget(Qt::RightDockWidgetArea, dock.get());
        listener = ForwardStationNotices(*station, loop, *form);
    }
    op.set_title(ToQt(form->title()));
    form->FormShow(dialog_result);
    window.SyncFromModel();
    window.show();
    application.exec();

    if (listener >= 0) host->station()->remove_listener(listener);
    form->Exit();
    form.reset();
    return app::ExitOk;
}

int ProgramMain(int argc, char** argv, Flavor flavor) {
    auto parsed = app::ParseCommandLine(argc, argv, flavor, std::cout, std::cerr);
    if (!parsed.options) return parsed.exit_status;
    const app::Options& options = *parsed.options;
    if (options.headless || options.make_demo_station) return app::program_main(argc, argv, flavor);
    try {
        return RunWindow(options, flavor, argc, argv);
    } catch (const std::exception& e) {
        std::cerr << app::ProgramName(flavor) << ": " << e.what() << '\n';
        return app::ExitStartupFailed;
    }
}

}  // namespace stampline::gui
