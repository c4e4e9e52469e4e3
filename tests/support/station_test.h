#pragma once
// The fixtures of the tests that run the emulated station: a demo home in a fresh folder,
// the station opened on a fast clock, and its main form started and shown.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "run/main_form.h"
#include "sim/demo_station.h"
#include "support/emulated_station.h"
#include "support/temp_dir.h"

namespace stampline::test {

// The pieces of a test on the emulated station, for a fixture of one program (on
// ::testing::Test) or of both (on ::testing::TestWithParam<Flavor>). The form goes at the
// end of each test, before the pieces a fixture put between it and the station.
// The test's folder, a base of its own so that it outlives the station (which stores its
// drives' state there when it closes).
struct TestFolder {
    TempDir dir;
};

template <class Base>
class StationParts : public Base, protected TestFolder, protected StationWithForm {
protected:
    StationParts() : StationWithForm(0.01) {}
    void TearDown() override { form.reset(); }

    // A demo station of `drives` drives in the test's folder, drive `faulty` (1-based)
    // with `fault`.
    void build_demo(Flavor flavor, int drives, int faulty = 0, const std::string& fault = "") {
        sim::DemoOptions options;
        options.flavor = flavor;
        options.drives = drives;
        options.faulty_drive = faulty;
        options.fault = fault;
        std::string error;
        ASSERT_TRUE(sim::BuildDemoStation(dir.path(), options, error)) << error;
    }
    void setting(const char* section, const char* key, const std::string& value) {
        WriteSetting(dir.path(), section, key, value);
    }
    // Opens the demo station and starts and shows its main form (see StationWithForm::Open).
    run::MainForm& open_form(Flavor flavor, const std::function<void(Platform&)>& wrap = {},
                             const std::function<void(run::MainFormConfig&)>& configure = {}) {
        std::string error;
        EXPECT_TRUE(Open(dir / sim::DemoStationFileName, flavor, dir.path(), error, wrap, configure)) << error;
        if (!form) throw std::runtime_error("the station did not open: " + error);
        return *form;
    }
};

// Both programs, one test each.
class StationTest : public StationParts<::testing::TestWithParam<Flavor>> {
protected:
    // A demo station (see build_demo) with a generous time-out: only a test that sets a
    // shorter one cuts a drive off.
    void build(int drives, int faulty = 0, const std::string& fault = "") {
        build_demo(GetParam(), drives, faulty, fault);
        setting("Setting", "TimeOut", "60");
    }
    run::MainForm& open(const std::function<void(Platform&)>& wrap = {}) { return open_form(GetParam(), wrap); }
    bool sata() const { return GetParam() == Flavor::Sata; }
};

}  // namespace stampline::test
