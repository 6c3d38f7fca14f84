/*
 * Tests two allocators that live in global state. The hunk hands out memory by moving a mark
 * forward in 16-byte steps and turns to the heap when a request does not fit. The temp allocator
 * lends buffers from a fixed set of slots and keeps each buffer for the next loan. Because that
 * state outlives a test, the hunk test has to be the first user of the hunk in its process, and
 * the temp tests mark all slots as free afterwards.
 */
#include <gtest/gtest.h>
#include <stdint.h>

#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_hunk.h"
#include "utilities/mem_temp.h"

namespace {

TEST(Hunk, BumpsIn16ByteStepsAndOverflowsToTheHeap) {
    // 64 bytes make four steps. The mark goes to 16, then 32, stays there for the request that
    // does not fit, and ends at 64.
    Hunk_Init(64);
    char *a = (char *)Hunk_Alloc(1);
    char *b = (char *)Hunk_Alloc(1);
    EXPECT_EQ(b - a, 16);
    EXPECT_EQ((uintptr_t)a % 16, 0u);
    EXPECT_EQ(hunk->used, 32);
    char *big = (char *)Hunk_Alloc(100);  // does not fit: from the heap
    EXPECT_EQ((uintptr_t)big % 16, 0u);
    EXPECT_EQ(hunk->used, 32);
    EXPECT_EQ(hunk->count, 2);
    // 20 bytes round up to 32, which is exactly what is left.
    char *c = (char *)Hunk_Alloc(20);  // still fits
    EXPECT_EQ(c - a, 32);
    EXPECT_EQ(hunk->used, 64);
    // Writes the last byte of the overflow block to show that its full length is usable.
    big[99] = 1;
    ReportCatcher catcher;
    // The larger size makes no difference: pointers into the hunk are already out, so it may not
    // be replaced.
    Hunk_Init(128);  // used: refused
    EXPECT_EQ(catcher.Take(), std::vector<std::string>{"Hunk_Init: Can't reinitialize hunk after it has been used"});
}

struct TempTest : ::testing::Test {
    // Only the loans are cleared. The buffers stay with their slots, so a later test can meet
    // slots that already own memory.
    void TearDown() override {
        for (temp_slot_t &slot : temp_slots) {
            slot.in_use = 0;
        }
    }
};

TEST_F(TempTest, BuffersGrowToPowersOfTwoAndAreReused) {
    void *p = Temp_Alloc(__FILE__, __LINE__, 100);
    ASSERT_NE(p, nullptr);
    int slot = 0;
    // Finds the slot by its buffer, as the position depends on which slots earlier tests have
    // used.
    while (temp_slots[slot].buffer != p) {
        slot++;
    }
    EXPECT_EQ(temp_slots[slot].capacity, 128);
    locked_Free(__FILE__, __LINE__, p);
    // 50 bytes fit in the 128-byte buffer from before, which is lent again without being shrunk.
    void *q = Temp_Alloc(__FILE__, __LINE__, 50);
    EXPECT_EQ(q, p);
    EXPECT_EQ(temp_slots[slot].capacity, 128);
    locked_Free(__FILE__, __LINE__, q);
}

TEST_F(TempTest, SeventeenthLoanIsABugAndDoubleFreeIsReported) {
    ReportCatcher catcher;
    void *held[16];
    for (void *&p : held) {
        p = Temp_Alloc(__FILE__, __LINE__, 8);
        ASSERT_NE(p, nullptr);
    }
    EXPECT_EQ(Temp_Alloc(__FILE__, __LINE__, 8), nullptr);
    EXPECT_EQ(catcher.Take(), std::vector<std::string>{"Found a bug at mem_temp @ 59"});
    locked_Free("owner.cpp", 3, held[0]);
    // The pointer still belongs to a slot, but that slot is not lent out, hence "twice". The
    // address of x below belongs to no slot and gets the other message.
    locked_Free("owner.cpp", 4, held[0]);
    int x;
    locked_Free("owner.cpp", 5, &x);
    auto reports = catcher.Take();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "locked_Free(owner.cpp:4): Freeing pointer twice");
    EXPECT_EQ(reports[1], "locked_Free(owner.cpp:5): Couldn't find pointer");
    // Starts at 1, since the first loan was already given back above.
    for (int i = 1; i < 16; i++) {
        locked_Free(__FILE__, __LINE__, held[i]);
    }
}

// Zero-byte loans on fresh slots lend nothing and must not use the slots up.
TEST_F(TempTest, ZeroByteRequestDoesNotTakeAFreshSlot) {
    ReportCatcher catcher;
    temp_slot_t &last = temp_slots[TEMP_SLOTS - 1];
    Heap_LockedFree(last.buffer);  // make sure one slot has never lent anything
    last.buffer = nullptr;
    last.capacity = 0;
    int fresh = 0;
    for (temp_slot_t &slot : temp_slots) {
        if (slot.buffer) {
            // With every slot that owns a buffer marked as lent, the next request can only land on
            // one without a buffer.
            slot.in_use = 1;  // lent out: the next loan meets a fresh slot
        } else {
            fresh++;
        }
    }
    ASSERT_GT(fresh, 0);
    // 40 requests are more than the 16 loans that can be open at once, so they would run out of
    // slots if each kept one.
    for (int i = 0; i < 40; i++) {
        void *p = Temp_Alloc(__FILE__, __LINE__, 0);
        EXPECT_EQ(p, nullptr);
        // Returning the null pointer must be accepted silently; the empty report list at the end
        // checks it.
        locked_Free(__FILE__, __LINE__, p);
    }
    void *p = Temp_Alloc(__FILE__, __LINE__, 1);
    EXPECT_NE(p, nullptr);
    locked_Free(__FILE__, __LINE__, p);
    EXPECT_TRUE(catcher.Take().empty());
}

}  // namespace
