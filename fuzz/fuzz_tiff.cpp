// libFuzzer harness of the TIFF reader: any bytes load into an upright
// picture within the bitmap limit or raise the reader's own error.
#include "ModernHarness.h"
#include "TIFFImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
    return RunModernHarness<lv::TTIFFImage>(Data, Size);
}
