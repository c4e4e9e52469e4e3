#pragma once
// What choosing the station's home folder asks the system.
#include <filesystem>

namespace stampline {

// The running program's own file; empty when the system does not tell.
std::filesystem::path ExecutablePath();

// True when this process may create and rewrite files in `folder`.
bool FolderWritable(const std::filesystem::path& folder);

// The one home of an installed station, shared by every operator of the PC (on Linux
// /var/lib/stampline, on Windows the folder Stampline in the system's program data).
std::filesystem::path SharedStationHome();

// A folder installed programs live in (/usr/..., /bin, /sbin; the program files and the
// Windows folder): never a station's home, even for an administrator who may write there.
bool IsSystemProgramFolder(const std::filesystem::path& folder);

// Files this process makes from now on stay writable for the station's group (where the
// system has such a mask).
void KeepNewFilesGroupWritable();

}  // namespace stampline
