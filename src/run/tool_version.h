#pragma once
// The tool version the window title shows and --version prints. A header of its own, so
// that a program that only prints it (the emulator's tool) does not include the run
// controller.

namespace stampline::run {

inline constexpr const char* kToolVersion = "B.2.2";

}  // namespace stampline::run
