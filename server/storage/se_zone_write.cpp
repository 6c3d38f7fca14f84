// Blobs and the commit. What must never happen: a byte the last committed
// table of contents names overwritten, or a header slot written before
// everything it points at is on the disk; blobs go to free space only, and
// a commit flushes the extents and the table before the slot that names
// them.
#include "server/storage/se_zone_local.h"

#include <string.h>

#include <algorithm>

#include "utilities/print.h"

void SE_ZoneReleaseId(se_zone_t *zone, se_extent_t *e) {
    if (--e->refs <= 0) {
        SE_ZoneDoom(zone, e);
    }
}

// The id's entry of the kept table must be formatted again (or added or
// dropped); past a quarter of the ids, formatting the whole table is
// cheaper.
void SE_ZoneNoteChanged(se_zone_t *zone, int32_t id) {
    if (zone->toc_stale) {
        return;
    }
    if (zone->toc_dirty_count >= zone->blob_table_size / 4 + 16) {
        zone->toc_stale = 1;
        return;
    }
    zone->toc_dirty[zone->toc_dirty_count++] = id;
}

// A big save wrote hundreds of megabytes into the page cache and the
// commit's flush then waited for all of them: the disk starts on them while
// the next blobs are written. Only a hint to the system, so the flushes and
// their order stay as they are.
static void StartWriteback(se_zone_t *zone, int64_t size) {
    zone->unstarted_bytes += size;
    if (zone->unstarted_bytes >= ((int64_t)8 << 20)) {
        se_zone_io->start_writeback(zone->file);
        zone->unstarted_bytes = 0;
    }
}

int SE_ZoneWrite(void *handle, int32_t id, int32_t size, const void *bytes) {
    se_zone_t *zone = (se_zone_t *)handle;
    if (id < 0 || id > SV_MAX_BLOB_ID) {
        return ERR_INVALID_BLOB_ID;
    }
    if (size < 0 || (size > 0 && !bytes)) {
        return ERR_COULD_NOT_WRITE_TO_FILE_EINVAL;
    }
    if (SE_ZoneChangedByOthers(zone, 0)) {
        return SE_ERR_FILE_CHANGED;
    }
    // Nothing goes into a file before its pieces were checked.
    SE_ZoneVerify(zone, INT64_MAX, nullptr);
    if (SE_ZoneKeptAsItIs(zone)) {
        return SE_ERR_DAMAGED;
    }
    uint8_t digest[20];
    SE_ZoneSha1(digest, bytes, size);
    se_extent_t *e = SE_ZoneFindInBucket(zone, digest);
    if (!e) {
        e = SE_ZoneAllocExtent(zone, digest, size);
        // Without a watch, what is written over must be as this zone left it.
        zone->changed_by_others = !SE_ZoneOwnBlocksIntact(zone, e->offset, e->offset + size);
        if (zone->changed_by_others || se_zone_io->pwrite(zone->file, bytes, size, e->offset) != size) {
            // The extent must not stay findable: its bytes never arrived.
            int error = zone->changed_by_others ? SE_ERR_FILE_CHANGED : SE_ZoneWriteError();
            SE_ZoneRemoveFromBucket(zone, e);
            SE_ZoneUnlink(zone, e);
            if (!zone->changed_by_others) {
                SE_ZoneNoteOwnState(zone);
            }
            return error;
        }
        StartWriteback(zone, size);
        SE_ZoneNoteOwnWrite(zone, e->offset, e->offset + size);
    }
    if (id >= zone->blob_table_size) {
        int64_t grown = 64;
        while (grown < (int64_t)id + 1) {
            grown *= 2;
        }
        SE_ZoneGrowIdTables(zone, (int32_t)grown);
    }
    se_extent_t *old = zone->blob_table[id];
    if (old) {
        SE_ZoneReleaseId(zone, old);
    } else {
        zone->live_count++;
        zone->toc_reshaped = 1;
    }
    SE_ZoneNoteChanged(zone, id);
    zone->blob_table[id] = e;
    e->refs++;
    e->named_by = id + 1;
    return 0;
}

