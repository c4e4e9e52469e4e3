#include "app/headless.h"

#include <iostream>

#include "app/cli.h"

namespace stampline::app {

int program_main(int argc, char** argv, Flavor flavor) {
    auto parsed = ParseCommandLine(argc, argv, flavor, std::cout, std::cerr);
    if (!parsed.options) return parsed.exit_status;
    return ExitOk;
}

}  // namespace stampline::app
