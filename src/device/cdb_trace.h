#pragma once
// The command-block trace of `--cdb-trace FILE`: one whole line per command block sent,
// appended from any thread:
//   <device path>\t<in|out>\t<transfer length>\t<12 bytes as upper-case hex pairs>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "device/transport.h"

namespace stampline::device {

class CdbTraceFile {
public:
    // Opens `file_path` for appending; is_open() tells whether that worked.
    explicit CdbTraceFile(const std::string& file_path);
    ~CdbTraceFile();
    CdbTraceFile(const CdbTraceFile&) = delete;
    CdbTraceFile& operator=(const CdbTraceFile&) = delete;

    bool is_open() const { return file_ != nullptr; }
    // Why the file could not be opened, or why the first failed line could not be written
    // (empty while every line landed).
    std::string error() const;
    // Appends one line; the line is written whole (never interleaved with another thread's).
    void record(std::string_view device_path, DataDirection direction, std::uint32_t length,
                const CommandBlock& cdb);

    // The line for one command block, line break included. Tabs and line breaks inside
    // the path are shown as '?', so that every record stays one line of four fields.
    static std::string FormatLine(std::string_view device_path, DataDirection direction, std::uint32_t length,
                                  const CommandBlock& cdb);

private:
    mutable std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::string error_;
};

}  // namespace stampline::device
