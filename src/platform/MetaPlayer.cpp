#include "MetaPlayer.h"

#include <iconv.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SysUtils.h"

namespace lv {

namespace {

constexpr double Pi = 3.14159265358979323846;
// Output coordinates are kept within this range: a point farther out is off
// any picture we make, and a painter fed with astronomic numbers can spend
// a very long time on one shape.
constexpr double CoordLimit = 1.0e6;
constexpr size_t MaxSaveDepth = 4096;
constexpr size_t MaxObjects = 65536;
// A DIB inside a record may not ask for more pixels than this.
constexpr int64_t MaxDibPixels = int64_t(16) << 20;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
int16_t S16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }
uint32_t U32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
int32_t S32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
float F32(const uint8_t* p) {
    const uint32_t v = U32(p);
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

// One record's bytes; reads past its end give zero and mark it short.
struct TRec {
    const uint8_t* P = nullptr;
    size_t N = 0;
    bool Has(size_t Off, size_t Len) const { return Off <= N && Len <= N - Off; }
    uint16_t u16(size_t Off) const { return Has(Off, 2) ? U16(P + Off) : 0; }
    int16_t s16(size_t Off) const { return Has(Off, 2) ? S16(P + Off) : 0; }
    uint32_t u32(size_t Off) const { return Has(Off, 4) ? U32(P + Off) : 0; }
    int32_t s32(size_t Off) const { return Has(Off, 4) ? S32(P + Off) : 0; }
    float f32(size_t Off) const { return Has(Off, 4) ? F32(P + Off) : 0.0f; }
};

// Affine transform as the world transform's six numbers:
// x' = M11 x + M21 y + Dx, y' = M12 x + M22 y + Dy.
struct TXf {
    double M11 = 1, M12 = 0, M21 = 0, M22 = 1, Dx = 0, Dy = 0;
    TMetaPt Map(double x, double y) const { return {M11 * x + M21 * y + Dx, M12 * x + M22 * y + Dy}; }
    TMetaPt MapVec(double x, double y) const { return {M11 * x + M21 * y, M12 * x + M22 * y}; }
    double Det() const { return M11 * M22 - M12 * M21; }
};
// A then B.
TXf Then(const TXf& A, const TXf& B) {
    TXf r;
    r.M11 = A.M11 * B.M11 + A.M12 * B.M21;
    r.M12 = A.M11 * B.M12 + A.M12 * B.M22;
    r.M21 = A.M21 * B.M11 + A.M22 * B.M21;
    r.M22 = A.M21 * B.M12 + A.M22 * B.M22;
    r.Dx = A.Dx * B.M11 + A.Dy * B.M21 + B.Dx;
    r.Dy = A.Dx * B.M12 + A.Dy * B.M22 + B.Dy;
    return r;
}
bool Sane(const TXf& x) {
    const double v[6] = {x.M11, x.M12, x.M21, x.M22, x.Dx, x.Dy};
    for (double d : v)
        if (!std::isfinite(d) || std::fabs(d) > 1e12) return false;
    return std::fabs(x.Det()) > 1e-12;
}

double Clamp(double v) {
    if (!std::isfinite(v)) return 0;
    return std::clamp(v, -CoordLimit, CoordLimit);
}

TColor ColorRef(uint32_t c) {
    // PALETTERGB and plain colours alike: the low three bytes.
    return static_cast<TColor>(c & 0xFFFFFF);
}

struct TLogPen {
    int Style = 0;  // PS_* including end cap, join and type bits
    double Width = 0;
    TColor Color = clBlack;
};
struct TLogBrush {
    TMetaBrush::TStyle Style = TMetaBrush::TStyle::Solid;
    TColor Color = clWhite;
    int Hatch = 0;
    std::shared_ptr<TBitmap> Pattern;
};
struct TLogFont {
    int Height = 0;
    int Escapement = 0;
    int Weight = 400;
    bool Italic = false, Underline = false, StrikeOut = false;
    int Charset = 1;
    std::string Face;
};

struct TGdiObject {
    enum class TKind { Free, Pen, Brush, Font, Palette, Region, Other };
    TKind Kind = TKind::Free;
    TLogPen Pen;
    TLogBrush Brush;
    TLogFont Font;
    std::vector<TColor> Palette;
    TMetaPath Region;  // logical units (WMF) as rectangles
};

struct TDcState {
    TXf World;
    int MapMode = 1;  // MM_TEXT
    double WinOrgX = 0, WinOrgY = 0, WinExtX = 1, WinExtY = 1;
    double VpOrgX = 0, VpOrgY = 0, VpExtX = 1, VpExtY = 1;
    TLogPen Pen;
    TLogBrush Brush;
    TLogFont Font;
    std::vector<TColor> Palette;
    std::vector<TMetaClipStep> Clip;
    double CurX = 0, CurY = 0;
    TColor TextColor = clBlack;
    TColor BkColor = clWhite;
    bool OpaqueBk = true;
    bool Winding = false;
    int Rop2 = 13;
    int TextAlign = 0;
    bool ArcClockwise = false;
    double MiterLimit = 10;
};

class TPlayer {
public:
    TPlayer(const TMetaHeader& H, TMetaDevice& D) : FHeader(H), FDevice(D) {}

    void Setup(double L, double T, double W, double H);
    size_t Play(const uint8_t* Data, size_t Size, size_t MaxRecords);

private:
    // Mapping
    TXf PageToDevice() const;
    TXf Full() const { return Then(Then(S.World, PageToDevice()), FBase); }
    TMetaPt Out(double x, double y) const {
        const TMetaPt p = Full().Map(x, y);
        return {Clamp(p.X), Clamp(p.Y)};
    }
    double LinearScale() const { return std::sqrt(std::fabs(Full().Det())); }

    // Objects
    TGdiObject* Obj(uint32_t Index);
    void Select(uint32_t Index);
    void Delete(uint32_t Index);
    TGdiObject* NewWmfObject();
    TGdiObject* EmfObject(uint32_t Index);
    TColor Resolve(TColor c) const;

    // Shapes
    TMetaPen OutPen() const;
    TMetaBrush OutBrush(const TLogBrush& b) const;
    TMetaDrawState DrawState() const;
    void Emit(const TMetaPath& P, bool Fill, bool Stroke);
    void FillWith(const TMetaPath& P, const TLogBrush& B);
    void AddPoly(TMetaPath& P, const std::vector<TMetaPt>& Logical, bool Close);
    void Polyline(const std::vector<TMetaPt>& Pts) { Shape(Pts, false); }
    void Polygon(const std::vector<TMetaPt>& Pts) { Shape(Pts, true); }
    void Shape(const std::vector<TMetaPt>& Pts, bool Closed);
    void PolyBezier(const std::vector<TMetaPt>& Pts, bool FromCurrent);
    void PolylineTo(const std::vector<TMetaPt>& Pts);
    void LineTo(double x, double y);
    void Rectangle(double l, double t, double r, double b);
    void RoundRect(double l, double t, double r, double b, double cw, double ch);
    void Ellipse(double l, double t, double r, double b);
    enum class TArcKind { Arc, ArcTo, Chord, Pie };
    void ArcShape(TArcKind K, double l, double t, double r, double b, double xs, double ys, double xe, double ye);
    void AngleArc(double cx, double cy, double r, double start, double sweep);
    void ArcPoints(TMetaPath& P, double cx, double cy, double rx, double ry, double a0, double sweep, bool Move);
    void PolyDraw(const std::vector<TMetaPt>& Pts, const uint8_t* Types);
    void ClipRect(double l, double t, double r, double b, int Mode);
    void SetPixel(double x, double y, TColor c);

    // Text and pictures
    void Text(double x, double y, std::u16string Chars, const std::vector<double>& Dx, bool DxPairs,
              uint32_t Options, const double* RectLTRB);
    void Picture(const std::shared_ptr<TBitmap>& Img, double xs, double ys, double ws, double hs, double xd,
                 double yd, double wd, double hd, uint32_t Rop, bool BottomUpSource);
    void PatBlt(double x, double y, double w, double h, uint32_t Rop);

    // Records
    bool EmfRecord(uint32_t Type, const TRec& R);
    bool WmfRecord(uint16_t Func, const TRec& R);
    std::vector<TMetaPt> EmfPoints(const TRec& R, size_t CountOff, size_t PtsOff, bool Short, size_t* Count);
    void EmfPolyPoly(const TRec& R, bool Short, bool Closed);
    void EmfText(const TRec& R, bool Wide);
    void EmfBlt(const TRec& R, uint32_t Type);
    void WmfText(const TRec& R, bool Ext);
    void WmfBlt(const TRec& R, uint16_t Func);
    void SaveDc();
    void RestoreDc(int Which);

    const TMetaHeader& FHeader;
    TMetaDevice& FDevice;
    TXf FBase;  // reference device (EMF) or viewport (WMF) to output
    double FDevPxPerMmX = 96 / 25.4, FDevPxPerMmY = 96 / 25.4;
    TDcState S;
    std::vector<TDcState> FSaved;
    std::vector<TGdiObject> FObjects;
    bool FInPath = false;
    TMetaPath FPath;
    bool FEmf = false;
};

// ---------------------------------------------------------------------------
// DIBs inside records: given to the bitmap reader as a .bmp file.

size_t DibColorTableBytes(const uint8_t* Bmi, size_t Cb, bool* Ok) {
    *Ok = false;
    if (Cb < 12) return 0;
    const uint32_t hsize = U32(Bmi);
    if (hsize == 12) {
        const int bpp = U16(Bmi + 10);
        *Ok = true;
        return bpp <= 8 ? (size_t(1) << bpp) * 3 : 0;
    }
    if (hsize < 40 || Cb < 40) return 0;
    const int bpp = U16(Bmi + 14);
    const uint32_t comp = U32(Bmi + 16);
    const uint32_t used = U32(Bmi + 32);
    size_t n = used ? used : (bpp <= 8 && bpp > 0 ? size_t(1) << bpp : 0);
    if (n > 65536) return 0;
    size_t extra = (hsize == 40 && (comp == 3 || comp == 6)) ? (comp == 6 ? 16 : 12) : 0;
    *Ok = true;
    return extra + n * 4;
}

std::shared_ptr<TBitmap> DecodeDib(const uint8_t* Bmi, size_t CbBmi, const uint8_t* Bits, size_t CbBits,
                                   bool* BottomUp, bool KeepAlpha = false) {
    if (!Bmi || CbBmi < 12 || CbBmi > (size_t(1) << 20)) return nullptr;
    const uint32_t hsize = U32(Bmi);
    int64_t w, h;
    uint32_t comp = 0;
    if (hsize == 12) {
        w = U16(Bmi + 4);
        h = S16(Bmi + 6);
    } else {
        if (CbBmi < 40) return nullptr;
        w = S32(Bmi + 4);
        h = S32(Bmi + 8);
        comp = U32(Bmi + 16);
    }
    if (BottomUp) *BottomUp = h > 0;
    const int64_t ah = h < 0 ? -h : h;
    if (w <= 0 || ah <= 0 || w * ah > MaxDibPixels) return nullptr;
    // JPEG and PNG inside DIBs are for printers; nothing here draws them.
    if (comp == 4 || comp == 5) return nullptr;
    std::vector<uint8_t> file(14 + CbBmi + CbBits);
    file[0] = 'B';
    file[1] = 'M';
    const uint32_t total = static_cast<uint32_t>(file.size());
    const uint32_t off = static_cast<uint32_t>(14 + CbBmi);
    for (int k = 0; k < 4; ++k) {
        file[2 + k] = static_cast<uint8_t>(total >> (8 * k));
        file[10 + k] = static_cast<uint8_t>(off >> (8 * k));
    }
    std::memcpy(file.data() + 14, Bmi, CbBmi);
    if (CbBits) std::memcpy(file.data() + 14 + CbBmi, Bits, CbBits);
    try {
        TReadOnlyMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
        auto bmp = std::make_shared<TBitmap>();
        ReadBmp(s, *bmp);
        const bool alpha = KeepAlpha && bmp->PixelFormat() == pf32bit;
        if (!alpha && bmp->PixelFormat() != pf24bit) bmp->SetPixelFormat(pf24bit);
        return bmp;
    } catch (const Exception&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// A WMF DIB: header, colour table and bits in one run.
std::shared_ptr<TBitmap> DecodePackedDib(const uint8_t* P, size_t N, bool* BottomUp) {
    bool ok = false;
    const size_t table = DibColorTableBytes(P, N, &ok);
    if (!ok) return nullptr;
    const size_t hsize = U32(P);
    if (hsize > N || table > N - hsize) return nullptr;
    const size_t bmi = hsize + table;
    return DecodeDib(P, bmi, P + bmi, N - bmi, BottomUp);
}

}  // namespace

void TMetaPath::Append(const TMetaPath& Other) {
    Ops.insert(Ops.end(), Other.Ops.begin(), Other.Ops.end());
    Pts.insert(Pts.end(), Other.Pts.begin(), Other.Pts.end());
}

// ---------------------------------------------------------------------------
// Header

TMetaHeader ReadMetaHeader(const uint8_t* Data, size_t Size) {
    TMetaHeader h;
    auto bad = []() { throw EInvalidGraphic("Invalid metafile"); };
    if (!Data || Size < 18) bad();
    auto side = [&](double v) {
        if (!std::isfinite(v) || v < 1 || v > MetaMaxSide) bad();
        return static_cast<int>(v);
    };
    if (Size >= 88 && U32(Data) == 1 && U32(Data + 40) == 0x464D4520) {
        h.Kind = TMetaKind::Emf;
        const uint32_t hsize = U32(Data + 4);
        if (hsize < 88 || hsize > Size || hsize % 4) bad();
        h.FrameLeft = S32(Data + 24);
        h.FrameTop = S32(Data + 28);
        h.FrameRight = S32(Data + 32);
        h.FrameBottom = S32(Data + 36);
        h.DevicePxX = S32(Data + 72);
        h.DevicePxY = S32(Data + 76);
        h.DeviceMmX = S32(Data + 80);
        h.DeviceMmY = S32(Data + 84);
        h.Objects = U16(Data + 52);
        if (h.FrameRight <= h.FrameLeft || h.FrameBottom <= h.FrameTop) {
            // Some writers leave the frame empty: the bounds (reference
            // device pixels, inclusive) stand in for it.
            const double mmx = h.DevicePxX > 0 && h.DeviceMmX > 0 ? h.DeviceMmX * 100.0 / h.DevicePxX : 2540 / 96.0;
            const double mmy = h.DevicePxY > 0 && h.DeviceMmY > 0 ? h.DeviceMmY * 100.0 / h.DevicePxY : 2540 / 96.0;
            const double bl = S32(Data + 8), bt = S32(Data + 12), br = S32(Data + 16) + 1.0, bb = S32(Data + 20) + 1.0;
            if (br <= bl || bb <= bt) bad();
            auto clampInt = [&](double v) {
                if (!std::isfinite(v) || std::fabs(v) > 2.0e9) bad();
                return static_cast<int>(std::lround(v));
            };
            h.FrameLeft = clampInt(bl * mmx);
            h.FrameTop = clampInt(bt * mmy);
            h.FrameRight = clampInt(br * mmx);
            h.FrameBottom = clampInt(bb * mmy);
        }
        const double fw = static_cast<double>(h.FrameRight) - h.FrameLeft;
        const double fh = static_cast<double>(h.FrameBottom) - h.FrameTop;
        // The frame is in hundredths of a millimetre; the screen has 96 pixels
        // to the inch.
        h.Width = side(std::round(fw * 96.0 / 2540.0));
        h.Height = side(std::round(fh * 96.0 / 2540.0));
        h.RecordsStart = hsize;
    } else {
        size_t off = 0;
        if (U32(Data) == 0x9AC6CDD7) {
            if (Size < 22 + 18) bad();
            h.Kind = TMetaKind::PlaceableWmf;
            h.BoundsLeft = S16(Data + 6);
            h.BoundsTop = S16(Data + 8);
            h.BoundsRight = S16(Data + 10);
            h.BoundsBottom = S16(Data + 12);
            h.Inch = U16(Data + 14);
            if (h.Inch == 0) bad();
            h.Width = side(std::round(std::fabs(double(h.BoundsRight) - h.BoundsLeft) * 96.0 / h.Inch));
            h.Height = side(std::round(std::fabs(double(h.BoundsBottom) - h.BoundsTop) * 96.0 / h.Inch));
            off = 22;
        } else {
            h.Kind = TMetaKind::Wmf;
        }
        const uint16_t type = U16(Data + off);
        const uint16_t hwords = U16(Data + off + 2);
        const uint16_t version = U16(Data + off + 4);
        if ((type != 1 && type != 2) || hwords != 9 || (version != 0x300 && version != 0x100)) bad();
        h.Objects = U16(Data + off + 10);
        h.RecordsStart = off + 18;
        if (h.Kind == TMetaKind::Wmf) {
            // No bounds in the file: the picture is the window its records
            // set up, taken as pixels.
            size_t p = h.RecordsStart;
            int ext = 0, extX = 0, extY = 0;
            for (int n = 0; n < 4096 && Size - p >= 6; ++n) {
                const uint32_t words = U32(Data + p);
                const uint16_t fn = U16(Data + p + 4);
                if (words < 3 || words > (Size - p) / 2) break;
                if (fn == 0) break;
                if (fn == 0x020C && words >= 5) {
                    extY = std::abs(S16(Data + p + 6));
                    extX = std::abs(S16(Data + p + 8));
                    ext = 1;
                    break;
                }
                p += size_t(words) * 2;
            }
            if (!ext) bad();
            h.BoundsRight = extX;
            h.BoundsBottom = extY;
            h.Inch = 96;
            h.Width = side(extX);
            h.Height = side(extY);
        }
    }
    if (static_cast<int64_t>(h.Width) * h.Height > MetaMaxPixels) bad();
    return h;
}

// ---------------------------------------------------------------------------
// Text in a font's character set

namespace {

// Well-formed UTF-8 with at least one character beyond ASCII.
bool LooksUtf8(const uint8_t* s, size_t n) {
    bool multi = false;
    for (size_t i = 0; i < n;) {
        const uint8_t c = s[i];
        size_t len;
        uint32_t min;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, min = 0x10000;
        } else {
            return false;
        }
        if (len > n - i) return false;
        uint32_t v = c & (0x7F >> len);
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            v = (v << 6) | (s[i + k] & 0x3F);
        }
        if (v < min || v > 0x10FFFF || (v >= 0xD800 && v < 0xE000)) return false;
        multi = true;
        i += len;
    }
    return multi;
}

}  // namespace

std::u16string MetaBytesToUtf16(const char* Bytes, size_t Count, int Charset) {
    const char* cp = "CP1252";
    switch (Charset) {
        case 1:
            // The default character set is the writer's code page: UTF-8 for
            // programs of this platform, else Shift-JIS.
            cp = LooksUtf8(reinterpret_cast<const uint8_t*>(Bytes), Count) ? "UTF-8" : "CP932";
            break;
        case 128: cp = "CP932"; break;
        case 129: cp = "CP949"; break;
        case 134: cp = "CP936"; break;
        case 136: cp = "CP950"; break;
        case 161: cp = "CP1253"; break;
        case 162: cp = "CP1254"; break;
        case 163: cp = "CP1258"; break;
        case 177: cp = "CP1255"; break;
        case 178: cp = "CP1256"; break;
        case 186: cp = "CP1257"; break;
        case 204: cp = "CP1251"; break;
        case 222: cp = "CP874"; break;
        case 238: cp = "CP1250"; break;
        default: break;
    }
    std::u16string out;
    out.reserve(Count);
    iconv_t cd = Charset == 2 ? reinterpret_cast<iconv_t>(-1) : iconv_open("UTF-16LE", cp);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        for (size_t i = 0; i < Count; ++i) out.push_back(static_cast<unsigned char>(Bytes[i]));
        return out;
    }
    std::vector<char> buf(Count * 4 + 8);
    size_t i = 0;
    while (i < Count) {
        char* in = const_cast<char*>(Bytes + i);
        size_t inLeft = Count - i;
        char* o = buf.data();
        size_t oLeft = buf.size();
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        const size_t produced = buf.size() - oLeft;
        for (size_t k = 0; k + 1 < produced; k += 2)
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buf[k]) |
                                                (static_cast<unsigned char>(buf[k + 1]) << 8)));
        i = Count - inLeft;
        if (r == static_cast<size_t>(-1) && i < Count) {
            // An unconvertible byte stands for itself.
            out.push_back(static_cast<unsigned char>(Bytes[i]));
            ++i;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        } else if (r != static_cast<size_t>(-1)) {
            break;
        }
    }
    iconv_close(cd);
    return out;
}

