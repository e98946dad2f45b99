/*
 * Plays metafile records onto a framework bitmap through Qt. TMetafile keeps the raw bytes and
 * their parsed header. Draw makes the target bitmap 24-bit, copies it into a QImage, and lets
 * PlayMetafile drive a TQtMetaDevice, which turns each record's path, pen, brush, text or image
 * into QPainter calls. The pixels are then copied back and the bitmap is marked modified. Each
 * drawing call brackets its painter state with Begin and End (save and restore). The device caches
 * the last clip it built, and its Stopped answer turns true once its time budget has passed.
 */
#include "Metafile.h"

#include <QElapsedTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "SysUtils.h"

namespace lv {

namespace {

// Metafiles larger than this are not read (the biggest real ones, with
// embedded photos, stay well below).
constexpr int64_t MaxMetafileBytes = int64_t(256) << 20;

// Only the red, green and blue parts are taken; the colour is always opaque.
QColor ToQColor(TColor c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Each op uses points in order: Move and Line take one, Cubic takes three, Close takes none. The
// index advances even when points run short, so a short list skips ops instead of shifting later
// ones. For example, ops Move, Cubic with two points draw only the move.
QPainterPath ToQPath(const TMetaPath& P) {
    QPainterPath q;
    size_t i = 0;
    for (auto op : P.Ops) {
        switch (op) {
            case TMetaPath::TOp::Move:
                if (i < P.Pts.size()) q.moveTo(P.Pts[i].X, P.Pts[i].Y);
                ++i;
                break;
            case TMetaPath::TOp::Line:
                if (i < P.Pts.size()) q.lineTo(P.Pts[i].X, P.Pts[i].Y);
                ++i;
                break;
            case TMetaPath::TOp::Cubic:
                if (i + 3 <= P.Pts.size())
                    q.cubicTo(P.Pts[i].X, P.Pts[i].Y, P.Pts[i + 1].X, P.Pts[i + 1].Y, P.Pts[i + 2].X, P.Pts[i + 2].Y);
                i += 3;
                break;
            case TMetaPath::TOp::Close: q.closeSubpath(); break;
        }
    }
    return q;
}

QImage ToQImage(const TBitmap& B) {
    // Each colour is clamped to its alpha so that the premultiplied rule (colour at most alpha)
    // holds; for example blue 200 with alpha 128 becomes 128.
    if (B.PixelFormat() == pf32bit) {
        // Blue, green, red, alpha with the colours premultiplied.
        QImage img(B.Width(), B.Height(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < B.Height(); ++y) {
            const uint8_t* s = B.ScanLine(y);
            auto* d = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < B.Width(); ++x) {
                const int a = s[x * 4 + 3];
                d[x] = qRgba(std::min<int>(s[x * 4 + 2], a), std::min<int>(s[x * 4 + 1], a), std::min<int>(s[x * 4], a), a);
            }
        }
        return img;
    }
    // Any other format is read as three bytes per pixel, blue first, into opaque pixels.
    QImage img(B.Width(), B.Height(), QImage::Format_RGB32);
    for (int y = 0; y < B.Height(); ++y) {
        const uint8_t* s = B.ScanLine(y);
        auto* d = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < B.Width(); ++x) d[x] = qRgb(s[x * 3 + 2], s[x * 3 + 1], s[x * 3]);
    }
    return img;
}

// Draws into a picture through Qt's painter.
class TQtMetaDevice : public TMetaDevice {
public:
    explicit TQtMetaDevice(QPainter& P) : FPainter(P) { FClock.start(); }

    // A picture that takes longer than this to draw is shown as far as it got.
    static constexpr qint64 BudgetMs = 5000;
    // The clock runs from the device's construction, so the budget covers the whole picture, not
    // one record.
    bool Stopped() override { return FClock.elapsed() > BudgetMs; }

