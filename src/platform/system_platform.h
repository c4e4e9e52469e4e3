#pragma once
// The station's own hardware: the implementation of every platform interface for the
// system the program was built for (platform/linux/ or platform/windows/), in one owner.
#include <memory>

#include "platform/home_lock.h"
#include "platform/platform.h"

namespace stampline {

class SystemPlatform {
public:
    virtual ~SystemPlatform() = default;
    virtual Platform& platform() = 0;
};

std::unique_ptr<SystemPlatform> OpenSystemPlatform();

// The system's lock on a station's home folder (also for emulated drives: the home
// folder is real and another process may use it too).
std::unique_ptr<HomeLocks> OpenSystemHomeLocks();

}  // namespace stampline
