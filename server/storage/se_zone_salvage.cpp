// What a file another program wrote into, or the disk damaged, still holds
// of the document. What must never happen: another program's bytes or
// damaged ones taken as this document's, or the file written or cut; only
// blobs whose bytes still match their digest go into a new file.
#include "server/storage/se_zone_local.h"

#include <stdlib.h>
#include <string.h>

#include "utilities/print.h"

// Whether the bytes the extent names are still in the file as written.
static int StillIntact(se_zone_t *zone, const se_extent_t *e, uint8_t *buffer) {
    if (e->size > 0 && se_zone_io->pread(zone->file, buffer, e->size, e->offset) != e->size) {
        return 0;
    }
    uint8_t digest[20];
    SE_ZoneSha1(digest, buffer, e->size);
    return memcmp(digest, e->digest, sizeof(digest)) == 0;
}

int SE_ZoneKeptAsItIs(const se_zone_t *zone) {
    if (zone->damaged || zone->damage_found) {
        return 1;
    }
    for (const se_extent_t *e = zone->bad_count > 0 ? zone->extents.next : &zone->extents; e != &zone->extents;
         e = e->next) {
        if (e->bad && e->refs > 0) {
            return 1;
        }
    }
    return 0;
}

int SE_ZoneKept(void *handle) { return SE_ZoneKeptAsItIs((const se_zone_t *)handle); }

int SE_ZoneIdKept(const se_zone_t *zone, int32_t id) {
    for (int32_t i = 0; i < zone->kept_count; i++) {
        if (zone->kept_ids[i] == id) {
            return 1;
        }
    }
    return 0;
}

// Adds an id to a list of the zone's heap that grows by doubling.
static void AppendId(se_zone_t *zone, int32_t **ids, int64_t *capacity, int32_t *count, int32_t id) {
    int64_t bytes = ((int64_t)*count + 1) * (int64_t)sizeof(int32_t);
    if (bytes > *capacity) {
        int64_t grown = *capacity > 0 ? 2 * *capacity : 256;
        *ids = (int32_t *)SE_ZoneGrown(zone, (uint8_t *)*ids, capacity, grown > bytes ? grown : bytes);
    }
    (*ids)[(*count)++] = id;
}

void SE_ZoneKeep(void *handle, int32_t id) {
    se_zone_t *zone = (se_zone_t *)handle;
    zone->damage_found = 1;
    if (id >= 0 && !SE_ZoneIdKept(zone, id)) {
        AppendId(zone, &zone->kept_ids, &zone->kept_capacity, &zone->kept_count, id);
    }
}

// Whether the check still has to read the extent.
static int ToCheck(const se_extent_t *e, const se_checker_t *checker) {
    return e->refs > 0 && !e->bad && !SE_ZoneIsZeroDigest(e->digest) && !(e->checked && (e->shaped || !checker));
}

// Pieces lie one after the other: those to check that lie this close read
// at once, up to this many bytes, so that a file of small pieces costs no
// more calls than one of large ones.
#define VERIFY_GAP ((int64_t)4096)
#define VERIFY_SPAN ((int64_t)1 << 20)

// Each piece is read once, however many ids name it, and not at all when a
// read found its digest right already; a table has no digest of its own,
// and what lost its last id goes at the next commit. A piece already found
// bad is not read again. Of a piece that reads as written, the checker
// says what it is from the head of its bytes; once every piece is known,
// each id is asked whether its piece fits its place: one whose digest is
// right but which is of another kind, box or size than its place is damage
// like a wrong digest (a tile of another document, a step's record where a
// tile belongs).
// Once every piece was read: each that fits not its place is kept as
// damage. A checker without `fits` leaves that for a later call (the places
// are not final yet), once.
static void PlacePieces(se_zone_t *zone, const se_checker_t *checker) {
    if (zone->placed || checker == nullptr || checker->fits == nullptr) {
        return;
    }
    zone->placed = 1;
    for (int32_t id = 0; id < zone->blob_table_size; id++) {
        const se_extent_t *piece = zone->blob_table[id];
        if (piece != nullptr && !piece->bad && piece->shaped && !checker->fits(checker->context, id, piece->shape)) {
            SE_ZoneKeep(zone, id);
        }
    }
}