    void FillPath(const TMetaPath& Path, const TMetaBrush& Brush, const TMetaDrawState& State) override {
        if (!Begin(State)) return;
        QPainterPath q = ToQPath(Path);
        // The path's fill rule follows the draw state: winding or odd-even.
        q.setFillRule(State.Winding ? Qt::WindingFill : Qt::OddEvenFill);
        switch (Brush.Style) {
            case TMetaBrush::TStyle::Null: break;
            case TMetaBrush::TStyle::Solid: FPainter.fillPath(q, QBrush(PenColor(Brush.Color, State))); break;
            case TMetaBrush::TStyle::Hatched: {
                // The gaps of a hatch show the background colour unless the
                // background is transparent.
                if (State.OpaqueBk) FPainter.fillPath(q, QBrush(ToQColor(State.BkColor)));
                static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                         Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
                // A hatch index outside 0..5 falls back to a solid fill in the brush colour.
                const Qt::BrushStyle st = Brush.Hatch >= 0 && Brush.Hatch < 6 ? hatches[Brush.Hatch] : Qt::SolidPattern;
                FPainter.fillPath(q, QBrush(PenColor(Brush.Color, State), st));
                break;
            }
            case TMetaBrush::TStyle::Pattern:
                // A pattern brush without a bitmap draws nothing.
                if (Brush.Pattern) FPainter.fillPath(q, QBrush(ToQImage(*Brush.Pattern)));
                break;
        }
        End();
    }

    void StrokePath(const TMetaPath& Path, const TMetaPen& Pen, const TMetaDrawState& State) override {
        // The early returns come before Begin, so there is no unmatched save; a failed Begin has
        // already restored.
        if (Pen.Null || Path.Empty() || !Begin(State)) return;
        QPen pen(PenColor(Pen.Color, State));
        pen.setWidthF(Pen.Width);
        // Style codes 1 to 4 pick the dash patterns; any other code draws a solid line.
        switch (Pen.Style) {
            case 1: pen.setStyle(Qt::DashLine); break;
            case 2: pen.setStyle(Qt::DotLine); break;
            case 3: pen.setStyle(Qt::DashDotLine); break;
            case 4: pen.setStyle(Qt::DashDotDotLine); break;
            default: pen.setStyle(Qt::SolidLine); break;
        }
        // Cap code 1 is square and 2 is flat; join code 1 is bevel and 2 is miter. Anything else
        // is round.
        pen.setCapStyle(Pen.Cap == 1 ? Qt::SquareCap : Pen.Cap == 2 ? Qt::FlatCap : Qt::RoundCap);
        pen.setJoinStyle(Pen.Join == 1 ? Qt::BevelJoin : Pen.Join == 2 ? Qt::MiterJoin : Qt::RoundJoin);
        pen.setMiterLimit(Pen.MiterLimit);
        FPainter.strokePath(ToQPath(Path), pen);
        End();
    }

