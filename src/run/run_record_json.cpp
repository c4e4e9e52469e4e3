/*
 * Converts run recipes and drive records to and from JSON objects, one writer and one reader for
 * each record type, with the reader taking the same keys the writer produces. IntegerAt checks
 * every integer field that is read back against a range, so a drive read from a file always
 * carries a slot and result code the rest of the run code accepts.
 */
#include "run/run_record_json.h"

#include <stdexcept>

namespace stampline::run {

using nlohmann::json;

long long IntegerAt(const json& j, const char* key, long long min, long long max) {
    const json& value = j.at(key);
    long long n = 0;
    // nlohmann stores a non-negative integer read from text as unsigned, so most valid values come
    // through this branch; comparing against max before the cast keeps a huge value from wrapping
    // to a negative long long.
    if (value.is_number_unsigned()) {
        const auto u = value.get<unsigned long long>();
        if (u > static_cast<unsigned long long>(max)) throw std::out_of_range(key);
        n = static_cast<long long>(u);
    } else if (value.is_number_integer()) {
        n = value.get<long long>();
    } else {
        throw std::out_of_range(key);  // a fraction, or not a number
    }
    // Both branches end here, so a negative signed value below min, for example -1 for a slot with
    // min 0, is rejected as well.
    if (n < min || n > max) throw std::out_of_range(key);
    return n;
}

json RecipeJson(const RunRecipe& r) {
    json images = json::object();
    // The digests go under the names in kRecipeImages, position i to name i, so RecipeFromJson can
    // read them back by the same names into the same positions.
    for (std::size_t i = 0; i < kRecipeImages.size(); ++i) images[kRecipeImages[i]] = r.image_sha256[i];
    return {{"program", r.program},
            {"tool_version", r.tool_version},
            {"images_sha256", images},
            {"flash_list", r.flash_list},
            {"flash_list_sha256", r.flash_list_sha256},
            {"flash_part", r.flash_part},
            {"settings_file", r.settings_file},
            {"settings_sha256", r.settings_sha256}};
}

RunRecipe RecipeFromJson(const json& j) {
    RunRecipe r;
    r.program = j.at("program").get<std::string>();
    r.tool_version = j.at("tool_version").get<std::string>();
    const json& images = j.at("images_sha256");
    for (std::size_t i = 0; i < kRecipeImages.size(); ++i)
        r.image_sha256[i] = images.at(kRecipeImages[i]).get<std::string>();
    r.flash_list = j.at("flash_list").get<std::string>();
    r.flash_list_sha256 = j.at("flash_list_sha256").get<std::string>();
    r.flash_part = j.at("flash_part").get<std::string>();
    r.settings_file = j.at("settings_file").get<std::string>();
    r.settings_sha256 = j.at("settings_sha256").get<std::string>();
    return r;
}

json DriveJson(const DriveRecord& d) {
    return {{"slot", d.slot},     {"port_path", d.port_path}, {"serial", d.serial},
            {"steps", d.steps},   {"result", d.result},       {"result_code", d.result_code}};
}

DriveRecord DriveFromJson(const json& j) {
    DriveRecord d;
    d.slot = static_cast<int>(IntegerAt(j, "slot", 0, SlotCount - 1));
    // value() rather than at(): a drive record with no "port_path" reads as an empty path instead
    // of throwing.
    d.port_path = j.value("port_path", std::string());
    d.serial = j.at("serial").get<std::string>();
    d.steps = j.at("steps").get<std::array<std::string, 7>>();
    d.result = j.at("result").get<std::string>();
    // The upper bound is the numeric value of ResultCode::TimedOut, so any code from 0 up to that
    // enumerator is accepted and anything beyond throws std::out_of_range.
    d.result_code = static_cast<int>(IntegerAt(j, "result_code", 0, static_cast<int>(ResultCode::TimedOut)));
    return d;
}

}  // namespace stampline::run
