// A table of contents that does not read whole. The slot that names it is
// sound, so the table's size is what the commit wrote, and so its place,
// unless the file lost or gained bytes before it: then the table of that
// size that stands whole nearest its place is the one, moved with the
// pieces after those bytes. What the disk changed inside it costs the
// entries it changed, not the document, and what the save before still
// holds of those is taken from its table.
// Each entry names a piece and the digest of its bytes: an entry whose
// piece is in the file as that digest says is one the commit wrote (no
// damage makes bytes fit a digest), and only those are taken. Their ids
// are what a piece's digest does not vouch for: of those, the most that
// still stand in the order the table was written in are taken, and none
// whose place another entry out of that order could claim as well. (An id
// the disk changed into one no entry names, still in that order, names a
// piece of another place: the check of each piece against its place, and
// the head's list of ids, find that.)
// What must never happen: a piece taken whose bytes are not its digest's,
// an id given a piece another id's entry named, or the file written or
// cut; it is kept as it is, and a copy of it takes the pieces taken here.
#include "server/storage/se_zone_local.h"

#include <string.h>

#include <algorithm>

#include "utilities/print.h"
#include "utilities/stringz.h"

// Whether the entry, the table's `index`-th, can name a piece at all. Ids
// are written distinct and increasing from 0 on, so none is below its
// entry's index: a zeroed id is known so.
static int Plausible(const se_toc_entry_t *t, int64_t index) {
    return t->id >= index && t->id <= SV_MAX_BLOB_ID && t->size >= 0 && !SE_ZoneIsZeroDigest(t->digest);
}

// Whether a piece of the entry's size can lie at `offset`: inside the data
// of the file and outside the table being read.
static int FitsAt(const se_toc_entry_t *t, int64_t offset, int64_t file_size, int64_t toc_offset, int32_t toc_size) {
    if (offset < SE_ZONE_DATA_OFFSET || offset > file_size - t->size) {
        return 0;
    }
    return offset + t->size <= toc_offset || offset >= toc_offset + toc_size;
}

// Whether the bytes at `offset` are the entry's piece, as its digest says.
static int PieceAt(se_zone_t *zone, const se_toc_entry_t *t, int64_t offset, uint8_t **buffer, int64_t *capacity) {
    *buffer = SE_ZoneGrown(zone, *buffer, capacity, t->size > 0 ? t->size : 1);
    if (t->size > 0 && se_zone_io->pread(zone->file, *buffer, t->size, offset) != t->size) {
        return 0;
    }
    uint8_t digest[20];
    SE_ZoneSha1(digest, *buffer, t->size);
    return memcmp(digest, t->digest, 20) == 0;
}

// Sets `sound` of each plausible entry whose piece reads as its digest says;
// the entries are visited in offset order, so the file is read forward and
// a piece several ids name is read once. A table found `shift` bytes from
// where its slot names it was moved with what lay after the bytes taken
// out or put in: a piece not at its named place is looked for as far from
// it, and its entry then names where it was found.
static void CheckPieces(se_zone_t *zone, se_toc_entry_t *entries, const se_toc_key_t *keys, int64_t count,
                        int64_t shift, int64_t toc_offset, int32_t toc_size, uint8_t *sound) {
    uint8_t *buffer = nullptr;
    int64_t capacity = 0;
    const int64_t file_size = se_zone_io->size(zone->file);
    // The last piece found: where it was named, where it was found.
    const se_toc_entry_t *last = nullptr;
    int64_t last_named = 0, last_found = 0;
    for (int64_t i = 0; i < count; i++) {
        int32_t at = keys[i].index;
        se_toc_entry_t *t = &entries[at];
        if (!sound[at]) {
            continue;
        }
        const int64_t named = t->offset;
        if (last != nullptr && last_named == named && last->size == t->size &&
            memcmp(last->digest, t->digest, 20) == 0) {
            t->offset = last_found;  // the verdict of the same piece stands
            continue;
        }
        int found = FitsAt(t, named, file_size, toc_offset, toc_size) && PieceAt(zone, t, named, &buffer, &capacity);
        if (!found && shift != 0 && FitsAt(t, named + shift, file_size, toc_offset, toc_size) &&
            PieceAt(zone, t, named + shift, &buffer, &capacity)) {
            found = 1;
            t->offset = named + shift;
        }
        sound[at] = (uint8_t)found;
        last = found ? t : nullptr;
        last_named = named;
        last_found = t->offset;
    }
    if (buffer) {
        Heap_LockedFree(buffer);
    }
}