    void DrawText(const TMetaText& T, const TMetaDrawState& State) override {
        if (!Begin(State)) return;
        // The clip to the text's four corner points is intersected with any clip already set, and
        // it is undone by the restore in End.
        if (T.HasRect && T.ClipToRect) {
            TMetaPath r;
            r.Ops = {TMetaPath::TOp::Move, TMetaPath::TOp::Line, TMetaPath::TOp::Line, TMetaPath::TOp::Line,
                     TMetaPath::TOp::Close};
            r.Pts = {T.Rect[0], T.Rect[1], T.Rect[2], T.Rect[3]};
            FPainter.setClipPath(ToQPath(r), FPainter.hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
        }
        if (T.HasRect && T.Opaque) {
            QPainterPath r;
            r.moveTo(T.Rect[0].X, T.Rect[0].Y);
            for (int k = 1; k < 4; ++k) r.lineTo(T.Rect[k].X, T.Rect[k].Y);
            r.closeSubpath();
            FPainter.fillPath(r, ToQColor(T.BkColor));
        }
        QFont font;
        if (!T.Font.FaceUtf8.empty()) font.setFamily(QString::fromUtf8(T.Font.FaceUtf8.c_str()));
        // The pixel size is rounded and is at least 1, so a height of 0.4 gives 1. A weight of
        // zero or below means 400; any other weight is clamped to 1..1000.
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(T.Font.Height))));
        font.setWeight(static_cast<QFont::Weight>(T.Font.Weight <= 0 ? 400 : std::clamp(T.Font.Weight, 1, 1000)));
        font.setItalic(T.Font.Italic);
        font.setUnderline(T.Font.Underline);
        font.setStrikeOut(T.Font.StrikeOut);
        FPainter.setFont(font);
        const QFontMetricsF fm(font);
        const QString s = QString::fromUtf16(T.Chars.data(), static_cast<qsizetype>(T.Chars.size()));
        double width = 0;
        // Given advances fix the run's width as their sum; otherwise the font measures it.
        if (!T.Advances.empty()) {
            for (double a : T.Advances) width += a;
        } else {
            width = fm.horizontalAdvance(s);
        }
        double x0 = 0;
        // Bits 2 and 4 of Align both set centre the text: a width of 100 gives x0 = -50. Bit 2
        // alone ends the text at the origin, and otherwise it starts there. Vertically, bits 8 and
        // 16 both set put the baseline at the origin, bit 8 alone puts the bottom there, and
        // otherwise the top.
        if ((T.Align & 6) == 6) x0 = -width / 2;
        else if (T.Align & 2) x0 = -width;
        double base = fm.ascent();  // TA_TOP
        if ((T.Align & 24) == 24) base = 0;
        else if (T.Align & 8) base = -fm.descent();
        FPainter.translate(T.Origin.X, T.Origin.Y);
        // The angle is negated because Qt turns clockwise with y pointing down, so a positive
        // angle tilts the text counter-clockwise on screen.
        FPainter.rotate(-T.Font.Angle);
        // With no rectangle, an opaque background covers the text's own box, from the ascent above
        // the baseline to the descent below it.
        if (T.Opaque && !T.HasRect)
            FPainter.fillRect(QRectF(x0, base - fm.ascent(), width, fm.ascent() + fm.descent()), ToQColor(T.BkColor));
        FPainter.setPen(ToQColor(T.Color));
        if (T.Advances.empty()) {
            FPainter.drawText(QPointF(x0, base), s);
        } else {
            double x = x0;
            // Each unit is placed at its own advance. A surrogate pair is drawn as one glyph, and
            // the advances of both halves are added after it.
            for (size_t k = 0; k < T.Chars.size(); ++k) {
                QString one(QChar(T.Chars[k]));
                const bool pair = QChar::isHighSurrogate(T.Chars[k]) && k + 1 < T.Chars.size() &&
                                  QChar::isLowSurrogate(T.Chars[k + 1]);
                if (pair) one += QChar(T.Chars[k + 1]);
                FPainter.drawText(QPointF(x, base), one);
                x += T.Advances[k];
                if (pair) {
                    ++k;
                    x += T.Advances[k];
                }
            }
        }
        End();
    }

