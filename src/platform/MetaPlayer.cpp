// The metafile record player: the mapping from logical units to output
// pixels, objects, shapes, text and pictures handed to the device, and the
// walk over the records.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "MetaPlayerInternal.h"
#include "SysUtils.h"

namespace lv {

// Both vectors grow together, so the rule of one point per Move or Line, three per Cubic and none
// per Close still holds. The figures of Other stay separate when it begins with a Move.
void TMetaPath::Append(const TMetaPath& Other) {
    Ops.insert(Ops.end(), Other.Ops.begin(), Other.Ops.end());
    Pts.insert(Pts.end(), Other.Pts.begin(), Other.Pts.end());
}

namespace metaplay {

// ---------------------------------------------------------------------------
// Player

void TPlayer::Setup(double L, double T, double W, double H) {
    // The reference device's pixels per mm fall back to 96/25.4 (about 3.78) when the header gives
    // a zero or negative size. The frame, in 0.01 mm, is mapped onto the output. Example: a frame
    // from 0 to 10000 is 100 mm, so fx1 = 378; with W = 756 this gives sx = 2 and an x offset of
    // L.
    if (FHeader.Kind == TMetaKind::Emf) {
        FEmf = true;
        const double mmx = FHeader.DeviceMmX > 0 && FHeader.DevicePxX > 0 ? FHeader.DevicePxX / double(FHeader.DeviceMmX)
                                                                          : 96 / 25.4;
        const double mmy = FHeader.DeviceMmY > 0 && FHeader.DevicePxY > 0 ? FHeader.DevicePxY / double(FHeader.DeviceMmY)
                                                                          : 96 / 25.4;
        FDevPxPerMmX = mmx;
        FDevPxPerMmY = mmy;
        // The frame (0.01 mm) in reference device pixels maps onto the output.
        const double fx0 = FHeader.FrameLeft * mmx / 100, fx1 = FHeader.FrameRight * mmx / 100;
        const double fy0 = FHeader.FrameTop * mmy / 100, fy1 = FHeader.FrameBottom * mmy / 100;
        // A frame of zero width or height keeps a scale of 1 so there is no division by zero.
        const double sx = fx1 != fx0 ? W / (fx1 - fx0) : 1;
        const double sy = fy1 != fy0 ? H / (fy1 - fy0) : 1;
        FBase = TXf{sx, 0, 0, sy, L - fx0 * sx, T - fy0 * sy};
        // The table has at least one slot and at most MaxObjects. EmfObject grows it later when a
        // record names a higher index.
        FObjects.resize(std::min<size_t>(std::max(FHeader.Objects, 1), MaxObjects));
    } else {
        // A WMF plays in an anisotropic mapping from its bounds to the output.
        S.MapMode = 8;
        S.WinOrgX = FHeader.BoundsLeft;
        S.WinOrgY = FHeader.BoundsTop;
        S.WinExtX = FHeader.BoundsRight - FHeader.BoundsLeft;
        S.WinExtY = FHeader.BoundsBottom - FHeader.BoundsTop;
        // A bounds box of zero width or height would make PageToDevice divide by zero, so the
        // extent becomes 1 instead.
        if (S.WinExtX == 0) S.WinExtX = 1;
        if (S.WinExtY == 0) S.WinExtY = 1;
        S.VpOrgX = L;
        S.VpOrgY = T;
        S.VpExtX = W;
        S.VpExtY = H;
        // WMF objects take the first free slot of this fixed table. With zero slots, NewWmfObject
        // finds none and every created object is dropped.
        FObjects.resize(static_cast<size_t>(FHeader.Objects));
    }
    // Pen and brush start as their types' defaults before any record selects another.
    S.Pen = TLogPen{};
    S.Brush = TLogBrush{};
}

// The fixed metric modes scale by the device's pixels per mm and negate y, so logical y grows
// upward. Example: HIMETRIC at 3.78 px/mm gives sx = 0.0378. Modes 7 and 8 scale viewport extent
// over window extent. Any other mode keeps a scale of 1.
TXf TPlayer::PageToDevice() const {
    double sx = 1, sy = 1;
    const double mmx = FDevPxPerMmX, mmy = FDevPxPerMmY;
    switch (S.MapMode) {
        case 2: sx = 0.1 * mmx, sy = -0.1 * mmy; break;           // LOMETRIC
        case 3: sx = 0.01 * mmx, sy = -0.01 * mmy; break;         // HIMETRIC
        case 4: sx = 0.254 * mmx, sy = -0.254 * mmy; break;       // LOENGLISH
        case 5: sx = 0.0254 * mmx, sy = -0.0254 * mmy; break;     // HIENGLISH
        case 6: sx = 25.4 / 1440 * mmx, sy = -25.4 / 1440 * mmy; break;  // TWIPS
        case 7:
        case 8:
            sx = S.VpExtX / S.WinExtX;
            sy = S.VpExtY / S.WinExtY;
            if (S.MapMode == 7) {
                // Mode 7 keeps the aspect ratio by using the smaller magnitude on both axes while
                // keeping each sign. Example: extents 200x100 over 100x100 give 2 and 1, so both
                // become 1.
                const double m = std::min(std::fabs(sx), std::fabs(sy));
                sx = std::copysign(m, sx);
                sy = std::copysign(m, sy);
            }
            break;
        default: break;
    }
    // The translation puts the window origin on the viewport origin: out = VpOrg + (in - WinOrg) *
    // scale.
    return TXf{sx, 0, 0, sy, S.VpOrgX - S.WinOrgX * sx, S.VpOrgY - S.WinOrgY * sy};
}

// Both an index out of range and a freed slot give null, so callers need only one check.
TGdiObject* TPlayer::Obj(uint32_t Index) {
    if (Index >= FObjects.size()) return nullptr;
    TGdiObject* o = &FObjects[Index];
    return o->Kind == TGdiObject::TKind::Free ? nullptr : o;
}

// The lowest free slot is chosen, so indexes are reused after Delete.
TGdiObject* TPlayer::NewWmfObject() {
    for (auto& o : FObjects)
        if (o.Kind == TGdiObject::TKind::Free) return &o;
    return nullptr;  // the table is full: the object is dropped, as GDI does
}

// Index 0 and indexes at or above MaxObjects are refused, which bounds the resize against a huge
// index in the file. Redefining an index replaces the old object with a fresh one.
TGdiObject* TPlayer::EmfObject(uint32_t Index) {
    if (Index == 0 || Index >= MaxObjects) return nullptr;
    if (Index >= FObjects.size()) FObjects.resize(Index + 1);
    FObjects[Index] = TGdiObject{};
    return &FObjects[Index];
}

// In an EMF, an index with the high bit set names a stock object. Its low bits choose a fixed
// brush, pen, font or palette, and unlisted values do nothing. Other indexes copy the object's
// value into the state, so deleting the object later does not change what is selected.
void TPlayer::Select(uint32_t Index) {
    if (FEmf && (Index & 0x80000000u)) {
        // Stock objects.
        switch (Index & 0x7FFFFFFF) {
            case 0: S.Brush = {TMetaBrush::TStyle::Solid, clWhite, 0, nullptr}; break;
            case 1: S.Brush = {TMetaBrush::TStyle::Solid, 0xC0C0C0, 0, nullptr}; break;
            case 2: S.Brush = {TMetaBrush::TStyle::Solid, 0x808080, 0, nullptr}; break;
            case 3: S.Brush = {TMetaBrush::TStyle::Solid, 0x404040, 0, nullptr}; break;
            case 4: S.Brush = {TMetaBrush::TStyle::Solid, clBlack, 0, nullptr}; break;
            case 5: S.Brush = {TMetaBrush::TStyle::Null, clBlack, 0, nullptr}; break;
            case 6: S.Pen = {0, 0, clWhite}; break;
            case 7: S.Pen = {0, 0, clBlack}; break;
            case 8: S.Pen = {5, 0, clBlack}; break;
            case 10:
            case 11:
            case 12:
            case 13:
            case 14:
            case 16:
            case 17: S.Font = TLogFont{}; break;
            case 15: S.Palette.clear(); break;
            default: break;
        }
        return;
    }
    TGdiObject* o = Obj(Index);
    if (!o) return;
    switch (o->Kind) {
        case TGdiObject::TKind::Pen: S.Pen = o->Pen; break;
        case TGdiObject::TKind::Brush: S.Brush = o->Brush; break;
        case TGdiObject::TKind::Font: S.Font = o->Font; break;
        case TGdiObject::TKind::Palette: S.Palette = o->Palette; break;
        // The region's points are taken in pairs as opposite corners of boxes; a trailing odd
        // point is ignored. All the boxes become one COPY step that replaces every earlier clip
        // step.
        case TGdiObject::TKind::Region:
            // Selecting a region sets the clip to it.
            S.Clip.clear();
            {
                TMetaPath p;
                const auto& pts = o->Region.Pts;
                for (size_t k = 0; k + 1 < pts.size(); k += 2) {
                    std::vector<TMetaPt> box = {pts[k], {pts[k + 1].X, pts[k].Y}, pts[k + 1], {pts[k].X, pts[k + 1].Y}};
                    AddPoly(p, box, true);
                }
                S.Clip.push_back({5, p});
            }
            break;
        default: break;
    }
}

// Clearing the slot frees it for reuse; indexes out of range are ignored.
void TPlayer::Delete(uint32_t Index) {
    if (Index < FObjects.size()) FObjects[Index] = TGdiObject{};
}

// A high byte of 0x01 marks a palette index held in the low 16 bits. An index past the palette's
// end gives black; for example, 0x01000003 with two entries is black. Any other value keeps only
// its low 24 bits.
TColor TPlayer::Resolve(TColor c) const {
    if ((static_cast<uint32_t>(c) >> 24) == 0x01) {
        const size_t i = static_cast<uint32_t>(c) & 0xFFFF;
        return i < S.Palette.size() ? S.Palette[i] : clBlack;
    }
    return c & 0xFFFFFF;
}

// Style value 5 is the null pen, as in Emit. The width is scaled to output pixels and clamped to
// 1..4096, and NaN or infinity becomes 1, so a width of 0 draws 1 pixel wide. Cap and join come
// from bits 8-11 and 12-15; unknown values become 0.
TMetaPen TPlayer::OutPen() const {
    TMetaPen p;
    const int style = S.Pen.Style & 0x0F;
    p.Null = style == 5;
    p.Style = style;
    p.Color = Resolve(S.Pen.Color);
    const double w = S.Pen.Width * LinearScale();
    p.Width = std::isfinite(w) ? std::clamp(w, 1.0, 4096.0) : 1.0;
    const int cap = (S.Pen.Style >> 8) & 0x0F, join = (S.Pen.Style >> 12) & 0x0F;
    p.Cap = cap == 1 ? 1 : cap == 2 ? 2 : 0;
    p.Join = join == 1 ? 1 : join == 2 ? 2 : 0;
    p.MiterLimit = S.MiterLimit;
    return p;
}

// A pattern brush without a picture falls back to a solid fill in the brush's color.
TMetaBrush TPlayer::OutBrush(const TLogBrush& b) const {
    TMetaBrush r;
    r.Style = b.Style;
    r.Color = Resolve(b.Color);
    r.Hatch = b.Hatch;
    r.Pattern = b.Pattern;
    if (r.Style == TMetaBrush::TStyle::Pattern && !r.Pattern) r.Style = TMetaBrush::TStyle::Solid;
    return r;
}

// Clip points at the live S.Clip, so the device sees the clip as it is at the moment of the call.
TMetaDrawState TPlayer::DrawState() const {
    TMetaDrawState d;
    d.Clip = &S.Clip;
    d.Rop2 = S.Rop2;
    d.Winding = S.Winding;
    d.OpaqueBk = S.OpaqueBk;
    d.BkColor = Resolve(S.BkColor);
    return d;
}

// Between path brackets, shapes are collected into FPath and not drawn. Otherwise the fill comes
// first so the outline lies on top, and the stroke is skipped for the null pen style.
void TPlayer::Emit(const TMetaPath& P, bool Fill, bool Stroke) {
    if (P.Empty()) return;
    if (FInPath) {
        FPath.Append(P);
        return;
    }
    if (Fill) FillWith(P, S.Brush);
    if (Stroke && (S.Pen.Style & 0x0F) != 5) FDevice.StrokePath(P, OutPen(), DrawState());
}

// A null brush or an empty path draws nothing.
void TPlayer::FillWith(const TMetaPath& P, const TLogBrush& B) {
    if (B.Style == TMetaBrush::TStyle::Null || P.Empty()) return;
    FDevice.FillPath(P, OutBrush(B), DrawState());
}

// Example: four points with Close give Move, Line, Line, Line, Close and four points.
void TPlayer::AddPoly(TMetaPath& P, const std::vector<TMetaPt>& Out, bool Close) {
    if (Out.empty()) return;
    P.Ops.push_back(TMetaPath::TOp::Move);
    P.Pts.push_back(Out[0]);
    for (size_t k = 1; k < Out.size(); ++k) {
        P.Ops.push_back(TMetaPath::TOp::Line);
        P.Pts.push_back(Out[k]);
    }
    if (Close) P.Ops.push_back(TMetaPath::TOp::Close);
}

// A single point draws nothing. A closed shape is filled and stroked; an open one is only stroked.
void TPlayer::Shape(const std::vector<TMetaPt>& Pts, bool Closed) {
    if (Pts.size() < 2) return;
    std::vector<TMetaPt> o;
    o.reserve(Pts.size());
    for (const auto& p : Pts) o.push_back(Out(p.X, p.Y));
    TMetaPath path;
    AddPoly(path, o, Closed);
    Emit(path, Closed, true);
}

// From the current position, all points are taken in threes. Otherwise the first point is the
// start. Leftover points that do not make a full triple are ignored. Example: seven points not
// from the current position give a move and two cubics.
void TPlayer::PolyBezier(const std::vector<TMetaPt>& Pts, bool FromCurrent) {
    TMetaPath path;
    size_t k = 0;
    if (FromCurrent) {
        path.Ops.push_back(TMetaPath::TOp::Move);
        path.Pts.push_back(Out(S.CurX, S.CurY));
    } else {
        if (Pts.empty()) return;
        path.Ops.push_back(TMetaPath::TOp::Move);
        path.Pts.push_back(Out(Pts[0].X, Pts[0].Y));
        k = 1;
    }
    for (; k + 3 <= Pts.size(); k += 3) {
        path.Ops.push_back(TMetaPath::TOp::Cubic);
        for (int j = 0; j < 3; ++j) path.Pts.push_back(Out(Pts[k + j].X, Pts[k + j].Y));
    }
    // The current position moves only when drawing from it, and only when at least one curve was
    // taken.
    if (FromCurrent && k > 0) {
        S.CurX = Pts[k - 1].X;
        S.CurY = Pts[k - 1].Y;
    }
    // A lone Move means no curve was added.
    if (path.Ops.size() < 2) return;
    // Dropping the leading Move joins the curve to the last open figure of FPath.
    if (FInPath && FromCurrent && !FPath.Empty() && FPath.Ops.back() != TMetaPath::TOp::Close) {
        // Continue the open figure instead of starting a new one.
        path.Ops.erase(path.Ops.begin());
        path.Pts.erase(path.Pts.begin());
    }
    Emit(path, false, true);
}

// The current position moves to the last point even inside a path bracket, so later ...To records
// start there.
void TPlayer::PolylineTo(const std::vector<TMetaPt>& Pts) {
    if (Pts.empty()) return;
    TMetaPath path;
    const bool cont = FInPath && !FPath.Empty() && FPath.Ops.back() != TMetaPath::TOp::Close;
    if (!cont) {
        path.Ops.push_back(TMetaPath::TOp::Move);
        path.Pts.push_back(Out(S.CurX, S.CurY));
    }
    for (const auto& p : Pts) {
        path.Ops.push_back(TMetaPath::TOp::Line);
        path.Pts.push_back(Out(p.X, p.Y));
    }
    S.CurX = Pts.back().X;
    S.CurY = Pts.back().Y;
    Emit(path, false, true);
}

void TPlayer::LineTo(double x, double y) { PolylineTo({{x, y}}); }

void TPlayer::Rectangle(double l, double t, double r, double b) {
    Polygon({{l, t}, {r, t}, {r, b}, {l, b}});
}

// The sweep is split into n pieces of at most 90 degrees, each a cubic with handle factor k =
// 4/3·tan(step/4). Example: a sweep of 2π gives n = 4, step = π/2 and k ≈ 0.552. The 1e-9 keeps an
// exact quarter turn from becoming two pieces through rounding.
void TPlayer::ArcPoints(TMetaPath& P, double cx, double cy, double rx, double ry, double a0, double sweep,
                        bool Move) {
    // Angles in radians, counter-clockwise as seen with y growing downwards.
    auto pt = [&](double a) { return Out(cx + rx * std::cos(a), cy - ry * std::sin(a)); };
    const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (Pi / 2) - 1e-9)));
    const double step = sweep / n;
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    if (Move) {
        P.Ops.push_back(TMetaPath::TOp::Move);
        P.Pts.push_back(pt(a0));
    } else {
        P.Ops.push_back(TMetaPath::TOp::Line);
        P.Pts.push_back(pt(a0));
    }
    // Control points follow the tangent: the derivative of (cos a, -sin a) is (-sin a, -cos a).
    // They are computed in logical units and then passed through Out; this is exact because Bézier
    // curves are unchanged by affine maps.
    for (int i = 0; i < n; ++i) {
        const double a = a0 + i * step, b = a + step;
        const double x0 = cx + rx * std::cos(a), y0 = cy - ry * std::sin(a);
        const double x3 = cx + rx * std::cos(b), y3 = cy - ry * std::sin(b);
        const double x1 = x0 - k * rx * std::sin(a), y1 = y0 - k * ry * std::cos(a);
        const double x2 = x3 + k * rx * std::sin(b), y2 = y3 + k * ry * std::cos(b);
        P.Ops.push_back(TMetaPath::TOp::Cubic);
        P.Pts.push_back(Out(x1, y1));
        P.Pts.push_back(Out(x2, y2));
        P.Pts.push_back(Out(x3, y3));
    }
}

