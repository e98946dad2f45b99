// Windows metafiles (.wmf, plain and placeable, and .emf): the header that
// gives the picture's size, and a player that walks the records, keeps the
// device context's state (objects, mapping, world transform, clipping, text
// settings, paths) and hands finished shapes in output pixels to a drawing
// device. The device is abstract so the record walk needs no window system:
// the GUI half draws through Qt's painter, the fuzz harness through nothing.
//
// Every size and count read from the file is checked against the record it
// sits in; a record that runs past the data ends the play. Nothing raises
// during the play; only the header check raises EInvalidGraphic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Graphics.h"

namespace lv {

enum class TMetaKind { Wmf, PlaceableWmf, Emf };

struct TMetaHeader {
    TMetaKind Kind = TMetaKind::Wmf;
    // The picture's size in screen pixels (96 per inch), as the framework
    // reports it.
    int Width = 0;
    int Height = 0;
    // Placeable WMF: bounds in its own units and the units per inch.
    int BoundsLeft = 0, BoundsTop = 0, BoundsRight = 0, BoundsBottom = 0;
    int Inch = 0;
    // EMF: the frame in 0.01 mm and the reference device (pixels and mm).
    int FrameLeft = 0, FrameTop = 0, FrameRight = 0, FrameBottom = 0;
    int DevicePxX = 0, DevicePxY = 0, DeviceMmX = 0, DeviceMmY = 0;
    // WMF: the size of the object table the file asks for.
    int Objects = 0;
    // Offset of the first record (past the headers).
    size_t RecordsStart = 0;
};

// The largest picture a metafile may ask for, per side and in all.
inline constexpr int MetaMaxSide = 16384;
inline constexpr int64_t MetaMaxPixels = int64_t(32) << 20;

// Reads and checks the headers; raises EInvalidGraphic for anything that is
// not a metafile or asks for an absurd size.
TMetaHeader ReadMetaHeader(const uint8_t* Data, size_t Size);

// ---------------------------------------------------------------------------
// What the player hands to a device. Coordinates are output pixels.

struct TMetaPt {
    double X = 0, Y = 0;
    friend bool operator==(const TMetaPt&, const TMetaPt&) = default;
};

// A path of figures: each figure starts with a move, goes on with lines and
// cubic Bézier curves (three points each), and may be closed.
struct TMetaPath {
    enum class TOp : uint8_t { Move, Line, Cubic, Close };
    std::vector<TOp> Ops;
    std::vector<TMetaPt> Pts;  // 1 per Move/Line, 3 per Cubic, 0 per Close
    bool Empty() const { return Ops.empty(); }
    void Clear() {
        Ops.clear();
        Pts.clear();
    }
    void Append(const TMetaPath& Other);
    friend bool operator==(const TMetaPath&, const TMetaPath&) = default;
};

struct TMetaPen {
    bool Null = false;
    TColor Color = clBlack;
    double Width = 1;  // output pixels; at least 1
    int Style = 0;     // PS_SOLID, PS_DASH, ... (low 4 bits)
    int Cap = 0;       // 0 round, 1 square, 2 flat
    int Join = 0;      // 0 round, 1 bevel, 2 miter
    double MiterLimit = 10;
};

struct TMetaBrush {
    enum class TStyle { Solid, Null, Hatched, Pattern };
    TStyle Style = TStyle::Solid;
    TColor Color = clWhite;
    int Hatch = 0;                      // HS_* for hatched brushes
    std::shared_ptr<TBitmap> Pattern;  // 24-bit picture for pattern brushes
};

struct TMetaFont {
    std::string FaceUtf8;
    double Height = 12;  // output pixels, character height (em)
    int Weight = 400;
    bool Italic = false, Underline = false, StrikeOut = false;
    double Angle = 0;  // degrees counter-clockwise on the output
};

// A clip step: the shape (output pixels) combined into the clip with MODE
// (1 AND, 2 OR, 3 XOR, 4 DIFF, 5 COPY); an empty shape with COPY clears it.
struct TMetaClipStep {
    int Mode = 5;
    TMetaPath Shape;
    friend bool operator==(const TMetaClipStep&, const TMetaClipStep&) = default;
};

struct TMetaText {
    TMetaPt Origin;       // the reference point
    std::u16string Chars;
    std::vector<double> Advances;  // per character, output pixels; empty = font's own
    TMetaFont Font;
    TColor Color = clBlack;
    int Align = 0;  // TA_* flags (horizontal and vertical parts)
    bool Opaque = false;
    TColor BkColor = clWhite;
    bool HasRect = false;  // ExtTextOut's rectangle: opaque fill and/or clip
    bool ClipToRect = false;
    TMetaPt Rect[4];
    // The x axis of the text on the output (unit vector), for rotated or
    // mirrored mappings.
    double DirX = 1, DirY = 0;
};

struct TMetaDrawState {
    const std::vector<TMetaClipStep>* Clip = nullptr;  // steps since the last reset
    int Rop2 = 13;                                     // R2_COPYPEN
    bool Winding = false;                              // polygon fill mode WINDING
    bool OpaqueBk = true;                              // background mode OPAQUE
    TColor BkColor = clWhite;
};

class TMetaDevice {
public:
    virtual ~TMetaDevice() = default;
    virtual void FillPath(const TMetaPath& Path, const TMetaBrush& Brush, const TMetaDrawState& State) = 0;
    virtual void StrokePath(const TMetaPath& Path, const TMetaPen& Pen, const TMetaDrawState& State) = 0;
    virtual void DrawText(const TMetaText& Text, const TMetaDrawState& State) = 0;
    // Draws SRCRECT of IMAGE (24-bit; 32-bit with premultiplied alpha for an
    // alpha blend) into the parallelogram with corners P0 (top-left), P1
    // (top-right) and P2 (bottom-left). ROP is the ternary raster code, or for
    // an alpha blend 0xAB000000 with the constant alpha in bits 16-23 and bit
    // 0 set when the picture has its own alpha.
    virtual void DrawImage(const TBitmap& Image, const TRect& SrcRect, TMetaPt P0, TMetaPt P1, TMetaPt P2,
                           uint32_t Rop, const TMetaDrawState& State) = 0;
    // Asked every few records during the play: true ends it (a device that has
    // spent its time budget on a picture of millions of shapes).
    virtual bool Stopped() { return false; }
};

// Plays the records into DEVICE so the picture fills the output rectangle
// (DESTLEFT, DESTTOP, DESTWIDTH x DESTHEIGHT). Returns the number of records
// played. Stops at the end record, at the end of the data, at a record of a
// broken size, after MAXRECORDS records, or when the device says so.
size_t PlayMetafile(const uint8_t* Data, size_t Size, const TMetaHeader& Header, TMetaDevice& Device,
                    double DestLeft, double DestTop, double DestWidth, double DestHeight,
                    size_t MaxRecords = 4000000);

// Converts bytes of a font's character set (CHARSET as in LOGFONT) to UTF-16.
// The default character set is taken as UTF-8 when the bytes are well-formed
// UTF-8 beyond ASCII (programs of this platform write that), else as
// Shift-JIS, the code page this program's users have; bytes that do not
// convert come out as in Latin-1.
std::u16string MetaBytesToUtf16(const char* Bytes, size_t Count, int Charset);

}  // namespace lv
