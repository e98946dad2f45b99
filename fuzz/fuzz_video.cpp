// Video frames: any bytes as a video file either give a frame of the stream
// or fail, within the deadline, through our I/O callbacks, the frame count
// and seek arithmetic, and the frame converted into a bitmap.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "VideoFrames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Tiny inputs must not be able to ask for gigabytes.
    lv::TBitmap::SetPixelLimit(uint64_t(1) << 22);
    // The grabber reads a file: an anonymous one in memory.
    const int fd = memfd_create("fuzz_video", MFD_CLOEXEC);
    if (fd < 0) return 0;
    size_t done = 0;
    while (done < size) {
        const ssize_t w = write(fd, data + done, size - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (auto v = lv::TVideoStream::Open(path, std::chrono::milliseconds(1000))) {
        const int64_t len = v->Info().Length;
        for (int64_t frame : {int64_t(0), len / 2, len + 1}) {
            lv::TBitmap b;
            if (v->GetFrame(frame, b)) {
                // Every row was written: read the last pixel of the picture.
                volatile uint8_t last = b.ScanLine(b.Height() - 1)[b.Width() * 3 - 1];
                (void)last;
            }
        }
    }
    close(fd);
    return 0;
}
