#include "app/headless.h"

int main(int argc, char** argv) { return stampline::app::program_main(argc, argv, stampline::Flavor::Usb); }
