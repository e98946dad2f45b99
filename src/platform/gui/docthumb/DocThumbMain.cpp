// lumvista-docthumb FILE WIDTH HEIGHT: renders a web page or mail into a
// WIDTH x HEIGHT picture and writes its rows (top-down, 3 bytes a pixel in
// blue-green-red order, no padding) to standard output. Exit status 0 on
// success; anything else, and any other amount of output, is a failure.
//
// The loader starts this as a separate process under a deadline, so a
// document that makes the renderer run for minutes, eat memory or crash
// costs the slideshow one picture and nothing else.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QGuiApplication>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DocRender.h"

namespace {

bool ParseDim(const char* S, int& V) {
    char* end = nullptr;
    const long v = std::strtol(S, &end, 10);
    if (!end || *end || v <= 0 || v > 4096) return false;
    V = static_cast<int>(v);
    return true;
}

bool WriteAll(const uint8_t* P, size_t N) {
    while (N) {
        const ssize_t w = write(STDOUT_FILENO, P, N);
        if (w < 0) return false;
        P += w;
        N -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Gone with the slideshow, and bounded in memory. Time is bounded in
    // processor seconds, so a busy machine does not cost a good document its
    // picture, while a document that keeps the renderer busy is stopped
    // after 3 seconds of work (the loader's wall-clock deadline is the
    // backstop for a helper that waits instead).
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    struct rlimit as {rlim_t(2) << 30, rlim_t(2) << 30};
    setrlimit(RLIMIT_AS, &as);
    struct rlimit cpu {3, 4};
    setrlimit(RLIMIT_CPU, &cpu);
    struct rlimit core {0, 0};
    setrlimit(RLIMIT_CORE, &core);

    int w = 0, h = 0;
    if (argc != 4 || !ParseDim(argv[2], w) || !ParseDim(argv[3], h)) return 2;
    // Drawing needs no window system.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication app(argc, argv);
    try {
        lv::TBitmap bitmap;
        bitmap.NewImage(w, h, lv::pf24bit);
        lv::RenderDocThumbnail(argv[1], bitmap);
        for (int y = 0; y < h; ++y)
            if (!WriteAll(bitmap.ScanLine(y), static_cast<size_t>(w) * 3)) return 1;
        return 0;
    } catch (...) {
        return 1;
    }
}
