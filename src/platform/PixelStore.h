// The pixel memory of bitmaps. Large blocks are kept in a small pool when
// freed: a slideshow decodes picture after picture of the same size, and
// handing the last freed block back saves faulting in fresh pages for each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "GraphTypes.h"

namespace lv {

struct TPooledBlock {
    uint8_t* Data;
    size_t Capacity;
};

// A block of at least N bytes (from the pool when one fits); raises
// EOutOfResources when memory runs out.
TPooledBlock TakePixelBlock(size_t N);
// Hands a block back: large ones go to the pool, the rest are freed.
void GivePixelBlock(TPooledBlock Block);

// Bytes every pixel block has past its last row. Vector row writers (FFmpeg's
// scaler among them) may store a few bytes past the end of a row; within the
// picture the next row overwrites them, past the last row they land here
// instead of on the heap.
inline constexpr size_t PixelTailSlack = 64;

// The pixels of one or more bitmaps: a bitmap's copy shares them until one
// side writes.
class TPixelStore {
public:
    explicit TPixelStore(size_t n, TPixelInit init) : FBlock(TakePixelBlock(n + PixelTailSlack)), FSize(n) {
        if (init == TPixelInit::Zeroed) std::memset(FBlock.Data, 0, n);
    }
    ~TPixelStore() { GivePixelBlock(FBlock); }
    TPixelStore(const TPixelStore&) = delete;
    TPixelStore& operator=(const TPixelStore&) = delete;
    uint8_t* Data() const { return FBlock.Data; }
    size_t Size() const { return FSize; }

private:
    TPooledBlock FBlock;
    size_t FSize;
};

}  // namespace lv
