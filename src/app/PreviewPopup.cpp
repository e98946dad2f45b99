#include "PreviewPopup.h"

#include <QFile>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Bitmap.h"
#include "UiHelpers.h"
#include "UiText.h"

namespace lv {

namespace {

constexpr int kMargin = 6;     // around everything
constexpr int kSpacing = 4;    // between the picture and the text
constexpr int kMinText = 200;  // the text may be this wide even under a narrow picture
constexpr int kFontPixels = 12;

QString FromBytes(const std::string& S) {
    return QFile::decodeName(QByteArray(S.data(), static_cast<qsizetype>(S.size())));
}

}  // namespace

TPreviewPopup::TPreviewPopup(QWidget* Parent)
    : QWidget(Parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::WindowStaysOnTopHint) {
    // A look, not a window to work in: it never takes the focus from the
    // main window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFont(UiFont(kFontPixels));
}

QStringList TPreviewPopup::TextLines(const TPreviewInfo& Info) {
    const size_t slash = Info.Path.find_last_of('/');
    const std::string name = slash == std::string::npos ? Info.Path : Info.Path.substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string() : slash == 0 ? "/" : Info.Path.substr(0, slash);
    QStringList l;
    l << Tr("ファイル名: %1").arg(FromBytes(name));
    l << Tr("フォルダ: %1").arg(FromBytes(folder));
    if (!Info.Date.empty()) l << (Info.DateTaken ? Tr("撮影日時: %1") : Tr("更新日時: %1")).arg(QString::fromStdString(Info.Date));
    if (Info.Width > 0 && Info.Height > 0) l << Tr("サイズ: %1 × %2 ピクセル").arg(Info.Width).arg(Info.Height);
    return l;
}

QImage TPreviewPopup::ImageOf(const TBitmap& Picture) {
    const int w = Picture.Width(), h = Picture.Height();
    if (Picture.Empty() || w <= 0 || h <= 0) return QImage();
    if (Picture.BitsPerPixel() == 24)
        return QImage(Picture.Bits(), w, h, static_cast<qsizetype>(Picture.RowBytes()), QImage::Format_BGR888).copy();
    if (Picture.BitsPerPixel() == 32)
        return QImage(Picture.Bits(), w, h, static_cast<qsizetype>(Picture.RowBytes()), QImage::Format_RGB32).copy();
    // Palette and 16-bit pictures, pixel by pixel (a preview is small).
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const TColor c = Picture.GetPixel(x, y);
            row[x] = qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
        }
    }
    return img;
}

void TPreviewPopup::SetContent(const QImage& Picture, const TPreviewInfo& Info) {
    FPicture = Picture;
    FLines = TextLines(Info);
    resize(sizeHint());
    update();
}

void TPreviewPopup::SetContent(const TBitmap& Picture, const TPreviewInfo& Info) { SetContent(ImageOf(Picture), Info); }

QSize TPreviewPopup::PictureSize() const {
    if (FPicture.isNull()) return QSize(0, 0);
    // Pixel for pixel on the screen: a 480-pixel picture on a screen of
    // ratio 2 takes 240 of the window's own pixels.
    const qreal dpr = std::max<qreal>(1.0, devicePixelRatioF());
    return QSize(static_cast<int>(std::ceil(FPicture.width() / dpr)), static_cast<int>(std::ceil(FPicture.height() / dpr)));
}

int TPreviewPopup::TextWidth() const {
    // As wide as the picture (or a little more under a narrow one); longer
    // lines are cut in the middle.
    return std::max(PictureSize().width(), kMinText);
}

QSize TPreviewPopup::sizeHint() const {
    const QSize pic = PictureSize();
    const QFontMetrics fm(font());
    const int textH = static_cast<int>(FLines.size()) * fm.height();
    int textW = 0;
    for (const QString& l : FLines) textW = std::max(textW, fm.horizontalAdvance(l));
    const int w = std::max(pic.width(), std::min(textW, TextWidth()));
    const int h = pic.height() + (pic.height() > 0 && textH > 0 ? kSpacing : 0) + textH;
    return QSize(w + 2 * kMargin, h + 2 * kMargin);
}

void TPreviewPopup::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor(0xFF, 0xFF, 0xF4));
    p.setPen(QColor(0x76, 0x76, 0x76));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    const QSize pic = PictureSize();
    int y = kMargin;
    if (!FPicture.isNull()) {
        QImage img = FPicture;
        img.setDevicePixelRatio(std::max<qreal>(1.0, devicePixelRatioF()));
        p.drawImage(QPointF((width() - pic.width()) / 2, y), img);
        y += pic.height() + kSpacing;
    }
    p.setPen(Qt::black);
    const QFontMetrics fm(font());
    const int textW = width() - 2 * kMargin;
    for (const QString& l : FLines) {
        p.drawText(QRect(kMargin, y, textW, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.elidedText(l, Qt::ElideMiddle, textW));
        y += fm.height();
    }
}

QPoint TPreviewPopup::Placement(const QRect& Window, const QRect& Available, const QSize& Popup, int Gap) {
    const int w = Popup.width(), h = Popup.height();
    // Along the side: lined up with the window, moved back onto the screen.
    auto clampX = [&](int x) { return std::max(Available.left(), std::min(x, Available.right() + 1 - w)); };
    auto clampY = [&](int y) { return std::max(Available.top(), std::min(y, Available.bottom() + 1 - h)); };
    const int right = Window.right() + 1 + Gap, left = Window.left() - Gap - w;
    const int below = Window.bottom() + 1 + Gap, above = Window.top() - Gap - h;
    if (right + w <= Available.right() + 1) return QPoint(right, clampY(Window.top()));
    if (left >= Available.left()) return QPoint(left, clampY(Window.top()));
    if (below + h <= Available.bottom() + 1) return QPoint(clampX(Window.left()), below);
    if (above >= Available.top()) return QPoint(clampX(Window.left()), above);
    // Nowhere beside it: on the side with more room, on the screen.
    const int roomRight = Available.right() - Window.right(), roomLeft = Window.left() - Available.left();
    return QPoint(clampX(roomRight >= roomLeft ? right : left), clampY(Window.top()));
}

}  // namespace lv
