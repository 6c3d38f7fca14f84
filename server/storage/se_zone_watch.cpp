// Another program's write into the open file. What must never happen: a
// change of this zone's made after someone else wrote into the file
// unnoticed; every change first asks whether the file is still as this
// zone left it, and from a write found on nothing more is written into the
// file, cut from it or copied out of it as this document.
//
// Two witnesses, both cheap enough for every write. The kernel's watch
// reports each write into the file by anyone, at once and without a clock:
// emptied right after each write of this zone's own, whatever it reports
// later was written by someone else. The file's size, time of last change
// and first bytes catch what the watch cannot see (a file system of another
// machine); the time alone would miss a write that lands within the same
// tick of the file system's clock as ours. Where the system gives no watch
// at all (its watches used up), a write that keeps the size and the first
// bytes and puts the time back is caught by a third: a sum of every block
// of the file as this zone left it, read back before anything is made
// lasting. The watch is made through the file-operation table, so a test
// can take it away; what the witnesses read is not: they guard the work and
// are not steps of it, so the failures a test plans for the work's own
// reads and writes stay where they were.
#include "server/storage/se_zone_local.h"

#include <errno.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "utilities/hash.h"

static void ReadHead(se_zone_t *zone, uint8_t head[SE_ZONE_DATA_OFFSET]) {
    memset(head, 0, SE_ZONE_DATA_OFFSET);
    for (int done = 0; done < SE_ZONE_DATA_OFFSET;) {
        ssize_t n = pread(zone->file, head + done, (size_t)(SE_ZONE_DATA_OFFSET - done), done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += (int)n;
    }
}

// 1 when the watch reported a write since it was last emptied.
static int EmptyWatch(se_zone_t *zone) {
    if (zone->watch < 0) {
        return 0;
    }
    int written = 0;
    alignas(struct inotify_event) char events[4096];
    for (;;) {
        ssize_t n = read(zone->watch, events, sizeof(events));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return written;
        }
        written = 1;
    }
}

void SE_ZoneWatchFile(se_zone_t *zone) {
    if (zone->watch >= 0) {
        close(zone->watch);
    }
    zone->watch = (se_zone_io->watch ? se_zone_io->watch : se_zone_system_io.watch)(zone->file);
}

void SE_ZoneStopWatching(se_zone_t *zone) {
    if (zone->watch >= 0) {
        close(zone->watch);
        zone->watch = -1;
    }
}

static int64_t ModifiedNs(const struct stat *st) {
    return (int64_t)st->st_mtim.tv_sec * 1000000000 + st->st_mtim.tv_nsec;
}

// The sums of the blocks of a file without a watch. A block's sum covers
// the bytes of it that lie within the file.
#define SUM_BLOCK ((int64_t)1 << 16)

static int64_t BlocksOf(int64_t size) { return size / SUM_BLOCK + (size % SUM_BLOCK != 0); }

// The sum of one block as the file now holds it; 0 with `*ok` cleared when
// it cannot be read whole.
static uint32_t SumBlock(se_zone_t *zone, int64_t block, int64_t size, uint8_t *buffer, int *ok) {
    int64_t from = block * SUM_BLOCK;
    int64_t length = std::min(SUM_BLOCK, size - from);
    for (int64_t done = 0; done < length;) {
        ssize_t n = pread(zone->file, buffer + done, (size_t)(length - done), (off_t)(from + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *ok = 0;
            return 0;
        }
        done += n;
    }
    return CRC32_Hash(buffer, (size_t)length);
}

// Sums the blocks that hold [from, to) of a file of `size` bytes, as it now
// is; the sums then cover the file while they covered it before.
static void SumOwnBlocks(se_zone_t *zone, int64_t from, int64_t to, int64_t size) {
    int64_t count = BlocksOf(size);
    if (count > zone->own_sum_capacity) {
        int64_t capacity = std::max<int64_t>(count, zone->own_sum_capacity * 2);
        zone->own_sums = (uint32_t *)Heap_LockedRealloc(zone->heap, __FILE__, __LINE__, zone->own_sums,
                                                        capacity * (int64_t)sizeof(uint32_t));
        zone->own_sum_capacity = capacity;
    }
    uint8_t *buffer = (uint8_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, SUM_BLOCK);
    int ok = 1;
    for (int64_t block = from / SUM_BLOCK; block < std::min(BlocksOf(to), count) && ok; block++) {
        zone->own_sums[block] = SumBlock(zone, block, size, buffer, &ok);
    }
    Heap_LockedFree(buffer);
    zone->own_summed = zone->own_summed && ok;
}

// 1 unless a block of [from, to) within the file as this zone left it
// holds other bytes than it summed.
int SE_ZoneOwnBlocksIntact(se_zone_t *zone, int64_t from, int64_t to) {
    if (zone->watch >= 0 || !zone->own_summed) {
        return 1;
    }
    uint8_t *buffer = (uint8_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, SUM_BLOCK);
    int ok = 1;
    int64_t last = std::min(BlocksOf(to), BlocksOf(zone->own_size));
    for (int64_t block = std::max<int64_t>(from, 0) / SUM_BLOCK; block < last && ok; block++) {
        ok = SumBlock(zone, block, zone->own_size, buffer, &ok) == zone->own_sums[block] && ok;
    }
    Heap_LockedFree(buffer);
    return ok;
}

// After each write of this zone's own into its file, of the bytes
// [from, to): what it left. Where a watch is missing, the blocks written
// are summed again, and so is the block where the file ended before.
void SE_ZoneNoteOwnWrite(se_zone_t *zone, int64_t from, int64_t to) {
    EmptyWatch(zone);
    struct stat st;
    if (fstat(zone->file, &st) == 0) {
        int64_t before = zone->own_size;
        zone->own_size = (int64_t)st.st_size;
        zone->own_mtime_ns = ModifiedNs(&st);
        if (zone->watch < 0 && zone->own_summed) {
            SumOwnBlocks(zone, from, to, zone->own_size);
            int64_t end = std::min(before, zone->own_size);
            SumOwnBlocks(zone, end > 0 ? end - 1 : 0, std::max(before, zone->own_size), zone->own_size);
        }
    }
}

// After each change this zone made to its file's first bytes too (and its
// table, its slots, its end): everything it left.
void SE_ZoneNoteOwnState(se_zone_t *zone) {
    zone->own_summed = zone->watch < 0;
    SE_ZoneNoteOwnWrite(zone, 0, INT64_MAX);
    ReadHead(zone, zone->own_head);
}

// Before each change: the file is as this zone left it, or someone else
// wrote into it (a copy over it, a program that saves in place, a sync).
// Without a watch, `thorough` reads every block back (before a commit, a
// move or a close: what they make lasting must be this zone's own).
int SE_ZoneChangedByOthers(se_zone_t *zone, int thorough) {
    if (!zone->changed_by_others) {
        struct stat st;
        uint8_t head[SE_ZONE_DATA_OFFSET];
        ReadHead(zone, head);
        zone->changed_by_others = EmptyWatch(zone) || fstat(zone->file, &st) != 0 ||
                                  (int64_t)st.st_size != zone->own_size || ModifiedNs(&st) != zone->own_mtime_ns ||
                                  memcmp(head, zone->own_head, SE_ZONE_DATA_OFFSET) != 0 ||
                                  (thorough && !SE_ZoneOwnBlocksIntact(zone, 0, INT64_MAX));
    }
    return zone->changed_by_others;
}


int SE_ZoneChanged(void *handle) { return SE_ZoneChangedByOthers((se_zone_t *)handle, 0); }
