// Which tile of the renderer's atlas holds which quadtree position of which
// view layer, and what of it is out of date. Entries are made once at start
// and move between the hash buckets and the free list.
#include "server/sv_local.h"

#include <math.h>
#include <string.h>

#include "utilities/mem_heap.h"
#include "utilities/spin.h"
#include "win/win_misc.h"

// One array for the life of the atlas. Entries never move in memory, only their links change, and
// id is the index in the array.
static sv_atlas_tile_t *atlas_entries;
static int32_t atlas_count;
// Each bucket is the sentinel of a circular list and points to itself when empty, so linking and
// unlinking need no null tests.
static sv_atlas_tile_t atlas_buckets[ATLAS_BUCKETS];
// Chained through next only; prev is null while an entry is free.
static sv_atlas_tile_t *atlas_free;
// Counts uses, and the smallest stamp marks the tile unused longest. atlas_frame counts frame
// builds instead and tells which tiles the present one has handed out.
static uint64_t atlas_clock;
static uint64_t atlas_frame;

// The mask needs ATLAS_BUCKETS to be a power of two. Layer 1, key 11, depth 2 gives 11 ^ 1 ^ 2 = 8
// before the mask. Different positions can share a bucket, so Find compares all three values.
static int32_t Hash(int32_t layer, int32_t key, int32_t depth) {
    return (key ^ (key >> 8) ^ (key >> 16) ^ (key >> 24) ^ layer ^ (layer >> 4) ^ depth) & (ATLAS_BUCKETS - 1);
}

static void EmptyBuckets(void) {
    for (int i = 0; i < ATLAS_BUCKETS; i++) {
        atlas_buckets[i].next = &atlas_buckets[i];
        atlas_buckets[i].prev = &atlas_buckets[i];
    }
}

void SV_AtlasInit(int32_t count) {
    // Releases the entries of an earlier start, so calling this again does not leak them.
    SV_AtlasShutdown();
    if (count < 0) {
        count = 0;
    }
    EmptyBuckets();
    atlas_clock = 0;
    atlas_frame = 1;
    atlas_count = count;
    // With no tiles the array stays null, which the other functions take to mean that there is no
    // cache.
    if (count == 0) {
        return;
    }
    Spin_Lock(&heap_lock);
    atlas_entries = (sv_atlas_tile_t *)Malloc(sv.heap, __FILE__, __LINE__, count * (int64_t)sizeof(sv_atlas_tile_t));
    Spin_Unlock(&heap_lock);
    memset(atlas_entries, 0, (size_t)count * sizeof(sv_atlas_tile_t));
    // Pushed from last to first, so the free list hands out tile 0 first, then 1 and so on.
    for (int32_t i = count - 1; i >= 0; i--) {
        atlas_entries[i].id = i;
        atlas_entries[i].next = atlas_free;
        atlas_free = &atlas_entries[i];
    }
}

void SV_AtlasShutdown(void) {
    if (atlas_entries != nullptr) {
        Spin_Lock(&heap_lock);
        Free(atlas_entries);
        Spin_Unlock(&heap_lock);
    }
    atlas_entries = nullptr;
    atlas_free = nullptr;
    atlas_count = 0;
    // The buckets may still link to entries of the array just freed, so they are emptied along
    // with it.
    EmptyBuckets();
}

int32_t SV_AtlasCount(void) { return atlas_count; }

// Tiles handed out in the previous build can be taken over again from here on, so this has to come
// before the first lookup of a new build.
void SV_AtlasBeginFrame(void) { atlas_frame++; }

// The entry must be linked in a bucket: a free one has a null prev, which the unlinking would
// follow.
static void FreeEntry(sv_atlas_tile_t *entry) {
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
    entry->prev = nullptr;
    entry->next = atlas_free;
    atlas_free = entry;
}

// Leaves stamp and frame alone, so marking or dropping a tile does not hold it for the current
// build as SV_AtlasLookup does.
static sv_atlas_tile_t *Find(int32_t layer, int32_t key, int32_t depth) {
    // Before the first start the buckets are all zero, not linked to themselves, and walking one
    // would follow a null pointer.
    if (atlas_entries == nullptr) {
        return nullptr;
    }
    sv_atlas_tile_t *bucket = &atlas_buckets[Hash(layer, key, depth)];
    for (sv_atlas_tile_t *entry = bucket->next; entry != bucket; entry = entry->next) {
        if (entry->key == key && entry->layer == layer && entry->depth == depth) {
            return entry;
        }
    }
    return nullptr;
}

sv_atlas_tile_t *SV_AtlasLookup(int32_t layer, int32_t key, int32_t depth) {
    sv_atlas_tile_t *entry = Find(layer, key, depth);
    if (entry != nullptr) {
        entry->stamp = ++atlas_clock;
        entry->frame = atlas_frame;
    }
    return entry;
}

