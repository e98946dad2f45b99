// TJPEGImage decoding: pixels against libjpeg's own decode, scaled sizes,
// truncated and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "jpeg.h"
#include "jpeg_test_support.h"

using namespace lv;
using namespace jpegtest;

namespace {

// The stream is a local that only exists for this call, so LoadFromStream must take whatever it
// needs from the vector while the call runs.
void LoadBytes(TJPEGImage& Img, const std::vector<uint8_t>& Bytes) {
    TReadOnlyMemoryStream s(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    Img.LoadFromStream(s);
}

// Name goes into SCOPED_TRACE messages and is also checked by the gray-palette test, which picks
// its file by position.
struct TNamedFile {
    std::string Name;
    std::vector<uint8_t> Bytes;
};

// The corpus files libjpeg-turbo reads, and files of our own for the kinds
// the corpus lacks (gray, progressive, other samplings, restart markers,
// sizes that are not multiples of the block size).
const std::vector<TNamedFile>& DecodableFiles() {
    // Built once, on the first call, and shared by every test. Positions matter: 0 to 2 are the
    // corpus files, 3 to 6 the colour encodes, 7 is "gray 47x31" and 8 the progressive gray.
    static const std::vector<TNamedFile> files = [] {
        std::vector<TNamedFile> f;
        // These files are not checked for contents here; the first decoding test asserts that each
        // one is non-empty.
        for (const char* n : {"testorig.jpg", "testimgint.jpg", "testimgari.jpg"})
            f.push_back({n, ReadFileBytes(CorpusFile(n))});
        TEncodeParams p;
        p.Progressive = true;
        f.push_back({"progressive 4:2:0 61x45", EncodePhoto(61, 45, p)});
        // p is reset before each new file so that settings such as Progressive do not carry over
        // into the next encode.
        p = {};
        // The commas are the comma operator, so several fields are set in one statement.
        p.HSamp = 1, p.VSamp = 1, p.Quality = 97;
        f.push_back({"4:4:4 37x23", EncodePhoto(37, 23, p)});
        p = {};
        // Per the file's name, RestartRows of 1 puts restart markers into the scan.
        p.HSamp = 2, p.VSamp = 1, p.RestartRows = 1;
        f.push_back({"4:2:2 with restarts 50x33", EncodePhoto(50, 33, p)});
        p = {};
        p.Progressive = true, p.Arithmetic = true;
        f.push_back({"progressive arithmetic 40x40", EncodePhoto(40, 40, p)});
        std::vector<uint8_t> gray(47 * 31);
        // The value is (i*7 + row*13) mod 256 with row = i/47. For example, i = 48 is row 1, and
        // 336 + 13 = 349 gives 93.
        for (size_t i = 0; i < gray.size(); ++i) gray[i] = static_cast<uint8_t>((i * 7 + (i / 47) * 13) & 255);
        p = {};
        p.In = JCS_GRAYSCALE;
        f.push_back({"gray 47x31", Encode(gray, 47, 31, 1, p)});
        // p is not reset here, so this file keeps In = JCS_GRAYSCALE and only adds Progressive.
        p.Progressive = true;
        f.push_back({"progressive gray 47x31", Encode(gray, 47, 31, 1, p)});
        return f;
    }();
    return files;
}

// The decoded bitmap equals libjpeg's decode: the same bytes in every row,
// and for 8-bit output the same indices and colour map.
void ExpectSamePixels(TBitmap& Bmp, const TRefImage& Ref) {
    // An ASSERT in a void helper only returns from the helper. The calling test goes on with its
    // next case.
    ASSERT_TRUE(Ref.Ok) << "reference decode failed, code " << Ref.Code;
    ASSERT_EQ(Bmp.Width(), Ref.W);
    ASSERT_EQ(Bmp.Height(), Ref.H);
    // One reference component means gray values or palette indices, so the bitmap must be 8-bit.
    // Three components mean a 24-bit bitmap.
    ASSERT_EQ(Bmp.BitsPerPixel(), Ref.Comps == 1 ? 8 : 24);
    // Only the first W*Comps bytes of each scanline are compared, so any row padding in the bitmap
    // is ignored.
    const size_t stride = static_cast<size_t>(Ref.W) * static_cast<size_t>(Ref.Comps);
    for (int y = 0; y < Ref.H; ++y) {
        if (std::memcmp(Bmp.ScanLine(y), &Ref.Pixels[stride * static_cast<size_t>(y)], stride) != 0) {
            ADD_FAILURE() << "row " << y << " differs";
            // Stops at the first differing row so that a bad decode reports once, not once per
            // row.
            return;
        }
    }
    if (Ref.Comps == 1) {
        const auto& colors = Bmp.Colors();
        ASSERT_EQ(colors.size(), Ref.Map[0].size());
        // An empty second map channel marks a gray map. All three bitmap channels must then equal
        // Map[0].
        const bool gray = Ref.Map[1].empty();
        for (size_t i = 0; i < colors.size(); ++i) {
            EXPECT_EQ(colors[i].rgbRed, Ref.Map[0][i]) << i;
            EXPECT_EQ(colors[i].rgbGreen, gray ? Ref.Map[0][i] : Ref.Map[1][i]) << i;
            EXPECT_EQ(colors[i].rgbBlue, gray ? Ref.Map[0][i] : Ref.Map[2][i]) << i;
        }
    }
}

}  // namespace

// Nine files times 4 scales, 2 speeds, 2 depths and gray on or off gives 288 decodes, each
// compared with libjpeg given the same settings.
TEST(JpegDecode, EveryFileScalePerformanceAndDepthMatchesLibjpeg) {
    for (const auto& f : DecodableFiles()) {
        ASSERT_FALSE(f.Bytes.empty()) << f.Name;
        for (int scale = 0; scale < 4; ++scale)
            for (auto perf : {jpBestQuality, jpBestSpeed})
                for (auto depth : {odTrueColor, odPalette8})
                    for (bool grayOnly : {false, true}) {
                        SCOPED_TRACE(f.Name + " scale 1/" + std::to_string(1 << scale) +
                                     (perf == jpBestSpeed ? " speed" : " quality") +
                                     (depth == odPalette8 ? " palette8" : " truecolor") + (grayOnly ? " gray" : ""));
                        TJPEGImage img;
                        // Scale index 0 to 3 maps to 1/1, 1/2, 1/4 and 1/8, which matches
                        // ScaleDenom = 1 << scale.
                        img.SetScaleDown(static_cast<TJPEGScale>(scale));
                        img.SetDecodePerformance(perf);
                        img.SetOutputDepth(depth);
                        img.SetGrayOnly(grayOnly);
                        LoadBytes(img, f.Bytes);
                        TRefSettings s;
                        s.ScaleDenom = 1u << scale;
                        s.Fast = perf == jpBestSpeed;
                        s.Palette8 = depth == odPalette8;
                        s.GrayOnly = grayOnly;
                        ExpectSamePixels(img.Bitmap(), DecodeRef(f.Bytes, s));
                    }
    }
}

// djpeg, a program of its own, gives the same true-colour pixels.
TEST(JpegDecode, CorpusMatchesDjpeg) {
    // The test skips rather than fails when the djpeg program cannot be run.
    if (std::system("djpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "djpeg is not installed";
    for (const char* name : {"testorig.jpg", "testimgint.jpg", "testimgari.jpg"}) {
        for (int scale = 0; scale < 4; ++scale) {
            for (auto perf : {jpBestQuality, jpBestSpeed}) {
                SCOPED_TRACE(std::string(name) + " 1/" + std::to_string(1 << scale));
                // "-dct fast" pairs with jpBestSpeed and "int" with jpBestQuality. The path is
                // single-quoted for the shell.
                std::string cmd = std::string("djpeg -pnm -dct ") + (perf == jpBestSpeed ? "fast" : "int") +
                                  " -scale 1/" + std::to_string(1 << scale) + " '" + CorpusFile(name) + "'";
                FILE* p = popen(cmd.c_str(), "r");
                ASSERT_NE(p, nullptr);
                int w = 0, h = 0, maxv = 0;
                // This reads the P6 header. The following fgetc consumes the one whitespace byte
                // between maxval and the pixel data.
                ASSERT_EQ(std::fscanf(p, "P6 %d %d %d", &w, &h, &maxv), 3);
                std::fgetc(p);
                std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
                ASSERT_EQ(std::fread(rgb.data(), 1, rgb.size(), p), rgb.size());
                pclose(p);

                TJPEGImage img;
                img.SetScaleDown(static_cast<TJPEGScale>(scale));
                img.SetDecodePerformance(perf);
                img.LoadFromFile(CorpusFile(name));
                TBitmap& b = img.Bitmap();
                ASSERT_EQ(b.Width(), w);
                ASSERT_EQ(b.Height(), h);
                size_t diff = 0;
                for (int y = 0; y < h; ++y) {
                    const uint8_t* row = b.ScanLine(y);
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* q = &rgb[(static_cast<size_t>(y) * w + x) * 3];
                        // Counts differing pixels. The bitmap's first byte of each pixel is
                        // compared with the PPM's third (blue), so the bitmap holds blue, green,
                        // red.
                        diff += row[x * 3] != q[2] || row[x * 3 + 1] != q[1] || row[x * 3 + 2] != q[0];
                    }
                }
                EXPECT_EQ(diff, 0u);
            }
        }
    }
}

// Preview mode changes how the decode runs, but the final bitmap must equal a plain libjpeg decode
// with no preview setting.
TEST(JpegDecode, BufferedProgressivePreviewEndsWithTheNormalDecode) {
    for (const auto& f : DecodableFiles()) {
        for (auto perf : {jpBestQuality, jpBestSpeed})
            for (auto depth : {odTrueColor, odPalette8}) {
                SCOPED_TRACE(f.Name + (perf == jpBestSpeed ? " speed" : " quality") +
                             (depth == odPalette8 ? " palette8" : " truecolor"));
                TJPEGImage img;
                img.SetProgressivePreview(true);
                img.SetDecodePerformance(perf);
                img.SetOutputDepth(depth);
                LoadBytes(img, f.Bytes);
                TRefSettings s;
                s.Fast = perf == jpBestSpeed;
                s.Palette8 = depth == odPalette8;
                ExpectSamePixels(img.Bitmap(), DecodeRef(f.Bytes, s));
            }
    }
}

// Each size is the full size divided and rounded up. For example, 227/2 = 113.5 gives 114, 149/4 =
// 37.25 gives 38, and 227/8 = 28.375 gives 29.
TEST(JpegDecode, ScaledSizesRoundUpBeforeAndAfterDecoding) {
    struct Case {
        TJPEGScale Scale;
        int W, H;
    };
    // testorig.jpg is 227 x 149.
    for (const Case& c : {Case{sdFull, 227, 149}, Case{sdHalf, 114, 75}, Case{sdQuarter, 57, 38},
                          Case{sdEighth, 29, 19}}) {
        TJPEGImage img;
        img.LoadFromFile(CorpusFile("testorig.jpg"));
        // The scale is set after loading, and the size is checked before Bitmap() decodes and
        // again after it.
        img.SetScaleDown(c.Scale);
        EXPECT_EQ(img.Width(), c.W);
        EXPECT_EQ(img.Height(), c.H);
        TBitmap& b = img.Bitmap();
        EXPECT_EQ(b.Width(), c.W);
        EXPECT_EQ(b.Height(), c.H);
        EXPECT_EQ(img.Width(), c.W);
        EXPECT_EQ(img.Height(), c.H);
    }
}

TEST(JpegDecode, GrayFileGivesEightBitGrayPaletteWhateverTheDepth) {
    // The name check guards the index against a reordering of DecodableFiles.
    const auto& gray = DecodableFiles()[7];
    ASSERT_EQ(gray.Name, "gray 47x31");
    for (auto depth : {odTrueColor, odPalette8}) {
        TJPEGImage img;
        img.SetOutputDepth(depth);
        LoadBytes(img, gray.Bytes);
        EXPECT_TRUE(img.Grayscale());
        TBitmap& b = img.Bitmap();
        EXPECT_EQ(b.PixelFormat(), pf8bit);
        EXPECT_LE(b.Colors().size(), 236u);
        EXPECT_GE(b.Colors().size(), 2u);
        for (const auto& q : b.Colors()) {
            EXPECT_EQ(q.rgbRed, q.rgbGreen);
            EXPECT_EQ(q.rgbGreen, q.rgbBlue);
        }
        // Whatever depth was asked for, the gray file yields an 8-bit gray palette, and the image
        // reports its palette as changed.
        EXPECT_TRUE(img.PaletteModified);
    }
}

namespace {

// Offset just past the first start-of-scan header.
size_t EndOfFirstScanHeader(const std::vector<uint8_t>& J) {
    // Starts after the two start-of-image bytes. The segment length counts its own two bytes, so
    // an FF DA at 600 with length 12 gives 614. The function returns 0 when no scan header is
    // found, which the callers assert against.
    for (size_t i = 2; i + 3 < J.size(); ++i)
        if (J[i] == 0xFF && J[i + 1] == 0xDA) return i + 2 + ((J[i + 2] << 8) | J[i + 3]);
    return 0;
}

}  // namespace

TEST(JpegDecode, TruncatedFilesDecodeToAPartialPictureWithoutError) {
    TEncodeParams prog;
    prog.Progressive = true;
    const std::vector<TNamedFile> sources = {{"baseline", EncodePhoto(120, 90)},
                                             {"progressive", EncodePhoto(120, 90, prog)}};
    for (const auto& src : sources) {
        const std::vector<uint8_t> whole = src.Bytes;
        // header is the first byte of entropy data, so cutting there leaves a file with headers
        // and no coded pixels.
        const size_t header = EndOfFirstScanHeader(whole);
        ASSERT_GT(header, 0u);
        // Cuts run from no entropy data, to one byte of it, to the middle, to all but the last two
        // bytes.
        for (size_t cut : {header, header + 1, (header + whole.size()) / 2, whole.size() - 2}) {
            SCOPED_TRACE(src.Name + " cut at " + std::to_string(cut) + " of " + std::to_string(whole.size()));
            std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
            TJPEGImage img;
            ASSERT_NO_THROW(LoadBytes(img, part));
            EXPECT_EQ(img.Width(), 120);
            EXPECT_EQ(img.Height(), 90);
            TBitmap* b = nullptr;
            ASSERT_NO_THROW(b = &img.Bitmap());
            ExpectSamePixels(*b, DecodeRef(part, TRefSettings{}));
        }
        // The middle cut really lost the lower part of a baseline picture.
        if (src.Name == "baseline") {
            // Row 89 is the last of 90 rows, and 360 = 120 * 3 bytes covers one 24-bit row. The
            // bottom must differ from the whole decode while the top matches.
            std::vector<uint8_t> half(whole.begin(), whole.begin() + static_cast<ptrdiff_t>((header + whole.size()) / 2));
            TJPEGImage a, b;
            LoadBytes(a, whole);
            LoadBytes(b, half);
            EXPECT_NE(std::memcmp(a.Bitmap().ScanLine(89), b.Bitmap().ScanLine(89), 360), 0);
            EXPECT_EQ(std::memcmp(a.Bitmap().ScanLine(0), b.Bitmap().ScanLine(0), 360), 0);
        }
    }
}

TEST(JpegDecode, TruncatedAtEveryOffsetMatchesLibjpeg) {
    // A small file cut at every length: where libjpeg decodes a picture we
    // give the same pixels; where it gives up on the header we raise EJPEG.
    // Nothing else may come out.
    TEncodeParams prog;
    prog.Progressive = true;
    const std::vector<TNamedFile> sources = {{"baseline", EncodePhoto(24, 17)},
                                             {"progressive", EncodePhoto(24, 17, prog)}};
    for (const auto& src : sources) {
        const std::vector<uint8_t>& whole = src.Bytes;
        // Every length from 0 up to the full file, including the empty file and the untouched
        // file.
        for (size_t n = 0; n <= whole.size(); ++n) {
            SCOPED_TRACE(src.Name + " cut at " + std::to_string(n) + " of " + std::to_string(whole.size()));
            const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
            const TRefImage ref = DecodeRef(part, TRefSettings{});
            TJPEGImage img;
            try {
                LoadBytes(img, part);
                TBitmap& b = img.Bitmap();
                // A picture may come out only where libjpeg also decodes one.
                ASSERT_TRUE(ref.Ok);
                ExpectSamePixels(b, ref);
            } catch (const EJPEG&) {
                // EJPEG is accepted only where libjpeg fails. Any other exception escapes the try
                // and fails the test.
                EXPECT_FALSE(ref.Ok);
            }
        }
    }
}

namespace {

// Writes a new size into the frame header of J.
std::vector<uint8_t> WithFrameSize(std::vector<uint8_t> J, int W, int H) {
    // Finds a baseline (C0) or progressive (C2) frame header. After the marker come length(2),
    // precision(1), height(2) and width(2), so height sits at i+5..i+6 and width at i+7..i+8,
    // big-endian. The function returns an empty vector when neither marker is found.
    for (size_t i = 2; i + 8 < J.size(); ++i) {
        if (J[i] == 0xFF && (J[i + 1] == 0xC0 || J[i + 1] == 0xC2)) {
            J[i + 5] = static_cast<uint8_t>(H >> 8);
            J[i + 6] = static_cast<uint8_t>(H);
            J[i + 7] = static_cast<uint8_t>(W >> 8);
            J[i + 8] = static_cast<uint8_t>(W);
            return J;
        }
    }
    return {};
}

// A 24 x 16 picture of one ink colour, stored as the four values given.
std::vector<uint8_t> CmykFile(J_COLOR_SPACE JpegSpace, const uint8_t (&Ink)[4], bool AdobeMarker = true) {
    // Four bytes per pixel, interleaved, so Ink[i % 4] gives every pixel the same four values.
    std::vector<uint8_t> cmyk(24 * 16 * 4);
    for (size_t i = 0; i < cmyk.size(); ++i) cmyk[i] = Ink[i % 4];
    TEncodeParams p;
    p.In = JCS_CMYK;
    p.Jpeg = JpegSpace;
    std::vector<uint8_t> file = Encode(cmyk, 24, 16, 4, p);
    if (!AdobeMarker) {
        // libjpeg writes the APP14 marker for every ink file: cut it out.
        for (size_t i = 2; i + 4 < file.size(); ++i)
            if (file[i] == 0xFF && file[i + 1] == 0xEE) {
                // The length includes its own two bytes, so erasing from i to i+2+len removes the
                // marker and its whole segment.
                const size_t len = (size_t(file[i + 2]) << 8) | file[i + 3];
                file.erase(file.begin() + static_cast<ptrdiff_t>(i), file.begin() + static_cast<ptrdiff_t>(i + 2 + len));
                break;
            }
    }
    return file;
}

// A binary PPM (P6) as red-green-blue bytes.
std::vector<uint8_t> ReadPpm(const std::string& Path, int& W, int& H) {
    const std::vector<uint8_t> f = ReadFileBytes(Path);
    // Only the first 64 bytes are parsed. %n records where maxval ends, and the +1 skips the
    // single whitespace byte before the pixels.
    std::string head(f.begin(), f.begin() + static_cast<ptrdiff_t>(std::min<size_t>(f.size(), 64)));
    int maxval = 0, used = 0;
    // The function returns an empty vector on a parse failure or a maxval other than 255; the
    // caller's size assertion then fails.
    if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &W, &H, &maxval, &used) != 3 || maxval != 255) return {};
    return std::vector<uint8_t>(f.begin() + used + 1, f.end());
}

// Load means LoadBytes throws. Decode means loading succeeds and DIBNeeded throws. Never means
// neither throws.
enum class TWhen { Load, Decode, Never };

struct TBadCase {
    const char* Name;
    std::vector<uint8_t> Bytes;
    TJPEGScale Scale;
    TWhen Fails;  // when EJPEG comes
};

}  // namespace

