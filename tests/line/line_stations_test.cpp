// Whole station programs on one line database: emulated stations started as separate
// processes, killed in the middle of their transactions, and a database server restarted
// under them. Nothing is handed out twice, and every drive that ran has exactly one record.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "line/journal.h"
#include "line/line_config.h"
#include "line_helpers.h"
#include "pg_cluster.h"
#include "settings/ini_file.h"
#include "sim/demo_station.h"
#include "support/temp_dir.h"

extern char** environ;

namespace stampline::line {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

constexpr int kDrives = 3;  // per station; the last one's download is refused
constexpr const char* kTimeScale = "0.0005";

// A demo station on the line as `name`: only the download (which takes the numbers) is
// ticked, the last drive's download fails, so its number goes back to the line.
std::filesystem::path MakeStation(const std::filesystem::path& dir, const std::string& name, const std::string& db) {
    sim::DemoOptions options;
    options.drives = kDrives;
    options.faulty_drive = kDrives;
    options.fault = "download-refused at=header";
    std::string error;
    EXPECT_TRUE(sim::BuildDemoStation(dir, options, error)) << error;
    settings::IniFile ini(dir / "Stampline.ini");
    for (const char* item : {"EnSataTest", "EnFlashTest", "EnPreFormat", "EnRWTest", "EnFormat", "EnFlashModule"})
        ini.WriteString("TestItems", item, "0");
    // A drive never times out on a busy test machine.
    ini.WriteString("Setting", "TimeOut", "60");
    test::write_file(dir / kLineFileName, "[Line]\nStation=" + name + "\nDatabase=" + db + "\n");
    return dir;
}

pid_t Spawn(const std::filesystem::path& home, bool start, const char* time_scale = kTimeScale) {
    std::vector<std::string> args{STAMPLINE_SATA_PROGRAM, "--headless", "--home", home.string(), "--simulate",
                                  (home / sim::DemoStationFileName).string(), "--time-scale", time_scale};
    if (start) args.push_back("--start");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string out = (home / "program.out").string();
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    EXPECT_EQ(rc, 0);
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunStation(const std::filesystem::path& home, bool start = true, const char* time_scale = kTimeScale) {
    return Wait(Spawn(home, start, time_scale));
}

// No number was handed out more often than once plus the times a failed download gave it
// back, and no number is on two drives whose download passed.
void ExpectNoDuplicateSerial(const std::string& db) {
    EXPECT_EQ(Count(db,
                    "SELECT count(*) FROM (SELECT serial, count(*) AS n FROM handed_out GROUP BY serial) h "
                    "WHERE n > 1 + (SELECT count(*) FROM production_record p "
                    "               WHERE p.serial_number = h.serial AND p.download_status = 'Fail')"),
              0);
    EXPECT_EQ(Count(db,
                    "SELECT count(*) FROM (SELECT serial_number FROM production_record WHERE download_status = "
                    "'Pass' GROUP BY serial_number HAVING count(*) > 1) d"),
              0);
}

// Every slot of every closed run has exactly one record, and no record lacks its slot.
void ExpectOneRecordPerDrive(const std::string& db) {
    EXPECT_EQ(Count(db,
                    "SELECT count(*) FROM handed_out h JOIN station_run r USING (run_key) "
                    "LEFT JOIN production_record p USING (run_key, slot) "
                    "WHERE r.closed_at IS NOT NULL AND p.id IS NULL"),
              0);
    EXPECT_EQ(Count(db,
                    "SELECT count(*) FROM production_record p LEFT JOIN handed_out h USING (run_key, slot) "
                    "WHERE h.serial IS NULL"),
              0);
}

// Waits until some connection of the database waits for a lock: the station is inside its
// transaction.
bool WaitForBlockedStation(const std::string& db) {
    for (int i = 0; i < 600; ++i) {
        if (Count(db, "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                      "AND wait_event_type = 'Lock'") > 0)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

TEST(LineStations, EightStationsOfFiftyStartsShareOneSerialSpace) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    constexpr int kStations = 8;
    constexpr int kStarts = 50;
    TempDir dir;
    std::vector<std::filesystem::path> homes;
    for (int s = 0; s < kStations; ++s)
        homes.push_back(MakeStation(dir / ("station" + std::to_string(s + 1)), "S" + std::to_string(s + 1), db));

    std::vector<std::vector<int>> statuses(kStations);
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s)
        stations.emplace_back([&, s] {
            for (int i = 0; i < kStarts; ++i) statuses[static_cast<std::size_t>(s)].push_back(RunStation(homes[s]));
        });
    for (auto& t : stations) t.join();

    for (int s = 0; s < kStations; ++s)
        for (int status : statuses[static_cast<std::size_t>(s)])
            ASSERT_EQ(status, 1) << "station " << s + 1 << ": " << test::read_file(homes[s] / "program.out");

    constexpr long long kRuns = kStations * kStarts;
    EXPECT_EQ(Count(db, "SELECT count(*) FROM station_run WHERE closed_at IS NOT NULL"), kRuns);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM production_record"), kRuns * kDrives);
    EXPECT_EQ(Count(db, "SELECT count(DISTINCT (station, run_key)) FROM production_record"), kRuns);
    EXPECT_GE(Count(db, "SELECT count(*) FROM production_record WHERE download_status = 'Fail'"), kRuns);
    ExpectOneRecordPerDrive(db);
    ExpectNoDuplicateSerial(db);
    // Nobody was killed, so the numbers handed out are one unbroken range of the space.
    EXPECT_EQ(Count(db, "SELECT max(serial::bigint) - min(serial::bigint) + 1 FROM handed_out"),
              Count(db, "SELECT count(DISTINCT serial) FROM handed_out"));
    // The reuse list gave numbers back out: some drive that passed carries a number that an
    // earlier drive's failed download returned.
    EXPECT_GT(Count(db, "SELECT count(*) FROM production_record p JOIN production_record f "
                        "ON f.serial_number = p.serial_number AND f.download_status = 'Fail' "
                        "AND p.download_status = 'Pass'"),
              0);
    for (const auto& home : homes) EXPECT_FALSE(std::filesystem::exists(home / "log" / kJournalFileName));

    // The yield view as the headless action prints it: every station, every drive.
    const std::string command = std::string(STAMPLINE_SATA_PROGRAM) + " --headless --home '" + homes[0].string() +
                                "' --line-yield --json";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ASSERT_EQ(::pclose(pipe), 0) << out;
    const auto yield = nlohmann::json::parse(out);
    long long drives = 0, passed = 0;
    std::set<std::string> names;
    for (const auto& row : yield.at("rows")) {
        drives += row.at("drives").get<long long>();
        if (row.at("result_code").get<int>() == 0) passed += row.at("drives").get<long long>();
        names.insert(row.at("station").get<std::string>());
    }
    EXPECT_EQ(drives, kRuns * kDrives);
    EXPECT_EQ(passed, Count(db, "SELECT count(*) FROM production_record WHERE result = 'Pass'"));
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kStations));
}

TEST(LineStations, AStationKilledInItsTransactionLosesAndDoublesNothing) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    TempDir dir;
    const auto home = MakeStation(dir / "station", "K1", db);
    ASSERT_EQ(RunStation(home), 1);  // the schema is in place; one run recorded

    // Killed while its START transaction waits: nothing of it is left.
    {
        pqxx::connection locker(db);
        pqxx::work hold(locker);
        hold.exec0("LOCK TABLE serial_space IN ACCESS EXCLUSIVE MODE");
        const pid_t pid = Spawn(home, true);
        ASSERT_TRUE(WaitForBlockedStation(db));
        ::kill(pid, SIGKILL);
        Wait(pid);
        hold.abort();
    }
    EXPECT_EQ(Count(db, "SELECT count(*) FROM station_run"), 1);

    // Killed while its record transaction waits: the run's records are in its journal and
    // reach the line at the next exit, once.
    {
        pqxx::connection locker(db);
        pqxx::work hold(locker);
        hold.exec0("LOCK TABLE production_record IN ACCESS EXCLUSIVE MODE");
        const pid_t pid = Spawn(home, true);
        ASSERT_TRUE(WaitForBlockedStation(db));
        ::kill(pid, SIGKILL);
        Wait(pid);
        hold.abort();
    }
    EXPECT_TRUE(std::filesystem::exists(home / "log" / kJournalFileName));
    EXPECT_EQ(Count(db, "SELECT count(*) FROM production_record"), kDrives);
    ASSERT_EQ(RunStation(home, false), 0);  // start-up and exit only
    EXPECT_FALSE(std::filesystem::exists(home / "log" / kJournalFileName));
    EXPECT_EQ(Count(db, "SELECT count(*) FROM production_record"), 2 * kDrives);

    ASSERT_EQ(RunStation(home), 1);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM production_record"), 3 * kDrives);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM station_run WHERE closed_at IS NOT NULL"), 3);
    ExpectOneRecordPerDrive(db);
    ExpectNoDuplicateSerial(db);
}

