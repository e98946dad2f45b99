// TJPEGImage as a picture: options and their setters, shared data, assign,
// equals, filer data, encoding, palettes, progress events and aborts.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Codecs.h"
#include "jpeg.h"
#include "jpeg_test_support.h"

using namespace lv;
using namespace jpegtest;

namespace {

// Wraps the vector in a read-only stream at position 0 and loads from it; an empty vector gives a
// zero-length stream, which TJPEGImage still stores as a file.
void LoadBytes(TJPEGImage& Img, const std::vector<uint8_t>& Bytes) {
    TReadOnlyMemoryStream s(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    Img.LoadFromStream(s);
}

std::vector<uint8_t> SavedBytes(TJPEGImage& Img) {
    TMemoryStream m;
    Img.SaveToStream(m);
    // Copies exactly m.Size() bytes from the stream's memory, so the result is the saved file and
    // nothing past its end.
    return std::vector<uint8_t>(m.Memory(), m.Memory() + m.Size());
}

// A 24-bit bitmap holding MakePhoto's picture.
std::unique_ptr<TBitmap> PhotoBitmap(int W, int H) {
    // Each call builds a fresh 24-bit bitmap, so tests can change its format without touching
    // another test's copy.
    auto b = std::make_unique<TBitmap>();
    b->NewImage(W, H, pf24bit);
    const std::vector<uint8_t> px = MakePhoto(W, H);
    // MakePhoto's rows are tight at W * 3 bytes each, while the bitmap hands out each row's start
    // through ScanLine, so the copy goes row by row rather than in one block.
    for (int y = 0; y < H; ++y)
        std::memcpy(b->ScanLine(y), &px[static_cast<size_t>(y) * static_cast<size_t>(W) * 3], static_cast<size_t>(W) * 3);
    return b;
}

// Header facts of a JPEG file, read by libjpeg directly.
struct THeader {
    int W = 0, H = 0, Components = 0;
    bool MultiScan = false;
};
// Reads only the header, not the pixels; jpeg_has_multiple_scans is true for a progressive file,
// which is how MultiScan tells progressive output from baseline.
THeader ReadHeaderRef(const std::vector<uint8_t>& J) {
    THeader h;
    jpeg_decompress_struct ci;
    jpeg_error_mgr err;
    ci.err = jpeg_std_error(&err);
    jpeg_create_decompress(&ci);
    jpeg_mem_src(&ci, J.data(), static_cast<unsigned long>(J.size()));
    // Only called on files our encoder made: a failure here ends the test
    // program, which is the right outcome for a broken encoder.
    jpeg_read_header(&ci, TRUE);
    h.W = static_cast<int>(ci.image_width);
    h.H = static_cast<int>(ci.image_height);
    h.Components = ci.num_components;
    h.MultiScan = jpeg_has_multiple_scans(&ci);
    // Releases libjpeg's working memory; the fields copied above stay valid in h.
    jpeg_destroy_decompress(&ci);
    return h;
}

// Restores the process-wide settings a test changes.
struct TGlobalsGuard {
    // All three values are captured when the guard is constructed, so it must be made before the
    // test changes any global.
    TJPEGDefaults Defaults = DefaultJpegOptions;
    int Depth = JpegScreenDepth();
    TJPEGImage::TTickSource Tick = TJPEGImage::TickCount;
    ~TGlobalsGuard() {
        DefaultJpegOptions = Defaults;
        SetJpegScreenDepth(Depth);
        // Restored again after the depth because SetJpegScreenDepth rewrites
        // DefaultJpegOptions.OutputDepth, as the first test shows, so this second store wins.
        DefaultJpegOptions = Defaults;
        TJPEGImage::TickCount = Tick;
    }
};

}  // namespace

TEST(JpegImage, NewImagesTakeTheDefaultOptions) {
    TGlobalsGuard guard;
    TJPEGImage plain;
    EXPECT_EQ(plain.EncodeQuality(), 90);
    EXPECT_FALSE(plain.GrayOnly());
    EXPECT_EQ(plain.DecodePerformance(), jpBestQuality);
    EXPECT_EQ(plain.OutputDepth(), odTrueColor);
    EXPECT_FALSE(plain.ProgressivePreview());
    EXPECT_FALSE(plain.ProgressiveWrite());
    EXPECT_EQ(plain.ScaleDown(), sdFull);
    EXPECT_TRUE(plain.BlockSmoothing());
    EXPECT_TRUE(plain.Empty());

    // Only images constructed after this point see the new defaults; each image copies them once
    // when it is made.
    DefaultJpegOptions.ScaleDown = sdQuarter;
    DefaultJpegOptions.DecodePerformance = jpBestSpeed;
    DefaultJpegOptions.EncodeQuality = 40;
    TJPEGImage changed;
    EXPECT_EQ(changed.ScaleDown(), sdQuarter);
    EXPECT_EQ(changed.DecodePerformance(), jpBestSpeed);
    EXPECT_EQ(changed.EncodeQuality(), 40);
    EXPECT_EQ(plain.ScaleDown(), sdFull);  // made earlier: keeps its own

    // Depth 8 switches the default output to odPalette8 and 16 switches it back to odTrueColor, so
    // the screen depth feeds new images through the defaults.
    SetJpegScreenDepth(8);
    EXPECT_EQ(DefaultJpegOptions.OutputDepth, odPalette8);
    SetJpegScreenDepth(16);
    EXPECT_EQ(DefaultJpegOptions.OutputDepth, odTrueColor);
}

TEST(JpegImage, DecodeSettingsDropTheBitmapOnlyWhenTheyChange) {
    TJPEGImage img;
    img.LoadFromFile(CorpusFile("testorig.jpg"));
    int changes = 0;
    img.OnChange = [&](TObject*) { ++changes; };
    // Calling Bitmap() decodes the file; the pointer is kept to prove later whether the same
    // bitmap survived.
    TBitmap* first = &img.Bitmap();
    // Reset because the decode above may itself have fired OnChange.
    changes = 0;

    // Setting a value the image already has must neither drop the bitmap nor fire OnChange.
    img.SetDecodePerformance(jpBestQuality);  // already so
    img.SetScaleDown(sdFull);
    EXPECT_EQ(&img.Bitmap(), first);
    EXPECT_EQ(changes, 0);

    img.PaletteModified = false;
    // A real change drops the decoded bitmap, fires OnChange once and sets PaletteModified, which
    // the test cleared first to see it set.
    img.SetDecodePerformance(jpBestSpeed);
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(img.PaletteModified);
    // The bitmap is gone: the size is the header's again until decoded.
    EXPECT_EQ(img.Width(), 227);
    TBitmap* second = &img.Bitmap();
    EXPECT_EQ(second->Width(), 227);

    const int before = changes;
    img.SetScaleDown(sdEighth);
    EXPECT_EQ(changes, before + 1);
    // Width comes from the header scaled by the new setting: 227 / 8 = 28.375, rounded up by
    // libjpeg's scaling to 29.
    EXPECT_EQ(img.Width(), 29);
    EXPECT_EQ(img.Bitmap().Width(), 29);

    // Quality only affects encoding, so the decoded 29-wide bitmap stays.
    img.SetEncodeQuality(10);  // a plain store
    EXPECT_EQ(img.EncodeQuality(), 10);
    EXPECT_EQ(img.Bitmap().Width(), 29);
}

TEST(JpegImage, SizeCannotBeSet) {
    TJPEGImage img;
    img.LoadFromFile(CorpusFile("testorig.jpg"));
    for (int which = 0; which < 2; ++which) {
        try {
            if (which == 0)
                img.SetWidth(10);
            else
                img.SetHeight(10);
            FAIL() << "size was set";
        } catch (const EInvalidGraphicOperation& e) {
            // The message text is compared exactly, so changing it in the library breaks this
            // check.
            EXPECT_STREQ(e.what(), "JPEG イメージのサイズは変更できません");
        }
    }
    EXPECT_EQ(img.Width(), 227);
}

TEST(JpegImage, RegisteredForJpgAndJpegButNotJpe) {
    RegisterCodecs();
    // The lookup accepts a leading dot and capitals, as ".JPG" shows.
    for (const char* ext : {"jpg", "jpeg", ".JPG"}) {
        const TFileFormat* f = TPicture::FindFileFormat(ext);
        ASSERT_NE(f, nullptr) << ext;
        EXPECT_EQ(f->ClassName, "TJPEGImage");
        EXPECT_EQ(f->Description, "JPEG イメージファイル");
    }
    EXPECT_EQ(TPicture::FindFileFormat("jpe"), nullptr);
    TPicture pic;
    pic.LoadFromFile(CorpusFile("testorig.jpg"));
    // A picture loaded from a .jpg file holds a TJPEGImage, found through the registration above.
    ASSERT_NE(dynamic_cast<TJPEGImage*>(pic.Graphic()), nullptr);
    EXPECT_EQ(pic.Width(), 227);
}

TEST(JpegImage, LoadReadsTheHeaderAndSaveWritesTheSameBytes) {
    const std::vector<uint8_t> file = ReadFileBytes(CorpusFile("testimgint.jpg"));
    TJPEGImage img;
    img.SetProgressiveWrite(true);
    // Loading starts at the stream's position.
    std::vector<uint8_t> padded = {1, 2, 3};
    padded.insert(padded.end(), file.begin(), file.end());
    TReadOnlyMemoryStream s(padded.data(), static_cast<int64_t>(padded.size()));
    // Three bytes of padding precede the file; starting at position 3 proves the load begins at
    // the stream's position, not at 0.
    s.SetPosition(3);
    img.LoadFromStream(s);
    const THeader h = ReadHeaderRef(file);
    EXPECT_EQ(img.Width(), h.W);
    EXPECT_EQ(img.Height(), h.H);
    EXPECT_EQ(img.ProgressiveWrite(), h.MultiScan);
    EXPECT_FALSE(img.Grayscale());
    // Saving an image that was only loaded writes the loaded bytes unchanged.
    EXPECT_EQ(SavedBytes(img), file);
    img.DIBNeeded();
    EXPECT_EQ(SavedBytes(img), file);  // decoding does not re-encode
}

TEST(JpegImage, FilerDataRoundTripsAndRefusesBadCounts) {
    const std::vector<uint8_t> file = ReadFileBytes(CorpusFile("testorig.jpg"));
    TJPEGImage a;
    LoadBytes(a, file);
    TMemoryStream m;
    a.WriteData(m);
    // The filer form is the file behind a 4-byte count, so it is exactly 4 bytes longer.
    ASSERT_EQ(m.Size(), static_cast<int64_t>(file.size() + 4));
    // The count is read little-endian, lowest byte first.
    const uint32_t n = m.Memory()[0] | (m.Memory()[1] << 8) | (m.Memory()[2] << 16) | (m.Memory()[3] << 24);
    EXPECT_EQ(n, file.size());
    m.SetPosition(0);
    TJPEGImage b;
    b.ReadData(m);
    EXPECT_EQ(SavedBytes(b), file);
    EXPECT_EQ(b.Width(), 227);

    TJPEGImage none;
    TMemoryStream z;
    none.WriteData(z);
    EXPECT_EQ(z.Size(), 4);
    // An image with no bytes writes only a count of zero.
    EXPECT_EQ(std::memcmp(z.Memory(), "\0\0\0\0", 4), 0);

    struct Case {
        const char* Name;
        std::vector<uint8_t> Bytes;
    };
    for (const Case& c : {Case{"count beyond the stream", {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xD8}},
                          Case{"negative count", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xD8}},
                          Case{"count cut short", {0x10, 0x00}}}) {
        SCOPED_TRACE(c.Name);
        TJPEGImage img;
        // The image already holds a good file, so the failing read is tested against one that has
        // data.
        LoadBytes(img, file);
        TReadOnlyMemoryStream s(c.Bytes.data(), static_cast<int64_t>(c.Bytes.size()));
        EXPECT_THROW(img.ReadData(s), EReadError);
    }
}

