// Record and tile allocators. Records come in blocks from the engine heap,
// are recycled through one free list per kind and never go back to the heap
// during the run, so the steady state makes no heap calls. Free tiles
// beyond the few kept ready give their pixel pages back to the system once
// a frame has passed without taking them.
#include "server/sv_local.h"
#include "server/sv_display.h"

#include <stddef.h>
#include <string.h>

#include "brush/br_alloc.h"
#include "utilities/im_pixel.h"
#include "utilities/mem_heap.h"
#include "utilities/mt_system.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "win/win_misc.h"

#define LAYERS_PER_BLOCK 256
#define GUIDES_PER_BLOCK 256
#define SNAPSHOTS_PER_BLOCK 4
#define NODES_PER_BLOCK 16
#define UNIONS_PER_BLOCK 64
// Tiles come in slabs of about 32 MB on large pages: a big document holds
// thousands of tiles, and one fault per 4 KB page at their first write cost
// more than the pixel work itself. The slab starts on a large-page boundary
// so every large page lies wholly inside it; the unused rest of the
// boundary's margin is never touched and takes no memory.
#define TILES_PER_SLAB 256
#define TILE_SLAB_ALIGN ((int64_t)2 << 20)
#define PREPARED_SCRATCH_TILES 2
// About what a first stroke of a big brush covers; the pools keep them.
#define PREPARED_COVERAGE_BUFFERS 4

// Everything here points into the engine heap, which goes in one piece at
// the end: each start and end leaves the record as a fresh process has it.
static struct {
    sv_tile_lists_t tiles;
    // The records given back, one list per kind: only this file takes from
    // them and puts on them.
    snapshot_t *free_snapshots;
    guide_t *free_guides;
    layer_t *free_layers;
    sv_union_t *free_unions;
    sv_node_t *free_nodes;
    int32_t total_memory;  // memory the process may have / 1,024,000
} alloc;

static_assert(offsetof(sv_tile_t, pixels) == 12, "pixels follow the leading guard");
static_assert(offsetof(sv_tile_t, trail_guard) == 12 + 131072, "the trailing guard directly follows the pixels");

static void *AllocBlock(int64_t size) {
    Spin_Lock(&heap_lock);
    void *block = Malloc(sv.heap, __FILE__, __LINE__, size);
    Spin_Unlock(&heap_lock);
    memset(block, 0, (size_t)size);
    return block;
}

layer_t *SV_AllocLayer(void) {
    if (alloc.free_layers == nullptr) {
        layer_t *block = (layer_t *)AllocBlock(LAYERS_PER_BLOCK * (int64_t)sizeof(layer_t));
        for (int i = 0; i < LAYERS_PER_BLOCK - 1; i++) {
            block[i].next_free = &block[i + 1];
        }
        alloc.free_layers = block;
    }
    layer_t *layer = alloc.free_layers;
    alloc.free_layers = layer->next_free;
    return layer;  // the caller fills every field
}

void SV_FreeLayerRecord(layer_t *layer) {
    layer->next_free = alloc.free_layers;
    alloc.free_layers = layer;
}

guide_t *SV_AllocGuide(void) {
    if (alloc.free_guides == nullptr) {
        guide_t *block = (guide_t *)AllocBlock(GUIDES_PER_BLOCK * (int64_t)sizeof(guide_t));
        for (int i = 0; i < GUIDES_PER_BLOCK - 1; i++) {
            block[i].next = &block[i + 1];
        }
        alloc.free_guides = block;
    }
    guide_t *guide = alloc.free_guides;
    alloc.free_guides = guide->next;
    memset(guide, 0, sizeof(*guide));
    return guide;
}

void SV_FreeGuideRecord(guide_t *guide) {
    guide->next = alloc.free_guides;
    alloc.free_guides = guide;
}

sv_union_t *SV_AllocUnionNode(void) {
    if (alloc.free_unions == nullptr) {
        sv_union_t *block = (sv_union_t *)AllocBlock(UNIONS_PER_BLOCK * (int64_t)sizeof(sv_union_t));
        for (int i = 0; i < UNIONS_PER_BLOCK - 1; i++) {
            block[i].next_free = &block[i + 1];
        }
        alloc.free_unions = block;
    }
    sv_union_t *node = alloc.free_unions;
    alloc.free_unions = node->next_free;
    memset(node, 0, sizeof(*node));
    return node;
}

