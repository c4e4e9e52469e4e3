/*
 * Lets a test program drive another process's windows: it starts and stops that process, polls for
 * conditions, finds windows by process id, class and caption, and reads or changes controls.
 * Lookups go through TopWindows or Children and then ClassOf and TextOf, and the Find functions
 * return the first match in enumeration order. List-view and tab-control messages that take
 * pointers go through Remote, which places the structure and any text buffer in the target
 * process's memory, writes the input there, sends the message and reads the answer back. Clicks
 * are either posted messages or real mouse input through SendInput, which needs the window in
 * front.
 */
#include "automation.h"

#include <optional>
#include <thread>

namespace stampline::automation {

namespace fs = std::filesystem;

// Each byte becomes one wide character unchanged. A leading slash gets the drive prefix before
// every slash turns into a backslash, so "/tmp/a" gives "Z:\tmp\a" while "C:/a" only becomes
// "C:\a".
std::wstring WindowsPath(const std::string& path) {
    std::wstring out(path.begin(), path.end());
    if (!out.empty() && out.front() == L'/') out = L"Z:" + out;
    for (auto& c : out)
        if (c == L'/') c = L'\\';
    return out;
}

// The folder name carries the process id, for example "...-tour-4242" for name "tour", so
// concurrent runs get separate folders. A leftover folder is deleted first, the error code absorbs
// its absence, and create_directories throws if the folder cannot be made.
fs::path TempFolder(const std::string& name) {
    wchar_t base[MAX_PATH + 1] = L"";
    GetTempPathW(MAX_PATH, base);
    const fs::path dir = fs::path(base) / ("stampline-win32-" + name + "-" + std::to_string(GetCurrentProcessId()));
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    return dir;
}

Process::Process(const std::wstring& program, const std::wstring& arguments, const fs::path& output) {
    std::wstring command = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE file = nullptr;
    if (!output.empty()) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        file = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = file;
        startup.hStdError = file;
        startup.hStdInput = nullptr;
    }
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, file != nullptr, 0, nullptr, nullptr, &startup,
                        &info_))
        info_ = {};
    if (file) CloseHandle(file);
}

Process::~Process() {
    if (!info_.hProcess) return;
    // A zero-length wait that times out means the process still runs; it is terminated with status
    // 99 and given up to 10 s to end before both handles are closed.
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(info_.hProcess, 99);
        WaitForSingleObject(info_.hProcess, 10000);
    }
    CloseHandle(info_.hProcess);
    CloseHandle(info_.hThread);
}

std::optional<DWORD> Process::Wait(std::chrono::milliseconds timeout) {
    if (!info_.hProcess || WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
        return std::nullopt;
    DWORD status = 0;
    GetExitCodeProcess(info_.hProcess, &status);
    return status;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // done is checked before the deadline, so a condition already true returns at once even with a
    // zero timeout, and it is evaluated once more after the deadline has passed before false is
    // returned.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    return name;
}

std::wstring TextOf(HWND window) {
    // WM_GETTEXT is carried across processes by the system.
    wchar_t text[4096] = L"";
    DWORD_PTR copied = 0;
    // The zeroed buffer makes a window that does not answer, or is hung (SMTO_ABORTIFHUNG gives up
    // at once then), yield an empty string; longer text is cut at 4095 characters.
    SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, &copied);
    return text;
}

std::vector<HWND> TopWindows(DWORD pid) {
    struct Search {
        DWORD pid;
        std::vector<HWND> found;
    } search{pid, {}};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == s.pid && IsWindowVisible(window)) s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindTopWindow(DWORD pid, const std::wstring& title, const wchar_t* window_class) {
    for (HWND window : TopWindows(pid)) {
        if (window_class && ClassOf(window) != window_class) continue;
        // rfind at position 0 is a prefix test, so an empty title matches any window; the class
        // comparison here is case-sensitive, unlike the one in Children.
        if (TextOf(window).rfind(title, 0) == 0) return window;
    }
    return nullptr;
}