TEST(JpegDecode, BadInputGivesEJPEGOrAPictureNeverACrash) {
    TEncodeParams prog;
    prog.Progressive = true;
    // Entropy data garbled without making a marker: libjpeg decodes garbage.
    std::vector<uint8_t> corrupt = EncodePhoto(64, 64);
    // XORs every seventh byte, starting ten bytes into the entropy data. A byte is skipped if it
    // is FF, follows FF, or would become FF (0xEE ^ 0x11 = 0xFF), so no marker is made or broken.
    for (size_t i = EndOfFirstScanHeader(corrupt) + 10; i + 2 < corrupt.size(); i += 7) {
        const uint8_t v = corrupt[i] ^ 0x11;
        if (corrupt[i] != 0xFF && corrupt[i - 1] != 0xFF && v != 0xFF) corrupt[i] = v;
    }
    // Garbled so that unknown markers appear in the scan: a fatal error.
    std::vector<uint8_t> markers = EncodePhoto(64, 64);
    // Writes FF C8 every 97 bytes. The bound i + 2 < size keeps both writes inside the vector.
    for (size_t i = EndOfFirstScanHeader(markers) + 10; i + 2 < markers.size(); i += 97) {
        markers[i] = 0xFF;
        markers[i + 1] = 0xC8;  // JPG, a marker libjpeg does not support
    }
    std::vector<uint8_t> text = {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'};

    std::vector<TBadCase> cases;
    // An empty stream loads without error and fails only at decode; the zero-byte test below
    // checks the exact error.
    cases.push_back({"zero bytes", {}, sdFull, TWhen::Decode});
    cases.push_back({"zero bytes, half scale", {}, sdHalf, TWhen::Decode});
    cases.push_back({"not a JPEG", text, sdFull, TWhen::Load});
    cases.push_back({"start marker only", {0xFF, 0xD8}, sdFull, TWhen::Load});
    cases.push_back({"12-bit", ReadFileBytes(CorpusFile("monkey12.jpg")), sdFull, TWhen::Load});
    // Only the frame header claims 65500 x 65500; the coded data is still 16 x 16. The progressive
    // copy fails at decode even at 1/8 scale.
    cases.push_back({"65500 x 65500 baseline at full size", WithFrameSize(EncodePhoto(16, 16), 65500, 65500),
                     sdFull, TWhen::Decode});
    cases.push_back({"65500 x 65500 progressive at 1/8", WithFrameSize(EncodePhoto(16, 16, prog), 65500, 65500),
                     sdEighth, TWhen::Decode});
    cases.push_back({"corrupt entropy data", corrupt, sdFull, TWhen::Never});
    cases.push_back({"unsupported markers in the scan", markers, sdFull, TWhen::Decode});

    for (auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (auto depth : {odTrueColor, odPalette8}) {
            TJPEGImage img;
            img.SetOutputDepth(depth);
            // For a Load case, decoding is not attempted after the throw.
            if (c.Fails == TWhen::Load) {
                EXPECT_THROW(LoadBytes(img, c.Bytes), EJPEG);
                // The bytes stay held; the image has no bitmap.
                EXPECT_FALSE(img.Empty());
                continue;
            }
            ASSERT_NO_THROW(LoadBytes(img, c.Bytes));
            // The scale is applied after loading and before the decode, as in the size test.
            img.SetScaleDown(c.Scale);
            if (c.Fails == TWhen::Decode) {
                EXPECT_THROW(img.DIBNeeded(), EJPEG);
                // The failed decode leaves its (empty) bitmap; asking again
                // does not decode again.
                EXPECT_NO_THROW(img.Bitmap());
            } else {
                EXPECT_NO_THROW(img.DIBNeeded());
                // The corrupt file must still decode to its full 64-pixel width.
                EXPECT_EQ(img.Bitmap().Width(), 64);
            }
        }
    }
}

TEST(JpegDecode, InkFilesMatchAnIndependentConversion) {
    // Files saved for print, plain CMYK and YCCK, both with Adobe's inverted
    // inks, against ImageMagick's conversion of the same files (made by
    // tests/fixtures/jpeg/make-cmyk.c; see the README there).
    for (const char* name : {"cmyk-adobe", "ycck-adobe"}) {
        SCOPED_TRACE(name);
        const std::string dir = std::string(LUMVISTA_FIXTURE_DIR) + "/jpeg/";
        int w = 0, h = 0;
        const std::vector<uint8_t> want = ReadPpm(dir + name + ".magick.ppm", w, h);
        // Also catches a failed ReadPpm, which returns an empty vector.
        ASSERT_EQ(want.size(), static_cast<size_t>(w) * h * 3);
        for (auto depth : {odTrueColor, odPalette8}) {
            TJPEGImage img;
            img.SetOutputDepth(depth);
            img.SetDecodePerformance(jpBestQuality);
            LoadBytes(img, ReadFileBytes(dir + name + ".jpg"));
            TBitmap& b = img.Bitmap();
            // Asking for odPalette8 still gives 24-bit output for these files.
            ASSERT_EQ(b.PixelFormat(), pf24bit);  // never quantized
            ASSERT_EQ(b.Width(), w);
            ASSERT_EQ(b.Height(), h);
            int worst = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const uint8_t* p = b.ScanLine(y) + x * 3;
                    const uint8_t* q = &want[(static_cast<size_t>(y) * w + x) * 3];
                    // Worst channel difference, pairing the bitmap's blue-green-red bytes with the
                    // PPM's red-green-blue bytes.
                    worst = std::max({worst, std::abs(p[2] - q[0]), std::abs(p[1] - q[1]), std::abs(p[0] - q[2])});
                }
            EXPECT_LE(worst, 2);
        }
    }
}