// Every line of the station's production log has exactly one record on the line: the
// log lines and the records counted by port, serial number and time must agree.
void ExpectEveryLogLineOnTheLineOnce(const std::string& db, const std::string& station,
                                     const std::filesystem::path& log_folder) {
    std::map<std::string, long long> logged;  // "port|serial|YYYY-MM-DD HH:MM:SS"
    for (const auto& entry : std::filesystem::directory_iterator(log_folder)) {
        if (entry.path().extension() != ".txt") continue;
        std::istringstream lines(test::read_file(entry.path()));
        std::string line;
        std::getline(lines, line);  // the header
        while (std::getline(lines, line)) {
            std::vector<std::string> fields;
            std::istringstream cells(line);
            for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
            ASSERT_GE(fields.size(), 5u) << line;
            std::string day = fields[2];
            std::replace(day.begin(), day.end(), '/', '-');
            ++logged[std::to_string(std::stoi(fields[1])) + "|" + fields[4] + "|" + day + " " + fields[3]];
        }
    }
    std::map<std::string, long long> recorded;
    pqxx::connection c(db);
    pqxx::read_transaction tx(c);
    for (const auto& row : tx.exec_params("SELECT port, serial_number, to_char(tested_at, 'YYYY-MM-DD HH24:MI:SS') "
                                          "FROM production_record WHERE station = $1",
                                          station))
        ++recorded[row[0].as<std::string>() + "|" + row[1].as<std::string>() + "|" + row[2].as<std::string>()];
    EXPECT_FALSE(logged.empty());
    for (const auto& [key, lines] : logged) EXPECT_EQ(recorded[key], lines) << key;
}

