#pragma once
// What the line station tests share beyond tests/support: a count from the line's database
// and a line configuration.
#include <pqxx/pqxx>

#include <string>

#include "line/line_config.h"

namespace stampline::line {

inline long long Count(const std::string& db, const std::string& sql) {
    pqxx::connection c(db);
    pqxx::read_transaction tx(c);
    return tx.exec1(sql)[0].as<long long>();
}

inline LineConfig Config(const std::string& station, const std::string& db) { return LineConfig{station, db}; }

}  // namespace stampline::line
