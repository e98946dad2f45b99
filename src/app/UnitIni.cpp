#include "UnitIni.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStandardPaths>
#include <QWindow>
#include <cstdlib>

#include "FindFirst.h"
#include "Profile.h"
#include "UnitMein.h"
#include "X11Window.h"

namespace lv {

namespace {

// The settings file's sections and keys.
constexpr const char* kFormMein = "formmein";
constexpr const char* kTop = "top";
constexpr const char* kLeft = "left";
constexpr const char* kStay = "stay";
constexpr const char* kTimKankaku = "tim_kankaku";
constexpr const char* kByou = "byou";
constexpr const char* kLoadDir = "load_dir";
constexpr const char* kDir = "dir";

std::optional<TSettingsPlace> gPlace;

std::string FromQ(const QString& s) {
    const QByteArray b = QFile::encodeName(s);
    return std::string(b.constData(), static_cast<size_t>(b.size()));
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Writable as the file attributes report it (root counts only where a write
// bit is set) and as the system grants it (a read-only mount).
bool FolderWritable(const std::string& dir) {
    const uint32_t a = GetFileAttributesA(dir);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_READONLY) &&
           access(dir.c_str(), W_OK | X_OK) == 0;
}

std::string HomeFolder() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// Makes FOLDER and the folders above it; errors are left to the write that
// follows, which reports them with the file's name.
void ForceFolders(const std::string& folder) {
    if (folder.empty() || DirectoryExists(folder)) return;
    const std::string up = ExtractFileDir(folder);
    if (up != folder) ForceFolders(up);
    mkdir(folder.c_str(), 0700);
}

bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

}  // namespace

TSettingsPlace LocateSettings(const std::string& ExeName) {
    const std::string beside = ChangeFileExt(ExeName, ".ini");
    if (Exists(beside) || FolderWritable(ExtractFileDir(ExeName))) return {beside, true};
    // Installed where the user cannot write: every close would fail to save
    // and be abandoned, so the settings go where the user's settings go.
    std::string config;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == PathDelim) config = x;
    else config = IncludeTrailingPathDelimiter(HomeFolder()) + ".config";
    return {IncludeTrailingPathDelimiter(config) + "lumvista" + PathDelim + "lumvista.ini", false};
}

TSettingsPlace SettingsPlace() { return gPlace ? *gPlace : LocateSettings(ApplicationExeName()); }

void SetSettingsPlace(std::optional<TSettingsPlace> Place) { gPlace = std::move(Place); }

std::string DefaultImageFolder(const TMeinState& S, const TSettingsPlace& Place) {
    if (Place.Portable) return S.ExeFolder;
    // The desktop's own pictures folder, as Qt reports it; the home folder
    // when the desktop has none.
    const std::string pictures = FromQ(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    if (!pictures.empty() && FolderExists(pictures)) return ExcludeTrailingPathDelimiter(pictures);
    const std::string home = HomeFolder();
    return home == "/" ? home : ExcludeTrailingPathDelimiter(home);
}

void LoadSettings(TFormMein& Form) {
    TMeinState& s = Form.S;
    const TSettingsPlace place = SettingsPlace();
    const std::string fallback = DefaultImageFolder(s, place);
    const TIniFile ini(place.FileName);
    Form.move(Form.x(), ini.ReadInteger(kFormMein, kTop, 100));
    Form.move(ini.ReadInteger(kFormMein, kLeft, 100), Form.y());
    KeepOnScreen(Form);
    s.IntervalMs = ini.ReadInteger(kTimKankaku, kByou, DefaultIntervalMs);
    s.ImageFolder = ini.ReadString(kLoadDir, kDir, fallback);
    if (FolderExists(s.ImageFolder)) {
        s.Halted = false;
    } else {
        s.ImageFolder = fallback;
        s.Halted = true;
    }
    s.StayOnTop = ini.ReadBool(kFormMein, kStay, false);
    ApplyStayOnTop(Form);
}

void SaveSettings(TFormMein& Form) {
    const TMeinState& s = Form.S;
    const TSettingsPlace place = SettingsPlace();
    if (!place.Portable) ForceFolders(ExtractFileDir(place.FileName));
    TIniFile ini(place.FileName);
    ini.WriteInteger(kFormMein, kTop, Form.y());
    ini.WriteInteger(kFormMein, kLeft, Form.x());
    ini.WriteInteger(kTimKankaku, kByou, s.IntervalMs);
    // A folder name with a line break cannot stand on one line of the file;
    // it is not remembered, and the next start uses the default folder.
    if (HasLineBreak(s.ImageFolder))
        ini.DeleteKey(kLoadDir, kDir);
    else
        ini.WriteString(kLoadDir, kDir, s.ImageFolder);
    ini.WriteBool(kFormMein, kStay, s.StayOnTop);
}

void KeepOnMonitors(int& Left, int& Top, int Width, int Height, const std::vector<TMonitorSize>& Monitors) {
    if (Monitors.empty()) return;
    // 64 bits: a stored position near the integer limit must not overflow.
    int64_t minHeight = Monitors.front().Height;
    int64_t totalWidth = 0;
    for (const TMonitorSize& m : Monitors) {
        totalWidth += m.Width;
        if (m.Height < minHeight) minHeight = m.Height;
    }
    if (int64_t{Left} + Width > totalWidth) Left = 50;
    if (int64_t{Top} + Height > minHeight) Top = 50;
}

void KeepOnScreen(TFormMein& Form) {
    std::vector<TMonitorSize> monitors;
    for (QScreen* sc : QGuiApplication::screens()) monitors.push_back({sc->geometry().width(), sc->geometry().height()});
    int left = Form.x(), top = Form.y();
    KeepOnMonitors(left, top, Form.width(), Form.height(), monitors);
    Form.move(left, top);
}

void ApplyStayOnTop(TFormMein& Form) {
    const bool onTop = Form.S.StayOnTop;
    const Qt::WindowFlags flags = onTop ? Form.windowFlags() | Qt::WindowStaysOnTopHint
                                        : Form.windowFlags() & ~Qt::WindowStaysOnTopHint;
    if (Form.isVisible() && Form.windowHandle()) {
        // Setting the widget's flags would hide the window and map it anew;
        // the flags change in place and the window manager is told at once.
        Form.overrideWindowFlags(flags);
        Form.windowHandle()->setFlags(flags);
        SetStayOnTop(&Form, onTop);
        Form.raise();
    } else if (flags != Form.windowFlags()) {
        // Not mapped yet: the flag goes with the first map.
        Form.setWindowFlags(flags);
    }
    // Shown at this call, as the window's z-order change shows it, without
    // taking the focus.
    if (!Form.isVisible()) {
        const bool had = Form.testAttribute(Qt::WA_ShowWithoutActivating);
        Form.setAttribute(Qt::WA_ShowWithoutActivating, true);
        Form.show();
        Form.setAttribute(Qt::WA_ShowWithoutActivating, had);
    }
}

}  // namespace lv
