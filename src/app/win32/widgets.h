#pragma once
// The main window's own small controls: the page container of the tab control, the
// waiting strip in the status bar and the flash-detect circle.
#include <windows.h>

#include "run/operator_view.h"

namespace stampline::win32 {

// A tab page: holds the page's controls and passes their notifications to the main window.
inline constexpr wchar_t kPageClass[] = L"StamplinePage";
// The waiting panel's paint box: the strip picture (177 pixels long, at 96 DPI) drawn at
// the offset the main form's waiting strip steps it to.
inline constexpr wchar_t kWaitStripClass[] = L"StamplineWaitStrip";
// The small circle beside "Auto Detect": red until a flash detection succeeded, then
// green. A left click arrives at the parent as BN_CLICKED of the circle's id.
inline constexpr wchar_t kCircleClass[] = L"StamplineCircle";

// A port tile of the operator view, drawn from the tile it is given (readable from across
// the line: texts sized by the tile). Its window text is its port ("Port 3").
inline constexpr wchar_t kPortTileClass[] = L"StamplinePortTile";

void RegisterWidgetClasses();
// The tile a port tile window draws; it is redrawn.
void SetPortTile(HWND window, const run::PortTile* tile);
void SetWaitStripOffset(HWND strip, int x);
void SetCircleGreen(HWND circle, bool green);

}  // namespace stampline::win32
