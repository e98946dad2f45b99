// The GIF reader on small files made here: signatures, the code size byte,
// early ends, widening, frame 0 on a bigger screen, extensions after the
// last image, the LZW decoder's corner cases, every error and warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "Codecs.h"
#include "GIFImage.h"
#include "gif_test_util.h"

using namespace lv;
using namespace giftest;

namespace {

struct Loaded {
    std::unique_ptr<TGIFImage> Image;
    std::vector<std::string> Warnings;
    std::string Error;  // message of the error raised, if any
    int64_t EndPosition = 0;
};

Loaded Load(const Bytes& Data) {
    Loaded r;
    r.Image = std::make_unique<TGIFImage>();
    r.Image->OnWarning = [&r](TObject*, TGIFSeverity, const std::string& m) { r.Warnings.push_back(m); };
    TReadOnlyMemoryStream s(Data.data(), static_cast<int64_t>(Data.size()));
    try {
        r.Image->LoadFromStream(s);
    } catch (const GIFException& e) {
        r.Error = e.Message();
    }
    r.EndPosition = s.Position();
    r.Image->OnWarning = nullptr;
    return r;
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

std::vector<uint8_t> Ramp(int n, int mod) {
    std::vector<uint8_t> px(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) px[static_cast<size_t>(i)] = static_cast<uint8_t>(i % mod);
    return px;
}

std::vector<uint8_t> FrameData(const TGIFSubImage& f) { return {f.Data(), f.Data() + f.DataSize()}; }

// --- signatures

TEST(GifReader, SignatureVariantsLoad) {
    const std::vector<uint8_t> px = Ramp(12, 4);
    struct Case {
        const char* Name;
        Bytes Prefix;
        const char* Sig;
        bool Loads;
    } cases[] = {
        {"plain", {}, "GIF89a", true},
        {"lower case", {}, "gif87a", true},
        {"mixed case, odd version", {}, "GiFxyz", true},
        {"four extra bytes", {1, 2, 3, 4}, "GIF89a", true},
        {"three extra bytes", {1, 2, 3}, "GIF89a", false},
        {"five extra bytes", {1, 2, 3, 4, 5}, "GIF89a", false},
        {"not a GIF", {}, "PNG89a", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes b = c.Prefix;
        Bytes g = Header(4, 3, 1, c.Sig);
        Append(g, Descriptor(0, 0, 4, 3));
        Append(g, ImageData(px));
        g.push_back(0x3B);
        Append(b, g);
        Loaded r = Load(b);
        if (c.Loads) {
            ASSERT_EQ(r.Error, "");
            ASSERT_EQ(r.Image->Images().Count(), 1);
            EXPECT_EQ(FrameData(*r.Image->Images()[0]), px);
            EXPECT_EQ(r.EndPosition, static_cast<int64_t>(b.size()));
        } else {
            EXPECT_EQ(r.Error, gifmsg::InvalidSignature);
            EXPECT_EQ(r.EndPosition, 0);  // the stream goes back to where loading began
        }
    }
}

// --- the decoder

TEST(GifReader, CodeSizeByteAbove8DecodesAs8) {
    std::vector<uint8_t> px = Ramp(40, 200);
    Bytes b = Header(8, 5, 7);
    Append(b, Descriptor(0, 0, 8, 5));
    b.push_back(11);
    Append(b, SubBlocks(LiteralCodes(px, 8)));
    b.push_back(0x3B);
    Loaded r = Load(b);
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(FrameData(*r.Image->Images()[0]), px);
}

TEST(GifReader, SmallMinimumCodeSizesStillGrowTheCodeWidth) {
    // 3000 literal codes run the width from 1 or 2 bits up to 12 and fill
    // the table; a decoder that never widens reads garbage.
    for (int m : {0, 1}) {
        SCOPED_TRACE(m);
        std::vector<uint8_t> px = Ramp(3000, m == 0 ? 1 : 2);
        for (size_t i = 0; i < px.size(); i += 7) px[i] = 0;
        Bytes b = Header(100, 30, 0);
        Append(b, Descriptor(0, 0, 100, 30));
        b.push_back(static_cast<uint8_t>(m));
        Append(b, SubBlocks(LiteralCodes(px, m)));
        b.push_back(0x3B);
        Loaded r = Load(b);
        ASSERT_EQ(r.Error, "");
        EXPECT_EQ(FrameData(*r.Image->Images()[0]), px);
        EXPECT_TRUE(r.Warnings.empty());
    }
}

TEST(GifReader, RealLzwStringsAndCodesAcrossSubBlocks) {
    // Hand-made codes with table strings (min code size 2): clear, 1, 6
    // (not yet in the table: "1 1"), 6, then 4-bit codes once entry 7 is
    // made: 7 (= "1 1 1"), 0, end. Pixels: 1 1 1 1 1 1 1 1 0.
    BitWriter w;
    for (int c : {4, 1, 6, 6}) w.Put(c, 3);
    for (int c : {7, 0, 5}) w.Put(c, 4);
    const Bytes codes = w.Finish();
    for (int blockSize : {255, 1, 2}) {
        SCOPED_TRACE(blockSize);
        Bytes b = Header(9, 1, 1);
        Append(b, Descriptor(0, 0, 9, 1));
        b.push_back(2);
        Append(b, SubBlocks(codes, blockSize));
        b.push_back(0x3B);
        Loaded r = Load(b);
        ASSERT_EQ(r.Error, "");
        EXPECT_EQ(FrameData(*r.Image->Images()[0]), (std::vector<uint8_t>{1, 1, 1, 1, 1, 1, 1, 1, 0}));
        EXPECT_TRUE(r.Warnings.empty());
    }
}

TEST(GifReader, EarlyEndKeepsTheFillValue) {
    // 6 of 12 pixels are coded; the rest keep the transparent index, or 0.
    const std::vector<uint8_t> px = {1, 2, 3, 1, 2, 3};
    struct Case {
        const char* Name;
        bool Transparent;
        bool EndCode;  // data ends with an end code, else just runs out
        uint8_t Fill;
    } cases[] = {
        {"end code, opaque", false, true, 0},
        {"end code, transparent 2", true, true, 2},
        {"data runs out, transparent 3", true, false, 3},
        {"data runs out, opaque", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes b = Header(4, 3, 1);
        Append(b, GraphicControl(c.Transparent, c.Fill));
        Append(b, Descriptor(0, 0, 4, 3));
        b.push_back(2);
        Append(b, SubBlocks(LiteralCodes(px, 2, c.EndCode)));
        b.push_back(0x3B);
        Loaded r = Load(b);
        ASSERT_EQ(r.Error, "");
        std::vector<uint8_t> want = px;
        want.resize(12, c.Fill);
        ASSERT_EQ(r.Image->Images().Count(), 1);
        EXPECT_EQ(FrameData(*r.Image->Images()[0]), want);
        EXPECT_EQ(r.Image->Images()[0]->Transparent(), c.Transparent);
        EXPECT_EQ(r.EndPosition, static_cast<int64_t>(b.size()));
    }
}

TEST(GifReader, TruncatedDataLoadsWhatThereIs) {
    // The file stops inside the image data: the frame keeps what was decoded.
    const std::vector<uint8_t> px = Ramp(200, 4);
    Bytes full = Header(20, 10, 1);
    Append(full, Descriptor(0, 0, 20, 10));
    Append(full, ImageData(px));
    const size_t cut = full.size() - 20;
    Bytes b(full.begin(), full.begin() + static_cast<long>(cut));
    Loaded r = Load(b);
    ASSERT_EQ(r.Error, "");
    ASSERT_EQ(r.Image->Images().Count(), 1);
    const auto got = FrameData(*r.Image->Images()[0]);
    size_t same = 0;
    while (same < px.size() && got[same] == px[same]) ++same;
    EXPECT_GT(same, 100u);
    for (size_t i = same; i < px.size(); ++i) EXPECT_EQ(got[i], 0) << i;
    EXPECT_TRUE(Has(r.Warnings, gifmsg::PrematureEnd));  // the last sub-block is short
}

TEST(GifReader, TruncatedAtEveryOffsetKeepsWhatArrived) {
    // Two frames; the file cut at every length. Only the reader's own errors
    // may come out, and each frame that was read holds a prefix of its
    // pixels with zeros after it.
    const std::vector<uint8_t> px0 = Ramp(60, 4), px1 = Ramp(24, 3);
    Bytes full = Header(10, 6, 1);
    Append(full, Descriptor(0, 0, 10, 6));
    Append(full, ImageData(px0));
    Append(full, Descriptor(2, 1, 6, 4));
    Append(full, ImageData(px1));
    full.push_back(0x3B);
    const std::vector<uint8_t>* want[] = {&px0, &px1};
    for (size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE("cut at " + std::to_string(n) + " of " + std::to_string(full.size()));
        const Bytes part(full.begin(), full.begin() + static_cast<long>(n));
        Loaded r;
        ASSERT_NO_THROW(r = Load(part));
        ASSERT_LE(r.Image->Images().Count(), 2);
        for (int f = 0; f < r.Image->Images().Count(); ++f) {
            const auto got = FrameData(*r.Image->Images()[f]);
            const std::vector<uint8_t>& w = *want[f];
            ASSERT_EQ(got.size(), w.size());
            size_t same = 0;
            while (same < w.size() && got[same] == w[same]) ++same;
            for (size_t i = same; i < w.size(); ++i) EXPECT_EQ(got[i], 0) << "frame " << f << " pixel " << i;
        }
        if (n == full.size()) {
            EXPECT_EQ(r.Error, "");
            EXPECT_EQ(r.Image->Images().Count(), 2);
        }
    }
}

TEST(GifReader, MoreCodesThanPixelsDoNotSpillIntoTheNextBlock) {
    // The encoder sends 20 pixels for a frame of 12: the rest of the data
    // is still the frame's, and the second frame is found after it.
    Bytes b = Header(4, 3, 1);
    Append(b, Descriptor(0, 0, 4, 3));
    Bytes data{2};
    Append(data, SubBlocks(LiteralCodes(Ramp(20, 4), 2), 2));
    Append(b, data);
    Append(b, Descriptor(0, 0, 4, 3));
    Append(b, ImageData(Ramp(12, 3)));
    b.push_back(0x3B);
    Loaded r = Load(b);
    ASSERT_EQ(r.Error, "");
    ASSERT_EQ(r.Image->Images().Count(), 2);
    EXPECT_EQ(FrameData(*r.Image->Images()[0]), Ramp(12, 4));
    EXPECT_EQ(FrameData(*r.Image->Images()[1]), Ramp(12, 3));
    EXPECT_TRUE(r.Warnings.empty());
}

TEST(GifReader, InterlacedRowOrder) {
    // Row r of the stream gets value r: the frame must hold the pass order
    // 0 8 16 | 4 12 | 2 6 10 14 | 1 3 5 ... in its rows.
    for (int h : {1, 2, 3, 5, 9, 17}) {
        SCOPED_TRACE(h);
        std::vector<int> order;
        static const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = starts[pass]; y < h; y += steps[pass]) order.push_back(y);
        std::vector<uint8_t> stream;
        for (int i = 0; i < h; ++i) stream.insert(stream.end(), 3, static_cast<uint8_t>(i));
        Bytes b = Header(3, h, 4);
        Append(b, Descriptor(0, 0, 3, h, 0x40));
        Append(b, ImageData(stream, 5));
        b.push_back(0x3B);
        Loaded r = Load(b);
        ASSERT_EQ(r.Error, "");
        const auto got = FrameData(*r.Image->Images()[0]);
        for (int i = 0; i < h; ++i) EXPECT_EQ(got[size_t(order[size_t(i)]) * 3], i) << "stream row " << i;
    }
}

TEST(GifReader, CircularTableEntryIsAnError) {
    // clear, 0, 7, 7: each 7 is past the table when read, and the second
    // one makes entry 7 with prefix 7 (the previous code); reading 7 again
    // (4-bit codes by then) walks into itself.
    BitWriter w;
    for (int c : {4, 0, 7, 7}) w.Put(c, 3);
    w.Put(7, 4);
    Bytes b = Header(8, 8, 1);
    Append(b, Descriptor(0, 0, 8, 8));
    b.push_back(2);
    Append(b, SubBlocks(w.Finish()));
    b.push_back(0x3B);
    Loaded r = Load(b);
    EXPECT_EQ(r.Error, gifmsg::CircularTableEntry);
    EXPECT_EQ(r.EndPosition, 0);
}

TEST(GifReader, AnErrorInALaterFrameFailsTheLoad) {
    // Frame 1's codes loop: every frame is decoded while loading, so the
    // load raises and the picture keeps the frame read before it.
    BitWriter w;
    for (int c : {4, 0, 7, 7}) w.Put(c, 3);
    w.Put(7, 4);
    Bytes b = Header(4, 2, 1);
    Append(b, Descriptor(0, 0, 4, 2));
    Append(b, ImageData(Ramp(8, 4)));
    Append(b, Descriptor(0, 0, 4, 2));
    b.push_back(2);
    Append(b, SubBlocks(w.Finish()));
    Append(b, Descriptor(1, 0, 3, 2));
    Append(b, ImageData(Ramp(6, 3), 2, 1));
    b.push_back(0x3B);
    Loaded r = Load(b);
    EXPECT_EQ(r.Error, gifmsg::CircularTableEntry);
    ASSERT_EQ(r.Image->Images().Count(), 1);
    EXPECT_EQ(FrameData(*r.Image->Images()[0]), Ramp(8, 4));
}

TEST(GifReader, AllFramesTogetherStayWithinThePixelLimit) {
    // Each 64 x 64 frame is allowed alone; the picture may not hold more
    // pixels than one bitmap could.
    const TPixelLimitScope limit(64 * 64 * 3);
    Bytes b = Header(64, 64, 1);
    for (int i = 0; i < 4; ++i) {
        Append(b, Descriptor(0, 0, 64, 64));
        Append(b, ImageData(Ramp(64 * 64, 4)));
    }
    b.push_back(0x3B);
    TGIFImage img;
    TReadOnlyMemoryStream s(b.data(), static_cast<int64_t>(b.size()));
    EXPECT_THROW(img.LoadFromStream(s), EOutOfResources);
    EXPECT_EQ(img.Images().Count(), 3);
}

// A still picture needs frame 0 only: a long animation whose frames
// together pass the limit loads, the later frames decoded and let go, with
// memory for frame 0 and one working frame (so the limit here, three
// frames' worth, is enough for any number of frames). Their errors still
// fail the load, as they do when every frame is kept.
TEST(GifReader, FirstFrameOnlyKeepsOneFrameAndStillReportsLaterFramesErrors) {
    const TPixelLimitScope limit(64 * 64 * 3);
    Bytes b = Header(64, 64, 1);
    for (int i = 0; i < 50; ++i) {
        // Interlaced and plain frames, and one smaller than the rest.
        Append(b, Descriptor(0, 0, 64, i == 7 ? 10 : 64, i % 2 ? 0x40 : 0));
        Append(b, ImageData(Ramp(64 * (i == 7 ? 10 : 64), 4 - i % 2)));
    }
    Bytes good = b;
    good.push_back(0x3B);
    {
        TGIFImage img;
        img.FirstFrameOnly = true;
        TReadOnlyMemoryStream s(good.data(), static_cast<int64_t>(good.size()));
        ASSERT_NO_THROW(img.LoadFromStream(s));
        ASSERT_EQ(img.Images().Count(), 50);
        EXPECT_EQ(FrameData(*img.Images()[0]), Ramp(64 * 64, 4));
        EXPECT_FALSE(img.Images()[1]->PixelsKept());
        EXPECT_EQ(img.Images()[7]->Height(), 10);
        EXPECT_EQ(s.Position(), static_cast<int64_t>(good.size()));
        TBitmap bmp;
        bmp.Assign(&img);
        EXPECT_EQ(bmp.Width(), 64);
        EXPECT_EQ(bmp.Height(), 64);
        EXPECT_THROW((void)img.Images()[1]->Bitmap(), EInvalidGraphicOperation);
        // The same file with every frame kept passes the limit.
        TGIFImage all;
        TReadOnlyMemoryStream s2(good.data(), static_cast<int64_t>(good.size()));
        EXPECT_THROW(all.LoadFromStream(s2), EOutOfResources);
    }
    // A looping table in frame 50 fails the load even though its pixels
    // would not be kept.
    BitWriter w;
    for (int c : {4, 0, 7, 7}) w.Put(c, 3);
    w.Put(7, 4);
    Append(b, Descriptor(0, 0, 8, 8));
    b.push_back(2);
    Append(b, SubBlocks(w.Finish()));
    b.push_back(0x3B);
    TGIFImage img;
    img.FirstFrameOnly = true;
    TReadOnlyMemoryStream s(b.data(), static_cast<int64_t>(b.size()));
    try {
        img.LoadFromStream(s);
        ADD_FAILURE() << "no error";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), gifmsg::CircularTableEntry);
    }
}

TEST(GifReader, AFrameOfNoPixelsStillOwnsItsData) {
    // Screen 0 x 0 and a frame of 0 x 0: the frame takes the screen's size,
    // 0 x 0, and its coded data must not be read as blocks of the file.
    Bytes b = Header(0, 0, 1);
    Append(b, Descriptor(0, 0, 0, 0));
    Append(b, ImageData({1, 2, 0x2C, 0x21}));
    Append(b, Descriptor(0, 0, 2, 1));
    Append(b, ImageData({3, 1}));
    b.push_back(0x3B);
    Loaded r = Load(b);
    ASSERT_EQ(r.Error, "");
    ASSERT_EQ(r.Image->Images().Count(), 2);
    EXPECT_TRUE(r.Image->Images()[0]->Empty());
    EXPECT_TRUE(Has(r.Warnings, gifmsg::ImageExceedsScreen));
    EXPECT_EQ(FrameData(*r.Image->Images()[1]), (std::vector<uint8_t>{3, 1}));
    EXPECT_EQ(r.EndPosition, static_cast<int64_t>(b.size()));
}

// --- the picture

TEST(GifReader, WideningTheScreen) {
    Bytes b = Header(16, 16, 1);
    Append(b, Descriptor(10, 10, 20, 20));
    Append(b, ImageData(Ramp(400, 4)));
    b.push_back(0x3B);
    Loaded r = Load(b);
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Image->Width(), 30);
    EXPECT_EQ(r.Image->Height(), 30);
    TBitmap bmp;
    bmp.Assign(r.Image.get());
    EXPECT_EQ(bmp.Width(), 30);
    EXPECT_EQ(bmp.Height(), 30);
}

