// The main window without widgets on a station of fakes: start-up, the checks of START,
// production runs with scripted drives, time-outs, the serial numbers, the log and the
// yield counters across runs, closing and exit.
#include "run/main_form.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "platform/thread_priority.h"

#include "run/fake_station.h"
#include "settings/ini_file.h"
#include "support/fake_clock.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace stampline::run {
namespace {

using stampline::test::ScriptedOperator;

using stampline::test::read_file;
using stampline::test::TempDir;
using stampline::test::write_file;
using test::FakeStation;
using test::StepScript;

// A flash list with one vendor and one part. SetUp writes it to flash.ini, which ExtFlashFile
// names, and its part name matches FlashName in the settings text.
const char* const kFlashList =
    "[Vendor]\r\nName0=Vex\r\n"
    "[Vex]\r\nName0=VXG x K9WBG08U1M 0x2A89 2 32 0 0 0xE7 0xD3 0x51 0x95 0x58 0\r\n";

// A settings file; the extra lines of each section come first, so they win over the
// defaults here (the first of two equal keys is the one read).
struct SettingsText {
    // Each field is prepended to its section. With every field empty, the text gives the defaults:
    // a 5-second time-out, serial 1234 with auto-increment, download type 1 and pre-format off.
    std::string setting{}, test_items{}, device{}, flash{}, firmware{};
    std::string text() const {
        return "[Setting]\r\n" + setting + "TimeOut=5\r\n[TestItems]\r\n" + test_items +
               "EnSataTest=1\r\nEnFlashTest=1\r\nEnPreFormat=0\r\nEnDownload=1\r\nDownloadType=1\r\n"
               "EnRWTest=1\r\nEnFormat=1\r\n[DeviceSetting]\r\n" +
               device + "SerialNum=1234\r\nSNAutoInc=1\r\n[FlashSetting]\r\n" + flash +
               "ExtFlashFile=flash.ini\r\nFlashName=K9WBG08U1M\r\nChannel=8\r\nBank=2\r\n[FwSetting]\r\n" +
               firmware + "DefPercentage=28\r\n";
    }
};

// One shared sink that every port's trace goes to, so the workers write no trace output.
NullTrace quiet;

class MainFormTest : public ::testing::Test {
protected:
    // Ports 1, 3 and 5 become slots 0, 2 and 4, which the tests check as three identified drives
    // with slot 1 left empty.
    void SetUp() override {
        write_file(dir / "Stampline.ini", SettingsText{}.text());
        write_file(dir / "flash.ini", kFlashList);
        for (const char* image : {"GDP.bin", "satatest.bin", "SYS_S.bin"}) write_file(dir / image, "image");
        for (int port : {1, 3, 5}) station.plug(port);
    }

    // The previous form is destroyed first, so anything it saves on destruction is on disk before
    // the new form reads its files.
    MainForm& open(Flavor flavor = Flavor::Sata) {
        form.reset();
        station.platform.clock = clock;
        // The event loop is kept across reopens, so timers a test has set up survive open().
        if (!loop_owner) loop_owner = std::make_unique<EventLoop>(*clock);
        MainFormConfig config;
        config.flavor = flavor;
        config.home = dir.path();
        config.platform = &station.platform;
        config.op = &op;
        config.ui = loop_owner.get();
        config.port_trace = [](int) -> Trace& { return quiet; };
        // Each worker gets its steps from the shared script, so tests set failing and hanging
        // steps per slot before START.
        config.steps_factory = script.factory();
        form = std::make_unique<MainForm>(config);
        // Lets queued start-up work finish before the test looks at the form. The shown texts are
        // cleared so each test sees only the messages its own actions cause.
        loop().process_pending();
        if (form->started()) form->FormShow();
        op.shown.clear();
        return *form;
    }
    EventLoop& loop() { return *loop_owner; }
    std::vector<std::string> messages() const { return op.texts(); }
    std::string status(int slot) const { return form->list().rows()[static_cast<std::size_t>(slot)].status; }
    std::string serial(int slot) const { return form->list().rows()[static_cast<std::size_t>(slot)].serial; }

