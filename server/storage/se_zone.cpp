// The container file engine. The only rule that keeps a document readable:
// nothing the last committed table of contents names is ever overwritten,
// and a header slot is written only after everything it points at is on
// the disk. This file opens a document (its mark, its two header slots and
// the table of contents the newer sound one names, each checked before it
// is trusted) and closes it; the engine's other jobs each have a file of
// their own (see se_zone_local.h).
#include "server/storage/se_zone_local.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>

#include <algorithm>

#include "utilities/hash.h"
#include "utilities/mt_sprintf.h"
#include "utilities/print.h"
#include "utilities/stringz.h"

// An empty blob may come without bytes; the hash is never given a null.
void SE_ZoneSha1(uint8_t *digest, const void *data, int64_t length) {
    static const uint8_t nothing = 0;
    SHA1_Hash(digest, length > 0 ? data : &nothing, (size_t)length);
}

// ---------------------------------------------------------------------------
// Errors

int SE_ZoneErrnoToError(int error_number) {
    switch (error_number) {
    case ENOSPC: return ERR_DISK_IS_FULL;
    // A full quota leaves the person exactly where a full disk does.
    case EDQUOT: return ERR_DISK_IS_FULL;
    case ENOENT: return ERR_COULD_NOT_WRITE_TO_FILE_ENOENT;
    case E2BIG: return ERR_COULD_NOT_WRITE_TO_FILE_E2BIG;
    case ENOEXEC: return ERR_COULD_NOT_WRITE_TO_FILE_ENOEXEC;
    case EBADF: return ERR_COULD_NOT_WRITE_TO_FILE_EBADF;
    case ECHILD: return ERR_COULD_NOT_WRITE_TO_FILE_ECHILD;
    case EAGAIN: return ERR_COULD_NOT_WRITE_TO_FILE_EAGAIN;
    case ENOMEM: return ERR_COULD_NOT_WRITE_TO_FILE_ENOMEM;
    case EACCES: return ERR_COULD_NOT_WRITE_TO_FILE_EACCES;
    case EEXIST: return ERR_COULD_NOT_WRITE_TO_FILE_EEXIST;
    case EXDEV: return ERR_COULD_NOT_WRITE_TO_FILE_EXDEV;
    case EINVAL: return ERR_COULD_NOT_WRITE_TO_FILE_EINVAL;
    case EMFILE: return ERR_COULD_NOT_WRITE_TO_FILE_EMFILE;
    case EDOM: return ERR_COULD_NOT_WRITE_TO_FILE_EDOM;
    case ERANGE: return ERR_COULD_NOT_WRITE_TO_FILE_ERANGE;
    case EDEADLOCK: return ERR_COULD_NOT_WRITE_TO_FILE_EDEADLOCK;
    case EILSEQ: return ERR_COULD_NOT_WRITE_TO_FILE_EILSEQ;
    // STRUNCATE has no counterpart here: no call of ours reports it.
    default: return ERR_COULD_NOT_WRITE_TO_FILE;
    }
}

// A write that came back short with no error number set still failed.
int SE_ZoneWriteError(void) {
    return SE_ZoneErrnoToError(errno);
}

// ---------------------------------------------------------------------------
// Paths

// A path that does not fit is refused, never cut.
int SE_ZonePathToSystem(char *out, const char16_t *path) {
    if (!path || Str_WideLength(path) > SE_ZONE_MAX_PATH || Str_WideLength(path) == 0) {
        return 0;
    }
    return Str_WideToUtf8(out, path, SE_ZONE_PATH_BYTES) >= 0;
}

// ---------------------------------------------------------------------------
// Reading the state

// A slot's fields as they stand, and whether its digest vouches for them.
static int ReadSlotFields(se_zone_t *zone, int slot, int64_t *generation, int64_t *offset, int32_t *size) {
    uint8_t bytes[SE_ZONE_SLOT_SIZE];
    if (se_zone_io->pread(zone->file, bytes, SE_ZONE_SLOT_SIZE, SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * slot) !=
        SE_ZONE_SLOT_SIZE) {
        *generation = -1;
        *offset = 0;
        *size = 0;
        return 0;
    }
    *generation = SE_ZoneGetI64(bytes);
    *offset = SE_ZoneGetI64(bytes + 8);
    *size = SE_ZoneGetI32(bytes + 16);
    uint8_t digest[20];
    SE_ZoneSha1(digest, bytes, 20);
    return memcmp(digest, bytes + 20, 20) == 0;
}