TEST(GifReader, Frame0SmallerThanTheScreen) {
    // 3 x 2 at (4, 1) on 8 x 5, global table; a second frame is ignored.
    const std::vector<uint8_t> px = {1, 2, 3, 3, 2, 1};
    Bytes b = Header(8, 5, 1);
    Append(b, Descriptor(4, 1, 3, 2));
    Append(b, ImageData(px));
    Append(b, Descriptor(0, 0, 8, 5));
    Append(b, ImageData(std::vector<uint8_t>(40, 3)));
    b.push_back(0x3B);
    Loaded r = Load(b);
    ASSERT_EQ(r.Error, "");
    TBitmap bmp;
    bmp.Assign(r.Image.get());
    ASSERT_EQ(bmp.Width(), 8);
    ASSERT_EQ(bmp.Height(), 5);
    ASSERT_EQ(bmp.PixelFormat(), pf8bit);
    EXPECT_EQ(bmp.Colors(), r.Image->GlobalColorMap().AsQuads());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 4 && x < 7 && y >= 1 && y < 3;
            const int want = inside ? px[size_t((y - 1) * 3 + (x - 4))] : 0;
            EXPECT_EQ(bmp.ScanLine(y)[x], want) << x << "," << y;
        }
    // Draw shows frame 0 as well, at its place.
    TBitmap canvas;
    canvas.NewImage(8, 5, pf24bit);
    r.Image->Draw(canvas.Canvas(), Rect(0, 0, 8, 5));
    EXPECT_EQ(canvas.GetPixel(4, 1), QuadToColor(bmp.Colors()[1]));
    EXPECT_EQ(canvas.GetPixel(0, 0), clBlack);  // not painted
}

