/*
 * Takes the home folder's lock file with a non-blocking flock; the returned owner closes the
 * descriptor on destruction, and that close releases the lock. On contention the id the holder
 * wrote is read back, so the refusal can name it.
 */
#include "platform/linux/flock_home_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace stampline::linux_platform {

namespace {

class FlockHomeLock : public HomeLock {
public:
    explicit FlockHomeLock(int fd) : fd_(fd) {}
    ~FlockHomeLock() override { ::close(fd_); }  // releases the flock

private:
    int fd_;
};

// The process id the holder wrote, or empty when the file holds none.
std::string HolderPid(int fd) {
    std::array<char, 32> buffer{};
    // Reads at most 31 bytes, and only the leading digits count: "1234\n" gives "1234", and a file
    // the holder has not written yet gives an empty id.
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size() - 1, 0);
    if (n <= 0) return {};
    std::string pid;
    for (ssize_t i = 0; i < n && buffer[static_cast<std::size_t>(i)] >= '0' && buffer[static_cast<std::size_t>(i)] <= '9'; ++i)
        pid += buffer[static_cast<std::size_t>(i)];
    return pid;
}

}  // namespace

HomeLockResult FlockHomeLocks::Acquire(const std::filesystem::path& home) {
    HomeLockResult result;
    const auto file = home / kHomeLockFileName;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        result.error = file.string() + ": " + std::strerror(errno);
        return result;
    }
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        // Contention sets only the holder and never the error, so a caller can tell a busy home
        // from one that could not be opened or locked.
        if (errno == EWOULDBLOCK) {
            const std::string pid = HolderPid(fd);
            if (!pid.empty()) result.holder = "process " + pid;
        } else {
            result.error = file.string() + ": " + std::strerror(errno);
        }
        ::close(fd);
        return result;
    }
    // The holder's id, for a station refused later; the lock itself does not depend on it.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    result.lock = std::make_unique<FlockHomeLock>(fd);
    return result;
}

}  // namespace stampline::linux_platform