// A slot can be in force when its digest holds and its generation is one a
// file reaches: past the bound (or below zero) the generation is damage, and
// a slot claiming it must never win over the other, nor let the next commit
// wrap.
static int ReadSlot(se_zone_t *zone, int slot, int64_t *generation, int64_t *offset, int32_t *size) {
    return ReadSlotFields(zone, slot, generation, offset, size) && *generation >= 0 &&
           *generation < SE_ZONE_MAX_GENERATION;
}

// Whether a slot's table could hold a save: its head reads, and it lists
// blobs in the size the slot gives it.
static int HoldsASave(se_zone_t *zone, int64_t offset, int32_t size) {
    uint8_t head[SE_ZONE_TOC_HEAD_SIZE];
    int64_t file_size = se_zone_io->size(zone->file);
    if (offset < SE_ZONE_DATA_OFFSET || size <= SE_ZONE_TOC_HEAD_SIZE || file_size < 0 ||
        offset > file_size - size ||
        se_zone_io->pread(zone->file, head, SE_ZONE_TOC_HEAD_SIZE, offset) != SE_ZONE_TOC_HEAD_SIZE) {
        return 0;
    }
    int64_t count = SE_ZoneGetI32(head + SE_ZONE_TOC_COUNT_AT);
    return count > 0 && (int64_t)size == SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_TOC_ROOM * count;
}

// Which slot names the state to open: the sound one with the greater
// generation, or with `older` the other one, which must be sound too.
// SLOT_NONE when neither is sound, SLOT_REFUSED when both are and neither
// is newer. `out_other_sound`: the slot not chosen could hold a save, whose
// table `other` names (its size 0 when it cannot).
#define SLOT_NONE 0
#define SLOT_CHOSEN 1
#define SLOT_REFUSED 2
struct other_toc_t {
    int64_t offset;
    int32_t size;
};
static int ChooseSlot(se_zone_t *zone, int older, int64_t *toc_offset, int32_t *toc_size, int *out_other_sound,
                      other_toc_t *other) {
    int64_t gen[2], off[2];
    int32_t size[2];
    int valid0 = ReadSlot(zone, 0, &gen[0], &off[0], &size[0]);
    int valid1 = ReadSlot(zone, 1, &gen[1], &off[1], &size[1]);
    *out_other_sound = 0;
    *other = {0, 0};
    int slot;
    if (!valid0 && !valid1) {
        return SLOT_NONE;
    } else if (valid0 && !valid1) {
        slot = 0;
    } else if (!valid0) {
        slot = 1;
    } else if (gen[0] == gen[1]) {
        return SLOT_REFUSED;
    } else {
        slot = gen[1] > gen[0] ? 1 : 0;
        *out_other_sound = !older && HoldsASave(zone, off[1 - slot], size[1 - slot]);
        // A table that no longer stands at its place may still hold the save.
        if (!older && size[1 - slot] > SE_ZONE_TOC_HEAD_SIZE) {
            *other = {off[1 - slot], size[1 - slot]};
        }
        if (older) {
            slot = 1 - slot;
        }
    }
    if (older && !(valid0 && valid1)) {
        return SLOT_REFUSED;
    }
    // Every commit leaves both slots sound: one that is not was torn or
    // damaged, and the newest state may have been in it.
    zone->damaged = older || valid0 != valid1;
    zone->current_slot = slot;
    zone->generation = gen[slot];
    *toc_offset = off[slot];
    *toc_size = size[slot];
    return SLOT_CHOSEN;
}

int SE_ZoneReadHeader(se_zone_t *zone, int64_t *toc_offset, int32_t *toc_size) {
    int other_sound;
    other_toc_t other;
    return ChooseSlot(zone, 0, toc_offset, toc_size, &other_sound, &other) == SLOT_CHOSEN;
}

// A grow-only buffer of the zone's heap for the table of contents.
static uint8_t *Scratch(se_zone_t *zone, int64_t size) {
    if (size > zone->scratch_size) {
        zone->scratch = (uint8_t *)Heap_LockedRealloc(zone->heap, __FILE__, __LINE__, zone->scratch, size);
        zone->scratch_size = size;
    }
    return zone->scratch;
}

// The tables indexed by blob id grow together; new ids are unused.
void SE_ZoneGrowIdTables(se_zone_t *zone, int32_t size) {
    int32_t old = zone->blob_table_size;
    zone->blob_table = (se_extent_t **)Heap_LockedRealloc(zone->heap, __FILE__, __LINE__, zone->blob_table,
                                                          (int64_t)sizeof(se_extent_t *) * size);
    zone->toc_position = (int32_t *)Heap_LockedRealloc(zone->heap, __FILE__, __LINE__, zone->toc_position,
                                                       (int64_t)sizeof(int32_t) * size);
    zone->toc_dirty = (int32_t *)Heap_LockedRealloc(zone->heap, __FILE__, __LINE__, zone->toc_dirty,
                                                    (int64_t)sizeof(int32_t) * (size / 4 + 16));
    memset(zone->blob_table + old, 0, sizeof(se_extent_t *) * (size_t)(size - old));
    for (int32_t i = old; i < size; i++) {
        zone->toc_position[i] = -1;
    }
    zone->blob_table_size = size;
}

