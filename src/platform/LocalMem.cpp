/*
 * Memory blocks reached through numeric handles: LocalAlloc allocates the bytes and files them
 * under a fresh handle in one process-wide table, and the other calls look the handle up there.
 * Every call holds the table's mutex while it touches the map, so calls from several threads see
 * one consistent table. LocalLock hands out the block's address and counts the locks, and
 * LocalUnlock counts them down.
 */
#include "LocalMem.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace lv {

namespace {

struct TLocalBlock {
    std::unique_ptr<uint8_t[]> Data;
    size_t Size = 0;
    uint32_t Locks = 0;
};

struct TLocalTable {
    std::mutex Lock;
    std::unordered_map<uintptr_t, TLocalBlock> Blocks;
    // Handles count up from an odd start, so no handle is a small integer a
    // plug-in might return by mistake (0, 1, -1) and none is ever reused.
    uintptr_t Next = 0x10001;
};

TLocalTable& Table() {
    // A function-local static is built on first use, and C++11 makes that first construction
    // thread-safe.
    static TLocalTable t;
    return t;
}

uintptr_t Key(HLOCAL Mem) { return reinterpret_cast<uintptr_t>(Mem); }

}  // namespace

HLOCAL LocalAlloc(uint32_t Flags, size_t Bytes) {
    // Zero bytes or more than LocalMaxBlock give a null handle, with no allocation.
    if (Bytes == 0 || Bytes > LocalMaxBlock) return nullptr;
    TLocalBlock b;
    b.Data.reset(new (std::nothrow) uint8_t[Bytes]);
    if (!b.Data) return nullptr;
    if (Flags & LMEM_ZEROINIT) std::memset(b.Data.get(), 0, Bytes);
    b.Size = Bytes;
    TLocalTable& t = Table();
    std::lock_guard<std::mutex> g(t.Lock);
    const uintptr_t h = t.Next;
    // Stepping by 2 keeps every handle odd: 0x10001, 0x10003, 0x10005 and so on.
    t.Next += 2;
    t.Blocks.emplace(h, std::move(b));
    return reinterpret_cast<HLOCAL>(h);
}

void* LocalLock(HLOCAL Mem) {
    TLocalTable& t = Table();
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.Blocks.find(Key(Mem));
    if (it == t.Blocks.end()) return nullptr;
    ++it->second.Locks;
    return it->second.Data.get();
}

bool LocalUnlock(HLOCAL Mem) {
    TLocalTable& t = Table();
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.Blocks.find(Key(Mem));
    if (it == t.Blocks.end() || it->second.Locks == 0) return false;
    // True only while locks remain: after two locks, the first unlock gives true and the second
    // false.
    return --it->second.Locks > 0;
}

HLOCAL LocalFree(HLOCAL Mem) {
    TLocalBlock gone;  // released after the table lock is let go
    TLocalTable& t = Table();
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.Blocks.find(Key(Mem));
    // An unknown handle comes back unchanged, while success gives null.
    if (it == t.Blocks.end()) return Mem;
    gone = std::move(it->second);
    t.Blocks.erase(it);
    return nullptr;
}

size_t LocalSize(HLOCAL Mem) {
    TLocalTable& t = Table();
    std::lock_guard<std::mutex> g(t.Lock);
    auto it = t.Blocks.find(Key(Mem));
    return it == t.Blocks.end() ? 0 : it->second.Size;
}

size_t LocalBlockCount() {
    TLocalTable& t = Table();
    std::lock_guard<std::mutex> g(t.Lock);
    return t.Blocks.size();
}

}  // namespace lv
