// The line station against a real PostgreSQL server: the schema's versions, one serial
// space shared by stations, the reuse list, records delivered exactly once, and START
// refused when the line cannot be reached.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <set>

#include "line/line_station.h"
#include "line/schema.h"
#include "line_helpers.h"
#include "pg_cluster.h"
#include "support/run_records.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace stampline::line {
namespace {

using test::FinishedRecords;
using test::ScriptedOperator;
using test::SerialRequestFor;
using test::TempDir;

const auto* const kCluster = [] {
    auto* cluster = new test::PgCluster;
    test::PgCluster::instance() = cluster;
    ::testing::AddGlobalTestEnvironment(cluster);
    return cluster;
}();

TEST(LineSchema, MigratesOnceAndRefusesANewerSchema) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    pqxx::connection c(db);
    const std::vector<Migration> first_only = {Migrations().front()};
    const SchemaResult first = MigrateSchema(c, first_only);
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_EQ(first.version, 1);
    EXPECT_TRUE(MigrateSchema(c, first_only).ok);  // already there: nothing applied twice
    EXPECT_EQ(Count(db, "SELECT count(*) FROM stampline_schema"), 1);

    // Later migrations are applied on top of what is there, and only they.
    ASSERT_TRUE(MigrateSchema(c).ok);
    EXPECT_EQ(Count(db, "SELECT max(version) FROM stampline_schema"), Migrations().back().version);
    std::vector<Migration> beyond = Migrations();
    const int newest = beyond.back().version + 1;
    beyond.push_back({newest, "999_test.sql", "ALTER TABLE serial_space ADD COLUMN note text"});
    ASSERT_TRUE(MigrateSchema(c, beyond).ok);
    EXPECT_EQ(Count(db, "SELECT max(version) FROM stampline_schema"), newest);

    // This program does not know the newest version: the database is refused, and so is START.
    const SchemaResult newer = MigrateSchema(c);
    EXPECT_FALSE(newer.ok);
    EXPECT_EQ(newer.version, newest);
    EXPECT_NE(newer.message.find("schema version " + std::to_string(newest)), std::string::npos) << newer.message;
    TempDir home;
    LineStation station(Config("S1", db), home / "journal.json");
    const auto batch = station.HandOut(SerialRequestFor("000000000001", {0}));
    EXPECT_FALSE(batch.ok);
    EXPECT_NE(batch.refusal.find("schema version " + std::to_string(newest)), std::string::npos) << batch.refusal;
}

TEST(LineStation, StationsShareOneSerialSpaceAndTheReuseList) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    TempDir home;
    ScriptedOperator op;
    LineStation a(Config("A", db), home / "a.json");
    LineStation b(Config("B", db), home / "b.json");

    // Both stations loaded the same settings number; the line counts on from the first.
    const auto ra = SerialRequestFor("000000000999", {0, 2, 5}, true, true);
    const auto batch_a = a.HandOut(ra);
    ASSERT_TRUE(batch_a.ok) << batch_a.refusal;
    EXPECT_EQ(batch_a.numbers, (std::vector<std::string>{"000000000999", "000000001000", "000000001001"}));
    const auto rb = SerialRequestFor("000000000999", {1, 3}, true, true);
    const auto batch_b = b.HandOut(rb);
    ASSERT_TRUE(batch_b.ok) << batch_b.refusal;
    EXPECT_EQ(batch_b.numbers, (std::vector<std::string>{"000000001002", "000000001003"}));
    // The settings keep the number the space started from.
    EXPECT_EQ(batch_b.current_after_run, "000000000999");

    // A's drive in slot 2 fails at download: its number goes to the line's reuse list and
    // B's next run gets it first; the fresh count goes on after it.
    a.RecordRun(FinishedRecords(ra, batch_a, {2}), run::RunRecipe{}, LocalTime{2026, 12, 13, 5, 0, 0, 0}, op);
    b.RecordRun(FinishedRecords(rb, batch_b), run::RunRecipe{}, LocalTime{2026, 12, 13, 5, 0, 1, 0}, op);
    EXPECT_TRUE(op.texts().empty());
    const auto rb2 = SerialRequestFor("000000000999", {1, 3}, true, true);
    const auto batch_b2 = b.HandOut(rb2);
    ASSERT_TRUE(batch_b2.ok);
    EXPECT_EQ(batch_b2.numbers, (std::vector<std::string>{"000000001000", "000000001004"}));
    EXPECT_EQ(Count(db, "SELECT count(*) FROM serial_reuse"), 0);

    // A hexadecimal space of another prefix counts on its own.
    const auto hex = a.HandOut(SerialRequestFor("VT_00000009", {0, 1}, false));
    ASSERT_TRUE(hex.ok);
    EXPECT_EQ(hex.numbers, (std::vector<std::string>{"VT_00000009", "VT_0000000A"}));

    EXPECT_EQ(Count(db, "SELECT count(*) FROM production_record"), 5);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM production_record WHERE result_code = 5 AND station = 'A' "
                        "AND port = 3 AND serial_number = '000000001000' AND download_status = 'Fail'"),
              1);
    // The view: A has one pass and one download failure, B two passes.
    EXPECT_EQ(Count(db, "SELECT count(*) FROM line_yield"), 3);
    EXPECT_EQ(Count(db, "SELECT drives FROM line_yield WHERE station = 'B' AND result_code = 0 "
                        "AND day = DATE '2026-12-13'"),
              2);
}