TEST(GifReader, Frame0WithALocalTableOnABiggerScreen) {
    // The local table's colours land on their nearest global colours.
    Bytes b = Header(4, 4, 1);  // global: (i*16, 255-i*16, i*4)
    Append(b, Descriptor(1, 1, 2, 1, 0x80 | 1));
    Append(b, {16, 239, 4, 0, 0, 0, 48, 207, 12, 1, 2, 3});  // local: global 1, black, global 3, ~black
    Append(b, ImageData({0, 2}));
    b.push_back(0x3B);
    Loaded r = Load(b);
    ASSERT_EQ(r.Error, "");
    TBitmap bmp;
    bmp.Assign(r.Image.get());
    EXPECT_EQ(bmp.ScanLine(1)[1], 1);
    EXPECT_EQ(bmp.ScanLine(1)[2], 3);
}

TEST(GifReader, FrameCoveringTheScreenIsCopiedWithItsPalette) {
    // No global table: the local one is the picture's palette too; an
    // index past the table shows black.
    Bytes b = Header(4, 1, -1);
    Append(b, Descriptor(0, 0, 4, 1, 0x80 | 0));
    Append(b, {10, 20, 30, 40, 50, 60});
    Append(b, ImageData({0, 1, 2, 3}));
    b.push_back(0x3B);
    Loaded r = Load(b);
    ASSERT_EQ(r.Error, "");
    TBitmap bmp;
    bmp.Assign(r.Image.get());
    ASSERT_EQ(bmp.PixelFormat(), pf8bit);
    EXPECT_EQ(bmp.GetPixel(0, 0), RGB(10, 20, 30));
    EXPECT_EQ(bmp.GetPixel(1, 0), RGB(40, 50, 60));
    EXPECT_EQ(bmp.GetPixel(2, 0), clBlack);
    EXPECT_EQ(bmp.GetPixel(3, 0), clBlack);
    ASSERT_NE(r.Image->GetPalette(), nullptr);
    EXPECT_EQ(r.Image->GetPalette()->palPalEntry.size(), 2u);
    EXPECT_EQ(r.Image->GetPalette()->palPalEntry[1], (TPaletteEntry{40, 50, 60, PC_NOCOLLAPSE}));
}

