#pragma once
// The entry of both programs, given by the front end the programs are linked with: the
// window's (which runs --headless and the tools without a display) or, in a build without
// a window, the headless front end's.
#include "platform/flavor.h"

namespace stampline::app {

int ProgramEntry(int argc, char** argv, Flavor flavor);

}  // namespace stampline::app
