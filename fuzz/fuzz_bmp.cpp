// .bmp reader: any bytes either load or raise one of the framework's errors.
#include <cstddef>
#include <cstdint>

#include "Graphics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Tiny inputs must not be able to ask for gigabytes.
    lv::TBitmap::SetPixelLimit(uint64_t(1) << 22);
    lv::TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
    lv::TBitmap bmp;
    try {
        bmp.LoadFromStream(s);
        // Touch what was decoded, as a painter would.
        if (!bmp.Empty()) {
            volatile lv::TColor c = bmp.GetPixel(bmp.Width() - 1, bmp.Height() - 1);
            (void)c;
        }
    } catch (const lv::Exception&) {
    }
    return 0;
}