// Starting at angle 0, the ellipse begins at the middle of its right side and is four cubics. fabs
// handles bounds given in reverse.
void TPlayer::Ellipse(double l, double t, double r, double b) {
    TMetaPath path;
    ArcPoints(path, (l + r) / 2, (t + b) / 2, std::fabs(r - l) / 2, std::fabs(b - t) / 2, 0, 2 * Pi, true);
    path.Ops.push_back(TMetaPath::TOp::Close);
    Emit(path, true, true);
}

// After ordering the bounds, each corner radius is half the given size but no more than half the
// side. Example: width 100 with cw = 300 gives rx = 50. Corners go counter-clockwise from the top
// right. Since each later ArcPoints starts with a Line, the straight sides come for free.
void TPlayer::RoundRect(double l, double t, double r, double b, double cw, double ch) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    const double rx = std::min(std::fabs(cw) / 2, (r - l) / 2), ry = std::min(std::fabs(ch) / 2, (b - t) / 2);
    if (rx <= 0 || ry <= 0) {
        Rectangle(l, t, r, b);
        return;
    }
    TMetaPath path;
    ArcPoints(path, r - rx, t + ry, rx, ry, 0, Pi / 2, true);
    ArcPoints(path, l + rx, t + ry, rx, ry, Pi / 2, Pi / 2, false);
    ArcPoints(path, l + rx, b - ry, rx, ry, Pi, Pi / 2, false);
    ArcPoints(path, r - rx, b - ry, rx, ry, 3 * Pi / 2, Pi / 2, false);
    path.Ops.push_back(TMetaPath::TOp::Close);
    Emit(path, true, true);
}