TEST(GifReader, ExtensionsAfterTheLastImageMakeAFrameWithoutPixels) {
    Bytes b = Header(2, 2, 1);
    Append(b, Descriptor(0, 0, 2, 2));
    Append(b, ImageData({1, 2, 3, 0}));
    Append(b, {0x21, 0xFE, 3, 'e', 'n', 'd', 0});
    b.push_back(0x3B);
    Loaded r = Load(b);
    ASSERT_EQ(r.Error, "");
    ASSERT_EQ(r.Image->Images().Count(), 2);
    const TGIFSubImage& last = *r.Image->Images()[1];
    EXPECT_TRUE(last.Empty());
    EXPECT_EQ(last.Data(), nullptr);
    ASSERT_EQ(last.Extensions().Count(), 1);
    auto* c = dynamic_cast<TGIFCommentExtension*>(last.Extensions()[0]);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Text, std::vector<std::string>{"end"});
}

TEST(GifReader, ExtensionsAreReadIntoTheirClasses) {
    Bytes b = Header(2, 1, 1);
    Append(b, {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 5, 0, 5, 2, 16, 0, 0, 0, 0});
    Append(b, {0x21, 0xFF, 11, 'X', 'Y', 'Z', 'A', 'P', 'P', 'L', 'I', '1', '.', '0', 2, 7, 8, 0});
    Append(b, {0x21, 0xFF, 10, 'A', 'N', 'I', 'M', 'E', 'X', 'T', 'S', '1', '.', 3, 1, 2, 0, 0});
    Append(b, {0x21, 0x01, 12, 1, 0, 2, 0, 30, 0, 8, 0, 6, 8, 1, 0, 2, 'h', 'i', 0});
    Append(b, GraphicControl(true, 1));
    Append(b, GraphicControl(false, 0));
    Append(b, Descriptor(0, 0, 2, 1));
    Append(b, ImageData({1, 0}));
    b.push_back(0x3B);
    Loaded r = Load(b);
    ASSERT_EQ(r.Error, "");
    const TGIFSubImage& f = *r.Image->Images()[0];
    ASSERT_EQ(f.Extensions().Count(), 6);
    auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(f.Extensions()[0]);
    ASSERT_NE(loop, nullptr);
    EXPECT_EQ(loop->Loops, 5);
    EXPECT_EQ(loop->BufferSize, 16u);
    auto* unknown = dynamic_cast<TGIFUnknownAppExtension*>(f.Extensions()[1]);
    ASSERT_NE(unknown, nullptr);
    ASSERT_EQ(unknown->Blocks.size(), 1u);
    EXPECT_EQ(unknown->Blocks[0].Data, (std::vector<uint8_t>{7, 8}));
    // A 10-byte block of old writers: the identifier is zero-filled, and so
    // is no longer the looping one.
    auto* old = dynamic_cast<TGIFUnknownAppExtension*>(f.Extensions()[2]);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->IdentifierText(), std::string("ANIMEXTS1.", 10) + '\0');
    ASSERT_EQ(old->Blocks.size(), 1u);
    EXPECT_EQ(old->Blocks[0].Data, (std::vector<uint8_t>{1, 2, 0}));
    auto* text = dynamic_cast<TGIFTextExtension*>(f.Extensions()[3]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GridWidth, 30);
    EXPECT_EQ(text->Text, std::vector<std::string>{"hi"});
    // The first graphic control is the frame's.
    EXPECT_EQ(f.GraphicControlExtension(), f.Extensions()[4]);
    EXPECT_TRUE(f.Transparent());
    ASSERT_NE(const_cast<TGIFSubImage&>(f).Mask(), nullptr);
}

