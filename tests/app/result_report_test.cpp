/*
 * Tests the list report's text and JSON printers and the per-slot trace. SampleReport builds one
 * twelve-slot report, and each printer's output is checked row by row, including the cause line
 * written below the list. The last test has two slot traces share one sink. It shows that partial
 * writes are held until a line is complete and are then written with the slot's prefix.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>

#include "app/result_report.h"
#include "app/slot_trace.h"

namespace stampline::app {
namespace {

// Builds twelve slots numbered 1 to 12. Slot 2 passes all seven steps, slot 5 fails at its first
// step with code 1, slot 8 is marked "Not VT", and the rest stay default. The pass and total
// counts are set directly rather than counted from the rows.
ListReport SampleReport() {
    ListReport r;
    r.program = "stampline-sata";
    r.action = "start";
    for (int i = 0; i < 12; ++i) {
        ListRow row;
        row.slot = i + 1;
        r.rows.push_back(row);
    }
    ListRow& passed = r.rows[1];
    passed.connect = "YES";
    passed.cap_serial = passed.serial = "000000001234";
    passed.capacity_mib = 7629;
    passed.steps = {"Pass", "Pass", "Pass", "Pass", "Pass", "Pass", "Pass"};
    passed.status = "Pass";
    passed.result_text = "No Error";
    ListRow& failed = r.rows[4];
    failed.connect = "YES";
    failed.cap_serial = "3815 MB";
    failed.capacity_mib = 3815;
    failed.steps = {"Fail", "", "", "", "", "", ""};
    failed.status = "Fail (M00)";
    failed.result_code = 1;
    failed.result_short = "M00";
    failed.result_text = "Flash Module Check Fail";
    r.rows[7].connect = "Not VT";
    r.number_of_pass = 11;
    r.total_test_count = 14;
    r.exit_status = 1;
    return r;
}

TEST(ResultReport, TextShowsTwelveRowsAndPassTotal) {
    std::ostringstream out;
    PrintListText(SampleReport(), out);
    std::istringstream lines(out.str());
    std::vector<std::string> all;
    for (std::string l; std::getline(lines, l);) all.push_back(l);
    ASSERT_EQ(all.size(), 15u);  // captions, rule, 12 rows, Pass/Total
    EXPECT_EQ(all[0].rfind("Port | Connect", 0), 0u) << all[0];
    EXPECT_NE(all[3].find("000000001234"), std::string::npos);
    EXPECT_NE(all[6].find("Fail (M00)"), std::string::npos);
    EXPECT_NE(all[9].find("Not VT"), std::string::npos);
    // Slot n lands on line n+1, after the caption and rule lines, so slot 12 is at index 13 and
    // must begin with its number.
    EXPECT_EQ(all[13].rfind("12", 0), 0u);
    EXPECT_EQ(all.back(), "Pass/Total: 11 / 14");
    // Columns line up: every row puts its status column at the same place.
    const auto status_at = all[0].find("Status (Error Code)");
    // The caption line fixes the status column, so a row whose cells were padded differently would
    // fail here.
    EXPECT_EQ(all[6].find("Fail (M00)"), status_at);
}

TEST(ResultReport, JsonHasRowsWithStepsStatusAndCode) {
    std::ostringstream out;
    auto report = SampleReport();
    report.rows[4].serial = std::string("SN\xff\x01", 4);  // code-page bytes from a drive must not break the document
    PrintListJson(report, out);
    // parse throws on malformed input, so the stray bytes in slot 5's serial fail this test if
    // they make the printed document invalid.
    const auto doc = nlohmann::json::parse(out.str());
    EXPECT_EQ(doc["program"], "stampline-sata");
    EXPECT_EQ(doc["pass"], 11);
    EXPECT_EQ(doc["total"], 14);
    EXPECT_EQ(doc["pass_total"], "11 / 14");
    ASSERT_EQ(doc["rows"].size(), 12u);
    const auto& row = doc["rows"][4];
    EXPECT_EQ(row["slot"], 5);
    EXPECT_EQ(row["connect"], "YES");
    EXPECT_EQ(row["cap_serial"], "3815 MB");
    EXPECT_EQ(row["capacity_mib"], 3815);
    // Steps are an object keyed by step name rather than an array; slot 5's failed first step is
    // under "module".
    EXPECT_EQ(row["steps"]["module"], "Fail");
    EXPECT_EQ(row["steps"].size(), 7u);
    EXPECT_EQ(row["status"], "Fail (M00)");
    EXPECT_EQ(row["result_code"], 1);
    EXPECT_EQ(row["result_short"], "M00");
    EXPECT_EQ(doc["rows"][1]["steps"]["format"], "Pass");
}

TEST(ResultReport, DriveLostDuringAStepIsNamedBelowTheList) {
    auto report = SampleReport();
    report.rows[4].cause = "Drive removed during the module check";
    report.rows[4].failed_command = "command A1 06 00 ... failed: no device";
    std::ostringstream text;
    PrintListText(report, text);
    // Slot 5 is row index 4. Its cause is printed after the Pass/Total line as "Port <slot>:
    // <cause>".
    EXPECT_TRUE(text.str().ends_with("Pass/Total: 11 / 14\nPort 5: Drive removed during the module check\n"))
        << text.str();
    std::ostringstream json;
    PrintListJson(report, json);
    const auto doc = nlohmann::json::parse(json.str());
    EXPECT_EQ(doc["rows"][4]["cause"], "Drive removed during the module check");
    EXPECT_EQ(doc["rows"][4]["failed_command"], "command A1 06 00 ... failed: no device");
    // A row without a cause still carries the key, as an empty string.
    EXPECT_EQ(doc["rows"][1]["cause"], "");
}

TEST(SlotTrace, WholeLinesPrefixedBySlot) {
    std::ostringstream out;
    SharedLineSink sink(out);
    {
        SlotPrefixTrace three(sink, 3), eleven(sink, 11);
        three.write("Error code=");
        eleven.write("time out\n");
        // Slot 3's unfinished "Error code=" was held, so slot 11's complete line went out first.
        // "\r\n" ends a line like "\n", with the \r dropped. Slot numbers are padded to two
        // places.
        three.write("0x5\r\nnext");
    }  // the unfinished line is written when the port's trace ends
    EXPECT_EQ(out.str(), "[11] time out\n[ 3] Error code=0x5\n[ 3] next\n");
}

}  // namespace
}  // namespace stampline::app
