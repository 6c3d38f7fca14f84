// A table of contents that does not read whole. The slot that names it is
// sound, so the table's place and size are what the commit wrote; what the
// disk changed inside it costs the entries it changed, not the document.
// Each entry names a piece and the digest of its bytes: an entry whose
// piece is in the file as that digest says is one the commit wrote (no
// damage makes bytes fit a digest), and only those are taken. Their ids
// are what a piece's digest does not vouch for: of those, the most that
// still stand in the increasing order the table was written in are taken
// (one the disk changed and left in that order names a piece of another
// place: the check of each piece against its place finds that).
// What must never happen: a piece taken whose bytes are not its digest's,
// or the file written or cut; it is kept as it is, and a copy of it takes
// the pieces taken here.
#include "server/se_zone_local.h"

#include <string.h>

#include <algorithm>

#include "utilities/print.h"
#include "utilities/stringz.h"

// Whether the entry, the table's `index`-th, can name a piece of this file
// at all. Ids are written distinct and increasing from 0 on, so none is
// below its entry's index: a zeroed id is known so.
static int Plausible(const se_toc_entry_t *t, int64_t index, int64_t file_size, int64_t toc_offset,
                     int32_t toc_size) {
    if (t->id < index || t->id > SV_MAX_BLOB_ID || t->size < 0 || t->offset < SE_ZONE_DATA_OFFSET ||
        t->offset > file_size - t->size || SE_ZoneIsZeroDigest(t->digest)) {
        return 0;
    }
    return t->offset + t->size <= toc_offset || t->offset >= toc_offset + toc_size;
}

// Sets `sound` of each plausible entry whose piece reads as its digest says;
// the entries are visited in offset order, so the file is read forward and
// a piece several ids name is read once.
static void CheckPieces(se_zone_t *zone, const se_toc_entry_t *entries, const se_toc_key_t *keys, int64_t count,
                        uint8_t *sound) {
    uint8_t *buffer = nullptr;
    int64_t capacity = 0;
    const se_toc_entry_t *last = nullptr;
    for (int64_t i = 0; i < count; i++) {
        int32_t at = keys[i].index;
        const se_toc_entry_t *t = &entries[at];
        if (!sound[at]) {
            continue;
        }
        if (last != nullptr && last->offset == t->offset && last->size == t->size &&
            memcmp(last->digest, t->digest, 20) == 0) {
            continue;  // the verdict of the same piece stands
        }
        buffer = SE_ZoneGrown(zone, buffer, &capacity, t->size > 0 ? t->size : 1);
        uint8_t digest[20];
        int read = t->size == 0 || se_zone_io->pread(zone->file, buffer, t->size, t->offset) == t->size;
        if (read) {
            SE_ZoneSha1(digest, buffer, t->size);
        }
        sound[at] = read && memcmp(digest, t->digest, 20) == 0;
        last = sound[at] ? t : nullptr;
    }
    if (buffer) {
        Heap_LockedFree(buffer);
    }
}

// Of the sound entries, in table order, the most whose ids increase: an id
// the disk changed stands out of that order and is left out with its
// entry. Of two equal ids the first is kept. `sound` is cleared for every
// entry left out; `tails` and `links` have room for `count`.
static void KeepIncreasingIds(const se_toc_entry_t *entries, int64_t count, uint8_t *sound, int32_t *tails,
                              int32_t *links) {
    int32_t length = 0;
    for (int64_t i = 0; i < count; i++) {
        if (!sound[i]) {
            continue;
        }
        int32_t id = entries[i].id;
        int32_t *at = std::lower_bound(tails, tails + length, id,
                                       [&](int32_t index, int32_t value) { return entries[index].id < value; });
        int32_t k = (int32_t)(at - tails);
        if (k < length && entries[tails[k]].id == id) {
            sound[i] = 0;
            continue;
        }
        links[i] = k > 0 ? tails[k - 1] : -1;
        tails[k] = (int32_t)i;
        length += k == length;
    }
    // Every sound entry off the longest chain is left out.
    for (int32_t i = length > 0 ? tails[length - 1] : -1; i >= 0; i = links[i]) {
        sound[i] = 2;
    }
    for (int64_t i = 0; i < count; i++) {
        sound[i] = sound[i] == 2;
    }
}

int SE_ZoneReadTocInPart(se_zone_t *zone, int64_t offset, int32_t size, int32_t *out_reserved) {
    int64_t file_size = se_zone_io->size(zone->file);
    if (offset < SE_ZONE_DATA_OFFSET || size < SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_TOC_ROOM ||
        (size - SE_ZONE_TOC_HEAD_SIZE) % SE_ZONE_TOC_ROOM != 0 || file_size < 0 || offset > file_size - size) {
        return 0;
    }
    int64_t count = (size - SE_ZONE_TOC_HEAD_SIZE) / SE_ZONE_TOC_ROOM;
    uint8_t *table = (uint8_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, size);
    int64_t room = count * (int64_t)(sizeof(se_toc_entry_t) + sizeof(se_toc_key_t) + 2 * sizeof(int32_t) + 1);
    uint8_t *buffer = (uint8_t *)Heap_LockedMalloc(zone->heap, __FILE__, __LINE__, room);
    se_toc_entry_t *entries = (se_toc_entry_t *)buffer;
    se_toc_key_t *keys = (se_toc_key_t *)(entries + count);
    int32_t *tails = (int32_t *)(keys + count);
    int32_t *links = tails + count;
    uint8_t *sound = (uint8_t *)(links + count);
    int ok = 0;
    if (se_zone_io->pread(zone->file, table, size, offset) == size) {
        for (int64_t i = 0; i < count; i++) {
            SE_ZoneReadEntry(table + SE_ZONE_TOC_HEAD_SIZE + SE_ZONE_ENTRY_SIZE * i, &entries[i]);
            sound[i] = (uint8_t)Plausible(&entries[i], i, file_size, offset, size);
            keys[i] = {entries[i].offset, entries[i].id, (int32_t)i, entries[i].size == 0};
        }
        std::sort(keys, keys + count,
                  [](const se_toc_key_t &a, const se_toc_key_t &b) { return a.offset < b.offset; });
        CheckPieces(zone, entries, keys, count, sound);
        KeepIncreasingIds(entries, count, sound, tails, links);
        int64_t kept = 0;
        for (int64_t i = 0; i < count; i++) {
            if (sound[i]) {
                entries[kept++] = entries[i];
            }
        }
        ok = kept > 0 && SE_ZoneTakeEntries(zone, entries, keys, kept, offset, size, 1) && zone->live_count > 0 &&
             SE_ZoneValidate(zone);
        if (ok) {
            // The word is written 0; of a damaged head it says nothing.
            if (out_reserved) {
                *out_reserved = 0;
            }
            zone->damage_found = 1;
            for (se_extent_t *e = zone->extents.next; e != &zone->extents; e = e->next) {
                e->checked = e->refs > 0;
            }
            Print_Printf("X9: the table of contents of \"%ls\" is damaged: %i of its %lld entries name pieces that "
                         "are as written, which were opened, and the file is kept as it is\n",
                         Str_WideFileName(zone->path), zone->live_count, (long long)count);
        }
    }
    Heap_LockedFree(buffer);
    Heap_LockedFree(table);
    return ok;
}
