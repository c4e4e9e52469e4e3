#pragma once
// A throw-away PostgreSQL cluster for the line tests, started once per test program by
// scripts/pg_temp_cluster.sh, with a fresh database per test. Where no server can be
// started the database tests are skipped with the reason.
#include <gtest/gtest.h>

#include <pqxx/pqxx>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace stampline::test {

class PgCluster : public ::testing::Environment {
public:
    static PgCluster*& instance() {
        static PgCluster* cluster = nullptr;
        return cluster;
    }

    void SetUp() override {
        char dir_template[] = "/tmp/stampline-pg.XXXXXX";
        if (::mkdtemp(dir_template) == nullptr) {
            skip_reason_ = "cannot make a folder for the PostgreSQL cluster";
            return;
        }
        dir_ = dir_template;
        const std::string out = Script("start", true);
        if (out.rfind("host=", 0) != 0) {
            skip_reason_ = "no PostgreSQL server could be started: " + out;
            return;
        }
        admin_ = out.substr(0, out.find('\n'));
    }
    void TearDown() override {
        if (!dir_.empty()) Script("stop", false);
    }

    const std::string& skip_reason() const { return skip_reason_; }
    bool running() const { return !admin_.empty(); }
    const std::string& folder() const { return dir_; }
    const std::string& admin() const { return admin_; }

    // A new empty database; its connection string.
    std::string NewDatabase(const std::string& name) {
        pqxx::connection admin(admin_);
        pqxx::nontransaction tx(admin);
        tx.exec0("DROP DATABASE IF EXISTS " + tx.quote_name(name));
        tx.exec0("CREATE DATABASE " + tx.quote_name(name));
        return "host=" + dir_ + " port=5432 user=stampline_test dbname=" + name;
    }
    // Stops the server at once, as a crash would, and starts it again.
    bool Restart() { return std::system(Command("restart").c_str()) == 0; }

private:
    std::string Command(const char* what) const {
        return std::string(STAMPLINE_SOURCE_DIR) + "/scripts/pg_temp_cluster.sh " + what + " " + dir_;
    }
    std::string Script(const char* what, bool capture) {
        const std::string command = Command(what) + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return "cannot run " + command;
        std::string out;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
        return capture ? out : std::string();
    }

    std::string dir_;
    std::string admin_;
    std::string skip_reason_;
};

// Skips the calling test when no cluster runs.
#define STAMPLINE_REQUIRE_PG()                                                                  \
    do {                                                                                        \
        if (!::stampline::test::PgCluster::instance()->running())                               \
            GTEST_SKIP() << ::stampline::test::PgCluster::instance()->skip_reason();            \
    } while (0)

// A database named after the running test.
inline std::string TestDatabase() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("t_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name) c = static_cast<char>(std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(c) : '_');
    return PgCluster::instance()->NewDatabase(name.substr(0, 60));
}

}  // namespace stampline::test
