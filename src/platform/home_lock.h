#pragma once
// One station per home folder: the settings, the serial counter, the production log and
// the yield counters belong to the home, and one process owns it at a time. The lock is
// held while the HomeLock object lives and is released by the system when the process
// ends in any way (a killed station leaves no stale lock behind).
#include <filesystem>
#include <memory>
#include <string>

namespace stampline {

// Held while alive.
class HomeLock {
public:
    virtual ~HomeLock() = default;
};

struct HomeLockResult {
    std::unique_ptr<HomeLock> lock;  // null: refused
    // When refused: who holds the home ("process 4711") where the system can tell, else empty.
    std::string holder;
    // When refused for another reason than a holder (the lock file cannot be made).
    std::string error;
};

class HomeLocks {
public:
    virtual ~HomeLocks() = default;
    // Takes the home folder `home` for this station, without waiting.
    virtual HomeLockResult Acquire(const std::filesystem::path& home) = 0;
};

// The lock file in the home folder (the Linux and Windows sides keep the holder's process
// id in it).
inline constexpr const char* kHomeLockFileName = "Stampline.lock";

// Homes held within this process only: for emulated stations and tests, where every
// station of a test lives in one process. A folder is named by its normalised absolute
// path; every instance shares the process's one table.
class InProcessHomeLocks : public HomeLocks {
public:
    HomeLockResult Acquire(const std::filesystem::path& home) override;
};

// The operator's message when another station holds the home.
std::string HomeLockRefusal(const std::filesystem::path& home, const HomeLockResult& result);

}  // namespace stampline