TEST(GifReader, RegistriesAreSearchedFromTheNewestEntry) {
    struct TMyLoop : TGIFAppExtNSLoop {
        using TGIFAppExtNSLoop::TGIFAppExtNSLoop;
    };
    RegisterAppExtension("MYLOOPER1.0", [](TGIFSubImage* s) { return std::make_unique<TMyLoop>(s); });
    Bytes b = Header(1, 1, 1);
    Append(b, {0x21, 0xFF, 11, 'M', 'Y', 'L', 'O', 'O', 'P', 'E', 'R', '1', '.', '0', 3, 1, 9, 0, 0});
    Append(b, Descriptor(0, 0, 1, 1));
    Append(b, ImageData({1}));
    b.push_back(0x3B);
    Loaded r = Load(b);
    ASSERT_EQ(r.Error, "");
    auto* mine = dynamic_cast<TMyLoop*>(r.Image->Images()[0]->Extensions()[0]);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->Loops, 9);
}

TEST(GifReader, TransparencyMask) {
    Bytes b = Header(3, 2, 1);
    Append(b, GraphicControl(true, 2));
    Append(b, Descriptor(0, 0, 3, 2));
    Append(b, ImageData({2, 0, 2, 1, 2, 3}));
    b.push_back(0x3B);
    Loaded r = Load(b);
    ASSERT_EQ(r.Error, "");
    TGIFSubImage& f = *r.Image->Images()[0];
    const TBitmap* m = f.Mask();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->PixelFormat(), pf1bit);
    EXPECT_EQ(m->ScanLine(0)[0] & 0xE0, 0xA0);
    EXPECT_EQ(m->ScanLine(1)[0] & 0xE0, 0x40);
    // Drawn with transparency, the key pixels keep the canvas colour.
    TBitmap canvas;
    canvas.NewImage(3, 2, pf24bit);
    canvas.Canvas().Brush.Color = clWhite;
    canvas.Canvas().FillRect(Rect(0, 0, 3, 2));
    r.Image->Draw(canvas.Canvas(), Rect(0, 0, 3, 2));
    EXPECT_EQ(canvas.GetPixel(0, 0), clWhite);
    EXPECT_EQ(canvas.GetPixel(1, 0), QuadToColor(f.Bitmap().Colors()[0]));
    // A transparent index that no pixel uses makes no mask.
    Bytes b2 = Header(2, 1, 1);
    Append(b2, GraphicControl(true, 3));
    Append(b2, Descriptor(0, 0, 2, 1));
    Append(b2, ImageData({0, 1}));
    b2.push_back(0x3B);
    Loaded r2 = Load(b2);
    EXPECT_EQ(r2.Image->Images()[0]->Mask(), nullptr);
}

