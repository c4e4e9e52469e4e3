/*
 * Gives the system-wide named lock on Windows. NamedMutex holds one named mutex handle, and
 * NamedMutexes creates one NamedMutex per name on first request. It keeps each one in a map under
 * its own mutex, so repeated and concurrent calls get the same object.
 */
#include "platform/windows/named_mutex.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace stampline::windows_platform {

NamedMutex::NamedMutex(const std::string& name) {
    // The name as given: other programs that share the lock open it by the same name.
    handle_ = CreateMutexW(nullptr, FALSE, WideFromLatin1(name).c_str());
}

NamedMutex::~NamedMutex() {
    if (handle_ != nullptr) CloseHandle(handle_);
}

bool NamedMutex::lock() {
    if (handle_ == nullptr) return false;
    const DWORD result = WaitForSingleObject(handle_, INFINITE);
    // Waits with no timeout. It returns false only when the mutex was never created or the wait
    // fails.
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

void NamedMutex::unlock() {
    if (handle_ != nullptr) ReleaseMutex(handle_);
}

NamedLock& NamedMutexes::get(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = locks_.find(name);
    // Entries are never erased here, so the reference returned stays valid for as long as the
    // registry lives.
    if (it == locks_.end()) it = locks_.emplace(std::string(name), std::make_unique<NamedMutex>(std::string(name))).first;
    return *it->second;
}

}  // namespace stampline::windows_platform
