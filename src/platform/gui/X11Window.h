// X11 window state the framework's window styles stand for.
#pragma once

class QWidget;

namespace lv {

// Keeps TOP off the task bar (_NET_WM_STATE_SKIP_TASKBAR). Call before the
// window is first shown and again after it is mapped: the property covers
// the first map, the client message a window manager that already manages
// it. Does nothing off X11.
void SetSkipTaskbar(QWidget* Top);

// Puts TOP above other windows (_NET_WM_STATE_ABOVE) or back among them, at
// once for a mapped window; an unmapped one carries the state into its map.
// Does nothing off X11.
void SetStayOnTop(QWidget* Top, bool OnTop);

// Whether the left mouse button is held down now, as the X server sees it:
// while the window manager moves a window, the program hears nothing of the
// pointer. Off X11, what Qt last heard.
bool LeftButtonDown();

}  // namespace lv