int SE_ZoneRead(void *handle, int32_t id, int32_t *out_size, void **out_bytes) {
    se_zone_t *zone = (se_zone_t *)handle;
    *out_size = 0;
    *out_bytes = nullptr;
    if (id < 0) {
        return ERR_INVALID_BLOB_ID;
    }
    if (id >= zone->blob_table_size || !zone->blob_table[id]) {
        // Asked for before the engine heard that a move dropped it: the
        // same damage a read of its changed bytes would have found.
        return SE_ZoneWasLost(zone, id) ? ERR_FILE_IS_CORRUPT : ERR_COULD_NOT_FIND_BLOB;
    }
    se_extent_t *e = zone->blob_table[id];
    if (e->bad) {
        return ERR_FILE_IS_CORRUPT;
    }
    void *buffer = Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, e->size > 0 ? e->size : 1);
    int read = e->size <= 0 || se_zone_io->pread(zone->file, buffer, e->size, e->offset) == e->size;
    // The table of contents keeps each extent's digest: bytes changed on the
    // disk since they were written would otherwise decode into a picture
    // that is silently wrong.
    uint8_t digest[20];
    if (read) {
        SE_ZoneSha1(digest, buffer, e->size);
    }
    if (!read || memcmp(digest, e->digest, sizeof(digest)) != 0) {
        // Another program that wrote its own copy of the document over this
        // one may hold the piece elsewhere, under its own table; one that
        // wrote a shorter file cut it away. Either way it is damage to that
        // blob alone, not the end of the storage. A file nobody else
        // touched that cannot be read is; one whose bytes changed is damaged.
        int changed = SE_ZoneChangedByOthers(zone, 0);
        if (changed && SE_ZoneFindElsewhere(zone, e, (uint8_t *)buffer)) {
            *out_size = e->size;
            *out_bytes = buffer;
            return 0;
        }
        Heap_LockedFree(buffer);
        if (!read && !changed) {
            return ERR_COULD_NOT_READ_FILE;
        }
        if (!changed) {
            e->bad = 1;
            zone->damage_found = 1;
        }
        return ERR_FILE_IS_CORRUPT;
    }
    *out_size = e->size;
    *out_bytes = buffer;
    return 0;
}

void SE_ZoneFree(void *handle, void *bytes) {
    if (bytes) {
        Heap_LockedFree(bytes);
    }
}

int SE_ZoneDelete(void *handle, int32_t id) {
    se_zone_t *zone = (se_zone_t *)handle;
    if (id >= 0 && id < zone->blob_table_size && zone->blob_table[id]) {
        SE_ZoneReleaseId(zone, zone->blob_table[id]);
        zone->blob_table[id] = nullptr;
        zone->live_count--;
        zone->toc_reshaped = 1;
        SE_ZoneNoteChanged(zone, id);
    }
    return 0;
}

int SE_ZoneInUse(void *handle, int32_t id) {
    se_zone_t *zone = (se_zone_t *)handle;
    return id >= 0 && id < zone->blob_table_size && zone->blob_table[id] != nullptr;
}

// ---------------------------------------------------------------------------
// Commit

