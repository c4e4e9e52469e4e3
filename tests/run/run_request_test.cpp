// START's request as the pages give it: which action, which items and options, which
// firmware images, which serial rules, and whether the production lock is on.
#include "run/run_request.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/scripted_operator.h"

namespace stampline::run {
namespace {

using settings::MainFormModel;
using stampline::test::ScriptedOperator;

// One request check. pages edits the form after the common setup, and the other fields give the RD
// action, lock state, image count, first image name and rebuild flag the request must carry.
struct Case {
    const char* name;
    std::function<void(MainFormModel&)> pages;
    std::optional<RdAction> rd;
    bool locked;
    int images;
    const char* first_image;  // "" when none
    bool rebuild_numbers;     // the serial rules of a rebuild run
};

TEST(RunRequest, BuiltFromThePages) {
    // An RD action is taken only when the RD page is active and one of its boxes is checked; on
    // any other page the request runs production. RD actions take no firmware images.
    const std::vector<Case> cases = {
        {"production with both images", [](MainFormModel&) {}, std::nullopt, false, 2, "SYS_S.bin", false},
        {"production with the USB image only",
         [](MainFormModel& f) { f.SataBinChk.Checked = false; }, std::nullopt, false, 1, "SYS_U.bin", false},
        {"no download, no image",
         [](MainFormModel& f) { f.ini.EnDownload = 0; }, std::nullopt, false, 0, "", false},
        {"RD page without an action runs production",
         [](MainFormModel& f) {
             f.ActivePage = MainFormModel::RDPage;
             // With all three RD boxes cleared, the RD page falls back to production.
             f.GetDefTabChk.Checked = f.PutDefTabChk.Checked = f.ClaimNewChk.Checked = false;
         },
         std::nullopt, false, 2, "SYS_S.bin", false},
        {"an RD action chosen on another page runs production",
         [](MainFormModel& f) { f.PutDefTabChk.Checked = true; }, std::nullopt, false, 2, "SYS_S.bin", false},
        {"get the defect table",
         [](MainFormModel& f) {
             f.ActivePage = MainFormModel::RDPage;
             f.GetDefTabChk.Checked = true;
         },
         RdAction::GetTable, false, 0, "", false},
        {"put the defect table",
         [](MainFormModel& f) {
             f.ActivePage = MainFormModel::RDPage;
             f.SelectRdAction(f.PutDefTabChk);
         },
         RdAction::PutTable, false, 0, "", false},
        {"rebuild the bad-block marks",
         [](MainFormModel& f) {
             f.ActivePage = MainFormModel::RDPage;
             // Only the rebuild action turns on the rebuild serial rule.
             f.SelectRdAction(f.ClaimNewChk);
         },
         RdAction::Rebuild, false, 0, "", true},
        {"locked station asking for an RD action",
         [](MainFormModel& f) {
             // MPVersion 1 locks the station. The lock is reported alongside the RD action, which
             // is still returned.
             f.ini.MPVersion = 1;
             f.ActivePage = MainFormModel::RDPage;
             f.GetDefTabChk.Checked = true;
         },
         RdAction::GetTable, true, 0, "", false},
        {"locked station, production", [](MainFormModel& f) { f.ini.MPVersion = 1; }, std::nullopt, true, 2,
         "SYS_S.bin", false},
        {"lock opened with \"RD Version\"",
         [](MainFormModel& f) {
             f.ini.MPVersion = 1;
             // Checking RDCheck lifts the lock even with MPVersion 1.
             f.RDCheck.Checked = true;
         },
         std::nullopt, false, 2, "SYS_S.bin", false},
    };
    ScriptedOperator op;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a SATA form at /station with download on and both image boxes
        // checked, then applies its own edits.
        MainFormModel form(Flavor::Sata, "/station", settings::ImageStamps{}, op);
        form.ini.EnDownload = 1;
        form.DownloadChkBox.Checked = true;
        form.SataBinChk.Checked = form.UsbBinChk.Checked = true;
        c.pages(form);
        const RunRequest request = MakeRunRequest(form);
        EXPECT_EQ(request.rd, c.rd);
        EXPECT_EQ(request.locked, c.locked);
        EXPECT_EQ(request.images.count, c.images);
        // The first image is SYS_S.bin unless its box is cleared, in which case SYS_U.bin moves
        // up. The second image is SYS_U.bin only when both are used. Both paths sit under the
        // station folder.
        EXPECT_EQ(request.images.first, *c.first_image ? std::filesystem::path("/station") / c.first_image
                                                       : std::filesystem::path());
        EXPECT_EQ(request.images.second,
                  c.images == 2 ? std::filesystem::path("/station/SYS_U.bin") : std::filesystem::path());
        EXPECT_EQ(request.serial_rules.rebuild, c.rebuild_numbers);
    }
}

// The boxes reach the items, options and serial rules each in its own field.
TEST(RunRequest, ItemsOptionsAndRulesFollowTheirBoxes) {
    ScriptedOperator op;
    // A USB form in which each box is set to a value that shows up in exactly one request field.
    MainFormModel form(Flavor::Usb, "/station", settings::ImageStamps{}, op);
    form.FlashModuleChkBox.Checked = true;
    form.Fun4ChkBox.Checked = true;
    form.Fun5ChkBox.Checked = true;
    form.ini.EnFormat = 1;
    form.EraseChk.Checked = true;
    form.RecoverChkBox.Checked = true;
    form.LaterChk.Checked = false;
    // A format type with nothing selected, index -1, becomes format type 0.
    form.FmtTypeComboBox.ItemIndex = -1;
    form.VolumeLabeledEdit.Text = "K8X";
    // Only the low byte of DrvCurrent reaches the options: 0x103 becomes 0x03.
    form.ini.DrvCurrent = 0x103;
    form.SNIncChk.Checked = true;
    form.ini.SNErrReuse = 1;
    // A relative table path is taken from the station folder; an absolute one is kept as given.
    form.ini.TableIn = "in.txt";
    form.ini.TableOut = "/tables/out.txt";

    const RunRequest r = MakeRunRequest(form);
    EXPECT_TRUE(r.items.EnFlashModule && r.items.EnFlashTest && r.items.EnRWTest && r.items.EnFormat);
    // Items whose boxes were left alone stay off.
    EXPECT_FALSE(r.items.EnSataTest || r.items.EnPreFormat || r.items.EnDownload);
    EXPECT_TRUE(r.options.EraseEarlyBad && r.options.RecoverCodeBlock);
    EXPECT_FALSE(r.options.LaterToEarly || r.options.RepairUsed || r.options.CloseAfterRebuild);
    EXPECT_EQ(r.options.FormatType, 0);
    EXPECT_EQ(r.options.DiskLabel, "K8X");
    EXPECT_EQ(r.options.DrvCurrent, 0x03);
    EXPECT_TRUE(r.serial_rules.auto_increase && r.serial_rules.reuse);
    EXPECT_FALSE(r.serial_rules.decimal || r.serial_rules.download);
    EXPECT_EQ(r.table_in, std::filesystem::path("/station/in.txt"));
    EXPECT_EQ(r.table_out, std::filesystem::path("/tables/out.txt"));
    EXPECT_TRUE(r.any_item());
}

}  // namespace
}  // namespace stampline::run
