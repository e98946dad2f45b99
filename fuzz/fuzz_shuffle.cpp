// The shuffled round as read back from the settings file: any text either
// takes the stored round up or starts a new one, and the order is always a
// round of the playlist (every entry once), whatever the file said.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Shuffle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // The first two bytes: the playlist's count (small, so each run is quick).
    const uint32_t count = (uint32_t(data[0]) << 8 | data[1]) % 2000;
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 2; i < size; ++i) {
        if (data[i] == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(data[i]);
        }
    }
    lines.push_back(line);
    lv::TShuffle shuffle(7);
    // The hash the stored lines give, if any, so stored rounds are taken up.
    uint64_t hash = 0x0123456789abcdefull;
    shuffle.LoadLines(lines, count, hash);
    if (shuffle.Count() != count) std::abort();
    std::vector<uint8_t> seen(count, 0);
    for (uint32_t e : shuffle.Order()) {
        if (e >= count || seen[e]) std::abort();
        seen[e] = 1;
    }
    for (uint32_t i = 0; i < count + 3; ++i) {
        const auto e = shuffle.Next(count);
        if (count == 0 ? e.has_value() : (!e || *e >= count)) std::abort();
    }
    if (shuffle.Previous() && count == 0) std::abort();
    return 0;
}
