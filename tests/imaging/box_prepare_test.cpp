// Pictures made for the slideshow's box away from it: a JPEG decoded at the
// DCT scale that still covers the box, or from the camera's thumbnail when
// that covers it and has the picture's shape; the fitted result stays close
// to the one the whole picture gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Graphics.h"
#include "ImgBox.h"
#include "ImgUtils.h"
#include "jpeg.h"

using namespace lv;

namespace {

// A photo-like picture: smooth shading, edges and a little noise.
std::unique_ptr<TBitmap> Photo(int W, int H, uint8_t Tint = 0) {
    auto out = std::make_unique<TBitmap>();
    TBitmap& b = *out;
    b.NewImage(W, H, pf24bit, TPixelInit::Undefined);
    uint32_t rng = 11;
    for (int y = 0; y < H; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < W; ++x) {
            rng = rng * 1664525u + 1013904223u;
            const int n = static_cast<int>((rng >> 28) & 7) - 4;
            const double a = std::sin(x * 6.0 / W) * 60, c = std::cos(y * 5.0 / H) * 50;
            const bool square = ((x * 8 / W) + (y * 6 / H)) % 5 == 0;
            p[x * 3 + 0] = static_cast<uint8_t>(std::clamp(110 + a + n + (square ? 60 : 0), 0.0, 255.0));
            p[x * 3 + 1] = static_cast<uint8_t>(std::clamp(120 + c + n + Tint, 0.0, 255.0));
            p[x * 3 + 2] = static_cast<uint8_t>(std::clamp(130 - a + c + n, 0.0, 255.0));
        }
    }
    return out;
}

std::vector<uint8_t> JpegBytes(const std::unique_ptr<TBitmap>& B) {
    TJPEGImage j;
    j.SetEncodeQuality(90);
    j.Assign(B.get());
    j.Compress();
    TMemoryStream m;
    j.SaveToStream(m);
    const auto* p = static_cast<const uint8_t*>(m.Memory());
    return std::vector<uint8_t>(p, p + m.Size());
}

void Put16(std::vector<uint8_t>& V, unsigned X) {
    V.push_back(static_cast<uint8_t>(X));
    V.push_back(static_cast<uint8_t>(X >> 8));
}
void Put32(std::vector<uint8_t>& V, uint32_t X) {
    Put16(V, X & 0xFFFF);
    Put16(V, X >> 16);
}

// MAIN with an Exif block (APP1 after SOI) whose second directory holds
// THUMB as the camera's JPEG thumbnail.
std::vector<uint8_t> WithThumbnail(const std::vector<uint8_t>& Main, const std::vector<uint8_t>& Thumb) {
    std::vector<uint8_t> tiff = {'I', 'I', 0x2A, 0};
    Put32(tiff, 8);
    Put16(tiff, 0);   // the picture's directory: no entries
    Put32(tiff, 14);  // then the thumbnail's directory
    Put16(tiff, 2);
    Put16(tiff, 0x0201), Put16(tiff, 4), Put32(tiff, 1), Put32(tiff, 44);  // where the thumbnail is
    Put16(tiff, 0x0202), Put16(tiff, 4), Put32(tiff, 1), Put32(tiff, static_cast<uint32_t>(Thumb.size()));
    Put32(tiff, 0);
    tiff.insert(tiff.end(), Thumb.begin(), Thumb.end());
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    std::vector<uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1};
    const size_t len = app1.size() + 2;
    out.push_back(static_cast<uint8_t>(len >> 8));
    out.push_back(static_cast<uint8_t>(len));
    out.insert(out.end(), app1.begin(), app1.end());
    out.insert(out.end(), Main.begin() + 2, Main.end());
    return out;
}

std::string Write(const std::string& Name, const std::vector<uint8_t>& Bytes) {
    const std::string path = ::testing::TempDir() + "lumvista-prepare-" + Name;
    TFileStream f(path, TFileMode::fmCreate);
    f.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    return path;
}

double MeanDifference(const TBitmap& A, const TBitmap& B) {
    if (A.Width() != B.Width() || A.Height() != B.Height()) return 1e9;
    double sum = 0;
    for (int y = 0; y < A.Height(); ++y)
        for (int x = 0; x < A.Width() * 3; ++x) sum += std::abs(A.ScanLine(y)[x] - B.ScanLine(y)[x]);
    return sum / (A.Width() * A.Height() * 3.0);
}

