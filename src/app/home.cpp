/*
 * Works out the station's home folder and gets it ready. ResolveHome checks whether the
 * executable's folder is writable and not a system program folder. ChooseHome then picks, in this
 * order, an explicit folder, that folder, or the shared station home. PrepareStationHome makes
 * sure the chosen folder exists and keeps files made there group-writable.
 */
#include "app/home.h"

#include <string>
#include <system_error>

#include "platform/station_home.h"

namespace stampline::app {

std::filesystem::path ExecutableFolder(const char* argv0) {
    std::error_code ec;
    const auto self = ExecutablePath();
    // argv[0] is used only when the platform cannot name the running executable, and the current
    // folder only when argv[0] is also empty or cannot be made absolute.
    if (!self.empty()) return self.parent_path();
    if (argv0 != nullptr && *argv0 != '\0') {
        const auto p = std::filesystem::absolute(argv0, ec);
        if (!ec) return p.parent_path();
    }
    return std::filesystem::current_path();
}

HomeChoice ChooseHome(const std::optional<std::filesystem::path>& home, const std::filesystem::path& executable_folder,
                      bool executable_folder_usable, const std::filesystem::path& station_home) {
    if (home) {
        std::error_code ec;
        auto p = std::filesystem::absolute(*home, ec);
        // If absolute() fails, the path is kept as given. Either way lexically_normal drops "."
        // and "dir/.." parts, so /s/./a/../h becomes /s/h.
        return {(ec ? *home : p).lexically_normal(), false};
    }
    if (executable_folder_usable) return {executable_folder, false};
    return {station_home, true};
}

HomeChoice ResolveHome(const std::optional<std::filesystem::path>& home, const char* argv0) {
    // An explicit --home skips the executable-folder tests, so neither ExecutableFolder nor
    // FolderWritable runs.
    if (home) return ChooseHome(home, {}, false, SharedStationHome());
    const auto folder = ExecutableFolder(argv0);
    const bool usable = !IsSystemProgramFolder(folder) && FolderWritable(folder);
    return ChooseHome(home, folder, usable, SharedStationHome());
}

bool PrepareStationHome(const std::filesystem::path& folder, Operator& op) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        // Only the folder itself: a missing parent means the station is not installed as
        // this program expects, and a tree of new folders would hide that.
        if (!std::filesystem::create_directory(folder, ec) || ec) {
            op.show_message("The station's home folder " + folder.string() + " does not exist and cannot be created" +
                            (ec ? " (" + ec.message() + ")" : std::string()) +
                            ". Install the package again, or name a folder with --home.");
            return false;
        }
        op.show_message("Created the station's home folder " + folder.string() +
                        ": the settings, the flash part list, the images GDP.bin, satatest.bin, SYS_S.bin and "
                        "SYS_U.bin and the folder \"log\" live here.");
    }
    // Operators share the folder through its group: keep what this program makes there
    // group-writable.
    KeepNewFilesGroupWritable();
    return true;
}

}  // namespace stampline::app
