#include "line/schema.h"

#include <pqxx/pqxx>

namespace stampline::line {

namespace {

// Serialises the migration of the line's database among all stations (an arbitrary key,
// "SLMG").
constexpr long long kMigrationLock = 0x534C4D47;

constexpr const char* kVersionTable =
    "CREATE TABLE IF NOT EXISTS stampline_schema ("
    " version integer PRIMARY KEY,"
    " name text NOT NULL,"
    " applied_at timestamptz NOT NULL DEFAULT now())";

int CurrentVersion(pqxx::transaction_base& tx) {
    return tx.exec1("SELECT coalesce(max(version), 0) FROM stampline_schema")[0].as<int>();
}

}  // namespace

const std::vector<Migration>& Migrations() { return detail::EmbeddedMigrations; }

SchemaResult MigrateSchema(pqxx::connection_base& connection, const std::vector<Migration>& migrations) {
    const int known = migrations.empty() ? 0 : migrations.back().version;
    SchemaResult result;
    for (;;) {
        pqxx::work tx(connection, "schema");
        tx.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
        tx.exec0(kVersionTable);
        const int version = CurrentVersion(tx);
        result.version = version;
        if (version > known) {
            result.message = "The line database has schema version " + std::to_string(version) +
                             "; this program knows versions up to " + std::to_string(known) +
                             ". Install the program version the line runs.";
            return result;
        }
        const Migration* next = nullptr;
        for (const auto& m : migrations)
            if (m.version == version + 1) next = &m;
        if (next == nullptr) {
            tx.commit();
            result.ok = true;
            return result;
        }
        tx.exec0(next->sql);
        tx.exec_params("INSERT INTO stampline_schema (version, name) VALUES ($1, $2)", next->version,
                       std::string(next->name));
        tx.commit();
    }
}

}  // namespace stampline::line