// Moves the extents at the end of the file into earlier gaps. A move whose
// bytes cannot be read or written fails the whole commit before anything
// points at the copy, so garbage is never published.
//
// The record moves with its content, so the blob ids that name it need no
// update; a new record holds the old place until the commit point.
int SE_ZoneVacuum(se_zone_t *zone, int budget) {
    se_extent_t *head = &zone->extents;
    se_extent_t *scan = head->prev;
    int error = 0;
    for (int step = 0; step < budget; step++) {
        while (scan != head && scan->refs <= 0) {
            scan = scan->prev;
        }
        if (scan == head) {
            break;
        }
        se_extent_t *pred = SE_ZoneFindGap(zone, scan->size, 0);
        if (!pred) {
            break;
        }
        int64_t target = pred == head ? SE_ZONE_DATA_OFFSET : SE_ZoneEndOf(pred);
        if (target >= scan->offset) {
            break;
        }
        void *buffer = Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, scan->size > 0 ? scan->size : 1);
        if (scan->size > 0 && se_zone_io->pread(zone->file, buffer, scan->size, scan->offset) != scan->size) {
            error = ERR_COULD_NOT_READ_FILE;
        } else if (scan->size > 0 && se_zone_io->pwrite(zone->file, buffer, scan->size, target) != scan->size) {
            error = SE_ZoneWriteError();
        }
        Heap_LockedFree(buffer);
        if (error) {
            break;
        }
        // The old place: same bytes, no ids, gone at the commit point. It
        // is no longer in its bucket: the copy answers for that content.
        se_extent_t *old = SE_ZoneTakeExtent(zone);
        memcpy(old->digest, scan->digest, 20);
        old->size = scan->size;
        old->offset = scan->offset;
        old->moved = scan;
        SE_ZoneGapRemove(zone, scan);
        old->prev = scan->prev;
        old->next = scan->next;
        old->prev->next = old;
        old->next->prev = old;
        SE_ZoneGapUpdate(zone, old);
        SE_ZoneDoom(zone, old);
        scan->offset = target;
        SE_ZonePlaceAfter(zone, pred, scan);
        // The entries of the ids that name it change. An extent of one id
        // knows it; one shared by several ids does not.
        int32_t id = scan->named_by - 1;
        if (scan->refs == 1 && id >= 0 && zone->blob_table[id] == scan) {
            SE_ZoneNoteChanged(zone, id);
        } else {
            zone->toc_stale = 1;
        }
        scan = old;
    }
    return error;
}

static void PutEntry(uint8_t *p, int32_t id, const se_extent_t *e) {
    SE_ZonePutI32(p, id);
    SE_ZonePutI32(p + 4, e->size);
    SE_ZonePutI64(p + 8, e->offset);
    memcpy(p + 16, e->digest, 20);
}

uint8_t *SE_ZoneGrown(se_zone_t *zone, uint8_t *buffer, int64_t *capacity, int64_t size) {
    if (size > *capacity) {
        buffer = (uint8_t *)Heap_LockedRealloc(zone->heap, __FILE__, __LINE__, buffer, size);
        *capacity = size;
    }
    return buffer;
}

// The first of count entries (in id order) whose id is at least id.
static int32_t LowerEntry(const uint8_t *entries, int32_t from, int32_t count, int32_t id) {
    while (from < count) {
        int32_t mid = from + (count - from) / 2;
        if (SE_ZoneGetI32(entries + SE_ZONE_ENTRY_SIZE * (int64_t)mid) < id) {
            from = mid + 1;
        } else {
            count = mid;
        }
    }
    return from;
}

// Merges the changed ids into the kept entries: unchanged runs are copied
// whole, and only the entries from the first change on get new positions.
// Returns 0 when the result does not hold the live count (then the whole
// table is formatted).
static int MergeToc(se_zone_t *zone, int64_t toc_size) {
    int32_t *dirty = zone->toc_dirty;
    std::sort(dirty, dirty + zone->toc_dirty_count);
    int32_t k = (int32_t)(std::unique(dirty, dirty + zone->toc_dirty_count) - dirty);
    int32_t m = zone->toc_count, from = 0, written = 0, first_moved = -1;
    // Room for every old and changed entry, whatever the counts say.
    int64_t room = SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * ((int64_t)m + k);
    zone->toc_spare = SE_ZoneGrown(zone, zone->toc_spare, &zone->toc_spare_capacity, std::max(toc_size, room));
    const uint8_t *old = zone->toc_bytes + SE_ZONE_TOC_HEAD_SIZE;
    uint8_t *out = zone->toc_spare + SE_ZONE_TOC_HEAD_SIZE;
    for (int32_t i = 0; i < k; i++) {
        int32_t id = dirty[i];
        int32_t upto = LowerEntry(old, from, m, id);
        int64_t run = SE_ZONE_ENTRY_SIZE * (int64_t)(upto - from);
        memcpy(out + SE_ZONE_ENTRY_SIZE * (int64_t)written, old + SE_ZONE_ENTRY_SIZE * (int64_t)from, (size_t)run);
        written += upto - from;
        from = upto;
        if (from < m && SE_ZoneGetI32(old + SE_ZONE_ENTRY_SIZE * (int64_t)from) == id) {
            from++;
        }
        if (first_moved < 0) {
            first_moved = written;
        }
        zone->toc_position[id] = -1;
        if (zone->blob_table[id]) {
            PutEntry(out + SE_ZONE_ENTRY_SIZE * (int64_t)written, id, zone->blob_table[id]);
            written++;
        }
    }
    if (written + (m - from) != zone->live_count) {
        return 0;
    }
    memcpy(out + SE_ZONE_ENTRY_SIZE * (int64_t)written, old + SE_ZONE_ENTRY_SIZE * (int64_t)from,
           (size_t)(SE_ZONE_ENTRY_SIZE * (int64_t)(m - from)));
    int32_t n = zone->live_count;
    for (int32_t i = first_moved < 0 ? n : first_moved; i < n; i++) {
        zone->toc_position[SE_ZoneGetI32(out + SE_ZONE_ENTRY_SIZE * (int64_t)i)] = i;
    }
    uint8_t *bytes = zone->toc_spare;
    memset(bytes, 0, SE_ZONE_TOC_HEAD_SIZE);
    SE_ZonePutI32(bytes + SE_ZONE_TOC_COUNT_AT, n);
    int64_t entries_end = SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * (int64_t)n;
    memset(bytes + entries_end, 0, (size_t)(toc_size - entries_end));
    zone->toc_spare = zone->toc_bytes;
    zone->toc_bytes = bytes;
    int64_t capacity = zone->toc_spare_capacity;
    zone->toc_spare_capacity = zone->toc_capacity;
    zone->toc_capacity = capacity;
    zone->toc_count = n;
    return 1;
}

