#include "ShellIcons.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStorageInfo>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <utility>

#include "IconImages.h"

#include "SysUtils.h"

namespace lv {

namespace {

constexpr int64_t kMaxIconFileBytes = 16 << 20;

TIconImage FromQImage(const QImage& Source) {
    QImage img = Source.convertToFormat(QImage::Format_ARGB32);
    TIconImage r;
    r.Width = img.width();
    r.Height = img.height();
    r.Pixels.resize(static_cast<size_t>(r.Width) * static_cast<size_t>(r.Height));
    for (int y = 0; y < r.Height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(img.constScanLine(y));
        std::copy(row, row + r.Width, r.Pixels.begin() + static_cast<ptrdiff_t>(y) * r.Width);
    }
    return r;
}

// A clear canvas of the large icon size in device pixels, its painter's
// units those of a 32-pixel icon.
QImage Canvas32() {
    const int px = ShellIconPixels();
    QImage img(px, px, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    img.setDevicePixelRatio(static_cast<qreal>(px) / ShellIconSize);
    return img;
}

// Icon and cursor files are their own icons. Of the pictures they hold the
// one nearest to the large icon size is taken, scaled to it when it differs.
// Files we read whole (icon and cursor files) are small; anything larger
// than this is not an icon.
constexpr int64_t IconFileMaxBytes = int64_t(16) << 20;

bool IsRegularFile(const std::string& FileName) {
    struct stat st;
    return ::stat(FileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads a regular file of at most MAXBYTES; false for anything else (a FIFO
// named like an icon must not block the show).
bool ReadSmallFile(const std::string& FileName, int64_t MaxBytes, std::vector<uint8_t>& Out) {
    if (!IsRegularFile(FileName)) return false;
    const int fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MaxBytes;
    if (ok) {
        Out.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        while (got < Out.size()) {
            const ssize_t n = ::read(fd, Out.data() + got, Out.size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        Out.resize(got);
    }
    ::close(fd);
    return ok;
}

TIconImage FromPixels(const TIconPixels& P) {
    TIconImage r;
    r.Width = P.Width;
    r.Height = P.Height;
    r.Pixels = P.Argb;
    return r;
}

QImage ToQImage(const TIconImage& I) {
    QImage img(I.Width, I.Height, QImage::Format_ARGB32);
    for (int y = 0; y < I.Height; ++y)
        std::copy(I.Pixels.begin() + static_cast<ptrdiff_t>(y) * I.Width,
                  I.Pixels.begin() + static_cast<ptrdiff_t>(y + 1) * I.Width, reinterpret_cast<uint32_t*>(img.scanLine(y)));
    return img;
}

// Brings an icon to the large icon size.
TIconImage AtIconSize(const TIconImage& I) {
    const int px = ShellIconPixels();
    if (I.Empty() || (I.Width == px && I.Height == px)) return I;
    const QImage scaled = ToQImage(I).scaled(px, px, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return FromQImage(scaled);
}

TIconImage DecodeEntry(const TIconEntry& E) {
    if (!E.IsPng()) return FromPixels(DecodeDibIcon(E.Data.data(), E.Data.size()));
    QByteArray bytes(reinterpret_cast<const char*>(E.Data.data()), static_cast<qsizetype>(E.Data.size()));
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    QImageReader reader(&buf, "png");
    // Icon pictures are at most 256 pixels a side; a PNG that claims more
    // is not decoded.
    const QSize sz = reader.size();
    if (!sz.isValid() || sz.width() > 1024 || sz.height() > 1024) return {};
    const QImage img = reader.read();
    if (img.isNull()) return {};
    return FromQImage(img);
}

// The picture of an icon that suits the large icon size, at that size.
TIconImage FromEntries(std::vector<TIconEntry> Entries) {
    while (!Entries.empty()) {
        const int best = BestIconEntry(Entries, ShellIconPixels());
        if (best < 0) break;
        TIconImage img = DecodeEntry(Entries[static_cast<size_t>(best)]);
        if (!img.Empty()) return AtIconSize(img);
        Entries.erase(Entries.begin() + best);  // broken: try the next best
    }
    return {};
}

// Icon resources of a program, read from the file as they are needed (a
// program can be large; its tables and icons are small).
struct TFileReader {
    int Fd = -1;
    uint64_t Size = 0;
    explicit TFileReader(const std::string& FileName) {
        if (!IsRegularFile(FileName)) return;
        Fd = ::open(FileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (Fd >= 0 && ::fstat(Fd, &st) == 0 && S_ISREG(st.st_mode)) Size = static_cast<uint64_t>(st.st_size);
    }
    ~TFileReader() {
        if (Fd >= 0) ::close(Fd);
    }
    TFileReader(const TFileReader&) = delete;
    TFileReader& operator=(const TFileReader&) = delete;
    TByteReader Reader() const {
        const int fd = Fd;
        return [fd](uint64_t Off, void* Buf, size_t Len) {
            size_t got = 0;
            while (got < Len) {
                const ssize_t n = ::pread(fd, static_cast<char*>(Buf) + got, Len - got, static_cast<off_t>(Off + got));
                if (n <= 0) return false;
                got += static_cast<size_t>(n);
            }
            return true;
        };
    }
};

enum class TOwnKind { None, Icon, Ani, Program };

TOwnKind OwnKind(const std::string& FileName) {
    const std::string ext = LowerCase(ExtractFileExt(FileName));
    if (ext == ".ico" || ext == ".cur") return TOwnKind::Icon;
    if (ext == ".ani") return TOwnKind::Ani;
    if (ext == ".exe" || ext == ".dll") return TOwnKind::Program;
    return TOwnKind::None;
}

// The icon a file holds itself: INDEX counts icons (an icon, cursor or
// animated cursor file holds one).
TIconImage OwnIcon(const std::string& FileName, int Index) {
    std::vector<uint8_t> data;
    switch (OwnKind(FileName)) {
        case TOwnKind::Icon:
            if (Index != 0 || !ReadSmallFile(FileName, IconFileMaxBytes, data)) return {};
            return FromEntries(ReadIconDirectory(data.data(), data.size()));
        case TOwnKind::Ani:
            if (Index != 0 || !ReadSmallFile(FileName, IconFileMaxBytes, data)) return {};
            return FromEntries(ReadAniFirstFrame(data.data(), data.size()));
        case TOwnKind::Program: {
            TFileReader f(FileName);
            if (f.Fd < 0) return {};
            return FromEntries(TPeIcons(f.Reader(), f.Size).Icon(Index));
        }
        case TOwnKind::None: break;
    }
    return {};
}

// The desktop's icon theme, set up once: outside a desktop session Qt knows
// no theme, so the installed ones are searched for one with file icons.
bool ThemeReady() {
    static int state = -1;
    if (state >= 0) return state == 1;
    state = 0;
    if (!QGuiApplication::instance()) {
        state = -1;  // no pictures without the application; ask again later
        return false;
    }
    QStringList paths = QIcon::themeSearchPaths();
    for (const QString& p : {QStringLiteral("/usr/share/icons"), QStringLiteral("/usr/local/share/icons"),
                             QDir::homePath() + QStringLiteral("/.local/share/icons")})
        if (!paths.contains(p)) paths << p;
    QIcon::setThemeSearchPaths(paths);
    if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
    if (!QIcon::hasThemeIcon(QStringLiteral("folder"))) {
        for (const char* name : {"Adwaita", "breeze", "Papirus", "gnome", "oxygen", "Tango"}) {
            QIcon::setThemeName(QString::fromLatin1(name));
            if (QIcon::hasThemeIcon(QStringLiteral("folder"))) break;
        }
    }
    state = QIcon::hasThemeIcon(QStringLiteral("folder")) || QIcon::hasThemeIcon(QStringLiteral("text-x-generic")) ? 1 : 0;
    return state == 1;
}

thread_local bool tMissedThemeIcon = false;

bool OnGuiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

TIconImage ThemeIcon(const QStringList& Names) {
    if (!OnGuiThread()) {
        tMissedThemeIcon = true;
        return {};
    }
    if (!ThemeReady()) return {};
    for (const QString& n : Names) {
        if (n.isEmpty() || !QIcon::hasThemeIcon(n)) continue;
        const QIcon icon = QIcon::fromTheme(n);
        const QPixmap pm = icon.pixmap(QSize(ShellIconSize, ShellIconSize), static_cast<qreal>(ShellIconPixels()) / ShellIconSize);
        if (pm.isNull()) continue;
        const QImage img = pm.toImage();
        if (img.isNull()) continue;
        return AtIconSize(FromQImage(img));
    }
    return {};
}

bool IsDriveRoot(const std::string& FileName) {
    const QString path = QFileInfo(QString::fromLocal8Bit(FileName.c_str())).canonicalFilePath();
    if (path == QStringLiteral("/")) return true;
    const QStorageInfo info(path);
    return info.isValid() && info.rootPath() == path;
}

// The icon the desktop shows for a file or folder of this type.
TIconImage TypeIcon(const std::string& FileName) {
    if (DirectoryExists(FileName)) {
        if (IsDriveRoot(FileName)) return ThemeIcon({QStringLiteral("drive-harddisk"), QStringLiteral("folder")});
        return ThemeIcon({QStringLiteral("folder")});
    }
    const QMimeDatabase db;
    const QString name = QString::fromLocal8Bit(FileName.c_str());
    // Only a regular file is looked into; the type of anything else comes
    // from its name.
    const QMimeType type = IsRegularFile(FileName) ? db.mimeTypeForFile(name, QMimeDatabase::MatchDefault)
                                                   : db.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QStringList names = {type.iconName(), type.genericIconName()};
    for (const QString& parent : type.allAncestors()) {
        const QMimeType p = db.mimeTypeForName(parent);
        names << p.iconName() << p.genericIconName();
    }
    return ThemeIcon(names);
}
}  // namespace

bool TakeMissedThemeIcon() { return std::exchange(tMissedThemeIcon, false); }

int ShellIconPixels() {
    // The screens are the user-interface thread's to ask; a worker takes
    // what that thread found last.
    static std::atomic<int> known{ShellIconSize};
    if (!OnGuiThread()) return known.load(std::memory_order_relaxed);
    const auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    const qreal ratio = app ? app->devicePixelRatio() : 1.0;
    const int px = ShellIconSize * std::max(1, static_cast<int>(std::ceil(ratio - 0.01)));
    known.store(px, std::memory_order_relaxed);
    return px;
}

void TIconImage::DrawOn(TBitmap& Target, int X, int Y) const {
    if (Empty()) return;
    if (Target.PixelFormat() != pf24bit) Target.SetPixelFormat(pf24bit);
    const int x0 = std::max(X, 0), x1 = std::min(X + Width, Target.Width());
    const int y0 = std::max(Y, 0), y1 = std::min(Y + Height, Target.Height());
    for (int y = y0; y < y1; ++y) {
        uint8_t* d = Target.ScanLine(y);
        const uint32_t* s = Pixels.data() + static_cast<ptrdiff_t>(y - Y) * Width;
        for (int x = x0; x < x1; ++x) {
            const uint32_t p = s[x - X];
            const unsigned a = p >> 24;
            uint8_t* q = d + x * 3;
            const unsigned c[3] = {p & 0xFF, (p >> 8) & 0xFF, (p >> 16) & 0xFF};
            for (int k = 0; k < 3; ++k) q[k] = static_cast<uint8_t>((c[k] * a + q[k] * (255 - a) + 127) / 255);
        }
    }
}

TIconImage GenericFileIcon() {
    // A sheet of paper with a folded corner and a few lines of text.
    QImage img = Canvas32();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath sheet;
    sheet.moveTo(6.5, 1.5);
    sheet.lineTo(19.5, 1.5);
    sheet.lineTo(26.5, 8.5);
    sheet.lineTo(26.5, 30.5);
    sheet.lineTo(6.5, 30.5);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(96, 96, 96), 1));
    p.setBrush(QColor(255, 255, 255));
    p.drawPath(sheet);
    QPainterPath fold;
    fold.moveTo(19.5, 1.5);
    fold.lineTo(19.5, 8.5);
    fold.lineTo(26.5, 8.5);
    p.setBrush(QColor(214, 214, 214));
    p.drawPath(fold);
    p.setPen(QPen(QColor(150, 170, 200), 1));
    for (int y = 13; y <= 25; y += 4) p.drawLine(QPointF(9.5, y + 0.5), QPointF(23.5, y + 0.5));
    p.end();
    return FromQImage(img);
}

TIconImage FolderIcon() {
    // A manila folder with its tab.
    QImage img = Canvas32();
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(160, 120, 30), 1));
    p.setBrush(QColor(230, 180, 60));
    QPainterPath back;
    back.moveTo(2.5, 6.5);
    back.lineTo(12.5, 6.5);
    back.lineTo(15.5, 9.5);
    back.lineTo(29.5, 9.5);
    back.lineTo(29.5, 27.5);
    back.lineTo(2.5, 27.5);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(QColor(250, 210, 100));
    p.drawRect(QRectF(2.5, 12.5, 27, 15));
    p.end();
    return FromQImage(img);
}

TIconImage ExtractAssociatedIcon(const std::string& FileName) {
    try {
        TIconImage r = OwnIcon(FileName, 0);
        if (r.Empty()) r = TypeIcon(FileName);
        if (!r.Empty()) return r;
        if (DirectoryExists(FileName)) return FolderIcon();
    } catch (...) {
        // Nothing of a file's icon may stop the show: any failure draws the
        // generic icon.
    }
    try {
        return GenericFileIcon();
    } catch (...) {
        return {};
    }
}

TIconImage ExtractIcon(const std::string& FileName, int Index) {
    try {
        TIconImage r = OwnIcon(FileName, Index);
        if (!r.Empty()) return r;
    } catch (...) {
    }
    try {
        return GenericFileIcon();
    } catch (...) {
        return {};
    }
}

int ExtractIconCount(const std::string& FileName) {
    try {
        std::vector<uint8_t> data;
        switch (OwnKind(FileName)) {
            case TOwnKind::Program: {
                TFileReader f(FileName);
                return f.Fd < 0 ? 0 : TPeIcons(f.Reader(), f.Size).Count();
            }
            case TOwnKind::Icon:
                if (!ReadSmallFile(FileName, IconFileMaxBytes, data)) return 0;
                return ReadIconDirectory(data.data(), data.size()).empty() ? 0 : 1;
            case TOwnKind::Ani:
                if (!ReadSmallFile(FileName, IconFileMaxBytes, data)) return 0;
                return ReadAniFirstFrame(data.data(), data.size()).empty() ? 0 : 1;
            case TOwnKind::None: break;
        }
    } catch (...) {
    }
    return 0;
}

}  // namespace lv
