#pragma once
// What the window's two list dialogs show for a slot, asked of the core: the error report
// lines of a failed slot and the device information of an identified one.
#include <string>
#include <vector>

#include "app/gui/dialogs.h"
#include "platform/flavor.h"
#include "platform/platform.h"
#include "run/main_form.h"

namespace stampline::gui {

// The decoded report of the slot's first failure (its result code's long text when the
// code keeps no report). `slot` is 0-based.
std::vector<std::string> ErrorReportLines(const run::MainForm& form, int slot);

// Reads the drive in `slot` afresh: identification (SATA: after two controller resets;
// USB: INQUIRY and the list capacity), then, unless it is in its loader, the firmware
// information text.
DetailTexts ReadDeviceInformation(run::MainForm& form, const Platform& platform, Flavor flavor, int slot);

// The text fields of ATA identification data: every 16-bit word byte-swapped, leading
// spaces dropped, trailing spaces kept.
std::string IdentifyString(const std::uint8_t* bytes, std::size_t length);

}  // namespace stampline::gui
