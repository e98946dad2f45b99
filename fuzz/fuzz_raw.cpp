// libFuzzer harness of the camera raw reader. Inputs of even length ask for
// the whole picture, odd ones for a small box, so both the preview and the
// sensor-data roads (full and half size) are walked.
#include "ModernHarness.h"
#include "RawImage.h"

namespace {
class TBoxedRaw : public lv::TRawImage {
public:
    TBoxedRaw() { SetTarget(BoxW, BoxH); }
    static inline int BoxW = 0, BoxH = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    TBoxedRaw::BoxW = Size & 1 ? 24 : 0;
    TBoxedRaw::BoxH = Size & 1 ? 16 : 0;
    return RunModernHarness<TBoxedRaw>(Data, Size);
}
