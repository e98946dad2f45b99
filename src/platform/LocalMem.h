// Local-memory blocks: the movable memory handles that picture plug-ins hand
// back to their host. A handle is an opaque number of our own, never an
// address, so a plug-in that returns a stale or made-up handle is caught by
// the lookup instead of corrupting memory: every call on an unknown handle
// fails, and a freed handle is never given out again.
//
// Blocks live in one table for the whole process (a plug-in library may be
// shared by several hosts); the calls may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lv {

using HLOCAL = void*;

inline constexpr uint32_t LMEM_FIXED = 0x0000;
inline constexpr uint32_t LMEM_MOVEABLE = 0x0002;
inline constexpr uint32_t LMEM_ZEROINIT = 0x0040;

// The largest block handed out: big enough for the pixels of the largest
// bitmap (TBitmap's default pixel limit at 32 bits a pixel), small enough
// that a plug-in with a runaway size cannot take the machine's memory.
inline constexpr size_t LocalMaxBlock = (size_t(1) << 30) + (size_t(1) << 20);

// A new block of BYTES (zeroed with LMEM_ZEROINIT); nullptr when BYTES is 0,
// above LocalMaxBlock, or memory runs out.
HLOCAL LocalAlloc(uint32_t Flags, size_t Bytes);
// Address of the block's first byte, and one more lock; nullptr for an
// unknown handle.
void* LocalLock(HLOCAL Mem);
// One lock fewer; true while the block is still locked. False for an unknown
// handle or one that was not locked.
bool LocalUnlock(HLOCAL Mem);
// Frees the block (locked or not). nullptr when done; the handle itself when
// it was unknown.
HLOCAL LocalFree(HLOCAL Mem);
// Size of the block in bytes; 0 for an unknown handle.
size_t LocalSize(HLOCAL Mem);
// Number of blocks alive (for tests that look for leaks).
size_t LocalBlockCount();

}  // namespace lv