int SE_ZoneVerify(void *handle, int64_t budget, const se_checker_t *checker) {
    se_zone_t *zone = (se_zone_t *)handle;
    // Of a file another program wrote into, what is not as written may lie
    // elsewhere in it: the move that leaves it looks, piece by piece.
    if (SE_ZoneChangedByOthers(zone, 0)) {
        return 1;
    }
    if (zone->verified) {
        PlacePieces(zone, checker);
        return 1;
    }
    uint8_t *buffer = nullptr;
    int64_t capacity = 0, done = 0;
    se_extent_t *e = zone->verify_next;
    while (e != &zone->extents && done < budget) {
        if (!ToCheck(e, checker)) {
            e = e->next;
            continue;
        }
        se_extent_t *end = e->next;
        int64_t start = e->offset, stop = SE_ZoneEndOf(e);
        while (end != &zone->extents && ToCheck(end, checker) && end->offset >= stop &&
               end->offset - stop <= VERIFY_GAP && SE_ZoneEndOf(end) - start <= VERIFY_SPAN) {
            stop = SE_ZoneEndOf(end);
            end = end->next;
        }
        buffer = SE_ZoneGrown(zone, buffer, &capacity, stop - start > 0 ? stop - start : 1);
        done += stop - start;
        int whole = stop == start || se_zone_io->pread(zone->file, buffer, stop - start, start) == stop - start;
        for (; e != end; e = e->next) {
            const uint8_t *bytes = buffer + (e->offset - start);
            uint8_t digest[20];
            if (whole) {
                SE_ZoneSha1(digest, bytes, e->size);
            }
            // A run cut short (the file ends inside it) is checked piece
            // by piece.
            if (whole ? memcmp(digest, e->digest, sizeof(digest)) != 0 : !StillIntact(zone, e, buffer)) {
                e->bad = 1;
                zone->bad_count++;
                continue;
            }
            e->checked = 1;
            if (checker != nullptr) {
                checker->shape(checker->context, whole ? bytes : buffer, e->size, &e->shape);
                e->shaped = 1;
            }
        }
    }
    if (buffer) {
        Heap_LockedFree(buffer);
    }
    zone->verify_next = e;
    zone->verified = e == &zone->extents;
    if (zone->verified) {
        PlacePieces(zone, checker);
    }
    return zone->verified;
}

void SE_ZoneChecked(void *handle, int32_t id, uint64_t shape) {
    se_zone_t *zone = (se_zone_t *)handle;
    // Bytes of a file another program wrote into may have come from
    // another place than the table's.
    if (zone->verified || zone->changed_by_others || id < 0 || id >= zone->blob_table_size) {
        return;
    }
    se_extent_t *e = zone->blob_table[id];
    if (e != nullptr && !e->bad) {
        e->checked = 1;
        e->shaped = 1;
        e->shape = shape;
    }
}

// The table another program's write left in the file, by digest: a program
// that wrote another copy of the document over this one (a sync tool, a
// copy of an older save) holds the same pieces, known by the same digests,
// at places of its own.
struct their_piece_t {
    uint8_t digest[20];
    int64_t offset;
    int32_t size;
};

static int ByDigest(const void *a, const void *b) {
    return memcmp(((const their_piece_t *)a)->digest, ((const their_piece_t *)b)->digest, 20);
}