TEST(LineStations, AKillAtEachInstantOfTheRecordStepsLosesNoLogLine) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    TempDir dir;
    const auto home = MakeStation(dir / "station", "K1", db);
    ASSERT_EQ(RunStation(home), 1);
    std::filesystem::path log;
    for (const auto& entry : std::filesystem::directory_iterator(home / "log"))
        if (entry.path().extension() == ".txt") log = entry.path();
    ASSERT_FALSE(log.empty());

    // After the drives: the journal is written, the records committed, the journal cleared,
    // then the log appended. Each system call on the journal and on the log kills the
    // station once, in turn, and a normal START follows each kill.
    for (const auto& file : {home / "log" / kJournalFileName, log}) {
        SCOPED_TRACE(file.filename().string());
        int kills = 0;
        for (int n = 1; n < 60; ++n) {
            const std::string command = "strace -f -qq -o /dev/null -P '" + file.string() +
                                        "' -e trace=%file,%desc -e inject=%file,%desc:signal=SIGKILL:when=" +
                                        std::to_string(n) + " " + STAMPLINE_SATA_PROGRAM + " --headless --home '" +
                                        home.string() + "' --simulate '" +
                                        (home / sim::DemoStationFileName).string() + "' --time-scale " + kTimeScale +
                                        " --start >>'" + (home / "program.out").string() + "' 2>&1";
            const int status = std::system(command.c_str());
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            if (code != 128 + SIGKILL) {
                ASSERT_EQ(code, 1) << test::read_file(home / "program.out");  // ran to its end: no call left
                break;
            }
            ++kills;
            ASSERT_EQ(RunStation(home), 1) << test::read_file(home / "program.out");
        }
        EXPECT_GE(kills, 3);
        RecordProperty(file.filename().string() + "_kills", kills);
    }
    ASSERT_EQ(RunStation(home, false), 0);  // whatever is still kept goes at exit
    ExpectEveryLogLineOnTheLineOnce(db, "K1", home / "log");
    ExpectOneRecordPerDrive(db);
    ExpectNoDuplicateSerial(db);
    EXPECT_FALSE(std::filesystem::exists(home / "log" / kJournalFileName));
}

