/*
 * Builds a CLI11 parser for either program flavor, parses argv into an Options value, then checks
 * the option combinations that CLI11 cannot express itself. Plain flags bind straight to Options
 * fields, the action flags set o.action through callbacks, and path or text options go to local
 * strings. Those locals are copied into Options only when their option was given, so an absent
 * option leaves its optional empty. The result carries either the options or the exit status to
 * stop with: 0 after help or version, 64 for any usage error.
 */
#include "app/cli.h"

#include <CLI/CLI.hpp>

#include <ostream>

#include "app/home.h"
#include "run/main_form.h"

namespace stampline::app {

std::string ProgramName(Flavor flavor) { return flavor == Flavor::Sata ? "stampline-sata" : "stampline-usb"; }

std::string VersionText(Flavor flavor) {
    return ProgramName(flavor) + " " + STAMPLINE_VERSION + "\nTool version " + run::kToolVersion;
}

ParseResult ParseCommandLine(int argc, const char* const* argv, Flavor flavor, std::ostream& out,
                             std::ostream& err) {
    Options o;
    const std::string name = ProgramName(flavor);
    CLI::App cli{"Vantrel K8x " + std::string(flavor_word(flavor)) +
                     " production station. Opens the station window; --headless runs without it, with at most one action.",
                 name};
    // With default capture off, the help text prints no default values beside the options.
    cli.option_defaults()->always_capture_default(false);
    cli.footer(
        "Messages to the operator, and with --verbose the ports' trace lines, go to standard error;\n"
        "the result list (or its JSON document) goes to standard output.\n"
        "Exit status: 0 START ran and every identified drive passed (other actions: done),\n"
        "             1 a drive failed (other actions: failed), 2 START or the action was refused,\n"
        "             3 start-up failed (also: another station uses the home folder, or --load-ini\n"
        "             was refused), 4 the run's records (serial number, log, counters, settings)\n"
        "             could not be written, 5 Ctrl-C or SIGTERM closed the window during the action,\n"
        "             64 the command line is wrong.\n"
        "Ctrl-C closes the window: running drives are stopped and not logged; the settings are saved.");

    std::string home, simulate, cdb_trace, make_demo, rd, save_ini, load_ini;
    double time_scale = 1.0;

    cli.set_version_flag("--version", [flavor] { return VersionText(flavor); },
                         "Print the program's version and the tool version of the window title, and exit");
    cli.add_flag("--headless", o.headless, "Run without the window (no display needed)");
    auto* home_opt = cli.add_option("--home", home, "Station home folder (default: the executable's folder; for an installed "
                                                   "program that may not write there, " +
                                                   SharedStationHome().string() + ")")
                         ->type_name("DIR");
    auto* sim_opt = cli.add_option("--simulate", simulate, "Run on the emulated station described by this file")
                        ->type_name("STATION");
    // PositiveNumber refuses 0 and negative scales, and needs(sim_opt) makes CLI11 refuse
    // --time-scale when --simulate is absent.
    auto* scale_opt = cli.add_option("--time-scale", time_scale,
                                     "Speed of the emulated station's clock (0.1 = ten times faster)")
                          ->type_name("F")
                          ->check(CLI::PositiveNumber)
                          ->needs(sim_opt);
    auto* cdb_opt = cli.add_option("--cdb-trace", cdb_trace, "Append one line per command block sent to FILE")
                        ->type_name("FILE");
    cli.add_flag("--verbose", o.verbose, "Show each port's trace lines, prefixed by its slot");
    cli.add_flag("--json", o.json, "Print the result list as one JSON document");

    // Each action callback overwrites o.action, so with two actions the later one wins here, but
    // the count below refuses that case anyway.
    cli.add_flag_function(
           "--start", [&](std::int64_t) { o.action = Action::Start; },
           "Action: press START with the controls as the settings load left them")
        ->group("Actions");
    auto* erase = cli.add_flag("--erase-early-bad", o.erase_early_bad, "With --start: tick \"Erase Rebuild Early Bad\"")
                      ->group("Actions");
    auto* repair = cli.add_flag("--repair-used", o.repair_used, "With --start: tick \"Repair Used Module\"")
                       ->group("Actions");
    auto* recover = cli.add_flag("--recover-code-block", o.recover_code_block,
                                 "With --start: tick \"Recover Code Block\"")
                        ->group("Actions");
    auto* rd_opt = cli.add_option("--rd", rd, "Action: START on the RD page: get the first drive's defect table into TableIn, put TableOut "
                                  "into it, or rebuild the bad-block marks")
                       ->type_name("CHOICE")
                       ->check(CLI::IsMember({"get", "put", "rebuild"}))
                       ->group("Actions");
    auto* close_opt = cli.add_flag("--close-after-rebuild", o.close_after_rebuild,
                                   "With --rd rebuild: tick \"Close AP after Rebuild \"")
                          ->needs(rd_opt)
                          ->group("Actions");
    cli.add_flag_function(
           "--detect-flash", [&](std::int64_t) { o.action = Action::DetectFlash; },
           "Action: detect the flash of the first identified drive (\"Auto Detect\")")
        ->group("Actions");
    cli.add_flag_function(
           "--key-file", [&](std::int64_t) { o.action = Action::KeyFile; },
           "Action: write KeyFile.dat from the encryption string (\"KeyFiles\")")
        ->group("Actions");
    cli.add_flag_function(
           "--refresh", [&](std::int64_t) { o.action = Action::Refresh; },
           "Action: rescan the drives and print the list (\"Refresh\")")
        ->group("Actions");
    cli.add_flag_function(
           "--watch", [&](std::int64_t) { o.action = Action::Watch; },
           "Action: stay up, rescan the drives after every USB device arrival or removal as the window "
           "does, print the list at start and after each rescan; Ctrl-C or SIGTERM ends it as \"Close\" does")
        ->group("Actions");
    cli.add_flag_function(
           "--line-yield", [&](std::int64_t) { o.action = Action::LineYield; },
           "Action: print the production line's yield by station, day and result (needs Line.ini)")
        ->group("Actions");
    cli.add_flag_function(
           "--yield", [&](std::int64_t) { o.action = Action::Yield; },
           "Action: print this station's yield by day from its run record files in the log folder")
        ->group("Actions");
    auto* by_port = cli.add_flag("--by-port", o.by_port,
                                 "With --yield or --line-yield: drives tested and passed per port path and day")
                        ->group("Actions");
    auto* save_opt = cli.add_option("--save-ini", save_ini, "Action: \"Save INI\" to FILE (a relative FILE is taken from the current folder)")
                         ->type_name("FILE")
                         ->group("Actions");
    auto* load_opt = cli.add_option("--load-ini", load_ini,
                                    "Load FILE as \"Load INI\" does before the action (a relative FILE is taken from "
                                    "the current folder); a file that cannot be loaded changes nothing and ends "
                                    "with exit status 3")
                         ->type_name("FILE");
    auto* demo_opt = cli.add_option("--make-demo-station", make_demo,
                                    "Lay out the demo station (settings, flash list, images, station file) in DIR "
                                    "and exit")
                         ->type_name("DIR")
                         ->group("Tools");

    // Help and version end with status 0, with their text written through cli.exit to `out`. Any
    // other ParseError gives 64, for example an unknown option, a failed check, or --time-scale
    // without --simulate.
    try {
        cli.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        cli.exit(e, out, err);
        return {std::nullopt, ExitOk};
    } catch (const CLI::CallForVersion& e) {
        cli.exit(e, out, err);
        return {std::nullopt, ExitOk};
    } catch (const CLI::ParseError& e) {
        cli.exit(e, out, err);
        return {std::nullopt, ExitUsage};
    }

    // Every combination error below goes through here: one line prefixed by the program name, a
    // pointer to --help, no options, status 64.
    auto usage_error = [&](const std::string& text) {
        err << name << ": " << text << "\nRun with --help for more information.\n";
        return ParseResult{std::nullopt, ExitUsage};
    };

    // Count the actions given; at most one.
    int actions = 0;
    for (const char* flag : {"--start", "--detect-flash", "--key-file", "--refresh", "--watch", "--line-yield", "--yield"})
        actions += static_cast<int>(cli.count(flag));
    // --rd and --save-ini take values rather than being flags, so they are counted here and set
    // o.action themselves; --refresh --rd get also makes 2 actions.
    if (*rd_opt) {
        ++actions;
        o.action = Action::Rd;
        o.rd = rd == "get" ? RdChoice::Get : rd == "put" ? RdChoice::Put : RdChoice::Rebuild;
    }
    if (*save_opt) {
        ++actions;
        o.action = Action::SaveIni;
        o.save_ini_file = save_ini;
    }
    if (actions > 1) return usage_error("give at most one action");
    // Every action, including a lone --start, needs --headless; the window takes no action from
    // the command line.
    if (actions > 0 && !o.headless) return usage_error("the actions go with --headless; the window takes no action");
    if ((*erase || *repair || *recover) && o.action != Action::Start)
        return usage_error("--erase-early-bad, --repair-used and --recover-code-block go with --start");
    if (*by_port && o.action != Action::Yield && o.action != Action::LineYield)
        return usage_error("--by-port goes with --yield or --line-yield");
    // o.rd starts as Get, so only an explicit --rd rebuild lets --close-after-rebuild through.
    if (*close_opt && o.rd != RdChoice::Rebuild)
        return usage_error("--close-after-rebuild goes with --rd rebuild");
    // CLI11 accepts an empty value such as --save-ini "", so the empty name is caught here.
    if (o.action == Action::SaveIni && save_ini.empty()) return usage_error("--save-ini needs a file name");
    // --load-ini is refused without --headless and with --line-yield. An empty name is refused
    // like the one for --save-ini.
    if (*load_opt) {
        if (!o.headless) return usage_error("--load-ini goes with --headless; the window has \"Load INI\"");
        if (o.action == Action::LineYield) return usage_error("--load-ini does not go with --line-yield");
        if (load_ini.empty()) return usage_error("--load-ini needs a file name");
        o.load_ini_file = load_ini;
    }

    if (*home_opt) o.home = std::filesystem::path(home);
    if (*sim_opt) o.simulate = std::filesystem::path(simulate);
    if (*scale_opt) o.time_scale = time_scale;
    if (*cdb_opt) o.cdb_trace = std::filesystem::path(cdb_trace);
    // --make-demo-station is refused together with --headless or any action; otherwise it returns
    // at once with the folder set.
    if (*demo_opt) {
        if (o.headless || actions > 0) return usage_error("--make-demo-station stands alone");
        o.make_demo_station = std::filesystem::path(make_demo);
        return {o, ExitOk};
    }
    return {o, ExitOk};
}

}  // namespace stampline::app
