// The metafile record player without a window system: headers and sizes, the
// mapping from logical units to output pixels, objects, text in the Japanese
// code page, and files with broken sizes and counts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "MetaPlayer.h"
#include "SysUtils.h"

using namespace lv;

namespace {

using Bytes = std::vector<uint8_t>;

void Add32(Bytes& b, uint32_t v) {
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}
void Add16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// An EMF: header with FRAME (0.01 mm) and a reference device of 4 pixels per
// millimetre, then the records, then EOF unless NOEOF.
struct Emf {
    Bytes Records;
    int Frame[4] = {0, 0, 2540, 2540};
    uint16_t Handles = 8;
    void Rec(uint32_t Type, std::initializer_list<uint32_t> Params) {
        Add32(Records, Type);
        Add32(Records, static_cast<uint32_t>(8 + 4 * Params.size()));
        for (uint32_t p : Params) Add32(Records, p);
    }
    void Raw(const Bytes& r) { Records.insert(Records.end(), r.begin(), r.end()); }
    Bytes Build(bool NoEof = false) const {
        Bytes b;
        Add32(b, 1);
        Add32(b, 88);
        for (int k = 0; k < 4; ++k) Add32(b, 0);  // bounds
        for (int v : Frame) Add32(b, static_cast<uint32_t>(v));
        Add32(b, 0x464D4520);
        Add32(b, 0x10000);
        Add32(b, 0);  // bytes
        Add32(b, 0);  // records
        Add16(b, Handles);
        Add16(b, 0);
        Add32(b, 0);
        Add32(b, 0);
        Add32(b, 0);
        Add32(b, 1000);  // device pixels
        Add32(b, 1000);
        Add32(b, 250);  // device millimetres
        Add32(b, 250);
        b.insert(b.end(), Records.begin(), Records.end());
        if (!NoEof) {
            Add32(b, 14);
            Add32(b, 20);
            Add32(b, 0), Add32(b, 16), Add32(b, 20);
        }
        return b;
    }
};

// A placeable WMF with BOUNDS at INCH units per inch.
struct Wmf {
    Bytes Records;
    int16_t Bounds[4] = {0, 0, 1000, 500};
    uint16_t Inch = 1000;
    uint16_t Objects = 4;
    bool Placeable = true;
    void Rec(uint16_t Func, std::initializer_list<uint16_t> Params) {
        Add32(Records, static_cast<uint32_t>(3 + Params.size()));
        Add16(Records, Func);
        for (uint16_t p : Params) Add16(Records, p);
    }
    Bytes Build() const {
        Bytes b;
        if (Placeable) {
            Add32(b, 0x9AC6CDD7);
            Add16(b, 0);
            for (int16_t v : Bounds) Add16(b, static_cast<uint16_t>(v));
            Add16(b, Inch);
            Add32(b, 0);
            Add16(b, 0);
        }
        Add16(b, 1);
        Add16(b, 9);
        Add16(b, 0x300);
        Add32(b, 0);
        Add16(b, Objects);
        Add32(b, 0);
        Add16(b, 0);
        b.insert(b.end(), Records.begin(), Records.end());
        Add32(b, 3);
        Add16(b, 0);
        return b;
    }
};

struct Recorder : TMetaDevice {
    struct Call {
        char Kind;  // F fill, S stroke, T text, I image
        TMetaPath Path;
        TColor Color = 0;
        double Width = 0;
        std::u16string Text;
        std::vector<double> Advances;
        TMetaPt P[3];
        size_t ClipSteps = 0;
    };
    std::vector<Call> Calls;
    void FillPath(const TMetaPath& Path, const TMetaBrush& Brush, const TMetaDrawState& State) override {
        Calls.push_back({'F', Path, Brush.Color, 0, {}, {}, {}, State.Clip ? State.Clip->size() : 0});
    }
    void StrokePath(const TMetaPath& Path, const TMetaPen& Pen, const TMetaDrawState& State) override {
        Calls.push_back({'S', Path, Pen.Color, Pen.Width, {}, {}, {}, State.Clip ? State.Clip->size() : 0});
    }
    void DrawText(const TMetaText& T, const TMetaDrawState&) override {
        Calls.push_back({'T', {}, T.Color, T.Font.Height, T.Chars, T.Advances, {T.Origin}, 0});
    }
    void DrawImage(const TBitmap& Image, const TRect&, TMetaPt P0, TMetaPt P1, TMetaPt P2, uint32_t,
                   const TMetaDrawState&) override {
        Calls.push_back({'I', {}, Image.GetPixel(0, 0), 0, {}, {}, {P0, P1, P2}, 0});
    }
};

size_t Play(const Bytes& b, Recorder& r, double W = 0, double H = 0) {
    const TMetaHeader h = ReadMetaHeader(b.data(), b.size());
    return PlayMetafile(b.data(), b.size(), h, r, 0, 0, W ? W : h.Width, H ? H : h.Height);
}

void ExpectPt(const TMetaPt& p, double x, double y) {
    EXPECT_NEAR(p.X, x, 1e-6);
    EXPECT_NEAR(p.Y, y, 1e-6);
}

}  // namespace

