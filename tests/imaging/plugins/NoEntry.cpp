// A library that says it is a picture reader but exports none of the
// reading entry points: the host must leave it out.
#include <cstring>

#include "SPluginApi.h"

extern "C" {

SPI_EXPORT int32_t GetPluginInfo(int32_t InfoNo, char* Buf, int32_t BufLen) {
    const char* t = InfoNo == 0 ? "00IN" : InfoNo == 2 ? "*.ppm" : "";
    const size_t n = std::strlen(t);
    if (n == 0 || BufLen <= static_cast<int32_t>(n)) return 0;
    std::memcpy(Buf, t, n + 1);
    return static_cast<int32_t>(n);
}

}  // extern "C"