// Start and end angles come from the radial points, scaled by the radii, so the points need not
// lie on the ellipse. The sweep is then forced into (0, 2π] or [-2π, 0). Example: a0 = 0 and a1 =
// π/2 give π/2 counter-clockwise, or -3π/2 clockwise.
void TPlayer::ArcShape(TArcKind K, double l, double t, double r, double b, double xs, double ys, double xe,
                       double ye) {
    const double cx = (l + r) / 2, cy = (t + b) / 2;
    const double rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
    if (rx <= 0 || ry <= 0) return;
    const double a0 = std::atan2(-(ys - cy) / ry, (xs - cx) / rx);
    const double a1 = std::atan2(-(ye - cy) / ry, (xe - cx) / rx);
    double sweep = a1 - a0;
    // Counter-clockwise on the output unless the arc direction says otherwise;
    // a mapping that mirrors turns the logical direction round.
    bool ccw = !S.ArcClockwise;
    if (Full().Det() < 0) ccw = !ccw;
    if (ccw) {
        while (sweep <= 0) sweep += 2 * Pi;
    } else {
        while (sweep >= 0) sweep -= 2 * Pi;
    }
    // A start and end that coincide give a full ellipse.
    if (std::fabs(a1 - a0) < 1e-12 || (xs == xe && ys == ye)) sweep = ccw ? 2 * Pi : -2 * Pi;
    TMetaPath path;
    switch (K) {
        case TArcKind::Arc:
            ArcPoints(path, cx, cy, rx, ry, a0, sweep, true);
            Emit(path, false, true);
            break;
        // ArcTo draws a line from the current position to the arc start, and then moves the
        // current position to the arc end.
        case TArcKind::ArcTo: {
            const bool cont = FInPath && !FPath.Empty() && FPath.Ops.back() != TMetaPath::TOp::Close;
            if (!cont) {
                path.Ops.push_back(TMetaPath::TOp::Move);
                path.Pts.push_back(Out(S.CurX, S.CurY));
            }
            ArcPoints(path, cx, cy, rx, ry, a0, sweep, false);
            S.CurX = cx + rx * std::cos(a0 + sweep);
            S.CurY = cy - ry * std::sin(a0 + sweep);
            Emit(path, false, true);
            break;
        }
        // A chord closes the figure straight from the arc end back to its start.
        case TArcKind::Chord:
            ArcPoints(path, cx, cy, rx, ry, a0, sweep, true);
            path.Ops.push_back(TMetaPath::TOp::Close);
            Emit(path, true, true);
            break;
        // A pie runs from the center, along the arc, and back to the center.
        case TArcKind::Pie:
            path.Ops.push_back(TMetaPath::TOp::Move);
            path.Pts.push_back(Out(cx, cy));
            ArcPoints(path, cx, cy, rx, ry, a0, sweep, false);
            path.Ops.push_back(TMetaPath::TOp::Close);
            Emit(path, true, true);
            break;
    }
}

