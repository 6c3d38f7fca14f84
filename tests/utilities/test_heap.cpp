/*
 * Tests the debugging heap, whose blocks carry a header in front of the data and a fence value
 * behind it. The tests step back from a data pointer to inspect or damage the header, then compare
 * the text that a ReportCatcher collected. Heap_Report is called with heap_lock held and returns
 * text in a heap block that the caller frees after unlocking. Many tests leave blocks for
 * Heap_Destroy to release together with their heap. The later tests move blocks between threads
 * and heaps and check that counts, totals and walking order still hold.
 */
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_env.h"
#include "utilities/mem_heap.h"

namespace {

// Takes the file and line from the caller, so a test can pick the name it expects to see in a
// report.
void *Alloc(mem_heap_t *heap, const char *file, int line, int64_t size) {
    return Heap_LockedMalloc(heap, file, line, size);
}

int64_t LiveBlocks(mem_heap_t *heap) {
    // Starting at -1 keeps a count that was not filled in from passing as an empty heap.
    int64_t blocks = -1, bytes = -1;
    Heap_Count(heap, &blocks, &bytes);
    return blocks;
}

TEST(Heap, BlocksAreAlignedFencedAndCarryTheirOwner) {
    mem_heap_t *heap = Heap_New();
    // The sizes lie on both sides of the 16-byte alignment step and include 0, which still gives a
    // usable pointer.
    for (int64_t size : {0, 1, 3, 15, 16, 17, 1000, 65536}) {
        char *p = (char *)Alloc(heap, "/src/owner.cpp", 42, size);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ((uintptr_t)p % 16, 0u) << size;
        // The header ends exactly where the data begins, so one header back from the data pointer
        // is its start.
        mem_block_t *b = (mem_block_t *)p - 1;
        EXPECT_EQ(b->magic, HEAP_BLOCK_MAGIC);
        EXPECT_EQ(b->fence, HEAP_BLOCK_FENCE);
        EXPECT_EQ(b->size, size);
        EXPECT_EQ(b->line, 42);
        EXPECT_EQ(b->heap_id, heap->id);
        // Copied out, because behind an odd size such as 3 the fence is not aligned for a direct
        // 4-byte read.
        int32_t trail;
        memcpy(&trail, p + size, 4);  // size 0: the fence sits at the data address
        EXPECT_EQ(trail, HEAP_TRAIL_FENCE);
        // Fills every byte the caller owns; the check after the loop then shows that neither fence
        // lies inside that range.
        memset(p, 0xAB, (size_t)size);
    }
    ReportCatcher catcher;
    Sanity(heap);
    EXPECT_TRUE(catcher.Take().empty());
    Heap_Destroy(heap);
}

TEST(Heap, FirstHeapIdsAndSerialsCountUp) {
    mem_heap_t *a = Heap_New();
    mem_heap_t *b = Heap_New();
    // Ids come from a counter shared by all heaps, so this holds as long as nothing makes a heap
    // between the two calls.
    EXPECT_EQ(b->id, a->id + 1);
    void *p = Alloc(b, __FILE__, __LINE__, 8);
    void *q = Alloc(b, __FILE__, __LINE__, 8);
    // Serials count per heap and start at 0, whatever other heaps have handed out.
    EXPECT_EQ(((mem_block_t *)p - 1)->serial, 0);
    EXPECT_EQ(((mem_block_t *)q - 1)->serial, 1);
    Heap_Destroy(a);
    Heap_Destroy(b);
}

TEST(Heap, NullFreeIsIgnoredAndNullReallocAllocates) {
    Heap_LockedFree(nullptr);
    mem_heap_t *heap = Heap_New();
    char *p = (char *)Heap_LockedRealloc(heap, "x.cpp", 7, nullptr, 24);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(((mem_block_t *)p - 1)->size, 24);
    Heap_Destroy(heap);
}

// One byte written past the data is found by every check that walks it.
TEST(Heap, OverrunIsReportedWithTheOwnersFileAndLine) {
    ReportCatcher catcher;
    mem_heap_t *heap = Heap_New();
    char *a = (char *)Alloc(heap, "/deep/path/painter.cpp", 77, 10);
    // Data bytes are 0 to 9, so index 10 is the first byte of the trailing fence.
    a[10] = 0;
    Sanity(heap);
    auto reports = catcher.Take();
    ASSERT_EQ(reports.size(), 1u);
    // The report shortens the path to the bare file name. The (2) marks the trailing fence, as
    // opposed to (1) for the one in the header.
    EXPECT_EQ(reports[0], "Sanity(painter.cpp:77): Bad fence (2)");

    // Free has no file or line arguments, so its report names the place where the block was
    // allocated.
    Heap_LockedFree(a);
    reports = catcher.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Free(painter.cpp:77): Bad fence (2)");

    char *b = (char *)Alloc(heap, "owner.cpp", 5, 4);
    b[4] = 1;
    // Realloc is told who calls it, and its report names that caller and not the block's owner. It
    // still returns a block, which is freed below.
    b = (char *)Heap_LockedRealloc(heap, "caller.cpp", 9, b, 8);
    reports = catcher.Take();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Realloc(caller.cpp:9): Bad fence (2)");
    Heap_LockedFree(b);
    Heap_Destroy(heap);
}

TEST(Heap, DamagedHeaderIsReportedAndTheBlockLeftAlone) {
    ReportCatcher catcher;
    mem_heap_t *heap = Heap_New();
    char *p = (char *)Alloc(heap, "a.cpp", 1, 32);
    mem_block_t *b = (mem_block_t *)p - 1;
    // With the header fence broken the report gives no file or line, unlike the wrong heap id
    // below, where the owner is still named.
    b->fence = 0;
    Sanity(heap);
    EXPECT_EQ(catcher.Take(), std::vector<std::string>{"Sanity: Bad fence (1)"});
    b->fence = HEAP_BLOCK_FENCE;
    b->heap_id = 999;
    Sanity(heap);
    EXPECT_EQ(catcher.Take(), std::vector<std::string>{"Sanity(a.cpp:1): Bad heap id (999 != " +
                                                       std::to_string(heap->id) + ")"});
    b->heap_id = heap->id;
    b->magic = 0;
    // The free is refused and the block stays linked in its heap, which is why restoring the magic
    // is enough for the heap to be destroyed normally.
    Heap_LockedFree(p);
    EXPECT_EQ(catcher.Take(), std::vector<std::string>{"Free: Bad magic"});
    b->magic = HEAP_BLOCK_MAGIC;  // still ours: freed with its heap
    Heap_Destroy(heap);
}

TEST(Heap, BadSizesAreReportedNotWrapped) {
    ReportCatcher catcher;
    mem_heap_t *heap = Heap_New();
    EXPECT_EQ(Alloc(heap, "/x/sizes.cpp", 3, -5), nullptr);
    // The size is valid by itself, but adding the header and the fence would pass the 64-bit
    // limit. It must be refused, not wrapped round to a small number.
    EXPECT_EQ(Alloc(heap, "/x/sizes.cpp", 4, INT64_MAX - 10), nullptr);
    auto reports = catcher.Take();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], "Malloc(sizes.cpp:3): usersize == -5");
    // Only the beginning is compared, since the number that follows is a total that depends on the
    // header's size.
    EXPECT_EQ(reports[1].rfind("Malloc(sizes.cpp:4): size == ", 0), 0u);
    EXPECT_EQ(LiveBlocks(heap), 0);
    Heap_Destroy(heap);
}