void SV_FreeUnionRecord(sv_union_t *node) {
    node->next_free = alloc.free_unions;
    alloc.free_unions = node;
}

static void InitHeader(blob_t *header, int32_t type, int32_t id) {
    header->type = type;
    header->id = id;
    header->state = BLOB_STATE_CLEAN;
    header->access_time = sv.frame_clock;
    header->dirty_time = sv.frame_clock;
    header->on_dirty_list = 0;
    // A copied header still holds the source's links: link without unlinking.
    SV_LinkBlobFront(&sv.clean_list, header);
}

snapshot_t *SV_AllocSnapshot(int32_t id, const snapshot_t *source) {
    if (alloc.free_snapshots == nullptr) {
        snapshot_t *block = (snapshot_t *)AllocBlock(SNAPSHOTS_PER_BLOCK * (int64_t)sizeof(snapshot_t));
        for (int i = 0; i < SNAPSHOTS_PER_BLOCK - 1; i++) {
            block[i].next_free = &block[i + 1];
        }
        alloc.free_snapshots = block;
    }
    snapshot_t *snapshot = alloc.free_snapshots;
    alloc.free_snapshots = snapshot->next_free;
    if (source != nullptr) {
        memcpy(snapshot, source, sizeof(*snapshot));
    } else {
        memset(snapshot, 0, sizeof(*snapshot));
    }
    snapshot->magic = SV_SNAP_MAGIC;
    snapshot->next_free = nullptr;
    InitHeader(&snapshot->header, BLOB_SNAP, id);
    // The copy makes its own layer and guide records; the links queued on
    // the source stay the source's.
    memset(snapshot->layersById, 0, sizeof(snapshot->layersById));
    snapshot->guides = nullptr;
    snapshot->workLinks.first = nullptr;
    snapshot->workLinks.last = nullptr;
    if (snapshot->selection != nullptr) {
        SH_RetainShape(snapshot->selection);
    }
    sv.mapped_blobs++;
    sv.mapped_snapshots++;
    return snapshot;
}

void SV_FreeSnapshotRecord(snapshot_t *snapshot) {
    if (snapshot->header.on_dirty_list) {
        ASSERT(snapshot->header.state == BLOB_STATE_DIRTY);
        SV_MarkClean(&snapshot->header);
    }
    sv.mapped_snapshots--;
    sv.mapped_blobs--;
    SV_UnlinkBlob(&snapshot->header);
    snapshot->header.state = BLOB_STATE_FREED;
    snapshot->magic = SV_FREED_MAGIC;
    snapshot->next_free = alloc.free_snapshots;
    alloc.free_snapshots = snapshot;
}

sv_node_t *SV_AllocNode(int32_t id, const int16_t clear[4], const sv_node_t *source) {
    if (alloc.free_nodes == nullptr) {
        sv_node_t *block = (sv_node_t *)AllocBlock(NODES_PER_BLOCK * (int64_t)sizeof(sv_node_t));
        for (int i = 0; i < NODES_PER_BLOCK - 1; i++) {
            block[i].next_free = &block[i + 1];
        }
        alloc.free_nodes = block;
    }
    sv_node_t *node = alloc.free_nodes;
    alloc.free_nodes = node->next_free;
    if (source != nullptr) {
        memcpy(node, source, sizeof(*node));
    } else {
        memset(node, 0, sizeof(*node));
        node->surface.x0 = SV_TILE_SIZE;
        node->surface.y0 = SV_TILE_SIZE;
    }
    node->magic = SV_NODE_MAGIC;
    node->next_free = nullptr;
    InitHeader(&node->header, BLOB_NODE, id);
    memcpy(node->clear, clear, sizeof(node->clear));
    // A copy never shares the source's tile.
    node->surface.pixels = nullptr;
    node->surface.tile = nullptr;
    sv.mapped_blobs++;
    sv.mapped_nodes++;
    sv.tree_changes++;
    return node;
}

void SV_FreeNodeObject(sv_node_t *node) {
    ASSERT(node->magic == SV_NODE_MAGIC);
    ASSERT(node->surface.tile == nullptr);
    if (node->header.on_dirty_list) {
        ASSERT(node->header.state == BLOB_STATE_DIRTY);
        SV_MarkClean(&node->header);
    }
    sv.mapped_blobs--;
    sv.mapped_nodes--;
    sv.tree_changes++;
    node->header.state = BLOB_STATE_FREED;
    SV_UnlinkBlob(&node->header);
    node->magic = SV_FREED_MAGIC;
    node->next_free = alloc.free_nodes;
    alloc.free_nodes = node;
}

