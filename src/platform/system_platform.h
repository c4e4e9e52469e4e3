#pragma once
// The station's own hardware: the implementation of every platform interface for the
// system the program was built for (platform/linux/ or platform/windows/), in one owner.
#include <memory>

#include "platform/platform.h"

namespace stampline {

class SystemPlatform {
public:
    virtual ~SystemPlatform() = default;
    virtual Platform& platform() = 0;
};

std::unique_ptr<SystemPlatform> OpenSystemPlatform();

}  // namespace stampline
