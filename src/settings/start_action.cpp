/*
 * Decides what START does from the main form's page and check boxes, and builds the START button
 * caption from that choice, taking the text from the chosen check box.
 */
#include "settings/start_action.h"

namespace stampline::settings {

StartAction StartActionOf(const MainFormModel& form) {
    if (form.ActivePage != MainFormModel::RDPage) return StartAction::ProductionRun;
    // When more than one box is checked, Rebuild wins over Get and Get wins over Put, because the
    // checks run in this order.
    if (form.ClaimNewChk.Checked) return StartAction::RebuildBadBlockMark;
    if (form.GetDefTabChk.Checked) return StartAction::GetDefTable;
    if (form.PutDefTabChk.Checked) return StartAction::PutDefTable;
    return StartAction::ProductionRun;
}

std::string ExecuteBtnCaption(const MainFormModel& form) {
    std::string action;
    switch (StartActionOf(form)) {
        case StartAction::ProductionRun:
            return "START";
        case StartAction::GetDefTable:
            action = form.GetDefTabChk.Caption;
            break;
        case StartAction::PutDefTable:
            action = form.PutDefTabChk.Caption;
            break;
        case StartAction::RebuildBadBlockMark:
            action = form.ClaimNewChk.Caption;
            break;
    }
    // Only engineering actions reach this line, so " (locked)" is never added to the plain
    // production caption.
    return "START: " + action + (form.Locked() ? " (locked)" : "");
}

}  // namespace stampline::settings
