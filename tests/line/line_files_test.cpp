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
    ASSERT_TRUE(journal.Save({run, run}, error)) << error;
    const auto loaded = journal.Load(error);
    ASSERT_TRUE(loaded.has_value()) << error;
    ASSERT_EQ(loaded->size(), 2u);
    const JournalRun& back = (*loaded)[1];
    EXPECT_EQ(back.run_key, "k1");
    EXPECT_EQ(back.space_id, 7);
    EXPECT_TRUE(back.give_back);
    EXPECT_EQ(back.tested_at, run.tested_at);
    ASSERT_EQ(back.drives.size(), 1u);
    EXPECT_EQ(back.drives[0].slot, 3);
    EXPECT_EQ(back.drives[0].serial, "VT_00000001");
    EXPECT_EQ(back.drives[0].steps, run.drives[0].steps);
    EXPECT_EQ(back.drives[0].result_code, 5);
    EXPECT_FALSE(std::filesystem::exists(dir / (std::string(kJournalFileName) + ".tmp")));

    ASSERT_TRUE(journal.Save({}, error));
    EXPECT_FALSE(std::filesystem::exists(journal.path()));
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
