#include "RawImage.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <libraw/libraw.h>

#include "Orientation.h"
#include "jpeg.h"

namespace lv {

namespace {

struct TProcessedFree {
    void operator()(libraw_processed_image_t* I) const { LibRaw::dcraw_clear_mem(I); }
};

// True when a W x H picture, fitted into TW x TH with its aspect kept, is
// not enlarged: then it has all the pixels the fitted picture shows.
bool Covers(int64_t W, int64_t H, int TW, int TH) { return W >= TW || H >= TH; }

// A preview is only the picture when it shows the same frame: previews of
// another aspect (letterboxed or cropped thumbnails) are not used.
bool SameAspect(int64_t W, int64_t H, int64_t FW, int64_t FH) {
    if (W <= 0 || H <= 0 || FW <= 0 || FH <= 0) return false;
    const double a = double(W) / double(H), b = double(FW) / double(FH);
    return std::fabs(a - b) <= 0.03 * b;
}

}  // namespace

int OrientationOfRawFlip(int Flip) {
    // The inverse of the way LibRaw reads the tag: "50132467"[tag & 7].
    static constexpr int orientation[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return Flip >= 0 && Flip < 8 ? orientation[Flip] : 1;
}

void TRawImage::Fail(const std::string& Message) const { throw ERawImage("Raw: " + Message); }

void TRawImage::Decode(const uint8_t* Data, size_t Size, TBitmap& Bitmap) const {
    FLastSource = TSource::None;
    // No callback of LibRaw's may print: its failures come back as codes.
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_MEMERR_CALLBACK | LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    libraw_output_params_t& P = raw->imgdata.params;
    // LibRaw's own bound on the sensor data it allocates, from the bitmap
    // limit: eight bytes a pixel (four 16-bit samples while processing).
    const uint64_t mb = (TBitmap::PixelLimit() * 8) >> 20;
    P.max_raw_memory_mb = static_cast<unsigned>(std::clamp<uint64_t>(mb, 16, 4096));
    int rc = raw->open_buffer(const_cast<uint8_t*>(Data), Size);
    if (rc != LIBRAW_SUCCESS) Fail(libraw_strerror(rc));
    const libraw_image_sizes_t& S = raw->imgdata.sizes;
    if (S.width == 0 || S.height == 0 || S.raw_width == 0 || S.raw_height == 0) Fail("picture without size");
    TBitmap::CheckSize(S.raw_width, S.raw_height, 16);
    TBitmap::CheckSize(S.width, S.height, 64);
    const int orientation = OrientationOfRawFlip(S.flip);
    const bool swap = SwapsSides(static_cast<TExifOrientation>(orientation));
    const int fullW = swap ? S.height : S.width, fullH = swap ? S.width : S.height;  // upright
    const bool boxed = FTargetWidth > 0 && FTargetHeight > 0;
    const int tw = boxed ? FTargetWidth : fullW, th = boxed ? FTargetHeight : fullH;

    // The camera's own preview.
    const libraw_thumbnail_t& T = raw->imgdata.thumbnail;
    const bool knownSize = T.twidth > 0 && T.theight > 0;
    const int64_t kw = swap ? T.theight : T.twidth, kh = swap ? T.twidth : T.theight;
    // A preview said to be longer than the whole file cannot be in it.
    if (T.tlength > 0 && T.tlength <= Size && (!knownSize || (Covers(kw, kh, tw, th) && SameAspect(kw, kh, fullW, fullH))) &&
        raw->unpack_thumb() == LIBRAW_SUCCESS && T.thumb && T.tlength <= Size) {
        try {
            bool made = false;
            if (T.tformat == LIBRAW_THUMBNAIL_JPEG) {
                TJPEGImage jpeg;
                TReadOnlyMemoryStream ms(T.thumb, T.tlength);
                jpeg.LoadFromStream(ms);
                const int64_t pw = swap ? jpeg.Height() : jpeg.Width(), ph = swap ? jpeg.Width() : jpeg.Height();
                if (Covers(pw, ph, tw, th) && SameAspect(pw, ph, fullW, fullH)) {
                    TBitmap::CheckSize(pw, ph, 32);
                    // The smallest scale that still covers the target.
                    TJPEGScale scale = sdFull;
                    if (Covers(pw / 8, ph / 8, tw, th)) scale = sdEighth;
                    else if (Covers(pw / 4, ph / 4, tw, th)) scale = sdQuarter;
                    else if (Covers(pw / 2, ph / 2, tw, th)) scale = sdHalf;
                    jpeg.SetScaleDown(scale);
                    Bitmap.Assign(&jpeg);
                    if (Bitmap.PixelFormat() != pf24bit) Bitmap.SetPixelFormat(pf24bit);
                    made = !Bitmap.Empty();
                }
            } else if (T.tformat == LIBRAW_THUMBNAIL_BITMAP && T.tcolors == 3 && knownSize &&
                       uint64_t(T.twidth) * T.theight * 3 <= T.tlength) {
                Bitmap.NewImage(T.twidth, T.theight, pf24bit, TPixelInit::Undefined);
                const auto* src = reinterpret_cast<const uint8_t*>(T.thumb);
                for (int y = 0; y < T.theight; ++y) RgbToBgrRow(src + size_t(y) * T.twidth * 3, Bitmap.ScanLine(y), T.twidth);
                made = true;
            }
            if (made) {
                OrientBitmapByTag(Bitmap, orientation);
                FLastSource = TSource::Preview;
                return;
            }
        } catch (const Exception&) {
            // A broken preview: the sensor data may still be fine.
        }
    }

    // The sensor data.
    P.use_camera_wb = 1;
    P.output_bps = 8;
    P.half_size = boxed && Covers(fullW / 2, fullH / 2, tw, th) ? 1 : 0;
    if ((rc = raw->unpack()) != LIBRAW_SUCCESS) Fail(libraw_strerror(rc));
    if ((rc = raw->dcraw_process()) != LIBRAW_SUCCESS) Fail(libraw_strerror(rc));
    int err = LIBRAW_SUCCESS;
    std::unique_ptr<libraw_processed_image_t, TProcessedFree> img(raw->dcraw_make_mem_image(&err));
    if (!img || err != LIBRAW_SUCCESS) Fail(libraw_strerror(err));
    const int w = img->width, h = img->height, colors = img->colors;
    if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != 8 || (colors != 1 && colors != 3) || w <= 0 || h <= 0 ||
        uint64_t(img->data_size) < uint64_t(w) * h * colors)
        Fail("unexpected processed picture");
    TBitmap::CheckSize(w, h, 32);
    Bitmap.NewImage(w, h, pf24bit, TPixelInit::Undefined);
    // LibRaw has turned the picture upright already.
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = img->data + size_t(y) * w * colors;
        uint8_t* d = Bitmap.ScanLine(y);
        if (colors == 3) {
            RgbToBgrRow(s, d, static_cast<size_t>(w));
        } else {
            for (int x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = s[x];
        }
    }
    FLastSource = P.half_size ? TSource::HalfSize : TSource::FullSize;
}

}  // namespace lv
