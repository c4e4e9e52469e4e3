#pragma once
// The JSON form of a run's recipe and drive records, shared by the stand-alone run record
// file and the line station's journal. Reading throws nlohmann::json::exception for a
// missing field or a wrong type and std::out_of_range for a slot or result code out of
// range; fields that older files lack (the port path, the recipe) read as empty.
#include <nlohmann/json.hpp>

#include "run/run_record.h"

namespace stampline::run {

// The integer `key` of object `j`, within [min, max]; a fraction, a number out of range or
// another type throws (std::out_of_range, or nlohmann's type error).
long long IntegerAt(const nlohmann::json& j, const char* key, long long min, long long max);

nlohmann::json RecipeJson(const RunRecipe& recipe);
RunRecipe RecipeFromJson(const nlohmann::json& j);

nlohmann::json DriveJson(const DriveRecord& drive);
DriveRecord DriveFromJson(const nlohmann::json& j);

}  // namespace stampline::run