sv_atlas_tile_t *SV_AtlasTakeTile(int32_t layer, int32_t key, int32_t depth) {
    if (atlas_entries == nullptr) {
        return nullptr;
    }
    // One position never has two tiles: the one bound already serves.
    sv_atlas_tile_t *entry = SV_AtlasLookup(layer, key, depth);
    if (entry != nullptr) {
        return entry;
    }
    entry = atlas_free;
    if (entry != nullptr) {
        atlas_free = entry->next;
    } else {
        // The least recently used tile; one already handed out in this frame
        // build may stand in a quad of it, so it is never taken.
        for (int i = 0; i < ATLAS_BUCKETS; i++) {
            sv_atlas_tile_t *bucket = &atlas_buckets[i];
            for (sv_atlas_tile_t *candidate = bucket->next; candidate != bucket; candidate = candidate->next) {
                if (candidate->frame == atlas_frame) {
                    continue;
                }
                // With stamps 7, 3 and 9, where 3 was used in this build, the tile with stamp 7 is
                // taken.
                if (entry == nullptr || candidate->stamp < entry->stamp) {
                    entry = candidate;
                }
            }
        }
        // All tiles are in use by this frame build, so callers must be ready for null.
        if (entry == nullptr) {
            return nullptr;
        }
        // The old bucket is left before the position is overwritten. A tile from the free list is
        // in no bucket and skips this step.
        entry->prev->next = entry->next;
        entry->next->prev = entry->prev;
    }
    sv_atlas_tile_t *bucket = &atlas_buckets[Hash(layer, key, depth)];
    entry->next = bucket->next;
    entry->prev = bucket;
    bucket->next->prev = entry;
    bucket->next = entry;
    entry->layer = layer;
    entry->key = key;
    entry->depth = depth;
    entry->stamp = ++atlas_clock;
    entry->frame = atlas_frame;
    // A tile taken over still holds the picture of its former position, so all of it is marked out
    // of date.
    entry->box[0] = 0;
    entry->box[1] = 0;
    entry->box[2] = SV_TILE_SIZE;
    entry->box[3] = SV_TILE_SIZE;
    entry->dirty = 1;
    entry->dirty_box[0] = 0;
    entry->dirty_box[1] = 0;
    entry->dirty_box[2] = SV_TILE_SIZE;
    entry->dirty_box[3] = SV_TILE_SIZE;
    return entry;
}

void SV_AtlasMarkDirty(int32_t layer, int32_t key, int32_t depth, const int32_t box[4]) {
    sv_atlas_tile_t *entry = Find(layer, key, depth);
    if (entry == nullptr) {
        return;
    }
    // The new stamp makes the tile a later choice for reuse, but since frame is not set it can
    // still be taken during this build.
    entry->stamp = ++atlas_clock;
    // Boxes are low corner, then high corner, and a dirty tile grows to cover both: 0,0,10,10
    // joined with 5,5,20,8 gives 0,0,20,10. On an up-to-date tile the old dirty_box is spent, so
    // it is replaced instead.
    if (entry->dirty) {
        entry->dirty_box[0] = box[0] < entry->dirty_box[0] ? box[0] : entry->dirty_box[0];
        entry->dirty_box[1] = box[1] < entry->dirty_box[1] ? box[1] : entry->dirty_box[1];
        entry->dirty_box[2] = box[2] > entry->dirty_box[2] ? box[2] : entry->dirty_box[2];
        entry->dirty_box[3] = box[3] > entry->dirty_box[3] ? box[3] : entry->dirty_box[3];
    } else {
        memcpy(entry->dirty_box, box, sizeof(entry->dirty_box));
    }
    entry->dirty = 1;
}

void SV_AtlasUpdateRect(sv_atlas_tile_t *entry, const int32_t box[4]) {
    // Reaching past the old box on one side is enough to make the whole new box the dirty box.
    if (box[0] < entry->box[0] || box[2] > entry->box[2] || box[1] < entry->box[1] || box[3] > entry->box[3]) {
        memcpy(entry->dirty_box, box, sizeof(entry->dirty_box));
    }
    memcpy(entry->box, box, sizeof(entry->box));
    // With the flag cleared, the next SV_AtlasMarkDirty starts a fresh box instead of adding to
    // this one.
    entry->dirty = 0;
}

void SV_AtlasDropTile(int32_t layer, int32_t key, int32_t depth) {
    // Find answers nothing before the cache exists.
    sv_atlas_tile_t *entry = Find(layer, key, depth);
    if (entry != nullptr) {
        FreeEntry(entry);
    }
}

static int IsNode(int32_t id) { return id > 0 && id < sv.toc_count && sv.toc[id].type == BLOB_NODE; }

static void InvalidateTree(int32_t layer, int32_t id, int32_t level) {
    // The level counts the calls, not the stored depth, so links that loop in a damaged tree still
    // come to an end.
    if (!IsNode(id) || level > SV_MAX_DEPTH) {
        return;
    }
    const toc_entry_t *entry = &sv.toc[id];
    // Nodes down to SV_COMPUTED_DEPTH are passed over, but the walk continues through them to
    // their children.
    if (entry->depth > SV_COMPUTED_DEPTH) {
        SV_AtlasDropTile(layer, entry->key, entry->depth);
    }
    for (int i = 0; i < 4; i++) {
        if (sv.toc[id].children[i] != 0) {
            InvalidateTree(layer, sv.toc[id].children[i], level + 1);
        }
    }
}

