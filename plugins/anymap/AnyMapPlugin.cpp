// The exports of the any-map plug-in: the example for plug-in authors of
// what a picture reader for Lumvista exports and how it hands its picture
// back (see SPluginApi.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "AnyMap.h"

namespace {

SPI_MEMORY Memory{};
bool HaveMemory = false;

int32_t CopyInfo(const char* Text, char* Buf, int32_t BufLen) {
    if (!Buf || BufLen <= 0) return 0;
    const size_t n = std::min(std::strlen(Text), static_cast<size_t>(BufLen - 1));
    std::memcpy(Buf, Text, n);
    Buf[n] = '\0';
    return static_cast<int32_t>(n);
}

int32_t Read(const char* Buf, intptr_t Len, uint32_t Flag, SPI_HLOCAL* Info, SPI_HLOCAL* Bits,
             SPI_PROGRESS Progress, intptr_t Data, bool Preview) {
    if (!HaveMemory) return SPI_NO_MEMORY;
    if (!Buf || !Info || !Bits || Len < 0) return SPI_INTERNAL_ERROR;
    *Info = nullptr;
    *Bits = nullptr;
    switch (Flag & SPI_INPUT_MASK) {
        case SPI_INPUT_MEMORY: {
            anymap::TByteSource src(reinterpret_cast<const uint8_t*>(Buf), static_cast<size_t>(Len));
            return anymap::ReadPicture(src, Preview, Memory, Info, Bits, Progress, Data);
        }
        case SPI_INPUT_FILE: {
            // Not blocking: a fifo or a device named like a picture must not
            // hang the show; only regular files are read.
            const int fd = ::open(Buf, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) return SPI_READ_ERROR;
            struct stat st;
            int32_t r = SPI_READ_ERROR;
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Len <= st.st_size &&
                ::lseek(fd, static_cast<off_t>(Len), SEEK_SET) == static_cast<off_t>(Len)) {
                anymap::TByteSource src(fd, static_cast<uint64_t>(st.st_size - Len));
                r = anymap::ReadPicture(src, Preview, Memory, Info, Bits, Progress, Data);
            }
            ::close(fd);
            return r;
        }
        default: return SPI_NOT_IMPLEMENTED;
    }
}

}  // namespace

extern "C" {

SPI_EXPORT void SetLocalMemory(const SPI_MEMORY* M) {
    if (!M || M->Size < sizeof(SPI_MEMORY) || !M->LocalAlloc || !M->LocalLock || !M->LocalUnlock || !M->LocalFree)
        return;
    Memory = *M;
    HaveMemory = true;
}

SPI_EXPORT int32_t GetPluginInfo(int32_t InfoNo, char* Buf, int32_t BufLen) {
    switch (InfoNo) {
        case 0: return CopyInfo(SPI_VERSION_IMAGE_READER, Buf, BufLen);
        case 1: return CopyInfo("Lumvista any-map reader 1.0", Buf, BufLen);
        case 2: return CopyInfo("*.ppm;*.pgm;*.pbm;*.pnm", Buf, BufLen);
        case 3: return CopyInfo("Portable any-map (PPM, PGM, PBM)", Buf, BufLen);
        default: return 0;
    }
}

SPI_EXPORT int32_t IsSupported(const char* FileName, const void* Head) {
    (void)FileName;  // the head tells; the host has matched the extension
    return anymap::LooksLikePnm(static_cast<const uint8_t*>(Head), SPI_HEAD_SIZE) ? 1 : 0;
}

SPI_EXPORT int32_t GetPicture(const char* Buf, intptr_t Len, uint32_t Flag, SPI_HLOCAL* Info, SPI_HLOCAL* Bits,
                              SPI_PROGRESS Progress, intptr_t Data) {
    return Read(Buf, Len, Flag, Info, Bits, Progress, Data, false);
}

// Half the size of the picture, each pixel the average of a 2 x 2 block.
SPI_EXPORT int32_t GetPreview(const char* Buf, intptr_t Len, uint32_t Flag, SPI_HLOCAL* Info, SPI_HLOCAL* Bits,
                              SPI_PROGRESS Progress, intptr_t Data) {
    return Read(Buf, Len, Flag, Info, Bits, Progress, Data, true);
}

}  // extern "C"