// --- errors and warnings

TEST(GifReader, Errors) {
    auto withFrame = [](Bytes ext) {
        Bytes b = Header(2, 1, 1);
        Append(b, ext);
        Append(b, Descriptor(0, 0, 2, 1));
        Append(b, ImageData({1, 0}));
        b.push_back(0x3B);
        return b;
    };
    auto cut = [](Bytes ext) {
        Bytes b = Header(2, 1, 1);
        Append(b, ext);
        return b;
    };
    Bytes shortScreen = Header(2, 2, 1);
    shortScreen.resize(9);
    Bytes shortTable = Header(2, 2, 1);
    shortTable.resize(shortTable.size() - 1);
    Bytes shortDescriptor = Header(2, 2, 1);
    Append(shortDescriptor, {0x2C, 0, 0, 0});
    Bytes shortLocal = Header(2, 2, 1);
    Append(shortLocal, Descriptor(0, 0, 2, 2, 0x87));
    Append(shortLocal, {1, 2, 3});
    struct Case {
        const char* Name;
        Bytes Data;
        const char* Error;
    } cases[] = {
        {"short screen descriptor", shortScreen, gifmsg::PrematureEnd},
        {"short global table", shortTable, gifmsg::PrematureEnd},
        {"short image descriptor", shortDescriptor, gifmsg::PrematureEnd},
        {"short local table", shortLocal, gifmsg::PrematureEnd},
        {"short comment", cut({0x21, 0xFE, 5, 'a'}), gifmsg::PrematureEnd},
        {"short text block", cut({0x21, 0x01, 12, 1, 2}), gifmsg::PrematureEnd},
        {"extension without label", cut({0x21}), gifmsg::PrematureEnd},
        {"unknown label, cut", cut({0x21, 0x2A, 3, 'a'}), gifmsg::PrematureEnd},
        {"app block size 9", withFrame({0x21, 0xFF, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}), gifmsg::UnsupportedAppBlockSize},
        {"loop sub-block too short",
         withFrame({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 2, 1, 0, 0}),
         gifmsg::InvalidData},
        {"buffer sub-block too short",
         withFrame({0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 4, 2, 0, 0, 0, 0}),
         gifmsg::InvalidData},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Loaded r = Load(c.Data);
        EXPECT_EQ(r.Error, c.Error);
        EXPECT_EQ(r.EndPosition, 0);
    }
}