// Of the sound entries, in table order, the most that can stand together
// as a table is written: ids increasing, each at least as far above the one
// before as its entry is (no id fits between two entries written next to
// each other), so each id less its entry's index never falls. An id the
// disk changed stands out of that order and is left out with its entry.
// Where an entry left out is out of order with a neighbour taken (an id
// named twice, two ids swapped) and could stand in its place as well, the
// order cannot tell which one the disk changed: that neighbour is left out
// too, so that no id is given another's piece (an id far beyond every
// other is no such rival). `sound` is cleared for
// every entry left out; `tails` and `links` have room for `count`.
static void KeepOrderedIds(const se_toc_entry_t *entries, int64_t count, uint8_t *sound, int32_t *tails,
                           int32_t *links) {
    auto rise = [&](int64_t i) { return (int64_t)entries[i].id - i; };
    int32_t length = 0;
    for (int64_t i = 0; i < count; i++) {
        if (!sound[i]) {
            continue;
        }
        int32_t *at = std::upper_bound(tails, tails + length, rise(i),
                                       [&](int64_t value, int32_t index) { return value < rise(index); });
        int32_t k = (int32_t)(at - tails);
        links[i] = k > 0 ? tails[k - 1] : -1;
        tails[k] = (int32_t)i;
        length += k == length;
    }
    // The chain taken, in table order, into `tails`; 2 marks its entries.
    int32_t last = length > 0 ? tails[length - 1] : -1;
    for (int32_t k = length - 1; k >= 0; k--) {
        tails[k] = last;
        sound[last] = 2;
        last = links[last];
    }
    for (int64_t r = 0; r < count; r++) {
        if (sound[r] != 1) {
            continue;
        }
        int32_t after = (int32_t)(std::lower_bound(tails, tails + length, (int32_t)r) - tails);
        for (int32_t c : {after - 1, after}) {
            if (c < 0 || c >= length) {
                continue;
            }
            const int64_t taken = tails[c];
            const int inverted = taken < r ? entries[r].id <= entries[taken].id : entries[r].id >= entries[taken].id;
            // Past the last id taken, no entry bounds it: an id farther
            // beyond it than the table has entries is no rival.
            const int fits = (c == 0 || rise(tails[c - 1]) <= rise(r)) &&
                             (c + 1 < length ? rise(r) <= rise(tails[c + 1])
                                             : (int64_t)entries[r].id <= (int64_t)entries[taken].id + count);
            if (inverted && fits) {
                sound[taken] = 3;
            }
        }
    }
    for (int64_t i = 0; i < count; i++) {
        sound[i] = sound[i] == 2;
    }
}

// What stands where a table's head should: 1 the head for `count` entries
// (nine zero words and the count), 0 zero words with another count (damage
// in place: zeroed, or a count changed), -1 anything else (the table's own
// later bytes, or others', as a file that lost or gained bytes before it
// leaves them).
static int HeadAt(se_zone_t *zone, int64_t offset, int32_t count) {
    uint8_t head[SE_ZONE_TOC_HEAD_SIZE];
    if (se_zone_io->pread(zone->file, head, SE_ZONE_TOC_HEAD_SIZE, offset) != SE_ZONE_TOC_HEAD_SIZE) {
        return -1;
    }
    for (int i = 0; i < SE_ZONE_TOC_COUNT_AT; i++) {
        if (head[i] != 0) {
            return -1;
        }
    }
    return SE_ZoneGetI32(head + SE_ZONE_TOC_COUNT_AT) == count;
}

