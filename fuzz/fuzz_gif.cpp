// libFuzzer harness of the GIF reader: load, build the picture bitmap and
// every frame's bitmap and mask, draw. A small pixel limit keeps tiny inputs
// from asking for gigabytes.
#include <cstddef>
#include <cstdint>

#include "GIFImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    static const bool limited = [] {
        lv::TBitmap::SetPixelLimit(1 << 22);
        return true;
    }();
    (void)limited;
    lv::TReadOnlyMemoryStream s(Data, static_cast<int64_t>(Size));
    lv::TGIFImage img;
    int warnings = 0;
    img.OnWarning = [&](lv::TObject*, lv::TGIFSeverity, const std::string&) { ++warnings; };
    try {
        img.LoadFromStream(s);
    } catch (const lv::Exception&) {
        // A broken file raises; what was read so far must still be usable.
    }
    try {
        lv::TBitmap b;
        b.Assign(&img);
        for (int i = 0; i < img.Images().Count() && i < 4; ++i) {
            lv::TGIFSubImage* f = img.Images()[i];
            if (f->Empty()) continue;
            (void)f->Bitmap();
            (void)f->Mask();
        }
        if (!img.Empty() && img.Width() <= 512 && img.Height() <= 512) {
            lv::TBitmap c;
            c.NewImage(64, 48, lv::pf24bit);
            img.Draw(c.Canvas(), lv::Rect(0, 0, 64, 48));
        }
    } catch (const lv::Exception&) {
    }
    return 0;
}
