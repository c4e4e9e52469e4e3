/*
 * Runs ProgramMain with the command line and Flavor::Usb, returning its exit code.
 */
#include "app/win32/window_main.h"

int main(int argc, char** argv) { return stampline::win32::ProgramMain(argc, argv, stampline::Flavor::Usb); }