TEST(JpegImage, AssignSharesTheDataAndLoadingSeparatesIt) {
    TJPEGImage a, b;
    a.LoadFromFile(CorpusFile("testorig.jpg"));
    b.Assign(&a);
    // Assign shares one data holder, so both images return the same pointer.
    EXPECT_EQ(a.Data(), b.Data());
    EXPECT_TRUE(a.Equals(b));
    EXPECT_TRUE(b.Equals(a));

    // Loading gives b its own holder; a keeps the old one, its size and its bytes.
    b.LoadFromFile(CorpusFile("testimgint.jpg"));
    EXPECT_NE(a.Data(), b.Data());
    EXPECT_EQ(a.Width(), 227);
    EXPECT_EQ(SavedBytes(a), ReadFileBytes(CorpusFile("testorig.jpg")));
    EXPECT_FALSE(a.Equals(b));

    // Same bytes loaded twice: equal by content.
    TJPEGImage c;
    c.LoadFromFile(CorpusFile("testorig.jpg"));
    // Separate holders with identical bytes compare equal by content.
    EXPECT_TRUE(a.Equals(c));
    // Not a JPEG picture: never equal.
    TBitmap bmp;
    EXPECT_FALSE(a.Equals(bmp));
    // Without bytes, equal only when sharing the holder.
    auto photo = PhotoBitmap(8, 8);
    TJPEGImage d, e, f;
    d.Assign(photo.get());
    e.Assign(photo.get());
    f.Assign(&d);
    // d and e each encode the bitmap into their own holder with no stored bytes, so they are not
    // equal even though the picture is the same.
    EXPECT_FALSE(d.Equals(e));
    // f shares d's holder through Assign, which is enough for equality.
    EXPECT_TRUE(d.Equals(f));
}