// ---------------------------------------------------------------------------
// Player

void TPlayer::Setup(double L, double T, double W, double H) {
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
        const double sx = fx1 != fx0 ? W / (fx1 - fx0) : 1;
        const double sy = fy1 != fy0 ? H / (fy1 - fy0) : 1;
        FBase = TXf{sx, 0, 0, sy, L - fx0 * sx, T - fy0 * sy};
        FObjects.resize(std::min<size_t>(std::max(FHeader.Objects, 1), MaxObjects));
    } else {
        // A WMF plays in an anisotropic mapping from its bounds to the output.
        S.MapMode = 8;
        S.WinOrgX = FHeader.BoundsLeft;
        S.WinOrgY = FHeader.BoundsTop;
        S.WinExtX = FHeader.BoundsRight - FHeader.BoundsLeft;
        S.WinExtY = FHeader.BoundsBottom - FHeader.BoundsTop;
        if (S.WinExtX == 0) S.WinExtX = 1;
        if (S.WinExtY == 0) S.WinExtY = 1;
        S.VpOrgX = L;
        S.VpOrgY = T;
        S.VpExtX = W;
        S.VpExtY = H;
        FObjects.resize(static_cast<size_t>(FHeader.Objects));
    }
    S.Pen = TLogPen{};
    S.Brush = TLogBrush{};
}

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
                const double m = std::min(std::fabs(sx), std::fabs(sy));
                sx = std::copysign(m, sx);
                sy = std::copysign(m, sy);
            }
            break;
        default: break;
    }
    return TXf{sx, 0, 0, sy, S.VpOrgX - S.WinOrgX * sx, S.VpOrgY - S.WinOrgY * sy};
}