// The memory the tiles may take. Tiles of 128 KB that may stay loaded: what
// a view, its finer level and a stroke's reach need many times over, and
// about a sixtieth of the machine (a thirtieth on the smallest). A larger
// cache only holds tiles a painter left long ago, which the next use reads
// back from the document at once.
int32_t SV_BudgetForMemory(int32_t mb) {
    return mb > 16000 ? 2000
           : mb > 12000 ? 1500
           : mb > 8000  ? 1000
           : mb > 6000  ? 750
                        : 512;
}

// Under an address-space or cgroup limit, the tiles kept may take a quarter
// of what the process may still take when the engine starts: the rest is
// for the storage thread, the helpers, the renderer and the work of the
// session. Never fewer than a view and its finer level need.
int32_t SV_BudgetForLimit(int32_t mb, int64_t room) {
    int64_t budget = SV_BudgetForMemory(mb);
    int64_t fits = room / 4 / (int64_t)sizeof(sv_tile_t);
    if (fits < budget) {
        budget = fits > SV_LEAST_BUDGET ? fits : SV_LEAST_BUDGET;
    }
    return (int32_t)budget;
}

// Beyond the budget a view on a large screen still asks for what it shows
// (ten layers of a 4K view at full size are five thousand tiles); under a
// limit the tiles in use stop at a third of the room, slabs and their
// spare within it (on a 4K screen the renderer and the system took more
// than half of what was left at the start), and the view shows coarser
// levels where the rest would go.
int32_t SV_CeilingForLimit(int64_t room, int32_t budget) {
    if (room == INT64_MAX) {
        return 0;
    }
    int64_t fits = room / 3 / (int64_t)sizeof(sv_tile_t) - 2 * TILES_PER_SLAB;
    return fits > budget ? (int32_t)fits : budget;
}

void SV_AllocStart(void) {
    alloc = {};
    // The memory this process may have, which a container or a limit on its
    // address space can make far less than the machine's.
    int64_t room = INT64_MAX;
    alloc.total_memory = (int32_t)(Win_GetUsableMemory(&room) / 1024000u);
    sv.mapped_budget = SV_BudgetForLimit(alloc.total_memory, room);
    sv.mapped_ceiling = SV_CeilingForLimit(room, sv.mapped_budget);
    if (sv.mapped_ceiling > 0) {
        Print_Printf("Tiles under the memory limit: %i kept, at most %i at once\n", sv.mapped_budget,
                     sv.mapped_ceiling);
    }
    for (int i = 0; i < 2; i++) {
        Spin_Lock(&heap_lock);
        int16_t *pixels = (int16_t *)Malloc(sv.heap, __FILE__, __LINE__, 131072);
        Spin_Unlock(&heap_lock);
        memset(pixels, 0, 131072);
        sv.scratch[i] = {pixels, SV_TILE_PITCH, 4, 0, 0, SV_TILE_SIZE, SV_TILE_SIZE, nullptr};
    }
}

void SV_AllocEnd(void) {
    alloc = {};
    for (int i = 0; i < 2; i++) {
        sv.scratch[i] = {};
    }
}

const sv_tile_lists_t *SV_TileLists(void) { return &alloc.tiles; }

int SV_TilesHaveRoom(int32_t asked) { return sv.mapped_ceiling <= 0 || sv.tile_count + asked < sv.mapped_ceiling; }

// Null when the room under a memory limit cannot take another slab.
static sv_tile_t *NewSlab(void) {
    int64_t bytes = TILES_PER_SLAB * (int64_t)sizeof(sv_tile_t);
    Spin_Lock(&heap_lock);
    uint8_t *block = (uint8_t *)Heap_LockedTryMalloc(sv.heap, __FILE__, __LINE__, bytes + TILE_SLAB_ALIGN);
    Spin_Unlock(&heap_lock);
    if (block == nullptr) {
        return nullptr;
    }
    uint8_t *first = block + (-(intptr_t)block & (TILE_SLAB_ALIGN - 1));
    Im_AdviseLargePages(first, bytes);
    return (sv_tile_t *)first;
}

