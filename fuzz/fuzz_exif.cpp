// The recorded orientation and the camera's thumbnail: any bytes give an orientation from 1 to 8 (a JPEG,
// PNG or WebP file with Exif, or anything else), the same whether the bytes
// are in memory or walked in a file, and turning a small picture of any
// pixel format from it puts every pixel where its definition says.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ImgOrient.h"
#include "jpeg.h"
#include "OrientFixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lv::TBitmap::SetPixelLimit(uint64_t(1) << 16);
    const lv::TExifOrientation o = lv::ExifOrientationOf(data, size);
    if (o < lv::eoNormal || o > lv::eoRotate270) std::abort();
    // The camera's thumbnail: a JPEG stream cut from within the bytes, or
    // nothing; decoding it fails cleanly or gives a picture.
    const std::vector<uint8_t> thumb = lv::ExifThumbnailOf(data, size);
    if (!thumb.empty()) {
        if (thumb.size() > size || thumb[0] != 0xFF || thumb[1] != 0xD8) std::abort();
        try {
            lv::TReadOnlyMemoryStream s(thumb.data(), static_cast<int64_t>(thumb.size()));
            lv::TJPEGImage j;
            j.LoadFromStream(s);
            lv::TBitmap b;
            b.Assign(&j);
        } catch (const lv::Exception&) {
        }
    }
    // The same bytes as a file: one in memory the kernel holds, rewritten
    // each run.
    static const int fd = memfd_create("exif", 0);
    if (fd >= 0 && ftruncate(fd, 0) == 0 && (size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size))) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        if (lv::ExifOrientationOfFile(path) != o) std::abort();
    }

    // A picture made of the input's last bytes: size, format, pixels.
    if (size < 3) return 0;
    const uint8_t* p = data + size - 3;
    static const lv::TPixelFormat kFormats[] = {lv::pf1bit, lv::pf4bit, lv::pf8bit, lv::pf16bit, lv::pf24bit, lv::pf32bit};
    const int w = 1 + p[0] % 23, h = 1 + p[1] % 17;
    lv::TBitmap src;
    src.NewImage(w, h, kFormats[p[2] % 6]);
    if (src.BitsPerPixel() <= 8) {
        std::vector<lv::TRGBQuad> colors(size_t(1) << src.BitsPerPixel());
        for (size_t i = 0; i < colors.size(); ++i) colors[i] = lv::TRGBQuad{uint8_t(i), uint8_t(i * 3), uint8_t(i * 7), 0};
        src.SetColors(colors);
    }
    for (int y = 0; y < h; ++y) {
        uint8_t* row = src.ScanLine(y);
        for (int64_t x = 0; x < src.RowBytes(); ++x) row[x] = data[(static_cast<size_t>(y) * 31 + x) % size];
    }
    lv::TBitmap turned;
    turned.Assign(&src);
    lv::OrientBitmap(turned, o);
    const bool swap = lv::SwapsSides(o);
    if (turned.Width() != (swap ? h : w) || turned.Height() != (swap ? w : h)) std::abort();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int ux = 0, uy = 0;
            lvtest::UprightPosition(o, w, h, x, y, ux, uy);
            if (turned.GetPixel(ux, uy) != src.GetPixel(x, y)) std::abort();
        }
    return 0;
}