void SE_ZoneReadEntry(const uint8_t *bytes, se_toc_entry_t *out) {
    out->id = SE_ZoneGetI32(bytes);
    out->size = SE_ZoneGetI32(bytes + 4);
    out->offset = SE_ZoneGetI64(bytes + 8);
    memcpy(out->digest, bytes + 16, 20);
}

int SE_ZoneTakeEntries(se_zone_t *zone, const se_toc_entry_t *entries, se_toc_key_t *keys, int64_t count,
                       int64_t toc_offset, int32_t toc_size, int leave_out) {
    if (zone->extents.next != &zone->extents) {
        return 0;
    }
    int64_t max_id = -1;
    for (int64_t i = 0; i < count; i++) {
        // Sorting small keys and visiting the entries through them moves far
        // fewer bytes than sorting the entries themselves.
        keys[i] = {entries[i].offset, entries[i].id, (int32_t)i, entries[i].size == 0};
        max_id = std::max<int64_t>(max_id, entries[i].id);
    }
    // An empty blob sits at the start of the data, before whatever else
    // starts there, just as a write placed it.
    std::sort(keys, keys + count, [](const se_toc_key_t &a, const se_toc_key_t &b) {
        if (a.offset != b.offset) {
            return a.offset < b.offset;
        }
        return a.empty != b.empty ? a.empty > b.empty : a.id < b.id;
    });
    if (max_id + 1 > zone->blob_table_size) {
        SE_ZoneGrowIdTables(zone, (int32_t)(max_id + 1));
    }
    int32_t taken = 0;
    for (int64_t i = 0; i < count; i++) {
        const se_toc_entry_t *t = &entries[keys[i].index];
        // Ids of equal contents name one place. The same digest at another
        // place is another copy of the same bytes (another writer's, which
        // did not look for it): its own extent, checked like any other.
        se_extent_t *e = zone->extents.prev;
        if (e == &zone->extents || e->offset != t->offset || e->size != t->size || memcmp(e->digest, t->digest, 20)) {
            if (leave_out && e != &zone->extents && t->offset < SE_ZoneEndOf(e)) {
                continue;
            }
            e = SE_ZoneTakeExtent(zone);
            e->offset = t->offset;
            e->size = t->size;
            memcpy(e->digest, t->digest, 20);
            SE_ZoneInsertAfter(zone->extents.prev, e);
            SE_ZoneAddToBucket(zone, e);
        }
        // The table is written in increasing id; an id named twice is damage.
        if (zone->blob_table[t->id]) {
            if (leave_out) {
                continue;
            }
            return 0;
        }
        zone->blob_table[t->id] = e;
        e->refs++;
        e->named_by = t->id + 1;
        taken++;
    }
    zone->live_count = taken;
    zone->toc_stale = 1;
    se_extent_t *toc = SE_ZoneTakeExtent(zone);
    toc->offset = toc_offset;
    toc->size = toc_size;
    se_extent_t *pred = zone->extents.prev;
    while (pred != &zone->extents && pred->offset > toc_offset) {
        pred = pred->prev;
    }
    SE_ZoneInsertAfter(pred, toc);
    SE_ZoneDoom(zone, toc);
    return 1;
}

