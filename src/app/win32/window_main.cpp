#include "app/win32/window_main.h"

#include <windows.h>
// after windows.h
#include <commctrl.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "app/headless.h"
#include "app/program_entry.h"
#include "app/station.h"
#include "app/win32/dialogs.h"
#include "app/win32/main_window.h"
#include "app/win32/ui_loop.h"
#include "app/win32/wide.h"
#include "app/win32/win32_operator.h"
#include "app/win32/window_notifications.h"
#include "platform/clock.h"

namespace stampline::win32 {

namespace {

// How much longer than the station clock's time real time runs (1 on real hardware).
double ClockScale(const Clock& clock) {
    if (const auto* scaled = dynamic_cast<const ScaledClock*>(&clock)) return scaled->scale();
    return 1.0;
}

// The programs are window programs: started from a console for --headless, they write to
// that console (unless their output is already redirected).
void UseParentConsole() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* stream = nullptr;
    freopen_s(&stream, "CONOUT$", "w", stdout);
    freopen_s(&stream, "CONOUT$", "w", stderr);
    std::cout.clear();
    std::cerr.clear();
}

}  // namespace

int RunWindow(const app::Options& options, Flavor flavor, const char* argv0) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES |
                                                       ICC_PROGRESS_CLASS | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    Win32Operator op;
    op.set_title(Widen(app::ProgramName(flavor)));
    // --verbose: the ports' trace lines on standard error; a window shows none of them.
    app::SharedLineSink trace_lines(std::cerr);
    auto station = app::Station::Open(app::StationOptionsFrom(options, flavor, argv0), op, trace_lines);
    if (!station) return app::ExitStartupFailed;

    Win32UiLoop loop(ClockScale(station->clock()));
    // Device notifications reach the form through the main window's WM_DEVICECHANGE.
    WindowDeviceNotifications notifications(station->virtual_station() ? station->platform().notifications : nullptr);
    station->platform().notifications = &notifications;
    const bool started = station->Start(
        loop, [](const settings::SerialDialogModel& start) { return RunTitleForm(nullptr, start); });
    if (!started) return app::ExitStartupFailed;

    {
        run::MainForm& form = station->form();
        MainWindow window(form, loop, notifications, station->virtual_station());
        op.set_owner(window.hwnd());
        op.set_title(Widen(form.title()));
        window.Show();
        loop.Run();
        op.set_owner(nullptr);
    }
    const bool saved = station->Exit();
    return saved && !station->cdb_trace_failed() ? app::ExitOk : app::ExitRecordsNotWritten;
}

int ProgramMain(int argc, char** argv, Flavor flavor) {
    std::ostringstream help;
    auto parsed = app::ParseCommandLine(argc, argv, flavor, help, help);
    // Help, errors and the headless front end write to the console.
    if (!parsed.options || parsed.options->headless || parsed.options->make_demo_station) {
        UseParentConsole();
        if (!parsed.options) {
            std::cerr << help.str();
            return parsed.exit_status;
        }
        return app::program_main(argc, argv, flavor);
    }
    try {
        return RunWindow(*parsed.options, flavor, argc > 0 ? argv[0] : nullptr);
    } catch (const std::exception& e) {
        MessageBoxW(nullptr, Widen(e.what()).c_str(), Widen(app::ProgramName(flavor)).c_str(), MB_OK | MB_ICONERROR);
        return app::ExitStartupFailed;
    }
}

}  // namespace stampline::win32

namespace stampline::app {

int ProgramEntry(int argc, char** argv, Flavor flavor) { return win32::ProgramMain(argc, argv, flavor); }

}  // namespace stampline::app
