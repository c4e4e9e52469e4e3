// Pictures of the Windows window for the documentation: the main window after a run on
// the demo station and each dialog, captured from the screen as BMP files (the screenshot
// script turns them into PNG).
//
//   screenshot_tour <stampline-sata.exe> <output folder>     (under wine, with a display)
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "sim/demo_station.h"
#include "automation.h"

namespace {

using namespace stampline;
using namespace stampline::automation;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The window's rectangle on the screen as a 24-bit BMP.
bool Capture(HWND window, const fs::path& file) {
    // The window is made to paint now, children included, and given 400 ms, because the pixels are
    // copied from the screen rather than from the window and the other process paints on its own
    // schedule.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    std::this_thread::sleep_for(400ms);
    // The client area: without a window manager the frame is not drawn.
    RECT r;
    GetClientRect(window, &r);
    // The rectangle's two corners are converted together from client to screen coordinates, where
    // BitBlt reads them from the screen DC.
    MapWindowPoints(window, nullptr, reinterpret_cast<POINT*>(&r), 2);
    const int w = r.right - r.left, h = r.bottom - r.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // Whatever lies on the screen over that rectangle is copied, so the window must not be
    // covered.
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    SelectObject(memory, old);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = w;
    // A positive height asks for bottom-up rows, the order a BMP file stores.
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // Each row is padded to a multiple of four bytes, for example width 101 gives 303 bytes
    // rounded up to 304.
    const int stride = (w * 3 + 3) & ~3;
    std::string pixels(static_cast<std::size_t>(stride) * h, '\0');
    GetDIBits(memory, bitmap, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    BITMAPFILEHEADER head{};
    head.bfType = 0x4D42;
    // The pixels follow the two headers directly, since 24-bit images carry no colour table.
    head.bfOffBits = sizeof head + sizeof info;
    head.bfSize = head.bfOffBits + static_cast<DWORD>(pixels.size());
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&head), sizeof head);
    out.write(reinterpret_cast<const char*>(&info), sizeof info);
    out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
    std::printf("%s\n", file.string().c_str());
    // The result is the stream's state after all writes; the printed path lists each picture made.
    return static_cast<bool>(out);
}

// Returns null when no dialog of that title appeared within 30 s, and callers then skip that
// picture.
HWND WaitDialog(DWORD pid, const std::wstring& title) {
    HWND found = nullptr;
    WaitFor([&] { return (found = FindTopWindow(pid, title, L"#32770")) != nullptr; }, 30s);
    return found;
}

void CloseDialog(HWND dialog) {
    // Dialogs without a Close button are dismissed through their cancel control, then the window
    // gets up to 10 s to be destroyed.
    HWND close = FindChild(dialog, L"Button", L"Close");
    if (!close) close = GetDlgItem(dialog, IDCANCEL);
    Press(close);
    WaitFor([&] { return !IsWindow(dialog); }, 10s);
}

