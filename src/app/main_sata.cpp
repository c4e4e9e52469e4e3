/*
 * SATA program entry: passes the arguments to the window front end's ProgramMain.
 */
#include "app/gui/window_main.h"

int main(int argc, char** argv) { return stampline::gui::ProgramMain(argc, argv, stampline::Flavor::Sata); }
