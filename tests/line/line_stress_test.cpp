// The line station under stress, against a real PostgreSQL server: a START that must not
// hand out one number twice, a line that must not stall behind a stuck station, a report
// role that may only read, a commit whose answer was lost, an unreadable journal, and the
// recipe and port every drive's record names.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include "line/line_station.h"
#include "line/schema.h"
#include "line_helpers.h"
#include "pg_cluster.h"
#include "pg_proxy.h"
#include "support/run_records.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace stampline::line {
namespace {

using test::FinishedRecords;
using test::ScriptedOperator;
using test::SerialRequestFor;
using test::TempDir;

// Opens a connection only to read the database name out of the connection string, so that
// connection strings for another role or for the proxy can point at the same per-test database.
std::string DatabaseName(const std::string& db) { return pqxx::connection(db).dbname(); }

// A login role of the cluster (made once) and its connection string for `db`.
std::string AsRole(const std::string& db, const std::string& role) {
    // Roles belong to the whole cluster, not to one test database, so a second test that uses the
    // same role must not fail on creation.
    pqxx::connection admin(test::PgCluster::instance()->admin());
    pqxx::nontransaction tx(admin);
    // The exception handler turns a duplicate_object error into a no-op, which lets the function
    // be called any number of times. The role gets LOGIN but no grants: each test grants exactly
    // what it needs.
    tx.exec0("DO $$ BEGIN CREATE ROLE " + role + " LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
    // No password is given: the role reaches the cluster with the cluster's folder as host and the
    // same dbname as `db`.
    return "host=" + test::PgCluster::instance()->folder() + " port=5432 user=" + role +
           " dbname=" + DatabaseName(db);
}

// A nontransaction runs the statement in autocommit, so a GRANT is in force for other connections
// as soon as this returns.
void Exec(const std::string& db, const std::string& sql) {
    pqxx::connection c(db);
    pqxx::nontransaction tx(c);
    tx.exec0(sql);
}

TEST(LineStress, StartWithoutAutoIncreaseIsRefusedAndTakesNothing) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    TempDir home;
    LineStation station(Config("A", db), home / "journal.json");
    auto request = SerialRequestFor("000000000001", {0, 1, 2, 3, 4});
    // With auto_increase off, every drive of the batch would get the same settings number, which
    // the shared space cannot allow.
    request.rules.auto_increase = false;
    const auto refused = station.HandOut(request);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.numbers.empty());
    EXPECT_NE(refused.refusal.find("Auto Increase"), std::string::npos) << refused.refusal;
    // No handed_out table means the schema was not even migrated: the refusal comes before any
    // change to the database.
    EXPECT_EQ(Count(db, "SELECT count(*) FROM pg_tables WHERE tablename = 'handed_out'"), 0);

    // A rebuild downloads no number: it runs, and the space does not move.
    request.rules.rebuild = true;
    // Still without auto_increase, but a rebuild takes no number, so it is not refused.
    ASSERT_TRUE(station.HandOut(request).ok);
    // Takes the default rules of SerialRequestFor and keeps the five slots and the start number.
    request.rules = SerialRequestFor("", {}).rules;
    const auto next = station.HandOut(request);
    ASSERT_TRUE(next.ok) << next.refusal;
    // Five slots, 0 to 4, get 1 to 5. Had the rebuild taken numbers, this batch would start later.
    EXPECT_EQ(next.numbers.front(), "000000000001");
    EXPECT_EQ(next.numbers.back(), "000000000005");
}

