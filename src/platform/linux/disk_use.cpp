/*
 * Decides whether the running system uses a disk, from sysfs and from the text of the mount table
 * and the swap list. DiskInUse gathers the disk and its partitions with their major:minor numbers.
 * It then checks, in this order, for devices stacked on them, for mounts matching by number or by
 * resolved source path, and for active swap. The first hit names the reason.
 */
#include "platform/linux/disk_use.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include "platform/linux/sysfs_util.h"

namespace stampline::linux_platform {

namespace {

// Blank-separated fields of one line.
std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t at = 0;
    // Runs of spaces and tabs count as one separator, so no empty field is produced: " a\tb "
    // gives {"a", "b"}.
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
        const std::size_t start = at;
        while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
        if (at > start) fields.push_back(line.substr(start, at - start));
    }
    return fields;
}

template <class F>
void ForEachLine(std::string_view text, F&& f) {
    std::size_t at = 0;
    while (at < text.size()) {
        // On a last line without a newline, find gives npos and min turns it into the text's end;
        // a text ending in '\n' yields no empty last line.
        const auto end = std::min(text.find('\n', at), text.size());
        f(text.substr(at, end - at));
        at = end + 1;
    }
}

std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // A file that cannot be opened yields an empty string, which the parsers read as no entries.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The block device name a path in /dev resolves to ("sdb1"), empty when it is none.
std::string BlockName(const std::filesystem::path& dev, std::string_view path) {
    if (path.empty() || path.front() != '/') return {};
    std::error_code ec;
    // Links are followed to the real node, and only a node directly inside dev gives a name; a
    // source such as "tmpfs" gives none.
    const auto real = std::filesystem::canonical(std::filesystem::path(path), ec);
    if (ec || real.parent_path() != dev) return {};
    return real.filename().string();
}

bool DirectoryHasEntries(const std::filesystem::path& dir, std::string* first) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec || it == std::filesystem::directory_iterator()) return false;
    if (first) *first = it->path().filename().string();
    return true;
}

}  // namespace

std::string UnescapeMountField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs the backslash plus three more characters; "\040" becomes a space, while a
        // backslash without three octal digits after it is kept as is.
        if (text[i] == '\\' && text.size() - i > 3) {
            const auto d = text.substr(i + 1, 3);
            if (std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>(((d[0] - '0') << 6) | ((d[1] - '0') << 3) | (d[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::vector<MountInfoEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountInfoEntry> entries;
    ForEachLine(text, [&](std::string_view line) {
        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const auto f = Fields(line);
        if (f.size() < 5) return;
        const auto numbers = ParseDevNumbers(std::string(f[2]));
        if (!numbers) return;
        MountInfoEntry e;
        e.major = numbers->first;
        e.minor = numbers->second;
        e.mount_point = UnescapeMountField(f[4]);
        // The optional fields vary in number, so the lone "-" is searched for; the source lies two
        // fields after it, past the type, and stays empty when missing.
        const auto dash = std::find(f.begin() + 5, f.end(), std::string_view("-"));
        if (dash != f.end() && std::distance(dash, f.end()) >= 3) e.source = UnescapeMountField(*(dash + 2));
        entries.push_back(std::move(e));
    });
    return entries;
}

std::vector<std::string> ParseSwaps(std::string_view text) {
    std::vector<std::string> names;
    bool header = true;
    ForEachLine(text, [&](std::string_view line) {
        if (std::exchange(header, false)) return;  // "Filename Type Size Used Priority"
        const auto f = Fields(line);
        if (f.empty()) return;
        names.push_back(UnescapeMountField(f[0]));
    });
    return names;
}

std::optional<std::string> DiskInUse(const DiskUsePaths& paths, const std::string& disk) {
    // A name with '/' or equal to "." or ".." could reach outside the sysfs block folder, so it is
    // answered with nothing.
    if (disk.empty() || disk.find('/') != std::string::npos || disk == "." || disk == "..") return std::nullopt;
    const auto block = paths.sysfs / "class/block";
    // The disk and its partitions (the sub-folders of the disk's own folder that are
    // partitions), with their device numbers.
    struct Part {
        std::string name;
        std::filesystem::path dir;
        std::optional<std::pair<unsigned, unsigned>> numbers;
    };
    const auto numbers_of = [](const std::filesystem::path& dir) {
        const auto text = ReadAttribute(dir / "dev");
        return text ? ParseDevNumbers(*text) : std::nullopt;
    };
    std::vector<Part> parts;
    parts.push_back({disk, block / disk, numbers_of(block / disk)});
    {
        std::error_code ec;
        std::filesystem::directory_iterator it(block / disk, ec);
        std::vector<Part> found;
        if (!ec) {
            for (const auto& entry : it) {
                const std::string name = entry.path().filename().string();
                std::error_code file_ec;
                // A partition is a sub-folder whose name starts with the disk's name and holds a
                // "partition" attribute; for disk sdb, sdb1 and sdb2 qualify.
                if (name.rfind(disk, 0) == 0 && std::filesystem::exists(entry.path() / "partition", file_ec))
                    found.push_back({name, entry.path(), numbers_of(entry.path())});
            }
        }
        // The disk comes first, then its partitions by name, so the same disk always reports the
        // same reason.
        std::sort(found.begin(), found.end(), [](const Part& a, const Part& b) { return a.name < b.name; });
        parts.insert(parts.end(), found.begin(), found.end());
    }

    for (const auto& part : parts) {
        std::string holder;
        // Any entry under holders counts, and its first name is reported.
        if (DirectoryHasEntries(part.dir / "holders", &holder)) return "held by " + holder;
    }

    const auto mounts = ParseMountInfo(ReadAll(paths.mountinfo));
    for (const auto& mount : mounts) {
        const std::string by_source = BlockName(paths.dev, mount.source);
        for (const auto& part : parts) {
            const bool same_numbers =
                part.numbers && mount.major != 0 && part.numbers->first == mount.major && part.numbers->second == mount.minor;
            if (same_numbers || by_source == part.name) {
                // A match mounted at / is reported as the system disk.
                if (mount.mount_point == "/") return std::string("the system disk");
                return "mounted at " + mount.mount_point;
            }
        }
    }

    for (const auto& swap : ParseSwaps(ReadAll(paths.swaps))) {
        // Swap entries are paths, so they match by the device name they resolve to, not by
        // numbers.
        const std::string name = BlockName(paths.dev, swap);
        for (const auto& part : parts)
            if (name == part.name) return std::string("active swap");
    }
    return std::nullopt;
}

}  // namespace stampline::linux_platform