TEST(JpegImage, AssignCopiesADecodedBitmapWithoutDecodingAgain) {
    TJPEGImage a, b;
    a.LoadFromFile(CorpusFile("testorig.jpg"));
    // Half scale makes the decoded width 227 / 2 = 113.5, rounded up to 114, which b must show.
    a.SetScaleDown(sdHalf);
    a.DIBNeeded();
    int decodes = 0;
    b.OnProgress = [&](TObject*, TProgressStage st, uint8_t, bool, const TRect&, const std::string&) {
        // Counts decode starts on b; zero proves Assign took a's bitmap instead of decoding.
        decodes += st == psStarting;
    };
    b.Assign(&a);
    // Only the picture is taken, so b keeps its own sdFull while its bitmap is a's half-size one.
    EXPECT_EQ(b.ScaleDown(), sdFull);  // options are not copied
    EXPECT_EQ(b.Width(), 114);
    EXPECT_TRUE(b.Bitmap().Equals(a.Bitmap()));
    EXPECT_EQ(decodes, 0);
}

TEST(JpegImage, AssignToABitmapDecodesAndOtherTargetsAreRefused) {
    TJPEGImage img;
    img.LoadFromFile(CorpusFile("testorig.jpg"));
    TBitmap bmp;
    // Assigning a JPEG to a bitmap decodes it and gives a 24-bit copy equal to the image's own
    // bitmap.
    bmp.Assign(&img);
    EXPECT_EQ(bmp.Width(), 227);
    EXPECT_EQ(bmp.PixelFormat(), pf24bit);
    EXPECT_TRUE(bmp.Equals(img.Bitmap()));
    TFont font;
    // Neither direction between a font and a JPEG image is supported; both raise EConvertError.
    EXPECT_THROW(font.Assign(&img), EConvertError);
    EXPECT_THROW(img.Assign(&font), EConvertError);
}