// Angles are in degrees. Clamping the sweep to ten turns bounds ArcPoints at 40 pieces. ArcPoints
// adds a line from the current position to the arc start.
void TPlayer::AngleArc(double cx, double cy, double r, double start, double sweep) {
    if (!std::isfinite(start) || !std::isfinite(sweep) || r <= 0) return;
    sweep = std::clamp(sweep, -3600.0, 3600.0);
    TMetaPath path;
    const bool cont = FInPath && !FPath.Empty() && FPath.Ops.back() != TMetaPath::TOp::Close;
    if (!cont) {
        path.Ops.push_back(TMetaPath::TOp::Move);
        path.Pts.push_back(Out(S.CurX, S.CurY));
    }
    const double a0 = std::fmod(start, 360.0) * Pi / 180, sw = sweep * Pi / 180;
    ArcPoints(path, cx, cy, r, r, a0, sw, false);
    S.CurX = cx + r * std::cos(a0 + sw);
    S.CurY = cy - r * std::sin(a0 + sw);
    Emit(path, false, true);
}

// Types must hold one entry per point. A value of 6 in bits 1-2 moves, 4 takes three points as a
// cubic, and anything else draws a line. A cubic cut short by the end of the points stops the
// walk.
void TPlayer::PolyDraw(const std::vector<TMetaPt>& Pts, const uint8_t* Types) {
    TMetaPath path;
    bool open = false;
    for (size_t k = 0; k < Pts.size(); ++k) {
        const uint8_t t = Types[k];
        const int kind = t & 6;
        if (kind == 6) {  // PT_MOVETO
            path.Ops.push_back(TMetaPath::TOp::Move);
            path.Pts.push_back(Out(Pts[k].X, Pts[k].Y));
            open = true;
        } else {
            if (!open) {
                path.Ops.push_back(TMetaPath::TOp::Move);
                path.Pts.push_back(Out(S.CurX, S.CurY));
                open = true;
            }
            if (kind == 4) {  // PT_BEZIERTO, three points
                if (k + 3 > Pts.size()) break;
                path.Ops.push_back(TMetaPath::TOp::Cubic);
                for (int j = 0; j < 3; ++j) path.Pts.push_back(Out(Pts[k + j].X, Pts[k + j].Y));
                k += 2;
            } else {
                path.Ops.push_back(TMetaPath::TOp::Line);
                path.Pts.push_back(Out(Pts[k].X, Pts[k].Y));
            }
        }
        S.CurX = Pts[std::min(k, Pts.size() - 1)].X;
        S.CurY = Pts[std::min(k, Pts.size() - 1)].Y;
        // Bit 0 of the type for the last point consumed closes the figure. The next drawing point
        // then starts a new figure at the current position.
        if (Types[std::min(k, Pts.size() - 1)] & 1) {
            path.Ops.push_back(TMetaPath::TOp::Close);
            open = false;
        }
    }
    Emit(path, false, true);
}