    TempDir dir;
    ScaledClock scaled{0.01};
    stampline::test::FakeClock virtual_clock;
    // open() reads this pointer; a test that needs time to move only through the loop's own waits
    // points it at virtual_clock before calling open().
    Clock* clock = &scaled;
    std::unique_ptr<EventLoop> loop_owner;
    FakeStation station;
    ScriptedOperator op;
    StepScript script;
    std::unique_ptr<MainForm> form;
};

TEST_F(MainFormTest, StartUpShowsTitleAndRefreshesTheSlots) {
    // The USB program leaves the SATA test box unchecked. The three plugged drives are identified,
    // and the rows run to slot 12, numbered from 1.
    MainForm& f = open(Flavor::Usb);
    ASSERT_TRUE(f.started());
    EXPECT_EQ(f.title(), "Vantrel K8x USB M.P. Tool B.2.2 ");
    EXPECT_TRUE(f.ExecuteBtnEnabled());
    EXPECT_EQ(f.IdentifiedCount(), 3);
    EXPECT_FALSE(f.form().Fun3ChkBox.Checked);
    const auto& rows = f.list().rows();
    EXPECT_EQ(rows[0].connect, "YES");
    EXPECT_EQ(rows[0].serial, "1888 MB");
    EXPECT_EQ(rows[1].connect, "");
    EXPECT_EQ(rows[11].slot, 12);
}

TEST_F(MainFormTest, MissingTestProgramWarnsAndKeepsStartDisabled) {
    std::filesystem::remove(dir / "GDP.bin");
    // The form is built by hand rather than through open(), so the start-up warning stays in the
    // shown texts and FormShow is not called.
    loop_owner = std::make_unique<EventLoop>(*clock);
    MainFormConfig config;
    config.home = dir.path();
    config.platform = &station.platform;
    config.op = &op;
    config.ui = loop_owner.get();
    config.port_trace = [](int) -> Trace& { return quiet; };
    config.steps_factory = script.factory();
    station.platform.clock = clock;
    MainForm f(config);
    ASSERT_TRUE(f.started());
    EXPECT_EQ(op.texts(), std::vector<std::string>{"<WARNING> Can't find file : " + (dir / "GDP.bin").string()});
    EXPECT_FALSE(f.ExecuteBtnEnabled());
    // A refresh does not enable START while the test program image is still missing.
    f.RefreshBtnClick();
    EXPECT_FALSE(f.ExecuteBtnEnabled());
    f.ExecuteBtnClick();
    EXPECT_EQ(f.last_start(), StartOutcome::Disabled);
}

TEST_F(MainFormTest, FailedStartUpEndsWithoutSavingAnything) {
    // Without the settings file, start-up fails, and destroying the form must then create neither
    // the settings file nor the counters log.
    std::filesystem::remove(dir / "Stampline.ini");
    open();
    EXPECT_FALSE(form->started());
    form.reset();  // destruction
    EXPECT_FALSE(std::filesystem::exists(dir / "Stampline.ini"));
    EXPECT_FALSE(std::filesystem::exists(dir / "log" / "VTSSD.log"));
}

TEST_F(MainFormTest, StartRefusesWithItsMessages) {
    // Each case gives the settings text, a change to the station made after start-up's scan, the
    // single message START must show, the outcome, and whether START stays enabled.
    struct Case {
        const char* name;
        std::string settings;
        std::function<void(FakeStation&)> after_refresh;
        std::string message;
        StartOutcome outcome;
        bool start_enabled_after;
    };
    const auto none = [](FakeStation&) {};
    // The disk-count cases unplug drives only after the form has opened, so start-up still enables
    // START and START's own check is what refuses. The count case expects three drives against the
    // two left.
    const Case cases[] = {
        {"capacity", SettingsText{.flash = "Capacity=1\r\n"}.text(), none, "Please make sure the Flash parameter selection!",
         StartOutcome::Refused, true},
        {"no bin file", SettingsText{.test_items = "DownloadType=0\r\n"}.text(), none, "At lease one bin file needed!", StartOutcome::Refused,
         true},
        {"image missing", SettingsText{.test_items = "DownloadType=2\r\n"}.text(), none, "Can't open: " + (dir / "SYS_U.bin").string(),
         StartOutcome::Refused, true},
        {"remap", SettingsText{.firmware = "RemapEnable=1\r\nDefPercentage=61\r\n"}.text(), none,
         "Maximum of Defect Ratio is 6% when remap enable", StartOutcome::Refused, false},
        {"no disk", SettingsText{}.text(), [](FakeStation& s) { for (int p : {1, 3, 5}) s.unplug(p); },
         "Please Make sure the Connection devices Number!", StartOutcome::Refused, false},
        {"count", SettingsText{.setting = "ConnectDevNum=3\r\n"}.text(), [](FakeStation& s) { s.unplug(5); },
         "Please Make sure the Connection devices Number!!", StartOutcome::Refused, false},
        {"none identified", SettingsText{}.text(), [](FakeStation& s) { for (int p : {1, 3, 5}) s.plug(p, false); },
         "Please Make sure the Connection devices Number!!", StartOutcome::Refused, false},
    };
    // Every case starts from its own settings file and a fresh form.
    for (const Case& c : cases) {
        write_file(dir / "Stampline.ini", c.settings);
        MainForm& f = open();
        ASSERT_TRUE(f.started()) << c.name;
        ASSERT_TRUE(f.ExecuteBtnEnabled()) << c.name;
        c.after_refresh(station);
        f.ExecuteBtnClick();
        EXPECT_EQ(messages(), std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(f.last_start(), c.outcome) << c.name;
        EXPECT_EQ(f.ExecuteBtnEnabled(), c.start_enabled_after) << c.name;
        EXPECT_FALSE(f.RunInProgress()) << c.name;
        EXPECT_TRUE(f.form().Pages[0].Enabled) << c.name;
        // An empty call list proves the refusal came before any worker was made.
        EXPECT_TRUE(script.calls.empty()) << c.name;  // no worker ran
        // Plugging all three ports back in gives the next case the same station.
        for (int p : {1, 3, 5}) station.plug(p);
        form.reset();
    }
}

TEST_F(MainFormTest, AllTestItemsOffDoesNothingVisible) {
    // The file holds only these keys, so START finds no item to run. It shows nothing and leaves
    // START enabled.
    write_file(dir / "Stampline.ini",
               "[TestItems]\r\nEnFlashModule=0\r\nEnDownload=0\r\n[FlashSetting]\r\nExtFlashFile=flash.ini\r\n");
    MainForm& f = open();
    f.ExecuteBtnClick();
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(f.last_start(), StartOutcome::NothingToRun);
    EXPECT_TRUE(f.ExecuteBtnEnabled());
}

TEST_F(MainFormTest, RunHandsOutSerialsLogsAndCountsEveryDrive) {
    std::filesystem::create_directories(dir / "log");
    // Counters from an earlier session, 9 passes of 10, which the first run adds to.
    write_file(dir / "log" / "VTK8x.log", "[TestRecord]\r\nTotalTestCount=10\r\nNumberOfPass=9\r\n");
    MainForm& f = open();
    ASSERT_TRUE(f.started());
    f.ExecuteBtnClick();
    ASSERT_EQ(f.last_start(), StartOutcome::Ran);
    EXPECT_TRUE(messages().empty());
    // Serials go out in slot order, padded to 12 digits, from 1234. The box then shows 1237, the
    // next unused number.
    EXPECT_EQ(serial(0), "000000001234");
    EXPECT_EQ(serial(2), "000000001235");
    EXPECT_EQ(serial(4), "000000001236");
    for (int slot : {0, 2, 4}) {
        EXPECT_EQ(status(slot), "Pass");
        EXPECT_EQ(f.list().rows()[static_cast<std::size_t>(slot)].steps,
                  (std::array<std::string, 7>{"Pass", "Pass", "Pass", "", "Pass", "Pass", "Pass"}));
    }
    EXPECT_EQ(f.form().SerialNumEdit.Text, "000000001237");
    // 9 + 3 = 12 passes of 10 + 3 = 13 drives.
    EXPECT_EQ(f.YieldEditText(), "12 / 13");
    EXPECT_EQ(f.list().overall_progress(), 100);
    EXPECT_EQ(f.FormatRetryBudget(), 15);
    EXPECT_TRUE(f.ExecuteBtnEnabled());
    EXPECT_FALSE(f.WaitPanelVisible());
    // Every port timer stops once its drive has finished.
    for (int slot : {0, 2, 4}) EXPECT_FALSE(loop().timer_active(PortTimerId(slot)));
    // START saved the advanced number.
    EXPECT_NE(read_file(dir / "Stampline.ini").find("SerialNum=000000001237"), std::string::npos);

    // The second run starts at 1237. Its log lines carry a running test count from 000014 to
    // 000016, each followed by the port number 1, 3 or 5.
    f.ExecuteBtnClick();
    EXPECT_EQ(serial(0), "000000001237");
    const std::string log = read_file(f.log().current());
    for (const char* line : {"000011\t000001\t", "000012\t000003\t", "000013\t000005\t", "000014\t000001\t",
                             "000016\t000005\t"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    // The line of the last drive: serial 1239, a ---- for the pre-format that did not run, and an
    // overall Pass.
    EXPECT_NE(log.find("\t000000001239\tPass\tPass\tPass\t----\tPass\tPass\tPass\tPass\r\n"), std::string::npos);

    f.Exit();
    // Exit writes the totals, 10 + 6 = 16 and 9 + 6 = 15, to VTSSD.log and leaves VTK8x.log, the
    // file they were read from, untouched.
    EXPECT_EQ(read_file(dir / "log" / "VTSSD.log"), "[TestRecord]\r\nTotalTestCount=16\r\nNumberOfPass=15\r\n");
    EXPECT_NE(read_file(dir / "log" / "VTK8x.log").find("TotalTestCount=10"), std::string::npos);
}

// The number after the run's numbers is in the settings file before the first drive gets
// its number, so a run killed at any point leaves a gap, never a number handed out twice.
// A settings file that cannot be written refuses START: no drive runs, nothing is handed
// out, and the operator is told which file and why.
TEST_F(MainFormTest, NextSerialNumberIsStoredBeforeAnyDriveStarts) {
    // Built by hand so the factory can be wrapped: each time a worker's steps are made, the
    // wrapper first records what the settings file holds as SerialNum.
    loop_owner = std::make_unique<EventLoop>(*clock);
    MainFormConfig config;
    config.home = dir.path();
    config.platform = &station.platform;
    config.op = &op;
    config.ui = loop_owner.get();
    config.port_trace = [](int) -> Trace& { return quiet; };
    std::mutex mutex;
    std::vector<std::string> stored_at_start;
    config.steps_factory = [&, inner = script.factory()](int slot, const PortRecord& record, StopToken stop) {
        {
            // The mutex keeps the pushes from overlapping if factory calls come from several
            // threads.
            std::lock_guard lock(mutex);
            stored_at_start.push_back(settings::IniFile(dir / "Stampline.ini").ReadString("DeviceSetting", "SerialNum", ""));
        }
        return inner(slot, record, std::move(stop));
    };
    station.platform.clock = clock;
    MainForm f(config);
    ASSERT_TRUE(f.started());
    f.FormShow();

    f.ExecuteBtnClick();
    ASSERT_EQ(f.last_start(), StartOutcome::Ran);
    // 1234 plus three drives: all three workers saw 1237 already stored, so no drive began before
    // the advanced number was written.
    EXPECT_EQ(stored_at_start, std::vector<std::string>(3, "000000001237"));
    EXPECT_TRUE(f.records_errors().empty());

    std::filesystem::remove(dir / "Stampline.ini");
    // A directory in place of the settings file makes the write fail with "Is a directory".
    std::filesystem::create_directory(dir / "Stampline.ini");
    op.shown.clear();
    script.calls.clear();
    f.RefreshBtnClick();
    f.ExecuteBtnClick();
    EXPECT_EQ(f.last_start(), StartOutcome::Refused);
    // Still three entries: the refused START made no worker.
    EXPECT_EQ(stored_at_start.size(), 3u);  // no drive started
    EXPECT_EQ(f.form().SerialNumEdit.Text, "000000001237");
    EXPECT_EQ(f.form().ini.SerialNum, "000000001237");
    const std::string why = (dir / "Stampline.ini").string() + ": Is a directory";
    EXPECT_EQ(f.records_errors(), std::vector<std::string>{why});
    EXPECT_EQ(messages(), (std::vector<std::string>{
                              "Unable to write to " + why,
                              "START refused: the next serial number could not be stored, so no drive gets one."}));
    // Exit fails on the same unwritable file and does not record its error a second time.
    EXPECT_FALSE(f.Exit());
    EXPECT_EQ(f.records_errors(), std::vector<std::string>{why});
}

// Every worker asks for the higher priority once, on its own thread, and a refusal (a
// station without the right) changes nothing in the run.
TEST_F(MainFormTest, EachWorkerRaisesItsOwnPriorityOncePerStart) {
    struct Recorder : ThreadPriority {
        // Returns false, a refused raise, which must not change how the run goes.
        bool RaiseCurrentThreadPriority() override {
            std::lock_guard lock(mutex);
            threads.push_back(std::this_thread::get_id());
            return false;
        }
        std::mutex mutex;
        std::vector<std::thread::id> threads;
    } priority;
    // The form reaches thread priority through the station's platform, so the recorder sees every
    // worker's request.
    station.platform.threads = &priority;
    MainForm& f = open();
    for (int run = 0; run < 2; ++run) {
        f.ExecuteBtnClick();
        ASSERT_EQ(f.last_start(), StartOutcome::Ran);
        for (int slot : {0, 2, 4}) EXPECT_EQ(status(slot), "Pass");
        // Asked on three distinct worker threads (ids of ended threads may come back in
        // the next run), never on the UI thread.
        std::lock_guard lock(priority.mutex);
        // Thread ids are compared as a set, because three requests from one thread would also give
        // a count of 3.
        const std::set<std::thread::id> distinct(priority.threads.begin(), priority.threads.end());
        EXPECT_EQ(priority.threads.size(), 3u) << run;
        EXPECT_EQ(distinct.size(), 3u) << run;
        EXPECT_EQ(distinct.count(std::this_thread::get_id()), 0u);
        // Cleared so that the second run is counted on its own.
        priority.threads.clear();
    }
}

TEST_F(MainFormTest, TimedOutDriveFailsAloneAndIsCountedOnce) {
    // The 1-second time-out, with slot 2 hanging in the flash test until its worker is stopped.
    write_file(dir / "Stampline.ini", SettingsText{.setting = "TimeOut=1\r\n"}.text());
    script.hang_in[2] = "FlashInterfaceTest";
    MainForm& f = open();
    f.ExecuteBtnClick();
    ASSERT_EQ(f.last_start(), StartOutcome::Ran);
    EXPECT_EQ(status(0), "Pass");
    EXPECT_EQ(status(4), "Pass");
    EXPECT_EQ(status(2), "Fail (T00)");
    // The steps before the hang pass, the flash test and the items after it show Fail, and the
    // empty fourth column is the pre-format, which is off.
    EXPECT_EQ(f.list().rows()[2].steps, (std::array<std::string, 7>{"Pass", "Pass", "Fail", "", "Fail", "Fail", "Fail"}));
    // No counters log existed, so the yield counts only this run: 2 passes of 3.
    EXPECT_EQ(f.YieldEditText(), "2 / 3");
    f.OnPortRefresh();
    // Later refreshes of the ports must not count the timed-out drive again.
    f.OnPortRefresh();
    EXPECT_EQ(f.YieldEditText(), "2 / 3");
    EXPECT_FALSE(loop().timer_active(PortTimerId(2)));
    // The hung step was the last call the worker made.
    EXPECT_EQ(script.calls[2].back(), "FlashInterfaceTest");
}

TEST_F(MainFormTest, FailedModuleCheckShowsOnlyTheModuleAndStopsTheTimer) {
    // Slot 0 fails its first step, so none of its later steps run.
    script.failing[0] = {"FlashModuleCheck"};
    MainForm& f = open();
    f.ExecuteBtnClick();
    EXPECT_EQ(status(0), "Fail (M00)");
    EXPECT_EQ(f.list().rows()[0].steps, (std::array<std::string, 7>{"Fail", "", "", "", "", "", ""}));
    EXPECT_FALSE(loop().timer_active(PortTimerId(0)));
    // With no row selected, a double click opens nothing; a failed row opens its error report, and
    // a row with no result opens the device information.
    EXPECT_EQ(f.list().DoubleClick(f.ports(), f.PresentCount()), DoubleClickDialog::None);
    f.list().Click(0);
    EXPECT_EQ(f.list().DoubleClick(f.ports(), f.PresentCount()), DoubleClickDialog::ErrorReport);
    f.list().Click(2);
    EXPECT_EQ(f.list().DoubleClick(f.ports(), f.PresentCount()), DoubleClickDialog::DeviceInformation);
    // Every item not reached is logged as ---- and the line ends in Fail.
    EXPECT_NE(read_file(f.log().current()).find("\tFail\t----\t----\t----\t----\t----\t----\tFail\r\n"),
              std::string::npos);
}

TEST_F(MainFormTest, FailedDownloadNumbersAreHandedOutAgain) {
    // SNErrReuse=1 makes the numbers of failed drives available again.
    write_file(dir / "Stampline.ini", SettingsText{.device = "SNErrReuse=1\r\n"}.text());
    // Port 7 adds slot 6, so the four drives take 1234 to 1237 in slot order, and slots 2 and 6
    // fail with 1235 and 1237.
    station.plug(7);
    script.failing[2] = {"DownloadFirmware"};
    script.failing[6] = {"DownloadFirmware"};
    MainForm& f = open();
    f.ExecuteBtnClick();
    EXPECT_EQ(status(2), "Fail (D00)");
    EXPECT_EQ(f.reuse_list().entries(), (std::vector<std::string>{"000000001235", "000000001237"}));
    script.failing.clear();
    f.ExecuteBtnClick();
    // Reused numbers go first, in list order, to the first drives of the next run.
    EXPECT_EQ(serial(0), "000000001235");
    EXPECT_EQ(serial(2), "000000001237");
    EXPECT_EQ(serial(4), "000000001238");  // fresh numbering goes on where the first run stopped
    EXPECT_EQ(serial(6), "000000001239");
    // The numbering counts in hexadecimal: after 1239 comes 123A.
    EXPECT_EQ(f.form().SerialNumEdit.Text, "00000000123A");
    EXPECT_TRUE(f.reuse_list().entries().empty());
}

TEST_F(MainFormTest, RebuildThatPassesClosesTheProgramWhenAsked) {
    MainForm& f = open();
    // A rebuild whose second argument asks the program to close after a pass.
    f.ChooseRd(RdAction::Rebuild, true);
    f.ExecuteBtnClick();
    EXPECT_EQ(f.last_start(), StartOutcome::Ran);
    EXPECT_EQ(messages(), std::vector<std::string>{"Rebuild O.K., Close the AP"});
    EXPECT_TRUE(f.close_requested());
    // Slot 0 ran only the module check and the rebuild.
    EXPECT_EQ(script.calls[0], (std::vector<std::string>{"FlashModuleCheck", "RebuildBadBlockMark"}));
    EXPECT_EQ(serial(2), serial(0));  // a rebuild does not advance the number
}

TEST_F(MainFormTest, ClosingDuringARunStopsTheWorkersAndLogsNothing) {
    // Every drive hangs in the read/write test, so only Close can end the run.
    for (int slot : {0, 2, 4}) script.hang_in[slot] = "ReadWriteTest";
    MainForm& f = open();
    // This timer fires while the run is under way; it kills itself first so that it fires only
    // once.
    loop().start_timer(50, std::chrono::milliseconds(20000), [&] {
        loop().kill_timer(50);
        f.Close();
    });
    f.ExecuteBtnClick();
    EXPECT_TRUE(f.close_requested());
    EXPECT_FALSE(std::filesystem::exists(f.log().current()));
    for (int slot : {0, 2, 4}) {
        EXPECT_EQ(script.calls[slot].back(), "ReadWriteTest");
        // Stopped workers write no result, so each read/write step stays at Running.
        EXPECT_EQ(f.ports().snapshot(slot).RwStatus, StepStatus::Running);  // never written again
    }
}

// The window's close during a run asks first; No keeps the run going to its log, Yes
// stops the drives as Close does.
TEST_F(MainFormTest, CloseDuringARunAsksFirst) {
    write_file(dir / "Stampline.ini", SettingsText{.setting = "TimeOut=1\r\n"}.text());
    // Only slot 2 hangs; the others pass, and the time-out then ends the run.
    script.hang_in[2] = "ReadWriteTest";  // keeps the run going until its time-out
    MainForm& f = open();
    bool closed = true;
    loop().start_timer(50, std::chrono::milliseconds(20000), [&] {
        loop().kill_timer(50);
        // The scripted operator has no answers set up here, so the question gets No.
        closed = f.CloseQuery();  // No: the default answer
    });
    f.ExecuteBtnClick();
    EXPECT_FALSE(closed);
    EXPECT_FALSE(f.close_requested());
    ASSERT_FALSE(op.shown.empty());
    EXPECT_NE(op.shown[0].text.find(" drives are still running. Stop them and close?"), std::string::npos);
    // With No, the run finished and wrote its log.
    EXPECT_TRUE(std::filesystem::exists(f.log().current()));
    EXPECT_EQ(status(2), "Fail (T00)");

    std::filesystem::remove(f.log().current());
    script.hang_in.clear();
    // All three drives hang, so the question counts three.
    for (int slot : {0, 2, 4}) script.hang_in[slot] = "ReadWriteTest";
    MainForm& g = open();
    // This time the operator answers Yes, which stops the drives as Close does and leaves no log.
    op.yes_no_answers = {true};
    loop().start_timer(50, std::chrono::milliseconds(20000), [&] {
        loop().kill_timer(50);
        closed = g.CloseQuery();
    });
    g.ExecuteBtnClick();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(g.close_requested());
    ASSERT_FALSE(op.shown.empty());
    EXPECT_EQ(op.shown[0].text, "3 drives are still running. Stop them and close?");
    EXPECT_FALSE(std::filesystem::exists(g.log().current()));

    // Nothing running: the window closes without a question.
    MainForm& h = open();
    EXPECT_TRUE(h.CloseQuery());
    EXPECT_TRUE(op.shown.empty());
    EXPECT_TRUE(h.close_requested());
}

// While locked, START refuses every engineering action before it touches a drive or a
// file, and a production START leaves the pages locked.
TEST_F(MainFormTest, LockedStationRefusesEngineeringActionsAndStaysLockedAcrossStart) {
    // MPVersion=1 starts the form locked.
    write_file(dir / "Stampline.ini", SettingsText{.setting = "MPVersion=1\r\n"}.text());
    MainForm& f = open();
    ASSERT_TRUE(f.Locked());
    for (const RdAction action : {RdAction::GetTable, RdAction::PutTable, RdAction::Rebuild}) {
        SCOPED_TRACE(RdActionName(action));
        op.shown.clear();
        // Each engineering action is chosen with the locked form showing it.
        f.ChooseRd(action);
        f.ExecuteBtnClick();
        EXPECT_EQ(f.last_start(), StartOutcome::Refused);
        ASSERT_EQ(op.shown.size(), 1u);
        EXPECT_NE(op.shown[0].text.find("locked"), std::string::npos) << op.shown[0].text;
        EXPECT_NE(op.shown[0].text.find(RdActionName(action)), std::string::npos) << op.shown[0].text;
        EXPECT_TRUE(f.ExecuteBtnEnabled());
    }
    EXPECT_TRUE(script.calls.empty());
    // No drive was called and no table file was written.
    EXPECT_FALSE(std::filesystem::exists(dir / "TableIn.txt"));

    // Moving to the test items page turns the next START into a production run.
    f.form().ActivePage = settings::MainFormModel::TestItemsPage;
    f.ExecuteBtnClick();
    EXPECT_EQ(f.last_start(), StartOutcome::Ran);
    for (const auto& page : f.form().Pages) EXPECT_FALSE(page.Enabled) << page.Caption;
    EXPECT_TRUE(f.Locked());
}

// A Load INI that cannot be carried out whole changes nothing: the record, the pages, the
// counters, the settings file and its box.
TEST_F(MainFormTest, RefusedLoadIniChangesNothing) {
    // A directory, binary bytes, keys outside any section, a flash list that names a missing file,
    // and a file that does not exist: each must be refused whole.
    std::filesystem::create_directories(dir / "folder.ini");
    static constexpr char kGarbage[] = "\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe[\x01\x02";
    write_file(dir / "garbage.ini", std::string(kGarbage, sizeof kGarbage - 1));
    write_file(dir / "sectionless.ini", "SerialNum=999\r\nTimeOut=1\r\n");
    write_file(dir / "no_flash_list.ini", "[FlashSetting]\r\nExtFlashFile=absent.ini\r\n[TestItems]\r\nEnFormat=0\r\n");
    MainForm& f = open();
    const auto& m = f.form();
    // A snapshot of everything a load could change, compared after each refusal.
    const settings::IniState record = m.ini;
    const auto settings_file = m.SettingsFile;
    const std::string file_box = m.INIFileEdit.Text, label = m.ProdModalPanel.Caption, yield = f.YieldEditText();
    const bool format = m.FormatChkBox.Checked;
    const auto flash = m.flash;
    for (const char* file : {"folder.ini", "garbage.ini", "sectionless.ini", "no_flash_list.ini", "absent.ini"}) {
        SCOPED_TRACE(file);
        op.shown.clear();
        EXPECT_FALSE(f.LoadIniFrom((dir / file).string()));
        ASSERT_FALSE(op.shown.empty());
        // Each refusal message names the file that was refused.
        EXPECT_NE(op.shown.back().text.find((dir / file).string()), std::string::npos) << op.shown.back().text;
        EXPECT_TRUE(m.ini == record);
        EXPECT_EQ(m.SettingsFile, settings_file);
        EXPECT_EQ(m.INIFileEdit.Text, file_box);
        EXPECT_EQ(m.ProdModalPanel.Caption, label);
        EXPECT_EQ(m.FormatChkBox.Checked, format);
        EXPECT_TRUE(m.flash == flash);
        EXPECT_EQ(f.YieldEditText(), yield);
    }
    // A good file still loads whole.
    write_file(dir / "other.ini", SettingsText{.device = "SerialNum=4321\r\n"}.text());
    // A name without an extension is found as other.ini in the home folder.
    EXPECT_TRUE(f.LoadIniFrom("other"));
    EXPECT_EQ(m.SettingsFile, dir / "other.ini");
    EXPECT_EQ(m.SerialNumEdit.Text, "4321");
}

TEST_F(MainFormTest, DeviceNotificationsAreDebouncedAndIgnoredForOtherTypes) {
    // The loop moves time only through its own waits.
    clock = &virtual_clock;  // time moves only by the loop's own waits
    MainForm& f = open();
    const int before = station.scans();
    for (int i = 0; i < 3; ++i) {
        // Three arrivals 300 ms apart keep pushing the refresh back; START stays disabled while it
        // is pending.
        f.OnDeviceChange(DeviceEvent::Arrival, DeviceInterfaceType);
        loop().run_for(std::chrono::milliseconds(300));
    }
    EXPECT_FALSE(f.ExecuteBtnEnabled());
    loop().run_for(std::chrono::milliseconds(1600));
    // Two scans: one debounced refresh followed by its confirm pass.
    EXPECT_EQ(station.scans() - before, 2);  // one refresh with its confirm pass
    EXPECT_TRUE(f.ExecuteBtnEnabled());
    // Events of any other type than DeviceInterfaceType are ignored.
    f.OnDeviceChange(DeviceEvent::Arrival, 2);  // a volume, not a device interface
    loop().run_for(std::chrono::milliseconds(2000));
    EXPECT_EQ(station.scans() - before, 2);
}

TEST_F(MainFormTest, DeviceNotificationDuringARunIsIgnored) {
    write_file(dir / "Stampline.ini", SettingsText{.setting = "TimeOut=1\r\n"}.text());
    script.hang_in[2] = "ReadWriteTest";  // keeps the run going until its time-out
    MainForm& f = open();
    bool refresh_armed = true;
    // Fires during the run; the arrival must not arm the refresh timer while the drives are
    // running.
    loop().start_timer(50, std::chrono::milliseconds(20000), [&] {
        loop().kill_timer(50);
        f.OnDeviceChange(DeviceEvent::Arrival, DeviceInterfaceType);
        refresh_armed = loop().timer_active(RefreshTimerId);
    });
    f.ExecuteBtnClick();
    ASSERT_EQ(f.last_start(), StartOutcome::Ran);
    EXPECT_FALSE(refresh_armed);
    EXPECT_EQ(status(2), "Fail (T00)");
    // Once the run has ended, one rescan (START waits for it); the run's rows keep their
    // results.
    const int scans = station.scans();
    // After the run, the held-back refresh is armed and START waits for it to scan.
    EXPECT_TRUE(loop().timer_active(RefreshTimerId));
    EXPECT_FALSE(f.ExecuteBtnEnabled());
    loop().run_for(std::chrono::milliseconds(4000));
    EXPECT_GT(station.scans(), scans);
    EXPECT_TRUE(f.ExecuteBtnEnabled());
    // The rescan keeps the results of the finished run in their rows.
    EXPECT_EQ(status(2), "Fail (T00)");
    EXPECT_EQ(status(0), "Pass");
}

TEST_F(MainFormTest, ConnectCheckRefreshesAndGatesStart) {
    MainForm& f = open();  // three identified drives
    const struct {
        int index;
        bool enabled;
    } cases[] = {{2, false}, {3, true}, {4, false}, {0, true}};
    for (const auto& c : cases) {
        const int before = station.scans();
        // Each change rescans and is stored as ConnectDevNum.
        f.ConnectionChkCmboxChange(c.index);
        EXPECT_GT(station.scans(), before) << c.index;
        EXPECT_EQ(f.ExecuteBtnEnabled(), c.enabled) << c.index;
        EXPECT_EQ(f.form().ini.ConnectDevNum, c.index);
    }
}

TEST_F(MainFormTest, ResetCountersAreNotWhatTheNextStartReads) {
    std::filesystem::create_directories(dir / "log");
    write_file(dir / "log" / "VTK8x.log", "[TestRecord]\r\nTotalTestCount=40\r\nNumberOfPass=38\r\n");
    MainForm& f = open();
    EXPECT_EQ(f.YieldEditText(), "38 / 40");
    // The scripted operator answers No unless answers are queued.
    EXPECT_FALSE(f.ResetYieldBtnClick());  // the operator says No
    EXPECT_EQ(f.YieldEditText(), "38 / 40");
    op.yes_no_answers = {true};
    EXPECT_TRUE(f.ResetYieldBtnClick());
    EXPECT_EQ(f.YieldEditText(), "0 / 0");
    // The reset counters are written only when the form is destroyed.
    EXPECT_FALSE(std::filesystem::exists(dir / "log" / "VTSSD.log"));  // written only at exit
    form.reset();
    EXPECT_EQ(read_file(dir / "log" / "VTSSD.log"), "[TestRecord]\r\nTotalTestCount=0\r\nNumberOfPass=0\r\n");
    // A new form reads its counters from VTK8x.log, not from the VTSSD.log that was just written.
    EXPECT_EQ(open().YieldEditText(), "38 / 40");
}

TEST_F(MainFormTest, ExitSavesToTheLoadedFileAndToTheDefaultOne) {
    MainForm& f = open();
    const auto other = dir / "other.ini";
    write_file(other, SettingsText{.device = "SerialNum=777777777777\r\n"}.text());
    // Points the form at a loaded file other than the default settings file.
    f.form().SettingsFile = other;
    f.form().SerialNumEdit.Text = "ABCDEF123456";
    f.Exit();
    EXPECT_NE(read_file(other).find("SerialNum=ABCDEF123456"), std::string::npos);
    // The serial from the box lands in both the loaded file and Stampline.ini.
    EXPECT_NE(read_file(dir / "Stampline.ini").find("SerialNum=ABCDEF123456"), std::string::npos);
}

}  // namespace
}  // namespace stampline::run