TEST(JpegDecode, InkInversionFollowsTheAdobeMarker) {
    // In the Adobe cases the expected colour is ink * K / 255, for example 200*230/255 = 180, 90
    // and 45. In the plain case the four values are read as 255 minus the ink, giving 55*25/255 =
    // 5, then 15 and 20.
    const uint8_t ink[4] = {200, 100, 50, 230};
    struct Case {
        const char* Name;
        std::vector<uint8_t> File;
        int R, G, B;
    } cases[] = {
        // Adobe: stored values are 255 minus the ink.
        {"CMYK, Adobe", CmykFile(JCS_CMYK, ink), 200 * 230 / 255, 100 * 230 / 255, 50 * 230 / 255},
        {"YCCK, Adobe", CmykFile(JCS_YCCK, ink), 200 * 230 / 255, 100 * 230 / 255, 50 * 230 / 255},
        // Without the marker the values are the inks themselves.
        {"CMYK, plain", CmykFile(JCS_CMYK, ink, false), 55 * 25 / 255, 155 * 25 / 255, 205 * 25 / 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TJPEGImage img;
        LoadBytes(img, c.File);
        TBitmap& b = img.Bitmap();
        ASSERT_EQ(b.Width(), 24);
        // The pixel at x 12, y 8, the middle of the 24 x 16 picture. p[2] is red, p[1] green and
        // p[0] blue.
        const uint8_t* p = b.ScanLine(8) + 12 * 3;
        EXPECT_NEAR(p[2], c.R, 2);
        EXPECT_NEAR(p[1], c.G, 2);
        EXPECT_NEAR(p[0], c.B, 2);

        // Gray only: the same colour's luminance, in an 8-bit gray picture.
        TJPEGImage grayImg;
        grayImg.SetGrayOnly(true);
        LoadBytes(grayImg, c.File);
        TBitmap& g = grayImg.Bitmap();
        ASSERT_EQ(g.PixelFormat(), pf8bit);
        // Integer luminance with weights 299, 587 and 114 per thousand. For the Adobe colour,
        // 53820 + 52830 + 5130 = 111780 gives 111, within 3.
        EXPECT_NEAR(GetRValue(g.GetPixel(12, 8)), (c.R * 299 + c.G * 587 + c.B * 114) / 1000, 3);
    }
}

// An empty stream loads and reports 0 x 0 without counting as empty. The decode error message must
// be exactly this prefix followed by libjpeg's JERR_INPUT_EMPTY number.
TEST(JpegDecode, ZeroByteStreamLoadsAsAnImageWithoutSize) {
    TJPEGImage img;
    LoadBytes(img, {});
    EXPECT_EQ(img.Width(), 0);
    EXPECT_EQ(img.Height(), 0);
    EXPECT_FALSE(img.Empty());
    try {
        img.DIBNeeded();
        FAIL() << "no error";
    } catch (const EJPEG& e) {
        EXPECT_EQ(std::string(e.what()), "JPEG エラー #" + std::to_string(JERR_INPUT_EMPTY));
    }
}

TEST(JpegDecode, PictureTooLargeForABitmapIsRefusedBeforeDecoding) {
    // For the life of limit, the pixel cap is 10000. At full size 120 x 90 = 10800 is over it and
    // refused; at half size 60 x 45 = 2700 decodes.
    const TPixelLimitScope limit(100 * 100);
    TJPEGImage img;
    LoadBytes(img, EncodePhoto(120, 90));
    EXPECT_THROW(img.DIBNeeded(), EJPEG);
    img.SetScaleDown(sdHalf);
    EXPECT_NO_THROW(img.DIBNeeded());
    EXPECT_EQ(img.Bitmap().Width(), 60);
}

// A valid progressive script of 1 + 63 * 3 scans, or twice as many AC scans
// with successive approximation: libjpeg would read both.
std::vector<jpeg_scan_info> ManyScans(bool Refine) {
    // The first scan is the DC scan of all three components (ids 0, 1, 2, Ss = Se = 0, no
    // approximation). Fields follow jpeg_scan_info: component count, indices, Ss, Se, Ah, Al.
    std::vector<jpeg_scan_info> scans;
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k) {
            // One AC coefficient per scan. With Refine, each coefficient gets a first pass at Al =
            // 1 and then a refinement pass with Ah = 1 and Al = 0.
            scans.push_back({1, {c, 0, 0, 0}, k, k, 0, Refine ? 1 : 0});
            if (Refine) scans.push_back({1, {c, 0, 0, 0}, k, k, 1, 0});
        }
    return scans;
}

