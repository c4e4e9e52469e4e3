#pragma once
// The station's home folder: where the settings, the flash list, the images, the key
// file and the log folder live ("beside the executable").
#include <filesystem>
#include <optional>

#include "platform/operator.h"
#include "platform/station_home.h"

namespace stampline::app {

struct HomeChoice {
    std::filesystem::path folder;
    bool station_home = false;  // the installed station's shared folder
};

// The folder of the running executable; falls back to the folder of argv[0], then to the
// current folder.
std::filesystem::path ExecutableFolder(const char* argv0);

// --home DIR when given (made absolute); else the executable's folder when it can hold
// the station's files (a build tree, a station copied into one folder); else
// `station_home`.
HomeChoice ChooseHome(const std::optional<std::filesystem::path>& home, const std::filesystem::path& executable_folder,
                      bool executable_folder_usable, const std::filesystem::path& station_home);

// ChooseHome for this process: the executable's folder is usable when this user may
// write there and it is no system program folder (platform/station_home.h); else the
// installed station's home, SharedStationHome(). One folder for the whole station, not
// one per user: the settings, the serial-number counter, the production log and the
// yield counters belong to the station, and two operators with two folders would hand
// out the same serial numbers twice. The installer makes it, for the station's operators.
HomeChoice ResolveHome(const std::optional<std::filesystem::path>& home, const char* argv0);

// Makes the station folder ready: creates it when missing (its parent must exist) and
// says so; tells the operator and returns false when it cannot be made. Files made from
// here on stay writable for the station's group, so every operator may rewrite them.
bool PrepareStationHome(const std::filesystem::path& folder, Operator& op);

}  // namespace stampline::app
