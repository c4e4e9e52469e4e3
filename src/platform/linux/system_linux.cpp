// The small system questions of the core on Linux: local time, the high-resolution
// counter, SHA-256, the station's home folders and file names.
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <system_error>

#include "platform/clock.h"
#include "platform/path_text.h"
#include "platform/sha256.h"
#include "platform/station_home.h"

namespace stampline {

LocalTime SystemLocalTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The milliseconds come from the same time point that gave the seconds, so the two parts
    // agree. localtime_r fills tm without using shared static storage.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                     static_cast<int>(ms)};
}

std::uint64_t PerformanceTicks() {
    // Returns raw steady_clock ticks in that clock's own period; they are monotonic and unaffected
    // by changes to the wall clock.
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t> data) {
    Sha256Digest digest{};
    // OpenSSL's one-shot SHA256 returns null on failure, and that failure is passed on as nullopt.
    if (SHA256(data.data(), data.size(), digest.data()) == nullptr) return std::nullopt;
    return digest;
}

std::filesystem::path ExecutablePath() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Gives an empty path when /proc/self/exe cannot be read.
    return ec ? std::filesystem::path() : self;
}

bool FolderWritable(const std::filesystem::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

std::filesystem::path SharedStationHome() { return "/var/lib/stampline"; }

bool IsSystemProgramFolder(const std::filesystem::path& folder) {
    const auto plain = folder.lexically_normal();
    auto it = plain.begin();
    // Only the first component after the root is checked, so "/usr/local/bin" counts and
    // "/opt/usr" does not. Relative paths never match.
    if (it == plain.end() || *it != "/" || ++it == plain.end()) return false;
    return *it == "usr" || *it == "bin" || *it == "sbin";
}

void KeepNewFilesGroupWritable() {
    // The umask can only be read by setting it, so it is set to 0 and then restored without the
    // group-write bit. New files can then be group-writable.
    const mode_t mask = ::umask(0);
    ::umask(mask & ~static_cast<mode_t>(S_IWGRP));
}

std::filesystem::path PathFromText(std::string_view latin1) { return std::filesystem::path(std::string(latin1)); }

std::string TextFromPath(const std::filesystem::path& path) { return path.string(); }

}  // namespace stampline
