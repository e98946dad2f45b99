// The metafile player's own parts, shared by its units: one record's bytes,
// transforms, the device context's state and the player that walks the
// records. MetaPlayer.cpp holds the mapping, shapes, text and pictures and
// the walk; MetaEmf.cpp and MetaWmf.cpp the records of each format;
// MetaHeader.cpp the headers, text in a font's character set and the DIBs
// inside records. Nothing here is for use outside the player.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "MetaPlayer.h"

namespace lv::metaplay {


inline constexpr double Pi = 3.14159265358979323846;
// Output coordinates are kept within this range: a point farther out is off
// any picture we make, and a painter fed with astronomic numbers can spend
// a very long time on one shape.
inline constexpr double CoordLimit = 1.0e6;
inline constexpr size_t MaxSaveDepth = 4096;
inline constexpr size_t MaxObjects = 65536;
// A DIB inside a record may not ask for more pixels than this.
inline constexpr int64_t MaxDibPixels = int64_t(16) << 20;

// One record's bytes; reads past its end give zero and mark it short.
struct TRec {
    const uint8_t* P = nullptr;
    size_t N = 0;
    bool Has(size_t Off, size_t Len) const { return Off <= N && Len <= N - Off; }
    uint16_t u16(size_t Off) const { return Has(Off, 2) ? GetLE16(P + Off) : 0; }
    int16_t s16(size_t Off) const { return Has(Off, 2) ? GetLES16(P + Off) : 0; }
    uint32_t u32(size_t Off) const { return Has(Off, 4) ? GetLE32(P + Off) : 0; }
    int32_t s32(size_t Off) const { return Has(Off, 4) ? GetLES32(P + Off) : 0; }
    float f32(size_t Off) const { return Has(Off, 4) ? GetLEF32(P + Off) : 0.0f; }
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
inline TXf Then(const TXf& A, const TXf& B) {
    TXf r;
    r.M11 = A.M11 * B.M11 + A.M12 * B.M21;
    r.M12 = A.M11 * B.M12 + A.M12 * B.M22;
    r.M21 = A.M21 * B.M11 + A.M22 * B.M21;
    r.M22 = A.M21 * B.M12 + A.M22 * B.M22;
    r.Dx = A.Dx * B.M11 + A.Dy * B.M21 + B.Dx;
    r.Dy = A.Dx * B.M12 + A.Dy * B.M22 + B.Dy;
    return r;
}
inline bool Sane(const TXf& x) {
    const double v[6] = {x.M11, x.M12, x.M21, x.M22, x.Dx, x.Dy};
    for (double d : v)
        if (!std::isfinite(d) || std::fabs(d) > 1e12) return false;
    return std::fabs(x.Det()) > 1e-12;
}

inline double Clamp(double v) {
    if (!std::isfinite(v)) return 0;
    return std::clamp(v, -CoordLimit, CoordLimit);
}

inline TColor ColorRef(uint32_t c) {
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
    void EmfObjectRecord(uint32_t Type, const TRec& R);
    void EmfPathRecord(uint32_t Type, const TRec& R);
    bool WmfRecord(uint16_t Func, const TRec& R);
    void WmfObjectRecord(uint16_t Func, const TRec& R);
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

// A DIB of a record (header and colour table apart from the rows, or packed
// in one run) as a 24-bit picture (32-bit with its alpha when KEEPALPHA and
// the DIB has one); nullptr for anything the bitmap reader refuses, for
// compressions meant for printers and for pictures over MaxDibPixels.
// BOTTOMUP, when given, tells whether the rows ran bottom-up.
std::shared_ptr<TBitmap> DecodeDib(const uint8_t* Bmi, size_t CbBmi, const uint8_t* Bits, size_t CbBits,
                                   bool* BottomUp, bool KeepAlpha = false);
std::shared_ptr<TBitmap> DecodePackedDib(const uint8_t* P, size_t N, bool* BottomUp);

// Bytes in a font's character set (CHARSET as in LOGFONT) as UTF-8; see
// MetaBytesToUtf16.
std::string MetaBytesToUtf8(const char* Bytes, size_t Count, int Charset);

// True for a byte that starts a double-byte character of CHARSET, so that
// the advances of its two bytes go together.
bool IsDoubleByteLead(int Charset, uint8_t B);

}  // namespace lv::metaplay
