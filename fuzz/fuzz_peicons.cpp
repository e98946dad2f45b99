// Icon resources of PE programs: any bytes give some icons or none, in
// bounded time, and every picture decodes or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "IconImages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const lv::TPeIcons pe(data, size);
    const int n = pe.Count();
    if (n < 0) std::abort();
    for (int i : {0, 1, n - 1, n, -1, -2, -100}) {
        for (const auto& e : pe.Icon(i)) {
            if (e.Data.size() > lv::IconMaxBytes || e.Data.size() > size) std::abort();
            const lv::TIconPixels px = lv::DecodeDibIcon(e.Data.data(), e.Data.size());
            if (!px.Empty() && px.Argb.size() != static_cast<size_t>(px.Width) * px.Height) std::abort();
        }
    }
    return 0;
}