// Brings the kept table up to the state in memory: the changed entries
// alone, else the whole table.
static uint8_t *FormatToc(se_zone_t *zone, int64_t toc_size) {
    int32_t n = zone->live_count;
    if (!zone->toc_stale && !zone->toc_reshaped && zone->toc_count == n && zone->toc_bytes) {
        for (int32_t i = 0; i < zone->toc_dirty_count; i++) {
            int32_t id = zone->toc_dirty[i];
            PutEntry(zone->toc_bytes + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * (int64_t)zone->toc_position[id], id,
                     zone->blob_table[id]);
        }
        zone->toc_dirty_count = 0;
        return zone->toc_bytes;
    }
    if (!zone->toc_stale && zone->toc_bytes && MergeToc(zone, toc_size)) {
        zone->toc_reshaped = 0;
        zone->toc_dirty_count = 0;
        return zone->toc_bytes;
    }
    zone->toc_bytes = SE_ZoneGrown(zone, zone->toc_bytes, &zone->toc_capacity, toc_size);
    uint8_t *bytes = zone->toc_bytes;
    int64_t entries_end = SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * (int64_t)n;
    // Only the head and the tail are zeros; every entry byte is written.
    memset(bytes, 0, SE_ZONE_TOC_HEAD_SIZE);
    memset(bytes + entries_end, 0, (size_t)(toc_size - entries_end));
    SE_ZonePutI32(bytes + SE_ZONE_TOC_COUNT_AT, n);
    uint8_t *p = bytes + SE_ZONE_TOC_HEAD_SIZE;
    int32_t k = 0;
    for (int32_t i = 0; i < zone->blob_table_size; i++) {
        se_extent_t *e = zone->blob_table[i];
        if (e) {
            PutEntry(p, i, e);
            p += SE_ZONE_ENTRY_SIZE;
            zone->toc_position[i] = k++;
        } else {
            zone->toc_position[i] = -1;
        }
    }
    zone->toc_count = n;
    zone->toc_stale = 0;
    zone->toc_reshaped = 0;
    zone->toc_dirty_count = 0;
    return bytes;
}

static int WriteToc(se_zone_t *zone, se_extent_t **out_toc) {
    int32_t n = zone->live_count;
    int64_t toc_size = SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_TOC_ROOM * (int64_t)n;
    if (toc_size > INT32_MAX) {
        return ERR_COULD_NOT_WRITE_TO_FILE;
    }
    static const uint8_t zero_key[20] = {0};
    se_extent_t *toc = SE_ZoneAllocExtent(zone, zero_key, (int32_t)toc_size);
    SE_ZoneDoom(zone, toc);  // from the commit after the one that names it
    uint8_t *bytes = FormatToc(zone, toc_size);
    int error = 0;
    if (se_zone_io->pwrite(zone->file, bytes, toc_size, toc->offset) != toc_size) {
        error = SE_ZoneWriteError();
    }
    *out_toc = toc;
    return error;
}