TGdiObject* TPlayer::Obj(uint32_t Index) {
    if (Index >= FObjects.size()) return nullptr;
    TGdiObject* o = &FObjects[Index];
    return o->Kind == TGdiObject::TKind::Free ? nullptr : o;
}

TGdiObject* TPlayer::NewWmfObject() {
    for (auto& o : FObjects)
        if (o.Kind == TGdiObject::TKind::Free) return &o;
    return nullptr;  // the table is full: the object is dropped, as GDI does
}

TGdiObject* TPlayer::EmfObject(uint32_t Index) {
    if (Index == 0 || Index >= MaxObjects) return nullptr;
    if (Index >= FObjects.size()) FObjects.resize(Index + 1);
    FObjects[Index] = TGdiObject{};
    return &FObjects[Index];
}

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

void TPlayer::Delete(uint32_t Index) {
    if (Index < FObjects.size()) FObjects[Index] = TGdiObject{};
}

TColor TPlayer::Resolve(TColor c) const {
    if ((static_cast<uint32_t>(c) >> 24) == 0x01) {
        const size_t i = static_cast<uint32_t>(c) & 0xFFFF;
        return i < S.Palette.size() ? S.Palette[i] : clBlack;
    }
    return c & 0xFFFFFF;
}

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

TMetaBrush TPlayer::OutBrush(const TLogBrush& b) const {
    TMetaBrush r;
    r.Style = b.Style;
    r.Color = Resolve(b.Color);
    r.Hatch = b.Hatch;
    r.Pattern = b.Pattern;
    if (r.Style == TMetaBrush::TStyle::Pattern && !r.Pattern) r.Style = TMetaBrush::TStyle::Solid;
    return r;
}

