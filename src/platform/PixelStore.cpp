/*
 * Pools freed pixel blocks of 1 MiB or more, holding at most four of them and at most 768 MiB in
 * all, and hands them out again. Take serves a request from the pool only when a block of N to 2N
 * bytes is there, and otherwise calls malloc. Give keeps a large block after evicting the oldest
 * ones to stay within both limits, and frees anything else. One mutex guards the list and its byte
 * total.
 */
#include "PixelStore.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "SysUtils.h"

namespace lv {

namespace {

constexpr size_t kPoolMinBlock = size_t(1) << 20;   // smaller blocks go straight to malloc
constexpr size_t kPoolMaxBlocks = 4;
constexpr size_t kPoolMaxBytes = size_t(768) << 20;

class TBlockPool {
public:
    ~TBlockPool() {
        for (auto& b : FBlocks) std::free(b.Data);
    }
    // Returns a block of at least N bytes and its capacity.
    TPooledBlock Take(size_t n) {
        if (n >= kPoolMinBlock) {
            std::lock_guard<std::mutex> lock(FMutex);
            // Best fit among blocks no more than twice as large as asked.
            size_t best = FBlocks.size();
            for (size_t i = 0; i < FBlocks.size(); ++i) {
                size_t c = FBlocks[i].Capacity;
                // Example: asking for 3 MiB with blocks of 4, 7 and 3.5 MiB pooled picks 3.5 MiB;
                // the 7 MiB block is over twice the request.
                if (c >= n && c / 2 <= n && (best == FBlocks.size() || c < FBlocks[best].Capacity)) best = i;
            }
            if (best != FBlocks.size()) {
                TPooledBlock b = FBlocks[best];
                FBlocks.erase(FBlocks.begin() + static_cast<ptrdiff_t>(best));
                FBytes -= b.Capacity;
                return b;
            }
        }
        // A request for zero bytes asks malloc for one, so a null result always means failure.
        void* p = std::malloc(n ? n : 1);
        if (!p) throw EOutOfResources(msg::BitmapTooLarge);
        return {static_cast<uint8_t*>(p), n};
    }
    void Give(TPooledBlock b) {
        if (b.Capacity >= kPoolMinBlock && b.Capacity <= kPoolMaxBytes) {
            std::lock_guard<std::mutex> lock(FMutex);
            while (!FBlocks.empty() && (FBlocks.size() >= kPoolMaxBlocks || FBytes + b.Capacity > kPoolMaxBytes)) {
                std::free(FBlocks.front().Data);  // the oldest goes
                FBytes -= FBlocks.front().Capacity;
                FBlocks.erase(FBlocks.begin());
            }
            FBlocks.push_back(b);
            FBytes += b.Capacity;
            return;
        }
        std::free(b.Data);
    }

private:
    std::mutex FMutex;
    std::vector<TPooledBlock> FBlocks;
    size_t FBytes = 0;
};

TBlockPool& Pool() {
    static TBlockPool pool;
    return pool;
}

}  // namespace

TPooledBlock TakePixelBlock(size_t N) { return Pool().Take(N); }
void GivePixelBlock(TPooledBlock Block) { Pool().Give(Block); }

}  // namespace lv