    void DrawImage(const TBitmap& Image, const TRect& Src, TMetaPt P0, TMetaPt P1, TMetaPt P2, uint32_t Rop,
                   const TMetaDrawState& State) override {
        if (Src.IsEmpty() || !Begin(State)) return;
        QImage img = ToQImage(Image).copy(Src.Left, Src.Top, Src.Width(), Src.Height());
        const double sw = Src.Width(), sh = Src.Height();
        // This maps the source's x axis onto P0 to P1 and its y axis onto P0 to P2, per source
        // pixel. For example, Src 100×50 with P0 (10,10), P1 (210,10) and P2 (10,60) gives scale 2
        // in x, 1 in y, and a shift of (10,10). It is combined with the current transform.
        const QTransform t((P1.X - P0.X) / sw, (P1.Y - P0.Y) / sw, (P2.X - P0.X) / sh, (P2.Y - P0.Y) / sh, P0.X, P0.Y);
        FPainter.setTransform(t, true);
        FPainter.setRenderHint(QPainter::SmoothPixmapTransform);
        // A code whose top byte is 0xAB carries an opacity in bits 16 to 23; for example 0x80
        // gives about 0.5.
        if ((Rop & 0xFF000000u) == 0xAB000000u) FPainter.setOpacity(((Rop >> 16) & 0xFF) / 255.0);
        // Only these four codes change the composition mode; any other code draws with the mode
        // already set.
        switch (Rop) {
            case 0x008800C6: FPainter.setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;
            case 0x00EE0086: FPainter.setCompositionMode(QPainter::RasterOp_SourceOrDestination); break;
            case 0x00660046: FPainter.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
            case 0x00330008: FPainter.setCompositionMode(QPainter::RasterOp_NotSource); break;
            default: break;
        }
        FPainter.drawImage(QPointF(0, 0), img);
        End();
    }

private:
    // Sets clip and raster operation; false when nothing is to be drawn.
    bool Begin(const TMetaDrawState& State) {
        // Each true return leaves one save for End to restore. On the no-op code the save is
        // undone at once, and the caller skips End.
        FPainter.save();
        if (State.Rop2 == 11) {  // R2_NOP
            FPainter.restore();
            return false;
        }
        // Only these five codes change the composition mode; other codes paint normally, apart
        // from PenColor's black and white.
        switch (State.Rop2) {
            case 7: FPainter.setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;
            case 6: FPainter.setCompositionMode(QPainter::RasterOp_NotDestination); break;
            case 9: FPainter.setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;
            case 15: FPainter.setCompositionMode(QPainter::RasterOp_SourceOrDestination); break;
            case 4: FPainter.setCompositionMode(QPainter::RasterOp_NotSource); break;
            default: break;
        }
        if (State.Clip && !State.Clip->empty()) {
            // The clip is rebuilt only when the steps differ, by value, from the last ones, so
            // records sharing a clip reuse one path.
            if (!FClipValid || FClipSteps != *State.Clip) {
                FClipSteps = *State.Clip;
                FClip = BuildClip(FClipSteps, FClipAll);
                FClipValid = true;
            }
            // Within the output rectangle the painter was given.
            if (!FClipAll) FPainter.setClipPath(FClip, Qt::IntersectClip);
        }
        return true;
    }
    void End() { FPainter.restore(); }

    QColor PenColor(TColor c, const TMetaDrawState& State) const {
        if (State.Rop2 == 1) return Qt::black;   // R2_BLACK
        if (State.Rop2 == 16) return Qt::white;  // R2_WHITE
        return ToQColor(c);
    }

    // Folds the steps, starting from no limit (All true). Mode 5 replaces the clip, and an empty
    // shape lifts the limit again. Mode 1 intersects and mode 2 unites; uniting does nothing while
    // there is no limit. Mode 3 keeps the symmetric difference and mode 4 subtracts. Unknown modes
    // are passed over. Here "everything" is the device rectangle grown by one pixel on each side,
    // so its edge cuts nothing.
    QPainterPath BuildClip(const std::vector<TMetaClipStep>& Steps, bool& All) const {
        const QRectF dev = FPainter.device() ? QRectF(0, 0, FPainter.device()->width(), FPainter.device()->height())
                                             : QRectF();
        QPainterPath everything;
        everything.addRect(dev.adjusted(-1, -1, 1, 1));
        QPainterPath clip;
        All = true;
        for (const auto& st : Steps) {
            QPainterPath shape = ToQPath(st.Shape);
            shape.setFillRule(Qt::WindingFill);
            switch (st.Mode) {
                case 5:
                    if (st.Shape.Empty()) {
                        All = true;
                    } else {
                        clip = shape;
                        All = false;
                    }
                    break;
                case 1:
                    clip = All ? shape : clip.intersected(shape);
                    All = false;
                    break;
                case 2:
                    if (!All) clip = clip.united(shape);
                    break;
                case 3:
                    // The symmetric difference is built as (current minus shape) united with
                    // (shape minus current).
                    clip = (All ? everything : clip).subtracted(shape).united(shape.subtracted(All ? everything : clip));
                    All = false;
                    break;
                case 4:
                    clip = (All ? everything : clip).subtracted(shape);
                    All = false;
                    break;
                default: break;
            }
        }
        return clip;
    }