TMetaDrawState TPlayer::DrawState() const {
    TMetaDrawState d;
    d.Clip = &S.Clip;
    d.Rop2 = S.Rop2;
    d.Winding = S.Winding;
    d.OpaqueBk = S.OpaqueBk;
    d.BkColor = Resolve(S.BkColor);
    return d;
}

void TPlayer::Emit(const TMetaPath& P, bool Fill, bool Stroke) {
    if (P.Empty()) return;
    if (FInPath) {
        FPath.Append(P);
        return;
    }
    if (Fill) FillWith(P, S.Brush);
    if (Stroke && (S.Pen.Style & 0x0F) != 5) FDevice.StrokePath(P, OutPen(), DrawState());
}

void TPlayer::FillWith(const TMetaPath& P, const TLogBrush& B) {
    if (B.Style == TMetaBrush::TStyle::Null || P.Empty()) return;
    FDevice.FillPath(P, OutBrush(B), DrawState());
}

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

void TPlayer::Shape(const std::vector<TMetaPt>& Pts, bool Closed) {
    if (Pts.size() < 2) return;
    std::vector<TMetaPt> o;
    o.reserve(Pts.size());
    for (const auto& p : Pts) o.push_back(Out(p.X, p.Y));
    TMetaPath path;
    AddPoly(path, o, Closed);
    Emit(path, Closed, true);
}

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
    if (FromCurrent && k > 0) {
        S.CurX = Pts[k - 1].X;
        S.CurY = Pts[k - 1].Y;
    }
    if (path.Ops.size() < 2) return;
    if (FInPath && FromCurrent && !FPath.Empty() && FPath.Ops.back() != TMetaPath::TOp::Close) {
        // Continue the open figure instead of starting a new one.
        path.Ops.erase(path.Ops.begin());
        path.Pts.erase(path.Pts.begin());
    }
    Emit(path, false, true);
}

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

void TPlayer::Ellipse(double l, double t, double r, double b) {
    TMetaPath path;
    ArcPoints(path, (l + r) / 2, (t + b) / 2, std::fabs(r - l) / 2, std::fabs(b - t) / 2, 0, 2 * Pi, true);
    path.Ops.push_back(TMetaPath::TOp::Close);
    Emit(path, true, true);
}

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
    if (std::fabs(a1 - a0) < 1e-12 || (xs == xe && ys == ye)) sweep = ccw ? 2 * Pi : -2 * Pi;
    TMetaPath path;
    switch (K) {
        case TArcKind::Arc:
            ArcPoints(path, cx, cy, rx, ry, a0, sweep, true);
            Emit(path, false, true);
            break;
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
        case TArcKind::Chord:
            ArcPoints(path, cx, cy, rx, ry, a0, sweep, true);
            path.Ops.push_back(TMetaPath::TOp::Close);
            Emit(path, true, true);
            break;
        case TArcKind::Pie:
            path.Ops.push_back(TMetaPath::TOp::Move);
            path.Pts.push_back(Out(cx, cy));
            ArcPoints(path, cx, cy, rx, ry, a0, sweep, false);
            path.Ops.push_back(TMetaPath::TOp::Close);
            Emit(path, true, true);
            break;
    }
}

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
        if (Types[std::min(k, Pts.size() - 1)] & 1) {
            path.Ops.push_back(TMetaPath::TOp::Close);
            open = false;
        }
    }
    Emit(path, false, true);
}

void TPlayer::ClipRect(double l, double t, double r, double b, int Mode) {
    TMetaPath p;
    AddPoly(p, {Out(l, t), Out(r, t), Out(r, b), Out(l, b)}, true);
    if (S.Clip.size() >= 256) return;  // a clip built of hundreds of steps is not drawn more exactly
    S.Clip.push_back({Mode, p});
}

void TPlayer::SetPixel(double x, double y, TColor c) {
    TMetaPath p;
    const TMetaPt o = Out(x, y);
    AddPoly(p, {o, {o.X + 1, o.Y}, {o.X + 1, o.Y + 1}, {o.X, o.Y + 1}}, true);
    TLogBrush b;
    b.Color = c;
    FillWith(p, b);
}

void TPlayer::SaveDc() {
    if (FSaved.size() < MaxSaveDepth) FSaved.push_back(S);
}

void TPlayer::RestoreDc(int Which) {
    // Negative: relative to the newest; positive: the n-th saved state.
    int64_t idx = Which < 0 ? static_cast<int64_t>(FSaved.size()) + Which : static_cast<int64_t>(Which) - 1;
    if (idx < 0 || idx >= static_cast<int64_t>(FSaved.size())) return;
    S = FSaved[static_cast<size_t>(idx)];
    FSaved.resize(static_cast<size_t>(idx));
}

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
    if (!Dx.empty()) {
        const size_t step = DxPairs ? 2 : 1;
        for (size_t k = 0; k * step < Dx.size() && k < t.Chars.size(); ++k)
            t.Advances.push_back(Clamp(Dx[k * step] * hscale));
        if (t.Advances.size() < t.Chars.size()) t.Advances.clear();
    }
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
    if (updateCp && !Dx.empty()) {
        double sum = 0;
        for (size_t k = 0; k < Dx.size(); k += DxPairs ? 2 : 1) sum += Dx[k];
        S.CurX += sum;
    }
    FDevice.DrawText(t, DrawState());
}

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
// EMF records