// Corners are mapped one by one, so a rotated mapping gives a parallelogram. Once 256 steps are
// held, further rectangles are dropped.
void TPlayer::ClipRect(double l, double t, double r, double b, int Mode) {
    TMetaPath p;
    AddPoly(p, {Out(l, t), Out(r, t), Out(r, b), Out(l, b)}, true);
    if (S.Clip.size() >= 256) return;  // a clip built of hundreds of steps is not drawn more exactly
    S.Clip.push_back({Mode, p});
}

// One output pixel at the mapped point is filled with a default brush in color c, whatever brush
// is selected.
void TPlayer::SetPixel(double x, double y, TColor c) {
    TMetaPath p;
    const TMetaPt o = Out(x, y);
    AddPoly(p, {o, {o.X + 1, o.Y}, {o.X + 1, o.Y + 1}, {o.X, o.Y + 1}}, true);
    TLogBrush b;
    b.Color = c;
    FillWith(p, b);
}

// Past MaxSaveDepth a save is ignored, so a later restore brings back an older state.
void TPlayer::SaveDc() {
    if (FSaved.size() < MaxSaveDepth) FSaved.push_back(S);
}

// Example with three saved states: Which = -1 gives index 2, which restores the newest and keeps
// two; Which = 1 restores the first and empties the stack; Which = 0 does nothing.
void TPlayer::RestoreDc(int Which) {
    // Negative: relative to the newest; positive: the n-th saved state.
    int64_t idx = Which < 0 ? static_cast<int64_t>(FSaved.size()) + Which : static_cast<int64_t>(Which) - 1;
    if (idx < 0 || idx >= static_cast<int64_t>(FSaved.size())) return;
    S = FSaved[static_cast<size_t>(idx)];
    FSaved.resize(static_cast<size_t>(idx));
}

