// Line mode in a build without the line library (no PostgreSQL client for the system):
// a stand-alone station works as always; a home that asks for the line is refused.
#include <system_error>

#include "app/cli.h"
#include "app/line_front.h"

namespace stampline::app {

namespace {
std::string Unavailable(const std::filesystem::path& line_file) {
    return "This build of the station has no line mode: " + line_file.string() + " cannot be used.";
}
}  // namespace

bool OpenLineStation(const std::filesystem::path& home, Operator& op, std::unique_ptr<line::LineStation>& station) {
    station.reset();
    const auto line_file = home / line::kLineFileName;
    std::error_code ec;
    if (!std::filesystem::exists(line_file, ec)) return true;
    op.show_message(Unavailable(line_file));
    return false;
}

int PrintLineYield(const std::filesystem::path& home, Flavor, bool, bool, std::ostream&, Operator& op) {
    op.show_message(Unavailable(home / line::kLineFileName));
    return ExitRefused;
}

}  // namespace stampline::app