TEST(JpegImage, EmptyOnlyWithoutBytesAndWithoutPicture) {
    TJPEGImage img;
    EXPECT_TRUE(img.Empty());
    LoadBytes(img, {});
    EXPECT_FALSE(img.Empty());  // a zero-length file is still a file
    TBitmap none;
    // Assigning an empty bitmap clears both the bytes and the picture, so the image is empty
    // again.
    img.Assign(&none);
    EXPECT_TRUE(img.Empty());
    auto photo = PhotoBitmap(4, 4);
    img.Assign(photo.get());
    EXPECT_FALSE(img.Empty());
    EXPECT_EQ(img.Width(), 4);
}

TEST(JpegImage, EncodingMatchesLibjpegWithTheSameSettings) {
    auto photo = PhotoBitmap(61, 37);
    const std::vector<uint8_t> px = MakePhoto(61, 37);
    // Eight runs cover every combination of two qualities, colour or gray and baseline or
    // progressive.
    for (int quality : {30, 90}) {
        for (bool gray : {false, true}) {
            for (bool progressive : {false, true}) {
                SCOPED_TRACE("quality " + std::to_string(quality) + (gray ? " gray" : "") +
                             (progressive ? " progressive" : ""));
                TJPEGImage img;
                img.SetEncodeQuality(quality);
                img.SetGrayOnly(gray);
                img.SetProgressiveWrite(progressive);
                img.Assign(photo.get());
                const std::vector<uint8_t> ours = SavedBytes(img);
                TEncodeParams p;
                p.Quality = quality;
                p.Progressive = progressive;
                p.HSamp = 2, p.VSamp = 2;  // libjpeg's default
                if (gray) p.Jpeg = JCS_GRAYSCALE;
                // The bytes must equal libjpeg's own output for the same pixels and settings,
                // which pins down every encoder choice.
                EXPECT_EQ(ours, Encode(px, 61, 37, 3, p));
                EXPECT_EQ(img.Grayscale(), gray);
                const THeader h = ReadHeaderRef(ours);
                EXPECT_EQ(h.W, 61);
                EXPECT_EQ(h.H, 37);
                // A gray-only encode writes one component and a colour encode three.
                EXPECT_EQ(h.Components, gray ? 1 : 3);
                EXPECT_EQ(h.MultiScan, progressive);
            }
        }
    }
}

