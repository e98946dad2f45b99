// The avif picture class (TAvifImage) on any bytes.
#include "ModernHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunModernHarness<lv::TAvifImage>(data, size);
}