TEST(MetaPlayer, SizesAsTheFrameworkReportsThem) {
    const Bytes eb = Emf{}.Build();  // frame 25.4 mm square: one inch, 96 pixels
    TMetaHeader h = ReadMetaHeader(eb.data(), eb.size());
    EXPECT_EQ(h.Kind, TMetaKind::Emf);
    EXPECT_EQ(h.Width, 96);
    EXPECT_EQ(h.Height, 96);
    Wmf w;  // 1000 x 500 units at 1000 per inch
    const Bytes wb = w.Build();
    h = ReadMetaHeader(wb.data(), wb.size());
    EXPECT_EQ(h.Kind, TMetaKind::PlaceableWmf);
    EXPECT_EQ(h.Width, 96);
    EXPECT_EQ(h.Height, 48);
    Wmf plain;  // no bounds: the window its records set
    plain.Placeable = false;
    plain.Rec(0x020C, {300, 400});  // SETWINDOWEXT y, x
    const Bytes pb = plain.Build();
    h = ReadMetaHeader(pb.data(), pb.size());
    EXPECT_EQ(h.Kind, TMetaKind::Wmf);
    EXPECT_EQ(h.Width, 400);
    EXPECT_EQ(h.Height, 300);
}

TEST(MetaPlayer, HeadersThatAreNotMetafilesOrAskTooMuchAreRefused) {
    Emf huge;
    huge.Frame[2] = 2000000000;  // 20 km wide
    Wmf zeroInch;
    zeroInch.Inch = 0;
    Wmf plainNoWindow;
    plainNoWindow.Placeable = false;
    const Bytes cut = Wmf{}.Build();
    const std::vector<Bytes> cases = {
        {},
        Bytes(10, 0),
        Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        huge.Build(),
        zeroInch.Build(),
        plainNoWindow.Build(),
        Bytes(cut.begin(), cut.begin() + 30),  // cut inside the header
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_THROW(ReadMetaHeader(cases[k].data(), cases[k].size()), EInvalidGraphic);
    }
}

TEST(MetaPlayer, EmfMapsReferencePixelsOntoTheOutput) {
    Emf e;
    e.Rec(37, {0x80000004});                  // select BLACK_BRUSH
    e.Rec(10, {100, 100});                    // window origin
    e.Rec(43, {100, 100, 150, 150});          // rectangle
    e.Rec(17, {8});                           // anisotropic
    e.Rec(9, {1000, 1000});                   // window extent
    e.Rec(11, {50, 50});                      // viewport extent: logical x 0.05
    e.Rec(10, {0, 0});
    e.Rec(38, {1, 0, 40, 0, 0x0000FF});       // pen 1: solid, width 40, red
    e.Rec(37, {1});
    e.Rec(40, {1});                           // deleted while selected: stays in use
    e.Rec(27, {0, 0});                        // move to
    e.Rec(54, {1000, 2000});                  // line to
    Recorder r;
    Play(e.Build(), r);
    ASSERT_EQ(r.Calls.size(), 3u);
    // The reference device has 101.6 pixels to the inch the output has 96 for.
    const double s = 96 / 101.6;
    EXPECT_EQ(r.Calls[0].Kind, 'F');
    EXPECT_EQ(r.Calls[0].Color, clBlack);
    ExpectPt(r.Calls[0].Path.Pts[0], 0, 0);
    ExpectPt(r.Calls[0].Path.Pts[2], 50 * s, 50 * s);
    EXPECT_EQ(r.Calls[1].Kind, 'S');  // the rectangle's outline with the default pen
    EXPECT_EQ(r.Calls[2].Kind, 'S');
    EXPECT_EQ(r.Calls[2].Color, clRed);
    EXPECT_NEAR(r.Calls[2].Width, 40 * 0.05 * s, 1e-9);
    ExpectPt(r.Calls[2].Path.Pts[1], 50 * s, 100 * s);
}

