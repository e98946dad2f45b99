// The PNG reader on hand-made files: errors, transparency, interlacing,
// comments, options and the picture class around it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "Codecs.h"
#include "png_test_util.h"

using namespace lv;
using namespace pngtest;

namespace {

// Rows of W bytes each, filter type 0, values from a counter.
std::vector<uint8_t> PlainRows(size_t rowBytes, size_t rows, uint8_t seed = 1) {
    // Each row is a filter byte of 0 (no filtering) followed by RowBytes counter bytes, so the
    // inflated data is the pixels themselves. Values wrap modulo 256 in the cast: with seed 1, row
    // 0 starts 1, 8, 15 and row 1 starts 14, 21, 28.
    std::vector<uint8_t> raw;
    for (size_t y = 0; y < rows; ++y) {
        raw.push_back(0);
        for (size_t x = 0; x < rowBytes; ++x) raw.push_back(static_cast<uint8_t>(seed + 13 * y + 7 * x));
    }
    return raw;
}

std::vector<uint8_t> Gray8(uint32_t w, uint32_t h) {
    // Colour type 0 at depth 8 is one gray byte a pixel, so PlainRows(w, h) has exactly the row
    // length the header declares, and with no tRNS the picture is opaque.
    return TPngBuilder().IHDR(w, h, 8, 0).IDAT(PlainRows(w, h)).IEND().Bytes;
}

std::vector<uint8_t> Palette(int n) {
    // Sized first: GCC 12 at -O3 misreads the growth of a vector by inserted
    // lists in a loop as a write past its end (-Wstringop-overflow).
    std::vector<uint8_t> p(static_cast<size_t>(n) * 3);
    // Entry i is (10i, 20i, 255 - i), each cut to 8 bits. For example, entry 3 is (30, 60, 252),
    // which the colour-type test reads back.
    for (int i = 0; i < n; ++i) {
        p[static_cast<size_t>(i) * 3] = uint8_t(i * 10);
        p[static_cast<size_t>(i) * 3 + 1] = uint8_t(i * 20);
        p[static_cast<size_t>(i) * 3 + 2] = uint8_t(255 - i);
    }
    return p;
}

// ---------------------------------------------------------------------------
// Errors

struct TErrorCase {
    // Labels the case in failure output; Message is compared verbatim with the caught exception's
    // Message().
    const char* Name;
    std::vector<uint8_t> File;
    const char* Message;
};

TEST(PngReader, FailuresRaiseTheirMessages) {
    // Four rows of 5 bytes (filter byte plus 4 gray pixels), 20 bytes in all, matching the 4x4
    // gray header that head() writes.
    const std::vector<uint8_t> rows4 = PlainRows(4, 4);
    // The same rows compressed, so the cases below can split one valid stream across several IDAT
    // chunks.
    const std::vector<uint8_t> z = TPngBuilder::Deflate(rows4);
    auto head = [] { return TPngBuilder().IHDR(4, 4, 8, 0); };
    std::vector<uint8_t> truncated = head().IDAT(rows4).Bytes;
    // No IEND follows, so dropping the last 10 bytes removes the tail of the image data chunk, the
    // last one written.
    truncated.resize(truncated.size() - 10);
    std::vector<uint8_t> badFilter = rows4;
    // Row 0 takes bytes 0 to 4, so index 5 is row 1's filter byte; 5 is past the defined types 0
    // to 4.
    badFilter[5] = 5;  // second row's filter byte
    // The last row loses 3 of its 4 pixel bytes, so the inflated data ends inside a row.
    std::vector<uint8_t> shortData(rows4.begin(), rows4.end() - 3);
    std::vector<uint8_t> notPng = Gray8(4, 4);
    // Byte 1 lies in the 8-byte signature, so the stream no longer starts like a PNG.
    notPng[1] = 'Q';

    // Header checks fire before any image data is read, which is why several header cases stop at
    // IHDR. A file whose image data precedes IHDR is reported as a colour-type error rather than
    // as an ordering error, and the two oversize headers are refused before any allocation is
    // attempted.
    const std::vector<TErrorCase> cases = {
        {"signature", notPng, "PNG LoadStream: Not PNG Format"},
        {"empty file", {}, "PNG LoadStream: Not PNG Format"},
        {"two IHDR", head().IHDR(4, 4, 8, 0).IDAT(rows4).IEND().Bytes, "Read Header(PNG): appear two IHDR"},
        {"IHDR after the image", head().IDAT(rows4).IHDR(4, 4, 8, 0).IEND().Bytes,
         "Read Header(PNG): appear two IHDR"},
        {"colour type 1", TPngBuilder().IHDR(4, 4, 8, 1).Bytes, "Read Header(PNG): Error ColorType"},
        {"colour type 5", TPngBuilder().IHDR(4, 4, 8, 5).Bytes, "Read Header(PNG): Error ColorType"},
        {"colour type 15", TPngBuilder().IHDR(4, 4, 8, 15).Bytes, "Read Header(PNG): Error ColorType"},
        {"compression", TPngBuilder().IHDR(4, 4, 8, 0, 0, 2).Bytes, "Read Header(PNG): not support Compression"},
        {"filter method", TPngBuilder().IHDR(4, 4, 8, 0, 0, 0, 2).Bytes, "Read Header(PNG): not supprt Filter"},
        {"interlace method", TPngBuilder().IHDR(4, 4, 8, 0, 2).Bytes, "Read Header(PNG): not interlace type"},
        {"gray depth 3", TPngBuilder().IHDR(4, 4, 3, 0).IDAT(rows4).Bytes, "Read Header(PNG): Error Bitdepth"},
        {"gray+alpha depth 4", TPngBuilder().IHDR(4, 4, 4, 4).IDAT(rows4).Bytes,
         "Read Header(PNG): not Use AlphaChannel"},
        {"gray+alpha depth 5", TPngBuilder().IHDR(4, 4, 5, 4).IDAT(rows4).Bytes, "Read Header(PNG): Error Bitdepth"},
        {"RGB depth 4", TPngBuilder().IHDR(4, 4, 4, 2).IDAT(rows4).Bytes, "Read Header(PNG): Error BitDepth"},
        {"RGBA depth 1", TPngBuilder().IHDR(4, 4, 1, 6).IDAT(rows4).Bytes, "Read Header(PNG): Error BitDepth"},
        {"palette depth 16", TPngBuilder().IHDR(4, 4, 16, 3).IDAT(rows4).Bytes, "Read Header(PNG): Error BitDepth"},
        {"filter type 5", head().IDAT(badFilter).IEND().Bytes, "Read Image (PNG): Read Error"},
        {"data ends inside a row", head().IDAT(shortData).IEND().Bytes, "Read Image (PNG): Read Error"},
        {"file ends inside the data", truncated, "Read Image (PNG): Read Error"},
        // Cut before the image data: a truncated picture, not an empty one.
        {"file ends after the signature", TPngBuilder().Bytes, "Read Image (PNG): Read Error"},
        {"file ends after the header", head().Bytes, "Read Image (PNG): Read Error"},
        {"file ends inside the header", {truncated.begin(), truncated.begin() + 20}, "Read Image (PNG): Read Error"},
        {"IDAT interrupted", head().Chunk("IDAT", {z.begin(), z.begin() + 6}).Text("a", "b")
                                 .Chunk("IDAT", {z.begin() + 6, z.end()}).IEND().Bytes,
         "Read Image (PNG): Read Error"},
        {"zero-length IDAT only", head().Chunk("IDAT", {}).IEND().Bytes, "Read Image (PNG): Read Error"},
        {"zero-length IDAT inside", head().Chunk("IDAT", {z.begin(), z.begin() + 6}).Chunk("IDAT", {})
                                        .Chunk("IDAT", {z.begin() + 6, z.end()}).IEND().Bytes,
         "Read Image (PNG): Read Error"},
        {"not zlib", head().Chunk("IDAT", {1, 2, 3, 4, 5, 6, 7, 8}).IEND().Bytes, "Read Image (PNG): Read Error"},
        {"too large", TPngBuilder().IHDR(100000, 100000, 8, 2).IDAT(rows4).Bytes, "Read Header(PNG): image too large"},
        {"width over 2^31", TPngBuilder().IHDR(0x80000001u, 1, 1, 0).IDAT(rows4).Bytes,
         "Read Header(PNG): image too large"},
        {"image data before IHDR", TPngBuilder().IDAT(rows4).IHDR(4, 4, 8, 0).Bytes,
         "Read Header(PNG): Error ColorType"},
    };
    // Each case uses a fresh picture so state from an earlier case cannot hide or cause an error.
    for (const TErrorCase& c : cases) {
        TGLDPNG png;
        try {
            TReadOnlyMemoryStream s(c.File.data(), static_cast<int64_t>(c.File.size()));
            png.LoadFromStream(s);
            // Reached only when LoadFromStream returns normally, which counts as a failure for
            // every case here.
            ADD_FAILURE() << c.Name << ": no error";
        } catch (const EGLDPNG& e) {
            EXPECT_EQ(e.Message(), c.Message) << c.Name;
            // The PNG exception must also be an EInvalidGraphic, so callers that catch the general
            // graphic error also see PNG failures.
            EXPECT_NE(dynamic_cast<const EInvalidGraphic*>(&e), nullptr);
        }
    }
}

TEST(PngReader, ThingsThatAreNotErrors) {
    const std::vector<uint8_t> rows = PlainRows(5, 3);
    std::vector<uint8_t> badCrc = TPngBuilder().IHDR(5, 3, 8, 0).IDAT(rows).IEND().Bytes;
    // 8 signature bytes, then 8 bytes of length and type, then 13 bytes of IHDR data put the
    // IHDR's CRC here. The file must still load, so CRC mismatches are not treated as errors.
    badCrc[8 + 8 + 13] ^= 0xFF;  // the IHDR's CRC
    // Ends after the image data with no IEND chunk.
    std::vector<uint8_t> afterData = TPngBuilder().IHDR(5, 3, 8, 0).IDAT(rows).Bytes;
    // Image data after the picture is complete is skipped, never inflated.
    TPngBuilder trailing;
    trailing.Bytes = afterData;
    // The four extra bytes are not a zlib stream, so loading succeeds only if chunks after a
    // complete picture are never inflated.
    trailing.Chunk("IDAT", {0xDE, 0xAD, 0xBE, 0xEF}).IEND();
    // Each file carries the same 5x3 gray rows, so every case must decode to the reference picture
    // below.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"wrong CRC", badCrc},
        {"IEND missing", afterData},
        {"unknown critical chunk", TPngBuilder().IHDR(5, 3, 8, 0).Chunk("ABCD", {1, 2, 3}).IDAT(rows).IEND().Bytes},
        {"one-byte IDAT chunks", TPngBuilder().IHDR(5, 3, 8, 0).IDAT(rows, 1).IEND().Bytes},
        {"IDAT after the picture", trailing.Bytes},
        {"short ancillary chunks", TPngBuilder().IHDR(5, 3, 8, 0).Chunk("bKGD", {}).Chunk("gAMA", {1})
                                       .Chunk("pHYs", {}).Chunk("tRNS", {}).IDAT(rows).IEND().Bytes},
    };
    TGLDPNG ref;
    // LoadPng returns the empty string on success and the exception's message on failure, as the
    // error tests below rely on.
    ASSERT_EQ(LoadPng(ref, Gray8(5, 3)), "");
    for (const auto& [name, file] : cases) {
        TGLDPNG png;
        ASSERT_EQ(LoadPng(png, file), "") << name;
        // ExpandBGR yields 3 bytes a pixel, so whole pictures compare byte for byte whatever the
        // bitmap's own format.
        EXPECT_EQ(ExpandBGR(png.Bitmap()), ExpandBGR(ref.Bitmap())) << name;
    }
}