// How far from the place its slot names (`offset`) a table of that size
// lies whole, the file having lost or gained bytes before it: 0 when it is
// not found within a window around the place (or is at it). The other
// save's table, whose place `other` is, is never taken for it.
#define MOVED_TOC_WINDOW ((int64_t)1 << 16)
static int64_t MovedTableShift(se_zone_t *zone, int64_t offset, int32_t size, int64_t other) {
    const int64_t file_size = se_zone_io->size(zone->file);
    const int32_t count = (size - SE_ZONE_TOC_HEAD_SIZE) / SE_ZONE_TOC_ROOM;
    const int64_t from = std::max<int64_t>(SE_ZONE_DATA_OFFSET, offset - MOVED_TOC_WINDOW);
    const int64_t to = std::min<int64_t>(file_size - size, offset + MOVED_TOC_WINDOW);
    if (file_size < 0 || to < from) {
        return 0;
    }
    const int64_t span = to - from + SE_ZONE_TOC_HEAD_SIZE;
    uint8_t *bytes = (uint8_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, span);
    uint8_t *shape = nullptr;
    int64_t shape_capacity = 0;
    int64_t shift = 0, best = INT64_MAX;
    if (se_zone_io->pread(zone->file, bytes, span, from) == span) {
        // A table's head: nine zero words and its count.
        int64_t zeros = 0;
        for (int64_t i = 0; i < span; i++) {
            if (zeros >= SE_ZONE_TOC_COUNT_AT && i + 4 <= span && SE_ZoneGetI32(bytes + i) == count) {
                const int64_t at = from + i - SE_ZONE_TOC_COUNT_AT;
                const int64_t distance = at > offset ? at - offset : offset - at;
                if (at != offset && at != other && distance < best &&
                    SE_ZoneHasTocShape(zone, at, count, &shape, &shape_capacity)) {
                    best = distance;
                    shift = at - offset;
                }
            }
            zeros = bytes[i] == 0 ? zeros + 1 : 0;
        }
    }
    if (shape) {
        Heap_LockedFree(shape);
    }
    Heap_LockedFree(bytes);
    return shift;
}

// The entries of the table a slot names whose pieces are in the file as
// their digests say, in increasing id, into a block of the zone's heap
// (null when none); `*out_total`: how many the table has. Where not even
// the zero words of a table's head stand at its place, a table of its shape
// nearby (not the other save's, at `other`) is read instead: a table
// damaged in place is never traded for an older one left in free space.
static se_toc_entry_t *SoundEntries(se_zone_t *zone, int64_t offset, int32_t size, int64_t other,
                                    int64_t *out_count, int64_t *out_total, int64_t *out_at) {
    *out_count = 0;
    *out_total = 0;
    *out_at = offset;
    int64_t file_size = se_zone_io->size(zone->file);
    if (offset < SE_ZONE_DATA_OFFSET || size < SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_TOC_ROOM ||
        (size - SE_ZONE_TOC_HEAD_SIZE) % SE_ZONE_TOC_ROOM != 0 || file_size < 0) {
        return nullptr;
    }
    const int64_t count = (size - SE_ZONE_TOC_HEAD_SIZE) / SE_ZONE_TOC_ROOM;
    const int moved = offset > file_size - size || HeadAt(zone, offset, (int32_t)count) < 0;
    const int64_t shift = moved ? MovedTableShift(zone, offset, size, other) : 0;
    const int64_t at = offset + shift;
    if (at > file_size - size) {
        return nullptr;
    }
    uint8_t *table = (uint8_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, size);
    int64_t room = count * (int64_t)(sizeof(se_toc_entry_t) + sizeof(se_toc_key_t) + 2 * sizeof(int32_t) + 1);
    uint8_t *buffer = (uint8_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, room);
    se_toc_entry_t *entries = (se_toc_entry_t *)buffer;
    se_toc_key_t *keys = (se_toc_key_t *)(entries + count);
    int32_t *tails = (int32_t *)(keys + count);
    int32_t *links = tails + count;
    uint8_t *sound = (uint8_t *)(links + count);
    int64_t kept = 0;
    if (se_zone_io->pread(zone->file, table, size, at) == size) {
        for (int64_t i = 0; i < count; i++) {
            SE_ZoneReadEntry(table + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * i, &entries[i]);
            sound[i] = (uint8_t)Plausible(&entries[i], i);
            keys[i] = {entries[i].offset, entries[i].id, (int32_t)i, entries[i].size == 0};
        }
        std::sort(keys, keys + count,
                  [](const se_toc_key_t &a, const se_toc_key_t &b) { return a.offset < b.offset; });
        CheckPieces(zone, entries, keys, count, shift, at, size, sound);
        KeepOrderedIds(entries, count, sound, tails, links);
        for (int64_t i = 0; i < count; i++) {
            if (sound[i]) {
                entries[kept++] = entries[i];
            }
        }
    }
    Heap_LockedFree(table);
    *out_total = count;
    *out_at = at;
    if (kept == 0) {
        Heap_LockedFree(buffer);
        return nullptr;
    }
    *out_count = kept;
    return entries;
}