    QPainter& FPainter;
    QElapsedTimer FClock;
    // The cache: whether FClip is built, whether it means no limit, and the steps it was built
    // from.
    bool FClipValid = false;
    bool FClipAll = true;
    std::vector<TMetaClipStep> FClipSteps;
    QPainterPath FClip;
};

}  // namespace

void TMetafile::LoadFromStream(TStream& Stream) {
    // Reads from the current position to the end. Nothing, or more than MaxMetafileBytes, is
    // rejected before anything is allocated.
    const int64_t n = Stream.Size() - Stream.Position();
    if (n <= 0 || n > MaxMetafileBytes) throw EInvalidGraphic("Invalid metafile");
    std::vector<uint8_t> data(static_cast<size_t>(n));
    Stream.ReadBuffer(data.data(), n);
    // The header is parsed before FData is replaced, so if ReadMetaHeader throws, the earlier
    // picture is kept.
    FHeader = ReadMetaHeader(data.data(), data.size());
    FData = std::move(data);
    Changed(this);
}

void TMetafile::SaveToStream(TStream& Stream) {
    // An empty picture writes nothing.
    if (!FData.empty()) Stream.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMetafile::Draw(TCanvas& ACanvas, const TRect& R) {
    TBitmap* target = ACanvas.Bitmap();
    // With no bitmap, an empty bitmap, no data or an empty rectangle, nothing happens.
    if (!target || target->Empty() || FData.empty() || R.IsEmpty()) return;
    // A 24-bit target makes ToQImage take its three-byte path and matches the three-byte copy back
    // below.
    if (target->PixelFormat() != pf24bit) target->SetPixelFormat(pf24bit);
    QImage img = ToQImage(*target);
    {
        QPainter painter(&img);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        // The clip keeps every record inside R.
        painter.setClipRect(QRect(R.Left, R.Top, R.Width(), R.Height()));
        TQtMetaDevice device(painter);
        PlayMetafile(FData.data(), FData.size(), FHeader, device, R.Left, R.Top, R.Width(), R.Height());
    }
    // The whole image is copied back as blue, green, red bytes, and any alpha is dropped.
    for (int y = 0; y < target->Height(); ++y) {
        const auto* s = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        uint8_t* d = target->ScanLine(y);
        for (int x = 0; x < target->Width(); ++x) {
            d[x * 3] = static_cast<uint8_t>(qBlue(s[x]));
            d[x * 3 + 1] = static_cast<uint8_t>(qGreen(s[x]));
            d[x * 3 + 2] = static_cast<uint8_t>(qRed(s[x]));
        }
    }
    target->Modify();
}

void DrawMetafile(const std::string& FileName, TBitmap& Bitmap, TColor BKColor) {
    TMetafile mf;
    mf.LoadFromFile(FileName);
    // The bitmap takes the metafile's own size and is filled with BKColor before the records are
    // played over it.
    Bitmap.NewImage(mf.Width(), mf.Height(), pf24bit);
    Bitmap.Canvas().Brush.Color = BKColor;
    Bitmap.Canvas().FillRect(Rect(0, 0, mf.Width(), mf.Height()));
    Bitmap.Canvas().Draw(0, 0, mf);
}

}  // namespace lv