TEST(LineStation, ARunKeptInTheJournalIsDeliveredOnceWhateverHappens) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    TempDir home;
    ScriptedOperator op;
    const auto journal = home / "journal.json";
    const auto request = SerialRequestFor("000000000001", {0, 1, 2}, true, true);
    run::SerialBatch batch;
    {
        LineStation station(Config("A", db), journal);
        batch = station.HandOut(request);
        ASSERT_TRUE(batch.ok);
        station.RecordRun(FinishedRecords(request, batch, {1}), run::RunRecipe{}, LocalTime{}, op);
    }
    EXPECT_FALSE(std::filesystem::exists(journal));
    // The same run found again in the journal (a station killed after the commit, before
    // the journal was rewritten) stores nothing twice and gives nothing back twice.
    Journal copy(journal);
    std::string error;
    JournalRun again;
    {
        pqxx::connection c(db);
        pqxx::read_transaction tx(c);
        again.run_key = tx.exec1("SELECT run_key FROM station_run")[0].as<std::string>();
        again.space_id = tx.exec1("SELECT id FROM serial_space")[0].as<long long>();
    }
    again.station = "A";
    again.give_back = true;
    again.tested_at = "2000-01-01 00:00:00";
    again.drives.push_back(JournalDrive{1, "1-2", batch.numbers[1], {"Pass", "----", "Pass", "Pass", "Fail", "----", "----"}, "Fail", 5});
    ASSERT_TRUE(copy.Save({again}, error)) << error;
    LineStation later(Config("A", db), journal);
    later.Flush(op);
    EXPECT_TRUE(op.texts().empty());
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(Count(db, "SELECT count(*) FROM production_record"), 3);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM serial_reuse"), 1);
}

TEST(LineStation, AnUnreachableLineRefusesStartAndKeepsTheRecords) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    TempDir home;
    ScriptedOperator op;
    const auto journal = home / "journal.json";
    const std::string nowhere = "host=" + (home / "no-server").string() + " port=5432 dbname=x connect_timeout=2";

    LineStation offline(Config("A", nowhere), journal);
    const auto refused = offline.HandOut(SerialRequestFor("000000000001", {0, 1}));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.numbers.empty());
    EXPECT_NE(refused.refusal.find("START is refused"), std::string::npos) << refused.refusal;

    // The line goes away between START and the end of the run: the records stay in the
    // journal, the operator is told, and the next START on a reachable line sends them first.
    const auto request = SerialRequestFor("000000000001", {0, 1});
    run::SerialBatch batch;
    {
        LineStation station(Config("A", db), journal);
        batch = station.HandOut(request);
        ASSERT_TRUE(batch.ok);
        const std::string name = pqxx::connection(db).dbname();
        pqxx::connection admin(test::PgCluster::instance()->admin());
        pqxx::nontransaction tx(admin);
        tx.exec0("ALTER DATABASE " + tx.quote_name(name) + " ALLOW_CONNECTIONS false");
        tx.exec_params("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = $1", name);
        station.RecordRun(FinishedRecords(request, batch), run::RunRecipe{}, LocalTime{}, op);
        ASSERT_EQ(op.texts().size(), 1u);
        EXPECT_NE(op.texts()[0].find(journal.string()), std::string::npos) << op.texts()[0];
        EXPECT_TRUE(std::filesystem::exists(journal));
        tx.exec0("ALTER DATABASE " + tx.quote_name(name) + " ALLOW_CONNECTIONS true");
    }
    EXPECT_EQ(Count(db, "SELECT count(*) FROM production_record"), 0);
    LineStation next(Config("A", db), journal);
    const auto next_batch = next.HandOut(SerialRequestFor("000000000001", {0}));
    ASSERT_TRUE(next_batch.ok) << next_batch.refusal;
    EXPECT_EQ(next_batch.numbers[0], "000000000003");
    EXPECT_FALSE(std::filesystem::exists(journal));
    EXPECT_EQ(Count(db, "SELECT count(*) FROM production_record"), 2);
}

}  // namespace
}  // namespace stampline::line
