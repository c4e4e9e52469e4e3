/*
 * USB program entry: passes the arguments to the linked front end's ProgramEntry.
 */
#include "app/program_entry.h"

int main(int argc, char** argv) { return stampline::app::ProgramEntry(argc, argv, stampline::Flavor::Usb); }