// Text is dropped inside path brackets. Alignment bit 0 takes the current position as the origin
// and is stripped from Align. The escapement's sine sign follows M22, so the angle counts
// counter-clockwise on the output whether logical y points up or down.
void TPlayer::Text(double x, double y, std::u16string Chars, const std::vector<double>& Dx, bool DxPairs,
                   uint32_t Options, const double* RectLTRB) {
    if (FInPath) return;
    const bool updateCp = S.TextAlign & 1;
    if (updateCp) {
        x = S.CurX;
        y = S.CurY;
    }
    TMetaText t;
    t.Origin = Out(x, y);
    t.Chars = std::move(Chars);
    t.Color = Resolve(S.TextColor);
    t.Align = S.TextAlign & ~1;
    t.Opaque = S.OpaqueBk;
    t.BkColor = Resolve(S.BkColor);
    const TXf f = Full();
    // Baseline direction (escapement in tenths of a degree, counter-clockwise).
    const double esc = S.Font.Escapement / 10.0 * Pi / 180;
    TMetaPt dir = f.MapVec(std::cos(esc), f.M22 < 0 ? std::sin(esc) : -std::sin(esc));
    double len = std::hypot(dir.X, dir.Y);
    if (!(len > 0) || !std::isfinite(len)) dir = {1, 0}, len = 1;
    t.DirX = dir.X / len;
    t.DirY = dir.Y / len;
    // A positive height is a cell height and is shrunk to about the character height. A zero
    // height becomes 16 times the base scale; for example, a base of 2 on each axis gives det 4
    // and 32 px. Heights are clamped to 1..4096.
    const double vscale = std::hypot(f.M21, f.M22);
    double h = std::fabs(static_cast<double>(S.Font.Height));
    if (S.Font.Height > 0) h *= 0.87;  // cell height: the character itself is smaller
    h = S.Font.Height == 0 ? 16 * std::sqrt(std::fabs(FBase.Det())) : h * vscale;
    if (!std::isfinite(h)) h = 16;
    t.Font.Height = std::clamp(h, 1.0, 4096.0);
    t.Font.FaceUtf8 = S.Font.Face;
    t.Font.Weight = S.Font.Weight;
    t.Font.Italic = S.Font.Italic;
    t.Font.Underline = S.Font.Underline;
    t.Font.StrikeOut = S.Font.StrikeOut;
    t.Font.Angle = std::atan2(-t.DirY, t.DirX) * 180 / Pi;
    const double hscale = std::hypot(f.M11, f.M12);
    // With pairs, only the first value of each pair is used. If there are fewer advances than
    // characters, all are dropped so the device uses the font's own.
    if (!Dx.empty()) {
        const size_t step = DxPairs ? 2 : 1;
        for (size_t k = 0; k * step < Dx.size() && k < t.Chars.size(); ++k)
            t.Advances.push_back(Clamp(Dx[k * step] * hscale));
        if (t.Advances.size() < t.Chars.size()) t.Advances.clear();
    }
    // Bit value 2 makes the rectangle opaque and 4 clips to it.
    if (RectLTRB && (Options & 6)) {
        t.HasRect = true;
        t.ClipToRect = Options & 4;
        if (!(Options & 2)) t.Opaque = false;
        else t.Opaque = true;
        t.Rect[0] = Out(RectLTRB[0], RectLTRB[1]);
        t.Rect[1] = Out(RectLTRB[2], RectLTRB[1]);
        t.Rect[2] = Out(RectLTRB[2], RectLTRB[3]);
        t.Rect[3] = Out(RectLTRB[0], RectLTRB[3]);
        // An opaque rectangle is filled even when there is no text.
        if ((Options & 2) && t.Chars.empty()) {
            TMetaPath p;
            AddPoly(p, {t.Rect[0], t.Rect[1], t.Rect[2], t.Rect[3]}, true);
            TLogBrush b;
            b.Color = S.BkColor;
            FillWith(p, b);
            return;
        }
    }
    if (t.Chars.empty()) return;
    // The current position moves by the sum of the advances in logical x, and only in x.
    if (updateCp && !Dx.empty()) {
        double sum = 0;
        for (size_t k = 0; k < Dx.size(); k += DxPairs ? 2 : 1) sum += Dx[k];
        S.CurX += sum;
    }
    FDevice.DrawText(t, DrawState());
}