// Every count, id and size is checked in 64 bits against the file before
// anything is allocated, so a damaged table gives an error, not a crash.
int SE_ZoneReadToc(se_zone_t *zone, int64_t offset, int32_t size, int32_t *out_reserved) {
    if (size < SE_ZONE_TOC_HEAD_SIZE) {
        return 0;
    }
    int64_t file_size = se_zone_io->size(zone->file);
    if (offset < SE_ZONE_DATA_OFFSET || file_size < 0 || offset > file_size - SE_ZONE_TOC_HEAD_SIZE) {
        return 0;
    }
    uint8_t head[SE_ZONE_TOC_HEAD_SIZE];
    if (se_zone_io->pread(zone->file, head, SE_ZONE_TOC_HEAD_SIZE, offset) != SE_ZONE_TOC_HEAD_SIZE) {
        return 0;
    }
    if (out_reserved) {
        *out_reserved = SE_ZoneGetI32(head);
    }
    int64_t count = SE_ZoneGetI32(head + SE_ZONE_TOC_COUNT_AT);
    // The table is written exactly this size. A zeroed table (count 0) keeps
    // the old size in its slot: read as an empty document, it would be
    // committed over, cutting the file away.
    if (count < 0 || (int64_t)size != SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_TOC_ROOM * count) {
        return 0;
    }
    int64_t entry_bytes = SE_ZONE_ENTRY_SIZE * count;
    if (entry_bytes > file_size - offset - SE_ZONE_TOC_HEAD_SIZE) {
        return 0;
    }
    // One buffer holds the entries, the sort keys and the raw bytes.
    int64_t sorted_bytes = (int64_t)sizeof(se_toc_entry_t) * count;
    uint8_t *buffer = Scratch(zone, sorted_bytes + entry_bytes + (int64_t)sizeof(se_toc_key_t) * count + 1);
    se_toc_entry_t *entries = (se_toc_entry_t *)buffer;
    se_toc_key_t *keys = (se_toc_key_t *)(buffer + sorted_bytes);
    uint8_t *raw = buffer + sorted_bytes + (int64_t)sizeof(se_toc_key_t) * count;
    if (count > 0 && se_zone_io->pread(zone->file, raw, entry_bytes, offset + SE_ZONE_TOC_HEAD_SIZE) != entry_bytes) {
        return 0;
    }
    // The table is written in increasing id: an id out of that order was
    // changed on the disk, and may name another id's piece.
    for (int64_t i = 0; i < count; i++) {
        SE_ZoneReadEntry(raw + SE_ZONE_ENTRY_SIZE * i, &entries[i]);
        if (entries[i].id < i || entries[i].id > SV_MAX_BLOB_ID ||
            (i > 0 && entries[i].id <= entries[i - 1].id)) {
            return 0;
        }
    }
    return SE_ZoneTakeEntries(zone, entries, keys, count, offset, size, 0);
}

// An extent the file ends before (a file cut short) is damage to its blobs
// alone: it is marked bad, and the file is kept as it is. Anything else
// that does not fit the file refuses the table.
int SE_ZoneValidate(se_zone_t *zone) {
    int64_t file_size = se_zone_io->size(zone->file);
    if (file_size < 0) {
        return 0;
    }
    se_extent_t *head = &zone->extents;
    for (se_extent_t *e = head->next; e != head; e = e->next) {
        e->mark = 0;
    }
    for (int b = 0; b < SE_ZONE_BUCKETS; b++) {
        for (se_extent_t *e = zone->buckets[b]; e; e = e->chain) {
            e->mark = 1;
        }
    }
    for (se_extent_t *e = head->next; e != head; e = e->next) {
        if (e->offset < SE_ZONE_DATA_OFFSET || e->size < 0 || e->offset > INT64_MAX - e->size) {
            return 0;
        }
        if (!e->mark && !SE_ZoneIsZeroDigest(e->digest)) {
            return 0;
        }
        if (e->next != head && e->next->offset < SE_ZoneEndOf(e)) {
            return 0;
        }
        if (SE_ZoneEndOf(e) > file_size) {
            // The table itself was read whole; only a blob can lie past the end.
            if (!e->mark) {
                return 0;
            }
            e->bad = 1;
            zone->bad_count++;
        }
    }
    // A sound list gives the free-space index.
    SE_ZoneGapUpdate(zone, head);
    for (se_extent_t *e = head->next; e != head; e = e->next) {
        SE_ZoneGapUpdate(zone, e);
    }
    return 1;
}

// Forgets a table read in part, so that another can be read.
static void ForgetToc(se_zone_t *zone) {
    SE_ZoneResetExtents(zone);
    if (zone->blob_table) {
        memset(zone->blob_table, 0, sizeof(se_extent_t *) * (size_t)zone->blob_table_size);
    }
    zone->live_count = 0;
    zone->bad_count = 0;
}

static void DestroyZone(se_zone_t *zone) {
    SE_ZoneStopWatching(zone);
    mem_heap_t *heap = zone->heap;
    Heap_Destroy(heap);
}

// ---------------------------------------------------------------------------
// Open

void SE_ZoneBuildSlot(uint8_t *slot, int64_t generation, int64_t offset, int32_t size) {
    memset(slot, 0, SE_ZONE_SLOT_SIZE);
    SE_ZonePutI64(slot, generation);
    SE_ZonePutI64(slot + 8, offset);
    SE_ZonePutI32(slot + 16, size);
    SE_ZoneSha1(slot + 20, slot, 20);
}