TEST(JpegImage, EncodedPictureDecodesCloseToTheOriginal) {
    auto photo = PhotoBitmap(64, 48);
    photo->SetPixelFormat(pf32bit);  // not 24-bit: converted for the encoder
    TJPEGImage enc;
    enc.SetEncodeQuality(95);
    enc.Assign(photo.get());
    TJPEGImage dec;
    LoadBytes(dec, SavedBytes(enc));
    TBitmap& b = dec.Bitmap();
    ASSERT_EQ(b.Width(), 64);
    double err = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const TColor p = photo->GetPixel(x, y), q = b.GetPixel(x, y);
            err += std::abs(GetRValue(p) - GetRValue(q)) + std::abs(GetGValue(p) - GetGValue(q)) +
                   std::abs(GetBValue(p) - GetBValue(q));
        }
    // The mean absolute error per channel, over 64 * 48 * 3 samples, must stay under 6 levels at
    // quality 95.
    EXPECT_LT(err / (64 * 48 * 3), 6.0);
}

TEST(JpegImage, CompressMakesNewBytesAndLeavesSharersTheOld) {
    const std::vector<uint8_t> file = ReadFileBytes(CorpusFile("testorig.jpg"));
    TJPEGImage a, b;
    LoadBytes(a, file);
    b.Assign(&a);
    // Decoding first is needed: Compress encodes the bitmap, and without one it leaves the bytes
    // alone, as c shows below.
    a.DIBNeeded();
    a.SetEncodeQuality(20);
    a.Compress();
    // The new encoding goes into a fresh holder, so b, which shared a's, keeps the original file.
    EXPECT_NE(a.Data(), b.Data());
    EXPECT_EQ(SavedBytes(b), file);
    const std::vector<uint8_t> recoded = SavedBytes(a);
    EXPECT_NE(recoded, file);
    // Quality 20 must produce a smaller file than the original.
    EXPECT_LT(recoded.size(), file.size());

    // Nothing decoded: nothing to encode, the bytes stay.
    TJPEGImage c;
    LoadBytes(c, file);
    c.Compress();
    EXPECT_EQ(SavedBytes(c), file);
}

