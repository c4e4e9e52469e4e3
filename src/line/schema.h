#pragma once
// The line database's schema: numbered migrations that the program applies itself, with a
// version table recording what has been applied. A database whose schema is newer than
// this program knows is refused, so an older station never writes into a layout it does
// not understand.
#include <string>
#include <vector>

namespace pqxx {
class connection_base;
}

namespace stampline::line {

struct Migration {
    int version;       // the schema version this migration brings the database to
    const char* name;  // its file name
    const char* sql;
};

namespace detail {
extern const std::vector<Migration> EmbeddedMigrations;
}

// The migrations built into the program, in version order.
const std::vector<Migration>& Migrations();

struct SchemaResult {
    bool ok = false;
    int version = 0;      // the database's version afterwards (or the newer one found)
    std::string message;  // why the schema was refused
};

// Reads the database's schema version first and leaves a database at the last of
// `migrations` alone (a role that may not change the schema works there). An older one is
// brought up to it, each migration in its own transaction under a lock that serialises
// stations starting at the same moment; a role that may not do that gets a message saying
// so (ok false). Refuses (ok false, nothing
// changed) a database whose version is above the last migration known. Connection
// failures are thrown as pqxx exceptions.
SchemaResult MigrateSchema(pqxx::connection_base& connection, const std::vector<Migration>& migrations = Migrations());

}  // namespace stampline::line