// The pieces the file's newest sound slot names now, sorted by digest; null
// when it names none that can be read.
static their_piece_t *TheirPieces(se_zone_t *zone, int32_t *out_count) {
    *out_count = 0;
    uint8_t head[SE_ZONE_DATA_OFFSET];
    int64_t file_size = se_zone_io->size(zone->file);
    if (file_size < SE_ZONE_DATA_OFFSET ||
        se_zone_io->pread(zone->file, head, SE_ZONE_DATA_OFFSET, 0) != SE_ZONE_DATA_OFFSET ||
        memcmp(head, SE_ZONE_MAGIC, SE_ZONE_MAGIC_SIZE) != 0) {
        return nullptr;
    }
    int64_t best = -1, offset = 0;
    int32_t size = 0;
    for (int slot = 0; slot < 2; slot++) {
        const uint8_t *p = head + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * slot;
        uint8_t digest[20];
        SE_ZoneSha1(digest, p, 20);
        if (memcmp(digest, p + 20, 20) == 0 && SE_ZoneGetI64(p) > best) {
            best = SE_ZoneGetI64(p);
            offset = SE_ZoneGetI64(p + 8);
            size = SE_ZoneGetI32(p + 16);
        }
    }
    if (best < 0 || size < SE_ZONE_TOC_HEAD_SIZE || offset < SE_ZONE_DATA_OFFSET || offset > file_size - size) {
        return nullptr;
    }
    uint8_t *table = (uint8_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, size);
    int64_t count = se_zone_io->pread(zone->file, table, size, offset) == size ? SE_ZoneGetI32(table + SE_ZONE_TOC_COUNT_AT) : -1;
    their_piece_t *pieces = nullptr;
    if (count > 0 && SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * count <= size) {
        pieces = (their_piece_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, sizeof(their_piece_t) * count);
        for (int64_t i = 0; i < count; i++) {
            se_toc_entry_t entry;
            SE_ZoneReadEntry(table + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * i, &entry);
            pieces[i].size = entry.size;
            pieces[i].offset = entry.offset;
            memcpy(pieces[i].digest, entry.digest, 20);
        }
        qsort(pieces, (size_t)count, sizeof(their_piece_t), ByDigest);
        *out_count = (int32_t)count;
    }
    Heap_LockedFree(table);
    return pieces;
}

// Reads into `buffer` the bytes of the extent from where the other table
// holds the same digest; 1 when they are there as written.
static int FoundElsewhere(se_zone_t *zone, const se_extent_t *e, const their_piece_t *pieces, int32_t count,
                          uint8_t *buffer) {
    if (pieces == nullptr) {
        return 0;
    }
    their_piece_t key;
    memcpy(key.digest, e->digest, 20);
    const their_piece_t *found = (const their_piece_t *)bsearch(&key, pieces, (size_t)count, sizeof(key), ByDigest);
    if (found == nullptr || found->size != e->size || found->offset < SE_ZONE_DATA_OFFSET) {
        return 0;
    }
    se_extent_t there = *e;
    there.offset = found->offset;
    return StillIntact(zone, &there, buffer);
}

int SE_ZoneFindElsewhere(se_zone_t *zone, const se_extent_t *e, uint8_t *buffer) {
    int32_t count = 0;
    their_piece_t *theirs = TheirPieces(zone, &count);
    int found = FoundElsewhere(zone, e, theirs, count, buffer);
    if (theirs) {
        Heap_LockedFree(theirs);
    }
    return found;
}

static void NoteLost(se_zone_t *zone, int32_t id) {
    AppendId(zone, &zone->lost_ids, &zone->lost_capacity, &zone->lost_count, id);
}

int SE_ZoneWasLost(const se_zone_t *zone, int32_t id) {
    for (int32_t i = zone->lost_count - 1; i >= 0; i--) {
        if (zone->lost_ids[i] == id) {
            return 1;
        }
    }
    return 0;
}

int32_t SE_ZoneLost(void *handle, int32_t at) {
    const se_zone_t *zone = (const se_zone_t *)handle;
    return at >= 0 && at < zone->lost_count - zone->lost_from ? zone->lost_ids[zone->lost_from + at] : -1;
}

