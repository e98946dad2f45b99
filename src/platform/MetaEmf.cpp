// The records of enhanced metafiles (.emf).
#include <string_view>

#include "CodePage.h"
#include "MetaPlayerInternal.h"

namespace lv::metaplay {

// ---------------------------------------------------------------------------
// EMF records

std::vector<TMetaPt> TPlayer::EmfPoints(const TRec& R, size_t CountOff, size_t PtsOff, bool Short, size_t* Count) {
    // Reads a count at CountOff and that many points from PtsOff, each as two 16-bit (Short) or
    // two 32-bit signed values. The points come back as stored, without the coordinate mapping
    // that EmfPolyPoly applies through Out.
    std::vector<TMetaPt> pts;
    const uint32_t n = R.u32(CountOff);
    const size_t each = Short ? 4 : 8;
    // The count is checked by dividing the space left instead of multiplying, so a huge count
    // cannot wrap. For example, with N 40, PtsOff 28 and 8-byte points, at most (40-28)/8 = 1
    // point fits. On failure Count is 0 and the vector is empty.
    if (PtsOff > R.N || n > (R.N - PtsOff) / each) {
        *Count = 0;
        return pts;
    }
    pts.reserve(n);
    for (uint32_t k = 0; k < n; ++k) {
        const size_t o = PtsOff + k * each;
        if (Short) pts.push_back({double(R.s16(o)), double(R.s16(o + 2))});
        else pts.push_back({double(R.s32(o)), double(R.s32(o + 4))});
    }
    *Count = n;
    return pts;
}

// Layout: the number of polygons at 24, the total number of points at 28, one 32-bit count per
// polygon from 32, then all the points back to back.
void TPlayer::EmfPolyPoly(const TRec& R, bool Short, bool Closed) {
    const uint32_t polys = R.u32(24), total = R.u32(28);
    const size_t each = Short ? 4 : 8;
    // The min keeps the subtraction from wrapping when the record is shorter than 32 bytes. At
    // most (N-32)/4 per-polygon counts can fit.
    if (polys > (R.N - std::min<size_t>(R.N, 32)) / 4) return;
    const size_t ptsOff = 32 + size_t(polys) * 4;
    // The points start right after the counts. For example, 2 polygons put them at 32+8 = 40, and
    // the total must fit in what follows.
    if (ptsOff > R.N || total > (R.N - ptsOff) / each) return;
    TMetaPath path;
    size_t at = 0;
    for (uint32_t i = 0; i < polys; ++i) {
        const uint32_t c = R.u32(32 + size_t(i) * 4);
        // The invariant at <= total makes total - at safe. A polygon claiming more points than
        // remain drops the whole record, including the polygons already built, because Emit is
        // never reached.
        if (c > total - at) return;
        std::vector<TMetaPt> o;
        o.reserve(c);
        for (uint32_t k = 0; k < c; ++k) {
            const size_t off = ptsOff + (at + k) * each;
            o.push_back(Short ? Out(R.s16(off), R.s16(off + 2)) : Out(R.s32(off), R.s32(off + 4)));
        }
        // Each polygon is appended separately to one path, so the whole record is emitted once.
        AddPoly(path, o, Closed);
        at += c;
    }
    Emit(path, Closed, true);
}

void TPlayer::EmfText(const TRec& R, bool Wide) {
    // The fixed part through byte 76 must be present: the reference point, count, string offset,
    // options, clip rectangle and advance offset.
    if (!R.Has(36, 40)) return;
    const double x = R.s32(36), y = R.s32(40);
    const uint32_t n = R.u32(44), offStr = R.u32(48), opts = R.u32(52), offDx = R.u32(72);
    const double rect[4] = {double(R.s32(56)), double(R.s32(60)), double(R.s32(64)), double(R.s32(68))};
    // These options are skipped entirely.
    if (opts & 0x10) return;  // glyph indices: no characters to draw
    const size_t bytes = Wide ? size_t(n) * 2 : n;
    // A count larger than the whole record is rejected before the string bounds are checked.
    if (n > R.N || !R.Has(offStr, bytes)) return;
    std::u16string chars;
    if (Wide) {
        chars.reserve(n);
        // Wide strings are taken unit by unit with no conversion.
        for (uint32_t k = 0; k < n; ++k) chars.push_back(static_cast<char16_t>(R.u16(offStr + k * 2)));
    } else {
        // Narrow strings are decoded in the selected font's character set, so a double-byte
        // character yields one UTF-16 unit from two bytes.
        chars = Utf8ToUtf16(MetaBytesToUtf8(reinterpret_cast<const char*>(R.P + offStr), n, S.Font.Charset));
    }
    std::vector<double> dx;
    // With this option each character has two advance values instead of one.
    const bool pairs = opts & 0x2000;
    const size_t nd = size_t(n) * (pairs ? 2 : 1);
    // An offset of 0 means no advances. If the array does not fit, dx stays empty and Text gets no
    // advances.
    if (offDx && R.Has(offDx, nd * 4)) {
        // Double-byte characters of an 8-bit string have one advance per byte.
        std::vector<double> raw(nd);
        for (size_t k = 0; k < nd; ++k) raw[k] = R.s32(offDx + k * 4);
        // A length differing from n shows that some bytes were merged into one character. The
        // per-byte advances must then be summed to stay aligned with chars.
        if (!Wide && chars.size() != n) {
            // Merge the advances of the bytes of each character.
            std::vector<double> merged;
            const char* b = reinterpret_cast<const char*>(R.P + offStr);
            size_t k = 0;
            while (k < n) {
                size_t len = 1;
                const uint8_t c = static_cast<uint8_t>(b[k]);
                // A lead byte in the last position has no trail byte and counts as a character
                // alone. For example, bytes [lead, trail, 'A'] with advances 5, 6, 7 merge into
                // [11, 7].
                if (IsDoubleByteLead(S.Font.Charset, c) && k + 1 < n) len = 2;
                double sum = 0;
                // With pairs, only the x advance of each byte is summed. The y advance of a merged
                // character is written as 0.
                for (size_t j = 0; j < len; ++j) sum += raw[(k + j) * (pairs ? 2 : 1)];
                merged.push_back(sum);
                if (pairs) merged.push_back(0);
                k += len;
            }
            raw = std::move(merged);
        }
        dx = std::move(raw);
    }
    Text(x, y, std::move(chars), dx, pairs, opts, rect);
}

void TPlayer::EmfBlt(const TRec& R, uint32_t Type) {
    // The DIB-to-device forms share one layout up to byte 76: destination at 24, source origin and
    // size at 32 to 44, then the bitmap offsets and sizes and the colour usage at 64.
    if (Type == 81 || Type == 80) {  // STRETCHDIBITS, SETDIBITSTODEVICE
        if (!R.Has(0, 76)) return;
        const double xd = R.s32(24), yd = R.s32(28), xs = R.s32(32), ys = R.s32(36);
        const double ws = R.s32(40), hs = R.s32(44);
        const uint32_t offBmi = R.u32(48), cbBmi = R.u32(52), offBits = R.u32(56), cbBits = R.u32(60);
        const uint32_t usage = R.u32(64);
        // SETDIBITSTODEVICE carries no raster operation or destination size. It keeps this fixed
        // operation and draws at the source size.
        uint32_t rop = 0x00CC0020;
        double wd = ws, hd = hs;
        // STRETCHDIBITS adds the operation at 68 and the destination size at 72 and 76, so it
        // needs 80 bytes.
        if (Type == 81) {
            if (!R.Has(0, 80)) return;
            rop = R.u32(68);
            wd = R.s32(72);
            hd = R.s32(76);
        }
        // Any colour usage other than 0 is skipped, as are bitmap ranges that fall outside the
        // record.
        if (usage != 0 || !R.Has(offBmi, cbBmi) || !R.Has(offBits, cbBits)) return;
        // Without a bitmap the record is a pure raster operation over the destination rectangle.
        if (cbBmi == 0) {
            PatBlt(xd, yd, wd, hd, rop);
            return;
        }
        bool bottomUp = true;
        auto img = DecodeDib(R.P + offBmi, cbBmi, R.P + offBits, cbBits, &bottomUp);
        // Only STRETCHDIBITS passes the decoded orientation on. SETDIBITSTODEVICE always passes
        // false.
        Picture(img, xs, ys, ws, hs, xd, yd, wd, hd, rop, bottomUp && Type == 81);
        return;
    }
    // BITBLT, STRETCHBLT and ALPHABLEND
    if (!R.Has(0, 100)) return;
    // BITBLT, STRETCHBLT and ALPHABLEND share this layout up to 100: destination, operation,
    // source origin, then usage and bitmap offsets at 80 to 96.
    const double xd = R.s32(24), yd = R.s32(28), wd = R.s32(32), hd = R.s32(36);
    const uint32_t rop = R.u32(40);
    const double xs = R.s32(44), ys = R.s32(48);
    const uint32_t usage = R.u32(80), offBmi = R.u32(84), cbBmi = R.u32(88), offBits = R.u32(92), cbBits = R.u32(96);
    double ws = wd, hs = hd;
    // STRETCHBLT (77) and ALPHABLEND (114) carry their own source size at 100 and 104. BITBLT
    // copies at the destination size.
    if (Type == 77 || Type == 114) {
        if (!R.Has(0, 108)) return;
        ws = R.s32(100);
        hs = R.s32(104);
    }
    // A bitmap-less BITBLT or STRETCHBLT is a pattern fill with its operation. A bitmap-less alpha
    // blend draws nothing.
    if (cbBmi == 0) {
        if (Type != 114) PatBlt(xd, yd, wd, hd, rop);
        return;
    }
    if (usage != 0 || !R.Has(offBmi, cbBmi) || !R.Has(offBits, cbBits)) return;
    // An alpha blend keeps the picture's own (premultiplied) alpha when its
    // format says so; its constant alpha goes to the device as the code.
    const bool alpha = Type == 114 && ((rop >> 24) & 0xFF) == 1;
    // Only an alpha blend whose format byte is 1 keeps a 32-bit bitmap's alpha. Every other bitmap
    // is reduced to 24 bits.
    auto img = DecodeDib(R.P + offBmi, cbBmi, R.P + offBits, cbBits, nullptr, alpha);
    if (!img) return;
    // For an alpha blend, the code puts 0xAB in the top byte, keeps the constant-alpha byte and
    // sets bit 0 when per-pixel alpha is used. For example, rop 0x01FF0000 gives 0xABFF0001.
    const uint32_t code = Type == 114 ? (0xAB000000u | (rop & 0x00FF0000u) | (alpha ? 1u : 0u)) : rop;
    // The source bitmap is usually just the copied part.
    if (img->Width() == static_cast<int>(ws) && img->Height() == static_cast<int>(hs))
        Picture(img, 0, 0, ws, hs, xd, yd, wd, hd, code, false);
    else
        Picture(img, xs, ys, ws, hs, xd, yd, wd, hd, code, false);
}

// Dispatches one record by type. Only EOF returns false, which ends playback; unknown types return
// true so the caller moves on.
bool TPlayer::EmfRecord(uint32_t Type, const TRec& R) {
    size_t n = 0;
    switch (Type) {
        case 14: return false;  // EOF
        // Types 85 to 91 repeat types 2 to 8 with 16-bit points. The second PolyBezier argument is
        // true only for the "To" forms, 5 and 88.
        case 2: PolyBezier(EmfPoints(R, 24, 28, false, &n), false); break;
        case 85: PolyBezier(EmfPoints(R, 24, 28, true, &n), false); break;
        case 3: Polygon(EmfPoints(R, 24, 28, false, &n)); break;
        case 86: Polygon(EmfPoints(R, 24, 28, true, &n)); break;
        case 4: Polyline(EmfPoints(R, 24, 28, false, &n)); break;
        case 87: Polyline(EmfPoints(R, 24, 28, true, &n)); break;
        case 5: PolyBezier(EmfPoints(R, 24, 28, false, &n), true); break;
        case 88: PolyBezier(EmfPoints(R, 24, 28, true, &n), true); break;
        case 6: PolylineTo(EmfPoints(R, 24, 28, false, &n)); break;
        case 89: PolylineTo(EmfPoints(R, 24, 28, true, &n)); break;
        case 7: EmfPolyPoly(R, false, false); break;
        case 90: EmfPolyPoly(R, true, false); break;
        case 8: EmfPolyPoly(R, false, true); break;
        case 91: EmfPolyPoly(R, true, true); break;
        case 56:
        case 92: {  // POLYDRAW
            const bool sh = Type == 92;
            auto pts = EmfPoints(R, 24, 28, sh, &n);
            // The type bytes follow the points directly. For example, 3 short points put them at
            // 28+12 = 40. A failed point read leaves n at 0 and draws nothing.
            const size_t typesOff = 28 + n * (sh ? 4 : 8);
            if (n && R.Has(typesOff, n)) PolyDraw(pts, R.P + typesOff);
            break;
        }
        case 9:
            // A zero extent on either axis leaves both axes unchanged.
            if (R.s32(8) && R.s32(12)) S.WinExtX = R.s32(8), S.WinExtY = R.s32(12);
            break;
        case 10: S.WinOrgX = R.s32(8), S.WinOrgY = R.s32(12); break;
        case 11:
            if (R.s32(8) && R.s32(12)) S.VpExtX = R.s32(8), S.VpExtY = R.s32(12);
            break;
        case 12: S.VpOrgX = R.s32(8), S.VpOrgY = R.s32(12); break;
        case 31:
        case 32: {  // SCALEVIEWPORTEXTEX, SCALEWINDOWEXTEX
            // Each axis is scaled by its numerator over its denominator. For example, extent 100
            // with 3/2 becomes 150. Any zero factor skips the record.
            const int32_t xn = R.s32(8), xd = R.s32(12), yn = R.s32(16), yd = R.s32(20);
            if (!xn || !xd || !yn || !yd) break;
            double& ex = Type == 31 ? S.VpExtX : S.WinExtX;
            double& ey = Type == 31 ? S.VpExtY : S.WinExtY;
            const double nx = ex * xn / xd, ny = ey * yn / yd;
            // A result of zero or one that is not finite keeps the old extents.
            if (nx != 0 && ny != 0 && std::isfinite(nx) && std::isfinite(ny)) ex = nx, ey = ny;
            break;
        }
        case 17:
            // Map modes outside 1 to 8 are ignored.
            if (R.u32(8) >= 1 && R.u32(8) <= 8) S.MapMode = static_cast<int>(R.u32(8));
            break;
        // The value 2 selects an opaque background; any other value is transparent.
        case 18: S.OpaqueBk = R.u32(8) == 2; break;
        // The value 2 selects winding fill; any other value selects alternate.
        case 19: S.Winding = R.u32(8) == 2; break;
        // Only the low five bits are kept.
        case 20: S.Rop2 = static_cast<int>(R.u32(8) & 0x1F); break;
        case 22: S.TextAlign = static_cast<int>(R.u32(8)); break;
        case 24: S.TextColor = ColorRef(R.u32(8)); break;
        case 25: S.BkColor = ColorRef(R.u32(8)); break;
        case 27: S.CurX = R.s32(8), S.CurY = R.s32(12); break;
        case 54: LineTo(R.s32(8), R.s32(12)); break;
        // EXCLUDECLIPRECT and INTERSECTCLIPRECT pass combine modes 4 and 1, the same numbering
        // that the clip-path records store in S.Clip.
        case 29: ClipRect(R.s32(8), R.s32(12), R.s32(16), R.s32(20), 4); break;
        case 30: ClipRect(R.s32(8), R.s32(12), R.s32(16), R.s32(20), 1); break;
        case 33: SaveDc(); break;
        case 34: RestoreDc(R.s32(8)); break;
        case 35:
        case 36: {
            // Six floats form the matrix.
            if (!R.Has(8, 24)) break;
            TXf x{R.f32(8), R.f32(12), R.f32(16), R.f32(20), R.f32(24), R.f32(28)};
            // SETWORLDTRANSFORM always replaces the transform. For MODIFYWORLDTRANSFORM the word
            // at 32 selects identity (1), composing x before (2) or after (3) the current
            // transform through Then, or replacing it (4). Any other mode keeps the current
            // transform.
            const uint32_t mode = Type == 35 ? 4 : R.u32(32);
            TXf next = S.World;
            if (mode == 1) next = TXf{};
            else if (mode == 2) next = Then(x, S.World);
            else if (mode == 3) next = Then(S.World, x);
            else if (mode == 4) next = x;
            // A transform that Sane rejects leaves the previous one in force.
            if (Sane(next)) S.World = next;
            break;
        }
        // SELECTOBJECT here and SELECTPALETTE (48) both go through Select with the table index at
        // 8.
        case 37: Select(R.u32(8)); break;
        case 38:
        case 95:
        case 39:
        case 93:
        case 94:
        case 82:
        case 49: EmfObjectRecord(Type, R); break;
        case 40: Delete(R.u32(8)); break;
        case 48: Select(R.u32(8)); break;
        case 42: Ellipse(R.s32(8), R.s32(12), R.s32(16), R.s32(20)); break;
        case 43: Rectangle(R.s32(8), R.s32(12), R.s32(16), R.s32(20)); break;
        case 44: RoundRect(R.s32(8), R.s32(12), R.s32(16), R.s32(20), R.s32(24), R.s32(28)); break;
        case 45:
        case 46:
        case 47:
        case 55: {
            // ARC, CHORD, PIE and ARCTO share one layout: a bounding box, then the start and end
            // points.
            const TArcKind k = Type == 45 ? TArcKind::Arc : Type == 46 ? TArcKind::Chord : Type == 47 ? TArcKind::Pie : TArcKind::ArcTo;
            ArcShape(k, R.s32(8), R.s32(12), R.s32(16), R.s32(20), R.s32(24), R.s32(28), R.s32(32), R.s32(36));
            break;
        }
        // The radius is unsigned; the start and sweep angles are 32-bit floats.
        case 41: AngleArc(R.s32(8), R.s32(12), R.u32(16), R.f32(20), R.f32(24)); break;
        // The value 2 means clockwise; any other value means counter-clockwise.
        case 57: S.ArcClockwise = R.u32(8) == 2; break;
        case 58: {
            const double m = R.u32(8);
            // Miter limits below 1 or from 1000 up are ignored.
            if (m >= 1 && m < 1000) S.MiterLimit = m;
            break;
        }
        case 15: SetPixel(R.s32(8), R.s32(12), ColorRef(R.u32(16))); break;
        case 59:
        case 60:
        case 61:
        case 62:
        case 63:
        case 64:
        case 68:
        case 67:
        case 75:
        case 71:
        case 74: EmfPathRecord(Type, R); break;
        case 76:
        case 77:
        case 80:
        case 81:
        case 114: EmfBlt(R, Type); break;
        case 83: EmfText(R, false); break;
        case 84: EmfText(R, true); break;
        default: break;  // everything else is skipped by its size
    }
    return true;
}

// Records that make objects.
void TPlayer::EmfObjectRecord(uint32_t Type, const TRec& R) {
    switch (Type) {
        case 38: {  // CREATEPEN
            if (!R.Has(0, 28)) break;
            if (TGdiObject* o = EmfObject(R.u32(8))) {
                o->Kind = TGdiObject::TKind::Pen;
                // The pen width is the x of the width point at 16; its y at 20 is not read. The
                // colour is at 24.
                o->Pen = {static_cast<int>(R.u32(12)), double(R.s32(16)), ColorRef(R.u32(24))};
            }
            break;
        }
        case 95: {  // EXTCREATEPEN
            if (!R.Has(0, 52)) break;
            if (TGdiObject* o = EmfObject(R.u32(8))) {
                o->Kind = TGdiObject::TKind::Pen;
                // Style at 28, width at 32, brush style at 36, colour at 40. The low 16 bits of
                // the style are kept.
                const uint32_t style = R.u32(28);
                // Cosmetic pens are one pixel wide whatever they say.
                const double w = (style & 0x00010000) ? double(R.u32(32)) : 0.0;
                o->Pen = {static_cast<int>(style & 0xFFFF), w, ColorRef(R.u32(40))};
                if (R.u32(36) == 1) o->Pen.Style = 5;  // a hollow brush draws nothing
            }
            break;
        }
        case 39: {  // CREATEBRUSHINDIRECT
            if (!R.Has(0, 24)) break;
            if (TGdiObject* o = EmfObject(R.u32(8))) {
                o->Kind = TGdiObject::TKind::Brush;
                const uint32_t style = R.u32(12);
                o->Brush.Color = ColorRef(R.u32(16));
                o->Brush.Hatch = static_cast<int>(R.u32(20));
                // Style 1 is null and 2 is hatched; every other style, including a pattern style,
                // becomes solid.
                o->Brush.Style = style == 1 ? TMetaBrush::TStyle::Null
                                 : style == 2 ? TMetaBrush::TStyle::Hatched
                                              : TMetaBrush::TStyle::Solid;
            }
            break;
        }
        case 93:
        case 94: {  // CREATEMONOBRUSH, CREATEDIBPATTERNBRUSHPT
            if (!R.Has(0, 32)) break;
            if (TGdiObject* o = EmfObject(R.u32(8))) {
                o->Kind = TGdiObject::TKind::Brush;
                const uint32_t offBmi = R.u32(16), cbBmi = R.u32(20), offBits = R.u32(24), cbBits = R.u32(28);
                // Only colour usage 0 with bitmap ranges inside the record is decoded.
                if (R.Has(offBmi, cbBmi) && R.Has(offBits, cbBits) && R.u32(12) == 0) {
                    o->Brush.Pattern = DecodeDib(R.P + offBmi, cbBmi, R.P + offBits, cbBits, nullptr);
                    if (o->Brush.Pattern) o->Brush.Style = TMetaBrush::TStyle::Pattern;
                }
                // Without a decoded pattern the brush falls back to the colour 0x808080.
                if (!o->Brush.Pattern) o->Brush.Color = 0x808080;
            }
            break;
        }
        case 82: {  // EXTCREATEFONTINDIRECTW
            if (!R.Has(0, 40)) break;
            if (TGdiObject* o = EmfObject(R.u32(8))) {
                o->Kind = TGdiObject::TKind::Font;
                TLogFont& f = o->Font;
                // The width at 16 and orientation at 24 are not read.
                f.Height = R.s32(12);
                f.Escapement = R.s32(20);
                f.Weight = R.s32(28);
                f.Italic = R.Has(32, 1) && R.P[32];
                f.Underline = R.Has(33, 1) && R.P[33];
                f.StrikeOut = R.Has(34, 1) && R.P[34];
                // A missing charset byte defaults to 1, which CodePageOf treats as the writer's
                // own code page.
                f.Charset = R.Has(35, 1) ? R.P[35] : 1;
                // The face as UTF-16 up to its terminator, kept as UTF-8 for
                // the device.
                size_t len = 0;
                while (len < 32 && R.Has(40 + len * 2, 2) && R.u16(40 + len * 2)) ++len;
                // At most 32 UTF-16 units are read, stopping at the first zero unit or at the
                // record's end.
                f.Face = ToUtf8("UTF-16LE", std::string_view(reinterpret_cast<const char*>(R.P + 40), len * 2));
            }
            break;
        }
        case 49: {  // CREATEPALETTE
            if (TGdiObject* o = EmfObject(R.u32(8))) {
                o->Kind = TGdiObject::TKind::Palette;
                // The entry count is at 14 and the entries start at 16, four bytes each. Only the
                // first three bytes of each entry are used as red, green and blue, and reading
                // stops where the record ends.
                const uint16_t cnt = R.u16(14);
                for (uint16_t k = 0; k < cnt && R.Has(16 + k * 4u, 4); ++k)
                    o->Palette.push_back(RGB(R.P[16 + k * 4], R.P[17 + k * 4], R.P[18 + k * 4]));
            }
            break;
        }
        default: break;
    }
}

// Paths, clipping and regions.
void TPlayer::EmfPathRecord(uint32_t Type, const TRec& R) {
    // Path records: 59 starts a path, 60 ends it, 61 closes a figure, 62 to 64 fill and/or stroke
    // it, 68 aborts it, and 67 turns it into a clip.
    switch (Type) {
        case 59:
            FInPath = true;
            FPath.Clear();
            break;
        case 60: FInPath = false; break;
        case 61:
            // A Close is added only inside a path and never twice in a row.
            if (FInPath && !FPath.Empty() && FPath.Ops.back() != TMetaPath::TOp::Close)
                FPath.Ops.push_back(TMetaPath::TOp::Close);
            break;
        case 62:
        case 63:
        case 64: {
            FInPath = false;
            // FILLPATH (62) only fills, STROKEPATH (64) only strokes, and STROKEANDFILLPATH (63)
            // does both. A pen whose low style nibble is 5 is not stroked.
            if (Type != 64) FillWith(FPath, S.Brush);
            if (Type != 62 && (S.Pen.Style & 0x0F) != 5) FDevice.StrokePath(FPath, OutPen(), DrawState());
            // The path is consumed in every case, so a second fill needs a new path.
            FPath.Clear();
            break;
        }
        case 68:
            FInPath = false;
            FPath.Clear();
            break;
        case 67: {  // SELECTCLIPPATH
            FInPath = false;
            const uint32_t mode = R.u32(8);
            // Modes 1 to 5 are accepted. Mode 5 discards the clips before it, and the list is
            // capped at 256 entries so an endless stream of clips cannot grow it.
            if (mode >= 1 && mode <= 5 && S.Clip.size() < 256) {
                if (mode == 5) S.Clip.clear();
                S.Clip.push_back({static_cast<int>(mode), FPath});
            }
            FPath.Clear();
            break;
        }
        case 75: {  // EXTSELECTCLIPRGN: rectangles in reference device pixels
            // The region data size is at 8 and the mode at 12. The region header starts at 16,
            // with its rectangle count at 24 and its rectangles at 48.
            const uint32_t cb = R.u32(8), mode = R.u32(12);
            if (mode < 1 || mode > 5) break;
            // A missing or short region selects no clip: with mode 5 it clears the clip list, and
            // any other mode changes nothing.
            if (cb < 32 || !R.Has(16, cb)) {
                if (mode == 5) S.Clip.clear();
                break;
            }
            const uint32_t count = R.u32(24);
            // Each rectangle takes 16 bytes after the 32-byte region header. For example, cb 64
            // allows 2 rectangles.
            if (count > (cb - 32) / 16) break;
            TMetaPath p;
            for (uint32_t k = 0; k < count; ++k) {
                const size_t o = 48 + size_t(k) * 16;
                // These rectangles are device pixels, so they are mapped through FBase and clamped
                // rather than through the logical mapping.
                const TMetaPt a = FBase.Map(R.s32(o), R.s32(o + 4)), b = FBase.Map(R.s32(o + 8), R.s32(o + 12));
                AddPoly(p, {{Clamp(a.X), Clamp(a.Y)}, {Clamp(b.X), Clamp(a.Y)}, {Clamp(b.X), Clamp(b.Y)}, {Clamp(a.X), Clamp(b.Y)}},
                        true);
            }
            if (mode == 5) S.Clip.clear();
            if (S.Clip.size() < 256) S.Clip.push_back({static_cast<int>(mode), p});
            break;
        }
        case 71:
        case 74: {  // FILLRGN, PAINTRGN: rectangles in logical units
            // FILLRGN keeps a brush index at 28 before its region at 32. PAINTRGN's region starts
            // at 28. Both have the region size at 24.
            const size_t dataOff = Type == 71 ? 32 : 28;
            const uint32_t cb = R.u32(24);
            if (cb < 32 || !R.Has(dataOff, cb)) break;
            const uint32_t count = R.u32(dataOff + 8);
            if (count > (cb - 32) / 16) break;
            TMetaPath p;
            for (uint32_t k = 0; k < count; ++k) {
                const size_t o = dataOff + 32 + size_t(k) * 16;
                const double l = R.s32(o), t = R.s32(o + 4), r = R.s32(o + 8), b = R.s32(o + 12);
                // Rectangles here are logical units and go through the same mapping as drawn
                // shapes.
                AddPoly(p, {Out(l, t), Out(r, t), Out(r, b), Out(l, b)}, true);
            }
            TLogBrush brush = S.Brush;
            if (Type == 71) {
                TGdiObject* o = Obj(R.u32(28));
                // An object in the slot that is not a brush leaves the current brush in use. An
                // empty slot skips the fill.
                if (o && o->Kind == TGdiObject::TKind::Brush) brush = o->Brush;
                else if (!o) break;
            }
            FillWith(p, brush);
            break;
        }
        default: break;
    }
}

}  // namespace lv::metaplay