// A non-finite or non-positive source size means the whole image. Example for a bottom-up image:
// ih = 100, ys = 10 and hs = 20 give ys = 70. The source is clamped to the image, and if that
// leaves nothing the whole image is used. Three mapped corners carry rotation and mirroring over
// to the device.
void TPlayer::Picture(const std::shared_ptr<TBitmap>& Img, double xs, double ys, double ws, double hs, double xd,
                      double yd, double wd, double hd, uint32_t Rop, bool BottomUpSource) {
    if (!Img || Img->Empty() || FInPath) return;
    const int iw = Img->Width(), ih = Img->Height();
    if (!std::isfinite(xs + ys + ws + hs) || ws <= 0 || hs <= 0) {
        xs = 0, ys = 0, ws = iw, hs = ih;
    }
    // A bottom-up DIB counts its source rows from the bottom.
    if (BottomUpSource) ys = ih - ys - hs;
    TRect src = Rect(static_cast<int>(std::max(0.0, xs)), static_cast<int>(std::max(0.0, ys)),
                     static_cast<int>(std::min<double>(iw, xs + ws)), static_cast<int>(std::min<double>(ih, ys + hs)));
    if (src.IsEmpty()) src = Rect(0, 0, iw, ih);
    FDevice.DrawImage(*Img, src, Out(xd, yd), Out(xd + wd, yd), Out(xd, yd + hd), Rop, DrawState());
}