// The file another program wrote into (or the disk damaged) holds none of
// this document for sure: a new file takes what the zone still holds of it, every blob whose bytes
// in the changed file still match their digest, each at the place the table
// knows it by. The ids of the others are dropped and named (SE_ZoneLost):
// the engine writes again what it still holds of them and stands in for
// the rest, so that nothing in the new file names a blob it lacks. The new file is
// committed before it takes the target's name, so that name only ever
// holds a document. Returns the new file (locked) or an error code; the
// changed file is neither written nor cut.
int SE_ZoneSalvageInto(se_zone_t *zone, const char *target, int *out_fd) {
    char temp[SE_ZONE_PATH_BYTES + 32];
    int fd = SE_ZoneOpenBeside(target, temp);
    if (fd < 0) {
        return fd;
    }
    // The mark and an old, empty slot, as in a new file: the commit below
    // writes the other slot.
    uint8_t head[SE_ZONE_DATA_OFFSET];
    memset(head, 0, sizeof(head));
    memcpy(head, SE_ZONE_MAGIC, SE_ZONE_MAGIC_SIZE);
    SE_ZoneBuildSlot(head + SE_ZONE_SLOT_OFFSET + SE_ZONE_SLOT_SIZE * zone->current_slot, 0, 0, 0);
    int error = se_zone_io->pwrite(fd, head, sizeof(head), 0) == (int64_t)sizeof(head) ? 0 : SE_ZoneWriteError();
    int32_t kept = 0, lost = 0, their_count = 0;
    their_piece_t *theirs = zone->changed_by_others ? TheirPieces(zone, &their_count) : nullptr;
    uint8_t *buffer = nullptr;
    int64_t capacity = 0;
    for (se_extent_t *e = zone->extents.next; !error && e != &zone->extents; e = e->next) {
        e->mark = 0;
        if (e->refs <= 0) {
            continue;  // not in the table being made: goes at the commit
        }
        buffer = SE_ZoneGrown(zone, buffer, &capacity, e->size > 0 ? e->size : 1);
        if (e->bad || !StillIntact(zone, e, buffer)) {
            if (!FoundElsewhere(zone, e, theirs, their_count, buffer)) {
                e->mark = 1;
                lost++;
                continue;
            }
            e->bad = 0;
        }
        if (e->size > 0 && se_zone_io->pwrite(fd, buffer, e->size, e->offset) != e->size) {
            error = SE_ZoneWriteError();
        } else {
            kept++;
        }
    }
    if (buffer) {
        Heap_LockedFree(buffer);
    }
    if (theirs) {
        Heap_LockedFree(theirs);
    }
    if (error) {
        return SE_ZonePutInPlace(temp, target, fd, error, out_fd);
    }
    // The ids whose bytes did not come, and those the engine found damaged.
    int32_t left_out = 0;
    for (int32_t id = 0; id < zone->blob_table_size; id++) {
        se_extent_t *e = zone->blob_table[id];
        if (e && (e->mark || SE_ZoneIdKept(zone, id))) {
            left_out += !e->mark;
            NoteLost(zone, id);
            zone->blob_table[id] = nullptr;
            zone->live_count--;
            zone->toc_reshaped = 1;
            SE_ZoneNoteChanged(zone, id);
            SE_ZoneReleaseId(zone, e);
        }
    }
    // Ids the table lost before (listed by the engine's head, missing from
    // the file) are named too: the engine writes its stand-in of them.
    for (int32_t i = 0; i < zone->kept_count; i++) {
        int32_t id = zone->kept_ids[i];
        if ((id >= zone->blob_table_size || zone->blob_table[id] == nullptr) && !SE_ZoneWasLost(zone, id)) {
            NoteLost(zone, id);
            left_out++;
        }
    }
    // A lost content must not be found again by a write of the same bytes.
    for (se_extent_t *e = zone->extents.next; e != &zone->extents; e = e->next) {
        if (e->mark) {
            e->mark = 0;
            SE_ZoneRemoveFromBucket(zone, e);
            memset(e->digest, 0, sizeof(e->digest));
        }
    }
    int old = zone->file;
    zone->file = fd;
    error = SE_ZoneCommitted(zone, 0);
    zone->file = old;
    if (lost + left_out > 0) {
        Print_Printf("The document file was %s: %i of its %i stored pieces were kept\n",
                     zone->changed_by_others ? "changed by another program" : "damaged on the disk", kept,
                     kept + lost + left_out);
    }
    return SE_ZonePutInPlace(temp, target, fd, error, out_fd);
}
