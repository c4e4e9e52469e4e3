#pragma once
// "Line.ini" in the station's home folder turns a station into a line station:
//
//   [Line]
//   Station=Line B station 4
//   Database=service=stampline
//
// `Station` names the station in the line's records (required). `Database` is a libpq
// connection string ("host=db1 dbname=stampline user=station4", a postgresql:// URI) or a
// bare service name looked up in the libpq service file; default: the service "stampline".
// The file never holds a password: credentials come from libpq's own password file,
// service file or environment. A file that names one is refused.
#include <filesystem>
#include <optional>
#include <string>

namespace stampline::line {

inline constexpr const char* kLineFileName = "Line.ini";
inline constexpr const char* kDefaultService = "stampline";

struct LineConfig {
    std::string Station;
    std::string Database;  // as written, for connecting only: never printed
    std::string connection_string() const;
};

struct LineConfigResult {
    std::optional<LineConfig> config;  // nothing and no error: a stand-alone station
    std::string error;                 // the file is there but cannot be used
};

LineConfigResult ReadLineConfig(const std::filesystem::path& home);
// The same rules on the text of a "Line.ini" found at `path` (named in the messages).
LineConfigResult ParseLineConfig(const std::string& text, const std::filesystem::path& path);

// The connection string the station connects with: `connection` (a key=value string or a
// URI) as a key=value string, with bounds on every wait added where it sets none, so that a
// server or network that stops answering makes START fail after a bounded time instead of
// hanging: a connect time-out, TCP keepalives and a TCP user time-out (unanswered sends).
// nullopt when `connection` cannot be read.
std::optional<std::string> BoundedConnectionString(const std::string& connection);

// True when a libpq connection string or URI carries a password (or is not one at all).
bool ConnectionStringHasPassword(const std::string& connection);

}  // namespace stampline::line
