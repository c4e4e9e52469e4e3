/*
 * Turns the optional Line.ini in a station's home folder into a LineConfig and builds the libpq
 * connection string the station connects with. ReadLineConfig treats an absent file as a
 * stand-alone station, reports one it cannot read, and passes the text to ParseLineConfig, which
 * requires Station and refuses a Database value that carries a password or that libpq cannot
 * parse. connection_string() turns a bare service name into "service=<name>", and
 * BoundedConnectionString rewrites that as quoted key=value pairs with default wait bounds added
 * for each key the string leaves unset.
 */
#include "line/line_config.h"

#include <libpq-fe.h>

#include <string_view>
#include <system_error>
#include <utility>

#include "settings/ini_file.h"

namespace stampline::line {

namespace {

bool IsConnectionString(const std::string& text) {
    return text.find('=') != std::string::npos || text.rfind("postgresql://", 0) == 0 ||
           text.rfind("postgres://", 0) == 0;
}

// What the station waits for at most where the connection string does not say: a server
// that does not accept within 10 s, or a peer that has not answered the keepalive probes
// (after 10 s idle, 3 probes 5 s apart) or has left a send unacknowledged for 20 s.
constexpr std::pair<const char*, const char*> kBounds[] = {
    {"connect_timeout", "10"}, {"keepalives", "1"},           {"keepalives_idle", "10"},
    {"keepalives_interval", "5"}, {"keepalives_count", "3"}, {"tcp_user_timeout", "20000"},
    {"fallback_application_name", "stampline"},
};

// Single-quotes a value and backslash-escapes quotes and backslashes, so values with spaces or
// quotes survive the key=value syntax: it's becomes 'it\'s'.
std::string Quoted(const char* value) {
    std::string text = "'";
    for (const char* c = value; *c != '\0'; ++c) {
        if (*c == '\'' || *c == '\\') text += '\\';
        text += *c;
    }
    return text + "'";
}

}  // namespace

std::optional<std::string> BoundedConnectionString(const std::string& connection) {
    char* error = nullptr;
    // PQconninfoParse reads both key=value strings and URIs, so the result is always in key=value
    // form. Its error text is freed unread.
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    if (error != nullptr) PQfreemem(error);
    if (options == nullptr) return std::nullopt;
    std::string text;
    auto add = [&](const char* key, const char* value) {
        if (!text.empty()) text += ' ';
        text += key;
        text += '=';
        text += Quoted(value);
    };
    // A bound is added only for a key the parsed string leaves without a value, so no key appears
    // twice and the caller's own setting always stands.
    for (const auto& [key, value] : kBounds) {
        bool given = false;
        for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
            if (std::string_view(o->keyword) == key && o->val != nullptr) given = true;
        if (!given) add(key, value);
    }
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
        if (o->val != nullptr) add(o->keyword, o->val);
    PQconninfoFree(options);
    return text;
}

std::string LineConfig::connection_string() const {
    std::string text = Database.empty() ? std::string(kDefaultService) : Database;
    if (!IsConnectionString(text)) text = "service=" + text;
    return text;
}

bool ConnectionStringHasPassword(const std::string& connection) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    if (error != nullptr) PQfreemem(error);
    if (options == nullptr) return true;  // not parseable: treat as unsafe, it is refused anyway
    bool found = false;
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
        if (std::string(o->keyword) == "password" && o->val != nullptr && o->val[0] != '\0') found = true;
    PQconninfoFree(options);
    return found;
}

LineConfigResult ReadLineConfig(const std::filesystem::path& home) {
    LineConfigResult result;
    const auto path = home / kLineFileName;
    std::error_code ec;
    // When exists() reports no file, the result holds neither config nor error: a stand-alone
    // station.
    if (!std::filesystem::exists(path, ec)) return result;
    settings::IniFile file(path);
    const auto text = file.Text();
    // A directory named Line.ini is reported as unreadable too.
    if (!text || std::filesystem::is_directory(path, ec)) {
        result.error = path.string() + " cannot be read.";
        return result;
    }
    return ParseLineConfig(*text, path);
}

LineConfigResult ParseLineConfig(const std::string& text, const std::filesystem::path& path) {
    LineConfigResult result;
    const settings::IniSnapshot ini(text);
    LineConfig config;
    config.Station = ini.ReadString("Line", "Station", "");
    config.Database = ini.ReadString("Line", "Database", "");
    if (config.Station.empty()) {
        result.error = path.string() + " names no station: add Station=<name> under [Line].";
        return result;
    }
    // Checked on connection_string(), so the default service and bare names also go through
    // libpq's parser.
    if (ConnectionStringHasPassword(config.connection_string())) {
        // Neither the value nor the parser's complaint is shown: either may hold the secret.
        result.error = path.string() +
                       ": the Database value holds a password or cannot be read as a connection string. "
                       "Keep credentials in the libpq password file (mode 0600), the service file or the "
                       "environment, never in Line.ini.";
        return result;
    }
    result.config = std::move(config);
    return result;
}

}  // namespace stampline::line
