// The programs' entry in a build without a window: every action runs headless.
#include "app/headless.h"
#include "app/program_entry.h"

namespace stampline::app {

int ProgramEntry(int argc, char** argv, Flavor flavor) { return program_main(argc, argv, flavor); }

}  // namespace stampline::app
