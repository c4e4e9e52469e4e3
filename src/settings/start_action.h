#pragma once
// What START will do with the pages as they stand, and how the window says so. On the RD
// page START carries out the engineering action chosen there; everywhere else it starts
// the production run. Both windows show the caption beside their START button, so an
// engineering action is never started by mistake.
#include <string>

#include "settings/main_form_model.h"

namespace stampline::settings {

enum class StartAction { ProductionRun, GetDefTable, PutDefTable, RebuildBadBlockMark };

StartAction StartActionOf(const MainFormModel& form);

// "START" for the production run; "START: Get Def. Table", "START: Put Def. Table" or
// "START: Rebuild bad block mark" for an engineering action, followed by " (locked)" while
// the production lock refuses it.
std::string ExecuteBtnCaption(const MainFormModel& form);

// True when START would carry out an engineering action (the window marks it).
inline bool IsEngineeringAction(StartAction action) { return action != StartAction::ProductionRun; }

}  // namespace stampline::settings