TEST(LineStress, ASessionHoldingTheSerialLockMakesStartRefuseWhileItStillHoldsIt) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    TempDir home;
    ScriptedOperator op;
    LineStation a(Config("A", db), home / "a.json");
    const auto first = a.HandOut(SerialRequestFor("000000000001", {0}));
    ASSERT_TRUE(first.ok) << first.refusal;

    // A station stopped in the middle of START keeps the space's row locked.
    pqxx::connection locker(db);
    pqxx::work hold(locker);
    // FOR UPDATE holds the row lock until `hold` ends, as a station stopped inside START would.
    hold.exec("SELECT * FROM serial_space FOR UPDATE");
    LineStation b(Config("B", db), home / "b.json");
    const auto refused = b.HandOut(SerialRequestFor("000000000001", {0, 1}));
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.numbers.empty());
    // The refusal names kLockTimeout in seconds, so B waited at most that long and did not block
    // behind the lock.
    EXPECT_NE(refused.refusal.find("more than " + std::to_string(kLockTimeout.count()) + " s"), std::string::npos)
        << refused.refusal;
    // START gave up while the lock was still held: it did not wait for it.
    EXPECT_NO_THROW(hold.exec("SELECT 1 FROM serial_space FOR UPDATE"));
    hold.abort();
    // Only A's run exists: B's refused START left no station_run row behind.
    EXPECT_EQ(Count(db, "SELECT count(*) FROM station_run"), 1);

    const auto after = b.HandOut(SerialRequestFor("000000000001", {0, 1}));
    ASSERT_TRUE(after.ok) << after.refusal;
    // After the lock is gone, B continues from A's 1 with 2 and 3.
    EXPECT_EQ(after.numbers, (std::vector<std::string>{"000000000002", "000000000003"}));
}

TEST(LineStress, AReportRoleThatMayOnlyReadTheViewsGetsTheYield) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    TempDir home;
    ScriptedOperator op;
    LineStation a(Config("A", db), home / "a.json");
    const auto request = SerialRequestFor("000000000001", {0, 1, 2});
    const auto batch = a.HandOut(request);
    ASSERT_TRUE(batch.ok) << batch.refusal;
    // Slot 1's download fails, so A has one pass group and one failure group.
    a.RecordRun(FinishedRecords(request, batch, {1}), run::RunRecipe{}, LocalTime{2026, 12, 13, 8, 0, 0, 0}, op);

    LineStation report(Config("report", AsRole(db, "line_report_test")), home / "r.json");
    // The grant covers only the two views, with no tables and no sequences, so any write by this
    // role must fail.
    Exec(db, "GRANT SELECT ON line_yield, line_port_yield TO line_report_test");
    std::string error;
    const auto yield = report.Yield(error);
    ASSERT_TRUE(yield.has_value()) << error;
    // One row for A's two passes and one row for the download failure in slot 1.
    EXPECT_EQ(yield->size(), 2u);  // A's passes and its download failure
    const auto ports = report.PortYield(error);
    ASSERT_TRUE(ports.has_value()) << error;
    ASSERT_EQ(ports->size(), 3u);
    // Ports come in slot order, and slot n has the path "1-(n+1)": slot 1 is "1-2". That drive was
    // tested once and failed, so it has 0 passes.
    EXPECT_EQ((*ports)[1].port_path, "1-2");
    EXPECT_EQ((*ports)[1].day, "2026-12-13");
    EXPECT_EQ((*ports)[1].tested, 1);
    EXPECT_EQ((*ports)[1].passed, 0);
    // It read and changed nothing else.
    EXPECT_NE(report.HandOut(SerialRequestFor("000000000001", {0})).refusal.find("permission denied"), std::string::npos);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM station_run"), 1);
}

TEST(LineStress, AStationThatMayNotMigrateAnOlderSchemaSaysSo) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    {
        pqxx::connection c(db);
        // The owner applies only the first migration, which leaves the schema older than the
        // program.
        ASSERT_TRUE(MigrateSchema(c, {Migrations().front()}).ok);
    }
    const std::string station_db = AsRole(db, "line_station_test");
    // The station role gets data rights but no DDL rights, so it can use the tables but cannot
    // apply the later migrations.
    Exec(db, "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA public TO line_station_test");
    Exec(db, "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO line_station_test");
    TempDir home;
    LineStation station(Config("A", station_db), home / "a.json");
    const auto refused = station.HandOut(SerialRequestFor("000000000001", {0}));
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.refusal.find("may not change the schema"), std::string::npos) << refused.refusal;
    // The failed attempt left the schema at version 1.
    EXPECT_EQ(Count(db, "SELECT max(version) FROM stampline_schema"), 1);
}

