/*
 * Measures and draws text on bitmaps with Qt, installed as the canvas text driver. Text bytes are
 * decoded as Shift_JIS when that code page is active, otherwise as UTF-8. A bitmap's rows are
 * wrapped in a QImage without copying, so QPainter writes straight into the bitmap. DrawText
 * splits the text into lines and tab pieces and lays out tab stops, then either reports the
 * bounding rectangle or paints each line aligned and clipped. Without a QGuiApplication the
 * driver's calls measure and draw nothing; DrawTextA installs the driver itself before using it.
 */
#include "TextDraw.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QStringDecoder>
#include <algorithm>
#include <vector>

#include "CodePage.h"

namespace lv {

namespace {

QString Decode(std::string_view Text) {
    // If Qt offers no Shift_JIS decoder, the bytes fall through to UTF-8 decoding.
    if (ActiveCodePage() == TCodePage::ShiftJis) {
        QStringDecoder dec("Shift_JIS");
        if (dec.isValid()) return dec.decode(QByteArrayView(Text.data(), static_cast<qsizetype>(Text.size())));
    }
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}

bool HaveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }

// The bitmap's rows as an image Qt can paint on, without copying them. Qt
// cannot paint on 1, 4 or 8-bit images: those bitmaps become 24-bit first.
QImage Wrap(TBitmap& B) {
    QImage::Format f = QImage::Format_Invalid;
    // 15, 16, 24 and 32-bit bitmaps map to a Qt format with the same byte layout; any other format
    // converts the bitmap itself to 24 bits in place.
    switch (B.PixelFormat()) {
        case pf15bit: f = QImage::Format_RGB555; break;
        case pf16bit: f = QImage::Format_RGB16; break;
        case pf32bit: f = QImage::Format_RGB32; break;
        case pf24bit: f = QImage::Format_BGR888; break;
        default:
            B.SetPixelFormat(pf24bit);
            f = QImage::Format_BGR888;
            break;
    }
    // An empty bitmap gives a null image, which every caller checks before painting.
    if (B.Empty()) return QImage();
    uint8_t* bits = B.ScanLine(0);  // unshares the pixels before we write
    // The QImage borrows the bitmap's memory, so it must not be used after the bitmap is resized,
    // reformatted or destroyed.
    return QImage(bits, B.Width(), B.Height(), static_cast<qsizetype>(B.RowBytes()), f);
}

QColor QColorOf(TColor C) { return QColor(GetRValue(C), GetGValue(C), GetBValue(C)); }

// One line of text split at its tabs.
struct TLine {
    std::vector<QString> Pieces;
};

// The result always holds at least one line with at least one piece: "" gives one empty piece, and
// "a\tb\r\nc" with tabs expanded gives ["a","b"] and ["c"]. A "\r\n" pair counts as one break, and
// in single-line mode breaks stay in the text as characters.
std::vector<TLine> SplitLines(const QString& S, bool SingleLine, bool ExpandTabs) {
    std::vector<TLine> lines(1);
    QString cur;
    auto endPiece = [&] {
        lines.back().Pieces.push_back(cur);
        cur.clear();
    };
    for (qsizetype i = 0; i < S.size(); ++i) {
        const QChar c = S[i];
        if (!SingleLine && (c == u'\r' || c == u'\n')) {
            if (c == u'\r' && i + 1 < S.size() && S[i + 1] == u'\n') ++i;
            endPiece();
            lines.emplace_back();
        } else if (ExpandTabs && c == u'\t') {
            endPiece();
        } else {
            cur += c;
        }
    }
    endPiece();
    return lines;
}

class TQtTextDriver : public TCanvasTextDriver {
public:
    // The width is the decoded text's advance and the height is one font line.
    TPoint TextExtent(const TFont& Font, std::string_view Text) override {
        if (!HaveGui()) return {};
        QFontMetrics fm(QFontOf(Font));
        return {fm.horizontalAdvance(Decode(Text)), fm.height()};
    }

    void TextOut(TBitmap& Target, const TFont& Font, int X, int Y, std::string_view Text) override {
        if (!HaveGui()) return;
        QImage img = Wrap(Target);
        if (img.isNull()) return;
        QPainter p(&img);
        QFont f = QFontOf(Font);
        p.setFont(f);
        p.setPen(QColorOf(Font.Color));
        // Qt draws from the baseline, so the ascent is added to make Y the top of the text.
        p.drawText(X, Y + QFontMetrics(f).ascent(), Decode(Text));
    }