TEST(GifReader, ExtensionsCheckTheirIntroducerAndLabel) {
    // A class registered for a label that is not its own.
    RegisterExtension(0x77, [](TGIFSubImage* s) { return std::make_unique<TGIFCommentExtension>(s); });
    Bytes b = Header(2, 1, 1);
    Append(b, {0x21, 0x77, 0});
    Append(b, Descriptor(0, 0, 2, 1));
    Append(b, ImageData({1, 0}));
    b.push_back(0x3B);
    EXPECT_EQ(Load(b).Error, gifmsg::ExtensionLabelMismatch);

    TGIFCommentExtension c(nullptr);
    const uint8_t notIntroduced[] = {0x2C, 0xFE, 0};
    TGIFReader reader(notIntroduced, sizeof notIntroduced);
    try {
        c.LoadFromStream(reader);
        ADD_FAILURE() << "no error";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), gifmsg::InvalidExtensionIntroducer);
    }
}

TEST(GifReader, NoColourTableAtAllFailsWhenTheBitmapIsBuilt) {
    Bytes b = Header(2, 1, -1);
    Append(b, Descriptor(0, 0, 2, 1));
    Append(b, ImageData({1, 0}));
    b.push_back(0x3B);
    Loaded r = Load(b);
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(FrameData(*r.Image->Images()[0]), (std::vector<uint8_t>{1, 0}));
    TBitmap bmp;
    try {
        bmp.Assign(r.Image.get());
        FAIL() << "no error";
    } catch (const GIFException& e) {
        EXPECT_EQ(e.Message(), gifmsg::NoColorTable);
    }
}