TEST(LineStress, ACommitInDoubtIsLookedUpAndLeavesNoGap) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    const std::filesystem::path cluster = test::PgCluster::instance()->folder();
    // The proxy sits between the station and the cluster, so a test can cut the connection at a
    // chosen point.
    test::PgProxy proxy(cluster / "proxy", cluster);
    ASSERT_TRUE(proxy.listening());
    TempDir home;
    ScriptedOperator op;
    LineStation a(Config("A", proxy.connection(DatabaseName(db))), home / "a.json");
    const auto r1 = SerialRequestFor("000000000001", {0, 1, 2});
    const auto first = a.HandOut(r1);
    ASSERT_TRUE(first.ok) << first.refusal;
    // The first run takes 1 to 3 and is recorded normally.
    a.RecordRun(FinishedRecords(r1, first), run::RunRecipe{}, LocalTime{}, op);

    // The connection is cut right after START's COMMIT went through to the server.
    proxy.CutAtNextCommit();
    const auto second = a.HandOut(SerialRequestFor("000000000001", {0, 1}));
    EXPECT_EQ(proxy.cuts(), 1);
    ASSERT_TRUE(second.ok) << second.refusal;
    // The commit succeeded but its reply was lost. START looks the run up, returns 4 and 5, and
    // neither retakes numbers nor skips to 6.
    EXPECT_EQ(second.numbers, (std::vector<std::string>{"000000000004", "000000000005"}));
    // Two runs, not three: the looked-up commit was not repeated as a new run.
    EXPECT_EQ(Count(db, "SELECT count(*) FROM station_run"), 2);

    a.RecordRun(FinishedRecords(SerialRequestFor("000000000001", {0, 1}), second), run::RunRecipe{}, LocalTime{},
                op);

    // Cut again, and no new connection either: START is refused. The next START for the
    // same drives gets the numbers the lost commit stored, not new ones.
    proxy.CutAtNextCommit();
    // With no reconnect possible the outcome cannot be looked up, so START is refused, even though
    // the server committed the run holding 6 and 7.
    proxy.RefuseConnections(true);
    EXPECT_FALSE(a.HandOut(SerialRequestFor("000000000001", {0, 1})).ok);
    EXPECT_EQ(proxy.cuts(), 2);
    proxy.RefuseConnections(false);
    const auto again = a.HandOut(SerialRequestFor("000000000001", {0, 1}));
    ASSERT_TRUE(again.ok) << again.refusal;
    // The next START for the same drives finds that stored run and gets 6 and 7, not 8 and 9.
    EXPECT_EQ(again.numbers, (std::vector<std::string>{"000000000006", "000000000007"}));
    // Three runs in total: the refused START's run is the one used again here.
    EXPECT_EQ(Count(db, "SELECT count(*) FROM station_run"), 3);

    LineStation b(Config("B", db), home / "b.json");
    const auto third = b.HandOut(SerialRequestFor("000000000001", {0}));
    ASSERT_TRUE(third.ok) << third.refusal;
    // B's fresh count goes on after every number that was committed, including the lost one.
    EXPECT_EQ(third.numbers, (std::vector<std::string>{"000000000008"}));
    // Numbers 1 to 8 give max-min+1 = 8, the same as the count of distinct numbers, so the range
    // has no gap.
    EXPECT_EQ(Count(db, "SELECT max(serial::bigint) - min(serial::bigint) + 1 FROM handed_out"),
              Count(db, "SELECT count(DISTINCT serial) FROM handed_out"));
}

