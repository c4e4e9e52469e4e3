#include "app/home.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <system_error>

namespace stampline::app {

std::filesystem::path ExecutableFolder(const char* argv0) {
    std::error_code ec;
    // Linux names the running image here; other systems take the fallback until the
    // window build brings their own lookup.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && !self.empty()) return self.parent_path();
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
        return {(ec ? *home : p).lexically_normal(), false};
    }
    if (executable_folder_usable) return {executable_folder, false};
    return {station_home, true};
}

bool IsSystemProgramFolder(const std::filesystem::path& folder) {
    const auto plain = folder.lexically_normal();
    auto it = plain.begin();
    if (it == plain.end() || *it != "/" || ++it == plain.end()) return false;
    return *it == "usr" || *it == "bin" || *it == "sbin";
}

HomeChoice ResolveHome(const std::optional<std::filesystem::path>& home, const char* argv0) {
    if (home) return ChooseHome(home, {}, false, kStationHome);
    const auto folder = ExecutableFolder(argv0);
    const bool usable = !IsSystemProgramFolder(folder) && ::access(folder.c_str(), W_OK) == 0;
    return ChooseHome(home, folder, usable, kStationHome);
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
    const mode_t mask = ::umask(0);
    ::umask(mask & ~static_cast<mode_t>(S_IWGRP));
    return true;
}

}  // namespace stampline::app
