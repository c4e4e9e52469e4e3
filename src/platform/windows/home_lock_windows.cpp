#include "platform/windows/home_lock_windows.h"

#include <windows.h>

#include <string>

#include "platform/windows/wide_text.h"

namespace stampline::windows_platform {

namespace {

// Windows byte-range locks are mandatory: the lock sits far past the holder's process id
// at the start of the file, so a refused station can still read who holds the home.
constexpr DWORD kLockOffsetHigh = 1;

class FileHomeLock : public HomeLock {
public:
    explicit FileHomeLock(HANDLE file) : file_(file) {}
    ~FileHomeLock() override { CloseHandle(file_); }  // releases the lock

private:
    HANDLE file_;
};

std::string HolderPid(HANDLE file) {
    char buffer[32] = {};
    OVERLAPPED at{};
    DWORD got = 0;
    if (!ReadFile(file, buffer, sizeof buffer - 1, &got, &at)) return {};
    std::string pid;
    for (DWORD i = 0; i < got && buffer[i] >= '0' && buffer[i] <= '9'; ++i) pid += buffer[i];
    return pid;
}

}  // namespace

HomeLockResult FileHomeLocks::Acquire(const std::filesystem::path& home) {
    HomeLockResult result;
    const auto file = home / kHomeLockFileName;
    HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        result.error = Latin1FromWide(file.wstring()) + ": " + ErrorText(GetLastError());
        return result;
    }
    OVERLAPPED range{};
    range.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
        const DWORD error = GetLastError();
        if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
            const std::string pid = HolderPid(handle);
            if (!pid.empty()) result.holder = "process " + pid;
        } else {
            result.error = Latin1FromWide(file.wstring()) + ": " + ErrorText(error);
        }
        CloseHandle(handle);
        return result;
    }
    // The holder's id, for a station refused later; the lock itself does not depend on it.
    const std::string pid = std::to_string(GetCurrentProcessId()) + "\r\n";
    DWORD written = 0;
    OVERLAPPED start{};
    if (WriteFile(handle, pid.data(), static_cast<DWORD>(pid.size()), &written, &start)) {
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(pid.size());
        if (SetFilePointerEx(handle, end, nullptr, FILE_BEGIN)) SetEndOfFile(handle);
    }
    result.lock = std::make_unique<FileHomeLock>(handle);
    return result;
}

}  // namespace stampline::windows_platform
