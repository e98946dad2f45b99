#include "ShellIcons.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "Classes.h"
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

QImage Canvas32() {
    QImage img(ShellIconSize, ShellIconSize, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    return img;
}

// Icon and cursor files are their own icons. Of the pictures they hold the
// one nearest to the large icon size is taken, scaled to it when it differs.
bool ReadIconFile(const std::string& FileName, int Index, TIconImage& Out, int* Count) {
    const std::string ext = LowerCase(ExtractFileExt(FileName));
    if (ext != ".ico" && ext != ".cur") return false;
    // The bytes come through our own file stream, so a FIFO or a device
    // named like an icon fails here instead of blocking the open. Icon
    // files are small: a huge one is not read at all.
    QByteArray bytes;
    {
        TFileStream f(FileName, TFileMode::fmOpenRead);
        const int64_t size = f.Size();
        if (size <= 0 || size > kMaxIconFileBytes) return false;
        bytes.resize(static_cast<qsizetype>(size));
        f.ReadBuffer(bytes.data(), size);
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    const int n = std::max(reader.imageCount(), 0);
    if (Count) {
        *Count = n;
        return true;
    }
    if (n == 0) return false;
    QImage best;
    if (Index > 0) {
        if (Index >= n || !reader.jumpToImage(Index)) return false;
        best = reader.read();
    } else {
        for (int i = 0; i < n; ++i) {
            if (!reader.jumpToImage(i)) break;
            QImage img = reader.read();
            if (img.isNull()) continue;
            auto dist = [](const QImage& q) { return std::abs(q.width() - ShellIconSize); };
            if (best.isNull() || dist(img) < dist(best)) best = img;
        }
    }
    if (best.isNull()) return false;
    if (best.width() != ShellIconSize || best.height() != ShellIconSize)
        best = best.scaled(ShellIconSize, ShellIconSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    Out = FromQImage(best);
    return true;
}

}  // namespace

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
        if (DirectoryExists(FileName)) return FolderIcon();
        TIconImage r;
        if (ReadIconFile(FileName, 0, r, nullptr)) return r;
    } catch (...) {
        // An icon file we cannot read shows as any other file.
    }
    return GenericFileIcon();
}

TIconImage ExtractIcon(const std::string& FileName, int Index) {
    try {
        TIconImage r;
        if (ReadIconFile(FileName, std::max(Index, 0), r, nullptr)) return r;
    } catch (...) {
    }
    return GenericFileIcon();
}

int ExtractIconCount(const std::string& FileName) {
    try {
        int n = 0;
        TIconImage unused;
        if (ReadIconFile(FileName, 0, unused, &n)) return n;
    } catch (...) {
    }
    return 0;
}

}  // namespace lv