std::vector<TMetaPt> TPlayer::EmfPoints(const TRec& R, size_t CountOff, size_t PtsOff, bool Short, size_t* Count) {
    std::vector<TMetaPt> pts;
    const uint32_t n = R.u32(CountOff);
    const size_t each = Short ? 4 : 8;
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

void TPlayer::EmfPolyPoly(const TRec& R, bool Short, bool Closed) {
    const uint32_t polys = R.u32(24), total = R.u32(28);
    const size_t each = Short ? 4 : 8;
    if (polys > (R.N - std::min<size_t>(R.N, 32)) / 4) return;
    const size_t ptsOff = 32 + size_t(polys) * 4;
    if (ptsOff > R.N || total > (R.N - ptsOff) / each) return;
    TMetaPath path;
    size_t at = 0;
    for (uint32_t i = 0; i < polys; ++i) {
        const uint32_t c = R.u32(32 + size_t(i) * 4);
        if (c > total - at) return;
        std::vector<TMetaPt> o;
        o.reserve(c);
        for (uint32_t k = 0; k < c; ++k) {
            const size_t off = ptsOff + (at + k) * each;
            o.push_back(Short ? Out(R.s16(off), R.s16(off + 2)) : Out(R.s32(off), R.s32(off + 4)));
        }
        AddPoly(path, o, Closed);
        at += c;
    }
    Emit(path, Closed, true);
}

void TPlayer::EmfText(const TRec& R, bool Wide) {
    if (!R.Has(36, 40)) return;
    const double x = R.s32(36), y = R.s32(40);
    const uint32_t n = R.u32(44), offStr = R.u32(48), opts = R.u32(52), offDx = R.u32(72);
    const double rect[4] = {double(R.s32(56)), double(R.s32(60)), double(R.s32(64)), double(R.s32(68))};
    if (opts & 0x10) return;  // glyph indices: no characters to draw
    const size_t bytes = Wide ? size_t(n) * 2 : n;
    if (n > R.N || !R.Has(offStr, bytes)) return;
    std::u16string chars;
    if (Wide) {
        chars.reserve(n);
        for (uint32_t k = 0; k < n; ++k) chars.push_back(static_cast<char16_t>(R.u16(offStr + k * 2)));
    } else {
        chars = MetaBytesToUtf16(reinterpret_cast<const char*>(R.P + offStr), n, S.Font.Charset);
    }
    std::vector<double> dx;
    const bool pairs = opts & 0x2000;
    const size_t nd = size_t(n) * (pairs ? 2 : 1);
    if (offDx && R.Has(offDx, nd * 4)) {
        // Double-byte characters of an 8-bit string have one advance per byte.
        std::vector<double> raw(nd);
        for (size_t k = 0; k < nd; ++k) raw[k] = R.s32(offDx + k * 4);
        if (!Wide && chars.size() != n) {
            // Merge the advances of the bytes of each character.
            std::vector<double> merged;
            const char* b = reinterpret_cast<const char*>(R.P + offStr);
            size_t k = 0;
            while (k < n) {
                size_t len = 1;
                const uint8_t c = static_cast<uint8_t>(b[k]);
                if ((S.Font.Charset == 128 || S.Font.Charset == 1) && ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && k + 1 < n)
                    len = 2;
                double sum = 0;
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
    if (Type == 81 || Type == 80) {  // STRETCHDIBITS, SETDIBITSTODEVICE
        if (!R.Has(0, 76)) return;
        const double xd = R.s32(24), yd = R.s32(28), xs = R.s32(32), ys = R.s32(36);
        const double ws = R.s32(40), hs = R.s32(44);
        const uint32_t offBmi = R.u32(48), cbBmi = R.u32(52), offBits = R.u32(56), cbBits = R.u32(60);
        const uint32_t usage = R.u32(64);
        uint32_t rop = 0x00CC0020;
        double wd = ws, hd = hs;
        if (Type == 81) {
            if (!R.Has(0, 80)) return;
            rop = R.u32(68);
            wd = R.s32(72);
            hd = R.s32(76);
        }
        if (usage != 0 || !R.Has(offBmi, cbBmi) || !R.Has(offBits, cbBits)) return;
        if (cbBmi == 0) {
            PatBlt(xd, yd, wd, hd, rop);
            return;
        }
        bool bottomUp = true;
        auto img = DecodeDib(R.P + offBmi, cbBmi, R.P + offBits, cbBits, &bottomUp);
        Picture(img, xs, ys, ws, hs, xd, yd, wd, hd, rop, bottomUp && Type == 81);
        return;
    }
    // BITBLT, STRETCHBLT and ALPHABLEND
    if (!R.Has(0, 100)) return;
    const double xd = R.s32(24), yd = R.s32(28), wd = R.s32(32), hd = R.s32(36);
    const uint32_t rop = R.u32(40);
    const double xs = R.s32(44), ys = R.s32(48);
    const uint32_t usage = R.u32(80), offBmi = R.u32(84), cbBmi = R.u32(88), offBits = R.u32(92), cbBits = R.u32(96);
    double ws = wd, hs = hd;
    if (Type == 77 || Type == 114) {
        if (!R.Has(0, 108)) return;
        ws = R.s32(100);
        hs = R.s32(104);
    }
    if (cbBmi == 0) {
        if (Type != 114) PatBlt(xd, yd, wd, hd, rop);
        return;
    }
    if (usage != 0 || !R.Has(offBmi, cbBmi) || !R.Has(offBits, cbBits)) return;
    // An alpha blend keeps the picture's own (premultiplied) alpha when its
    // format says so; its constant alpha goes to the device as the code.
    const bool alpha = Type == 114 && ((rop >> 24) & 0xFF) == 1;
    auto img = DecodeDib(R.P + offBmi, cbBmi, R.P + offBits, cbBits, nullptr, alpha);
    if (!img) return;
    const uint32_t code = Type == 114 ? (0xAB000000u | (rop & 0x00FF0000u) | (alpha ? 1u : 0u)) : rop;
    // The source bitmap is usually just the copied part.
    if (img->Width() == static_cast<int>(ws) && img->Height() == static_cast<int>(hs))
        Picture(img, 0, 0, ws, hs, xd, yd, wd, hd, code, false);
    else
        Picture(img, xs, ys, ws, hs, xd, yd, wd, hd, code, false);
}

bool TPlayer::EmfRecord(uint32_t Type, const TRec& R) {
    size_t n = 0;
    switch (Type) {
        case 14: return false;  // EOF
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
            const size_t typesOff = 28 + n * (sh ? 4 : 8);
            if (n && R.Has(typesOff, n)) PolyDraw(pts, R.P + typesOff);
            break;
        }
        case 9:
            if (R.s32(8) && R.s32(12)) S.WinExtX = R.s32(8), S.WinExtY = R.s32(12);
            break;
        case 10: S.WinOrgX = R.s32(8), S.WinOrgY = R.s32(12); break;
        case 11:
            if (R.s32(8) && R.s32(12)) S.VpExtX = R.s32(8), S.VpExtY = R.s32(12);
            break;
        case 12: S.VpOrgX = R.s32(8), S.VpOrgY = R.s32(12); break;
        case 31:
        case 32: {  // SCALEVIEWPORTEXTEX, SCALEWINDOWEXTEX
            const int32_t xn = R.s32(8), xd = R.s32(12), yn = R.s32(16), yd = R.s32(20);
            if (!xn || !xd || !yn || !yd) break;
            double& ex = Type == 31 ? S.VpExtX : S.WinExtX;
            double& ey = Type == 31 ? S.VpExtY : S.WinExtY;
            const double nx = ex * xn / xd, ny = ey * yn / yd;
            if (nx != 0 && ny != 0 && std::isfinite(nx) && std::isfinite(ny)) ex = nx, ey = ny;
            break;
        }
        case 17:
            if (R.u32(8) >= 1 && R.u32(8) <= 8) S.MapMode = static_cast<int>(R.u32(8));
            break;
        case 18: S.OpaqueBk = R.u32(8) == 2; break;
        case 19: S.Winding = R.u32(8) == 2; break;
        case 20: S.Rop2 = static_cast<int>(R.u32(8) & 0x1F); break;
        case 22: S.TextAlign = static_cast<int>(R.u32(8)); break;
        case 24: S.TextColor = ColorRef(R.u32(8)); break;
        case 25: S.BkColor = ColorRef(R.u32(8)); break;
        case 27: S.CurX = R.s32(8), S.CurY = R.s32(12); break;
        case 54: LineTo(R.s32(8), R.s32(12)); break;
        case 29: ClipRect(R.s32(8), R.s32(12), R.s32(16), R.s32(20), 4); break;
        case 30: ClipRect(R.s32(8), R.s32(12), R.s32(16), R.s32(20), 1); break;
        case 33: SaveDc(); break;
        case 34: RestoreDc(R.s32(8)); break;
        case 35:
        case 36: {
            if (!R.Has(8, 24)) break;
            TXf x{R.f32(8), R.f32(12), R.f32(16), R.f32(20), R.f32(24), R.f32(28)};
            const uint32_t mode = Type == 35 ? 4 : R.u32(32);
            TXf next = S.World;
            if (mode == 1) next = TXf{};
            else if (mode == 2) next = Then(x, S.World);
            else if (mode == 3) next = Then(S.World, x);
            else if (mode == 4) next = x;
            if (Sane(next)) S.World = next;
            break;
        }
        case 37: Select(R.u32(8)); break;
        case 38: {  // CREATEPEN
            if (!R.Has(0, 28)) break;
            if (TGdiObject* o = EmfObject(R.u32(8))) {
                o->Kind = TGdiObject::TKind::Pen;
                o->Pen = {static_cast<int>(R.u32(12)), double(R.s32(16)), ColorRef(R.u32(24))};
            }
            break;
        }
        case 95: {  // EXTCREATEPEN
            if (!R.Has(0, 52)) break;
            if (TGdiObject* o = EmfObject(R.u32(8))) {
                o->Kind = TGdiObject::TKind::Pen;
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
                if (R.Has(offBmi, cbBmi) && R.Has(offBits, cbBits) && R.u32(12) == 0) {
                    o->Brush.Pattern = DecodeDib(R.P + offBmi, cbBmi, R.P + offBits, cbBits, nullptr);
                    if (o->Brush.Pattern) o->Brush.Style = TMetaBrush::TStyle::Pattern;
                }
                if (!o->Brush.Pattern) o->Brush.Color = 0x808080;
            }
            break;
        }
        case 82: {  // EXTCREATEFONTINDIRECTW
            if (!R.Has(0, 40)) break;
            if (TGdiObject* o = EmfObject(R.u32(8))) {
                o->Kind = TGdiObject::TKind::Font;
                TLogFont& f = o->Font;
                f.Height = R.s32(12);
                f.Escapement = R.s32(20);
                f.Weight = R.s32(28);
                f.Italic = R.Has(32, 1) && R.P[32];
                f.Underline = R.Has(33, 1) && R.P[33];
                f.StrikeOut = R.Has(34, 1) && R.P[34];
                f.Charset = R.Has(35, 1) ? R.P[35] : 1;
                std::u16string face;
                for (size_t k = 0; k < 32 && R.Has(40 + k * 2, 2); ++k) {
                    const char16_t c = static_cast<char16_t>(R.u16(40 + k * 2));
                    if (!c) break;
                    face.push_back(c);
                }
                // Kept as UTF-8 for the device.
                std::string u8;
                for (size_t k = 0; k < face.size(); ++k) {
                    uint32_t c = face[k];
                    if (c >= 0xD800 && c < 0xDC00 && k + 1 < face.size() && face[k + 1] >= 0xDC00 && face[k + 1] < 0xE000)
                        c = 0x10000 + ((c - 0xD800) << 10) + (face[++k] - 0xDC00);
                    else if (c >= 0xD800 && c < 0xE000)
                        c = 0xFFFD;
                    if (c < 0x80) u8 += static_cast<char>(c);
                    else if (c < 0x800) u8 += static_cast<char>(0xC0 | (c >> 6)), u8 += static_cast<char>(0x80 | (c & 0x3F));
                    else if (c < 0x10000)
                        u8 += static_cast<char>(0xE0 | (c >> 12)), u8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                            u8 += static_cast<char>(0x80 | (c & 0x3F));
                    else
                        u8 += static_cast<char>(0xF0 | (c >> 18)), u8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                            u8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F)), u8 += static_cast<char>(0x80 | (c & 0x3F));
                }
                f.Face = u8;
            }
            break;
        }
        case 40: Delete(R.u32(8)); break;
        case 49: {  // CREATEPALETTE
            if (TGdiObject* o = EmfObject(R.u32(8))) {
                o->Kind = TGdiObject::TKind::Palette;
                const uint16_t cnt = R.u16(14);
                for (uint16_t k = 0; k < cnt && R.Has(16 + k * 4u, 4); ++k)
                    o->Palette.push_back(RGB(R.P[16 + k * 4], R.P[17 + k * 4], R.P[18 + k * 4]));
            }
            break;
        }
        case 48: Select(R.u32(8)); break;
        case 42: Ellipse(R.s32(8), R.s32(12), R.s32(16), R.s32(20)); break;
        case 43: Rectangle(R.s32(8), R.s32(12), R.s32(16), R.s32(20)); break;
        case 44: RoundRect(R.s32(8), R.s32(12), R.s32(16), R.s32(20), R.s32(24), R.s32(28)); break;
        case 45:
        case 46:
        case 47:
        case 55: {
            const TArcKind k = Type == 45 ? TArcKind::Arc : Type == 46 ? TArcKind::Chord : Type == 47 ? TArcKind::Pie : TArcKind::ArcTo;
            ArcShape(k, R.s32(8), R.s32(12), R.s32(16), R.s32(20), R.s32(24), R.s32(28), R.s32(32), R.s32(36));
            break;
        }
        case 41: AngleArc(R.s32(8), R.s32(12), R.u32(16), R.f32(20), R.f32(24)); break;
        case 57: S.ArcClockwise = R.u32(8) == 2; break;
        case 58: {
            const double m = R.u32(8);
            if (m >= 1 && m < 1000) S.MiterLimit = m;
            break;
        }
        case 15: SetPixel(R.s32(8), R.s32(12), ColorRef(R.u32(16))); break;
        case 59:
            FInPath = true;
            FPath.Clear();
            break;
        case 60: FInPath = false; break;
        case 61:
            if (FInPath && !FPath.Empty() && FPath.Ops.back() != TMetaPath::TOp::Close)
                FPath.Ops.push_back(TMetaPath::TOp::Close);
            break;
        case 62:
        case 63:
        case 64: {
            FInPath = false;
            if (Type != 64) FillWith(FPath, S.Brush);
            if (Type != 62 && (S.Pen.Style & 0x0F) != 5) FDevice.StrokePath(FPath, OutPen(), DrawState());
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
            if (mode >= 1 && mode <= 5 && S.Clip.size() < 256) {
                if (mode == 5) S.Clip.clear();
                S.Clip.push_back({static_cast<int>(mode), FPath});
            }
            FPath.Clear();
            break;
        }
        case 75: {  // EXTSELECTCLIPRGN: rectangles in reference device pixels
            const uint32_t cb = R.u32(8), mode = R.u32(12);
            if (mode < 1 || mode > 5) break;
            if (cb < 32 || !R.Has(16, cb)) {
                if (mode == 5) S.Clip.clear();
                break;
            }
            const uint32_t count = R.u32(24);
            if (count > (cb - 32) / 16) break;
            TMetaPath p;
            for (uint32_t k = 0; k < count; ++k) {
                const size_t o = 48 + size_t(k) * 16;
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
            const size_t dataOff = Type == 71 ? 32 : 28;
            const uint32_t cb = R.u32(24);
            if (cb < 32 || !R.Has(dataOff, cb)) break;
            const uint32_t count = R.u32(dataOff + 8);
            if (count > (cb - 32) / 16) break;
            TMetaPath p;
            for (uint32_t k = 0; k < count; ++k) {
                const size_t o = dataOff + 32 + size_t(k) * 16;
                const double l = R.s32(o), t = R.s32(o + 4), r = R.s32(o + 8), b = R.s32(o + 12);
                AddPoly(p, {Out(l, t), Out(r, t), Out(r, b), Out(l, b)}, true);
            }
            TLogBrush brush = S.Brush;
            if (Type == 71) {
                TGdiObject* o = Obj(R.u32(28));
                if (o && o->Kind == TGdiObject::TKind::Brush) brush = o->Brush;
                else if (!o) break;
            }
            FillWith(p, brush);
            break;
        }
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

// ---------------------------------------------------------------------------
// WMF records (parameters are 16-bit words, most in reverse order)

void TPlayer::WmfText(const TRec& R, bool Ext) {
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
        if (opts & 6) {
            for (int k = 0; k < 4; ++k) rect[k] = R.s16(14 + 2 * k);
            strOff = 22;
        }
    }
    if (!R.Has(strOff, count)) return;
    const char* bytes = reinterpret_cast<const char*>(R.P + strOff);
    std::u16string chars = MetaBytesToUtf16(bytes, count, S.Font.Charset);
    std::vector<double> dx;
    const size_t dxOff = strOff + ((count + 1u) & ~1u);
    if (Ext && R.Has(dxOff, size_t(count) * 2)) {
        std::vector<double> raw(count);
        for (size_t k = 0; k < count; ++k) raw[k] = R.s16(dxOff + k * 2);
        if (chars.size() == count) {
            dx = std::move(raw);
        } else {
            size_t k = 0;
            while (k < count) {
                const uint8_t c = static_cast<uint8_t>(bytes[k]);
                const size_t len = ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) && k + 1 < count ? 2 : 1;
                dx.push_back(len == 2 ? raw[k] + raw[k + 1] : raw[k]);
                k += len;
            }
        }
    }
    Text(x, y, std::move(chars), dx, false, opts, Ext ? rect : nullptr);
}

void TPlayer::WmfBlt(const TRec& R, uint16_t Func) {
    const size_t p = 6;
    const uint32_t rop = R.u32(p);
    if (Func == 0x0F43) {  // STRETCHDIB
        if (!R.Has(p, 22)) return;
        const uint16_t usage = R.u16(p + 4);
        const double hs = R.s16(p + 6), ws = R.s16(p + 8), ys = R.s16(p + 10), xs = R.s16(p + 12);
        const double hd = R.s16(p + 14), wd = R.s16(p + 16), yd = R.s16(p + 18), xd = R.s16(p + 20);
        if (usage != 0) return;
        bool bottomUp = true;
        auto img = DecodePackedDib(R.P + p + 22, R.N - p - 22, &bottomUp);
        Picture(img, xs, ys, ws, hs, xd, yd, wd, hd, rop, bottomUp);
        return;
    }
    if (Func == 0x0B41) {  // DIBSTRETCHBLT: with a bitmap unless the record is that short
        const size_t params = (R.N - 6) / 2;
        if (params == 11) {
            PatBlt(R.s16(p + 20), R.s16(p + 18), R.s16(p + 16), R.s16(p + 14), rop);
            return;
        }
        if (!R.Has(p, 20)) return;
        const double hs = R.s16(p + 4), ws = R.s16(p + 6), ys = R.s16(p + 8), xs = R.s16(p + 10);
        const double hd = R.s16(p + 12), wd = R.s16(p + 14), yd = R.s16(p + 16), xd = R.s16(p + 18);
        auto img = DecodePackedDib(R.P + p + 20, R.N - p - 20, nullptr);
        Picture(img, xs, ys, ws, hs, xd, yd, wd, hd, rop, false);
        return;
    }
    if (Func == 0x0940) {  // DIBBITBLT
        const size_t params = (R.N - 6) / 2;
        if (params == 9) {
            PatBlt(R.s16(p + 16), R.s16(p + 14), R.s16(p + 12), R.s16(p + 10), rop);
            return;
        }
        if (!R.Has(p, 16)) return;
        const double ys = R.s16(p + 4), xs = R.s16(p + 6), h = R.s16(p + 8), w = R.s16(p + 10);
        const double yd = R.s16(p + 12), xd = R.s16(p + 14);
        auto img = DecodePackedDib(R.P + p + 16, R.N - p - 16, nullptr);
        Picture(img, xs, ys, w, h, xd, yd, w, h, rop, false);
    }
}

bool TPlayer::WmfRecord(uint16_t Func, const TRec& R) {
    const size_t p = 6;  // first parameter
    auto w = [&](int i) { return R.s16(p + 2 * static_cast<size_t>(i)); };
    switch (Func) {
        case 0x0000: return false;
        case 0x001E: SaveDc(); break;
        case 0x0127: RestoreDc(w(0)); break;
        case 0x0102: S.OpaqueBk = R.u16(p) == 2; break;
        case 0x0103:
            if (R.u16(p) >= 1 && R.u16(p) <= 8) S.MapMode = R.u16(p);
            break;
        case 0x0104: S.Rop2 = R.u16(p) & 0x1F; break;
        case 0x0106: S.Winding = R.u16(p) == 2; break;
        case 0x012E: S.TextAlign = R.u16(p); break;
        case 0x0201: S.BkColor = ColorRef(R.u32(p)); break;
        case 0x0209: S.TextColor = ColorRef(R.u32(p)); break;
        case 0x020B: S.WinOrgY = w(0), S.WinOrgX = w(1); break;
        case 0x020C:
            if (w(0) && w(1)) S.WinExtY = w(0), S.WinExtX = w(1);
            break;
        case 0x020D: S.VpOrgY = w(0), S.VpOrgX = w(1); break;
        case 0x020E:
            if (w(0) && w(1)) S.VpExtY = w(0), S.VpExtX = w(1);
            break;
        case 0x020F: S.WinOrgY += w(0), S.WinOrgX += w(1); break;
        case 0x0211: S.VpOrgY += w(0), S.VpOrgX += w(1); break;
        case 0x0410:
        case 0x0412: {  // SCALEWINDOWEXT, SCALEVIEWPORTEXT: yDenom, yNum, xDenom, xNum
            const int yd = w(0), yn = w(1), xd = w(2), xn = w(3);
            if (!xn || !xd || !yn || !yd) break;
            double& ex = Func == 0x0412 ? S.VpExtX : S.WinExtX;
            double& ey = Func == 0x0412 ? S.VpExtY : S.WinExtY;
            ex = ex * xn / xd;
            ey = ey * yn / yd;
            if (ex == 0) ex = 1;
            if (ey == 0) ey = 1;
            break;
        }
        case 0x0214: S.CurY = w(0), S.CurX = w(1); break;
        case 0x0213: LineTo(w(1), w(0)); break;
        case 0x0415: ClipRect(w(3), w(2), w(1), w(0), 4); break;
        case 0x0416: ClipRect(w(3), w(2), w(1), w(0), 1); break;
        case 0x041B: Rectangle(w(3), w(2), w(1), w(0)); break;
        case 0x0418: Ellipse(w(3), w(2), w(1), w(0)); break;
        case 0x061C: RoundRect(w(5), w(4), w(3), w(2), w(1), w(0)); break;
        case 0x0817:
        case 0x081A:
        case 0x0830: {
            const TArcKind k = Func == 0x0817 ? TArcKind::Arc : Func == 0x081A ? TArcKind::Pie : TArcKind::Chord;
            ArcShape(k, w(7), w(6), w(5), w(4), w(3), w(2), w(1), w(0));
            break;
        }
        case 0x041F: SetPixel(w(3), w(2), ColorRef(R.u32(p))); break;
        case 0x0324:
        case 0x0325: {
            const uint16_t n = R.u16(p);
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
        case 0x02FA: {  // CREATEPENINDIRECT
            TGdiObject* o = NewWmfObject();
            if (!o) break;
            o->Kind = TGdiObject::TKind::Pen;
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
            o->Brush.Style = style == 1 ? TMetaBrush::TStyle::Null
                             : style == 2 ? TMetaBrush::TStyle::Hatched
                                          : TMetaBrush::TStyle::Solid;
            break;
        }
        case 0x0142: {  // DIBCREATEPATTERNBRUSH
            TGdiObject* o = NewWmfObject();
            if (!o) break;
            o->Kind = TGdiObject::TKind::Brush;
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
            f.Height = w(0);
            f.Escapement = w(2);
            f.Weight = w(4);
            f.Italic = R.Has(p + 10, 1) && R.P[p + 10];
            f.Underline = R.Has(p + 11, 1) && R.P[p + 11];
            f.StrikeOut = R.Has(p + 12, 1) && R.P[p + 12];
            f.Charset = R.Has(p + 13, 1) ? R.P[p + 13] : 1;
            std::string face;
            for (size_t k = p + 18; k < R.N && k < p + 18 + 32 && R.P[k]; ++k) face += static_cast<char>(R.P[k]);
            const std::u16string u = MetaBytesToUtf16(face.data(), face.size(), f.Charset);
            std::string u8;
            for (char16_t c : u) {
                if (c < 0x80) u8 += static_cast<char>(c);
                else if (c < 0x800) u8 += static_cast<char>(0xC0 | (c >> 6)), u8 += static_cast<char>(0x80 | (c & 0x3F));
                else if (c >= 0xD800 && c < 0xE000) u8 += "?";
                else
                    u8 += static_cast<char>(0xE0 | (c >> 12)), u8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                        u8 += static_cast<char>(0x80 | (c & 0x3F));
            }
            f.Face = u8;
            break;
        }
        case 0x00F7: {  // CREATEPALETTE
            TGdiObject* o = NewWmfObject();
            if (!o) break;
            o->Kind = TGdiObject::TKind::Palette;
            const uint16_t cnt = R.u16(p + 2);
            for (size_t k = 0; k < cnt && R.Has(p + 4 + k * 4, 4); ++k)
                o->Palette.push_back(RGB(R.P[p + 4 + k * 4], R.P[p + 5 + k * 4], R.P[p + 6 + k * 4]));
            break;
        }
        case 0x06FF: {  // CREATEREGION: kept as its bounding box
            TGdiObject* o = NewWmfObject();
            if (!o) break;
            o->Kind = TGdiObject::TKind::Region;
            if (R.Has(p + 14, 8)) {
                const double l = R.s16(p + 14), t = R.s16(p + 16), r = R.s16(p + 18), b = R.s16(p + 20);
                o->Region.Pts = {Out(l, t), Out(r, b)};
            }
            break;
        }
        case 0x012D:
        case 0x0234: Select(R.u16(p)); break;
        case 0x012C: {  // SELECTCLIPREGION
            TGdiObject* o = Obj(R.u16(p));
            if (o && o->Kind == TGdiObject::TKind::Region) Select(R.u16(p));
            else S.Clip.clear();
            break;
        }
        case 0x01F0: Delete(R.u16(p)); break;
        case 0x0228: {  // FILLREGION: region, brush
            TGdiObject* rg = Obj(R.u16(p));
            TGdiObject* br = Obj(R.u16(p + 2));
            if (rg && br && rg->Kind == TGdiObject::TKind::Region && br->Kind == TGdiObject::TKind::Brush &&
                rg->Region.Pts.size() == 2) {
                TMetaPath path;
                const auto& q = rg->Region.Pts;
                AddPoly(path, {q[0], {q[1].X, q[0].Y}, q[1], {q[0].X, q[1].Y}}, true);
                FillWith(path, br->Brush);
            }
            break;
        }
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

size_t TPlayer::Play(const uint8_t* Data, size_t Size, size_t MaxRecords) {
    size_t pos = FHeader.RecordsStart, played = 0;
    while (played < MaxRecords) {
        if ((played & 15) == 15 && FDevice.Stopped()) break;
        if (FEmf) {
            if (Size - pos < 8 || pos > Size) break;
            const uint32_t type = U32(Data + pos), len = U32(Data + pos + 4);
            // Records are at least their own head, whole 32-bit words, and
            // inside the file.
            if (len < 8 || len % 4 || len > Size - pos) break;
            ++played;
            if (type != 1 && !EmfRecord(type, TRec{Data + pos, len})) break;
            pos += len;
        } else {
            if (pos > Size || Size - pos < 6) break;
            const uint32_t words = U32(Data + pos);
            const uint16_t fn = U16(Data + pos + 4);
            if (words < 3 || words > (Size - pos) / 2) break;
            ++played;
            if (!WmfRecord(fn, TRec{Data + pos, size_t(words) * 2})) break;
            pos += size_t(words) * 2;
        }
    }
    return played;
}

size_t PlayMetafile(const uint8_t* Data, size_t Size, const TMetaHeader& Header, TMetaDevice& Device,
                    double DestLeft, double DestTop, double DestWidth, double DestHeight, size_t MaxRecords) {
    if (!Data || Header.RecordsStart > Size) return 0;
    TPlayer player(Header, Device);
    player.Setup(DestLeft, DestTop, DestWidth, DestHeight);
    return player.Play(Data, Size, MaxRecords);
}

}  // namespace lv
