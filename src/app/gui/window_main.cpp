/*
 * Starts the window front end: ProgramMain parses the command line, hands headless runs and the
 * demo-station tool to app::program_main, and otherwise runs RunWindow under a catch that turns
 * any std::exception into the start-up failure status. RunWindow opens the station and starts it
 * on a QtUiLoop slowed by the clock's scale, showing TitleForm when start-up asks for a serial
 * number. It then builds the main window, adds the station dock for an emulated station, runs Qt's
 * event loop, and decides the exit status once that loop returns.
 */
#include "app/gui/window_main.h"

#include <QApplication>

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
#include "app/program_entry.h"
#include "app/home.h"
#include "app/station.h"

namespace stampline::gui {

double ClockScale(const Clock& clock) {
    // Only a ScaledClock reports a scale; any other clock gives 1, real time.
    if (const auto* scaled = dynamic_cast<const ScaledClock*>(&clock)) return scaled->scale();
    return 1.0;
}

int RunWindow(const app::Options& options, Flavor flavor, int& argc, char** argv) {
    // Declared first so it is created before every widget and destroyed after them.
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(app::ProgramName(flavor)));
    QtOperator op;
    // --verbose: the ports' trace lines on standard error; a window shows none of them.
    app::SharedLineSink trace_lines(std::cerr);
    auto station = app::Station::Open(app::StationOptionsFrom(options, flavor, argc > 0 ? argv[0] : nullptr), op,
                                      trace_lines);
    if (!station) return app::ExitStartupFailed;

    QtUiLoop loop(ClockScale(station->clock()));
    // The dialog runs modally; an empty result means Cancel closed it.
    const bool started = station->Start(loop, [](const settings::SerialDialogModel& start) -> std::optional<settings::SerialDialogResult> {
        TitleForm dialog(start);
        dialog.exec();
        return dialog.result();
    });
    if (!started) return app::ExitStartupFailed;

    run::MainForm& form = station->form();
    MainWindow window(form);
    op.set_owner(&window);
    op.set_title(ToQt(form.title()));
    // Null on real hardware, so only an emulated station gets the dock.
    if (sim::VirtualStation* emulated = station->virtual_station()) {
        window.AddStationDock(new StationDock(*emulated, &window));
    }
    window.SyncFromModel();
    window.show();
    application.exec();

    // Exit runs only after the event loop returns; a failed Exit or trace turns the status into
    // records-not-written.
    return station->Exit() && !station->cdb_trace_failed() ? app::ExitOk : app::ExitRecordsNotWritten;
}

int ProgramMain(int argc, char** argv, Flavor flavor) {
    auto parsed = app::ParseCommandLine(argc, argv, flavor, std::cout, std::cerr);
    if (!parsed.options) return parsed.exit_status;
    const app::Options& options = *parsed.options;
    // The headless front end and the tools need no display: no QApplication for them.
    if (options.headless || options.make_demo_station) return app::program_main(argc, argv, flavor);
    try {
        return RunWindow(options, flavor, argc, argv);
    } catch (const std::exception& e) {
        std::cerr << app::ProgramName(flavor) << ": " << e.what() << '\n';
        return app::ExitStartupFailed;
    }
}

}  // namespace stampline::gui

namespace stampline::app {

int ProgramEntry(int argc, char** argv, Flavor flavor) { return gui::ProgramMain(argc, argv, flavor); }

}  // namespace stampline::app