// The whole picture decoded, then fitted as the box fits it.
TBoxPicture Whole(const std::string& Path, const TBoxGeometry& G) {
    TImgUtil loader;
    loader.SetGetType(igtNormal);  // no pixels to cover: the whole picture
    loader.LoadFile(Path, G.Width, G.Height);
    TBitmap pic;
    pic.Assign(loader.Bitmap.get());
    const TRect fit = StretchRect(pic.Width(), pic.Height(), G.ClientWidth, G.ClientHeight);
    ResizeBitmap(pic, fit.Width(), fit.Height());
    auto back = std::make_shared<TBitmap>();
    back->NewImage(G.ClientWidth, G.ClientHeight, pf24bit);
    back->Canvas().Brush.Color = G.Color;
    back->Canvas().FillRect(Rect(0, 0, G.ClientWidth, G.ClientHeight));
    for (int y = 0; y < pic.Height(); ++y)
        std::memcpy(back->ScanLine(fit.Top + y) + fit.Left * 3, pic.ScanLine(y), static_cast<size_t>(pic.Width()) * 3);
    TBoxPicture r;
    r.Back = back;
    return r;
}

const TBoxGeometry kBox{120, 80, 116, 76, 1.0, clWhite};

}  // namespace

TEST(BoxPrepare, AScaledDecodeStaysCloseToTheWholePicture) {
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{3000, 2000}, {2000, 3000}, {1600, 1200}}) {
        const std::string path = Write("photo.jpg", JpegBytes(Photo(w, h)));
        TImgUtil loader;
        loader.SetGetType(igtNormal);
        const TBoxPicture scaled = PrepareBoxPicture(loader, path, kBox);
        ASSERT_EQ(scaled.Result, lrLoaded);
        EXPECT_EQ(scaled.OrgWidth, w);
        EXPECT_EQ(scaled.OrgHeight, h);
        const double d = MeanDifference(*scaled.Back, *Whole(path, kBox).Back);
        EXPECT_LT(d, 3.0) << w << "x" << h;
    }
}

TEST(BoxPrepare, TheCamerasThumbnailServesWhenItCoversTheBoxAndHasTheShape) {
    // The picture is plain; its thumbnail is tinted green, so the one shown
    // tells which was read.
    const std::vector<uint8_t> main = JpegBytes(Photo(1600, 1200));
    struct Case {
        const char* Name;
        std::vector<uint8_t> Thumb;
        TBoxGeometry Box;
        bool WantThumb;
    } cases[] = {
        {"covers", JpegBytes(Photo(160, 120, 100)), kBox, true},
        {"too-small-for-ratio-2", JpegBytes(Photo(160, 120, 100)), {120, 80, 116, 76, 2.0, clWhite}, false},
        {"letterboxed", JpegBytes(Photo(160, 90, 100)), kBox, false},
        {"broken", {0xFF, 0xD8, 0xFF, 0xDB, 1, 2, 3, 4, 5}, kBox, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Write(std::string(c.Name) + ".jpg", WithThumbnail(main, c.Thumb));
        TImgUtil loader;
        loader.SetGetType(igtNormal);
        const TBoxPicture p = PrepareBoxPicture(loader, path, c.Box);
        ASSERT_EQ(p.Result, lrLoaded);
        EXPECT_EQ(p.OrgWidth, 1600);  // the picture's own size either way
        const TBitmap& b = *p.Back;
        const TColor mid = b.GetPixel(b.Width() / 2, b.Height() / 2);
        const auto whole = Whole(path, c.Box.Scale == 1.0 ? c.Box : kBox).Back;
        const TColor ref = whole->GetPixel(whole->Width() / 2, whole->Height() / 2);
        if (c.WantThumb)
            EXPECT_GT(GetGValue(mid), GetGValue(ref) + 60);
        else
            EXPECT_NEAR(GetGValue(mid), GetGValue(ref), 12);
    }
    // Loaded for a full-size view, the picture itself.
    TImgUtil full;
    full.SetGetType(igtNormal);
    ASSERT_EQ(full.LoadFile(Write("covers-full.jpg", WithThumbnail(main, JpegBytes(Photo(160, 120, 100)))), 120, 80),
              lrLoaded);
    EXPECT_EQ(full.Bitmap->Width(), 1600);
}
