/*
 * Registers and paints the main window's four custom control classes: a tab page that forwards
 * notifications upward, a scrolling wait strip, a clickable red/green circle and a port tile. Each
 * control keeps its state in GWLP_USERDATA: the strip holds an offset in 96-DPI pixels, the circle
 * holds 0 or 1, and the tile holds a pointer to a run::PortTile. The Set functions store that
 * value and invalidate the window, so all drawing happens in WM_PAINT. RegisterWidgetClasses must
 * run before any of these windows is created.
 */
#include "app/win32/widgets.h"

#include <algorithm>
#include <string>

namespace stampline::win32 {

namespace {

// Controls placed on a page report to the top-level window as if they were its own children, and
// the root's answer is returned to the control.
LRESULT CALLBACK PageProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_COMMAND:
        case WM_NOTIFY:
            return SendMessageW(GetAncestor(hwnd, GA_ROOT), message, wparam, lparam);
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Converts 96-DPI pixels to the window's DPI; at 144 DPI, 12 becomes 18.
int Scaled(HWND hwnd, int pixels) { return MulDiv(pixels, static_cast<int>(GetDpiForWindow(hwnd)), 96); }

LRESULT CALLBACK WaitStripProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
        // The offset is stored by SetWaitStripOffset in 96-DPI pixels, so the picture keeps its
        // proportions at any DPI.
        const int offset = Scaled(hwnd, static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
        const int period = Scaled(hwnd, 177), step = Scaled(hwnd, 12), block = Scaled(hwnd, 8), pad = Scaled(hwnd, 3);
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
        // The picture repeats every period from the offset on; with blocks every 12 pixels, one
        // 177-pixel period holds 15 blocks (x = 0 to 168, the last ending at 176), and a negative
        // offset starts the first copy left of the client area.
        for (int base = offset; base < rc.right; base += period)
            for (int x = 0; x < period; x += step) {
                RECT b{base + x, pad, base + x + block, rc.bottom - pad};
                if (b.right >= 0 && b.left <= rc.right) FillRect(dc, &b, blue);
            }
        DeleteObject(blue);
        FrameRect(dc, &rc, GetSysColorBrush(COLOR_BTNSHADOW));
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK CircleProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT rc;
            GetClientRect(hwnd, &rc);
            FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
            // Nonzero means green; SetCircleGreen stores only 0 or 1.
            const bool green = GetWindowLongPtrW(hwnd, GWLP_USERDATA) != 0;
            HBRUSH fill = CreateSolidBrush(green ? RGB(0, 255, 0) : RGB(255, 0, 0));
            HGDIOBJ old_brush = SelectObject(dc, fill);
            HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
            // The one-pixel inset keeps the black outline inside the client area.
            Ellipse(dc, 1, 1, rc.right - 1, rc.bottom - 1);
            SelectObject(dc, old_pen);
            SelectObject(dc, old_brush);
            DeleteObject(fill);
            EndPaint(hwnd, &ps);
            return 0;
        }
        // Reported the way a push button reports a click, so the parent handles the circle in its
        // usual WM_COMMAND code.
        case WM_LBUTTONDOWN:
            SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                         reinterpret_cast<LPARAM>(hwnd));
            return 0;
        case WM_SETCURSOR:
            SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
            // Returning TRUE stops DefWindowProc from putting back the class's arrow cursor.
            return TRUE;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

// One line of a tile: its text in a font `share` of the tile's height, made smaller until
// it fits the width (or wrapped, for the cause).
void TileText(HDC dc, const std::string& text, RECT area, int height, bool bold, UINT format) {
    if (text.empty()) return;
    std::wstring wide;
    for (const char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    // Starts at the line height (10 pixels at least) and shrinks one pixel per try until the text
    // fits the width; wrapped text and the 10-pixel floor are drawn at once.
    int px = std::max(10, height);
    for (;;) {
        // A negative height asks for the character height rather than the cell height.
        HFONT font = CreateFontW(-px, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                 CLEARTYPE_QUALITY, 0, L"MS Shell Dlg");
        HGDIOBJ old = SelectObject(dc, font);
        SIZE size{};
        GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
        if ((format & DT_WORDBREAK) || size.cx <= area.right - area.left || px <= 10) {
            DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &area, format | DT_NOPREFIX);
            // The old font is selected back before the new one is deleted, since a font still
            // selected in a DC must not be deleted.
            SelectObject(dc, old);
            DeleteObject(font);
            return;
        }
        SelectObject(dc, old);
        DeleteObject(font);
        --px;
    }
}

LRESULT CALLBACK PortTileProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != WM_PAINT) return DefWindowProcW(hwnd, message, wparam, lparam);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    // Without a tile only the NoDrive background and the frame are drawn.
    const auto* tile = reinterpret_cast<const run::PortTile*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    const run::TileColours colours = run::ColoursOf(tile ? tile->state : run::TileState::NoDrive);
    auto colour = [](run::Rgb c) { return RGB(c.r, c.g, c.b); };
    HBRUSH background = CreateSolidBrush(colour(colours.background));
    FillRect(dc, &rc, background);
    DeleteObject(background);
    FrameRect(dc, &rc, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    if (tile) {
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, colour(colours.text));
        // Example: a tile 240 pixels high gets a pad of 10 (240 / 24); one 60 pixels high gets the
        // minimum of 4.
        const int h = rc.bottom - rc.top, pad = std::max(4, h / 24);
        int y = pad;
        // Each line takes its share of the tile's height plus a pad and moves y below it; for h =
        // 240 the port line gets 38 pixels (0.16 × 240 = 38.4), spanning 10 to 58, and y becomes
        // 58.
        auto line = [&](const std::string& text, double share, bool bold, UINT format) {
            const int line_height = static_cast<int>(h * share);
            RECT area{pad * 2, y, rc.right - pad * 2, y + line_height + pad};
            TileText(dc, text, area, line_height, bold, format);
            y += line_height + pad;
        };
        line(tile->port, 0.16, true, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
        line(tile->drive, 0.11, false, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
        if (tile->state == run::TileState::Running) {
            line(tile->step, 0.11, false, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
            // The drive's progress while it is worked on.
            const int bar_height = std::max(12, h / 9);
            RECT bar{pad * 2, y, rc.right - pad * 2, y + bar_height};
            FrameRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
            RECT done = bar;
            InflateRect(&done, -1, -1);
            // Multiplying before dividing keeps integer precision: an inner width of 200 at 37
            // percent fills 74 pixels.
            done.right = done.left + (done.right - done.left) * std::clamp(tile->progress, 0, 100) / 100;
            HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
            FillRect(dc, &done, blue);
            DeleteObject(blue);
        } else {
            line(tile->verdict, 0.28, true, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
            // The cause fills the rest of the tile down to the bottom pad, word-wrapped at 9
            // percent of the height.
            RECT cause{pad * 2, y, rc.right - pad * 2, rc.bottom - pad};
            TileText(dc, tile->cause, cause, static_cast<int>(h * 0.09), true, DT_CENTER | DT_WORDBREAK);
        }
    }
    EndPaint(hwnd, &ps);
    return 0;
}

void AddClass(const wchar_t* name, WNDPROC proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

}  // namespace

// The static initialiser registers the classes once per process, however often this is called.
void RegisterWidgetClasses() {
    static const bool registered = [] {
        AddClass(kPageClass, PageProc);
        AddClass(kWaitStripClass, WaitStripProc);
        AddClass(kCircleClass, CircleProc);
        AddClass(kPortTileClass, PortTileProc);
        return true;
    }();
    (void)registered;
}

// The offset is kept in 96-DPI pixels and scaled at paint time; no erase is requested because the
// paint fills the whole client area.
void SetWaitStripOffset(HWND strip, int x) {
    SetWindowLongPtrW(strip, GWLP_USERDATA, x);
    InvalidateRect(strip, nullptr, FALSE);
}

// Only the pointer is stored: the tile must stay valid while the window can paint, or be replaced
// first.
void SetPortTile(HWND window, const run::PortTile* tile) {
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tile));
    InvalidateRect(window, nullptr, FALSE);
}

void SetCircleGreen(HWND circle, bool green) {
    // Repeated calls with an unchanged state cause no repaint.
    if ((GetWindowLongPtrW(circle, GWLP_USERDATA) != 0) == green) return;
    SetWindowLongPtrW(circle, GWLP_USERDATA, green ? 1 : 0);
    InvalidateRect(circle, nullptr, FALSE);
}

}  // namespace stampline::win32
