// Record files on Windows: the new content goes to a temporary file beside the old one,
// is flushed (FlushFileBuffers) and replaces it with MoveFileExW (replace existing, write
// through); the production log is opened for appending only.
#include <windows.h>

#include <random>
#include <string>

#include "platform/record_file.h"
#include "platform/windows/wide_text.h"

namespace stampline {

namespace {

using windows_platform::ErrorText;

// Turns a Windows error code into a failed FileResult carrying the system's text for it.
FileResult Failed(DWORD error) { return FileResult::Failed(ErrorText(error)); }

// handle_ stores the HANDLE as an integer, and -1 marks it closed, the same value as
// INVALID_HANDLE_VALUE.
HANDLE Handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        // Each write is at most 1 GiB (2^30 bytes), so the size fits a DWORD. For example, 3.5 GiB
        // goes as 1, 1, 1 and then 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return false;
        // A write of zero bytes would loop forever. It fails with an error code set so that
        // callers reading GetLastError get one.
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

HANDLE CreateTemporaryBeside(const std::filesystem::path& target, std::filesystem::path& temp) {
    // One generator per thread, seeded from random_device mixed with the process id.
    static thread_local std::mt19937_64 random{std::random_device{}() ^ GetCurrentProcessId()};
    // A bare file name puts the temporary file in the current folder.
    const auto folder = target.parent_path().empty() ? std::filesystem::path(L".") : target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t suffix[17];
        // 16 hex digits plus the terminator fill the 17 characters.
        swprintf(suffix, 17, L"%016llx", static_cast<unsigned long long>(random()));
        // The temporary file sits beside the target, as ".name.<hex>.tmp", so the later move stays
        // within one folder.
        temp = folder / (L"." + target.filename().native() + L"." + suffix + L".tmp");
        const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a name that is already taken is retried, up to 100 times. Any other failure returns
        // INVALID_HANDLE_VALUE with CreateFileW's error still set.
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return file;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

FileResult ReplaceRecordFile(const std::filesystem::path& path, std::string_view bytes) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
    if (existed) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileResult::Failed("Is a directory");
        // A file that may not be written stays as it is, as a direct write would find it.
        if (attributes & FILE_ATTRIBUTE_READONLY) return Failed(ERROR_ACCESS_DENIED);
        // Opening the existing file for write shows beforehand whether it may be written. Its
        // error is returned before any temporary file is made.
        const HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                         FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (probe == INVALID_HANDLE_VALUE) return Failed(GetLastError());
        CloseHandle(probe);
    }

    std::filesystem::path temp;
    const HANDLE file = CreateTemporaryBeside(path, temp);
    if (file == INVALID_HANDLE_VALUE) return Failed(GetLastError());
    // Every later failure removes the temporary file. `open` tells whether the handle still needs
    // closing.
    const auto fail = [&](DWORD error, bool open) {
        if (open) CloseHandle(file);
        DeleteFileW(temp.c_str());
        return Failed(error);
    };
    // The content is flushed before the move, so the file that replaces the old one is already on
    // disk.
    if (!WriteAll(file, bytes) || !FlushFileBuffers(file)) return fail(GetLastError(), true);
    // A failed close is not retried, so fail is told the handle is already closed.
    if (!CloseHandle(file)) return fail(GetLastError(), false);
    // The move replaces an existing target. MOVEFILE_WRITE_THROUGH makes the call return only
    // after the move is flushed.
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(GetLastError(), false);
    return {};
}

// out is emptied first and again on every failure, so it never holds part of a file.
FileResult ReadFile(const std::filesystem::path& path, std::string& out, std::uint64_t max_bytes) {
    out.clear();
    // FILE_FLAG_BACKUP_SEMANTICS lets a directory open, so the attribute check below can report it
    // as a directory.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return Failed(GetLastError());
    const auto fail = [&](FileResult result) {
        CloseHandle(file);
        out.clear();
        return result;
    };
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return fail(Failed(GetLastError()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(FileResult::Failed("Is a directory"));
    const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const auto too_large = FileResult::Failed("larger than " + std::to_string(max_bytes) + " bytes");
    // The size is checked up front. It is checked again while reading, because other handles may
    // write the file meanwhile.
    if (size > max_bytes) return fail(too_large);
    out.reserve(static_cast<std::size_t>(size));
    char chunk[65536];
    for (;;) {
        DWORD n = 0;
        // The global Windows ReadFile, not this namespace's function of the same name.
        if (!::ReadFile(file, chunk, sizeof chunk, &n, nullptr)) return fail(Failed(GetLastError()));
        if (n == 0) break;
        // Growth past max_bytes during the read fails with the same "larger than" text.
        if (out.size() + n > max_bytes) return fail(too_large);
        out.append(chunk, n);
    }
    CloseHandle(file);
    return {};
}

AppendFile::~AppendFile() { close(); }

FileResult AppendFile::open(const std::filesystem::path& path) {
    // Opening again closes any previous handle first.
    close();
    path_ = path;
    created_ = false;
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
    const DWORD access = FILE_APPEND_DATA | SYNCHRONIZE;
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // CREATE_NEW is tried first, so created_ tells whether this call made the file. If the file
    // already exists, it is opened instead.
    HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        created_ = true;
    } else if (GetLastError() == ERROR_FILE_EXISTS) {
        file = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    // The error comes from whichever create call ran last.
    if (file == INVALID_HANDLE_VALUE) return Failed(GetLastError());
    handle_ = reinterpret_cast<std::intptr_t>(file);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) {
        const DWORD error = GetLastError();
        close();
        return Failed(error);
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        close();
        return FileResult::Failed("not a regular file");
    }
    // size_ starts at the file's present length and marks where a failed append is cut back to.
    size_ = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return {};
}

FileResult AppendFile::append(std::string_view bytes) {
    if (handle_ == -1) return Failed(ERROR_INVALID_HANDLE);
    const HANDLE file = Handle(handle_);
    const std::uint64_t before = size_;
    if (WriteAll(file, bytes) && FlushFileBuffers(file)) {
        // size_ advances only when the whole block is written and flushed.
        size_ += bytes.size();
        return {};
    }
    const DWORD error = GetLastError();
    // Whatever part of the block landed is taken back, so the next block starts on a
    // line of its own. The append-only handle cannot cut: a second handle does.
    const HANDLE cut = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    if (cut != INVALID_HANDLE_VALUE) {
        FILE_END_OF_FILE_INFO end{};
        // The file is cut back to its length before the block. For example, with size_ at 100 and
        // a 30-byte block that fails after 12 bytes, the file returns to 100 bytes.
        end.EndOfFile.QuadPart = static_cast<LONGLONG>(before);
        if (SetFileInformationByHandle(cut, FileEndOfFileInfo, &end, sizeof end)) FlushFileBuffers(cut);
        CloseHandle(cut);
    }
    // A file that this open created and that is still empty is closed and removed, so a failed
    // first write leaves no empty file behind.
    if (created_ && before == 0) {
        close();
        DeleteFileW(path_.c_str());
    }
    // Reports the error of the failed write or flush, saved before the cut could change it.
    return Failed(error);
}

void AppendFile::close() {
    // Calling close more than once is harmless, since handle_ is reset to -1.
    if (handle_ != -1) CloseHandle(Handle(handle_));
    handle_ = -1;
}

}  // namespace stampline