TEST(JpegDecode, FilesOfMoreThan256ScansAreRefused) {
    for (bool refine : {false, true}) {
        // Without refinement the script has 1 + 189 = 190 scans; with it, 1 + 378 = 379.
        const std::vector<jpeg_scan_info> script = ManyScans(refine);
        TEncodeParams p;
        p.Scans = script.data();
        p.NumScans = static_cast<int>(script.size());
        const std::vector<uint8_t> file = EncodePhoto(32, 32, p);
        ASSERT_FALSE(file.empty());
        // libjpeg reads both scripts, so any refusal below comes from TJPEGImage itself.
        ASSERT_TRUE(DecodeRef(file, TRefSettings{}).Ok);
        TJPEGImage img;
        LoadBytes(img, file);
        SCOPED_TRACE(std::to_string(script.size()) + " scans");
        // Only the 379-scan file crosses 256. It must fail with JERR_BAD_PROGRESSION, while the
        // 190-scan file decodes.
        if (script.size() <= 256) {
            EXPECT_NO_THROW(img.DIBNeeded());
        } else {
            try {
                img.DIBNeeded();
                ADD_FAILURE() << "decoded";
            } catch (const EJPEG& e) {
                EXPECT_EQ(std::string(e.what()), "JPEG エラー #" + std::to_string(JERR_BAD_PROGRESSION));
            }
        }
    }
}
