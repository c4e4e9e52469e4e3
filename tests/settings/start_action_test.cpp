#include <gtest/gtest.h>

#include "settings/start_action.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"

namespace stampline::settings {
namespace {

// The caption follows the page and the RD action chosen; only the RD page turns START into
// an engineering action.
TEST(StartAction, CaptionSaysWhatStartWillDo) {
    test::TempDir dir;
    test::ScriptedOperator op;
    MainFormModel form{Flavor::Sata, dir.path(), ImageStamps{"090101", "090202", "080924", "080101", true}, op};
    struct Case {
        int page;
        CheckBox* action;
        StartAction expected;
        const char* caption;
    };
    const Case cases[] = {
        {MainFormModel::TestItemsPage, &form.ClaimNewChk, StartAction::ProductionRun, "START"},
        {MainFormModel::FwSettingPage, &form.GetDefTabChk, StartAction::ProductionRun, "START"},
        {MainFormModel::RDPage, &form.GetDefTabChk, StartAction::GetDefTable, "START: Get Def. Table"},
        {MainFormModel::RDPage, &form.PutDefTabChk, StartAction::PutDefTable, "START: Put Def. Table"},
        {MainFormModel::RDPage, &form.ClaimNewChk, StartAction::RebuildBadBlockMark,
         "START: Rebuild bad block mark"},
    };
    for (const auto& c : cases) {
        form.SelectRdAction(*c.action);
        form.ActivePage = c.page;
        EXPECT_EQ(StartActionOf(form), c.expected) << c.caption;
        EXPECT_EQ(ExecuteBtnCaption(form), c.caption);
    }
    // While the production lock refuses the action, the caption says so.
    form.ini.MPVersion = 1;
    form.RDCheck.Checked = false;
    EXPECT_EQ(ExecuteBtnCaption(form), "START: Rebuild bad block mark (locked)");
    form.RDCheck.Checked = true;
    EXPECT_EQ(ExecuteBtnCaption(form), "START: Rebuild bad block mark");
    // No action chosen on the RD page: START runs production.
    form.GetDefTabChk.Checked = form.PutDefTabChk.Checked = form.ClaimNewChk.Checked = false;
    EXPECT_EQ(ExecuteBtnCaption(form), "START");
}

}  // namespace
}  // namespace stampline::settings