// Only these three raster codes fill; PATCOPY uses the selected brush, and the other two use black
// and white.
void TPlayer::PatBlt(double x, double y, double w, double h, uint32_t Rop) {
    TMetaPath p;
    AddPoly(p, {Out(x, y), Out(x + w, y), Out(x + w, y + h), Out(x, y + h)}, true);
    TLogBrush b;
    switch (Rop) {
        case 0x00F00021: b = S.Brush; break;  // PATCOPY
        case 0x00000042: b.Color = clBlack; break;
        case 0x00FF0062: b.Color = clWhite; break;
        default: return;  // the inverting codes have no meaning on a fresh picture
    }
    FillWith(p, b);
}

// ---------------------------------------------------------------------------
// The walk

size_t TPlayer::Play(const uint8_t* Data, size_t Size, size_t MaxRecords) {
    // Stopped is asked once every 16 records. Each EMF record starts with a type and a byte
    // length. A type 1 record is stepped over without being handed to EmfRecord. A false result
    // from EmfRecord or WmfRecord ends the play.
    size_t pos = FHeader.RecordsStart, played = 0;
    while (played < MaxRecords) {
        if ((played & 15) == 15 && FDevice.Stopped()) break;
        if (FEmf) {
            if (Size - pos < 8 || pos > Size) break;
            const uint32_t type = GetLE32(Data + pos), len = GetLE32(Data + pos + 4);
            // Records are at least their own head, whole 32-bit words, and
            // inside the file.
            if (len < 8 || len % 4 || len > Size - pos) break;
            ++played;
            if (type != 1 && !EmfRecord(type, TRec{Data + pos, len})) break;
            pos += len;
        } else {
            if (pos > Size || Size - pos < 6) break;
            // A WMF record gives its size in 16-bit words, so 3 words covers the 6-byte head.
            // Dividing the remaining bytes by 2 avoids overflow when checking a huge count.
            const uint32_t words = GetLE32(Data + pos);
            const uint16_t fn = GetLE16(Data + pos + 4);
            if (words < 3 || words > (Size - pos) / 2) break;
            ++played;
            if (!WmfRecord(fn, TRec{Data + pos, size_t(words) * 2})) break;
            pos += size_t(words) * 2;
        }
    }
    return played;
}

}  // namespace metaplay

// Null data, or a record start past the end, plays nothing. Setup must run before Play so the
// mapping and object table exist before the first record.
size_t PlayMetafile(const uint8_t* Data, size_t Size, const TMetaHeader& Header, TMetaDevice& Device,
                    double DestLeft, double DestTop, double DestWidth, double DestHeight, size_t MaxRecords) {
    if (!Data || Header.RecordsStart > Size) return 0;
    metaplay::TPlayer player(Header, Device);
    player.Setup(DestLeft, DestTop, DestWidth, DestHeight);
    return player.Play(Data, Size, MaxRecords);
}

}  // namespace lv
