// What the benchmark programs share: the clock they read, the median they
// quote, and the photo-like picture they make their inputs from.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace benchutil {

// CPU time of this thread (page faults included): the machine is shared, and
// wall-clock time would mostly measure the neighbours.
inline double NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline std::vector<uint8_t> ReadAll(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Smooth shading, edges and a little noise, as a photo has.
inline void WritePhotoPpm(const std::string& Path, int W, int H) {
    std::vector<uint8_t> px(static_cast<size_t>(W) * H * 3);
    uint32_t rng = 7;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            rng = rng * 1664525u + 1013904223u;
            const double n = static_cast<double>((rng >> 27) & 7) - 4;
            const double a = std::sin(x * 0.004) + 0.4 * std::sin(x * 0.03), b = std::cos(y * 0.005);
            double r = 120 + 60 * a + 30 * b + n, g = 110 + 50 * b - 20 * a * b + n, bl = 100 + 50 * a * b + n;
            if (((x / 90) + (y / 70)) % 7 == 0) bl += 50;
            uint8_t* p = &px[(static_cast<size_t>(y) * W + x) * 3];
            p[0] = static_cast<uint8_t>(std::clamp(r, 0.0, 255.0));
            p[1] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
            p[2] = static_cast<uint8_t>(std::clamp(bl, 0.0, 255.0));
        }
    std::ofstream f(Path, std::ios::binary);
    f << "P6\n" << W << " " << H << "\n255\n";
    f.write(reinterpret_cast<const char*>(px.data()), static_cast<std::streamsize>(px.size()));
}

}  // namespace benchutil