TEST(PngReader, FileWithoutImageDataLeavesThePictureAlone) {
    TGLDPNG png;
    ASSERT_EQ(LoadPng(png, Gray8(3, 2)), "");
    const std::vector<uint8_t> before = ExpandBGR(png.Bitmap());
    // The second file has a header and a comment but no image data: the 3-pixel-wide bitmap stays,
    // while the comment is still taken, ending in CR LF.
    ASSERT_EQ(LoadPng(png, TPngBuilder().IHDR(9, 9, 8, 2).Text("Comment", "x").IEND().Bytes), "");
    EXPECT_EQ(png.Width(), 3);
    EXPECT_EQ(ExpandBGR(png.Bitmap()), before);
    EXPECT_EQ(png.Comment(), "x\r\n");
    TGLDPNG fresh;
    // On a picture that was never loaded, the same kind of file leaves it empty rather than 9x9.
    ASSERT_EQ(LoadPng(fresh, TPngBuilder().IHDR(9, 9, 8, 2).IEND().Bytes), "");
    EXPECT_TRUE(fresh.Empty());
}

TEST(PngReader, TruncatedAtEveryOffsetNeverBreaks) {
    // A 7x5 RGBA picture, interlaced (last IHDR argument 1), with its data split into 17-byte IDAT
    // chunks so the cuts fall in chunk headers, data and CRCs alike. Each row of 28 bytes is 7
    // pixels of 4 bytes.
    std::vector<uint8_t> file = TPngBuilder().IHDR(7, 5, 8, 6, 1).IDAT(PlainRows(28, 15), 17).IEND().Bytes;
    // n runs to file.size() inclusive, so the empty prefix and the whole file are both tried.
    for (size_t n = 0; n <= file.size(); ++n) {
        std::vector<uint8_t> part(file.begin(), file.begin() + static_cast<long>(n));
        TGLDPNG png;
        const std::string err = LoadPng(png, part);
        // Some prefixes load, the whole file among them; only failures are checked.
        if (err.empty()) continue;
        // Any other message, or an exception that LoadPng does not turn into a message, fails the
        // test.
        EXPECT_TRUE(err == "PNG LoadStream: Not PNG Format" || err == "Read Image (PNG): Read Error") << n << err;
    }
}

