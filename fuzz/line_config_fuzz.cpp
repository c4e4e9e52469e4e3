// libFuzzer target for "Line.ini": arbitrary file bytes. Checks that reading never fails,
// that an accepted file never carries a password, and that the connection string the
// station connects with reads back with every value of the file's string unchanged and
// with a bound on each wait.
#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "line/line_config.h"

namespace {

// The values a connection string sets; nullopt when libpq cannot read it.
std::optional<std::map<std::string, std::string>> Values(const std::string& connection) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    if (error != nullptr) PQfreemem(error);
    if (options == nullptr) return std::nullopt;
    std::map<std::string, std::string> values;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
        if (o->val != nullptr) values[o->keyword] = o->val;
    PQconninfoFree(options);
    return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace stampline::line;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const LineConfigResult read = ParseLineConfig(text, "Line.ini");
    if (read.config.has_value() == !read.error.empty()) std::abort();  // exactly one of the two
    if (!read.config) return 0;
    if (read.config->Station.empty()) std::abort();
    const std::string connection = read.config->connection_string();
    if (ConnectionStringHasPassword(connection)) std::abort();

    const auto given = Values(connection);
    if (!given) std::abort();  // an accepted file names a readable connection
    const auto bounded = BoundedConnectionString(connection);
    if (!bounded) std::abort();
    const auto used = Values(*bounded);
    if (!used) std::abort();
    for (const auto& [key, value] : *given) {
        const auto found = used->find(key);
        if (found == used->end() || found->second != value) std::abort();
    }
    for (const char* key : {"connect_timeout", "keepalives", "tcp_user_timeout"})
        if (used->count(key) == 0) std::abort();
    // An empty password key holds no secret; any other never gets through.
    if (const auto password = used->find("password"); password != used->end() && !password->second.empty())
        std::abort();
    return 0;
}
