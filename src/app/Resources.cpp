/*
 * Draws the program's glyphs and icons in code with QPainter instead of loading image files. Each
 * named glyph pairs a painting function with Draw, which renders it at scales 1 and 2 into one
 * QIcon. MenuImage maps indexes to these glyphs, and the window icon gathers the landscape at 16,
 * 32 and 48 pixels.
 */
#include "Resources.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cmath>

namespace lv {

namespace {

// Each image comes at twice its size too, which Qt takes on a screen of
// device pixel ratio 2, so glyphs stay sharp there.
template <typename Paint>
QIcon Draw(int size, Paint paint) {
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pm(size * scale, size * scale);
        // With ratio 2 the painter works in logical units, so paint draws in the same size-by-size
        // coordinates at both scales.
        pm.setDevicePixelRatio(scale);
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            paint(p, size);
        }
        icon.addPixmap(pm);
    }
    // The disabled look of a glyph is made by Qt.
    return icon;
}

void Gear(QPainter& p, int s) {
    const double c = s / 2.0, r1 = s * 0.45, r2 = s * 0.32;
    QPainterPath path;
    // Sixteen points alternate between the outer and inner radius every 22.5 degrees, giving eight
    // teeth; at size 16 the radii are 7.2 and 5.12.
    for (int i = 0; i < 16; ++i) {
        const double a = i * M_PI / 8;
        const double r = (i % 2 == 0) ? r1 : r2;
        const QPointF pt(c + r * std::cos(a), c + r * std::sin(a));
        if (i == 0) path.moveTo(pt);
        else path.lineTo(pt);
    }
    path.closeSubpath();
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(120, 120, 130));
    p.drawPath(path);
    p.setBrush(QColor(235, 235, 235));
    p.drawEllipse(QPointF(c, c), s * 0.14, s * 0.14);
}

void StopMark(QPainter& p, int s) {
    p.setPen(QPen(QColor(120, 0, 0), 1));
    p.setBrush(QColor(210, 40, 40));
    p.drawRoundedRect(QRectF(s * 0.18, s * 0.18, s * 0.64, s * 0.64), 2, 2);
}

void ExitMark(QPainter& p, int s) {
    p.setPen(QPen(QColor(40, 40, 40), s * 0.14, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.25, s * 0.25), QPointF(s * 0.75, s * 0.75));
    p.drawLine(QPointF(s * 0.75, s * 0.25), QPointF(s * 0.25, s * 0.75));
}

// A framed landscape: the program's own picture.
void Landscape(QPainter& p, int s) {
    p.setPen(QPen(QColor(40, 60, 110), std::max(1.0, s / 16.0)));
    p.setBrush(QColor(150, 200, 250));
    p.drawRect(QRectF(s * 0.06, s * 0.14, s * 0.88, s * 0.72));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 210, 60));
    p.drawEllipse(QPointF(s * 0.7, s * 0.36), s * 0.1, s * 0.1);
    QPainterPath hill;
    hill.moveTo(s * 0.1, s * 0.82);
    hill.lineTo(s * 0.38, s * 0.42);
    hill.lineTo(s * 0.58, s * 0.66);
    hill.lineTo(s * 0.72, s * 0.54);
    hill.lineTo(s * 0.9, s * 0.82);
    hill.closeSubpath();
    p.setBrush(QColor(60, 140, 70));
    p.drawPath(hill);
}

}  // namespace

QIcon GlyphSettings() { return Draw(16, Gear); }
QIcon GlyphStop() { return Draw(16, StopMark); }
QIcon GlyphExit() { return Draw(16, ExitMark); }

QIcon MenuImage(int Index) {
    switch (Index) {
        case 0: return GlyphExit();
        case 1: return GlyphSettings();
        // Any index other than 0 and 1 gives the landscape, negative ones included.
        default: return Draw(16, Landscape);
    }
}

QIcon WindowIcon() {
    QIcon icon;
    // Each size is taken from a landscape drawn at that size, not scaled from another.
    for (int s : {16, 32, 48}) icon.addPixmap(Draw(s, Landscape).pixmap(s, s));
    return icon;
}

QIcon ApplicationIcon() { return WindowIcon(); }

void PaintApplicationIcon(QPainter& P, int Size) { Landscape(P, Size); }

}  // namespace lv
