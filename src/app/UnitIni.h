// Settings of the main window: read once at creation, written at each close.
#pragma once

namespace lv {

class TFormMein;

// Window position (kept on the screens), interval, picture folder and the
// always-on-top choice. Until the settings file is read here, the defaults
// stand in for it: left 100, top 100, 2000 ms, the program's folder, not on top.
void LoadSettings(TFormMein& Form);
// Writes the settings; raises when they cannot be written.
void SaveSettings(TFormMein& Form);
// Moves the window back onto the screens, taken as standing side by side
// from x = 0 and all as high as the lowest one.
void KeepOnScreen(TFormMein& Form);
// Applies StayOnTop to the window (and shows it, as the system call does).
void ApplyStayOnTop(TFormMein& Form);

}  // namespace lv
