#pragma once
// Reading the identifiers Windows gives devices (instance identifiers, interface paths,
// volume names). Pure text: no system call.
#include <string>
#include <string_view>

namespace stampline::windows_platform {

enum class RootHubKind { NotRoot, FullSpeed, HighSpeed, SuperSpeed };

// "USB\ROOT_HUB\..." (a full-speed companion), "USB\ROOT_HUB20\..." (EHCI),
// "USB\ROOT_HUB30\..." (xHCI); anything else is no root hub. Case does not matter.
RootHubKind RootHubKindOf(std::string_view instance_id);

// A volume name as the volume enumeration gives it ("\\?\Volume{GUID}\") in the form that
// opens the volume itself: without the trailing backslash.
std::string VolumeDevicePath(std::string_view volume_name);

// "\\.\E:" for drive letter E.
std::string DriveLetterDevicePath(char letter);

}  // namespace stampline::windows_platform
