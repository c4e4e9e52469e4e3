#pragma once
#include <iosfwd>

#include "app/cli.h"
#include "platform/flavor.h"

namespace stampline::app {

// Entry of both programs: parses the command line and runs the headless front end
// (the window comes with the GUI). Returns the process exit status.
int program_main(int argc, char** argv, Flavor flavor);

// The headless front end on parsed options: start-up as the main window's creation does,
// the one action, then the exit as the window's destruction does. Messages to the
// operator go to `err`, the list and other results to `out`. `argv0` finds the
// executable's folder when no home is given. With `watch_interrupts` the first Ctrl-C or
// termination request closes the window (a run stops its workers and is not logged) and
// the program still exits as the window's destruction does.
int RunHeadless(const Options& options, Flavor flavor, const char* argv0, std::ostream& out, std::ostream& err,
                bool watch_interrupts = false);

}  // namespace stampline::app
