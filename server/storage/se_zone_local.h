// The container file engine's parts as its files share them, one job to a
// file: se_zone.cpp opens, reads the slots and the table of contents, and
// closes; se_zone_io.cpp holds the file-operation table; se_zone_extents.cpp
// the extent records and the free-space index; se_zone_watch.cpp other
// programs' writes; se_zone_write.cpp blobs and the commit; se_zone_move.cpp
// copy and rename; se_zone_part.cpp a damaged table of contents;
// se_zone_salvage.cpp what a file another program wrote into still holds.
// Only those files include it.
#pragma once

#include <stdint.h>

#include "server/storage/se_zone.h"

#define SE_ZONE_PATH_BYTES 1024  // a UTF-8 path of up to 260 units fits

// The table every file operation goes through (se_zone_io.cpp).
extern const se_zone_io_t *se_zone_io;

inline void SE_ZonePutI32(uint8_t *p, int32_t v) {
    uint32_t u = (uint32_t)v;
    p[0] = (uint8_t)u;
    p[1] = (uint8_t)(u >> 8);
    p[2] = (uint8_t)(u >> 16);
    p[3] = (uint8_t)(u >> 24);
}

inline void SE_ZonePutI64(uint8_t *p, int64_t v) {
    SE_ZonePutI32(p, (int32_t)(uint32_t)((uint64_t)v));
    SE_ZonePutI32(p + 4, (int32_t)(uint32_t)((uint64_t)v >> 32));
}

inline int32_t SE_ZoneGetI32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

inline int64_t SE_ZoneGetI64(const uint8_t *p) {
    return (int64_t)((uint64_t)(uint32_t)SE_ZoneGetI32(p) | ((uint64_t)(uint32_t)SE_ZoneGetI32(p + 4) << 32));
}

inline int SE_ZoneIsZeroDigest(const uint8_t *digest) {
    for (int i = 0; i < 20; i++) {
        if (digest[i]) {
            return 0;
        }
    }
    return 1;
}

inline int SE_ZoneBucketOf(const uint8_t *digest) {
    uint64_t low = 0;
    for (int i = 7; i >= 0; i--) {
        low = (low << 8) | digest[i];
    }
    return (int)(low & (SE_ZONE_BUCKETS - 1));
}

inline int64_t SE_ZoneEndOf(const se_extent_t *e) {
    return e->offset + e->size;
}

// One entry of a table of contents as it reads, and the key it is sorted
// by into offset order.
struct se_toc_entry_t {
    int32_t id;
    int32_t size;
    int64_t offset;
    uint8_t digest[20];
};
struct se_toc_key_t {
    int64_t offset;
    int32_t id;
    int32_t index;
    int32_t empty;
};

// se_zone.cpp
void SE_ZoneSha1(uint8_t *digest, const void *data, int64_t length);
void SE_ZoneReadEntry(const uint8_t *bytes, se_toc_entry_t *out);
// Makes the zone's state (its extents and blob table, which must be empty)
// of the entries and of the table at `toc_offset` that holds them; `keys`
// has room for `count`. An entry that cannot stand beside the others (its
// id named already, its place in another's) refuses the table, or with
// `leave_out` is left out. 0 when refused.
int SE_ZoneTakeEntries(se_zone_t *zone, const se_toc_entry_t *entries, se_toc_key_t *keys, int64_t count,
                       int64_t toc_offset, int32_t toc_size, int leave_out);
int SE_ZoneWriteError(void);
// Whether the bytes at `offset` have the shape a commit gives a table of
// `count` entries: a zero head, its count, entries in increasing blob id and
// the zero tail. `buffer` is a grow-only block of the zone's heap.
int SE_ZoneHasTocShape(se_zone_t *zone, int64_t offset, int32_t count, uint8_t **buffer, int64_t *capacity);
int SE_ZonePathToSystem(char *out, const char16_t *path);
void SE_ZoneGrowIdTables(se_zone_t *zone, int32_t size);
void SE_ZoneBuildSlot(uint8_t *slot, int64_t generation, int64_t offset, int32_t size);

