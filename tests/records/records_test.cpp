// The station's records (settings with the serial number, production log, yield counters,
// the emulated drives' state) as the operator meets them: the program runs as a process of
// its own on the demo station, killed at a chosen write, on a full or read-only folder, or
// with paths that are folders or not images. Killing uses strace's fault injection; the
// full and read-only folders use mounts and are skipped where mounting is not allowed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/cli.h"
#include "settings/ini_file.h"
#include "sim/demo_station.h"
#include "support/temp_dir.h"

namespace stampline {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Run {
    int status = -1;      // exit status, or -1 when the program was killed
    bool killed = false;  // ended by a signal
    std::string out, err;
};

bool HaveTool(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// The demo station of four good drives, run by the SATA program as a separate process.
class Station {
public:
    Station() : home_(dir_ / "station") {
        sim::DemoOptions options;
        options.faulty_drive = 0;
        std::string error;
        EXPECT_TRUE(sim::BuildDemoStation(home_, options, error)) << error;
    }
    const fs::path& home() const { return home_; }
    fs::path operator/(const std::string& name) const { return home_ / name; }
    void set(const char* section, const char* key, const std::string& value) {
        ASSERT_TRUE(settings::IniFile(home_ / "Stampline.ini").WriteString(section, key, value));
    }

    // Runs the program with `action`; `prefix` goes in front of it (strace).
    Run run(const std::vector<std::string>& action, const std::string& prefix = "") const {
        std::string command = prefix + Quote(STAMPLINE_SATA_PROGRAM) + " --headless --home " + Quote(home_.string()) +
                              " --simulate " + Quote((home_ / sim::DemoStationFileName).string()) +
                              " --time-scale 0.01";
        for (const auto& a : action) command += " " + Quote(a);
        const auto out = dir_ / "out.txt", err = dir_ / "err.txt";
        command += " >" + Quote(out.string()) + " 2>" + Quote(err.string());
        const int raw = std::system(command.c_str());
        Run r;
        if (WIFEXITED(raw)) {
            r.status = WEXITSTATUS(raw);
            // strace passes on the signal its program died of as 128 + signal.
            r.killed = !prefix.empty() && r.status == 128 + 9;
        } else {
            r.killed = true;
        }
        r.out = read_file(out);
        r.err = read_file(err);
        return r;
    }

    // The program started with `action` and left running; its standard output goes to
    // `out`. Returns its process id (0 when it could not be started).
    pid_t spawn(const std::vector<std::string>& action, const fs::path& out) const {
        std::vector<std::string> args{STAMPLINE_SATA_PROGRAM, "--headless", "--home", home_.string(), "--simulate",
                                      (home_ / sim::DemoStationFileName).string(), "--time-scale", "0.01"};
        args.insert(args.end(), action.begin(), action.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        if (posix_spawn(&pid, STAMPLINE_SATA_PROGRAM, &files, nullptr, argv.data(), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&files);
        return pid;
    }

    // The serial numbers the run gave the drives (from the --json list).
    static std::vector<std::string> Serials(const Run& r) {
        std::vector<std::string> serials;
        try {
            const auto doc = nlohmann::json::parse(r.out);
            for (const auto& row : doc["rows"])
                if (!row["serial"].get<std::string>().empty()) serials.push_back(row["serial"]);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no list: " << e.what() << "\n" << r.out << r.err;
        }
        return serials;
    }

    std::vector<fs::path> files(const std::string& folder, const std::string& extension) const {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(home_ / folder, ec))
            if (e.path().extension() == extension && e.path().filename().string()[0] != '.') found.push_back(e.path());
        std::sort(found.begin(), found.end());
        return found;
    }
    std::map<fs::path, std::string> states() const {
        std::map<fs::path, std::string> s;
        for (const auto& f : files("drives", ".state")) s[f] = read_file(f);
        return s;
    }

private:
    TempDir dir_;
    fs::path home_;
};

std::string SerialNum(const Station& s) {
    return settings::IniFile(s / "Stampline.ini").ReadString("DeviceSetting", "SerialNum", "");
}

// Every record file is whole: settings and counters parse, every log line has its 13
// fields and its line end, every drive state ends with its last line.
void ExpectWholeRecords(const Station& s) {
    const auto settings_text = read_file(s / "Stampline.ini");
    EXPECT_NE(settings_text.find("[DeviceSetting]"), std::string::npos) << settings_text;
    EXPECT_FALSE(SerialNum(s).empty());
    if (fs::exists(s / "log" / "VTSSD.log")) {
        EXPECT_NE(read_file(s / "log" / "VTSSD.log").find("NumberOfPass="), std::string::npos);
    }
    for (const auto& log : s.files("log", ".txt")) {
        const auto text = read_file(log);
        ASSERT_FALSE(text.empty()) << log;
        EXPECT_EQ(text.rfind("  No.\t", 0), 0u) << log;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << log;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 12) << log << ": " << line;
    }
    for (const auto& [file, text] : s.states()) {
        EXPECT_EQ(text.rfind("# Emulated K8x controller state\n", 0), 0u) << file;
        EXPECT_EQ(text.back(), '\n') << file;
    }
}

// A kill at a write of each record, then a second run: no serial number twice, no empty
// or torn file, and the station starts. Each case kills the process at one write or
// replacement during a production run that follows a good one.
TEST(RecordsSurviveAKill, AtEveryRecordWriteOfARun) {
    if (!HaveTool("strace")) GTEST_SKIP() << "strace is not installed";
    // The run replaces the settings first (the serial number, before any drive starts),
    // then each drive's state twice while it runs (each worker thread counts its own),
    // the counters last, at exit.
    const auto replacement = [](int n) {
        return "-e trace=rename,renameat,renameat2 -e inject=rename,renameat,renameat2:signal=SIGKILL:when=" +
               std::to_string(n);
    };
    // The first touch of a file's path (its reading before the new content is made).
    const auto first_touch = [](const std::string& file) {
        return "-P " + file + " -e trace=openat,newfstatat,stat -e inject=openat,newfstatat,stat:signal=SIGKILL";
    };
    struct Case {
        std::string what;
        std::string strace;  // what to trace and where to kill; LOG: the day's log file, COUNTERS: "VTSSD.log"
    };
    const Case cases[] = {
        {"the serial number stored before the drives start", replacement(1)},
        {"a drive's second state", replacement(2)},
        {"the production log", "-P LOG -e trace=write,writev,pwrite64 -e inject=write,writev,pwrite64:signal=SIGKILL"},
        {"the yield counters at exit", first_touch("COUNTERS")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Station s;
        const auto first = s.run({"--start", "--json"});
        ASSERT_EQ(first.status, app::ExitOk) << first.err;
        const auto logs = s.files("log", ".txt");
        ASSERT_EQ(logs.size(), 1u);
        std::string strace = c.strace;
        if (auto at = strace.find("LOG"); at != std::string::npos) strace.replace(at, 3, Quote(logs[0].string()));
        if (auto at = strace.find("COUNTERS"); at != std::string::npos)
            strace.replace(at, 8, Quote((s / "log" / "VTSSD.log").string()));

        const auto states_before = s.states();
        const std::string serial_before = SerialNum(s);
        const auto killed = s.run({"--start", "--json"}, "strace -f -qq -o /dev/null " + strace + " ");
        EXPECT_TRUE(killed.killed) << "status " << killed.status << "\n" << killed.err;

        // The numbers the killed run may have given its drives: from the stored number on.
        std::set<std::string> given;
        if (s.states() != states_before) {
            EXPECT_NE(SerialNum(s), serial_before) << "the drives were written before their numbers were stored";
            const auto n = std::stoll(serial_before);
            for (int k = 0; k < 4; ++k) {
                char text[16];
                std::snprintf(text, sizeof text, "%012lld", n + k);
                given.insert(text);
            }
        }

        const auto second = s.run({"--start", "--json"});
        EXPECT_EQ(second.status, app::ExitOk) << second.err;
        const auto serials = Station::Serials(second);
        EXPECT_EQ(serials.size(), 4u);
        for (const auto& serial : serials) EXPECT_EQ(given.count(serial), 0u) << serial;
        ExpectWholeRecords(s);
    }
}

// Runs `command` through the shell; true when it succeeded.
bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A mount for the length of a test; unmounted (lazily) at the end.
class Mount {
public:
    explicit Mount(fs::path where) : where_(std::move(where)) {}
    ~Mount() {
        if (mounted_) Shell("umount -l " + Quote(where_.string()));
    }
    bool tmpfs(const std::string& size) { return mounted_ = Shell("mount -t tmpfs -o size=" + size + " stampline-test " + Quote(where_.string())); }
    bool read_only_bind() {
        mounted_ = Shell("mount --bind " + Quote(where_.string()) + " " + Quote(where_.string()));
        return mounted_ && Shell("mount -o remount,ro,bind " + Quote(where_.string()));
    }

private:
    fs::path where_;
    bool mounted_ = false;
};

// Fills the (small) file system of `folder` up to the last page.
void Fill(const fs::path& folder) {
    std::FILE* filler = std::fopen((folder / "filler").c_str(), "wb");
    ASSERT_NE(filler, nullptr);
    std::setvbuf(filler, nullptr, _IONBF, 0);
    const std::string page(4096, '\0');
    for (int i = 0; i < 4096 && std::fwrite(page.data(), 1, page.size(), filler) == page.size(); ++i) {
    }
    std::fclose(filler);
}

// Settings that cannot be written: START hands out no number, says which file and why,
// and the exit status says the records could not be written.
TEST(RecordsOnAFullOrReadOnlyHome, ReadOnlySettingsRefuseStart) {
    Station s;
    const std::string before = read_file(s / "Stampline.ini");
    Mount mount(s / "Stampline.ini");
    if (!mount.read_only_bind()) GTEST_SKIP() << "cannot mount here";
    const auto r = s.run({"--start"});
    EXPECT_EQ(r.status, app::ExitRecordsNotWritten) << r.err;
    EXPECT_NE(r.err.find("Unable to write to " + (s / "Stampline.ini").string() + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("START refused: the next serial number could not be stored"), std::string::npos) << r.err;
    EXPECT_TRUE(s.states().empty()) << "a drive was run";
    EXPECT_EQ(read_file(s / "Stampline.ini"), before);
}

// A full log folder: the run's lines and the counters cannot be written. The operator is
// told which file and why, the exit status says so, and the log keeps whole lines: once
// there is room again, the next run's lines follow the earlier ones directly.
TEST(RecordsOnAFullOrReadOnlyHome, FullLogFolderIsSaidAndTheLogStaysWhole) {
    Station s;
    ASSERT_EQ(s.run({"--start"}).status, app::ExitOk);
    const auto logs = s.files("log", ".txt");
    ASSERT_EQ(logs.size(), 1u);
    std::string log_before = read_file(logs[0]);
    Mount mount(s / "log");
    if (!mount.tmpfs("64k")) GTEST_SKIP() << "cannot mount here";
    // The log ends a few bytes short of a whole memory page, so the run's lines fit only
    // in part: the write lands torn unless it is taken back.
    const std::string head = "000000\t000000\t2026/01/01\t00:00:00\t";
    const std::string tail = "\tPass\tPass\tPass\tPass\tPass\tPass\tPass\tPass\r\n";
    const std::size_t fill = 4096 * 2 - 10 - log_before.size() - head.size() - tail.size();
    log_before += head + std::string(fill, 'X') + tail;
    ASSERT_EQ(log_before.size() % 4096, 4086u);
    write_file(logs[0], log_before);
    Fill(s / "log");

    const auto full = s.run({"--start"});
    EXPECT_EQ(full.status, app::ExitRecordsNotWritten) << full.err;
    EXPECT_NE(full.err.find("Cannot write the production log " + logs[0].string() + ": No space left on device"),
              std::string::npos)
        << full.err;
    EXPECT_NE(full.err.find("Unable to write to " + (s / "log" / "VTSSD.log").string() + ": No space left on device"),
              std::string::npos)
        << full.err;
    EXPECT_EQ(read_file(logs[0]), log_before);

    fs::remove(s / "log" / "filler");
    const auto again = s.run({"--start"});
    EXPECT_EQ(again.status, app::ExitOk) << again.err;
    const std::string log_after = read_file(logs[0]);
    ASSERT_EQ(log_after.substr(0, log_before.size()), log_before);
    EXPECT_EQ(std::count(log_after.begin() + static_cast<long>(log_before.size()), log_after.end(), '\n'), 4);
    ExpectWholeRecords(s);
}

// Paths that are folders, and images that cannot be used, give a message that names the
// file and says why; no drive is run on a bad image.
TEST(RecordsBadPaths, FoldersAndBadImagesAreNamed) {
    struct ImageCase {
        const char* file;
        const char* content;  // nullptr: a folder
        const char* reason;
    };
    const std::string too_large(40961, 'x');
    const ImageCase images[] = {
        {"SYS_S.bin", "", "the file is empty"},
        {"SYS_U.bin", nullptr, "Is a directory"},
        {"SYS_S.bin", too_large.c_str(), "not an image: larger than 40960 bytes"},
        {"GDP.bin", "", "the file is empty"},
        {"satatest.bin", nullptr, "Is a directory"},
    };
    for (const auto& c : images) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.reason);
        Station s;
        fs::remove(s / c.file);
        if (c.content)
            write_file(s / c.file, c.content);
        else
            fs::create_directory(s / c.file);
        const auto r = s.run({"--start"});
        EXPECT_EQ(r.status, app::ExitRefused) << r.err;
        EXPECT_NE(r.err.find("Can't open: " + (s / c.file).string() + ": " + c.reason), std::string::npos) << r.err;
        EXPECT_TRUE(s.states().empty()) << "a drive was run";
    }

    Station s;
    fs::create_directory(s / "TableOut.txt");
    auto r = s.run({"--rd", "put"});
    EXPECT_EQ(r.status, app::ExitDriveFailed) << r.err;
    EXPECT_NE(r.err.find("Cannot open " + (s / "TableOut.txt").string() + ": Is a directory"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Put Def. Table Fail"), std::string::npos) << r.err;

    fs::create_directory(s / "TableIn.txt");
    r = s.run({"--rd", "get"});
    EXPECT_EQ(r.status, app::ExitDriveFailed) << r.err;
    EXPECT_NE(r.err.find("Cannot write " + (s / "TableIn.txt").string() + ": it is a folder"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_directory(s / "TableIn.txt"));

    r = s.run({"--refresh", "--cdb-trace", s.home().string()});
    EXPECT_EQ(r.status, app::ExitStartupFailed) << r.err;
    EXPECT_NE(r.err.find("Cannot open the command-block trace " + s.home().string() + ": Is a directory"),
              std::string::npos)
        << r.err;

    // A trace that opens but takes no line (a full disk) is said at the end.
    r = s.run({"--refresh", "--cdb-trace", "/dev/full"});
    EXPECT_EQ(r.status, app::ExitRecordsNotWritten) << r.err;
    EXPECT_NE(r.err.find("Cannot write the command-block trace /dev/full: No space left on device"), std::string::npos)
        << r.err;
}

// A failed get deletes the table file: a table left from an earlier drive must not be put
// into the next drive by mistake.
TEST(RecordsBadPaths, FailedGetDeletesTheTableFile) {
    Station s;
    write_file(s / "TableIn.txt", "a table of another drive\n");
    const auto r = s.run({"--rd", "get"});  // a fresh drive has no table to read
    EXPECT_EQ(r.status, app::ExitDriveFailed) << r.err;
    EXPECT_NE(r.err.find("Get Def. Table Fail"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(s / "TableIn.txt"));
}

// The yield counters stop at their limit instead of wrapping negative.
TEST(RecordsCounters, StopAtTheLimit) {
    Station s;
    fs::create_directories(s / "log");
    write_file(s / "log" / "VTK8x.log", "[TestRecord]\r\nTotalTestCount=2147483646\r\nNumberOfPass=2147483645\r\n");
    const auto r = s.run({"--start", "--json"});
    EXPECT_EQ(r.status, app::ExitOk) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["pass_total"], "2147483647 / 2147483647");
    EXPECT_NE(read_file(s / "log" / "VTSSD.log").find("TotalTestCount=2147483647\r\nNumberOfPass=2147483647"),
              std::string::npos);
}

// Waits up to a minute for `text` in `file`.
bool WaitForText(const fs::path& file, const std::string& text) {
    for (int i = 0; i < 600; ++i) {
        if (read_file(file).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Exit status of the process `pid`, or -signal when a signal ended it.
int Reap(pid_t pid) {
    int raw = 0;
    if (::waitpid(pid, &raw, 0) != pid) return -1000;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -WTERMSIG(raw);
}

// One station per home: while a watching station holds the folder, a second one is
// refused with exit status 3 and told which folder and which process; the watching one
// then ends without rolling the serial number back. A killed holder leaves no lock.
TEST(RecordsOneStationPerHome, ASecondStationIsRefusedAndAKilledOneLeavesNoLock) {
    Station s;
    auto r = s.run({"--start", "--json"});
    ASSERT_EQ(r.status, app::ExitOk) << r.err;
    const auto first_serials = Station::Serials(r);
    ASSERT_EQ(first_serials.size(), 4u);
    const std::string after_first = SerialNum(s);

    const auto watch_out = s.home().parent_path() / "watch.txt";
    pid_t watch = s.spawn({"--watch"}, watch_out);
    ASSERT_NE(watch, 0);
    ASSERT_TRUE(WaitForText(watch_out, "Pass/Total: ")) << read_file(watch_out);
    r = s.run({"--start", "--json"});
    EXPECT_EQ(r.status, app::ExitStartupFailed) << r.err;
    EXPECT_NE(r.err.find(s.home().string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("process " + std::to_string(watch)), std::string::npos) << r.err;
    EXPECT_EQ(SerialNum(s), after_first);
    ::kill(watch, SIGTERM);
    EXPECT_EQ(Reap(watch), app::ExitOk);
    EXPECT_EQ(SerialNum(s), after_first);

    // A holder killed outright: the system has released its lock.
    watch = s.spawn({"--watch"}, watch_out);
    ASSERT_NE(watch, 0);
    ASSERT_TRUE(WaitForText(watch_out, "Pass/Total: ")) << read_file(watch_out);
    ::kill(watch, SIGKILL);
    EXPECT_EQ(Reap(watch), -SIGKILL);
    r = s.run({"--start", "--json"});
    EXPECT_EQ(r.status, app::ExitOk) << r.err;
    const auto serials = Station::Serials(r);
    ASSERT_EQ(serials.size(), 4u);
    EXPECT_EQ(serials[0], after_first);
    for (const auto& number : serials)
        EXPECT_EQ(std::count(first_serials.begin(), first_serials.end(), number), 0) << number;
}

}  // namespace
}  // namespace stampline
