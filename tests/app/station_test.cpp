// The station object both front ends build: start-up on the front end's UI loop and
// operator, the serial-number dialog before the first showing, a close requested from
// another thread, and the exit.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "app/station.h"
#include "settings/ini_file.h"
#include "sim/demo_station.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace stampline::app {
namespace {

using stampline::test::ScriptedOperator;

using test::TempDir;

class StationTest : public ::testing::Test {
protected:
    // Before each test, writes a simulated two-drive station into the temp folder with
    // faulty_drive set to 0. A failure here stops the test before it runs.
    void SetUp() override {
        sim::DemoOptions options;
        options.drives = 2;
        options.faulty_drive = 0;
        std::string error;
        ASSERT_TRUE(sim::BuildDemoStation(dir.path(), options, error)) << error;
    }
    // Points both the home folder and the simulated station file at the temp folder, with
    // time_scale set to 0.01.
    StationOptions options() const {
        StationOptions o;
        o.home = dir.path();
        o.simulate = dir / sim::DemoStationFileName;
        o.time_scale = 0.01;
        return o;
    }

    TempDir dir;
    // Declared before lines so it is constructed first; lines wraps it, and each test hands op and
    // lines to Station::Open.
    std::ostringstream lines_stream;
    SharedLineSink lines{lines_stream};
    ScriptedOperator op;
};

// ShowTitle=2 asks for the three-field serial dialog, and SNAutoInc=1 opens its check box set. The
// number the callback returns goes into the form's settings and edit box, and Exit writes it back
// to Stampline.ini.
TEST_F(StationTest, SerialDialogShownWhenTheSettingsAskAndItsResultApplied) {
    settings::IniFile(dir / "Stampline.ini").WriteString("Setting", "ShowTitle", "2");
    settings::IniFile(dir / "Stampline.ini").WriteString("DeviceSetting", "SNAutoInc", "1");
    auto station = Station::Open(options(), op, lines);
    ASSERT_TRUE(station);
    run::EventLoop loop(station->clock());
    std::optional<settings::SerialDialogModel> asked;
    ASSERT_TRUE(station->Start(loop, [&](const settings::SerialDialogModel& start) {
        asked = start;
        return std::optional<settings::SerialDialogResult>({"ABC-12", true});
    }));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->layout(), settings::SerialDialogModel::Layout::ThreeFields);
    // "Auto Increase" opens as the settings have it.
    EXPECT_TRUE(asked->SNChkBx);
    EXPECT_EQ(station->form().form().ini.SerialNum, "ABC-12");
    EXPECT_EQ(station->form().form().SerialNumEdit.Text, "ABC-12");
    // Both simulated drives are already identified by the time Start returns.
    EXPECT_EQ(station->form().IdentifiedCount(), 2);
    station->Exit();
    EXPECT_NE(test::read_file(dir / "Stampline.ini").find("SerialNum=ABC-12"), std::string::npos);
}

// With no ShowTitle written, the dialog callback is never called and the serial number stays the
// one the demo station's settings hold.
TEST_F(StationTest, NoDialogWithShowTitleZeroAndCancelKeepsTheNumber) {
    auto station = Station::Open(options(), op, lines);
    ASSERT_TRUE(station);
    run::EventLoop loop(station->clock());
    bool asked = false;
    ASSERT_TRUE(station->Start(loop, [&](const settings::SerialDialogModel&) {
        asked = true;
        return std::optional<settings::SerialDialogResult>();
    }));
    EXPECT_FALSE(asked);
    EXPECT_EQ(station->form().form().ini.SerialNum, "2612000101");
    station->Exit();  // while its UI loop is still there
}

// A close requested on another thread only reaches the form once the loop runs, so the test spins
// the loop until close_requested is true. Calls before Start and after Exit must do nothing
// harmful.
TEST_F(StationTest, CloseRequestedFromAnotherThreadReachesTheForm) {
    auto station = Station::Open(options(), op, lines);
    ASSERT_TRUE(station);
    run::EventLoop loop(station->clock());
    station->RequestClose();  // before start: nothing to close
    ASSERT_TRUE(station->Start(loop));
    std::thread([&] { station->RequestClose(); }).join();
    loop.run_until([&] { return station->form().close_requested(); });
    EXPECT_TRUE(station->form().close_requested());
    station->Exit();
    station->RequestClose();  // after exit: ignored
    loop.process_pending();
}

// Each failing Open shows exactly one message. A missing home folder is reported and not created,
// and a missing simulate file gives "Cannot open the station".
TEST_F(StationTest, StartUpFailuresAreToldAndNothingIsBuilt) {
    auto o = options();
    o.home = dir / "nowhere";
    EXPECT_FALSE(Station::Open(o, op, lines));
    o = options();
    o.simulate = dir / "no-station.ini";
    EXPECT_FALSE(Station::Open(o, op, lines));
    ASSERT_EQ(op.shown.size(), 2u);
    EXPECT_NE(op.shown[0].text.find("does not exist"), std::string::npos);
    EXPECT_NE(op.shown[1].text.find("Cannot open the station"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

}  // namespace
}  // namespace stampline::app
