#pragma once
// The station's home folder: where the settings, the flash list, the images, the key
// file and the log folder live ("beside the executable").
#include <filesystem>
#include <optional>

namespace stampline::app {

// The folder of the running executable; falls back to the folder of argv[0], then to the
// current folder.
std::filesystem::path ExecutableFolder(const char* argv0);

// --home DIR when given (made absolute), else the executable's folder.
std::filesystem::path ResolveHome(const std::optional<std::filesystem::path>& home, const char* argv0);

}  // namespace stampline::app
