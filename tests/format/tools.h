#pragma once
// Running the independent checkers (dosfstools, mtools, sfdisk) from the tests.
#include <sys/wait.h>

#include <cstdio>
#include <iterator>
#include <regex>
#include <string>

namespace stampline::test {

struct ToolRun {
    int status = -1;
    std::string output;  // standard output and standard error
};

inline ToolRun run_tool(const std::string& command) {
    ToolRun result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) result.output += buffer;
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline bool have_tool(const char* tool) { return run_tool(std::string("command -v ") + tool).status == 0; }

inline long count_matches(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    return std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator());
}

// The first group of `pattern` in `text`, or "<missing>".
inline std::string first_group(const std::string& text, const std::string& pattern) {
    std::smatch m;
    const std::regex re(pattern);
    return std::regex_search(text, m, re) ? m[1].str() : std::string("<missing>");
}

}  // namespace stampline::test