// Whether the id is among the entries, which are in increasing id.
static int Names(const se_toc_entry_t *entries, int64_t count, int32_t id) {
    const se_toc_entry_t *at = std::lower_bound(entries, entries + count, id,
                                                [](const se_toc_entry_t &e, int32_t value) { return e.id < value; });
    return at != entries + count && at->id == id;
}

int SE_ZoneReadTocInPart(se_zone_t *zone, int64_t offset, int32_t size, int64_t older_offset, int32_t older_size,
                         int32_t *out_reserved) {
    int64_t count = 0, total = 0, at = offset;
    se_toc_entry_t *newest = SoundEntries(zone, offset, size, older_offset, &count, &total, &at);
    if (newest == nullptr) {
        return 0;
    }
    // What the newest lost, the save before may hold: when the newest's own
    // head opens (it names the pieces of this save), each id the newest
    // lost whose piece the older table names as written joins it. Pieces
    // of two saves never share a place unless they are the same piece.
    int64_t older_count = 0, older_total = 0, older_at = older_offset, taken_older = 0;
    se_toc_entry_t *older = nullptr;
    if (older_size > 0 && Names(newest, count, 0)) {
        older = SoundEntries(zone, older_offset, older_size, at, &older_count, &older_total, &older_at);
    }
    se_toc_entry_t *entries = newest;
    if (older != nullptr) {
        entries = (se_toc_entry_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__,
                                                      (int64_t)sizeof(se_toc_entry_t) * (count + older_count));
        memcpy(entries, newest, sizeof(se_toc_entry_t) * (size_t)count);
        for (int64_t i = 0; i < older_count; i++) {
            if (!Names(newest, count, older[i].id)) {
                entries[count + taken_older++] = older[i];
            }
        }
        Heap_LockedFree(older);
    }
    const int64_t all = count + taken_older;
    se_toc_key_t *keys = (se_toc_key_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__,
                                                           (int64_t)sizeof(se_toc_key_t) * all);
    int ok = SE_ZoneTakeEntries(zone, entries, keys, all, at, size, 1) && zone->live_count > 0 &&
             SE_ZoneValidate(zone);
    Heap_LockedFree(keys);
    if (entries != newest) {
        Heap_LockedFree(entries);
    }
    Heap_LockedFree(newest);
    if (!ok) {
        return 0;
    }
    // The word is written 0; of a damaged head it says nothing.
    if (out_reserved) {
        *out_reserved = 0;
    }
    zone->damage_found = 1;
    for (se_extent_t *e = zone->extents.next; e != &zone->extents; e = e->next) {
        e->checked = e->refs > 0;
    }
    Print_Printf("X9: the table of contents of \"%ls\" is damaged: %lld of its %lld entries (read %lld bytes from "
                 "its place) and %lld of the save before name pieces that are as written, which were opened, and "
                 "the file is kept as it is\n",
                 Str_WideFileName(zone->path), (long long)count, (long long)total, (long long)(at - offset),
                 (long long)taken_older);
    return 1;
}
