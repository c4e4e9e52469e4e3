// The Windows backend between processes: the named lock shared with another process, and
// a record file rewritten while its writer is killed. The test binary plays the other
// process itself (a child run with STAMPLINE_CHILD naming its part).
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/named_lock.h"
#include "platform/record_file.h"
#include "platform/windows/named_mutex.h"
#include "support/temp_dir.h"

namespace stampline::windows_platform {
namespace {

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Starts this test binary as a child running `part` with `argument`.
PROCESS_INFORMATION StartChild(const std::string& part, const std::string& argument) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=WindowsChild.Run";
    SetEnvironmentVariableW(L"STAMPLINE_CHILD", Wide(part).c_str());
    SetEnvironmentVariableW(L"STAMPLINE_CHILD_ARGUMENT", Wide(argument).c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                        &startup, &process);
    SetEnvironmentVariableW(L"STAMPLINE_CHILD", nullptr);
    EXPECT_TRUE(started) << GetLastError();
    return process;
}

DWORD WaitForChild(PROCESS_INFORMATION& process) {
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 999;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The child's parts. Exit codes: 10 the named lock was free, 11 it was held elsewhere.
TEST(WindowsChild, Run) {
    const std::string part = Env("STAMPLINE_CHILD");
    if (part.empty()) GTEST_SKIP() << "run only as the child of the process tests";
    const std::string argument = Env("STAMPLINE_CHILD_ARGUMENT");
    if (part == "try-lock") {
        const HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide(argument).c_str());
        const DWORD result = WaitForSingleObject(mutex, 0);
        std::exit(result == WAIT_OBJECT_0 || result == WAIT_ABANDONED ? 10 : 11);
    }
    if (part == "hold-and-die") {
        NamedMutexes locks;
        locks.get(argument).lock();
        ExitProcess(0);  // ends owning it: the mutex is abandoned
    }
    if (part == "rewrite") {
        // Rewrites the file forever with one of two contents, each of them whole.
        const std::string a(256 * 1024, 'a'), b(256 * 1024, 'b');
        for (unsigned n = 0;; ++n) ReplaceRecordFile(argument, n % 2 ? a : b);
    }
    std::exit(2);
}

TEST(WindowsNamedMutex, HeldAcrossProcessesAndTakenOverWhenAbandoned) {
    const std::string name = "RYDBLWxpkf-test-" + std::to_string(GetCurrentProcessId());
    NamedMutexes locks;
    NamedLock& lock = locks.get(name);
    EXPECT_EQ(&locks.get(name), &lock);

    ASSERT_TRUE(lock.lock());
    auto busy = StartChild("try-lock", name);
    EXPECT_EQ(WaitForChild(busy), 11u);
    lock.unlock();
    auto free = StartChild("try-lock", name);
    EXPECT_EQ(WaitForChild(free), 10u);

    // A holder that dies without unlocking leaves the lock to the next one.
    auto dying = StartChild("hold-and-die", name);
    EXPECT_EQ(WaitForChild(dying), 0u);
    EXPECT_TRUE(lock.lock());
    lock.unlock();
}

TEST(WindowsRecordFile, AKilledWriterLeavesTheOldOrTheNewFileWhole) {
    test::TempDir dir;
    const auto file = dir / "Stampline.ini";
    ASSERT_TRUE(ReplaceRecordFile(file, std::string(256 * 1024, 'a')));
    for (int round = 0; round < 5; ++round) {
        auto writer = StartChild("rewrite", file.string());
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + 70 * round));
        TerminateProcess(writer.hProcess, 9);
        WaitForChild(writer);
        std::string content;
        ASSERT_TRUE(ReadFile(file, content, 1 << 20));
        ASSERT_EQ(content.size(), 256u * 1024u) << "round " << round;
        EXPECT_TRUE(content == std::string(content.size(), 'a') || content == std::string(content.size(), 'b'))
            << "round " << round;
    }
}

TEST(WindowsRecordFile, FailuresCarryTheSystemsWords) {
    test::TempDir dir;
    std::string content;
    const auto missing = ReadFile(dir / "missing.ini", content, 100);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.reason.empty());
    EXPECT_FALSE(ReplaceRecordFile(dir / "no-folder" / "x.ini", "x"));
    ASSERT_TRUE(ReplaceRecordFile(dir / "big.ini", std::string(200, 'x')));
    EXPECT_EQ(ReadFile(dir / "big.ini", content, 100).reason, "larger than 100 bytes");
}

}  // namespace
}  // namespace stampline::windows_platform