TEST(MetaPlayer, WmfPlaysFromItsBoundsWithSaveAndRestore) {
    Wmf w;  // 1000 x 500 units onto 96 x 48
    w.Rec(0x02FC, {0, 0x00FF, 0x0000, 0});  // brush 0: solid red
    w.Rec(0x012D, {0});
    w.Rec(0x001E, {});                       // save
    w.Rec(0x02FC, {0, 0xFF00, 0x0000, 0});  // brush 1: green
    w.Rec(0x012D, {1});
    w.Rec(0x020B, {0, 500});                 // window origin y 0, x 500
    w.Rec(0x0127, {0xFFFF});                 // restore -1: red brush, origin 0
    w.Rec(0x0324, {3, 0, 0, 1000, 0, 1000, 500});  // polygon
    for (int k = 0; k < 4; ++k) w.Rec(0x02FA, {0, 1, 0, 0, 0});  // pens: the table (4) is full after two
    Recorder r;
    Play(w.Build(), r);
    ASSERT_EQ(r.Calls.size(), 2u);
    EXPECT_EQ(r.Calls[0].Color, clRed);
    ExpectPt(r.Calls[0].Path.Pts[1], 96, 0);
    ExpectPt(r.Calls[0].Path.Pts[2], 96, 48);
}

TEST(MetaPlayer, WmfLineInEachMappingMode) {
    // MOVETO and LINETO hold y before x. The line runs from (100, 200) to
    // (300, 50) in logical units; each mapping mode scales it its own way
    // (metric and English modes count y upwards). The picture's bounds are
    // 1000 x 500 units, played onto 96 x 96 pixels.
    const double mm = 96 / 25.4;  // output pixels per millimetre
    struct Case {
        int Mode;  // 0: none set, the bounds' own mapping
        double Sx, Sy;
    } cases[] = {
        {0, 0.096, 0.192},
        {1, 1, 1},                        // MM_TEXT: a unit is a pixel
        {2, 0.1 * mm, -0.1 * mm},         // MM_LOMETRIC
        {3, 0.01 * mm, -0.01 * mm},       // MM_HIMETRIC
        {4, 0.96, -0.96},                 // MM_LOENGLISH: 1/100 inch
        {5, 0.096, -0.096},               // MM_HIENGLISH: 1/1000 inch
        {6, 96.0 / 1440, -96.0 / 1440},   // MM_TWIPS
        {7, 0.096, 0.096},                // MM_ISOTROPIC: the smaller scale both ways
        {8, 0.096, 0.192},                // MM_ANISOTROPIC
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        Wmf w;
        if (c.Mode) w.Rec(0x0103, {static_cast<uint16_t>(c.Mode)});
        w.Rec(0x0214, {200, 100});  // MOVETO y, x
        w.Rec(0x0213, {50, 300});   // LINETO y, x
        Recorder r;
        Play(w.Build(), r, 96, 96);
        ASSERT_EQ(r.Calls.size(), 1u);
        EXPECT_EQ(r.Calls[0].Kind, 'S');
        ASSERT_EQ(r.Calls[0].Path.Ops, (std::vector<TMetaPath::TOp>{TMetaPath::TOp::Move, TMetaPath::TOp::Line}));
        ExpectPt(r.Calls[0].Path.Pts[0], 100 * c.Sx, 200 * c.Sy);
        ExpectPt(r.Calls[0].Path.Pts[1], 300 * c.Sx, 50 * c.Sy);
    }
}

