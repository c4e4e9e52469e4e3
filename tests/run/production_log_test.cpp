/*
 * Exercises the production log and the yield counters: how each run's drive lines are numbered,
 * formatted and appended to one day's series of numbered text files, when the series rolls over to
 * the next file, and how failed writes are reported to the operator and undone. A ProductionLog is
 * built for a folder and a day. ChooseFile picks the file to use, and AppendRun writes one run's
 * lines, taking the running test count as the number of its last line. The yield tests cover
 * counts that stop at a limit, and the separate files the counters are read from and saved to.
 */
#include "run/production_log.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace stampline::run {
namespace {

using stampline::test::ScriptedOperator;

using test::read_file;
using test::TempDir;
using test::write_file;

// Fixed local time used both as the file day and as the time on each line; its date gives the file
// name 20260305_NNN.txt.
const LocalTime Day{2026, 3, 5, 9, 7, 3, 0};

// Three identified drives in slots 0, 2 and 5 with every step passed. Each run therefore writes
// exactly three lines, with ports 000001, 000003 and 000006 in the second column.
PortRecords ThreeDrives() {
    PortRecords r{};
    for (int s : {0, 2, 5}) {
        auto& p = r[static_cast<std::size_t>(s)];
        p.Present = p.Identified = 1;
        p.SerialNumber = "SN" + std::to_string(s);
        p.Overall = 1;
        for (auto* st : {&p.ModuleStatus, &p.SataStatus, &p.FlashStatus, &p.PreFormatStatus, &p.DownloadStatus,
                         &p.RwStatus, &p.FormatStatus})
            *st = StepStatus::Pass;
    }
    r[7].Present = 1;  // attached, not ours: never logged
    return r;
}

TEST(ProductionLog, HeaderAndRecordFormat) {
    // The header is a fixed 92-byte block; the numbering test relies on this length to skip past
    // it.
    EXPECT_EQ(LogHeader().size(), 92u);
    PortRecord module_fail;
    module_fail.SerialNumber = "VT_0123456789";
    module_fail.ModuleStatus = StepStatus::Fail;
    module_fail.Overall = -1;
    EXPECT_EQ(LogRecordLine(11, 3, LocalTime{2026, 3, 5, 14, 7, 9, 0}, module_fail),
              "000011\t000003\t2026/03/05\t14:07:09\tVT_0123456789\tFail\t----\t----\t----\t----\t----\t----\tFail\r\n");
}

TEST(ProductionLog, NumbersLinesAcrossTwoRunsInOneFile) {
    TempDir dir;
    ProductionLog log(dir.path(), Day);
    log.ChooseFile();
    EXPECT_EQ(log.current(), dir / "20260305_000.txt");
    ScriptedOperator op;
    // The count passed is the total after the run, so the three lines are numbered 13 - 3 + 1 = 11
    // through 13.
    ASSERT_TRUE(log.AppendRun(ThreeDrives(), 13, Day, op));   // counters went 10 -> 13
    ASSERT_TRUE(log.AppendRun(ThreeDrives(), 16, Day, op));   // and 13 -> 16
    const std::string text = read_file(dir / "20260305_000.txt");
    EXPECT_EQ(text.rfind(LogHeader(), 0), 0u);
    EXPECT_EQ(text.find(LogHeader(), 1), std::string::npos);  // header once
    std::vector<std::string> numbers_and_ports;
    // Each line starts with a six-digit number, a tab and a six-digit port, 13 characters in all.
    // The loop jumps from one CRLF to the next, starting after the header.
    std::size_t at = LogHeader().size();
    while (at < text.size()) {
        numbers_and_ports.push_back(text.substr(at, 13));
        at = text.find("\r\n", at) + 2;
    }
    EXPECT_EQ(numbers_and_ports, (std::vector<std::string>{"000011\t000001", "000012\t000003", "000013\t000006",
                                                           "000014\t000001", "000015\t000003", "000016\t000006"}));
    // A successful append shows nothing to the operator.
    EXPECT_TRUE(op.shown.empty());
}

// The rollover threshold is 83000 bytes: a file of exactly that size counts as full, one of 82999
// does not. A gap in the indexes ends the series, so with 000 and 002 present the choice stays on
// 000.
TEST(ProductionLog, ChoosesTheSeriesEndOrTheNextFileWhenFull) {
    struct Case {
        std::vector<std::pair<int, std::size_t>> files;  // index, size
        int chosen;
    };
    const Case cases[] = {
        {{}, 0},
        {{{0, 100}}, 0},
        {{{0, 100}, {1, 100}}, 1},
        {{{0, 100}, {1, 83000}}, 2},
        {{{0, 100}, {1, 82999}}, 1},
        {{{0, 100}, {2, 100}}, 0},  // only the unbroken series counts
    };
    for (const auto& c : cases) {
        TempDir dir;
        ProductionLog log(dir.path(), Day);
        // path_for gives the file for an index on the log's day, so the files exist before
        // ChooseFile looks at them.
        for (auto [index, size] : c.files) write_file(log.path_for(index), std::string(size, 'x'));
        log.ChooseFile();
        EXPECT_EQ(log.index(), c.chosen) << c.files.size() << " files";
    }
}

TEST(ProductionLog, RollsOverAtTheSizeLimitAtTheStartOfAnAppend) {
    TempDir dir;
    ProductionLog log(dir.path(), Day);
    // 82990 bytes is 10 below the limit, which shows that the size is checked before a run is
    // written, not after each line.
    write_file(log.path_for(0), std::string(82990, 'x'));
    log.ChooseFile();
    ASSERT_EQ(log.index(), 0);
    ScriptedOperator op;
    // Below the limit: the run goes into file 000 and pushes it past 83000 bytes.
    ASSERT_TRUE(log.AppendRun(ThreeDrives(), 3, Day, op));
    // The three lines all go into 000 even though they take it past 83000; 001 is only opened by a
    // later append.
    EXPECT_GT(read_file(log.path_for(0)).size(), 83000u);
    EXPECT_FALSE(std::filesystem::exists(log.path_for(1)));
    // The next run finds it full and starts 001 with the header.
    ASSERT_TRUE(log.AppendRun(ThreeDrives(), 6, Day, op));
    EXPECT_EQ(log.index(), 1);
    const std::string next = read_file(log.path_for(1));
    EXPECT_EQ(next.rfind(LogHeader(), 0), 0u);
    // The second run's lines start at 6 - 3 + 1 = 4, in the new file.
    EXPECT_NE(next.find("000004\t000001"), std::string::npos);
}

TEST(ProductionLog, RollOverNeverReplacesAFileAlreadyThere) {
    TempDir dir;
    ProductionLog log(dir.path(), Day);
    write_file(log.path_for(0), std::string(82990, 'x'));
    log.ChooseFile();
    ScriptedOperator op;
    ASSERT_TRUE(log.AppendRun(ThreeDrives(), 3, Day, op));  // 000 is now past the limit
    // Meanwhile another instance in the same folder rolled over first: 001 holds its lines.
    const std::string others = LogHeader() + "000001\t000002\tfrom the other instance\r\n";
    write_file(log.path_for(1), others);
    // 001 already exists and is under the limit, so the append adds to it as it is, without
    // writing a header.
    ASSERT_TRUE(log.AppendRun(ThreeDrives(), 6, Day, op));
    EXPECT_EQ(log.index(), 1);
    const std::string text = read_file(log.path_for(1));
    EXPECT_EQ(text.rfind(others, 0), 0u);                    // kept as it was
    EXPECT_EQ(text.find(LogHeader(), 1), std::string::npos);  // no second header
    EXPECT_NE(text.find("000004\t000001"), std::string::npos);

    // Both next files full: the one after them is started.
    write_file(log.path_for(1), std::string(83000, 'y'));
    write_file(log.path_for(2), std::string(83000, 'z'));
    // With both 001 and 002 at the limit, the append passes over them and starts 003.
    ASSERT_TRUE(log.AppendRun(ThreeDrives(), 9, Day, op));
    EXPECT_EQ(log.index(), 3);
    EXPECT_EQ(read_file(log.path_for(2)), std::string(83000, 'z'));
    EXPECT_EQ(read_file(log.path_for(3)).rfind(LogHeader(), 0), 0u);
}

TEST(ProductionLog, ReportsAFileThatCannotBeCreated) {
    TempDir dir;
    ProductionLog log(dir / "missing-folder", Day);
    ScriptedOperator op;
    // No ChooseFile precedes this append and the folder does not exist, so the append fails and
    // shows exactly one Error message.
    EXPECT_FALSE(log.AppendRun(ThreeDrives(), 3, Day, op));
    ASSERT_EQ(op.shown.size(), 1u);
    EXPECT_EQ(op.shown[0].text, "Fail to open/create log file!");
    EXPECT_EQ(op.shown[0].caption, "Error");
}

// The log is only ever appended to: a log the station may write but not read keeps its
// lines (it was once truncated and re-created).
TEST(ProductionLog, AWriteOnlyLogKeepsItsLines) {
    TempDir dir;
    ProductionLog log(dir.path(), Day);
    ScriptedOperator op;
    ASSERT_TRUE(log.AppendRun(ThreeDrives(), 3, Day, op));
    const std::string first = read_file(log.current());
    // The file stays writable but not readable by its owner; the second instance must choose it
    // and append to it without reading it.
    std::filesystem::permissions(log.current(), std::filesystem::perms::owner_write);
    ProductionLog again(dir.path(), Day);
    again.ChooseFile();
    EXPECT_TRUE(again.AppendRun(ThreeDrives(), 6, Day, op));
    std::filesystem::permissions(log.current(), std::filesystem::perms(0644));
    const std::string both = read_file(log.current());
    EXPECT_EQ(both.substr(0, first.size()), first);
    // The second run adds the same three lines without a header, so the file grows by the first
    // run's size minus the header's size.
    EXPECT_EQ(both.size(), first.size() + (first.size() - LogHeader().size()));
    EXPECT_TRUE(op.shown.empty());
}

// A write that lands only in part (the disk fills up) is taken back whole and said; the
// next good run's lines follow whole lines only.
TEST(ProductionLog, AFailedWriteLeavesNoTornLineBehindTheNextRun) {
    TempDir dir;
    ProductionLog log(dir.path(), Day);
    ScriptedOperator op;
    ASSERT_TRUE(log.AppendRun(ThreeDrives(), 3, Day, op));
    const std::string before = read_file(log.current());

    // The file-size limit stands in for a full disk: the write stops after a few bytes.
    struct sigaction ignore {}, old {};
    // SIGXFSZ is ignored so that writing past RLIMIT_FSIZE fails with EFBIG, reported as File too
    // large, instead of ending the test process.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    // Only 20 more bytes fit, fewer than the three new lines need, so the write lands only in
    // part.
    small.rlim_cur = before.size() + 20;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool appended = log.AppendRun(ThreeDrives(), 6, Day, op);
    // The size limit is restored before the signal action, so no write can raise SIGXFSZ while its
    // default action is back in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_FALSE(appended);
    // The partly written bytes are removed, leaving the file exactly as it was before the failed
    // run.
    EXPECT_EQ(read_file(log.current()), before);
    ASSERT_EQ(op.shown.size(), 1u);
    EXPECT_EQ(op.shown[0].text, "Cannot write the production log " + log.current().string() + ": File too large");
    EXPECT_EQ(log.error(), log.current().string() + ": File too large");

    // The failed run's numbers 4 to 6 are not reused: count 9 starts this run at 7, directly after
    // the last whole line.
    ASSERT_TRUE(log.AppendRun(ThreeDrives(), 9, Day, op));
    const std::string after = read_file(log.current());
    EXPECT_EQ(after.substr(0, before.size()), before);
    EXPECT_EQ(after.substr(before.size(), 7), "000007\t");
}

TEST(YieldCounters, StopAtTheirLimitInsteadOfWrapping) {
    struct Case {
        YieldCounters start;
        int pending;
        YieldCounters expected;
    };
    // CountYield adds one test for any nonzero pending value and one pass only for 1. Both
    // counters stop at YieldCountLimit, so {max, max-1} with a pass becomes {max, max}, and a
    // counter already at max stays there.
    const std::int32_t max = YieldCountLimit;
    const Case cases[] = {
        {{5, 3}, 1, {6, 4}},
        {{5, 3}, -1, {6, 3}},
        {{5, 3}, 0, {5, 3}},
        {{max, max - 1}, 1, {max, max}},
        {{max, max}, 1, {max, max}},
        {{max, 0}, -1, {max, 0}},
    };
    for (const auto& c : cases) {
        YieldCounters y = c.start;
        CountYield(y, c.pending);
        EXPECT_EQ(y.TotalTestCount, c.expected.TotalTestCount) << c.start.TotalTestCount << " " << c.pending;
        EXPECT_EQ(y.NumberOfPass, c.expected.NumberOfPass) << c.start.NumberOfPass << " " << c.pending;
    }
}

TEST(YieldCounters, ReadFromOneFileAndWrittenToTheOther) {
    TempDir dir;
    EXPECT_EQ(LoadYieldCounters(dir.path()).TotalTestCount, 0);
    // Counters are read from VTK8x.log as CRLF key=value lines under [TestRecord]; a missing file
    // gives 0.
    write_file(dir / "VTK8x.log", "[TestRecord]\r\nTotalTestCount=10\r\nNumberOfPass=7\r\n");
    const YieldCounters c = LoadYieldCounters(dir.path());
    EXPECT_EQ(c.TotalTestCount, 10);
    EXPECT_EQ(c.NumberOfPass, 7);
    // Saving writes the same format to VTSSD.log, so a later load still returns the values held in
    // VTK8x.log.
    ASSERT_TRUE(SaveYieldCounters(dir.path(), {12, 8}));
    EXPECT_EQ(read_file(dir / "VTSSD.log"), "[TestRecord]\r\nTotalTestCount=12\r\nNumberOfPass=8\r\n");
    EXPECT_EQ(LoadYieldCounters(dir.path()).TotalTestCount, 10);  // the read file is untouched
    // YieldText puts the pass count first, then the total.
    EXPECT_EQ(YieldText(8, 12), "8 / 12");
}

}  // namespace
}  // namespace stampline::run
