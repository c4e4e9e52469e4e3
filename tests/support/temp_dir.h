/*
 * Gives each test its own empty folder named after its suite and test. The folder is deleted when
 * the test ends unless a failure was recorded. It also provides helpers for reading and writing
 * whole files in binary.
 */
#pragma once
// A fresh folder per test under the build tree, removed when the test ends.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace stampline::test {

class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "anon";
        // Parameterized test names contain '/', which would otherwise create nested folders.
        for (char& c : name)
            if (c == '/') c = '_';
        path_ = std::filesystem::path(STAMPLINE_TEST_TMP) / name;
        // Removes leftovers from an earlier run that failed and kept its folder.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // Keeps the files after a failure. The error_code overload lets the destructor ignore
        // errors when deleting.
        if (!::testing::Test::HasFailure()) std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const std::filesystem::path& p, const std::string& content) {
    std::ofstream out(p, std::ios::binary);
    out << content;
}

}  // namespace stampline::test
