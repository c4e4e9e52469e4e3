#pragma once
// The system-wide named lock on Linux: flock on a lock file of that name in a folder all
// processes share (/run/lock, else /tmp), plus an in-process mutex (flock does not
// exclude threads sharing one open file).
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/named_lock.h"

namespace stampline::linux_platform {

class FlockNamedLock : public NamedLock {
public:
    explicit FlockNamedLock(const std::filesystem::path& file);
    ~FlockNamedLock() override;
    bool lock() override;
    void unlock() override;

private:
    std::mutex mutex_;
    int fd_ = -1;
};

class FlockNamedLocks : public NamedLocks {
public:
    // `folder` empty: /run/lock when it can be written, else the temporary folder.
    explicit FlockNamedLocks(std::filesystem::path folder = {});
    NamedLock& get(std::string_view name) override;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<FlockNamedLock>, std::less<>> locks_;
};

}  // namespace stampline::linux_platform
