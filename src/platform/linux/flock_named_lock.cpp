/*
 * Hands out one lock object per name, each backed by a lock file named after it, with every
 * character other than a letter, digit, '-', '_' or '.' turned into '_'. Locking takes the
 * object's mutex first and then flock, so threads of this process queue on the mutex and other
 * processes queue on the file.
 */
#include "platform/linux/flock_named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace stampline::linux_platform {

namespace {

std::filesystem::path DefaultFolder() {
    if (::access("/run/lock", W_OK) == 0) return "/run/lock";
    std::error_code ec;
    auto tmp = std::filesystem::temp_directory_path(ec);
    return ec ? std::filesystem::path("/tmp") : tmp;
}

// A name can only name a file in the lock folder.
std::string FileName(std::string_view name) {
    std::string file;
    for (char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        file += plain ? c : '_';
    }
    // A leading '_' keeps an empty name or one like ".." from naming the folder, its parent or a
    // hidden file: "" gives "_" and ".." gives "_..".
    if (file.empty() || file[0] == '.') file.insert(file.begin(), '_');
    return file;
}

}  // namespace

FlockNamedLock::FlockNamedLock(const std::filesystem::path& file) {
    // Read access is enough for flock, so a file made by another user can be shared.
    fd_ = ::open(file.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
}

FlockNamedLock::~FlockNamedLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool FlockNamedLock::lock() {
    if (fd_ < 0) return false;
    mutex_.lock();
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            mutex_.unlock();
            return false;
        }
    }
    return true;
}

void FlockNamedLock::unlock() {
    ::flock(fd_, LOCK_UN);
    mutex_.unlock();
}

FlockNamedLocks::FlockNamedLocks(std::filesystem::path folder)
    : folder_(folder.empty() ? DefaultFolder() : std::move(folder)) {}

NamedLock& FlockNamedLocks::get(std::string_view name) {
    std::lock_guard guard(mutex_);
    auto it = locks_.find(name);
    if (it == locks_.end())
        it = locks_.emplace(std::string(name), std::make_unique<FlockNamedLock>(folder_ / FileName(name))).first;
    return *it->second;
}

}  // namespace stampline::linux_platform
