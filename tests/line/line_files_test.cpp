// The line station's local files: "Line.ini" (never a password), the journal that keeps
// undelivered runs, and the serial space a settings number belongs to.
#include <gtest/gtest.h>

#include "line/journal.h"
#include "line/line_config.h"
#include "line/line_station.h"
#include "support/temp_dir.h"

namespace stampline::line {
namespace {

using test::TempDir;
using test::write_file;

TEST(LineConfig, ReadsStationAndDatabaseAndRefusesPasswords) {
    struct Case {
        const char* text;        // "Line.ini"; nullptr: no file
        bool line;               // a line station results
        const char* connection;  // its connection string
        const char* error_part;  // a part of the error, or "" for none
    };
    const Case cases[] = {
        {nullptr, false, "", ""},
        {"[Line]\nStation=B4\nDatabase=host=db1 dbname=line user=b4\n", true, "host=db1 dbname=line user=b4", ""},
        {"[Line]\nStation=B4\nDatabase=lineb\n", true, "service=lineb", ""},
        {"[Line]\nStation=B4\n", true, "service=stampline", ""},
        {"[Line]\nStation=B4\nDatabase=postgresql://b4@db1/line\n", true, "postgresql://b4@db1/line", ""},
        {"[Line]\nDatabase=service=lineb\n", false, "", "names no station"},
        {"[Line]\nStation=B4\nDatabase=host=db1 password=Sekr1t\n", false, "", "password"},
        {"[Line]\nStation=B4\nDatabase=postgresql://b4:Sekr1t@db1/line\n", false, "", "password"},
        {"[Line]\nStation=B4\nDatabase=host='db1 password=Sekr1t\n", false, "", "password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        TempDir home;
        if (c.text) write_file(home / kLineFileName, c.text);
        const LineConfigResult r = ReadLineConfig(home.path());
        EXPECT_EQ(r.config.has_value(), c.line);
        if (r.config) {
            EXPECT_EQ(r.config->connection_string(), c.connection);
        }
        if (*c.error_part) {
            EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
        } else {
            EXPECT_EQ(r.error, "");
        }
        // A refused file's secret is never repeated in the message.
        EXPECT_EQ(r.error.find("Sekr1t"), std::string::npos) << r.error;
    }
}

TEST(LineJournal, KeepsRunsAcrossLoadsAndRemovesTheFileWhenEmpty) {
    TempDir dir;
    Journal journal(dir / kJournalFileName);
    std::string error;
    ASSERT_TRUE(journal.Load(error).has_value());
    EXPECT_TRUE(journal.Load(error)->empty());

    JournalRun run;
    run.run_key = "k1";
    run.station = "B4";
    run.space_id = 7;
    run.give_back = true;
    run.tested_at = "2026-12-13 05:06:07";
    run.drives.push_back(JournalDrive{3, "1-4", "VT_00000001", {"Pass", "----", "Pass", "Pass", "Fail", "Fail", "Fail"}, "Fail", 5});
    run.recipe.program = "stampline-sata 0.1.0";
    run.recipe.image_sha256[2] = std::string(64, 'a');
    run.recipe.settings_file = "Stampline.ini";
    ASSERT_TRUE(journal.Save({run, run}, error)) << error;
    const auto loaded = journal.Load(error);
    ASSERT_TRUE(loaded.has_value()) << error;
    EXPECT_EQ(*loaded, (std::vector<JournalRun>{run, run}));
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string(kJournalFileName) + ".tmp")));

    ASSERT_TRUE(journal.Save({}, error));
    EXPECT_FALSE(std::filesystem::exists(journal.path()));
}

TEST(LineJournal, AJournalOfAnOlderProgramStillReads) {
    // Kept before runs had a recipe and drives a port path: read with both empty.
    const auto runs = ParseJournal(
        R"({"runs":[{"run_key":"k","station":"S","space_id":1,"give_back":true,"tested_at":"2026-12-13 05:00:00",)"
        R"("drives":[{"slot":0,"serial":"01","steps":["Pass","----","Pass","Pass","Pass","Pass","Pass"],)"
        R"("result":"Pass","result_code":0}]}]})");
    ASSERT_TRUE(runs.has_value());
    ASSERT_EQ(runs->size(), 1u);
    EXPECT_EQ((*runs)[0].recipe, run::RunRecipe{});
    EXPECT_EQ((*runs)[0].drives.at(0).port_path, "");
    // A slot the station does not have is not a journal's, nor is one no integer can hold.
    for (const std::string slot : {"12", "-1", "0.5", "1e73", "18446744073709551615"})
        EXPECT_FALSE(ParseJournal(R"({"runs":[{"run_key":"k","station":"S","space_id":1,"give_back":true,)"
                                  R"("tested_at":"x","drives":[{"slot":)" +
                                  slot + R"(,"serial":"01","steps":["","","","","","",""],)"
                                         R"("result":"Pass","result_code":0}]}]})")
                         .has_value())
            << slot;
}

TEST(LineConfig, EveryWaitIsBoundedUnlessTheFileSaysOtherwise) {
    struct Case {
        const char* given;
        const char* part;  // a part of the connection string used
    };
    const Case cases[] = {
        {"service=stampline", "connect_timeout='10'"},
        {"service=stampline", "keepalives_idle='10'"},
        {"service=stampline", "tcp_user_timeout='20000'"},
        {"service=stampline", "service='stampline'"},
        {"host=db1 connect_timeout=3", "connect_timeout='3'"},
        // The URI form gets the same bounds and keeps its own values.
        {"postgresql://b4@db1:5433/line?keepalives_idle=60", "keepalives_idle='60'"},
        {"postgresql://b4@db1:5433/line?keepalives_idle=60", "connect_timeout='10'"},
        {"postgresql://b4@db1:5433/line?keepalives_idle=60", "port='5433'"},
        {"host='a b\\'c'", "host='a b\\'c'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        const auto used = BoundedConnectionString(c.given);
        ASSERT_TRUE(used.has_value());
        EXPECT_NE(used->find(c.part), std::string::npos) << *used;
        EXPECT_EQ(used->find("connect_timeout='10'") != std::string::npos &&
                      std::string(c.given).find("connect_timeout") != std::string::npos,
                  false)
            << *used;
    }
    EXPECT_FALSE(BoundedConnectionString("host='open").has_value());
}

TEST(LineJournal, AGarbledFileIsReportedAndKept) {
    TempDir dir;
    write_file(dir / kJournalFileName, "{\"runs\": [ {\"run_key\": 1");
    Journal journal(dir / kJournalFileName);
    std::string error;
    EXPECT_FALSE(journal.Load(error).has_value());
    EXPECT_NE(error.find(kJournalFileName), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(journal.path()));
}

TEST(LineSerialSpace, KeyIsTheTextBeforeTheCountingDigits) {
    struct Case {
        const char* serial;
        bool decimal;
        const char* prefix;
        int radix;
    };
    const Case cases[] = {
        {"VT_0123456789", false, "VT_", 16},
        {"VT_0123456789", true, "VT_", 10},
        {"000000001234", true, "", 10},
        {"KX12AB0099", true, "KX12AB", 10},
        {"KX12AB0099", false, "KX", 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        const SerialSpaceKey key = SpaceKeyFor("M1", c.serial, c.decimal);
        EXPECT_EQ(key.prefix, c.prefix);
        EXPECT_EQ(key.radix, c.radix);
        EXPECT_EQ(key.length, static_cast<int>(std::string(c.serial).size()));
        EXPECT_EQ(key.model_number, "M1");
    }
}

}  // namespace
}  // namespace stampline::line
