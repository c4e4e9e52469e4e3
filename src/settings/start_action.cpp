#include "settings/start_action.h"

namespace stampline::settings {

StartAction StartActionOf(const MainFormModel& form) {
    if (form.ActivePage != MainFormModel::RDPage) return StartAction::ProductionRun;
    if (form.ClaimNewChk.Checked) return StartAction::RebuildBadBlockMark;
    if (form.GetDefTabChk.Checked) return StartAction::GetDefTable;
    if (form.PutDefTabChk.Checked) return StartAction::PutDefTable;
    return StartAction::ProductionRun;
}

std::string ExecuteBtnCaption(const MainFormModel& form) {
    switch (StartActionOf(form)) {
        case StartAction::ProductionRun:
            break;
        case StartAction::GetDefTable:
            return "START: " + form.GetDefTabChk.Caption;
        case StartAction::PutDefTable:
            return "START: " + form.PutDefTabChk.Caption;
        case StartAction::RebuildBadBlockMark:
            return "START: " + form.ClaimNewChk.Caption;
    }
    return "START";
}

}  // namespace stampline::settings
