// What a file another program wrote into, or the disk damaged, still holds
// of the document. What must never happen: another program's bytes or
// damaged ones taken as this document's, or the file written or cut; only
// blobs whose bytes still match their digest go into a new file.
#include "server/se_zone_local.h"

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

static void NoteLost(se_zone_t *zone, int32_t id) {
    int64_t bytes = ((int64_t)zone->lost_count + 1) * (int64_t)sizeof(int32_t);
    if (bytes > zone->lost_capacity) {
        int64_t grown = zone->lost_capacity > 0 ? 2 * zone->lost_capacity : 256;
        zone->lost_ids = (int32_t *)SE_ZoneGrown(zone, (uint8_t *)zone->lost_ids, &zone->lost_capacity,
                                                 grown > bytes ? grown : bytes);
    }
    zone->lost_ids[zone->lost_count++] = id;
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
    int32_t kept = 0, lost = 0;
    uint8_t *buffer = nullptr;
    int64_t capacity = 0;
    for (se_extent_t *e = zone->extents.next; !error && e != &zone->extents; e = e->next) {
        e->mark = 0;
        if (e->refs <= 0) {
            continue;  // not in the table being made: goes at the commit
        }
        buffer = SE_ZoneGrown(zone, buffer, &capacity, e->size > 0 ? e->size : 1);
        if (!StillIntact(zone, e, buffer)) {
            e->mark = 1;
            lost++;
        } else if (e->size > 0 && se_zone_io->pwrite(fd, buffer, e->size, e->offset) != e->size) {
            error = SE_ZoneWriteError();
        } else {
            kept++;
        }
    }
    if (buffer) {
        Heap_LockedFree(buffer);
    }
    if (error) {
        return SE_ZonePutInPlace(temp, target, fd, error, out_fd);
    }
    for (int32_t id = 0; id < zone->blob_table_size; id++) {
        se_extent_t *e = zone->blob_table[id];
        if (e && e->mark) {
            NoteLost(zone, id);
            zone->blob_table[id] = nullptr;
            zone->live_count--;
            zone->toc_reshaped = 1;
            SE_ZoneNoteChanged(zone, id);
            SE_ZoneReleaseId(zone, e);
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
    if (lost > 0) {
        Print_Printf("The document file was %s: %i of its %i stored pieces were kept\n",
                     zone->changed_by_others ? "changed by another program" : "damaged on the disk", kept,
                     kept + lost);
    }
    return SE_ZonePutInPlace(temp, target, fd, error, out_fd);
}
