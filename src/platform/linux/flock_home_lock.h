#pragma once
// The home lock on Linux: flock on "Stampline.lock" in the home folder, taken without
// waiting. The holder writes its process id into the file so that a refused station can
// name it. The system drops a flock when the last descriptor of the file closes, so a
// killed station leaves nothing to clean up.
#include "platform/home_lock.h"

namespace stampline::linux_platform {

class FlockHomeLocks : public HomeLocks {
public:
    HomeLockResult Acquire(const std::filesystem::path& home) override;
};

}  // namespace stampline::linux_platform
