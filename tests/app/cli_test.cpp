/*
 * Tests for command-line parsing, run through a helper that prepends the program name and captures
 * standard output and standard error. The tests cover the help and version texts, the action each
 * option selects, the values stored for station options, and window mode without --headless. They
 * also check that refused combinations produce no options, the usage exit status and a message on
 * standard error.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"

namespace stampline::app {
namespace {

// Bundles the parse result with the text the parser wrote to each stream.
struct Parsed {
    ParseResult result;
    std::string out, err;
};

// The default flavor is Sata, and the Usb cases pass theirs explicitly.
Parsed Parse(std::vector<std::string> args, Flavor flavor = Flavor::Sata) {
    // The parser sees argv[0] as the program name, just as a real process would.
    args.insert(args.begin(), ProgramName(flavor));
    std::vector<const char*> argv;
    // These pointers stay valid because `args` is not changed again before the parse.
    for (const auto& a : args) argv.push_back(a.c_str());
    std::ostringstream out, err;
    Parsed p;
    p.result = ParseCommandLine(static_cast<int>(argv.size()), argv.data(), flavor, out, err);
    p.out = out.str();
    p.err = err.str();
    return p;
}

TEST(CommandLine, HelpListsEveryOptionAndExitsZero) {
    const auto p = Parse({"--help"});
    // An empty `options` means there is nothing to run, and the caller exits with `exit_status`.
    EXPECT_FALSE(p.result.options);
    EXPECT_EQ(p.result.exit_status, ExitOk);
    // Each option must appear somewhere in the help text, and a failure names the missing option.
    for (const char* option : {"--headless", "--home", "--simulate", "--time-scale", "--cdb-trace", "--verbose",
                               "--json", "--start", "--erase-early-bad", "--repair-used", "--recover-code-block",
                               "--rd", "--close-after-rebuild", "--detect-flash", "--key-file", "--refresh",
                               "--save-ini"})
        EXPECT_NE(p.out.find(option), std::string::npos) << option;
}

// --version stands alone (no --headless) in both programs and names the project version
// and the tool version of the window title, the first line as "<program> <version>".
TEST(CommandLine, VersionNamesProjectAndToolVersion) {
    for (const Flavor flavor : {Flavor::Sata, Flavor::Usb}) {
        const auto p = Parse({"--version"}, flavor);
        EXPECT_FALSE(p.result.options);
        EXPECT_EQ(p.result.exit_status, ExitOk);
        // The whole of standard output is compared exactly: the program name, a space, the project
        // version, then the tool version line.
        EXPECT_EQ(p.out, ProgramName(flavor) + " " + STAMPLINE_TEST_VERSION + "\nTool version B.2.2\n");
        EXPECT_TRUE(p.err.empty()) << p.err;
    }
    // --version still exits OK when an action and --headless come with it.
    EXPECT_EQ(Parse({"--headless", "--start", "--version"}).result.exit_status, ExitOk);
}

TEST(CommandLine, ActionsAndTheirOptions) {
    struct Case {
        std::vector<std::string> args;
        Action action;
    };
    // Each case selects one action, and the yields are paired with --by-port, which other checks
    // refuse without them.
    const Case cases[] = {
        {{"--headless"}, Action::None},
        {{"--headless", "--start"}, Action::Start},
        {{"--headless", "--rd", "put"}, Action::Rd},
        {{"--headless", "--detect-flash"}, Action::DetectFlash},
        {{"--headless", "--key-file"}, Action::KeyFile},
        {{"--headless", "--refresh"}, Action::Refresh},
        {{"--headless", "--save-ini", "out.ini"}, Action::SaveIni},
        {{"--headless", "--yield", "--by-port"}, Action::Yield},
        {{"--headless", "--line-yield", "--by-port"}, Action::LineYield},
    };
    for (const auto& c : cases) {
        const auto p = Parse(c.args);
        // ASSERT stops the loop before `options` is dereferenced when a parse fails.
        ASSERT_TRUE(p.result.options) << c.args.back() << ": " << p.err;
        EXPECT_EQ(p.result.options->action, c.action) << c.args.back();
    }

    // Every station option and START box is given in one Usb command line to check the value each
    // one stores.
    const auto all = Parse({"--headless", "--home", "H", "--simulate", "st.ini", "--time-scale", "0.1", "--cdb-trace",
                            "cdb.txt", "--verbose", "--json", "--start", "--erase-early-bad", "--repair-used",
                            "--recover-code-block"},
                           Flavor::Usb);
    ASSERT_TRUE(all.result.options) << all.err;
    const Options& o = *all.result.options;
    EXPECT_EQ(o.home, std::filesystem::path("H"));
    EXPECT_EQ(o.simulate, std::filesystem::path("st.ini"));
    // Exact comparison works because the text "0.1" converts to the same double as the literal.
    EXPECT_EQ(o.time_scale, 0.1);
    EXPECT_EQ(o.cdb_trace, std::filesystem::path("cdb.txt"));
    EXPECT_TRUE(o.verbose && o.json && o.erase_early_bad && o.repair_used && o.recover_code_block);

    const auto rebuild = Parse({"--headless", "--rd", "rebuild", "--close-after-rebuild"});
    ASSERT_TRUE(rebuild.result.options) << rebuild.err;
    EXPECT_EQ(rebuild.result.options->rd, RdChoice::Rebuild);
    EXPECT_TRUE(rebuild.result.options->close_after_rebuild);
    EXPECT_EQ(Parse({"--headless", "--save-ini", "x.ini"}).result.options->save_ini_file, "x.ini");
    const auto load = Parse({"--headless", "--load-ini", "product.ini", "--start"});
    ASSERT_TRUE(load.result.options) << load.err;
    EXPECT_EQ(load.result.options->load_ini_file, "product.ini");
    EXPECT_EQ(load.result.options->action, Action::Start);
}

TEST(CommandLine, WithoutHeadlessTheWindowTakesTheStationOptions) {
    // Without --headless the station options are still accepted, but no action is chosen.
    const auto p = Parse({"--home", "H", "--simulate", "st.ini", "--time-scale", "0.5", "--verbose"});
    ASSERT_TRUE(p.result.options);
    EXPECT_FALSE(p.result.options->headless);
    EXPECT_EQ(p.result.options->action, Action::None);
    EXPECT_EQ(p.result.options->time_scale, 0.5);
}

TEST(CommandLine, RefusedCombinationsExitWithUsageStatus) {
    // Each entry must be refused, and the trailing comments give the rule it breaks.
    const std::vector<std::vector<std::string>> refused = {
        {"--headless", "--start", "--refresh"},                 // two actions
        {"--headless", "--refresh", "--save-ini", "a.ini"},     // two actions
        {"--headless", "--time-scale", "0.1"},                  // scale without a station
        {"--headless", "--simulate", "s.ini", "--time-scale", "0"},
        {"--headless", "--erase-early-bad"},                    // a START box without START
        {"--headless", "--refresh", "--repair-used"},
        {"--headless", "--rd", "get", "--close-after-rebuild"},  // close only after a rebuild
        {"--headless", "--rd", "erase"},
        {"--headless", "--start", "--by-port"},                 // --by-port only with a yield
        {"--headless", "--no-such-option"},
        {"--start"},                                            // the window takes no action
        {"--load-ini", "a.ini"},                                // the window has "Load INI"
        {"--headless", "--load-ini", "a.ini", "--line-yield"},
    };
    for (const auto& args : refused) {
        const auto p = Parse(args);
        // The last argument labels which entry failed.
        EXPECT_FALSE(p.result.options) << args.back();
        EXPECT_EQ(p.result.exit_status, ExitUsage) << args.back();
        EXPECT_FALSE(p.err.empty()) << args.back();
    }
}

}  // namespace
}  // namespace stampline::app
