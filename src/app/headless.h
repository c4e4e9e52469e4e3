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
// executable's folder when no home is given.
int RunHeadless(const Options& options, Flavor flavor, const char* argv0, std::ostream& out, std::ostream& err);

}  // namespace stampline::app