// ---------------------------------------------------------------------------
// Filters, by hand: rows of every pixel width filtered here from pixel values
// full of Paeth ties, read by us and by libpng.

namespace {

int TiePaeth(int a, int b, int c) {
    // The Paeth predictor with ties resolved toward a, then b, through the <= tests. With a 0, b
    // 15, c 10: p is 5, pa 5, pb 10, pc 5, so a wins the tie with c. With a 15, b 0, c 10: pa 10,
    // pb 5, pc 5, so b wins the tie with c.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Filters ROWS (pixel bytes, RowBytes each) with TYPE into raw image data.
std::vector<uint8_t> FilterRows(const std::vector<std::vector<uint8_t>>& Rows, uint8_t Type, size_t Bpp) {
    // Rows must be non-empty and of equal length. prior starts as a zero row, so the first row
    // sees 0 above and above-left, as PNG defines.
    std::vector<uint8_t> raw;
    std::vector<uint8_t> prior(Rows[0].size(), 0);
    for (const auto& row : Rows) {
        raw.push_back(Type);
        for (size_t i = 0; i < row.size(); ++i) {
            // a is the byte Bpp back in the same unfiltered row, b the byte above, c the byte
            // above and Bpp back; bytes before the first pixel count as 0.
            const int a = i >= Bpp ? row[i - Bpp] : 0, b = prior[i], c = i >= Bpp ? prior[i - Bpp] : 0;
            // Type 3 floors the average; any type above 4 predicts 0, the same as type 0.
            const int pred = Type == 1 ? a : Type == 2 ? b : Type == 3 ? (a + b) / 2 : Type == 4 ? TiePaeth(a, b, c) : 0;
            // The subtraction wraps modulo 256. With type 1, Bpp 1 and row {10, 15}, the output is
            // 10, 5.
            raw.push_back(static_cast<uint8_t>(row[i] - pred));
        }
        prior = row;
    }
    return raw;
}

}  // namespace

TEST(PngReader, HandFilteredRowsOfEveryPixelWidthMatchLibpng) {
    struct Layout {
        const char* Name;
        uint8_t Depth, ColorType;
        size_t Bpp;
    };
    // Bpp is channels times bytes a sample, for example rgba 16 is 4 x 2 = 8, so each filter looks
    // back one whole pixel.
    const Layout layouts[] = {{"gray 8", 8, 0, 1},       {"gray+alpha 8", 8, 4, 2}, {"gray 16", 16, 0, 2},
                              {"rgb 8", 8, 2, 3},        {"rgba 8", 8, 6, 4},       {"gray+alpha 16", 16, 4, 4},
                              {"rgb 16", 16, 2, 6},      {"rgba 16", 16, 6, 8}};
    // Samples from four levels: neighbours such as left 0, up 15, upper-left
    // 10 (left and upper-left tie) and left 15, up 0, upper-left 10 (up and
    // upper-left tie) turn up in every row. Rows 9 and 37 pixels wide: the
    // conversions' 16-pixel steps and what they leave over.
    const uint8_t levels[] = {0, 5, 10, 15};
    // A fixed seed keeps the random pictures, and so any failure, reproducible.
    std::mt19937 rng(7);
    for (const Layout& l : layouts) {
        for (const uint32_t W : {9u, 37u}) {
            const uint32_t H = 6;
            // W * Bpp bytes a row; at depth 16 two random levels form a sample's high and low
            // bytes.
            std::vector<std::vector<uint8_t>> rows(H, std::vector<uint8_t>(W * l.Bpp));
            for (auto& row : rows)
                for (auto& v : row) v = levels[rng() % 4];
            // The same rows are written once for each filter type 0 to 4, so only the filtering
            // differs between the five files.
            for (uint8_t type = 0; type <= 4; ++type) {
                SCOPED_TRACE(std::string(l.Name) + ", " + std::to_string(W) + " wide, filter " +
                             std::to_string(type));
                const std::vector<uint8_t> file =
                    TPngBuilder().IHDR(W, H, l.Depth, l.ColorType).IDAT(FilterRows(rows, type, l.Bpp)).IEND().Bytes;
                TRefImage ref;
                // The libpng decode gives 4 bytes a pixel in B, G, R, A order, compared against
                // our 3-byte expansion.
                ASSERT_TRUE(DecodeWithLibpng(file, ref));
                TGLDPNG png;
                ASSERT_EQ(LoadPng(png, file), "");
                const std::vector<uint8_t> ours = ExpandBGR(png.Bitmap());
                for (uint32_t i = 0; i < W * H; ++i) {
                    ASSERT_EQ(ours[i * 3], ref.BGRA[i * 4]) << "pixel " << i;
                    ASSERT_EQ(ours[i * 3 + 1], ref.BGRA[i * 4 + 1]) << "pixel " << i;
                    ASSERT_EQ(ours[i * 3 + 2], ref.BGRA[i * 4 + 2]) << "pixel " << i;
                    // Bit 4 of the colour type marks the types with an alpha channel, 4 and 6.
                    if (l.ColorType & 4) {
                        ASSERT_TRUE(png.HasAlphaMask());
                        // The alpha bitmap has one byte a pixel, so pixel i lies on row i / W at
                        // column i % W.
                        const uint8_t mask = png.AlphaBitmap().ScanLine(static_cast<int>(i / W))[i % W];
                        // The mask stores 255 minus alpha: an opaque pixel is stored as 0.
                        ASSERT_EQ(255 - mask, ref.BGRA[i * 4 + 3]) << "alpha of pixel " << i;
                    }
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Pixel formats and transparency

TEST(PngReader, ColourTypeReadByItsLowThreeBits) {
    // 11 = 8 + 3: a palette picture.
    const std::vector<uint8_t> file =
        TPngBuilder().IHDR(4, 1, 8, 11).Chunk("PLTE", Palette(4)).IDAT({0, 0, 1, 2, 3}).IEND().Bytes;
    // The pixel row {0, 0, 1, 2, 3} is filter byte 0 followed by palette indexes 0 to 3.
    TGLDPNG png;
    ASSERT_EQ(LoadPng(png, file), "");
    EXPECT_EQ(png.Bitmap().PixelFormat(), pf8bit);
    // Index 3 maps to palette entry 3, (30, 60, 252).
    EXPECT_EQ(png.Bitmap().GetPixel(3, 0), RGB(30, 60, 252));
    EXPECT_FALSE(png.Grayscale());
}

TEST(PngReader, PaletteAlphaBecomesColourOrMask) {
    struct Case {
        const char* Name;
        std::vector<uint8_t> TRNS;
        // TColor -1 marks cases where the reader builds an alpha mask instead of a transparent
        // colour.
        TColor Colour;  // -1: a mask instead
    };
    // A palette becomes a single transparent colour only when exactly one entry is 0 and all
    // others, including those past the table, are 255; anything else gives a mask.
    const std::vector<Case> cases = {
        {"one zero, rest opaque", {255, 0, 255, 255}, PaletteIndex(1)},
        {"one zero, short table", {255, 255, 0}, PaletteIndex(2)},
        {"two zeros", {0, 0, 255, 255}, -1},
        {"a value between", {255, 0, 128, 255}, -1},
        {"no zero", {255, 200, 255, 255}, -1},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> file = TPngBuilder()
                                              .IHDR(4, 1, 8, 3)
                                              .Chunk("PLTE", Palette(4))
                                              .Chunk("tRNS", c.TRNS)
                                              .IDAT({0, 0, 1, 2, 3})
                                              .IEND()
                                              .Bytes;
        TGLDPNG png;
        ASSERT_EQ(LoadPng(png, file), "") << c.Name;
        EXPECT_EQ(png.TransparentColor(), c.Colour) << c.Name;
        EXPECT_EQ(png.Transparent(), c.Colour != -1) << c.Name;
        EXPECT_EQ(png.HasAlphaMask(), c.Colour == -1) << c.Name;
        if (c.Colour == -1) {
            // Entries the table does not reach stay opaque.
            std::vector<uint8_t> want;
            // Entries past the tRNS table count as alpha 255 and so mask value 0. For example,
            // {255, 0, 128, 255} gives {0, 255, 127, 0}.
            for (size_t i = 0; i < 4; ++i) want.push_back(static_cast<uint8_t>(255 - (i < c.TRNS.size() ? c.TRNS[i] : 255)));
            EXPECT_EQ(Bytes8(png.AlphaBitmap()), want) << c.Name;
            // Entry 200 of the mask's palette is checked to be gray level 200.
            EXPECT_EQ(png.AlphaBitmap().Colors()[200], (TRGBQuad{200, 200, 200, 0}));
        }
    }
}

TEST(PngReader, SimpleTransparencyColours) {
    struct Case {
        const char* Name;
        uint8_t Depth, ColorType;
        std::vector<uint8_t> TRNS;
        TColor Colour;
    };
    // For 16-bit samples the high byte is taken, for 8-bit the low byte of each 2-byte field, and
    // for gray 2 the stored sample 2 unscaled.
    const std::vector<Case> cases = {
        {"RGB 16: high bytes", 16, 2, {0x12, 0xAB, 0x34, 0xCD, 0x56, 0xEF}, RGB(0x12, 0x34, 0x56)},
        {"RGB 8: low bytes", 8, 2, {0x00, 0x11, 0x00, 0x22, 0x00, 0x33}, RGB(0x11, 0x22, 0x33)},
        {"gray 16: high byte", 16, 0, {0xAB, 0xCD}, RGB(0xAB, 0xAB, 0xAB)},
        {"gray 2: the stored sample", 2, 0, {0x00, 0x02}, RGB(2, 2, 2)},
    };
    for (const Case& c : cases) {
        // Bytes a row for 3 pixels, rounded up: RGB 16 gives (144 + 7) / 8 = 18, and gray 2 gives
        // (6 + 7) / 8 = 1.
        const size_t rowBytes = (3 * (c.ColorType == 2 ? 3 : 1) * c.Depth + 7) / 8;
        const std::vector<uint8_t> file =
            TPngBuilder().IHDR(3, 2, c.Depth, c.ColorType).Chunk("tRNS", c.TRNS).IDAT(PlainRows(rowBytes, 2)).IEND().Bytes;
        TGLDPNG png;
        ASSERT_EQ(LoadPng(png, file), "") << c.Name;
        EXPECT_EQ(png.TransparentColor(), c.Colour) << c.Name;
        EXPECT_TRUE(png.Transparent()) << c.Name;
        // The transparent colour is passed on to the bitmap as well as kept on the picture.
        EXPECT_EQ(png.Bitmap().TransparentColor(), c.Colour) << c.Name;
        EXPECT_FALSE(png.HasAlphaMask()) << c.Name;
    }
    // Without IEND the walk ends at the end of the data: no transparency.
    std::vector<uint8_t> noEnd = TPngBuilder().IHDR(3, 2, 8, 0).Chunk("tRNS", {0, 9}).IDAT(PlainRows(3, 2)).Bytes;
    TGLDPNG png;
    ASSERT_EQ(LoadPng(png, noEnd), "");
    EXPECT_FALSE(png.Transparent());
}

TEST(PngReader, SixteenBitOption) {
    // 8-bit RGB with sBIT 5-6-5 into a 5-6-5 bitmap; 5-5-5 uses the same layout.
    for (uint8_t green : {6, 5}) {
        const std::vector<uint8_t> file = TPngBuilder()
                                              .IHDR(2, 1, 8, 2)
                                              .Chunk("sBIT", {5, green, 5})
                                              .IDAT({0, 0xF8, 0xFC, 0xF8, 0x08, 0x04, 0x10})
                                              .IEND()
                                              .Bytes;
        TGLDPNG png;
        // The option must be set before loading, since it picks the bitmap format the rows are
        // converted into.
        png.Use16Bit = true;
        ASSERT_EQ(LoadPng(png, file), "");
        EXPECT_EQ(png.Bitmap().PixelFormat(), pf16bit);
        // BitsPerPixel reports 16 for a 6-bit green and 15 for a 5-bit one, even though both use
        // the 5-6-5 layout.
        EXPECT_EQ(png.BitsPerPixel(), green == 6 ? 16 : 15);
        // The sBIT values packed red, green, blue into bits 16, 8 and 0, for example 0x050605.
        EXPECT_EQ(png.SignificantBits(), uint32_t(0x050005 | (green << 8)));
        const uint8_t* p = png.Bitmap().ScanLine(0);
        // Little-endian 16-bit pixel: F8 >> 3 = 31 at bit 11, FC >> 2 = 63 at bit 5, F8 >> 3 = 31,
        // giving 0xFFFF.
        EXPECT_EQ(p[0] | (p[1] << 8), 0xFFFF);
        // 08 >> 3 = 1, 04 >> 2 = 1, 10 >> 3 = 2.
        EXPECT_EQ(p[2] | (p[3] << 8), (1 << 11) | (1 << 5) | 2);
        TGLDPNG plain;  // the option off: 24 bits
        ASSERT_EQ(LoadPng(plain, file), "");
        EXPECT_EQ(plain.Bitmap().PixelFormat(), pf24bit);
        EXPECT_EQ(plain.BitsPerPixel(), 24);
    }
}

// ---------------------------------------------------------------------------
// Interlacing

// Packs samples (one int a sample) of DEPTH bits into bytes.
std::vector<uint8_t> Pack(const std::vector<int>& samples, int depth) {
    // Samples must fit in DEPTH bits, and depths below 8 must divide 8.
    std::vector<uint8_t> r;
    if (depth >= 8) {
        for (int s : samples) {
            // 16-bit samples are written high byte first, as PNG stores them.
            if (depth == 16) r.push_back(static_cast<uint8_t>(s >> 8));
            r.push_back(static_cast<uint8_t>(s));
        }
        return r;
    }
    int acc = 0, bits = 0;
    for (int s : samples) {
        // Below 8 bits, samples fill each byte from the most significant end.
        acc = (acc << depth) | s;
        bits += depth;
        if (bits == 8) r.push_back(static_cast<uint8_t>(acc)), acc = 0, bits = 0;
    }
    // A partial last byte is padded with zero bits on the right. For example, depth 2 and samples
    // {1, 2, 3} collect 27 in 6 bits and push 27 << 2 = 0x6C.
    if (bits) r.push_back(static_cast<uint8_t>(acc << (8 - bits)));
    return r;
}

// Image data of a W x H picture (CH samples a pixel), plain or Adam7.
std::vector<uint8_t> Raw(const std::vector<int>& px, int w, int h, int ch, int depth, bool adam7, int* passesOut = nullptr) {
    // Each pass is {first row, row step, first column, column step}: pass 1 takes every 8th pixel
    // of every 8th row starting at (0, 0).
    static const int P[7][4] = {{0, 8, 0, 8}, {0, 8, 4, 8}, {4, 8, 0, 4}, {0, 4, 2, 4},
                                {2, 4, 0, 2}, {0, 2, 1, 2}, {1, 2, 0, 1}};
    const int plain[1][4] = {{0, 1, 0, 1}};
    std::vector<uint8_t> raw;
    int passes = 0;
    for (int p = 0; p < (adam7 ? 7 : 1); ++p) {
        const int* g = adam7 ? P[p] : plain[0];
        bool any = false;
        for (int y = g[0]; y < h; y += g[1]) {
            std::vector<int> row;
            for (int x = g[2]; x < w; x += g[3])
                for (int c = 0; c < ch; ++c) row.push_back(px[static_cast<size_t>((y * w + x) * ch + c)]);
            // A pass with no columns on this row writes nothing, not even a filter byte.
            if (row.empty()) continue;
            any = true;
            raw.push_back(0);
            std::vector<uint8_t> b = Pack(row, depth);
            raw.insert(raw.end(), b.begin(), b.end());
        }
        // Bit p is set for each pass that wrote at least one row. For a 4x4 picture, pass 2 starts
        // at column 4 and pass 3 at row 4, so both are empty and the result is 0x79.
        passes |= any ? 1 << p : 0;
    }
    if (passesOut) *passesOut = passes;
    return raw;
}

TEST(PngReader, InterlacedEqualsPlainForEverySmallSize) {
    struct Format {
        uint8_t ColorType, Depth;
        int Channels;
    };
    std::mt19937 rng(7);
    // Each format is {colour type, depth, channels}; sizes up to 10 include pictures where some
    // passes are empty or cover only part of a row.
    for (const Format f : {Format{0, 1, 1}, Format{0, 2, 1}, Format{3, 4, 1}, Format{0, 8, 1}, Format{2, 8, 3},
                           Format{6, 16, 4}, Format{4, 8, 2}})
        for (int w = 1; w <= 10; ++w)
            for (int h = 1; h <= 10; ++h) {
                std::vector<int> px(static_cast<size_t>(w * h * f.Channels));
                // Samples are random in [0, 2^depth); with a 16-entry palette every depth-4 index
                // is valid.
                for (int& v : px) v = static_cast<int>(rng() % (1u << f.Depth));
                std::vector<uint8_t> pal = f.ColorType == 3 ? Palette(16) : std::vector<uint8_t>{};
                auto build = [&](bool adam7) {
                    TPngBuilder b;
                    // The bool is written as IHDR's interlace method, 0 or 1.
                    b.IHDR(w, h, f.Depth, f.ColorType, adam7);
                    if (!pal.empty()) b.Chunk("PLTE", pal);
                    return b.IDAT(Raw(px, w, h, f.Channels, f.Depth, adam7)).IEND().Bytes;
                };
                TGLDPNG a, b;
                ASSERT_EQ(LoadPng(a, build(false)), "");
                ASSERT_EQ(LoadPng(b, build(true)), "") << w << "x" << h;
                ASSERT_EQ(ExpandBGR(a.Bitmap()), ExpandBGR(b.Bitmap()))
                    << int(f.ColorType) << "/" << int(f.Depth) << " " << w << "x" << h;
                // Only the formats with alpha produce a mask; the interlaced mask must match the
                // plain one byte for byte.
                if (a.HasAlphaMask()) {
                    ASSERT_EQ(Bytes8(a.AlphaBitmap()), Bytes8(b.AlphaBitmap())) << w << "x" << h;
                }
            }
}

TEST(PngReader, InterlacedPassesThatRun) {
    // 1x1 runs pass 1 only; 4x4 runs passes 1, 4, 5, 6 and 7 (empty passes
    // carry no filter bytes). Data for just those passes decodes; a byte
    // less fails.
    for (auto [w, h, wantPasses] : {std::tuple{1, 1, 0x01}, std::tuple{4, 4, 0x79}}) {
        std::vector<int> px(static_cast<size_t>(w * h));
        // Pixel i is gray i * 16, so the 4x4 picture ends at 240 and the 1x1 picture is 0.
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<int>(i * 16);
        int passes = 0;
        std::vector<uint8_t> raw = Raw(px, w, h, 1, 8, true, &passes);
        EXPECT_EQ(passes, wantPasses);
        TGLDPNG png;
        ASSERT_EQ(LoadPng(png, TPngBuilder().IHDR(w, h, 8, 0, 1).IDAT(raw).IEND().Bytes), "");
        // Pixel (w - 1, h - 1) lies on an odd row and is written by pass 7 in the 4x4 case, so it
        // checks that the last pass was decoded.
        EXPECT_EQ(png.Bitmap().GetPixel(w - 1, h - 1), RGB(px.back(), px.back(), px.back()));
        // Dropping the final byte leaves the last row of the last pass short, which must be
        // reported.
        raw.pop_back();
        EXPECT_EQ(LoadPng(png, TPngBuilder().IHDR(w, h, 8, 0, 1).IDAT(raw).IEND().Bytes),
                  "Read Image (PNG): Read Error");
    }
}

TEST(PngReader, SixteenBitOptionInterlaced) {
    // The 5-6-5 bitmap scatters 2-byte pixels: same picture either way.
    std::mt19937 rng(3);
    // 9x7 with 3 samples a pixel, so passes cover rows and columns unevenly at the picture's
    // edges.
    std::vector<int> px(9 * 7 * 3);
    for (int& v : px) v = static_cast<int>(rng() % 256);
    auto build = [&](bool adam7) {
        return TPngBuilder().IHDR(9, 7, 8, 2, adam7).Chunk("sBIT", {5, 6, 5}).IDAT(Raw(px, 9, 7, 3, 8, adam7)).IEND().Bytes;
    };
    TGLDPNG a, b;
    a.Use16Bit = b.Use16Bit = true;
    ASSERT_EQ(LoadPng(a, build(false)), "");
    ASSERT_EQ(LoadPng(b, build(true)), "");
    EXPECT_EQ(b.Bitmap().PixelFormat(), pf16bit);
    EXPECT_EQ(ExpandBGR(a.Bitmap()), ExpandBGR(b.Bitmap()));
}

// ---------------------------------------------------------------------------
// Metadata

TEST(PngReader, CommentsAndMetadata) {
    // Only the exact keyword "Comment" is kept, also after the image data. gAMA 0x0000B18F is
    // 45455, read as 0.45455, and pHYs holds 0x0B13 = 2835 and 0x0B12 = 2834 with unit 1. For this
    // 8-bit gray picture only the low byte 0x80 of bKGD is used.
    const std::vector<uint8_t> file = TPngBuilder()
                                          .IHDR(2, 2, 8, 0)
                                          .Text("Comment", "A")
                                          .Text("comment", "ignored")
                                          .Text("Title", "ignored")
                                          .Chunk("gAMA", {0, 0, 0xB1, 0x8F})
                                          .Chunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x12, 1})
                                          .Chunk("tIME", {0x07, 0xE2, 12, 31, 23, 59, 58})
                                          .Chunk("bKGD", {0x01, 0x80})
                                          .IDAT(PlainRows(2, 2))
                                          .Text("Comment", "B")
                                          .IEND()
                                          .Bytes;
    TGLDPNG png;
    ASSERT_EQ(LoadPng(png, file), "");
    // The two comments are joined into one text with CR LF line ends, as read back here.
    EXPECT_EQ(png.Comment(), "A\r\n\r\nB\r\n");
    EXPECT_NEAR(png.Gamma(), 0.45455, 1e-9);
    EXPECT_EQ(png.PhysX(), 2835u);
    EXPECT_EQ(png.PhysY(), 2834u);
    EXPECT_EQ(png.PhysUnit(), 1);
    EXPECT_EQ(png.ModificationTime(), (TGLDPNGTime{2018, 12, 31, 23, 59, 58}));
    EXPECT_EQ(png.BackgroundColor(), RGB(0x80, 0x80, 0x80));
    EXPECT_TRUE(png.Grayscale());
    EXPECT_EQ(png.BitsPerPixel(), 8);
    EXPECT_EQ(png.TransparentColor(), -1);

    // A file without them brings the none values back.
    ASSERT_EQ(LoadPng(png, Gray8(2, 2)), "");
    EXPECT_EQ(png.Comment(), "");
    EXPECT_EQ(png.Gamma(), 0);
    EXPECT_EQ(png.BackgroundColor(), -1);
    EXPECT_EQ(png.ModificationTime(), TGLDPNGTime{});
}

TEST(PngReader, PrivateChunkAsksForTheKeyAndDecodesRows) {
    // Rows scrambled by adding the key's first byte to every byte.
    std::vector<uint8_t> raw = PlainRows(3, 2);
    std::vector<uint8_t> scrambled = raw;
    // Every 4th byte is a filter byte (1 + 3 pixel bytes a row), so only pixel bytes are
    // scrambled.
    for (size_t i = 0; i < scrambled.size(); ++i)
        if (i % 4) scrambled[i] = static_cast<uint8_t>(scrambled[i] + 'k');
    const std::vector<uint8_t> file = TPngBuilder()
                                          .IHDR(3, 2, 8, 0)
                                          .Chunk("tpNG", {'Z', 'E', 'V', '3', 1, 0})
                                          .IDAT(scrambled)
                                          .IEND()
                                          .Bytes;
    TGLDPNG png;
    int asked = 0;
    std::vector<int> rows;
    // The key set beforehand is what OnKeyRequest receives, and it may replace it.
    png.Key = "wrong";
    png.OnKeyRequest = [&](TObject*, std::string& key) {
        ++asked;
        EXPECT_EQ(key, "wrong");
        key = "k";
    };
    // Called once for each row in order, with the row's pixel bytes and not its filter byte, so
    // length is 3; the handler undoes the scrambling in place.
    png.OnRowDecode = [&](TObject*, uint8_t* row, const std::string& key, int number, int length) {
        rows.push_back(number);
        EXPECT_EQ(length, 3);
        for (int i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] - key[0]);
    };
    ASSERT_EQ(LoadPng(png, file), "");
    // The key is asked for once per load, not once per row.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(rows, (std::vector<int>{0, 1}));
    TGLDPNG plain;
    ASSERT_EQ(LoadPng(plain, Gray8(3, 2)), "");
    EXPECT_EQ(ExpandBGR(png.Bitmap()), ExpandBGR(plain.Bitmap()));
}

TEST(PngReader, ProgressGoesFromStartToEnd) {
    TGLDPNG png;
    std::vector<std::pair<TProgressStage, int>> seen;
    // The sender is the bitmap, not the picture.
    png.OnProgress = [&](TObject* sender, TProgressStage stage, uint8_t pct, bool, const TRect&, const std::string&) {
        EXPECT_EQ(sender, &png.Bitmap());
        seen.push_back({stage, pct});
    };
    // Forty rows give room for several running steps between start and end.
    ASSERT_EQ(LoadPng(png, Gray8(16, 40)), "");
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), std::make_pair(psStarting, 0));
    EXPECT_EQ(seen.back(), std::make_pair(psEnding, 100));
    // Middle events must all be running events with strictly rising percentages.
    for (size_t i = 1; i + 1 < seen.size(); ++i) {
        EXPECT_EQ(seen[i].first, psRunning);
        EXPECT_GT(seen[i].second, seen[i - 1].second);
    }
    // The reader's handler on the bitmap is removed again after loading.
    EXPECT_FALSE(png.Bitmap().OnProgress);  // the bitmap's own event is back
}

// ---------------------------------------------------------------------------
// The picture class

TEST(PngPicture, RegisteredForPngFiles) {
    RegisterCodecs();
    // Looked up by an upper-case extension.
    const TFileFormat* f = TPicture::FindFileFormat(".PNG");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Description, "PNG Format");
    EXPECT_EQ(f->ClassName, "TGLDPNG");
    // Create returns an owning pointer; the temporary lives until the end of the full expression,
    // long enough for the cast.
    EXPECT_NE(dynamic_cast<TGLDPNG*>(f->Create().get()), nullptr);
}