void SV_AtlasInvalidateTree(int32_t layer, int32_t id) { InvalidateTree(layer, id, 0); }

// Walks two versions of a tree side by side and drops tiles only where their node ids differ. If
// child 0 is node 20 in both and child 1 is 21 in one and 30 in the other, only the tiles of child
// 1 and the differing nodes below it go.
static void RetagTree(int32_t layer, int32_t a, int32_t b, int32_t level) {
    if ((a == 0 && b == 0) || level > SV_MAX_DEPTH) {
        return;
    }
    if (a != b) {
        if (IsNode(a)) {
            SV_AtlasDropTile(layer, sv.toc[a].key, sv.toc[a].depth);
        }
        // Both nodes normally stand at the same position, so this second drop finds nothing; it
        // matters where only b has a node.
        if (IsNode(b)) {
            SV_AtlasDropTile(layer, sv.toc[b].key, sv.toc[b].depth);
        }
    } else {
        return;  // a shared subtree keeps every tile
    }
    for (int i = 0; i < 4; i++) {
        // A side without a node gives 0 for its children, so the walk goes on down the other tree
        // alone until both are 0.
        int32_t child_a = IsNode(a) ? sv.toc[a].children[i] : 0;
        int32_t child_b = IsNode(b) ? sv.toc[b].children[i] : 0;
        RetagTree(layer, child_a, child_b, level + 1);
    }
}

void SV_AtlasRetagTree(int32_t layer, int32_t a, int32_t b) { RetagTree(layer, a, b, 0); }

void SV_AtlasSwitchSnapshot(snapshot_t *new_snapshot, snapshot_t *old_snapshot) {
    if (new_snapshot == nullptr || old_snapshot == nullptr) {
        SV_AtlasFlush();
        return;
    }
    // The clear colour affects only the composite, so the layers' own tiles are kept.
    if (memcmp(new_snapshot->clearColor, old_snapshot->clearColor, sizeof(new_snapshot->clearColor)) != 0) {
        SV_AtlasInvalidateComposite();
    }
    for (int32_t i = 0; i <= SV_MAX_LAYERS; i++) {
        const layer_t *n = new_snapshot->layersById[i];
        const layer_t *o = old_snapshot->layersById[i];
        if (n != nullptr && o != nullptr) {
            int32_t differ = (n->flags ^ o->flags) & (LAYER_VISIBLE | LAYER_CLIPPED);
            // Opacity may drift by 0.01 without effect: 0.50 to 0.505 keeps the shared tiles, 0.50
            // to 0.60 drops the tiles of both trees.
            if (!differ && fabsf(n->opacity - o->opacity) <= 0.01f && n->blend == o->blend) {
                // A position can have two tiles, one under ATLAS_COMPOSITE and one under the
                // layer's own id, so each change is applied to both.
                SV_AtlasRetagTree(ATLAS_COMPOSITE, n->root, o->root);
                SV_AtlasRetagTree(i, n->root, o->root);
            } else {
                // For a background layer the whole composite goes, not just the positions where
                // its trees have nodes.
                if (n->flags & LAYER_BACKGROUND) {
                    SV_AtlasInvalidateComposite();
                }
                SV_AtlasInvalidateTree(ATLAS_COMPOSITE, o->root);
                SV_AtlasInvalidateTree(ATLAS_COMPOSITE, n->root);
                SV_AtlasInvalidateTree(i, o->root);
                SV_AtlasInvalidateTree(i, n->root);
            }
        } else if (n != nullptr) {
            SV_AtlasInvalidateTree(ATLAS_COMPOSITE, n->root);
            SV_AtlasInvalidateTree(i, n->root);
        } else if (o != nullptr) {
            SV_AtlasInvalidateTree(ATLAS_COMPOSITE, o->root);
            SV_AtlasInvalidateTree(i, o->root);
        }
    }
}

void SV_AtlasFlush(void) {
    if (atlas_entries == nullptr) {
        return;
    }
    for (int i = 0; i < ATLAS_BUCKETS; i++) {
        sv_atlas_tile_t *bucket = &atlas_buckets[i];
        // FreeEntry moves the front entry away each time, so the loop reads the bucket afresh and
        // ends when it points to itself.
        while (bucket->next != bucket) {
            FreeEntry(bucket->next);
        }
    }
}

void SV_AtlasInvalidateComposite(void) {
    if (atlas_entries == nullptr) {
        return;
    }
    for (int i = 0; i < ATLAS_BUCKETS; i++) {
        sv_atlas_tile_t *bucket = &atlas_buckets[i];
        for (sv_atlas_tile_t *entry = bucket->next; entry != bucket;) {
            // Read before FreeEntry, which turns the entry's next into a free-list link and would
            // lead the walk out of the bucket.
            sv_atlas_tile_t *next = entry->next;
            if (entry->layer == ATLAS_COMPOSITE) {
                FreeEntry(entry);
            }
            entry = next;
        }
    }
}
