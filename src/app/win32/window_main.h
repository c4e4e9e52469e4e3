#pragma once
// The Windows front end: start-up as the main window's creation does, the optional
// serial-number dialog, the window and its message loop, then the exit.
#include "app/cli.h"
#include "platform/flavor.h"

namespace stampline::win32 {

// Runs the window on parsed options; the process exit status (0, or 3 when start-up
// failed, 4 when the station's records could not be written).
int RunWindow(const app::Options& options, Flavor flavor, const char* argv0);

// Entry of both programs: --headless (and the tools) run without a window; otherwise the
// window opens.
int ProgramMain(int argc, char** argv, Flavor flavor);

}  // namespace stampline::win32