TEST(GifReader, Warnings) {
    // A 2 x 1 frame whose data is clear, 1, end (3-bit codes).
    const Bytes frame = {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0};
    auto tail = [&](std::initializer_list<Bytes> parts) {
        Bytes t;
        for (const auto& p : parts) Append(t, p);
        return t;
    };
    // clear and four pixels fill exactly two bytes; the frame wants ten.
    Bytes underrun{0x2C, 0, 0, 0, 0, 10, 0, 1, 0, 0, 2};
    Append(underrun, SubBlocks(LiteralCodes({1, 2, 3, 1}, 2, false)));
    struct Case {
        const char* Name;
        Bytes Tail;  // after a 2 x 1 header with a global table
        const char* Warning;
    } cases[] = {
        {"unknown block type", tail({frame, {'X', 0x3B}}), gifmsg::UnknownBlockType},
        {"invalid trailer", tail({frame, {'Z'}}), gifmsg::InvalidTrailer},
        {"invalid extension introducer", tail({{0x21, 0xFE, 1, 'a', 0, 'Q'}, Bytes(frame.begin() + 1, frame.end()), {0x3B}}),
         gifmsg::InvalidExtensionIntroducer},
        {"zero frame size", {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B}, gifmsg::ImageExceedsScreen},
        {"unknown extension label", tail({{0x21, 0x2A, 2, 'h', 'i', 1, '!', 0}, frame, {0x3B}}), gifmsg::UnknownExtension},
        {"short graphic control", {0x21, 0xF9, 4, 1}, gifmsg::PrematureEnd},
        {"short data sub-block", {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0, 2, 9, 0x4C}, gifmsg::PrematureEnd},
        {"bit buffer under-run", tail({underrun, {0x3B}}), gifmsg::BitBufferUnderrun},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes b = Header(2, 1, 1);
        Append(b, c.Tail);
        Loaded r = Load(b);
        EXPECT_EQ(r.Error, "");
        EXPECT_TRUE(Has(r.Warnings, c.Warning)) << (r.Warnings.empty() ? "none" : r.Warnings[0]);
        EXPECT_EQ(r.Image->Images().Count(), 1);
    }
}

TEST(GifReader, FrameBeyondTheBitmapLimitIsRefused) {
    const TPixelLimitScope limit(10000);
    Bytes b = Header(2, 2, 1);
    Append(b, Descriptor(0, 0, 200, 200));
    Append(b, ImageData({1}));
    b.push_back(0x3B);
    TReadOnlyMemoryStream s(b.data(), static_cast<int64_t>(b.size()));
    TGIFImage img;
    EXPECT_THROW(img.LoadFromStream(s), EOutOfResources);
}

TEST(GifReader, ProgressNoticesAndRegistration) {
    Bytes b = Header(2, 40, 1);
    Append(b, Descriptor(0, 0, 2, 40));
    Append(b, ImageData(Ramp(80, 4)));
    b.push_back(0x3B);
    TGIFImage img;
    std::vector<std::pair<TProgressStage, std::string>> seen;
    img.OnProgress = [&](TObject*, TProgressStage st, uint8_t, bool, const TRect&, const std::string& m) {
        seen.emplace_back(st, m);
    };
    TReadOnlyMemoryStream s(b.data(), static_cast<int64_t>(b.size()));
    img.LoadFromStream(s);
    TBitmap bmp;
    bmp.Assign(&img);
    using P = std::pair<TProgressStage, std::string>;
    const std::vector<P> want = {{psStarting, "Loading..."},   {psRunning, "Loading..."},   {psEnding, "Loading..."},
                                 {psStarting, "Rendering..."}, {psRunning, "Rendering..."}, {psEnding, "Rendering..."}};
    EXPECT_EQ(seen, want);

    RegisterCodecs();
    const TFileFormat* fmt = TPicture::FindFileFormat(".GIF");
    ASSERT_NE(fmt, nullptr);
    EXPECT_EQ(fmt->Description, "GIF Image");
    EXPECT_NE(dynamic_cast<TGIFImage*>(fmt->Create().get()), nullptr);
}

TEST(GifReader, LoadsFromAFileAndEmptiesABitmap) {
    Bytes b = SimpleGif(3, 1, {1, 2, 3});
    char name[] = "/tmp/gifreaderXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    close(fd);
    RegisterCodecs();
    TPicture pic;
    std::string path = std::string(name) + ".gif";
    std::rename(name, path.c_str());
    pic.LoadFromFile(path);
    std::remove(path.c_str());
    auto* g = dynamic_cast<TGIFImage*>(pic.Graphic());
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(FrameData(*g->Images()[0]), (std::vector<uint8_t>{1, 2, 3}));

    TBitmap bmp;
    bmp.Assign(g);
    EXPECT_EQ(bmp.Width(), 3);
    TGIFImage empty;
    bmp.Assign(&empty);
    EXPECT_TRUE(bmp.Empty());
}

}  // namespace
