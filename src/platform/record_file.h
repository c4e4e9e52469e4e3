#pragma once
// Files the station keeps as records (settings, yield counters, production log, key file,
// defect tables, the emulator's drive state). Nothing is ever left half written:
//
//   - ReplaceRecordFile writes the new content to a temporary file in the same folder, flushes it
//     to disk, renames it over the old file and flushes the folder. A reader (or a program
//     killed at any moment) sees either the old file or the new one, never an empty or
//     partial one. A symbolic link keeps its link: the file it points to is replaced. An
//     existing file keeps its permission bits (and owner where allowed); one that may not
//     be written is refused as a direct write would be.
//   - AppendFile opens a file for appending only (never reading, never truncating what is
//     there) and appends a block with one write; a write that lands only in part is cut
//     back, so a later block never follows a torn one.
//
// Each failure comes with the reason as the system words it ("No space left on device").
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace stampline {

// The file operation failed: `reason` says why (empty on success).
struct FileResult {
    bool ok = true;
    std::string reason;
    explicit operator bool() const { return ok; }
    static FileResult Failed(std::string why) { return FileResult{false, std::move(why)}; }
};

// Replaces the file at `path` with `bytes` as described above.
FileResult ReplaceRecordFile(const std::filesystem::path& path, std::string_view bytes);

// Reads a whole file of at most `max_bytes`; a larger file is refused at once, without
// reading it ("larger than N bytes").
FileResult ReadFile(const std::filesystem::path& path, std::string& out, std::uint64_t max_bytes);

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Opens `path` for appending only; a missing file is created (created() then tells).
    FileResult open(const std::filesystem::path& path);
    bool created() const { return created_; }
    // Size of the file when it was opened, plus what was appended since.
    std::uint64_t size() const { return size_; }
    // Appends `bytes` with one write and flushes them to disk. On failure the file is cut
    // back to its size before the call (a file created by open() is removed again when
    // nothing was ever appended to it).
    FileResult append(std::string_view bytes);
    void close();

private:
    std::intptr_t handle_ = -1;  // the system's handle of the open file (-1: none)
    bool created_ = false;
    std::uint64_t size_ = 0;
    std::filesystem::path path_;
};

}  // namespace stampline