TEST(LineStress, AnUnreadableJournalIsNeverOverwrittenAndStopsStart) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    TempDir home;
    ScriptedOperator op;
    const auto journal = home / "journal.json";
    // A truncated JSON document that the journal cannot parse.
    const std::string garbage = "{\"runs\": [ {\"run_key\": 1";

    // Found at START: refused, the file left as it is.
    test::write_file(journal, garbage);
    LineStation station(Config("A", db), journal);
    const auto at_start = station.HandOut(SerialRequestFor("000000000001", {0}));
    EXPECT_FALSE(at_start.ok);
    // The refused START left the file byte for byte as it found it.
    EXPECT_EQ(test::read_file(journal), garbage);
    std::filesystem::remove(journal);

    // Garbled while the drives run: it moves aside, the run's records still reach the line,
    // and START is refused until someone has looked at it.
    const auto request = SerialRequestFor("000000000001", {0, 1});
    const auto batch = station.HandOut(request);
    ASSERT_TRUE(batch.ok) << batch.refusal;
    // The journal is garbled between START and RecordRun, while the drives would be running.
    test::write_file(journal, garbage);
    // An empty result while the records still reach the line: the unreadable file was moved aside,
    // not written over.
    EXPECT_EQ(station.RecordRun(FinishedRecords(request, batch), run::RunRecipe{}, LocalTime{}, op), "");
    ASSERT_EQ(op.texts().size(), 1u);
    // The operator is told where the moved file now lies.
    EXPECT_NE(op.texts()[0].find(station.unreadable_journal().string()), std::string::npos) << op.texts()[0];
    EXPECT_EQ(test::read_file(station.unreadable_journal()), garbage);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM production_record"), 2);
    // The moved-aside file alone blocks START, and the refusal names its path.
    const auto refused = station.HandOut(request);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.refusal.find(station.unreadable_journal().string()), std::string::npos) << refused.refusal;

    std::filesystem::remove(station.unreadable_journal());
    // Once that file is gone, START works again.
    EXPECT_TRUE(station.HandOut(request).ok);
}

TEST(LineStress, EveryDriveNamesItsRecipeAndItsPort) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    TempDir home;
    ScriptedOperator op;
    LineStation a(Config("A", db), home / "a.json");
    // Slots 4 and 7 are used, so the port paths differ from the slot order starting at 0.
    const auto request = SerialRequestFor("000000000001", {4, 7});
    const auto batch = a.HandOut(request);
    ASSERT_TRUE(batch.ok) << batch.refusal;
    run::RunRecipe recipe;
    recipe.program = "stampline-sata 9.9";
    recipe.tool_version = "B.2.2";
    recipe.image_sha256 = {"g", "s", "ys", "yu"};
    recipe.flash_list = "FlashList.ini";
    recipe.flash_list_sha256 = "fl";
    recipe.flash_part = "K9GAG08U0M";
    recipe.settings_file = "Line B.ini";
    recipe.settings_sha256 = "st";
    // Slot 7's download fails, and its record must still name the recipe.
    a.RecordRun(FinishedRecords(request, batch, {7}), recipe, LocalTime{2026, 12, 13, 9, 0, 0, 0}, op);
    EXPECT_TRUE(op.texts().empty());

    pqxx::connection c(db);
    pqxx::read_transaction tx(c);
    // Looks up the record of the second number, which belongs to slot 7.
    const pqxx::row row = tx.exec1(
        "SELECT port_path, program, tool_version, gdp_sha256 || satatest_sha256 || sys_s_sha256 || sys_u_sha256, "
        "flash_list || flash_list_sha256, flash_part, settings_file, settings_sha256 FROM drive_recipe "
        "WHERE serial_number = '" + batch.numbers[1] + "'");
    // Slot 7 maps to the port path "1-8".
    EXPECT_EQ(row[0].as<std::string>(), "1-8");
    EXPECT_EQ(row[1].as<std::string>(), "stampline-sata 9.9");
    EXPECT_EQ(row[2].as<std::string>(), "B.2.2");
    // The four image hashes joined in the column order of the query give "g"+"s"+"ys"+"yu".
    EXPECT_EQ(row[3].as<std::string>(), "gsysyu");
    EXPECT_EQ(row[4].as<std::string>(), "FlashList.inifl");
    EXPECT_EQ(row[5].as<std::string>(), "K9GAG08U0M");
    EXPECT_EQ(row[6].as<std::string>(), "Line B.ini");
    EXPECT_EQ(row[7].as<std::string>(), "st");
}

}  // namespace
}  // namespace stampline::line
