// Settings of the main window: read once at creation, written at each close.
// The keys of the settings file live here and nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lv {

// The interval of the show before a settings file says otherwise.
inline constexpr int32_t DefaultIntervalMs = 2000;

// The values the program keeps between runs.
struct TSettings {
    int Left = 100, Top = 100;
    int32_t IntervalMs = DefaultIntervalMs;
    std::string ImageFolder;
    bool StayOnTop = false;
    // The show in the user's hand: paused, shuffled (with the round as it
    // stood, "key=value" lines of a section of its own), and stepping aside
    // for a full-screen window (on unless the user turned it off).
    bool Paused = false;
    bool Shuffle = false;
    bool StepAside = true;
    std::vector<std::string> ShuffleState;
};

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

// The picture folder when none is set, or the set one is gone: the
// executable's folder for a portable copy; for an installed one the
// desktop's pictures folder (what "xdg-user-dir PICTURES" names, unless that
// is only the home folder), else ~/Pictures. The folder may not exist: the
// show then halts until one is chosen or dropped, and the home folder itself
// is never walked unless the user picks it.
std::string DefaultImageFolder(const std::string& ExeFolder, const TSettingsPlace& Place);

// The shortest interval the settings file can set, in milliseconds (the
// interval box's smallest choice). 0 keeps its meaning: the show never ticks.
inline constexpr int32_t MinIntervalMs = 1000;

// The values of the settings file FILENAME; the defaults where it has none
// (DEFAULTFOLDER for the picture folder). A positive interval below
// MinIntervalMs is MinIntervalMs. Whether the folder exists is the
// caller's question.
TSettings ReadSettings(const std::string& FileName, const std::string& DefaultFolder);
// Writes them key by key (the folders above an installed copy's file made
// first); raises EIniFileException "<file> に書き込めません" at the first key
// that cannot be written. A folder whose name holds a line break is not
// written (its key is removed).
void WriteSettings(const TSettingsPlace& Place, const TSettings& Values);

// The arithmetic of KeepOnScreen: the monitors' rectangles on the desktop.
// A window whose every pixel is on a monitor stays (across the seam of two
// side by side too); otherwise its top becomes 50, or else its left, or else
// both, whichever first puts it wholly on the monitors: a window past one
// edge moves on that axis only.
struct TMonitorRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
};
void KeepOnMonitors(int& Left, int& Top, int Width, int Height, const std::vector<TMonitorRect>& Monitors);

}  // namespace lv
