// The any-map plug-in's reader: any bytes either give two blocks whose
// header matches their sizes, or a failure code with no block left behind.
// Both the full read and the half-size preview run on every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "AnyMap.h"
#include "LocalMem.h"

namespace {

SPI_HLOCAL Alloc(uint32_t Flags, size_t Bytes) { return lv::LocalAlloc(Flags, Bytes); }
void* Lock(SPI_HLOCAL Mem) { return lv::LocalLock(Mem); }
int32_t Unlock(SPI_HLOCAL Mem) { return lv::LocalUnlock(Mem) ? 1 : 0; }
SPI_HLOCAL Free(SPI_HLOCAL Mem) { return lv::LocalFree(Mem); }
const SPI_MEMORY Memory{sizeof(SPI_MEMORY), Alloc, Lock, Unlock, Free};

uint32_t U32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t before = lv::LocalBlockCount();
    for (bool preview : {false, true}) {
        anymap::TByteSource src(data, size);
        SPI_HLOCAL info = nullptr, bits = nullptr;
        const int r = anymap::ReadPicture(src, preview, Memory, &info, &bits, nullptr, 0);
        if (r != SPI_OK) {
            if (info || bits || lv::LocalBlockCount() != before) std::abort();
            continue;
        }
        const auto* h = static_cast<const uint8_t*>(lv::LocalLock(info));
        const auto* p = static_cast<const uint8_t*>(lv::LocalLock(bits));
        if (!h || !p) std::abort();
        const uint64_t w = U32(h + 4), hh = U32(h + 8), bpp = h[14] | (h[15] << 8), colors = U32(h + 32);
        const uint64_t row = (w * bpp + 31) / 32 * 4;
        if (w == 0 || hh == 0 || row * hh != lv::LocalSize(bits) || 40 + colors * 4 != lv::LocalSize(info))
            std::abort();
        // Read every pixel byte, as the host's copy would.
        uint8_t sum = 0;
        for (size_t i = 0; i < lv::LocalSize(bits); ++i) sum = static_cast<uint8_t>(sum + p[i]);
        volatile uint8_t keep = sum;
        (void)keep;
        lv::LocalUnlock(info);
        lv::LocalUnlock(bits);
        lv::LocalFree(info);
        lv::LocalFree(bits);
    }
    return 0;
}
