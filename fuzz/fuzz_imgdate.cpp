// The date a picture was taken: any bytes give a valid date or nothing, the
// same whether the bytes are in memory or walked in a file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ImgDate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::optional<lv::TDateTaken> d = lv::ExifDateTakenOf(data, size);
    if (d && (d->Year < 1 || d->Year > 9999 || d->Month < 1 || d->Month > 12 || d->Day < 1 || d->Day > 31 ||
              d->Hour > 23 || d->Minute > 59 || d->Second > 59))
        std::abort();
    if (d && lv::FormatDateTaken(*d).size() != 19) std::abort();
    // The same bytes as a file: one in memory the kernel holds, rewritten
    // each run.
    static const int fd = memfd_create("imgdate", 0);
    if (fd >= 0 && ftruncate(fd, 0) == 0 && (size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size))) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        if (lv::ExifDateTakenOfFile(path) != d) std::abort();
    }
    return 0;
}