    int DrawText(TBitmap& Target, const TFont& Font, std::string_view Text, TRect& R, uint32_t Format) override {
        if (!HaveGui()) return 0;
        const QFont f = QFontOf(Font);
        const QFontMetrics fm(f);
        const int lineH = fm.height();
        // A tab stop is every 8 average character widths, and never less than 8 pixels.
        const int tab = 8 * std::max(fm.averageCharWidth(), 1);
        const bool single = Format & DT_SINGLELINE;
        const std::vector<TLine> lines = SplitLines(Decode(Text), single, Format & DT_EXPANDTABS);

        // Lay every line out: pieces start at the tab stops after the
        // previous piece's end.
        std::vector<std::vector<int>> xs(lines.size());
        std::vector<int> widths(lines.size());
        for (size_t l = 0; l < lines.size(); ++l) {
            int x = 0;
            for (size_t k = 0; k < lines[l].Pieces.size(); ++k) {
                // Each piece after a tab moves to the next stop strictly past x. With tab 56, x 30
                // goes to 56 and x 56 goes to 112.
                if (k > 0) x = (x / tab + 1) * tab;
                xs[l].push_back(x);
                x += fm.horizontalAdvance(lines[l].Pieces[k]);
            }
            widths[l] = x;
        }
        const int height = lineH * static_cast<int>(lines.size());
        if (Format & DT_CALCRECT) {
            // max_element is safe here because SplitLines never returns an empty list.
            R.Right = R.Left + *std::max_element(widths.begin(), widths.end());
            R.Bottom = R.Top + height;
            return height;
        }
        int top = R.Top;
        // Vertical placement applies only to single lines. With R 40 high and lineH 16, top is
        // R.Top + 12.
        if (single && (Format & DT_VCENTER))
            top = R.Top + (R.Height() - lineH) / 2;
        else if (single && (Format & DT_BOTTOM))
            top = R.Bottom - lineH;

        QImage img = Wrap(Target);
        if (img.isNull()) return height;
        QPainter p(&img);
        p.setFont(f);
        p.setPen(QColorOf(Font.Color));
        if (!(Format & DT_NOCLIP)) p.setClipRect(QRect(R.Left, R.Top, R.Width(), R.Height()));
        for (size_t l = 0; l < lines.size(); ++l) {
            const int y = top + static_cast<int>(l) * lineH;
            // Painting stops at the first line below the image, or below R when clipping is on.
            if (y >= img.height() || (!(Format & DT_NOCLIP) && y >= R.Bottom)) break;
            int left = R.Left;
            if (Format & DT_CENTER)
                left = R.Left + (R.Width() - widths[l]) / 2;
            else if (Format & DT_RIGHT)
                left = R.Right - widths[l];
            for (size_t k = 0; k < lines[l].Pieces.size(); ++k)
                if (!lines[l].Pieces[k].isEmpty()) p.drawText(left + xs[l][k], y + fm.ascent(), lines[l].Pieces[k]);
        }
        // The full layout height is returned even when some lines were cut off.
        return height;
    }
};

}  // namespace

QFont QFontOf(const TFont& Font) {
    // An empty font name falls back to this family.
    QFont f(QString::fromUtf8(Font.Name.empty() ? "IPAPGothic" : Font.Name.c_str()));
    f.setBold(Font.Style & fsBold);
    f.setItalic(Font.Style & fsItalic);
    f.setUnderline(Font.Style & fsUnderline);
    f.setStrikeOut(Font.Style & fsStrikeOut);
    f.setStyleStrategy(QFont::PreferDefault);
    // A negative height is the character height and a positive one is the cell height; zero leaves
    // Qt's default size.
    if (Font.Height < 0) {
        // The character height: Qt's pixel size.
        f.setPixelSize(-Font.Height);
    } else if (Font.Height > 0) {
        // The cell height: the largest pixel size whose line fits in it.
        int px = Font.Height;
        f.setPixelSize(px);
        // The size shrinks one pixel at a time until the line height fits: if 16 gives a 19-pixel
        // line, 15 is tried next. Without a GUI the size stays unadjusted.
        if (HaveGui())
            while (px > 1 && QFontMetrics(f).height() > Font.Height) f.setPixelSize(--px);
    }
    return f;
}

void InstallTextDriver() {
    static TQtTextDriver driver;
    // A driver that is already installed is kept.
    if (!CanvasTextDriver()) SetCanvasTextDriver(&driver);
}

int DrawTextA(TCanvas& Canvas, std::string_view Text, TRect& R, uint32_t Format) {
    InstallTextDriver();
    return CanvasTextDriver()->DrawText(*Canvas.Bitmap(), Canvas.Font, Text, R, Format);
}

}  // namespace lv
