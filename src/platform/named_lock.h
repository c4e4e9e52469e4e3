#pragma once
// A system-wide lock shared by every process that uses the same name.
#include <memory>
#include <string_view>

namespace stampline {

class NamedLock {
public:
    virtual ~NamedLock() = default;
    // Blocks until this process holds the lock. Returns false when the lock cannot be
    // obtained at all (the caller then proceeds without it, as with a failed mutex).
    virtual bool lock() = 0;
    virtual void unlock() = 0;
};

class NamedLocks {
public:
    virtual ~NamedLocks() = default;
    // The process-wide lock of this name, created on first use and kept for the life of
    // the process.
    virtual NamedLock& get(std::string_view name) = 0;
};

}  // namespace stampline
