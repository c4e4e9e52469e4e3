#include "app/win32/widgets.h"

namespace stampline::win32 {

namespace {

LRESULT CALLBACK PageProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_COMMAND:
        case WM_NOTIFY:
            return SendMessageW(GetAncestor(hwnd, GA_ROOT), message, wparam, lparam);
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
}

int Scaled(HWND hwnd, int pixels) { return MulDiv(pixels, static_cast<int>(GetDpiForWindow(hwnd)), 96); }

LRESULT CALLBACK WaitStripProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT rc;
        GetClientRect(hwnd, &rc);
        FillRect(dc, &rc, GetSysColorBrush(COLOR_BTNFACE));
        const int offset = Scaled(hwnd, static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
        const int period = Scaled(hwnd, 177), step = Scaled(hwnd, 12), block = Scaled(hwnd, 8), pad = Scaled(hwnd, 3);
        HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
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
            const bool green = GetWindowLongPtrW(hwnd, GWLP_USERDATA) != 0;
            HBRUSH fill = CreateSolidBrush(green ? RGB(0, 255, 0) : RGB(255, 0, 0));
            HGDIOBJ old_brush = SelectObject(dc, fill);
            HGDIOBJ old_pen = SelectObject(dc, GetStockObject(BLACK_PEN));
            Ellipse(dc, 1, 1, rc.right - 1, rc.bottom - 1);
            SelectObject(dc, old_pen);
            SelectObject(dc, old_brush);
            DeleteObject(fill);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_LBUTTONDOWN:
            SendMessageW(GetParent(hwnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), BN_CLICKED),
                         reinterpret_cast<LPARAM>(hwnd));
            return 0;
        case WM_SETCURSOR:
            SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_HAND)));
            return TRUE;
    }
    return DefWindowProcW(hwnd, message, wparam, lparam);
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

void RegisterWidgetClasses() {
    static const bool registered = [] {
        AddClass(kPageClass, PageProc);
        AddClass(kWaitStripClass, WaitStripProc);
        AddClass(kCircleClass, CircleProc);
        return true;
    }();
    (void)registered;
}

void SetWaitStripOffset(HWND strip, int x) {
    SetWindowLongPtrW(strip, GWLP_USERDATA, x);
    InvalidateRect(strip, nullptr, FALSE);
}

void SetCircleGreen(HWND circle, bool green) {
    if ((GetWindowLongPtrW(circle, GWLP_USERDATA) != 0) == green) return;
    SetWindowLongPtrW(circle, GWLP_USERDATA, green ? 1 : 0);
    InvalidateRect(circle, nullptr, FALSE);
}

}  // namespace stampline::win32