void SetKey(const fs::path& ini, const std::string& key, const std::string& value) {
    std::ifstream in(ini, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // The match includes the preceding newline, so the key must start a line other than the first.
    const auto at = text.find("\n" + key + "=");
    if (at == std::string::npos) {
        // A key the file does not hold yet goes first under [Setting].
        const auto section = text.find("[Setting]");
        if (section == std::string::npos) return;
        // The new line goes right after the section header's line break; without the section the
        // file is left unchanged.
        text.insert(text.find('\n', section) + 1, key + "=" + value + "\n");
    } else {
        // start skips the newline, the key and the equals sign: in "\nShowTitle=0\r\n" it lands on
        // the 0, which is replaced up to the line end.
        const auto start = at + key.size() + 2;
        text.replace(start, text.find_first_of("\r\n", start) - start, value);
    }
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: screenshot_tour <stampline-sata.exe> <output folder>\n");
        return 2;
    }
    const std::wstring program = WindowsPath(argv[1]);
    const fs::path out = WindowsPath(argv[2]);
    const fs::path home = TempFolder("tour");
    std::string error;
    if (!sim::BuildDemoStation(home, sim::DemoOptions{}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const std::wstring arguments = L"--home \"" + home.wstring() + L"\" --simulate \"" +
                                   (home / sim::DemoStationFileName).wstring() + L"\" --time-scale 0.01";
    {
        // The start-up serial-number dialog (work order and serial number).
        SetKey(home / "Stampline.ini", "ShowTitle", "1");
        // With ShowTitle set the program opens with the serial-number dialog; cancelling it lets
        // the main window appear, which is then closed, and ShowTitle is switched off so the
        // second start goes straight to the main window. The block's end destroys this Process,
        // ending it if still running, before the second one starts.
        Process station(program, arguments);
        HWND dialog = WaitDialog(station.id(), L"Serial Number Information");
        if (!dialog) return 1;
        Capture(dialog, out / "windows-dialog-serial-number.bmp");
        Press(GetDlgItem(dialog, IDCANCEL));
        HWND main = nullptr;
        WaitFor([&] { return (main = FindTopWindow(station.id(), L"Vantrel K8x", L"StamplineMainForm")) != nullptr; },
                60s);
        PostMessageW(main, WM_CLOSE, 0, 0);
        station.Wait(60s);
        SetKey(home / "Stampline.ini", "ShowTitle", "0");
    }

    Process station(program, arguments);
    HWND main = nullptr;
    WaitFor([&] { return (main = FindTopWindow(station.id(), L"Vantrel K8x", L"StamplineMainForm")) != nullptr; }, 60s);
    if (!main) return 1;
    HWND list = FindChild(main, L"SysListView32", L"Result list");
    HWND start = FindChild(main, L"Button", L"START");
    // Twelve rows and an enabled START mean the start-up scan has finished.
    WaitFor([&] { return ItemCount(list) == 12 && Enabled(start); }, 60s);
    // The flash-detect circle asks for the password, then shows what it found.
    Press(FindChild(main, L"StamplineCircle", L"Flash detect"));
    // The circle gets both a BM_CLICK and a posted left-button press at (8, 8) inside it.
    PostMessageW(FindChild(main, L"StamplineCircle", L"Flash detect"), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, 8));
    if (HWND box = WaitDialog(station.id(), L"Please Input the Password")) {
        HWND edit = Children(box, L"Edit").front();
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"vexdorp"));
        Capture(box, out / "windows-dialog-password.bmp");
        Press(GetDlgItem(box, IDOK));
        if (HWND dialog = WaitDialog(station.id(), L"Flash Auto Detect Result")) {
            Capture(dialog, out / "windows-dialog-flash-detect.bmp");
            CloseDialog(dialog);
        }
    }
    WaitFor([&] { return Enabled(start); }, 30s);
    Press(start);
    // START turning disabled confirms the run began; the next wait ends when START is usable again
    // and the fourth row's status column is filled, allowing up to 300 s.
    WaitFor([&] { return !Enabled(start); }, 10s);
    WaitFor([&] { return Enabled(start) && !ItemText(list, 3, 10).empty(); }, 300s);
    // Selecting the first row makes the capture show a selected row.
    SelectItem(list, 0);
    Capture(main, out / "windows-main-after-run.bmp");

    // The settings pages.
    if (HWND tabs = FindChild(main, L"SysTabControl32", L"Settings pages")) {
        const char* const pages[] = {"test-items", "flash-setting", "device-setting", "fw-setting", "rd"};
        // Page 0 is already shown in the after-run picture, so captures start at 1; each tab gets
        // 300 ms to repaint, and tab 0 is chosen again afterwards so later pictures show the usual
        // page.
        for (int page = 1; page < 5; ++page) {
            ClickTab(tabs, page);
            std::this_thread::sleep_for(300ms);
            Capture(main, out / ("windows-page-" + std::string(pages[page]) + ".bmp"));
        }
        ClickTab(tabs, 0);
        std::this_thread::sleep_for(300ms);
    }

    // The operator view of the same run.
    if (HWND view = FindChild(main, L"Button", L"Operator View (F11)")) {
        // The button toggles: the first press hides the list in favour of the operator view, the
        // second brings the list back.
        Press(view);
        WaitFor([&] { return !IsWindowVisible(list); }, 10s);
        Capture(main, out / "windows-operator-view.bmp");
        Press(view);
        WaitFor([&] { return IsWindowVisible(list); }, 10s);
    }

    // The error report of the failed drive, the device information of a passed one.
    DoubleClickRow(list, 3);
    if (HWND dialog = WaitDialog(station.id(), L"Error")) {
        Capture(dialog, out / "windows-dialog-error.bmp");
        CloseDialog(dialog);
    }
    DoubleClickRow(list, 0);
    if (HWND dialog = WaitDialog(station.id(), L"Vantrel M.P. Tool Manual Setting")) {
        Capture(dialog, out / "windows-dialog-device-information.bmp");
        CloseDialog(dialog);
    }
    // Closing waits up to 60 s before the station folder is removed; the exit status is 0 even
    // when a dialog or picture was missing.
    PostMessageW(main, WM_CLOSE, 0, 0);
    station.Wait(60s);
    std::error_code ec;
    fs::remove_all(home, ec);
    return 0;
}