int SE_ZoneInitFile(int fd) {
    uint8_t bytes[SE_ZONE_NEW_FILE_SIZE];
    memset(bytes, 0, sizeof(bytes));
    memcpy(bytes, SE_ZONE_MAGIC, SE_ZONE_MAGIC_SIZE);
    SE_ZoneBuildSlot(bytes + SE_ZONE_SLOT_OFFSET, 0, 0, 0);
    SE_ZoneBuildSlot(bytes + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE, 1, SE_ZONE_DATA_OFFSET, SE_ZONE_TOC_HEAD_SIZE);
    if (se_zone_io->pwrite(fd, bytes, sizeof(bytes), 0) != (int64_t)sizeof(bytes)) {
        return 0;
    }
    return se_zone_io->sync(fd) == 0;
}

// Opens an existing file, or creates one when asked and nothing is there.
// An existing file is never created over: when it cannot be opened or is
// held by another process, the open fails.
int SE_ZoneOpenFile(const char *path, int create, int *out_created) {
    *out_created = 0;
    int fd = se_zone_io->open(path, 0);
    if (fd < 0) {
        if (!create || errno != ENOENT) {
            return -1;
        }
        fd = se_zone_io->open(path, 1);
        if (fd < 0) {
            return -1;
        }
        if (se_zone_io->lock(fd) != 0) {
            se_zone_io->close(fd);
            return -1;
        }
        if (!SE_ZoneInitFile(fd)) {
            int error_number = errno;
            se_zone_io->unlink(path);
            se_zone_io->close(fd);
            errno = error_number;
            return -1;
        }
        se_zone_io->sync_folder(path);
        *out_created = 1;
        return fd;
    }
    if (se_zone_io->lock(fd) != 0) {
        se_zone_io->close(fd);
        return -1;
    }
    return fd;
}

// A table of contents that may name a save although no sound slot names
// it, and the generation of the slot whose fields named it (-1: found by its
// shape).
struct toc_candidate_t {
    int64_t offset;
    int32_t size;
    int32_t count;
    int64_t generation;
};

#define TOC_CANDIDATES_MAX 64
#define TOC_SCAN_CHUNK (1 << 20)

// Reads the table at the place as the one in force; 1 when it and its
// extents read whole and it names a blob, else the zone is left empty.
static int TakeToc(se_zone_t *zone, int64_t offset, int32_t size, int32_t *out_reserved) {
    ForgetToc(zone);
    if (SE_ZoneReadToc(zone, offset, size, out_reserved) && SE_ZoneValidate(zone) && zone->live_count > 0) {
        return 1;
    }
    ForgetToc(zone);
    return 0;
}

int SE_ZoneHasTocShape(se_zone_t *zone, int64_t offset, int32_t count, uint8_t **buffer, int64_t *capacity) {
    int64_t size = SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_TOC_ROOM * (int64_t)count;
    if (size > *capacity) {
        *buffer = (uint8_t *)Heap_LockedRealloc(zone->heap, __FILE__, __LINE__, *buffer, size);
        *capacity = size;
    }
    uint8_t *bytes = *buffer;
    if (se_zone_io->pread(zone->file, bytes, size, offset) != size) {
        return 0;
    }
    int64_t last_id = -1;
    for (int32_t i = 0; i < count; i++) {
        int64_t id = SE_ZoneGetI32(bytes + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * (int64_t)i);
        if (id <= last_id || id > SV_MAX_BLOB_ID) {
            return 0;
        }
        last_id = id;
    }
    for (int64_t at = SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * (int64_t)count; at < size; at++) {
        if (bytes[at] != 0) {
            return 0;
        }
    }
    return 1;
}

// Every place in the data area with a table's shape, up to the room given.
static int32_t ScanForTocs(se_zone_t *zone, toc_candidate_t *out, int32_t room) {
    int64_t file_size = se_zone_io->size(zone->file);
    if (file_size < SE_ZONE_DATA_OFFSET + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_TOC_ROOM) {
        return 0;
    }
    int32_t found = 0;
    uint8_t *chunk = (uint8_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, TOC_SCAN_CHUNK);
    uint8_t *shape = nullptr;
    int64_t shape_capacity = 0;
    // The zeros just before the byte looked at: a table's count follows its
    // zero head words.
    int64_t zeros = 0;
    for (int64_t base = SE_ZONE_DATA_OFFSET; base < file_size && found < room; base += TOC_SCAN_CHUNK) {
        int64_t n = std::min<int64_t>(TOC_SCAN_CHUNK, file_size - base);
        if (se_zone_io->pread(zone->file, chunk, n, base) != n) {
            break;
        }
        for (int64_t i = 0; i < n && found < room; i++) {
            int64_t at = base + i;
            if (zeros >= SE_ZONE_TOC_COUNT_AT && at + 4 <= file_size) {
                uint8_t count_bytes[4];
                if (i + 4 <= n) {
                    memcpy(count_bytes, chunk + i, 4);
                } else if (se_zone_io->pread(zone->file, count_bytes, 4, at) != 4) {
                    memset(count_bytes, 0, 4);
                }
                int64_t count = SE_ZoneGetI32(count_bytes);
                int64_t start = at - SE_ZONE_TOC_COUNT_AT;
                if (count > 0 && count <= SV_MAX_BLOB_ID + 1 &&
                    start + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_TOC_ROOM * count <= file_size &&
                    SE_ZoneHasTocShape(zone, start, (int32_t)count, &shape, &shape_capacity)) {
                    int32_t size = (int32_t)(SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_TOC_ROOM * count);
                    out[found++] = {start, size, (int32_t)count, -1};
                }
            }
            zeros = chunk[i] == 0 ? zeros + 1 : 0;
        }
    }
    if (shape != nullptr) {
        Heap_LockedFree(shape);
    }
    Heap_LockedFree(chunk);
    return found;
}

