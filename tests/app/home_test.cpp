// Where a station keeps its files when no --home is given, and the shared station folder
// of an installed program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/home.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace stampline::app {
namespace {

using stampline::test::ScriptedOperator;

namespace fs = std::filesystem;

TEST(Home, ChoiceOfFolder) {
    const fs::path exe = "/opt/station/bin", station = "/var/lib/station";
    struct Case {
        std::optional<fs::path> home;
        bool exe_writable;
        fs::path folder;
        bool station_home;
    };
    const Case cases[] = {
        {fs::path("/data/line1/../line2"), false, "/data/line2", false},  // --home wins, made plain
        {fs::path("/data/line1"), true, "/data/line1", false},
        {std::nullopt, true, exe, false},  // a build tree or a copied station folder
        {std::nullopt, false, station, true},  // installed: the station's shared folder
    };
    for (const auto& c : cases) {
        const auto choice = ChooseHome(c.home, exe, c.exe_writable, station);
        EXPECT_EQ(choice.folder, c.folder);
        EXPECT_EQ(choice.station_home, c.station_home) << c.folder;
    }
    const auto relative = ChooseHome(fs::path("rel"), exe, false, station);
    EXPECT_EQ(relative.folder, (fs::current_path() / "rel").lexically_normal());
}

// Root may write to /usr/bin; an installed program still keeps its files in the station
// folder.
TEST(Home, SystemProgramFolders) {
    for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin", "/sbin", "/usr/lib/stampline/"})
        EXPECT_TRUE(IsSystemProgramFolder(folder)) << folder;
    for (const char* folder : {"/opt/station", "/home/op/stampline/build/src/app", "/usr2/bin", "/", "bin"})
        EXPECT_FALSE(IsSystemProgramFolder(folder)) << folder;
}

TEST(Home, StationFolderIsCreatedOnceWithAMessage) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "stampline";
    const mode_t mask_before = ::umask(022);
    ScriptedOperator op;
    ASSERT_TRUE(PrepareStationHome(folder, op));
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_EQ(op.shown.size(), 1u);
    EXPECT_NE(op.shown[0].text.find("Created the station's home folder " + folder.string()), std::string::npos);

    // Later starts find it and say nothing; files made there are group-writable.
    ASSERT_TRUE(PrepareStationHome(folder, op));
    EXPECT_EQ(op.shown.size(), 1u);
    const mode_t old_mask = ::umask(0);
    ::umask(old_mask);
    EXPECT_EQ(old_mask, 002u);
    ::umask(mask_before);
}

TEST(Home, StationFolderThatCannotBeMadeFailsWithItsName) {
    test::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    for (const fs::path& folder : {dir.path() / "missing" / "stampline", dir.path() / "file"}) {
        ScriptedOperator op;
        EXPECT_FALSE(PrepareStationHome(folder, op)) << folder;
        ASSERT_EQ(op.shown.size(), 1u);
        EXPECT_NE(op.shown[0].text.find(folder.string() + " does not exist and cannot be created"), std::string::npos)
            << op.shown[0].text;
        EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    }
}

}  // namespace
}  // namespace stampline::app
