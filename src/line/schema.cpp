/*
 * Brings the line's PostgreSQL database up to the last embedded migration, or refuses one that is
 * newer. MigrateSchema first looks in a read-only transaction and returns without writing when the
 * version is already the known one. Otherwise Migrate applies the missing migrations one
 * transaction at a time under an advisory lock, reading the version again each round.
 */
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
    // An empty table gives 0 through coalesce, the same as a database never migrated.
    return tx.exec1("SELECT coalesce(max(version), 0) FROM stampline_schema")[0].as<int>();
}

SchemaResult Migrate(pqxx::connection_base& connection, const std::vector<Migration>& migrations, int known);

std::string NewerSchemaMessage(int version, int known) {
    return "The line database has schema version " + std::to_string(version) + "; this program knows versions up to " +
           std::to_string(known) + ". Install the program version the line runs.";
}

}  // namespace

const std::vector<Migration>& Migrations() { return detail::EmbeddedMigrations; }

SchemaResult MigrateSchema(pqxx::connection_base& connection, const std::vector<Migration>& migrations) {
    // The list must be in version order, since the last entry is taken as the newest known
    // version; an empty list knows only version 0.
    const int known = migrations.empty() ? 0 : migrations.back().version;
    SchemaResult result;
    // Read first: a database already at this program's version is left alone, so a role
    // that may not change the schema still works.
    {
        pqxx::read_transaction tx(connection, "schema version");
        // to_regclass yields null for a missing table, so a fresh database skips the read and goes
        // on to Migrate with version 0.
        if (tx.exec1("SELECT to_regclass('stampline_schema') IS NOT NULL")[0].as<bool>()) {
            result.version = CurrentVersion(tx);
            if (result.version == known) {
                result.ok = true;
                return result;
            }
            if (result.version > known) {
                result.message = NewerSchemaMessage(result.version, known);
                return result;
            }
        }
    }
    const int found = result.version;
    try {
        return Migrate(connection, migrations, known);
    } catch (const pqxx::insufficient_privilege&) {
        result.message = "The line database's schema is at version " + std::to_string(found) +
                         " and this program needs version " + std::to_string(known) +
                         ", but its role may not change the schema. Start a station whose role owns the "
                         "line's database once, or have the database's owner grant the rights.";
        return result;
    }
}

namespace {

SchemaResult Migrate(pqxx::connection_base& connection, const std::vector<Migration>& migrations, int known) {
    SchemaResult result;
    for (;;) {
        pqxx::work tx(connection, "schema");
        // The lock ends with each transaction, so another station may run a migration in between;
        // that is why the version is read again every round.
        tx.exec_params("SELECT pg_advisory_xact_lock($1)", kMigrationLock);
        tx.exec0(kVersionTable);
        const int version = CurrentVersion(tx);
        result.version = version;
        if (version > known) {
            result.message = NewerSchemaMessage(version, known);
            return result;
        }
        const Migration* next = nullptr;
        // When several migrations share the wanted version, the later one in the list wins.
        for (const auto& m : migrations)
            if (m.version == version + 1) next = &m;
        if (next == nullptr) {
            // The commit keeps a version table created just now, even when no migration ran.
            tx.commit();
            result.ok = true;
            return result;
        }
        tx.exec0(next->sql);
        // Written in the same transaction as the migration's SQL, so both commit or neither does.
        tx.exec_params("INSERT INTO stampline_schema (version, name) VALUES ($1, $2)", next->version,
                       std::string(next->name));
        tx.commit();
    }
}

}  // namespace

}  // namespace stampline::line