// No slot in force names a save (both torn, their generations damage, or
// the one left sound names the empty table a file begins with), while the
// tables they named may still lie whole in the file: the newest that reads
// whole opens, and the file is kept as it is. A slot torn after
// its fields still names its table, and of two the greater generation
// names the newer; a table no slot names any more is looked for by its
// shape, the one naming the most blobs first (a document grows), since
// nothing else in the file tells which is newer.
static int OpenWholeToc(se_zone_t *zone, int32_t *out_reserved) {
    toc_candidate_t candidates[TOC_CANDIDATES_MAX];
    int32_t count = 0;
    for (int slot = 0; slot < 2; slot++) {
        int64_t generation, offset;
        int32_t size;
        ReadSlotFields(zone, slot, &generation, &offset, &size);
        if (HoldsASave(zone, offset, size)) {
            candidates[count++] = {offset, size, 0, generation};
        }
    }
    std::sort(candidates, candidates + count,
              [](const toc_candidate_t &a, const toc_candidate_t &b) { return a.generation > b.generation; });
    int32_t named = count;
    count += ScanForTocs(zone, candidates + count, TOC_CANDIDATES_MAX - count);
    std::sort(candidates + named, candidates + count, [](const toc_candidate_t &a, const toc_candidate_t &b) {
        return a.count != b.count ? a.count > b.count : a.offset > b.offset;
    });
    for (int32_t i = 0; i < count; i++) {
        if (TakeToc(zone, candidates[i].offset, candidates[i].size, out_reserved)) {
            zone->damaged = 1;
            zone->header_lost = 1;
            zone->current_slot = 0;
            int64_t generation = candidates[i].generation;
            zone->generation = generation > 0 && generation < SE_ZONE_MAX_GENERATION ? generation : 0;
            Print_Printf("X9: no sound header slot of \"%ls\" names a save: the table at offset %lld, which reads "
                         "whole, was opened, and the file is kept as it is\n",
                         Str_WideFileName(zone->path), (long long)candidates[i].offset);
            return 1;
        }
    }
    return 0;
}

// Reads the slot, the table it names and the extents; 0 or the error of the
// first that failed. With `in_part`, a table that does not read whole is
// read in part (see se_zone_part.cpp): the slot is sound, so the table it
// names is that save's even where its bytes are not; of the older table
// only what the newest lost is taken, and `*out_in_part` says so.
static int LoadState(se_zone_t *zone, int older, int in_part, int32_t *out_reserved, int *out_other_sound,
                     int *out_in_part) {
    int64_t toc_offset;
    int32_t toc_size;
    other_toc_t other;
    int chosen = ChooseSlot(zone, older, &toc_offset, &toc_size, out_other_sound, &other);
    if (chosen == SLOT_NONE && !older && OpenWholeToc(zone, out_reserved)) {
        return 0;
    }
    if (chosen != SLOT_CHOSEN) {
        return ERR_FILE_IS_CORRUPT_1;
    }
    int error = !SE_ZoneReadToc(zone, toc_offset, toc_size, out_reserved) ? ERR_FILE_IS_CORRUPT_2
                : !SE_ZoneValidate(zone)                                  ? ERR_FILE_IS_CORRUPT_3
                                                                          : 0;
    if (error && in_part) {
        ForgetToc(zone);
        if (SE_ZoneReadTocInPart(zone, toc_offset, toc_size, other.offset, other.size, out_reserved)) {
            *out_in_part = 1;
            return 0;
        }
    }
    return error;
}