static int TakeSlabWhenEmpty(void) {
    if (alloc.tiles.tile_slab_left == 0) {
        sv_tile_t *slab = alloc.tiles.tile_slab_spare != nullptr ? alloc.tiles.tile_slab_spare : NewSlab();
        if (slab == nullptr) {
            return 0;
        }
        alloc.tiles.tile_slab = slab;
        alloc.tiles.tile_slab_spare = nullptr;
        alloc.tiles.tile_slab_left = TILES_PER_SLAB;
    }
    return 1;
}

static sv_tile_t *NewTileFromSlab(void) {
    if (!TakeSlabWhenEmpty()) {
        // The room is smaller than the limit promised (the renderer, the
        // storage or the system took more): the tiles in use are all there
        // will be, and this one comes alone. The views ask for no more.
        if (sv.mapped_ceiling <= 0 || sv.tile_count < sv.mapped_ceiling) {
            sv.mapped_ceiling = sv.tile_count > SV_LEAST_BUDGET ? sv.tile_count : SV_LEAST_BUDGET;
        }
        Spin_Lock(&heap_lock);
        sv_tile_t *tile = (sv_tile_t *)Malloc(sv.heap, __FILE__, __LINE__, (int64_t)sizeof(sv_tile_t));
        Spin_Unlock(&heap_lock);
        return tile;
    }
    if (alloc.tiles.tile_slab_left == TILES_PER_SLAB / 2 && alloc.tiles.tile_slab_spare == nullptr) {
        // A document that fills half a slab is likely to need the next: the
        // helpers fault its pages in while this half fills.
        alloc.tiles.tile_slab_spare = NewSlab();
        if (alloc.tiles.tile_slab_spare != nullptr) {
            SV_PrefaultPages(alloc.tiles.tile_slab_spare, TILES_PER_SLAB * (int64_t)sizeof(sv_tile_t));
        }
    }
    alloc.tiles.tile_slab_left--;
    return alloc.tiles.tile_slab++;
}

sv_tile_t *SV_AllocTile(void) {
    alloc.tiles.tile_taken_clock = sv.frame_clock;
    alloc.tiles.tiles_taken++;
    sv_tile_t *tile = alloc.tiles.free_tiles;
    if (tile != nullptr) {
        alloc.tiles.free_tiles = tile->next_free;
        alloc.tiles.ready_tiles--;
    } else if ((tile = alloc.tiles.warm_tiles) != nullptr) {
        alloc.tiles.warm_tiles = tile->next_free;
        alloc.tiles.warm_tile_count--;
    } else if ((tile = alloc.tiles.cooling_tiles[0]) != nullptr) {
        alloc.tiles.cooling_tiles[0] = tile->next_free;
        alloc.tiles.cooling_tile_count[0]--;
    } else if ((tile = alloc.tiles.cooling_tiles[1]) != nullptr) {
        alloc.tiles.cooling_tiles[1] = tile->next_free;
        alloc.tiles.cooling_tile_count[1]--;
    } else if ((tile = alloc.tiles.returned_tiles) != nullptr) {
        alloc.tiles.returned_tiles = tile->next_free;
        alloc.tiles.returned_tile_count--;
    } else {
        tile = NewTileFromSlab();
    }
    tile->next_free = nullptr;
    tile->lead_guard = SV_TILE_GUARD_LEAD;
    tile->trail_guard = SV_TILE_GUARD_TRAIL;
    sv.tile_count++;
    return tile;
}

int SV_PrepareTiles(void) {
    if (!SV_IsRunning()) {
        return 0;
    }
    // Free tiles are handed out first: the ready and the warm ones have their
    // pages in; a few of those whose pages went back are faulted in again here.
    if (alloc.tiles.free_tiles != nullptr || alloc.tiles.warm_tiles != nullptr) {
        // Tiles with their pages in wait.
    } else if (alloc.tiles.returned_tiles != nullptr) {
        for (int32_t i = 0; i < SV_PREPARED_TILES && alloc.tiles.returned_tiles != nullptr; i++) {
            sv_tile_t *tile = alloc.tiles.returned_tiles;
            alloc.tiles.returned_tiles = tile->next_free;
            alloc.tiles.returned_tile_count--;
            SV_FaultInPagesNow(tile->pixels, (int64_t)sizeof(tile->pixels));
            tile->next_free = alloc.tiles.free_tiles;
            alloc.tiles.free_tiles = tile;
            alloc.tiles.ready_tiles++;
        }
    } else if (TakeSlabWhenEmpty()) {
        int32_t count = alloc.tiles.tile_slab_left < SV_PREPARED_TILES ? alloc.tiles.tile_slab_left : SV_PREPARED_TILES;
        int64_t bytes = count * (int64_t)sizeof(sv_tile_t);
        // Whole large pages only: the last tile's few bytes past them would
        // fault in another 2 MB that the next tiles may never need.
        if (bytes > TILE_SLAB_ALIGN) {
            bytes -= bytes % TILE_SLAB_ALIGN;
        }
        SV_FaultInPagesNow(alloc.tiles.tile_slab, bytes);
    }
    SV_CompositePrepareScratch(PREPARED_SCRATCH_TILES);
    BR_PrepareCoverageBuffers(PREPARED_COVERAGE_BUFFERS);
    return 1;
}

