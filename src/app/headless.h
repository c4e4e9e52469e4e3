#pragma once
#include "platform/flavor.h"

namespace stampline::app {

// Entry of both programs: parses the command line and runs the headless front end
// (the window comes with the GUI). Returns the process exit status.
int program_main(int argc, char** argv, Flavor flavor);

}  // namespace stampline::app
