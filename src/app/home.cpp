#include "app/home.h"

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

std::filesystem::path ResolveHome(const std::optional<std::filesystem::path>& home, const char* argv0) {
    if (!home) return ExecutableFolder(argv0);
    std::error_code ec;
    auto p = std::filesystem::absolute(*home, ec);
    return (ec ? *home : p).lexically_normal();
}

}  // namespace stampline::app