std::vector<HWND> Children(HWND parent, const wchar_t* window_class) {
    struct Search {
        const wchar_t* window_class;
        std::vector<HWND> found;
    } search{window_class, {}};
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            if (!s.window_class || _wcsicmp(ClassOf(window).c_str(), s.window_class) == 0) s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND FindChild(HWND parent, const wchar_t* window_class, const std::wstring& caption) {
    for (HWND child : Children(parent, window_class))
        if (TextOf(child) == caption) return child;
    return nullptr;
}

void Press(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

bool Enabled(HWND window) { return window && IsWindowEnabled(window); }

namespace {

// Memory in the list's process, for the messages whose arguments are pointers.
class Remote {
public:
    // Pointer arguments of these control messages are read in the receiving process's address
    // space, so the memory is allocated in the process owning window; a failed open or allocation
    // leaves memory_ null, which operator bool reports.
    Remote(HWND window, std::size_t size) : size_(size) {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (process_) memory_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    }
    ~Remote() {
        if (memory_) VirtualFreeEx(process_, memory_, 0, MEM_RELEASE);
        if (process_) CloseHandle(process_);
    }
    Remote(const Remote&) = delete;
    Remote& operator=(const Remote&) = delete;
    char* at(std::size_t offset) const { return static_cast<char*>(memory_) + offset; }
    void Write(std::size_t offset, const void* data, std::size_t size) const {
        WriteProcessMemory(process_, at(offset), data, size, nullptr);
    }
    void Read(std::size_t offset, void* data, std::size_t size) const {
        ReadProcessMemory(process_, at(offset), data, size, nullptr);
    }
    explicit operator bool() const { return memory_ != nullptr; }

private:
    std::size_t size_;
    HANDLE process_ = nullptr;
    void* memory_ = nullptr;
};

constexpr int kTextChars = 512;

}  // namespace

int ItemCount(HWND list) { return static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); }

std::wstring ItemText(HWND list, int row, int column) {
    Remote remote(list, sizeof(LVITEMW) + kTextChars * sizeof(wchar_t));
    if (!remote) return L"<no memory>";
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = row;
    item.iSubItem = column;
    item.cchTextMax = kTextChars;
    item.pszText = reinterpret_cast<wchar_t*>(remote.at(sizeof(LVITEMW)));
    remote.Write(0, &item, sizeof item);
    // The message returns the number of characters copied; the whole buffer is read back and then
    // cut to that count clamped to 0..kTextChars, so a returned 5 keeps five characters.
    const auto length = SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.at(0)));
    std::wstring text(kTextChars, L'\0');
    remote.Read(sizeof(LVITEMW), text.data(), kTextChars * sizeof(wchar_t));
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(0, std::min<LRESULT>(length, kTextChars))));
    return text;
}

void SelectItem(HWND list, int row) {
    Remote remote(list, sizeof(LVITEMW));
    LVITEMW item{};
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    item.state = LVIS_SELECTED | LVIS_FOCUSED;
    remote.Write(0, &item, sizeof item);
    SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.at(0)));
}

RECT ItemRect(HWND list, int row) {
    Remote remote(list, sizeof(RECT));
    // LVM_GETITEMRECT takes the kind of rectangle wanted in left on input, which is why the RECT
    // is written first; the answer is in the list's client coordinates.
    RECT rect{LVIR_BOUNDS, 0, 0, 0};
    remote.Write(0, &rect, sizeof rect);
    SendMessageW(list, LVM_GETITEMRECT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(remote.at(0)));
    remote.Read(0, &rect, sizeof rect);
    return rect;
}

void DoubleClickRow(HWND list, int row) {
    const RECT rect = ItemRect(list, row);
    // The point is 60 pixels in from the row's left edge at half its height, for example a row
    // from y 40 to 58 gives y 49, then converted to screen coordinates for SetCursorPos.
    POINT at{rect.left + 60, (rect.top + rect.bottom) / 2};
    ClientToScreen(list, &at);
    HWND window = GetAncestor(list, GA_ROOT);
    // SendInput delivers to whatever window lies under the cursor, so the root window is brought
    // forward first and the cursor moved, with a pause before the clicks.
    SetForegroundWindow(window);
    WaitFor([&] { return GetForegroundWindow() == window; }, std::chrono::milliseconds(1000));
    SetCursorPos(at.x, at.y);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    INPUT clicks[4]{};
    for (int i = 0; i < 4; ++i) {
        clicks[i].type = INPUT_MOUSE;
        clicks[i].mi.dwFlags = i % 2 == 0 ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    }
    SendInput(4, clicks, sizeof(INPUT));
}

void ClickTab(HWND tabs, int index) {
    Remote remote(tabs, sizeof(RECT));
    SendMessageW(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(remote.at(0)));
    RECT rect{};
    remote.Read(0, &rect, sizeof rect);
    // The centre of the tab in the control's client coordinates, for example left 10, right 90,
    // top 2, bottom 22 gives (50, 12); MAKELPARAM puts x in the low word and y in the high word.
    const LPARAM at = MAKELPARAM((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
    PostMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(tabs, WM_LBUTTONUP, 0, at);
}

std::wstring ClipboardText() {
    std::wstring text;
    if (!OpenClipboard(nullptr)) return text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const wchar_t*>(GlobalLock(data))) text = chars;
        GlobalUnlock(data);
    }
    CloseClipboard();
    return text;
}

std::wstring MessageText(HWND box) {
    // The message of a message box is its static control with id 0xFFFF (or the longest).
    std::wstring best;
    for (HWND child : Children(box, L"Static")) {
        const std::wstring text = TextOf(child);
        if (GetDlgCtrlID(child) == 0xFFFF) return text;
        if (text.size() > best.size()) best = text;
    }
    return best;
}

}  // namespace stampline::automation