TEST(JpegImage, PaletteToDecodeIntoIsUsedAtEightBits) {
    // A palette of 16 grays and 16 reds.
    TLogPalette lp;
    for (int i = 0; i < 16; ++i) {
        // i * 17 runs from 0 to 255 in 16 steps, as 15 * 17 = 255.
        auto v = static_cast<uint8_t>(i * 17);
        // Gray and red entries alternate, so even indices are gray and odd ones red, 32 in all.
        lp.palPalEntry.push_back({v, v, v, 0});
        lp.palPalEntry.push_back({v, 0, 0, 0});
    }
    HPALETTE pal = CreatePalette(lp);
    TJPEGImage img;
    img.SetOutputDepth(odPalette8);
    img.LoadFromFile(CorpusFile("testorig.jpg"));
    int changes = 0;
    img.OnChange = [&](TObject*) { ++changes; };
    img.SetPalette(pal);
    // Nothing is decoded yet, so there is no bitmap to drop and no change to report.
    EXPECT_EQ(changes, 0);  // no bitmap to drop yet
    EXPECT_EQ(img.GetPalette(), pal);
    TBitmap& b = img.Bitmap();
    ASSERT_EQ(b.PixelFormat(), pf8bit);
    ASSERT_EQ(b.Colors().size(), 32u);
    for (size_t i = 0; i < 32; ++i) {
        // The bitmap's colour table must be the given palette in its order, entry by entry.
        EXPECT_EQ(b.Colors()[i].rgbRed, lp.palPalEntry[i].peRed);
        EXPECT_EQ(b.Colors()[i].rgbBlue, lp.palPalEntry[i].peBlue);
    }
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) ASSERT_LT(b.ScanLine(y)[x], 32);

    // The same palette again: nothing happens; another one drops the bitmap.
    changes = 0;
    // The same handle again keeps the decoded bitmap; a new handle with the same colours still
    // counts as a change.
    img.SetPalette(pal);
    EXPECT_EQ(&img.Bitmap(), &b);
    img.SetPalette(CreatePalette(lp));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(img.PaletteModified);

    // True colour output forgets a palette at the next decode.
    img.SetOutputDepth(odTrueColor);
    // Decoding at true colour gives a 24-bit bitmap and leaves no palette.
    EXPECT_EQ(img.Bitmap().PixelFormat(), pf24bit);
    EXPECT_EQ(img.GetPalette(), nullptr);
}

TEST(JpegImage, HalftonePaletteForTrueColourOnAPalettedScreen) {
    TGlobalsGuard guard;
    TJPEGImage before;
    before.LoadFromFile(CorpusFile("testorig.jpg"));
    EXPECT_EQ(before.GetPalette(), nullptr);
    // Each image is given the screen's depth when it is made.
    SetJpegScreenDepth(8);
    // The new depth affects only images made afterwards; this one keeps its null palette.
    EXPECT_EQ(before.GetPalette(), nullptr);
    TJPEGImage img;
    EXPECT_EQ(img.OutputDepth(), odPalette8);
    img.SetOutputDepth(odTrueColor);
    img.LoadFromFile(CorpusFile("testorig.jpg"));
    // A true colour image on an 8-bit screen offers a 256-entry halftone palette for drawing.
    HPALETTE h = img.GetPalette();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->palPalEntry.size(), 256u);
    EXPECT_EQ(img.GetPalette(), h);  // kept as the temporary palette
    // Drawing decodes true colour: the halftone palette is not decoded into.
    EXPECT_EQ(img.Bitmap().PixelFormat(), pf24bit);
}

TEST(JpegImage, DrawStretchesTheDecodedPicture) {
    TJPEGImage img;
    img.LoadFromFile(CorpusFile("testorig.jpg"));
    TBitmap canvas;
    canvas.NewImage(454, 298, pf24bit);
    canvas.Canvas().StretchDraw(Rect(0, 0, 454, 298), img);
    TBitmap& b = img.Bitmap();
    // The canvas doubles the 227-wide picture, so its pixel (x, y) appears at (2x, 2y); 226 is its
    // last column.
    for (auto [x, y] : {std::pair{0, 0}, std::pair{100, 70}, std::pair{226, 148}})
        EXPECT_EQ(canvas.GetPixel(x * 2, y * 2), b.GetPixel(x, y));
}

// --- progress events

namespace {

uint32_t gClock = 0;
uint32_t gClockStep = 0;
// Each read advances the fake clock by gClockStep before returning, so the step sets how much time
// each progress check sees pass.
uint32_t FakeTicks() { return gClock += gClockStep; }

struct TEvent {
    TProgressStage Stage;
    int Percent;
    bool Redraw;
    TRect R;
};

}  // namespace