TEST(Heap, ReallocKeepsContentsAndMovesBetweenHeaps) {
    ReportCatcher catcher;
    mem_heap_t *from = Heap_New();
    mem_heap_t *to = Heap_New();
    char *p = (char *)Alloc(from, "a.cpp", 1, 100);
    for (int i = 0; i < 100; i++) {
        p[i] = (char)i;
    }
    // The block belongs to one heap and is resized through another, so it must leave the first
    // heap's count and appear in the second's.
    p = (char *)Heap_LockedRealloc(to, "b.cpp", 2, p, 5000);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; i++) {
        ASSERT_EQ(p[i], (char)i);
    }
    EXPECT_EQ(LiveBlocks(from), 0);
    EXPECT_EQ(LiveBlocks(to), 1);
    EXPECT_EQ(((mem_block_t *)p - 1)->heap_id, to->id);
    // Shrinks from 5000 to 10 bytes; the last byte that remains must still hold its old value.
    p = (char *)Heap_LockedRealloc(to, "b.cpp", 3, p, 10);
    EXPECT_EQ(p[9], 9);
    Sanity(to);
    EXPECT_TRUE(catcher.Take().empty());
    Heap_Destroy(from);
    Heap_Destroy(to);
}

TEST(Heap, ReportGroupsBlocksByShortNameAndLine) {
    mem_heap_t *heap = Heap_New();
    Alloc(heap, "/one/zebra_paint.cpp", 10, 100);
    Alloc(heap, "C:\\two\\ZEBRA_PAINT.cpp", 10, 50);  // same name without case, same line
    Alloc(heap, "/one/zebra_paint.cpp", 11, 7);
    Alloc(heap, "/one/zebu.cpp", 10, 3);
    int64_t bytes = -1, blocks = -1;
    // The pattern compares with case; the grouping without.
    Spin_Lock(&heap_lock);
    // The text is itself a heap block. It is copied into a string and then freed through the
    // locking call, after heap_lock has been given back.
    char *text = Heap_Report("zebra*", &bytes, &blocks);
    Spin_Unlock(&heap_lock);
    std::string report = text;
    Heap_LockedFree(text);
    // 100 + 7: the block whose name is in capitals does not match the lower-case pattern and is
    // left out.
    EXPECT_EQ(bytes, 107);
    EXPECT_EQ(blocks, 2);
    EXPECT_NE(report.find("zebra_paint.cpp:11"), std::string::npos);
    EXPECT_EQ(report.find("zebu"), std::string::npos);

    Spin_Lock(&heap_lock);
    text = Heap_Report("*", &bytes, &blocks);
    Spin_Unlock(&heap_lock);
    report = text;
    Heap_LockedFree(text);
    // The pattern takes in every heap of the process, so blocks from elsewhere may add to the four
    // made here.
    EXPECT_GE(blocks, 4);
    // Both spellings fall into one group of 100 + 50 = 150 bytes.
    EXPECT_NE(report.find("_PAINT.cpp:10                2 blocks          150 bytes (0.0 MB)\n"),
              std::string::npos)
        << report;  // named as the newest block of the group spells it
    EXPECT_NE(report.find("zebu.cpp:10"), std::string::npos);
    Heap_Destroy(heap);
}

