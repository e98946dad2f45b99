// The jxl picture class (TJxlImage) on any bytes.
#include "ModernHarness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return RunModernHarness<lv::TJxlImage>(data, size);
}