// Once the new slot is on the disk, the list keeps exactly what its table
// names plus the table itself, as a fresh open would read it: every extent
// that lost its last id since the last commit (or holds an older table or
// an old place of a moved extent) goes and its space becomes free.
static void Prune(se_zone_t *zone, se_extent_t *toc) {
    se_extent_t *e = zone->doomed;
    zone->doomed = nullptr;
    while (e) {
        se_extent_t *next = e->doomed_next;
        e->doomed = 0;
        e->doomed_next = nullptr;
        if (e == toc) {
            SE_ZoneDoom(zone, e);
        } else if (e->refs <= 0) {
            if (!SE_ZoneIsZeroDigest(e->digest) && !e->moved) {
                SE_ZoneRemoveFromBucket(zone, e);
            }
            SE_ZoneUnlink(zone, e);
        }
        e = next;
    }
}

// Only free space goes: a failed cut leaves a longer but sound file.
void SE_ZoneCutFreeTail(se_zone_t *zone, int64_t keep) {
    se_extent_t *last = zone->extents.prev;
    int64_t end = last == &zone->extents ? SE_ZONE_DATA_OFFSET : SE_ZoneEndOf(last);
    int64_t size = se_zone_io->size(zone->file);
    zone->tail_kept = size > end && size <= end + keep;
    if (size > end + keep) {
        se_zone_io->truncate(zone->file, end);
    }
}

// The table and the slot are written straight from the state in memory,
// which the commit then prunes in place: reading back what was just written
// would only find the same state again, at the cost of the whole table.
int SE_ZoneCommit(void *handle, int vacuum_budget, int unused) {
    se_zone_t *zone = (se_zone_t *)handle;
    // A commit whose slot would not be the newer one is refused, never
    // acknowledged.
    if (zone->generation >= SE_ZONE_MAX_GENERATION) {
        return ERR_FILE_IS_CORRUPT_1;
    }
    if (SE_ZoneChangedByOthers(zone, 1)) {
        return SE_ERR_FILE_CHANGED;
    }
    SE_ZoneVerify(zone, INT64_MAX, nullptr);
    if (SE_ZoneKeptAsItIs(zone)) {
        return SE_ERR_DAMAGED;
    }
    int error = SE_ZoneCommitted(zone, vacuum_budget);
    SE_ZoneNoteOwnState(zone);
    return error;
}

int SE_ZoneCommitted(se_zone_t *zone, int vacuum_budget) {
    int error = SE_ZoneVacuum(zone, vacuum_budget);
    if (error) {
        return error;
    }
    se_extent_t *toc;
    error = WriteToc(zone, &toc);
    if (error) {
        return error;
    }
    // Everything the new slot will name reaches the disk before the slot.
    if (se_zone_io->sync(zone->file) != 0) {
        return SE_ZoneWriteError();
    }
    int slot = 1 - zone->current_slot;
    uint8_t bytes[SE_ZONE_SLOT_SIZE];
    SE_ZoneBuildSlot(bytes, zone->generation + 1, toc->offset, toc->size);
    if (se_zone_io->pwrite(zone->file, bytes, SE_ZONE_SLOT_SIZE, SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * slot) !=
        SE_ZONE_SLOT_SIZE) {
        return SE_ZoneWriteError();
    }
    // The commit is reported only once the slot is on the disk.
    if (se_zone_io->sync(zone->file) != 0) {
        return SE_ZoneWriteError();
    }
    zone->generation++;
    zone->current_slot = slot;
    Prune(zone, toc);
    // The table before this one often leaves free space at the end, where
    // the next table fits: kept, the next commit writes over blocks the
    // file already holds, and its flushes need not also record a new file
    // size. A longer free tail is cut.
    SE_ZoneCutFreeTail(zone, 2 * (int64_t)toc->size);
    return 0;
}