TEST(Heap, ThreadsShareTheHeapSafely) {
    mem_heap_t *heap = Heap_New();
    auto work = [heap] {
        for (int i = 0; i < 20000; i++) {
            // Sizes run from 16 to 315, so the three threads keep asking for different sizes at
            // the same time.
            void *p = Heap_LockedMalloc(heap, __FILE__, __LINE__, 16 + i % 300);
            Heap_LockedFree(p);
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(LiveBlocks(heap), 0);
    Heap_Destroy(heap);
}

// Blocks made one after another on different threads are walked newest
// first, by the report and by the integrity check alike.
TEST(Heap, WalksMeetTheNewestBlockFirstWhicheverThreadMadeIt) {
    ReportCatcher catcher;
    mem_heap_t *heap = Heap_New();
    std::vector<char *> blocks;
    for (int line = 1; line <= 4; line++) {
        // Each thread is joined before the next one starts, so the order of allocation is fixed
        // and no two threads touch the vector at once.
        std::thread([&] { blocks.push_back((char *)Alloc(heap, "/w/probe_order.cpp", line, 8)); }).join();
    }
    blocks.push_back((char *)Alloc(heap, "/w/probe_order.cpp", 5, 8));
    int64_t bytes = 0, count = 0;
    Spin_Lock(&heap_lock);
    char *text = Heap_Report("probe_order*", &bytes, &count);
    Spin_Unlock(&heap_lock);
    std::string report = text;
    Heap_LockedFree(text);
    EXPECT_EQ(count, 5);
    size_t last = 0;
    for (int line = 5; line >= 1; line--) {
        // The space after the number makes the whole line number match, not just its first digit.
        size_t at = report.find("probe_order.cpp:" + std::to_string(line) + " ");
        ASSERT_NE(at, std::string::npos) << report;
        // Searching for the newest line first, the positions may only grow, which proves the order
        // within the report.
        EXPECT_GE(at, last) << report;
        last = at;
    }
    for (char *p : blocks) {
        p[8] = 0;  // break every trailing fence
    }
    Sanity(heap);
    std::vector<std::string> expected;
    for (int line = 5; line >= 1; line--) {
        expected.push_back("Sanity(probe_order.cpp:" + std::to_string(line) + "): Bad fence (2)");
    }
    EXPECT_EQ(catcher.Take(), expected);
    // Puts the fences back, so that the heap is destroyed with whole blocks while the catcher is
    // still active.
    for (char *p : blocks) {
        int32_t trail = HEAP_TRAIL_FENCE;
        memcpy(p + 8, &trail, 4);
    }
    Heap_Destroy(heap);
}

// Blocks made on one thread, moved to another heap on a second and freed on
// a third leave no trace in either heap or in the totals.
TEST(Heap, BlocksCrossThreadsAndHeapsWithoutATrace) {
    int64_t heaps0, blocks0, bytes0;
    mem_heap_t *from = Heap_New();
    mem_heap_t *to = Heap_New();
    // Taken after both heaps exist, so the differences below come from the blocks alone.
    Heap_Totals(&heaps0, &blocks0, &bytes0);
    std::vector<void *> blocks(2000);
    std::thread([&] {
        for (size_t i = 0; i < blocks.size(); i++) {
            // Sizes cycle through 0 to 499, so empty blocks make the journey too.
            blocks[i] = Alloc(from, "a.cpp", 1, (int64_t)(i % 500));
        }
    }).join();
    EXPECT_EQ(LiveBlocks(from), 2000);
    std::thread([&] {
        for (void *&p : blocks) {
            // Each block ends at 64 bytes whatever it had before, which makes the expected total
            // exactly 2000 * 64.
            p = Heap_LockedRealloc(to, "b.cpp", 2, p, 64);
        }
    }).join();
    EXPECT_EQ(LiveBlocks(from), 0);
    EXPECT_EQ(LiveBlocks(to), 2000);
    int64_t heaps, count, bytes;
    Heap_Totals(&heaps, &count, &bytes);
    EXPECT_EQ(count - blocks0, 2000);
    EXPECT_EQ(bytes - bytes0, 2000 * 64);
    std::thread([&] {
        for (void *p : blocks) {
            Heap_LockedFree(p);
        }
    }).join();
    EXPECT_EQ(LiveBlocks(to), 0);
    Heap_Totals(&heaps, &count, &bytes);
    EXPECT_EQ(count, blocks0);
    EXPECT_EQ(bytes, bytes0);
    ReportCatcher catcher;
    // The unlinking was done on other threads; walking both emptied heaps shows that it left no
    // broken links.
    Sanity(from);
    Sanity(to);
    EXPECT_TRUE(catcher.Take().empty());
    Heap_Destroy(from);
    Heap_Destroy(to);
}

}  // namespace
