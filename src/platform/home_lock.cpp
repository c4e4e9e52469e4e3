/*
 * Keeps one process-wide set of normalised home paths behind a mutex. Acquire inserts a path and
 * returns a Held object whose destructor removes it, so a home is free again exactly when that
 * object is destroyed. HomeLockRefusal turns a refused result into the operator's text.
 */
#include "platform/home_lock.h"

#include <mutex>
#include <set>
#include <system_error>

namespace stampline {

namespace {

std::string Key(const std::filesystem::path& home) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(home, ec);
    if (ec) absolute = home;
    auto key = absolute.lexically_normal().string();
    while (key.size() > 1 && (key.back() == '/' || key.back() == '\\')) key.pop_back();
    return key;
}

struct HeldHomes {
    std::mutex mutex;
    std::set<std::string> keys;
};

HeldHomes& ProcessHomes() {
    static HeldHomes homes;
    return homes;
}

class Held : public HomeLock {
public:
    explicit Held(std::string key) : key_(std::move(key)) {}
    ~Held() override {
        auto& homes = ProcessHomes();
        std::lock_guard lock(homes.mutex);
        homes.keys.erase(key_);
    }

private:
    std::string key_;
};

}  // namespace

HomeLockResult InProcessHomeLocks::Acquire(const std::filesystem::path& home) {
    std::string key = Key(home);
    auto& homes = ProcessHomes();
    std::lock_guard lock(homes.mutex);
    HomeLockResult result;
    // insert reports false for a key already present; the result then carries no lock, only the
    // holder text.
    if (!homes.keys.insert(key).second) {
        result.holder = "another station of this process";
        return result;
    }
    result.lock = std::make_unique<Held>(std::move(key));
    return result;
}

std::string HomeLockRefusal(const std::filesystem::path& home, const HomeLockResult& result) {
    // A non-empty error wins over the holder text.
    if (!result.error.empty())
        return "Cannot take the station's home folder " + home.string() + ": " + result.error;
    std::string text = "Another station is already working in the folder " + home.string();
    if (!result.holder.empty()) text += " (" + result.holder + ")";
    return text + "; only one station may use a folder at a time.";
}

}  // namespace stampline
