#pragma once
// The window front end: start-up as the main window's creation does, the optional
// serial-number dialog, the window and its event loop, then the exit.
#include "app/cli.h"
#include "app/station.h"
#include "platform/clock.h"
#include "platform/flavor.h"

namespace stampline::gui {

// How much longer than the station clock's time real time runs (1 on real hardware).
double ClockScale(const Clock& clock);

// Runs the window on parsed options; the process exit status (0, or 3 when start-up
// failed, 4 when the station's records could not be written). Constructs the QApplication itself.
int RunWindow(const app::Options& options, Flavor flavor, int& argc, char** argv);

// Entry of both programs: --headless (and the tools) run without a display; otherwise
// the window opens.
int ProgramMain(int argc, char** argv, Flavor flavor);

}  // namespace stampline::gui