TEST(LineStations, ADatabaseRestartedDuringRunsLosesAndDoublesNothing) {
    STAMPLINE_REQUIRE_PG();
    const std::string db = test::TestDatabase();
    TempDir dir;
    constexpr int kStations = 3;
    constexpr int kStarts = 4;
    std::vector<std::filesystem::path> homes;
    for (int s = 0; s < kStations; ++s)
        homes.push_back(MakeStation(dir / ("station" + std::to_string(s + 1)), "R" + std::to_string(s + 1), db));
    ASSERT_EQ(RunStation(homes[0]), 1);

    std::vector<std::vector<int>> statuses(kStations);
    std::vector<std::thread> stations;
    for (int s = 0; s < kStations; ++s)
        stations.emplace_back([&, s] {
            // Runs long enough for the server to go away in the middle of them.
            for (int i = 0; i < kStarts; ++i)
                statuses[static_cast<std::size_t>(s)].push_back(RunStation(homes[s], true, "0.01"));
        });
    // Three times: as soon as a station has taken its numbers and its drives are running,
    // the server goes down at once and comes back.
    for (int i = 0; i < 3; ++i) {
        for (int wait = 0; wait < 1000; ++wait) {
            try {
                if (Count(db, "SELECT count(*) FROM station_run WHERE closed_at IS NULL") > 0) break;
            } catch (const pqxx::broken_connection&) {
            }
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(test::PgCluster::instance()->Restart());
    }
    for (auto& t : stations) t.join();
    // Whatever was kept goes at the next exit.
    for (const auto& home : homes) RunStation(home, false);

    long long ran = 1;
    for (int s = 0; s < kStations; ++s)
        for (int status : statuses[static_cast<std::size_t>(s)]) {
            // A START that found the server down was refused (2); none failed otherwise.
            ASSERT_TRUE(status == 1 || status == 2) << test::read_file(homes[s] / "program.out");
            if (status == 1) ++ran;
        }
    EXPECT_EQ(Count(db, "SELECT count(*) FROM production_record"), ran * kDrives);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM station_run WHERE closed_at IS NOT NULL"), ran);
    ExpectOneRecordPerDrive(db);
    ExpectNoDuplicateSerial(db);
    for (const auto& home : homes) EXPECT_FALSE(std::filesystem::exists(home / "log" / kJournalFileName));
    // The stations did feel the restarts.
    int told = 0;
    for (const auto& home : homes) {
        const std::string out = test::read_file(home / "program.out");
        for (std::size_t at = out.find("line database"); at != std::string::npos; at = out.find("line database", at + 1))
            ++told;
    }
    EXPECT_GT(told, 0);
    RecordProperty("operator_messages_about_the_line", told);
}

}  // namespace
}  // namespace stampline::line
