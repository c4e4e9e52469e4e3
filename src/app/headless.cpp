#include "app/headless.h"

#include <cstdio>

namespace stampline::app {

int program_main(int, char**, Flavor flavor) {
    std::printf("Stampline %s\n", flavor_word(flavor).data());
    return 0;
}

}  // namespace stampline::app