TEST(PngPicture, AssignDrawAndSize) {
    TGLDPNG png;
    // tRNS {255, 0} is a short table with one zero, so index 1 becomes the transparent colour; the
    // pixels are indexes 0, 1, 2.
    ASSERT_EQ(LoadPng(png,
                      TPngBuilder().IHDR(3, 1, 8, 3).Chunk("PLTE", Palette(3)).Chunk("tRNS", {255, 0})
                          .IDAT({0, 0, 1, 2}).IEND().Bytes),
              "");
    EXPECT_TRUE(png.Transparent());
    TBitmap b;
    b.Assign(&png);  // through AssignTo: the main bitmap
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.GetPixel(2, 0), png.Bitmap().GetPixel(2, 0));

    TGLDPNG copy;
    copy.Assign(&png);
    EXPECT_EQ(copy.TransparentColor(), PaletteIndex(1));
    EXPECT_TRUE(copy.Transparent());
    EXPECT_EQ(ExpandBGR(copy.Bitmap()), ExpandBGR(png.Bitmap()));

    // Drawing leaves out the transparent colour and never uses the mask.
    TBitmap canvas;
    canvas.NewImage(3, 1, pf24bit);
    canvas.Canvas().Brush.Color = clWhite;
    canvas.Canvas().FillRect(Rect(0, 0, 3, 1));
    canvas.Canvas().Draw(0, 0, png);
    // Pixel 0 uses palette entry 0, (0, 0, 255), drawn over the white background.
    EXPECT_EQ(canvas.GetPixel(0, 0), RGB(0, 0, 255));
    // Pixel 1 is the transparent index, so the white background shows through.
    EXPECT_EQ(canvas.GetPixel(1, 0), clWhite);

    png.SetWidth(5);
    EXPECT_EQ(png.Width(), 5);
    png.SetTransparent(false);
    // Turning transparency off on the picture turns it off on its bitmap too.
    EXPECT_FALSE(png.Bitmap().Transparent());
}

