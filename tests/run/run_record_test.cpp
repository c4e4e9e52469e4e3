// The run record: the canonical settings text its digest is made of, and the per-port yield
// read back from the run record files.
#include <gtest/gtest.h>

#include "run/run_record.h"
#include "settings/digest.h"
#include "support/temp_dir.h"

namespace stampline::run {
namespace {

using test::TempDir;

// SettingsText leaves out SerialNum, so settings that differ only in the serial number share a
// digest, while a change such as EnRWTest alters the text.
TEST(RunRecord, TheSettingsDigestFollowsEverySettingButTheSerialNumber) {
    EXPECT_EQ(settings::Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    settings::IniState a;
    a.FlashName = "K9GAG08U0M";
    a.SerialNum = "000000000001";
    settings::IniState b = a;
    b.SerialNum = "000000000002";
    EXPECT_EQ(SettingsText(a, Flavor::Sata), SettingsText(b, Flavor::Sata));
    EXPECT_EQ(SettingsText(a, Flavor::Sata).find("SerialNum"), std::string::npos);
    b.EnRWTest = a.EnRWTest == 0 ? 1 : 0;
    EXPECT_NE(SettingsText(a, Flavor::Sata), SettingsText(b, Flavor::Sata));

    TempDir home;
    test::write_file(home / "GDP.bin", "abc");
    a.ExtFlashFile = "FlashList.ini";
    // MakeRunRecipe hashes the image files found in home and leaves the digest empty for a missing
    // image or flash list. For the settings file it keeps only the file name, not the whole path.
    const RunRecipe recipe = MakeRunRecipe(home.path(), Flavor::Sata, a, home / "Line B.ini");
    EXPECT_EQ(recipe.image_sha256[0], settings::Sha256Hex("abc"));
    EXPECT_EQ(recipe.image_sha256[3], "");  // "SYS_U.bin" is missing
    EXPECT_EQ(recipe.flash_list_sha256, "");
    EXPECT_EQ(recipe.settings_file, "Line B.ini");
    EXPECT_EQ(recipe.flash_part, "K9GAG08U0M");
}

TEST(RunRecord, PortYieldCountsWholeRunsAndSkipsWhatIsNotARecord) {
    TempDir log;
    const DriveRecord pass{0, "1-1", "01", {"Pass", "----", "Pass", "Pass", "Pass", "Pass", "Pass"}, "Pass", 0};
    const DriveRecord fail{1, "1-2.4", "02", {"Pass", "----", "Pass", "Fail", "Fail", "Fail", "Fail"}, "Fail", 4};
    const LocalTime day1{2026, 12, 13, 23, 59, 59, 0}, day2{2026, 12, 14, 0, 0, 1, 0};
    // An empty string means the record was appended. The two times fall on either side of
    // midnight, so the rows split by date.
    EXPECT_EQ(AppendRunRecord(log.path(), RunRecipe{}, {pass, fail}, day1), "");
    EXPECT_EQ(AppendRunRecord(log.path(), RunRecipe{}, {pass, fail}, day1), "");
    EXPECT_EQ(AppendRunRecord(log.path(), RunRecipe{}, {fail}, day2), "");
    // A line that is not a record, and a run with a slot out of range: neither counts at all.
    test::write_file(log / "Records_20261215.jsonl",
                     "not json\n" + RunRecordLine(RunRecipe{}, {pass, DriveRecord{12}}, day2).value());
    long long unreadable = 0;
    // The junk line and the run with slot 12 each count as one unreadable entry, and the pass
    // drive in that run is dropped along with it. Rows come per day and port path: on the 13th,
    // 1-1 tested 2 and passed 2, and 1-2.4 tested 2 and passed 0; on the 14th, 1-2.4 tested once.
    const auto rows = ReadPortYield(log.path(), unreadable);
    EXPECT_EQ(unreadable, 2);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].day, "2026-12-13");
    EXPECT_EQ(rows[0].port_path, "1-1");
    EXPECT_EQ(rows[0].tested, 2);
    EXPECT_EQ(rows[0].passed, 2);
    EXPECT_EQ(rows[1].port_path, "1-2.4");
    EXPECT_EQ(rows[1].passed, 0);
    EXPECT_EQ(rows[2].day, "2026-12-14");
    EXPECT_EQ(rows[2].tested, 1);
}

}  // namespace
}  // namespace stampline::run
