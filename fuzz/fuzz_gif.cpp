// libFuzzer harness of the GIF reader: load, build the picture bitmap and
// every frame's bitmap and mask, draw. A small pixel limit keeps tiny inputs
// from asking for gigabytes. The slideshow's way (frame 0 kept alone, and
// composed over white) must agree with the full load wherever that loads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "GIFImage.h"
#include "OverWhite.h"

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
    std::string error;
    bool loaded = false, tooLarge = false;
    try {
        img.LoadFromStream(s);
        loaded = true;
    } catch (const lv::EOutOfResources& e) {
        tooLarge = true;
        error = e.Message();
    } catch (const lv::Exception& e) {
        // A broken file raises; what was read so far must still be usable.
        error = e.Message();
    }

    lv::TReadOnlyMemoryStream s1(Data, static_cast<int64_t>(Size));
    lv::TGIFImage first;
    first.FirstFrameOnly = true;
    std::string firstError;
    bool firstLoaded = false;
    try {
        first.LoadFromStream(s1);
        firstLoaded = true;
    } catch (const lv::Exception& e) {
        firstError = e.Message();
    }
    // Keeping fewer pixels can only avoid the pixel limit: every other
    // outcome is the full load's.
    if (!tooLarge) {
        if (loaded != firstLoaded || error != firstError) std::abort();
        if (first.Images().Count() != img.Images().Count()) std::abort();
        if (img.Images().Count() > 0) {
            const lv::TGIFSubImage& a = *img.Images()[0];
            const lv::TGIFSubImage& b = *first.Images()[0];
            if (a.DataSize() != b.DataSize() || (a.Data() == nullptr) != (b.Data() == nullptr)) std::abort();
            if (a.Data() && std::memcmp(a.Data(), b.Data(), static_cast<size_t>(a.DataSize())) != 0) std::abort();
        }
    }
    try {
        lv::TBitmap shown;
        lv::AssignOverWhite(shown, first);
        if (!shown.Empty() && (shown.Width() != first.Width() || shown.Height() != first.Height())) std::abort();
    } catch (const lv::Exception&) {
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