void SV_FreeTile(sv_tile_t *tile) {
    if (tile->lead_guard != SV_TILE_GUARD_LEAD || tile->trail_guard != SV_TILE_GUARD_TRAIL) {
        if (Win_ReportAssert("SV_FreeTile: damaged tile guard (0x%08x, 0x%08x)", tile->lead_guard,
                             tile->trail_guard) == 0) {
            WIN_STOP();
        }
    }
    sv.tile_count--;
    if (alloc.tiles.ready_tiles < SV_PREPARED_TILES) {
        tile->next_free = alloc.tiles.free_tiles;
        alloc.tiles.free_tiles = tile;
        alloc.tiles.ready_tiles++;
        return;
    }
    tile->next_free = alloc.tiles.cooling_tiles[0];
    alloc.tiles.cooling_tiles[0] = tile;
    alloc.tiles.cooling_tile_count[0]++;
}

static void ReturnPages(sv_tile_t *tile) {
    alloc.tiles.tile_pages_returned += Im_ReleasePages(tile->pixels, (int64_t)sizeof(tile->pixels));
    tile->next_free = alloc.tiles.returned_tiles;
    alloc.tiles.returned_tiles = tile;
    alloc.tiles.returned_tile_count++;
}

// A quarter of the budget: what a session that pans, merges and undoes over
// a large document unmaps and reads again from one frame to the next.
int32_t SV_WarmFreeTiles(void) {
    int32_t kept = sv.mapped_budget / 4;
    return kept > SV_PREPARED_TILES ? kept : SV_PREPARED_TILES;
}

void SV_TurnCoolingTiles(void) {
    // The budget unmaps thousands of tiles in a long session; their memory
    // is the system's again, not a heap that only ever grows. But while the
    // engine goes on taking tiles, a bounded number keep their pages: giving
    // a tile's pages back costs a call that stops every processor the
    // program runs on, and taking it again a fault for each page, and a
    // session that unmaps and reads more tiles a round as its document
    // grows spent ever more of its time on that. Once no tile has been taken
    // for a while, those go back too. The link and the guards lie outside
    // the whole pages given back and stay intact.
    int idle = (int32_t)((uint32_t)sv.frame_clock - (uint32_t)alloc.tiles.tile_taken_clock) >= SV_WARM_TILES_IDLE_MS;
    int32_t keep = idle ? 0 : SV_WarmFreeTiles();
    while (alloc.tiles.cooling_tiles[1] != nullptr) {
        sv_tile_t *tile = alloc.tiles.cooling_tiles[1];
        alloc.tiles.cooling_tiles[1] = tile->next_free;
        if (alloc.tiles.warm_tile_count < keep) {
            tile->next_free = alloc.tiles.warm_tiles;
            alloc.tiles.warm_tiles = tile;
            alloc.tiles.warm_tile_count++;
        } else {
            ReturnPages(tile);
        }
    }
    while (idle && alloc.tiles.warm_tiles != nullptr) {
        sv_tile_t *tile = alloc.tiles.warm_tiles;
        alloc.tiles.warm_tiles = tile->next_free;
        alloc.tiles.warm_tile_count--;
        ReturnPages(tile);
    }
    alloc.tiles.cooling_tiles[1] = alloc.tiles.cooling_tiles[0];
    alloc.tiles.cooling_tile_count[1] = alloc.tiles.cooling_tile_count[0];
    alloc.tiles.cooling_tiles[0] = nullptr;
    alloc.tiles.cooling_tile_count[0] = 0;
}
