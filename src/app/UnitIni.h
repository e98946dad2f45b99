// Settings of the main window: read once at creation, written at each close.
// The keys of the settings file live here and nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lv {

class TFormMein;
struct TMeinState;

// Where the settings file is, and whether the program runs from a folder of
// its own (portable: the file beside the executable, the executable's folder
// the default picture folder) or is installed where the user cannot write
// (the file in the user's configuration folder, the user's pictures folder
// the default picture folder).
struct TSettingsPlace {
    std::string FileName;
    bool Portable = true;
};

// The place for the program at EXENAME: beside it, named after it with
// ".ini", when that file exists or its folder can be written; otherwise
// "lumvista/lumvista.ini" in $XDG_CONFIG_HOME, or in ~/.config without it.
TSettingsPlace LocateSettings(const std::string& ExeName);
// The place in force: LocateSettings of the running program, unless a test
// set one (std::nullopt: look again).
TSettingsPlace SettingsPlace();
void SetSettingsPlace(std::optional<TSettingsPlace> Place);

// The picture folder when none is set, or the set one is gone.
std::string DefaultImageFolder(const TMeinState& S, const TSettingsPlace& Place);

// Window position (kept on the screens), interval, picture folder and the
// always-on-top choice, from the settings file; the defaults where it has
// none: left 100, top 100, 2000 ms, the default folder, not on top.
void LoadSettings(TFormMein& Form);
// Writes them key by key; raises EIniFileException "<file> に書き込めません"
// at the first key that cannot be written.
void SaveSettings(TFormMein& Form);
// Moves the window back onto the screens, taken as standing side by side
// from x = 0 and all as high as the lowest one.
void KeepOnScreen(TFormMein& Form);
// Applies StayOnTop to the window at once, and shows it.
void ApplyStayOnTop(TFormMein& Form);

// The arithmetic of KeepOnScreen: monitor sizes in the order the system
// lists them; LEFT and TOP come back moved where needed.
struct TMonitorSize {
    int Width = 0, Height = 0;
};
void KeepOnMonitors(int& Left, int& Top, int Width, int Height, const std::vector<TMonitorSize>& Monitors);

}  // namespace lv