TEST(MetaPlayer, AnsiTextInTheJapaneseCodePage) {
    // 日本 in Shift-JIS, one advance per byte; the font asks for SHIFTJIS_CHARSET.
    const Bytes sjis = {0x93, 0xFA, 0x96, 0x7B};
    Emf e;
    Bytes font;
    Add32(font, 82), Add32(font, 104), Add32(font, 1);
    Add32(font, static_cast<uint32_t>(-20));  // height
    for (int k = 0; k < 3; ++k) Add32(font, 0);
    Add32(font, 400);
    font.insert(font.end(), {0, 0, 0, 128, 0, 0, 0, 0});
    font.resize(104, 0);
    e.Raw(font);
    e.Rec(37, {1});
    Bytes t;
    Add32(t, 83), Add32(t, 76 + 4 + 16);
    for (int k = 0; k < 4; ++k) Add32(t, 0);
    Add32(t, 1), Add32(t, 0), Add32(t, 0);
    Add32(t, 10), Add32(t, 20);  // reference point
    Add32(t, 4), Add32(t, 76), Add32(t, 0);
    for (int k = 0; k < 4; ++k) Add32(t, 0);
    Add32(t, 80);  // advances after the string
    t.insert(t.end(), sjis.begin(), sjis.end());
    for (uint32_t a : {10u, 10u, 12u, 12u}) Add32(t, a);
    e.Raw(t);
    Recorder r;
    Play(e.Build(), r, 101.6, 101.6);  // the reference device itself
    ASSERT_EQ(r.Calls.size(), 1u);
    EXPECT_EQ(r.Calls[0].Text, u"日本");
    ASSERT_EQ(r.Calls[0].Advances.size(), 2u);
    EXPECT_NEAR(r.Calls[0].Advances[0], 20, 1e-9);
    EXPECT_NEAR(r.Calls[0].Advances[1], 24, 1e-9);
    EXPECT_NEAR(r.Calls[0].Width, 20, 1e-9);  // font height
    ExpectPt(r.Calls[0].P[0], 10, 20);
    EXPECT_EQ(MetaBytesToUtf16("\x82\xa0x", 3, 128), u"あx");
    EXPECT_EQ(MetaBytesToUtf16("caf\xe9", 4, 0), u"café");
    // The default character set: UTF-8 when the bytes are that, else Shift-JIS.
    EXPECT_EQ(MetaBytesToUtf16("\xe6\xad\xa3\xe5\xbc\xa6", 6, 1), u"正弦");
    EXPECT_EQ(MetaBytesToUtf16("\x90\xb3\x8c\xb7", 4, 1), u"正弦");
    EXPECT_EQ(MetaBytesToUtf16("\xe6\xad", 2, 1), u"\u8C41");  // cut UTF-8 is Shift-JIS
    // Bytes a code page has no character for stand for themselves.
    EXPECT_EQ(MetaBytesToUtf16("a\x81", 2, 0), u"a\u0081");
    EXPECT_EQ(MetaBytesToUtf16("\x82\r", 2, 128), u"\u0082\r");
    EXPECT_EQ(MetaBytesToUtf16("\xe9\x80", 2, 2), u"\u00e9\u0080");  // the symbol set has no code page
}

TEST(MetaPlayer, BrokenRecordsEndOrSkipInBoundedTime) {
    struct Case {
        const char* Name;
        Bytes File;
        size_t Played;  // records played before the stop
    };
    std::vector<Case> cases;
    {
        Emf e;
        e.Rec(43, {0, 0, 10, 10});
        Add32(e.Records, 43), Add32(e.Records, 0);  // size 0
        e.Rec(43, {0, 0, 10, 10});
        cases.push_back({"emf size 0", e.Build(), 1});
    }
    {
        Emf e;
        Add32(e.Records, 43), Add32(e.Records, 0x7FFFFFF0);  // past the end
        cases.push_back({"emf past end", e.Build(), 0});
    }
    {
        Emf e;
        Add32(e.Records, 43), Add32(e.Records, 10);  // not whole words
        Add16(e.Records, 0);
        cases.push_back({"emf odd size", e.Build(), 0});
    }
    {
        Emf e;
        e.Rec(3, {0, 0, 0, 0, 0x40000000});  // polygon with a billion points and none there
        e.Rec(8, {0, 0, 0, 0, 0x3FFFFFFF, 0x3FFFFFFF});  // poly-polygon likewise
        e.Rec(38, {0xFFFFFFF0, 0, 1, 0, 0});  // pen at an absurd handle
        e.Rec(37, {0xFFFFFFF0});
        e.Rec(40, {0x7FFFFFFF});
        e.Rec(34, {0x80000000});             // restore far beyond the saves
        e.Rec(81, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xFFFFFF00, 0xFFFF, 0xFFFFFF00, 0xFFFF, 0, 0xCC0020, 10, 10});
        cases.push_back({"emf absurd counts", e.Build(), 8});  // with the end record
    }
    {
        Emf e;
        for (int k = 0; k < 100000; ++k) e.Rec(33, {});  // saves without end
        cases.push_back({"emf deep saves", e.Build(), 100001});
    }
    {
        Wmf w;
        w.Objects = 0xFFFF;  // an absurd object table
        w.Rec(0x0324, {0xFFFF, 0, 0});  // polygon of 65535 points, two there
        w.Rec(0x0538, {0xFFFF});          // poly-polygon of 65535 polygons
        Add32(w.Records, 2), Add16(w.Records, 0x041B);  // size below its own head
        cases.push_back({"wmf", w.Build(), 2});
    }
    {
        Wmf w;
        Add32(w.Records, 0x7FFFFFFF), Add16(w.Records, 0x041B);
        cases.push_back({"wmf past end", w.Build(), 0});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Recorder r;
        const auto t0 = std::chrono::steady_clock::now();
        size_t played = 0;
        ASSERT_NO_THROW(played = Play(c.File, r));
        EXPECT_EQ(played, c.Played);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
        for (const auto& call : r.Calls) EXPECT_NE(call.Kind, 'I');
    }
}