TEST(PngPicture, MacBinaryHeaderIsSkipped) {
    // 128 zero bytes, the MacBinary header size, put before an otherwise valid file.
    std::vector<uint8_t> file(128, 0);
    const std::vector<uint8_t> body = Gray8(3, 3);
    file.insert(file.end(), body.begin(), body.end());
    TGLDPNG png;
    // The header is skipped by default, so the picture still loads.
    ASSERT_EQ(LoadPng(png, file), "");
    EXPECT_EQ(png.Width(), 3);
    png.SkipMacBinaryHeader = false;
    EXPECT_EQ(LoadPng(png, file), "PNG LoadStream: Not PNG Format");
}

TEST(PngPicture, SourceEndsRightAfterTheBytesUsed) {
    std::vector<uint8_t> file = Gray8(3, 3);
    const size_t used = file.size();
    // Extra bytes after the picture's data must stay unread.
    file.insert(file.end(), {1, 2, 3, 4, 5});
    TReadOnlyMemoryStream s(file.data(), static_cast<int64_t>(file.size()));
    TGLDPNG png;
    png.LoadFromStream(s);
    EXPECT_EQ(s.Position(), static_cast<int64_t>(used));
    // Also after a failure.
    std::vector<uint8_t> bad = TPngBuilder().IHDR(3, 3, 8, 0).IHDR(3, 3, 8, 0).Bytes;
    TReadOnlyMemoryStream t(bad.data(), static_cast<int64_t>(bad.size()));
    EXPECT_THROW(png.LoadFromStream(t), EGLDPNG);
    // 8 signature bytes, then 25 for the first IHDR (4 length, 4 type, 13 data, 4 CRC), then 8 for
    // the second's length and type, which is where the duplicate is detected: 41 bytes in all.
    EXPECT_EQ(t.Position(), 8 + 25 + 8);  // signature, IHDR, the second one's length and type
}

}  // namespace
