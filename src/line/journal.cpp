#include "line/journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

namespace stampline::line {

namespace {

using nlohmann::json;

json ToJson(const JournalRun& run) {
    json drives = json::array();
    for (const auto& d : run.drives)
        drives.push_back({{"slot", d.slot},
                          {"serial", d.serial},
                          {"steps", d.steps},
                          {"result", d.result},
                          {"result_code", d.result_code}});
    return {{"run_key", run.run_key},     {"station", run.station},     {"space_id", run.space_id},
            {"give_back", run.give_back}, {"tested_at", run.tested_at}, {"drives", drives}};
}

JournalRun FromJson(const json& j) {
    JournalRun run;
    run.run_key = j.at("run_key").get<std::string>();
    run.station = j.at("station").get<std::string>();
    run.space_id = j.at("space_id").get<long long>();
    run.give_back = j.at("give_back").get<bool>();
    run.tested_at = j.at("tested_at").get<std::string>();
    for (const auto& d : j.at("drives")) {
        JournalDrive drive;
        drive.slot = d.at("slot").get<int>();
        drive.serial = d.at("serial").get<std::string>();
        drive.steps = d.at("steps").get<std::array<std::string, 7>>();
        drive.result = d.at("result").get<std::string>();
        drive.result_code = d.at("result_code").get<int>();
        run.drives.push_back(std::move(drive));
    }
    return run;
}

std::string Reason(int error) { return std::strerror(error); }

// Writes `bytes` to `path` through a temporary file in the same folder, flushed to disk
// before it is renamed over the old file, and the folder flushed after.
bool ReplaceFile(const std::filesystem::path& path, const std::string& bytes, std::string& error) {
    auto temp = path;
    temp += ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "Unable to write to " + temp.string() + ": " + Reason(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = "Unable to write to " + temp.string() + ": " + Reason(n < 0 ? errno : ENOSPC);
            ::close(fd);
            ::unlink(temp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        error = "Unable to write to " + temp.string() + ": " + Reason(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    ::close(fd);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = "Unable to write to " + path.string() + ": " + Reason(errno);
        ::unlink(temp.c_str());
        return false;
    }
    const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

}  // namespace

std::optional<std::vector<JournalRun>> Journal::Load(std::string& error) const {
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec)) return std::vector<JournalRun>{};
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) {
        error = path_.string() + " cannot be read.";
        return std::nullopt;
    }
    try {
        const json doc = json::parse(text.str());
        std::vector<JournalRun> runs;
        for (const auto& r : doc.at("runs")) runs.push_back(FromJson(r));
        return runs;
    } catch (const json::exception&) {
        error = path_.string() + " is not a journal of line records; it is kept as it is for inspection.";
        return std::nullopt;
    }
}

bool Journal::Save(const std::vector<JournalRun>& runs, std::string& error) const {
    if (runs.empty()) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        if (ec) {
            error = "Unable to remove " + path_.string() + ": " + ec.message();
            return false;
        }
        return true;
    }
    json list = json::array();
    for (const auto& run : runs) list.push_back(ToJson(run));
    const json doc = {{"runs", list}};
    std::string bytes;
    try {
        bytes = doc.dump(1) + "\n";
    } catch (const json::exception&) {
        error = "Unable to write to " + path_.string() + ": a serial number is not valid UTF-8 text.";
        return false;
    }
    return ReplaceFile(path_, bytes, error);
}

}  // namespace stampline::line