// se_zone_extents.cpp
se_extent_t *SE_ZoneTakeExtent(se_zone_t *zone);
void SE_ZoneInsertAfter(se_extent_t *pred, se_extent_t *e);
void SE_ZoneAddToBucket(se_zone_t *zone, se_extent_t *e);
se_extent_t *SE_ZoneFindInBucket(se_zone_t *zone, const uint8_t *digest);
void SE_ZoneRemoveFromBucket(se_zone_t *zone, se_extent_t *e);
void SE_ZoneGapRemove(se_zone_t *zone, se_extent_t *e);
void SE_ZoneGapUpdate(se_zone_t *zone, se_extent_t *e);
void SE_ZonePlaceAfter(se_zone_t *zone, se_extent_t *pred, se_extent_t *e);
void SE_ZoneUnlink(se_zone_t *zone, se_extent_t *e);
void SE_ZoneDoom(se_zone_t *zone, se_extent_t *e);
void SE_ZoneResetExtents(se_zone_t *zone);
se_extent_t *SE_ZoneFindGap(se_zone_t *zone, int64_t size, int allow_tail);

// se_zone_watch.cpp
void SE_ZoneWatchFile(se_zone_t *zone);
void SE_ZoneStopWatching(se_zone_t *zone);
int SE_ZoneOwnBlocksIntact(se_zone_t *zone, int64_t from, int64_t to);
void SE_ZoneNoteOwnWrite(se_zone_t *zone, int64_t from, int64_t to);
void SE_ZoneNoteOwnState(se_zone_t *zone);
int SE_ZoneChangedByOthers(se_zone_t *zone, int thorough);

// se_zone_write.cpp
void SE_ZoneReleaseId(se_zone_t *zone, se_extent_t *e);
void SE_ZoneNoteChanged(se_zone_t *zone, int32_t id);
uint8_t *SE_ZoneGrown(se_zone_t *zone, uint8_t *buffer, int64_t *capacity, int64_t size);
void SE_ZoneCutFreeTail(se_zone_t *zone, int64_t keep);
int SE_ZoneCommitted(se_zone_t *zone, int vacuum_budget);

// se_zone_move.cpp
int SE_ZoneOpenBeside(const char *target, char temp[SE_ZONE_PATH_BYTES + 32]);
int SE_ZonePutInPlace(const char *temp, const char *target, int fd, int error, int *out_fd);

// se_zone_part.cpp
// The table a sound slot names, read although it does not read whole: the
// entries whose pieces are in the file as their digests say (where the
// table stands whole a few bytes from its place, the file having lost or
// gained bytes before it, that one, with its pieces looked for as far from
// theirs), and, when those include the head, of the older table (0 size:
// none) each id they lack whose piece is as written. 1 when any is, and the
// file is then kept as it is.
int SE_ZoneReadTocInPart(se_zone_t *zone, int64_t offset, int32_t size, int64_t older_offset, int32_t older_size,
                         int32_t *out_reserved);

// se_zone_salvage.cpp
int SE_ZoneSalvageInto(se_zone_t *zone, const char *target, int *out_fd);
// 1 when a move dropped the id.
int SE_ZoneWasLost(const se_zone_t *zone, int32_t id);
// A file kept as it is: damaged at the open or found so since.
int SE_ZoneKeptAsItIs(const se_zone_t *zone);
// 1 when the engine found the id damaged (SE_ZoneKeep).
int SE_ZoneIdKept(const se_zone_t *zone, int32_t id);
// The bytes of an extent another program's write moved: looked for by the
// extent's digest in the table the file now has, read into `buffer` (the
// extent's size); 1 when found there as written.
int SE_ZoneFindElsewhere(se_zone_t *zone, const se_extent_t *e, uint8_t *buffer);
