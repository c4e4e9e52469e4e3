#pragma once
// The system-wide named lock on Windows: a named mutex (CreateMutexW), shared with every
// process that opens a mutex of that name. A mutex is owned by a thread; a thread that
// ends while owning it hands it on as abandoned, which the next owner takes as obtained.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/named_lock.h"

namespace stampline::windows_platform {

class NamedMutex : public NamedLock {
public:
    explicit NamedMutex(const std::string& name);
    ~NamedMutex() override;
    bool lock() override;
    void unlock() override;

private:
    void* handle_ = nullptr;  // HANDLE of the mutex; null when it could not be created
};

class NamedMutexes : public NamedLocks {
public:
    NamedLock& get(std::string_view name) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<NamedMutex>, std::less<>> locks_;
};

}  // namespace stampline::windows_platform
