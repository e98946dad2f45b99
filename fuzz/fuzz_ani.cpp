// Animated cursors and the icon directories inside them: any bytes give the
// first frame's pictures or nothing, and every picture decodes or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "IconImages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The same bytes as an icon directory of their own, then as a cursor.
    for (const auto& list : {lv::ReadIconDirectory(data, size), lv::ReadAniFirstFrame(data, size)}) {
        const int best = lv::BestIconEntry(list, 32);
        if (!list.empty() && (best < 0 || static_cast<size_t>(best) >= list.size())) std::abort();
        for (const auto& e : list) {
            const lv::TIconPixels px = lv::DecodeDibIcon(e.Data.data(), e.Data.size());
            if (!px.Empty() && px.Argb.size() != static_cast<size_t>(px.Width) * px.Height) std::abort();
        }
    }
    return 0;
}
