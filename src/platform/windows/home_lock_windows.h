#pragma once
// The station's home folder held through a byte-range lock on "Stampline.lock": the
// system drops the lock when the holding process ends in any way.
#include "platform/home_lock.h"

namespace stampline::windows_platform {

class FileHomeLocks : public HomeLocks {
public:
    HomeLockResult Acquire(const std::filesystem::path& home) override;
};

}  // namespace stampline::windows_platform
