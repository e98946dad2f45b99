// The records of Windows metafiles (.wmf, plain and placeable).
#include "CodePage.h"
#include "MetaPlayerInternal.h"

namespace lv::metaplay {

// ---------------------------------------------------------------------------
// WMF records (parameters are 16-bit words, most in reverse order)

void TPlayer::WmfText(const TRec& R, bool Ext) {
    // Two layouts are read here. In TEXTOUT the count comes first, then the string padded to an
    // even length, then y and x. For example, a count of 5 puts y at 14 and x at 16. EXTTEXTOUT
    // gives y, x, count and options before the string.
    double x, y;
    size_t strOff;
    uint16_t count, opts = 0;
    double rect[4] = {0, 0, 0, 0};
    if (!Ext) {
        count = R.u16(6);
        strOff = 8;
        const size_t after = strOff + ((count + 1u) & ~1u);
        if (!R.Has(after, 4)) return;
        y = R.s16(after);
        x = R.s16(after + 2);
    } else {
        if (!R.Has(6, 8)) return;
        y = R.s16(6);
        x = R.s16(8);
        count = R.u16(10);
        opts = R.u16(12);
        strOff = 14;
        // Either option bit 2 or 4 puts four words before the string, which are passed on as left,
        // top, right and bottom. The string then starts at 22 instead of 14.
        if (opts & 6) {
            for (int k = 0; k < 4; ++k) rect[k] = R.s16(14 + 2 * k);
            strOff = 22;
        }
    }
    // A string that runs past the record's end drops the whole record.
    if (!R.Has(strOff, count)) return;
    const char* bytes = reinterpret_cast<const char*>(R.P + strOff);
    std::u16string chars = Utf8ToUtf16(MetaBytesToUtf8(bytes, count, S.Font.Charset));
    std::vector<double> dx;
    // The advances start after the padded string, one signed word per byte.
    const size_t dxOff = strOff + ((count + 1u) & ~1u);
    if (Ext && R.Has(dxOff, size_t(count) * 2)) {
        std::vector<double> raw(count);
        for (size_t k = 0; k < count; ++k) raw[k] = R.s16(dxOff + k * 2);
        // When each byte became one UTF-16 unit, the advances match the characters one for one.
        // Otherwise the advances of the two bytes of a double-byte character are summed, judging
        // lead bytes by the Shift JIS rule. For example, raw {8, 10, 10} for one single byte and
        // one pair gives {8, 20}. A lead byte in the last position stands alone.
        if (chars.size() == count) {
            dx = std::move(raw);
        } else {
            size_t k = 0;
            while (k < count) {
                const uint8_t c = static_cast<uint8_t>(bytes[k]);
                const size_t len = IsLeadByte(TCodePage::ShiftJis, c) && k + 1 < count ? 2 : 1;
                dx.push_back(len == 2 ? raw[k] + raw[k + 1] : raw[k]);
                k += len;
            }
        }
    }
    Text(x, y, std::move(chars), dx, false, opts, Ext ? rect : nullptr);
}

// The raster operation fills the first two parameter words in every form. Reading it before any
// size check is harmless, since a short record yields zero.
void TPlayer::WmfBlt(const TRec& R, uint16_t Func) {
    const size_t p = 6;
    const uint32_t rop = R.u32(p);
    // The parameters run in reverse order: usage, then source height, width, y and x, then the
    // same four for the destination. These take 22 bytes before the packed DIB.
    if (Func == 0x0F43) {  // STRETCHDIB
        if (!R.Has(p, 22)) return;
        const uint16_t usage = R.u16(p + 4);
        const double hs = R.s16(p + 6), ws = R.s16(p + 8), ys = R.s16(p + 10), xs = R.s16(p + 12);
        const double hd = R.s16(p + 14), wd = R.s16(p + 16), yd = R.s16(p + 18), xd = R.s16(p + 20);
        // Only a usage of zero is drawn, and only this form asks the decoder whether the rows ran
        // bottom-up.
        if (usage != 0) return;
        bool bottomUp = true;
        auto img = DecodePackedDib(R.P + p + 22, R.N - p - 22, &bottomUp);
        Picture(img, xs, ys, ws, hs, xd, yd, wd, hd, rop, bottomUp);
        return;
    }
    if (Func == 0x0B41) {  // DIBSTRETCHBLT: with a bitmap unless the record is that short
        // The count of parameter words excludes the 6-byte record header. Eleven words means no
        // bitmap follows: the operation, four source words, one unused word and the destination's
        // height, width, y and x. Only the destination goes to PatBlt.
        const size_t params = (R.N - 6) / 2;
        if (params == 11) {
            PatBlt(R.s16(p + 20), R.s16(p + 18), R.s16(p + 16), R.s16(p + 14), rop);
            return;
        }
        // With a bitmap there is no unused word, so 20 bytes of parameters come before the DIB.
        if (!R.Has(p, 20)) return;
        const double hs = R.s16(p + 4), ws = R.s16(p + 6), ys = R.s16(p + 8), xs = R.s16(p + 10);
        const double hd = R.s16(p + 12), wd = R.s16(p + 14), yd = R.s16(p + 16), xd = R.s16(p + 18);
        auto img = DecodePackedDib(R.P + p + 20, R.N - p - 20, nullptr);
        Picture(img, xs, ys, ws, hs, xd, yd, wd, hd, rop, false);
        return;
    }
    if (Func == 0x0940) {  // DIBBITBLT
        const size_t params = (R.N - 6) / 2;
        // Nine words means no bitmap: the operation, source y and x, an unused word, then height,
        // width, y and x.
        if (params == 9) {
            PatBlt(R.s16(p + 16), R.s16(p + 14), R.s16(p + 12), R.s16(p + 10), rop);
            return;
        }
        if (!R.Has(p, 16)) return;
        // Source and destination share one width and height, so the picture is copied without
        // scaling.
        const double ys = R.s16(p + 4), xs = R.s16(p + 6), h = R.s16(p + 8), w = R.s16(p + 10);
        const double yd = R.s16(p + 12), xd = R.s16(p + 14);
        auto img = DecodePackedDib(R.P + p + 16, R.N - p - 16, nullptr);
        Picture(img, xs, ys, w, h, xd, yd, w, h, rop, false);
    }
}

// Returns false only for the end record, which stops the walk. Every other record, known or not,
// lets it go on. w(i) is the i-th signed parameter word, which is zero past the record's end.
// Because most parameters are stored last-first, w(0) is usually the y or the last argument.
bool TPlayer::WmfRecord(uint16_t Func, const TRec& R) {
    const size_t p = 6;  // first parameter
    auto w = [&](int i) { return R.s16(p + 2 * static_cast<size_t>(i)); };
    switch (Func) {
        case 0x0000: return false;
        case 0x001E: SaveDc(); break;
        case 0x0127: RestoreDc(w(0)); break;
        // Background mode 2 is opaque, and fill mode 2 is winding. Any other value turns these
        // off.
        case 0x0102: S.OpaqueBk = R.u16(p) == 2; break;
        case 0x0103:
            // Map modes outside 1 to 8 are ignored, keeping the current one.
            if (R.u16(p) >= 1 && R.u16(p) <= 8) S.MapMode = R.u16(p);
            break;
        case 0x0104: S.Rop2 = R.u16(p) & 0x1F; break;
        case 0x0106: S.Winding = R.u16(p) == 2; break;
        case 0x012E: S.TextAlign = R.u16(p); break;
        case 0x0201: S.BkColor = ColorRef(R.u32(p)); break;
        case 0x0209: S.TextColor = ColorRef(R.u32(p)); break;
        case 0x020B: S.WinOrgY = w(0), S.WinOrgX = w(1); break;
        case 0x020C:
            // An extent with either part zero is ignored, so both parts keep their previous values
            // together.
            if (w(0) && w(1)) S.WinExtY = w(0), S.WinExtX = w(1);
            break;
        case 0x020D: S.VpOrgY = w(0), S.VpOrgX = w(1); break;
        case 0x020E:
            if (w(0) && w(1)) S.VpExtY = w(0), S.VpExtX = w(1);
            break;
        // The OFFSET forms add to the origin instead of replacing it.
        case 0x020F: S.WinOrgY += w(0), S.WinOrgX += w(1); break;
        case 0x0211: S.VpOrgY += w(0), S.VpOrgX += w(1); break;
        case 0x0410:
        case 0x0412: {  // SCALEWINDOWEXT, SCALEVIEWPORTEXT: yDenom, yNum, xDenom, xNum
            const int yd = w(0), yn = w(1), xd = w(2), xn = w(3);
            if (!xn || !xd || !yn || !yd) break;
            double& ex = Func == 0x0412 ? S.VpExtX : S.WinExtX;
            double& ey = Func == 0x0412 ? S.VpExtY : S.WinExtY;
            // For example, a window width of 1000 scaled by 1/2 becomes 500. A zero result is
            // reset to 1 so the extent stays nonzero.
            ex = ex * xn / xd;
            ey = ey * yn / yd;
            if (ex == 0) ex = 1;
            if (ey == 0) ey = 1;
            break;
        }
        case 0x0214: S.CurY = w(0), S.CurX = w(1); break;
        case 0x0213: LineTo(w(1), w(0)); break;
        // Exclude passes combine mode 4 and intersect passes mode 1.
        case 0x0415: ClipRect(w(3), w(2), w(1), w(0), 4); break;
        case 0x0416: ClipRect(w(3), w(2), w(1), w(0), 1); break;
        case 0x041B: Rectangle(w(3), w(2), w(1), w(0)); break;
        case 0x0418: Ellipse(w(3), w(2), w(1), w(0)); break;
        case 0x061C: RoundRect(w(5), w(4), w(3), w(2), w(1), w(0)); break;
        case 0x0817:
        case 0x081A:
        case 0x0830: {
            const TArcKind k = Func == 0x0817 ? TArcKind::Arc : Func == 0x081A ? TArcKind::Pie : TArcKind::Chord;
            // The eight words hold the bounding box followed by the start and end points.
            ArcShape(k, w(7), w(6), w(5), w(4), w(3), w(2), w(1), w(0));
            break;
        }
        // The colour takes the first two words, so x and y are the third and fourth from the end.
        case 0x041F: SetPixel(w(3), w(2), ColorRef(R.u32(p))); break;
        case 0x0324:
        case 0x0325: {
            const uint16_t n = R.u16(p);
            // The points are stored x then y in forward order and kept logical for Shape to map. A
            // short record is skipped whole.
            if (!R.Has(p + 2, size_t(n) * 4)) break;
            std::vector<TMetaPt> pts(n);
            for (size_t k = 0; k < n; ++k) pts[k] = {double(R.s16(p + 2 + k * 4)), double(R.s16(p + 4 + k * 4))};
            if (Func == 0x0324) Polygon(pts);
            else Polyline(pts);
            break;
        }
        case 0x0538: {  // POLYPOLYGON
            const uint16_t polys = R.u16(p);
            if (!R.Has(p + 2, size_t(polys) * 2)) break;
            // All the per-polygon counts come first and then all the points. Each polygon's points
            // are mapped to output here before AddPoly. A polygon that does not fit ends the
            // record with nothing drawn, yet the walk still goes on.
            size_t at = p + 2 + size_t(polys) * 2;
            TMetaPath path;
            for (size_t i = 0; i < polys; ++i) {
                const uint16_t c = R.u16(p + 2 + i * 2);
                if (!R.Has(at, size_t(c) * 4)) return true;
                std::vector<TMetaPt> o(c);
                for (size_t k = 0; k < c; ++k) o[k] = Out(R.s16(at + k * 4), R.s16(at + k * 4 + 2));
                AddPoly(path, o, true);
                at += size_t(c) * 4;
            }
            Emit(path, true, true);
            break;
        }
        case 0x02FA:
        case 0x02FC:
        case 0x0142:
        case 0x01F9:
        case 0x02FB:
        case 0x00F7:
        case 0x06FF: WmfObjectRecord(Func, R); break;
        case 0x012D:
        // Objects and palettes are both selected by their table index.
        case 0x0234: Select(R.u16(p)); break;
        case 0x012C: {  // SELECTCLIPREGION
            TGdiObject* o = Obj(R.u16(p));
            // An index that is not a region, or that has no object at all, clears the clip.
            if (o && o->Kind == TGdiObject::TKind::Region) Select(R.u16(p));
            else S.Clip.clear();
            break;
        }
        case 0x01F0: Delete(R.u16(p)); break;
        case 0x0228: {  // FILLREGION: region, brush
            TGdiObject* rg = Obj(R.u16(p));
            TGdiObject* br = Obj(R.u16(p + 2));
            // Only a region holding its two corner points is filled. A region made from a short
            // record has no points and is skipped. The corners are already in output units, so
            // they build the rectangle directly.
            if (rg && br && rg->Kind == TGdiObject::TKind::Region && br->Kind == TGdiObject::TKind::Brush &&
                rg->Region.Pts.size() == 2) {
                TMetaPath path;
                const auto& q = rg->Region.Pts;
                AddPoly(path, {q[0], {q[1].X, q[0].Y}, q[1], {q[0].X, q[1].Y}}, true);
                FillWith(path, br->Brush);
            }
            break;
        }
        // The operation takes the first two words, then height, width, y and x counted from the
        // end.
        case 0x061D: PatBlt(w(5), w(4), w(3), w(2), R.u32(p)); break;
        case 0x0521: WmfText(R, false); break;
        case 0x0A32: WmfText(R, true); break;
        case 0x0F43:
        case 0x0B41:
        case 0x0940: WmfBlt(R, Func); break;
        default: break;  // skipped by its size
    }
    return true;
}

// Records that make objects: they take the first free slot of the table.
void TPlayer::WmfObjectRecord(uint16_t Func, const TRec& R) {
    const size_t p = 6;  // first parameter
    auto w = [&](int i) { return R.s16(p + 2 * static_cast<size_t>(i)); };
    switch (Func) {
        case 0x02FA: {  // CREATEPENINDIRECT
            // When no slot is given, the record makes nothing.
            TGdiObject* o = NewWmfObject();
            if (!o) break;
            o->Kind = TGdiObject::TKind::Pen;
            // The width is the absolute x of the width point, and the colour follows its unused y
            // word.
            o->Pen = {R.u16(p), double(std::abs(w(1))), ColorRef(R.u32(p + 6))};
            break;
        }
        case 0x02FC: {  // CREATEBRUSHINDIRECT
            TGdiObject* o = NewWmfObject();
            if (!o) break;
            o->Kind = TGdiObject::TKind::Brush;
            const uint16_t style = R.u16(p);
            o->Brush.Color = ColorRef(R.u32(p + 2));
            o->Brush.Hatch = R.u16(p + 6);
            // Style 1 is null and 2 is hatched. Every other style, pattern styles included,
            // becomes solid in the given colour.
            o->Brush.Style = style == 1 ? TMetaBrush::TStyle::Null
                             : style == 2 ? TMetaBrush::TStyle::Hatched
                                          : TMetaBrush::TStyle::Solid;
            break;
        }
        case 0x0142: {  // DIBCREATEPATTERNBRUSH
            TGdiObject* o = NewWmfObject();
            if (!o) break;
            o->Kind = TGdiObject::TKind::Brush;
            // The DIB is decoded only with a usage of zero and bytes after it. Failing that, the
            // brush stays solid in grey.
            if (R.N > p + 4 && R.u16(p + 2) == 0) o->Brush.Pattern = DecodePackedDib(R.P + p + 4, R.N - p - 4, nullptr);
            if (o->Brush.Pattern) o->Brush.Style = TMetaBrush::TStyle::Pattern;
            else o->Brush.Color = 0x808080;
            break;
        }
        case 0x01F9: {  // CREATEPATTERNBRUSH (device-dependent bits): a grey stands in
            TGdiObject* o = NewWmfObject();
            if (!o) break;
            o->Kind = TGdiObject::TKind::Brush;
            o->Brush.Color = 0x808080;
            break;
        }
        case 0x02FB: {  // CREATEFONTINDIRECT
            TGdiObject* o = NewWmfObject();
            if (!o) break;
            o->Kind = TGdiObject::TKind::Font;
            TLogFont& f = o->Font;
            // The words are height, width, escapement, orientation and weight. After them come the
            // italic, underline and strike-out bytes, the character set, four more bytes and a
            // face of up to 32 bytes. The face ends at a zero byte or the record's end.
            f.Height = w(0);
            f.Escapement = w(2);
            f.Weight = w(4);
            f.Italic = R.Has(p + 10, 1) && R.P[p + 10];
            f.Underline = R.Has(p + 11, 1) && R.P[p + 11];
            f.StrikeOut = R.Has(p + 12, 1) && R.P[p + 12];
            // A record too short for the character set keeps 1, the same as the field's default.
            f.Charset = R.Has(p + 13, 1) ? R.P[p + 13] : 1;
            std::string face;
            for (size_t k = p + 18; k < R.N && k < p + 18 + 32 && R.P[k]; ++k) face += static_cast<char>(R.P[k]);
            f.Face = MetaBytesToUtf8(face.data(), face.size(), f.Charset);
            break;
        }
        case 0x00F7: {  // CREATEPALETTE
            TGdiObject* o = NewWmfObject();
            if (!o) break;
            o->Kind = TGdiObject::TKind::Palette;
            // A version word comes before the count. Each entry is red, green, blue and a flag
            // byte, and reading stops at the record's end.
            const uint16_t cnt = R.u16(p + 2);
            for (size_t k = 0; k < cnt && R.Has(p + 4 + k * 4, 4); ++k)
                o->Palette.push_back(RGB(R.P[p + 4 + k * 4], R.P[p + 5 + k * 4], R.P[p + 6 + k * 4]));
            break;
        }
        case 0x06FF: {  // CREATEREGION: kept as its bounding box
            TGdiObject* o = NewWmfObject();
            if (!o) break;
            o->Kind = TGdiObject::TKind::Region;
            // The box is mapped to output when the region is made, so later mapping changes leave
            // it alone. Without those bytes the region has no points.
            if (R.Has(p + 14, 8)) {
                const double l = R.s16(p + 14), t = R.s16(p + 16), r = R.s16(p + 18), b = R.s16(p + 20);
                o->Region.Pts = {Out(l, t), Out(r, b)};
            }
            break;
        }
        default: break;
    }
}

}  // namespace lv::metaplay
