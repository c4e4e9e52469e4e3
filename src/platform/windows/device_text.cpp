/*
 * Converts Windows device identifiers into the forms other code needs, using text operations only.
 * It finds the root-hub kind of an instance identifier by a case-insensitive prefix match, and it
 * builds the device paths that open a volume, a drive letter or a hub.
 */
#include "platform/windows/device_text.h"

#include <cctype>

#include "platform/windows/device_tree.h"

namespace stampline::windows_platform {

namespace {
// Compares only the first prefix.size() characters, ASCII upper-cased. The cast to unsigned char
// keeps bytes above 127 valid for toupper.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}
}  // namespace

RootHubKind RootHubKindOf(std::string_view instance_id) {
    // Each prefix ends in a backslash, so "USB\ROOT_HUB\" cannot match "USB\ROOT_HUB30\..." and
    // the order of the tests does not decide the kind.
    if (StartsWithNoCase(instance_id, "USB\\ROOT_HUB30\\") || StartsWithNoCase(instance_id, "USB\\ROOT_HUB31\\"))
        return RootHubKind::SuperSpeed;
    if (StartsWithNoCase(instance_id, "USB\\ROOT_HUB20\\")) return RootHubKind::HighSpeed;
    if (StartsWithNoCase(instance_id, "USB\\ROOT_HUB\\")) return RootHubKind::FullSpeed;
    return RootHubKind::NotRoot;
}

std::string VolumeDevicePath(std::string_view volume_name) {
    std::string path(volume_name);
    // Only one trailing backslash is dropped: "\\?\Volume{X}\" becomes "\\?\Volume{X}".
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

// The letter is used as given, with no case change.
std::string DriveLetterDevicePath(char letter) { return std::string("\\\\.\\") + letter + ':'; }

std::string HubDevicePath(std::string_view hub_name) {
    // An empty name comes back empty. A name that already starts with two backslashes is returned
    // unchanged.
    if (hub_name.empty() || hub_name.substr(0, 2) == "\\\\") return std::string(hub_name);
    return "\\\\.\\" + std::string(hub_name);
}

}  // namespace stampline::windows_platform