int SE_ZoneOpen(void **out_handle, const char16_t *path, int flags, se_open_result_t *out_result) {
    se_open_result_t result = {};
    *out_handle = nullptr;
    if (out_result) {
        *out_result = result;
    }
    char system_path[SE_ZONE_PATH_BYTES];
    if (!SE_ZonePathToSystem(system_path, path)) {
        return ERR_COULD_NOT_OPEN_FILE;
    }
    int created;
    int fd = SE_ZoneOpenFile(system_path, flags & SE_OPEN_CREATE, &created);
    if (fd < 0) {
        // A new file that found no room says so: the person can make room.
        return errno == ENOSPC || errno == EDQUOT ? ERR_DISK_IS_FULL : ERR_COULD_NOT_OPEN_FILE;
    }
    result.is_new = created;
    mem_heap_t *heap = Heap_New();
    se_zone_t *zone = (se_zone_t *)Heap_LockedMalloc(heap, __FILE__, __LINE__, sizeof(se_zone_t));
    memset(zone, 0, sizeof(*zone));
    zone->heap = heap;
    zone->file = fd;
    zone->watch = -1;
    zone->flags = flags;
    Str_WideCopy(zone->path, path, SE_ZONE_MAX_PATH + 1);
    SE_ZoneResetExtents(zone);
    int older_sound = 0, in_part = 0;
    int older = (flags & SE_OPEN_OLDER) != 0, ignored;
    int error = LoadState(zone, older, 0, &result.reserved, &older_sound, &in_part);
    // A newest save whose table was cut, damaged or moved costs only what
    // neither table gives: the entries of the newest whose pieces still
    // check, with (when its head is among them) what the save before holds
    // of the rest; kept as it is. Without the newest's head, the save
    // before, which nothing since has written over, opens when it reads
    // whole, kept as it is; else what the newest holds. The error stays the
    // newest save's when none holds anything.
    if (error == ERR_FILE_IS_CORRUPT_2 || error == ERR_FILE_IS_CORRUPT_3) {
        ForgetToc(zone);
        const int part = LoadState(zone, older, 1, &result.reserved, &ignored, &in_part) == 0;
        if (part && zone->blob_table_size > 0 && zone->blob_table[0] != nullptr) {
            error = 0;
        } else {
            if (older_sound) {
                ForgetToc(zone);
                in_part = 0;
                if (LoadState(zone, 1, 0, &result.reserved, &ignored, &in_part) == 0 && zone->live_count > 0) {
                    error = 0;
                }
            }
            if (error && part) {
                ForgetToc(zone);
                in_part = 0;
                if (LoadState(zone, older, 1, &result.reserved, &ignored, &in_part) == 0) {
                    error = 0;
                }
            }
        }
    }
    result.in_part = in_part;
    if (error) {
        se_zone_io->close(fd);
        DestroyZone(zone);
        return error;
    }
    // Only opening reads a table; commits format their own.
    if (zone->scratch) {
        Heap_LockedFree(zone->scratch);
        zone->scratch = nullptr;
        zone->scratch_size = 0;
    }
    // A damaged file is never taken for a new one: its state before the
    // damage may be the empty table it began with, and a new document
    // written over it would cut everything else away.
    // The save the damaged slot named may still lie whole in the file (a
    // slot torn after its table was written): that opens instead.
    if (zone->damaged && zone->live_count == 0 &&
        ((flags & SE_OPEN_OLDER) != 0 || !OpenWholeToc(zone, &result.reserved))) {
        se_zone_io->close(fd);
        DestroyZone(zone);
        return ERR_FILE_IS_CORRUPT_1;
    }
    if (zone->live_count == 0) {
        result.is_new = 1;
    }
    // A file this zone made, or one that holds nothing, has nothing to check.
    zone->verified = created || zone->live_count == 0;
    zone->verify_next = zone->extents.next;
    result.damaged = zone->damaged;
    result.header_lost = zone->header_lost;
    result.older_save = older_sound && !zone->damaged;
    SE_ZoneWatchFile(zone);
    SE_ZoneNoteOwnState(zone);
    if (out_result) {
        *out_result = result;
    }
    *out_handle = zone;
    return 0;
}

void SE_ZoneClose(void *handle, int delete_file) {
    se_zone_t *zone = (se_zone_t *)handle;
    if (!zone) {
        return;
    }
    if (delete_file) {
        // Deleted while still locked, so nobody opens it in between; never
        // when another program wrote into it or its name now names another
        // file: then it is not this document's to delete.
        char system_path[SE_ZONE_PATH_BYTES];
        if (SE_ZonePathToSystem(system_path, zone->path) && !SE_ZoneChangedByOthers(zone, 1) &&
            se_zone_io->same_file(zone->file, system_path)) {
            se_zone_io->unlink(system_path);
        }
    } else if (zone->tail_kept && !SE_ZoneKeptAsItIs(zone) && !SE_ZoneChangedByOthers(zone, 1)) {
        SE_ZoneCutFreeTail(zone, 0);  // the room kept for the next table
    }
    se_zone_io->close(zone->file);
    DestroyZone(zone);
}

