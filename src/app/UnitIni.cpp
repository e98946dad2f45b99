#include "UnitIni.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <algorithm>
#include <cstdlib>

#include "FindFirst.h"
#include "Profile.h"
#include "Shuffle.h"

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
// The show in the user's hand, and the shuffled round as it stood.
constexpr const char* kShow = "show";
constexpr const char* kPaused = "paused";
constexpr const char* kShuffle = "shuffle";
constexpr const char* kStepAside = "stepaside";
constexpr const char* kShuffleRound = "shuffle_round";

std::optional<TSettingsPlace> gPlace;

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

// What "xdg-user-dir PICTURES" prints, as bytes, without its line feed; ""
// when the tool is missing, fails or takes too long.
std::string DesktopPicturesFolder() {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QStringLiteral("xdg-user-dir"), {QStringLiteral("PICTURES")}, QIODevice::ReadOnly);
    if (!p.waitForStarted(2000)) return {};
    if (!p.waitForFinished(2000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
    QByteArray out = p.readAllStandardOutput();
    while (!out.isEmpty() && (out.back() == '\n' || out.back() == '\r')) out.chop(1);
    // Only an absolute path of one line names a folder.
    if (out.isEmpty() || out.front() != PathDelim || out.contains('\n')) return {};
    return std::string(out.constData(), static_cast<size_t>(out.size()));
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

std::string DefaultImageFolder(const std::string& ExeFolder, const TSettingsPlace& Place) {
    if (Place.Portable) return ExeFolder;
    const std::string home = ExcludeTrailingPathDelimiter(HomeFolder());
    // The desktop's tool answers with the home folder when no pictures
    // folder is set; walking that would bring the trash, caches and every
    // hidden folder into the show.
    std::string pictures = ExcludeTrailingPathDelimiter(DesktopPicturesFolder());
    if (pictures.empty() || pictures == home || pictures == "/") pictures = IncludeTrailingPathDelimiter(home) + "Pictures";
    return pictures;
}

TSettings ReadSettings(const std::string& FileName, const std::string& DefaultFolder) {
    const TIniFile ini(FileName);
    TSettings v;
    v.Top = ini.ReadInteger(kFormMein, kTop, 100);
    v.Left = ini.ReadInteger(kFormMein, kLeft, 100);
    v.IntervalMs = ini.ReadInteger(kTimKankaku, kByou, DefaultIntervalMs);
    // A hand-edited interval of a few milliseconds would show pictures as
    // fast as they decode, with the box saying "0".
    if (v.IntervalMs > 0 && v.IntervalMs < MinIntervalMs) v.IntervalMs = MinIntervalMs;
    v.ImageFolder = ini.ReadString(kLoadDir, kDir, DefaultFolder);
    v.StayOnTop = ini.ReadBool(kFormMein, kStay, false);
    v.Paused = ini.ReadBool(kShow, kPaused, false);
    v.Shuffle = ini.ReadBool(kShow, kShuffle, false);
    v.StepAside = ini.ReadBool(kShow, kStepAside, true);
    // A key that is there counts, empty or not (a round with nothing taken
    // out stores an empty list).
    constexpr const char* kMissing = "\x01";
    for (const char* key : TShuffle::Keys) {
        const std::string value = ini.ReadString(kShuffleRound, key, kMissing);
        if (value != kMissing) v.ShuffleState.push_back(std::string(key) + "=" + value);
    }
    return v;
}

void WriteSettings(const TSettingsPlace& Place, const TSettings& Values) {
    if (!Place.Portable) ForceFolders(ExtractFileDir(Place.FileName));
    TIniFile ini(Place.FileName);
    ini.WriteInteger(kFormMein, kTop, Values.Top);
    ini.WriteInteger(kFormMein, kLeft, Values.Left);
    ini.WriteInteger(kTimKankaku, kByou, Values.IntervalMs);
    // A folder name with a line break cannot stand on one line of the file;
    // it is not remembered, and the next start uses the default folder.
    if (HasLineBreak(Values.ImageFolder))
        ini.DeleteKey(kLoadDir, kDir);
    else
        ini.WriteString(kLoadDir, kDir, Values.ImageFolder);
    ini.WriteBool(kFormMein, kStay, Values.StayOnTop);
    // The user's own choices: a file of a user who never made one stays as
    // it always was.
    const auto choice = [&ini](const char* Key, bool Value, bool Default) {
        if (Value != Default || !ini.ReadString(kShow, Key, "").empty()) ini.WriteBool(kShow, Key, Value);
    };
    choice(kPaused, Values.Paused, false);
    choice(kShuffle, Values.Shuffle, false);
    choice(kStepAside, Values.StepAside, true);
    for (const std::string& line : Values.ShuffleState) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || HasLineBreak(line)) continue;
        ini.WriteString(kShuffleRound, line.substr(0, eq), line.substr(eq + 1));
    }
}

namespace {

struct TSpan {
    int64_t L, T, R, B;  // right and bottom exclusive
};

// Whether the monitors together cover every pixel of W: what is left of W
// after taking each monitor away must be nothing.
bool Covered(TSpan W, const std::vector<TMonitorRect>& Monitors) {
    std::vector<TSpan> left{W};
    for (const TMonitorRect& m : Monitors) {
        const TSpan M{m.Left, m.Top, int64_t{m.Left} + m.Width, int64_t{m.Top} + m.Height};
        std::vector<TSpan> next;
        for (const TSpan& r : left) {
            if (M.R <= r.L || M.L >= r.R || M.B <= r.T || M.T >= r.B) {
                next.push_back(r);
                continue;
            }
            // The parts of R above, below, left of and right of M.
            if (r.T < M.T) next.push_back({r.L, r.T, r.R, M.T});
            if (M.B < r.B) next.push_back({r.L, M.B, r.R, r.B});
            const int64_t t = std::max(r.T, M.T), b = std::min(r.B, M.B);
            if (r.L < M.L) next.push_back({r.L, t, M.L, b});
            if (M.R < r.R) next.push_back({M.R, t, r.R, b});
        }
        left = std::move(next);
        if (left.empty()) return true;
    }
    return left.empty();
}

}  // namespace

void KeepOnMonitors(int& Left, int& Top, int Width, int Height, const std::vector<TMonitorRect>& Monitors) {
    if (Monitors.empty() || Width <= 0 || Height <= 0) return;
    // 64 bits: a stored position near the integer limit must not overflow.
    auto onScreen = [&](int l, int t) {
        return Covered({l, t, int64_t{l} + Width, int64_t{t} + Height}, Monitors);
    };
    if (onScreen(Left, Top)) return;
    if (onScreen(Left, 50)) {
        Top = 50;
    } else if (onScreen(50, Top)) {
        Left = 50;
    } else {
        Left = 50;
        Top = 50;
    }
}

}  // namespace lv