TEST(MetaPlayer, AlphaBlendKeepsItsAlphaAndAnEmptyFrameFallsBackToTheBounds) {
    Emf e;
    Bytes r;
    Add32(r, 114), Add32(r, 152);
    for (int k = 0; k < 4; ++k) Add32(r, 0);  // bounds
    for (uint32_t v : {0u, 0u, 10u, 10u}) Add32(r, v);
    Add32(r, 0x01800000);  // picture alpha, constant alpha 128
    Add32(r, 0), Add32(r, 0);
    for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        Add32(r, v);
    }
    Add32(r, 0), Add32(r, 0);
    Add32(r, 108), Add32(r, 40), Add32(r, 148), Add32(r, 4);
    Add32(r, 1), Add32(r, 1);
    Add32(r, 40), Add32(r, 1), Add32(r, 1), Add16(r, 1), Add16(r, 32);
    for (int k = 0; k < 6; ++k) Add32(r, 0);
    r.insert(r.end(), {0, 0, 128, 128});  // half-covered red, premultiplied
    e.Raw(r);
    struct Alpha : Recorder {
        TPixelFormat Format = pfDevice;
        uint32_t Code = 0;
        void DrawImage(const TBitmap& Image, const TRect& Src, TMetaPt P0, TMetaPt P1, TMetaPt P2, uint32_t Rop,
                       const TMetaDrawState& State) override {
            Format = Image.PixelFormat();
            Code = Rop;
            Recorder::DrawImage(Image, Src, P0, P1, P2, Rop, State);
        }
    } alpha;
    Play(e.Build(), alpha, 101.6, 101.6);
    ASSERT_EQ(alpha.Calls.size(), 1u);
    EXPECT_EQ(alpha.Format, pf32bit);
    EXPECT_EQ(alpha.Code, 0xAB800001u);
    ExpectPt(alpha.Calls[0].P[1], 10, 0);

    // No frame: bounds 0..99 x 0..49 reference pixels (4 to the millimetre).
    Bytes b = Emf{}.Build();
    for (size_t at : {24u, 28u, 32u, 36u}) std::memset(&b[at], 0, 4);
    b[16] = 99;
    b[20] = 49;
    const TMetaHeader h = ReadMetaHeader(b.data(), b.size());
    EXPECT_EQ(h.Width, 94);   // 100 pixels of 0.25 mm at 96 per inch
    EXPECT_EQ(h.Height, 47);
}

TEST(MetaPlayer, ADeviceOutOfTimeEndsThePlay) {
    struct Tired : Recorder {
        int Asked = 0;
        bool Stopped() override { return ++Asked >= 2; }
    } device;
    Emf e;
    for (int k = 0; k < 10000; ++k) e.Rec(43, {0, 0, 10, 10});
    EXPECT_EQ(Play(e.Build(), device), 31u);  // asked after 15 records, then every 16
    EXPECT_EQ(device.Asked, 2);
}