// ---------------------------------------------------------------------------
// Statistics

int SE_ZoneStat(void *handle, int32_t *out_size, int32_t *out_free) {
    se_zone_t *zone = (se_zone_t *)handle;
    int64_t file_size = se_zone_io->size(zone->file);
    if (file_size < 0) {
        file_size = 0;
    }
    int64_t used = 0;
    for (se_extent_t *e = zone->extents.next; e != &zone->extents; e = e->next) {
        used += e->size;
    }
    *out_size = (int32_t)(file_size / 1024);
    *out_free = (int32_t)((file_size - used) / 1024);
    return 0;
}

void SE_ZoneStats(se_zone_t *zone, se_zone_stats_t *out) {
    memset(out, 0, sizeof(*out));
    int64_t file_size = se_zone_io->size(zone->file);
    out->file_size = (double)(file_size < 0 ? 0 : file_size);
    se_extent_t *head = &zone->extents;
    int have_gap = 0;
    int64_t prev_end = -1;
    for (se_extent_t *e = head->next; e != head; e = e->next) {
        out->used_blocks += 1;
        out->used_size += e->size;
        int64_t gap = prev_end < 0 ? e->offset - SE_ZONE_DATA_OFFSET : e->offset - prev_end;
        if (gap > 0) {
            out->free_blocks += 1;
            if (!have_gap || gap > out->max_free) {
                out->max_free = (double)gap;
            }
            if (!have_gap || gap < out->min_free) {
                out->min_free = (double)gap;
            }
            have_gap = 1;
        }
        prev_end = SE_ZoneEndOf(e);
    }
    if (prev_end >= 0) {
        double slack = out->file_size - (double)prev_end;
        if (slack > 0) {
            out->free_blocks += 1;
            if (!have_gap || slack > out->max_free) {
                out->max_free = slack;
            }
            if (!have_gap || slack < out->min_free) {
                out->min_free = slack;
            }
            out->slack = slack;
        }
    }
    if (out->free_blocks > 0) {
        out->avg_free = (out->file_size - out->used_size) / out->free_blocks;
    }
}

static void Append(char *text, int capacity, const char *format, ...) {
    int used = (int)strlen(text);
    if (used >= capacity - 1) {
        return;
    }
    va_list args;
    va_start(args, format);
    MT_VsnPrintf(text + used, capacity - used, format, args);
    va_end(args);
}

int SE_ZoneInfo(void *handle, int capacity, char *text) {
    se_zone_t *zone = (se_zone_t *)handle;
    if (capacity <= 0 || !text) {
        return 0;
    }
    text[0] = 0;
    se_zone_stats_t s;
    SE_ZoneStats(zone, &s);
    int32_t size, free_size;
    SE_ZoneStat(zone, &size, &free_size);
    double percent = size < 1 ? 0.0 : (double)free_size / size * 100.0;
    Append(text, capacity, "             Type: Zone\n");
    Append(text, capacity, "             Size: %.2f MB\n", (double)(int64_t)(s.file_size / 1024) / 1000.0);
    Append(text, capacity, "           Vacuum: %.2f MB (%.1f%%)\n", free_size / 1000.0, percent);
    Append(text, capacity, "      Slack Space: %.2f MB\n", s.slack / 1024000.0);
    Append(text, capacity, "    # Used Blocks: %.0f\n", s.used_blocks);
    Append(text, capacity, "    # Free Blocks: %.0f\n", s.free_blocks);
    Append(text, capacity, "   Max Free Block: %.0f bytes\n", s.max_free);
    Append(text, capacity, "   Avg Free Block: %.0f bytes\n", s.avg_free);
    Append(text, capacity, "   Min Free Block: %.0f bytes\n", s.min_free);
    return 0;
}


const se_engine_t Zone = {
    "Zone",      SE_ZoneOpen,   SE_ZoneCopy,  SE_ZoneRename, SE_ZoneCommit, SE_ZoneClose,  SE_ZoneWrite,
    SE_ZoneRead, SE_ZoneFree, SE_ZoneDelete, SE_ZoneInUse,  SE_ZoneStat,   SE_ZoneInfo, SE_ZoneChanged,
    SE_ZoneLost, SE_ZoneKeep,  SE_ZoneKept,   SE_ZoneVerify, SE_ZoneChecked,
};