TEST(JpegProgress, ReportsStartRunningRowsAndEndThrottledByTheClock) {
    TGlobalsGuard guard;
    TJPEGImage::TickCount = FakeTicks;
    // 64 x 256 gives many rows, so the row reports can be counted and checked.
    const std::vector<uint8_t> file = EncodePhoto(64, 256);
    size_t slowerEvents = 0;
    for (uint32_t step : {0u, 250u, 500u}) {
        SCOPED_TRACE("clock step " + std::to_string(step));
        gClockStep = step;
        TJPEGImage img;
        LoadBytes(img, file);
        std::vector<TEvent> ev;
        img.OnProgress = [&](TObject* s, TProgressStage st, uint8_t pc, bool redraw, const TRect& r,
                             const std::string& m) {
            EXPECT_EQ(s, &img);
            EXPECT_TRUE(m.empty());
            ev.push_back({st, pc, redraw, r});
        };
        img.DIBNeeded();
        ASSERT_GE(ev.size(), 2u);
        EXPECT_EQ(ev.front().Stage, psStarting);
        EXPECT_EQ(ev.front().Percent, 0);
        EXPECT_TRUE(ev.front().R.IsEmpty());
        EXPECT_EQ(ev.back().Stage, psEnding);
        EXPECT_EQ(ev.back().Percent, 100);
        EXPECT_TRUE(ev.back().R.IsEmpty());
        // The final report asks for a redraw only when the decode changed the palette.
        EXPECT_EQ(ev.back().Redraw, img.PaletteModified);
        if (step == 0) {
            EXPECT_EQ(ev.size(), 2u);  // never 500 ms apart
            continue;
        }
        if (step == 250) {
            // Each clock read adds 250, so two reads are needed to cover 500 ms; the 500 step run
            // must then give more reports.
            slowerEvents = ev.size();  // every other call of the monitor at most
            continue;
        }
        EXPECT_GT(slowerEvents, 2u);
        EXPECT_LT(slowerEvents, ev.size());
        // One report per row at most; each one covers the rows decoded since
        // the one before, percentages rise.
        ASSERT_GT(ev.size(), 10u);
        int lastPercent = -1, lastRow = 0;
        for (size_t i = 1; i + 1 < ev.size(); ++i) {
            EXPECT_EQ(ev[i].Stage, psRunning);
            EXPECT_GT(ev[i].Percent, lastPercent);
            EXPECT_EQ(ev[i].R.Left, 0);
            EXPECT_EQ(ev[i].R.Right, 64);
            EXPECT_EQ(ev[i].R.Top, lastRow);
            // A report asks for a redraw only when it covers four rows or more.
            EXPECT_EQ(ev[i].Redraw, ev[i].R.Height() >= 4);
            lastRow = ev[i].R.Bottom;
            lastPercent = ev[i].Percent;
        }
        // Reports must reach past row 200 of 256.
        EXPECT_GT(lastRow, 200);
    }
}

TEST(JpegProgress, AbortKeepsThePartlyDecodedPicture) {
    TGlobalsGuard guard;
    TJPEGImage::TickCount = FakeTicks;
    gClockStep = 1000;
    const std::vector<uint8_t> file = EncodePhoto(64, 256);
    TJPEGImage full;
    LoadBytes(full, file);
    TJPEGImage img;
    LoadBytes(img, file);
    int lastRow = -1;
    uint8_t endPercent = 255;
    img.OnProgress = [&](TObject*, TProgressStage st, uint8_t pc, bool, const TRect& r, const std::string&) {
        if (st == psEnding) endPercent = pc;
        // The handler aborts on the first running report that reaches row 100, remembering where
        // that report ended.
        if (st == psRunning && r.Bottom >= 100) {
            lastRow = r.Bottom;
            throw EAbort("stop");
        }
    };
    // EAbort is absorbed by the decode; the ending report then carries 0 percent rather than 100.
    ASSERT_NO_THROW(img.DIBNeeded());
    EXPECT_EQ(endPercent, 0);
    ASSERT_GE(lastRow, 100);
    TBitmap& b = img.Bitmap();
    ASSERT_EQ(b.Height(), 256);
    // Rows before the abort are the picture; rows never reached are black.
    EXPECT_EQ(std::memcmp(b.ScanLine(lastRow - 1), full.Bitmap().ScanLine(lastRow - 1), 64 * 3), 0);
    for (int y = lastRow; y < 256; ++y) {
        const uint8_t* row = b.ScanLine(y);
        // Rows never reached keep the bitmap's zeroed bytes.
        for (int x = 0; x < 64 * 3; ++x) ASSERT_EQ(row[x], 0) << "row " << y;
    }
}

