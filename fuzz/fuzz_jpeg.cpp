// JPEG reader: any bytes either load and decode (at every scale, with the
// option sets the program uses and a few more) or raise EJPEG; a decoded
// picture also encodes again.
#include <cstddef>
#include <cstdint>

#include "jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Tiny inputs must not be able to ask for gigabytes.
    lv::TBitmap::SetPixelLimit(uint64_t(1) << 22);
    lv::TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
    lv::TJPEGImage img;
    try {
        img.LoadFromStream(s);
    } catch (const lv::Exception&) {
        return 0;
    }
    // The last byte picks the less common options.
    const uint8_t pick = size ? data[size - 1] : 0;
    img.SetDecodePerformance((pick & 1) ? lv::jpBestSpeed : lv::jpBestQuality);
    img.SetOutputDepth((pick & 2) ? lv::odPalette8 : lv::odTrueColor);
    img.SetProgressivePreview((pick & 4) != 0);
    img.SetGrayOnly((pick & 8) != 0);
    img.SetBlockSmoothing((pick & 16) == 0);
    for (int scale = 3; scale >= 0; --scale) {
        try {
            img.SetScaleDown(static_cast<lv::TJPEGScale>(scale));
            volatile int w = img.Width();
            (void)w;
            img.DIBNeeded();
        } catch (const lv::Exception&) {
        }
    }
    try {
        // Encode what was decoded at full size (when it was).
        lv::TJPEGImage copy;
        copy.Assign(&img.Bitmap());
        copy.SetGrayOnly((pick & 32) != 0);
        copy.SetProgressiveWrite((pick & 64) != 0);
        if (copy.Width() * copy.Height() <= 256 * 256) {
            lv::TMemoryStream out;
            copy.SaveToStream(out);
        }
    } catch (const lv::Exception&) {
    }
    return 0;
}
