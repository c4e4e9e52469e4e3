/*
 * Writes, reads and appends record files so that their results are durable. ReplaceRecordFile
 * writes the new bytes to a uniquely named temporary file in the target's folder, flushes it,
 * renames it over the target and then flushes the folder, so a reader finds either the old content
 * or the new. ReadFile reads a whole file up to a byte limit. AppendFile keeps a descriptor open,
 * and each block it writes is either flushed to disk or taken back.
 */
#include "platform/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <system_error>

namespace stampline {

namespace {

std::string Reason(int error) { return std::strerror(error); }

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// Writes all of `bytes` (a write may take only part); false with errno on failure.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that returns zero would loop forever, so it is reported as an I/O error instead.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The file a path finally names: a symbolic link is followed to its target, so the link
// itself stays in place.
std::filesystem::path FinalTarget(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(path, ec)) return path;
    // When the link cannot be resolved, the path itself is returned, and the rename then replaces
    // the link.
    auto target = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : target;
}

// Creates the temporary in the target's own folder, so the rename stays on one file system; for
// "data.txt" the name is ".data.txt.<16 hex digits>.tmp". O_EXCL never reuses an existing file: a
// name clash draws a new suffix, up to 100 times, and any other open error ends the search at
// once.
int OpenTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temp) {
    // Seeded once per thread, with the process id mixed in so that processes seeded alike still
    // draw different names.
    static thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        temp = folder / ("." + target.filename().string() + "." + suffix + ".tmp");
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

void SyncFolder(const std::filesystem::path& file) {
    const auto folder = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);  // some file systems refuse a folder flush; the rename stands either way
    ::close(fd);
}

}  // namespace

FileResult ReplaceRecordFile(const std::filesystem::path& path, std::string_view bytes) {
    const auto target = FinalTarget(path);
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed) {
        if (S_ISDIR(old.st_mode)) return FileResult::Failed(Reason(EISDIR));
        if (!S_ISREG(old.st_mode)) return FileResult::Failed("not a regular file");
        // A file that may not be written stays as it is, as a direct write would find it.
        if (::access(target.c_str(), W_OK) != 0) return FileResult::Failed(Reason(errno));
    }

    std::filesystem::path temp;
    const int fd = OpenTemporaryBeside(target, temp);
    if (fd < 0) return FileResult::Failed(Reason(errno));
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        return FileResult::Failed(Reason(error));
    };
    if (existed) {
        // The new file takes the old one's permission bits, set-id and sticky bits included,
        // before it holds any content.
        if (::fchmod(fd, old.st_mode & 07777) != 0) return fail(errno);
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            (void)::fchown(fd, old.st_uid, old.st_gid);  // allowed only with rights; the mode stands
    }
    if (!WriteAll(fd, bytes)) return fail(errno);
    // The data reaches the disk before the rename lets the name point at it.
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return FileResult::Failed(Reason(error));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return FileResult::Failed(Reason(error));
    }
    // Flushing the folder makes the rename itself survive a crash.
    SyncFolder(target);
    return {};
}

FileResult ReadFile(const std::filesystem::path& path, std::string& out, std::uint64_t max_bytes) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FileResult::Failed(Reason(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return FileResult::Failed(Reason(error));
    }
    if (S_ISDIR(st.st_mode)) {
        ::close(fd);
        return FileResult::Failed(Reason(EISDIR));
    }
    // Only a regular file's size is known up front; other files, such as pipes, are checked as
    // their bytes arrive.
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        return FileResult::Failed("larger than " + std::to_string(max_bytes) + " bytes");
    }
    if (S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            out.clear();
            return FileResult::Failed(Reason(error));
        }
        if (n == 0) break;
        // With a limit of 100 and a first read of 120 bytes, 0 + 120 > 100 fails. Out is always
        // emptied on failure.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            out.clear();
            return FileResult::Failed("larger than " + std::to_string(max_bytes) + " bytes");
        }
        out.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

AppendFile::~AppendFile() { close(); }

FileResult AppendFile::open(const std::filesystem::path& path) {
    close();
    path_ = path;
    created_ = false;
    // Creating with O_EXCL first tells whether this call made the file. That decides the folder
    // flush and whether the file is removed after a failed first block.
    handle_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (handle_ >= 0) {
        created_ = true;
    } else if (errno == EEXIST) {
        // If the file vanishes between the two opens, the second open fails and its errno is
        // reported.
        handle_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (handle_ < 0) return FileResult::Failed(Reason(errno));
    struct stat st {};
    if (::fstat(Fd(handle_), &st) != 0) {
        const int error = errno;
        close();
        return FileResult::Failed(Reason(error));
    }
    if (!S_ISREG(st.st_mode)) {
        close();
        return FileResult::Failed("not a regular file");
    }
    // size_ is the committed length, the point a failed append truncates back to.
    size_ = static_cast<std::uint64_t>(st.st_size);
    if (created_) SyncFolder(path_);
    return {};
}

FileResult AppendFile::append(std::string_view bytes) {
    if (handle_ < 0) return FileResult::Failed(Reason(EBADF));
    const std::uint64_t before = size_;
    if (WriteAll(Fd(handle_), bytes) && ::fsync(Fd(handle_)) == 0) {
        size_ += bytes.size();
        return {};
    }
    const int error = errno;
    // Whatever part of the block landed is taken back, so the next block starts on a
    // line of its own.
    if (::ftruncate(Fd(handle_), static_cast<off_t>(before)) == 0) ::fsync(Fd(handle_));
    // A file this object created that never took a block is closed and removed, so later appends
    // fail with EBADF until open is called again.
    if (created_ && before == 0) {
        ::close(Fd(handle_));
        handle_ = -1;
        ::unlink(path_.c_str());
    }
    return FileResult::Failed(Reason(error));
}

void AppendFile::close() {
    if (handle_ >= 0) ::close(Fd(handle_));
    handle_ = -1;
}

}  // namespace stampline