TEST(JpegProgress, OtherErrorsOfAHandlerPassOn) {
    TGlobalsGuard guard;
    TJPEGImage::TickCount = FakeTicks;
    gClockStep = 1000;
    TJPEGImage img;
    LoadBytes(img, EncodePhoto(64, 256));
    img.OnProgress = [&](TObject*, TProgressStage st, uint8_t, bool, const TRect&, const std::string&) {
        // Any exception other than EAbort leaves DIBNeeded, unlike the abort above.
        if (st == psRunning) throw EInvalidOperation("handler failed");
    };
    EXPECT_THROW(img.DIBNeeded(), EInvalidOperation);
    // The bitmap of the failed decode stays.
    EXPECT_EQ(img.Bitmap().Width(), 64);
}

TEST(JpegProgress, AbortWhileEncodingDiscardsTheResult) {
    TGlobalsGuard guard;
    TJPEGImage::TickCount = FakeTicks;
    gClockStep = 1000;
    auto photo = PhotoBitmap(64, 256);
    TJPEGImage img;
    img.Assign(photo.get());
    std::vector<TProgressStage> stages;
    img.OnProgress = [&](TObject*, TProgressStage st, uint8_t, bool, const TRect& r, const std::string&) {
        EXPECT_TRUE(r.IsEmpty());  // no rows to show while encoding
        stages.push_back(st);
        // Aborting at the first running report still yields start, running and ending stages.
        if (st == psRunning) throw EAbort("stop");
    };
    ASSERT_NO_THROW(img.Compress());
    ASSERT_GE(stages.size(), 3u);
    EXPECT_EQ(stages.back(), psEnding);
    // An aborted encode leaves no bytes in the data holder.
    EXPECT_EQ(img.Data()->Data, nullptr);
    // The bitmap is still there and encodes once nobody stops it.
    img.OnProgress = nullptr;
    // The bitmap survived, so a save without a handler encodes it fully.
    EXPECT_GT(SavedBytes(img).size(), 100u);
}

TEST(JpegProgress, PreviewPassesReportTheRestOfThePictureWhenANewPassBegins) {
    TGlobalsGuard guard;
    TJPEGImage::TickCount = FakeTicks;
    gClockStep = 1000;
    TEncodeParams prog;
    prog.Progressive = true;
    TJPEGImage img;
    // Progressive preview makes the decoder show each scan's output pass, each walking the rows
    // from the top again.
    img.SetProgressivePreview(true);
    LoadBytes(img, EncodePhoto(64, 256, prog));
    std::vector<TRect> rects;
    img.OnProgress = [&](TObject*, TProgressStage st, uint8_t, bool, const TRect& r, const std::string&) {
        if (st == psRunning) rects.push_back(r);
    };
    img.DIBNeeded();
    // Each output pass walks the rows again; the first report of a new pass
    // covers what was left of the old one, down to the bottom.
    // Within a pass each report starts where the one before ended.
    int wraps = 0;
    for (size_t i = 1; i < rects.size(); ++i) {
        const TRect &a = rects[i - 1], &b = rects[i];
        if (b.Top == a.Bottom) continue;
        // A report that starts above the previous one, after that one reached the bottom row 256,
        // marks a new pass.
        if (a.Bottom == 256 && b.Top < a.Top) {
            ++wraps;
            continue;
        }
        ADD_FAILURE() << "report " << i << " starts at row " << b.Top << ", the one before ended at " << a.Bottom;
    }
    // At least three such passes must be seen for this progressive file.
    EXPECT_GE(wraps, 3);
}
