// Local-memory handles: what a plug-in's blocks go through.
#include <gtest/gtest.h>

#include <cstring>

#include "LocalMem.h"

using namespace lv;

TEST(LocalMem, BlocksAreLockedUnlockedAndFreedByHandle) {
    const size_t before = LocalBlockCount();
    HLOCAL h = LocalAlloc(LMEM_ZEROINIT, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(LocalSize(h), 100u);
    auto* p = static_cast<uint8_t*>(LocalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[99], 0);
    std::memset(p, 7, 100);
    EXPECT_EQ(LocalLock(h), p);    // the same block, locked twice
    EXPECT_TRUE(LocalUnlock(h));   // still locked once
    EXPECT_FALSE(LocalUnlock(h));  // now unlocked
    EXPECT_FALSE(LocalUnlock(h));  // was not locked
    EXPECT_EQ(static_cast<uint8_t*>(LocalLock(h))[50], 7);
    EXPECT_EQ(LocalBlockCount(), before + 1);
    EXPECT_EQ(LocalFree(h), nullptr);  // locked blocks are freed too
    EXPECT_EQ(LocalBlockCount(), before);

    // A freed handle is dead for good, and a new block never takes it over.
    HLOCAL again = LocalAlloc(0, 100);
    EXPECT_NE(again, h);
    EXPECT_EQ(LocalLock(h), nullptr);
    EXPECT_EQ(LocalSize(h), 0u);
    EXPECT_EQ(LocalFree(h), h);
    LocalFree(again);
}

TEST(LocalMem, HandlesNobodyAllocatedAndImpossibleSizesFail) {
    for (uintptr_t v : {uintptr_t(0), uintptr_t(1), ~uintptr_t(0), uintptr_t(0x1234)}) {
        HLOCAL h = reinterpret_cast<HLOCAL>(v);
        EXPECT_EQ(LocalLock(h), nullptr);
        EXPECT_FALSE(LocalUnlock(h));
        EXPECT_EQ(LocalSize(h), 0u);
        EXPECT_EQ(LocalFree(h), h);
    }
    EXPECT_EQ(LocalAlloc(0, 0), nullptr);
    EXPECT_EQ(LocalAlloc(0, LocalMaxBlock + 1), nullptr);
    EXPECT_EQ(LocalAlloc(LMEM_ZEROINIT, SIZE_MAX), nullptr);
}
