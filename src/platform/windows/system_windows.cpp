// The small system questions of the core on Windows: local time, the performance
// counter, SHA-256 (bcrypt), the station's home folders.
#include <windows.h>
#include <bcrypt.h>

#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/sha256.h"
#include "platform/station_home.h"
#include "platform/windows/wide_text.h"

namespace stampline {

// Local wall-clock time broken into fields, milliseconds included.
LocalTime SystemLocalTime() {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    return LocalTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

std::uint64_t PerformanceTicks() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    // Raw counter ticks, not converted into any unit of time.
    return static_cast<std::uint64_t>(counter.QuadPart);
}

std::optional<Sha256Digest> Sha256(std::span<const std::uint8_t> data) {
    Sha256Digest digest{};
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // A negative NTSTATUS means failure; the provider is opened for each call and closed right
    // after hashing, whether or not the hash succeeded.
    if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) return std::nullopt;
    const NTSTATUS status = BCryptHash(algorithm, nullptr, 0, const_cast<PUCHAR>(data.data()),
                                       static_cast<ULONG>(data.size()), digest.data(), static_cast<ULONG>(digest.size()));
    BCryptCloseAlgorithmProvider(algorithm, 0);
    if (status < 0) return std::nullopt;
    return digest;
}

std::filesystem::path ExecutablePath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        // GetModuleFileNameW returns the buffer size when the path was cut short, so n below the
        // size means the whole path fit; otherwise the buffer doubles from MAX_PATH (260, 520,
        // 1040, ...) and the loop gives up with an empty path once it has reached 32768 or more.
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool FolderWritable(const std::filesystem::path& folder) {
    // The access rights decide, not the read-only attribute: try to make a file there.
    const auto probe = folder / (L".stampline-write-probe-" + std::to_wstring(GetCurrentProcessId()));
    // Delete-on-close removes the probe when CloseHandle runs, so a successful check leaves no
    // file behind.
    const HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

namespace {
std::filesystem::path EnvironmentFolder(const wchar_t* name) {
    wchar_t buffer[MAX_PATH + 1];
    // The call returns the length without the terminator when the value fits, or the size it needs
    // when it does not, so a result above MAX_PATH is treated like a missing variable and gives an
    // empty path.
    const DWORD n = GetEnvironmentVariableW(name, buffer, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return {};
    return std::filesystem::path(std::wstring(buffer, n));
}

bool Within(const std::filesystem::path& folder, const std::filesystem::path& root) {
    if (root.empty()) return false;
    const auto a = folder.lexically_normal().native();
    auto b = root.lexically_normal().native();
    while (!b.empty() && (b.back() == L'\\' || b.back() == L'/')) b.pop_back();
    if (a.size() < b.size() || CompareStringOrdinal(a.data(), static_cast<int>(b.size()), b.data(),
                                                    static_cast<int>(b.size()), TRUE) != CSTR_EQUAL)
        return false;
    // The character after the matched prefix must be a separator, so a sibling whose name merely
    // begins with the root's name does not match.
    return a.size() == b.size() || a[b.size()] == L'\\' || a[b.size()] == L'/';
}
}  // namespace

std::filesystem::path SharedStationHome() {
    auto data = EnvironmentFolder(L"ProgramData");
    // Falls back to a fixed folder when the variable is unset or too long.
    if (data.empty()) data = L"C:\\ProgramData";
    return data / L"Stampline";
}

bool IsSystemProgramFolder(const std::filesystem::path& folder) {
    for (const wchar_t* name : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432", L"SystemRoot"})
        if (Within(folder, EnvironmentFolder(name))) return true;
    return false;
}

void KeepNewFilesGroupWritable() {
    // New files take their rights from the folder's inherited access list; the installer
    // gives the station folder's users the right to change files.
}

}  // namespace stampline
