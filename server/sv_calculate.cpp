// The consumer of the work rings: each frame takes work items coarsest depth
// first, makes or loads the node, fetches the link's source, runs its kernel
// and, after the last item on a finest node, refreshes the node's coarser
// levels from it. Items whose nodes are still in storage wait at the head of
// their ring; SV_RequestForCalc asks for those nodes ahead of time.
#include "server/sv_display.h"
#include "server/sv_database.h"
#include "server/sv_local.h"

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "utilities/mem_temp.h"
#include "utilities/print.h"
#include "utilities/standard.h"
#include "win/win_misc.h"

// Quiet unless the debug setting is non-zero. The format must take exactly one integer, here the
// id or level that the item waits for.
static void DebugWait(const char *format, int32_t value) {
    if (sv_debug_node_requests.value) {
        Print_Printf(format, value);
    }
}

// Id 0 means "no node", so it fails here together with ids past the table's end and entries of
// another type. The bounds tests must come first, since the last test indexes the table.
static int IsNode(int32_t id) { return id > 0 && id < sv.toc_count && sv.toc[id].type == BLOB_NODE; }

// The id indexes the table unchecked, so the caller must already know that it names a snapshot. A
// prev of 0 marks a snapshot with no predecessor and gives null.
static snapshot_t *PreviousSnapshot(int32_t snapshot_id) {
    int32_t prev = sv.toc[snapshot_id].prev;
    return prev != 0 ? SV_GetSnapshot(prev) : nullptr;
}

// The node at `depth` on `key` in the layer with that id, walking from the
// layer's root two key bits per level, low bits first; 0 when the path
// ends early or the layer is missing.
static int32_t FindNode(const snapshot_t *snapshot, int32_t layer_id, int32_t key, int32_t depth) {
    if (snapshot == nullptr || layer_id < 1 || layer_id > SV_MAX_LAYERS || snapshot->layersById[layer_id] == nullptr) {
        return 0;
    }
    int32_t id = snapshot->layersById[layer_id]->root;
    // Key 9 at depth 2 takes child 9 & 3 = 1 of the root, then child (9 >> 2) & 3 = 2 of that
    // node. Bits above 2 * depth are not looked at, so a finest node's key also finds its
    // ancestors. The unsigned cast keeps the shift from dragging in a sign bit.
    for (int32_t d = 0; d < depth && IsNode(id); d++) {
        id = sv.toc[id].children[((uint32_t)key >> (2 * d)) & 3];
    }
    // The loop may stop on an id that is no node, or its last step may land on one, so the result
    // is tested again. Depth 0 skips the loop and gives the root.
    return IsNode(id) ? id : 0;
}

// Global units covered by one stored sample: a node four tile sizes wide gives 4. The node must
// not be narrower than a tile, or the result is 0 and WorkOnLink divides by it.
static int32_t SampleSize(const sv_node_t *node) { return (node->maxs[0] - node->mins[0]) / SV_TILE_SIZE; }

// Works one item: 1 when it is done, 0 when it must wait at the head of its
// ring for a node still in storage.
static int WorkOnLink(const sv_work_item_t *item);

// ---------------------------------------------------------------------------

void SV_CalcLoop(int32_t stop) {
    for (;;) {
        // The search restarts at the highest row for each item, so work pushed there meanwhile
        // goes ahead of what is left in lower rows.
        int32_t row = SV_QUEUE_ROWS - 1;
        while (row >= 0 && sv.queues[row].popped == sv.queues[row].pushed) {
            row--;
        }
        // The deadline is tested between items. An item that has begun runs to its end, so the
        // loop can pass `stop` by the length of one item.
        if (row < 0 || SV_DeadlineReached(stop)) {
            return;
        }
        // Unmapping is done here, before WorkOnLink fetches its node pointers for this item.
        SV_UnmapDownTo(sv.mapped_budget, stop);
        sv_work_queue_t *queue = &sv.queues[row];
        // The counters keep rising and are masked to a slot, so the capacity must be a power of
        // two: with capacity 8, popped = 10 reads slot 2. The item is copied out, so the
        // accounting below does not depend on the slot after the pop.
        sv_work_item_t item = queue->ring[queue->popped & (queue->capacity - 1)];
        // A waiting item ends the whole loop, not just its row. As popped has not moved, the same
        // item is tried first in its ring on the next call, which keeps the ring's order.
        if (!WorkOnLink(&item)) {
            return;
        }
        queue->popped++;
        item.link->progress_marks[row]++;
        // Item boxes hold inclusive maxima, hence the + 1: a box from 0 to 127 in both directions
        // adds 128 * 128 = 16384 samples.
        sv.work_done += (int64_t)(item.box[2] - item.box[0] + 1) * (item.box[3] - item.box[1] + 1);
        // The item is taken off the node's counter after it has been worked, so WorkOnLink still
        // sees it counted. Its test for the last item relies on that.
        sv.toc[item.node].work[(item.link->flags & SV_LINK_SECOND_COUNTER) ? 1 : 0]--;
        sv.tree_changes++;
        // The link is handed over last, once its flags and marks are no longer needed here.
        SV_FinishLink(item.link);
    }
}

// A private copy of a node still shared by the previous snapshot: the
// pixels come from the node it was copied from.
static sv_node_t *HandleNSDupOnWrite(int32_t id, const sv_link_t *link, const snapshot_t *snapshot) {
    // The source is the node at the same layer, key and depth in the previous snapshot. Null means
    // that the item must wait, or that no such node was found.
    toc_entry_t *entry = &sv.toc[id];
    const snapshot_t *previous = PreviousSnapshot(snapshot->header.id);
    ASSERT(previous != nullptr);
    int32_t source_id = FindNode(previous, entry->layer_id, entry->key, entry->depth);
    if (source_id == 0) {
        BUG();
        return nullptr;
    }
    sv_node_t *source = (sv_node_t *)SV_GetLoadedBlob(source_id);
    if (source == nullptr) {
        DebugWait("HandleNSDupOnWrite: Waiting on dup node (%i)\n", source_id);
        return nullptr;
    }
    // The new node gets a tile of its own before the copy, so later writes to it leave the
    // previous snapshot's pixels as they were.
    sv_node_t *node = SV_AllocNode(id, link->clear, source);
    sv_tile_t *tile = SV_AllocTile();
    node->surface.pixels = tile->pixels;
    node->surface.pitch = SV_TILE_PITCH;
    node->surface.stride = 4;
    node->surface.tile = tile;
    SV_CopyRect(&node->surface, &source->surface);
    // The entry is looked up again, so that the writes below do not rest on a pointer taken before
    // the node and tile were allocated.
    entry = &sv.toc[id];
    // With the state changed and the object attached, later items on this node take the ordinary
    // path in WorkOnLink and do not copy the source again, which would wipe out work already done.
    entry->n_state = N_STATE_LOADED;
    entry->loaded = &node->header;
    entry->node = node;
    SV_MarkDirty(&node->header);
    SV_MarkDirty(&sv_head);
    return node;
}

// The source rectangle of an offset or transform link for an item, in
// global samples of the depth; maxima exclusive.
static void SourceRect(const sv_link_t *link, const sv_tile_job_t *job, int32_t rect[4]) {
    int32_t shift = SV_MAX_DEPTH - job->depth;
    if (link->flags & SV_LINK_SOURCE_OFFSET) {
        // Adding half a sample rounds the offset to the nearest sample of this depth. At shift 2
        // an offset of 10 gives (10 + 2) >> 2 = 3, and -10 gives -2. At shift 0 half is 0 and the
        // offset is used as it is.
        int32_t half = (1 << shift) / 2;
        int32_t dx = (link->offset[0] + half) >> shift;
        int32_t dy = (link->offset[1] + half) >> shift;
        // The offset says how far the content moves, so the source lies the other way: sample 100
        // with dx = 3 reads from 97.
        rect[0] = job->x - dx;
        rect[1] = job->y - dy;
        rect[2] = job->x + job->width - dx;
        rect[3] = job->y + job->height - dy;
        return;
    }
    // The destination rectangle is taken back through the inverse transform, scaled to this
    // depth's samples. SV_TransformRect changes mins and maxs in place.
    sv_transform_t inverse;
    SV_InvertTransform(&inverse, &link->transform.transform, 1.0f / (float)job->sample_size);
    int32_t mins[2] = {job->x, job->y};
    int32_t maxs[2] = {job->x + job->width, job->y + job->height};
    SV_TransformRect(mins, maxs, &inverse);
    // Two samples are added on every side, so the rectangle is four wider and four taller than the
    // transformed bounds. HandleSampleRect sizes its buffer from this padded result.
    rect[0] = mins[0] - 2;
    rect[1] = mins[1] - 2;
    rect[2] = maxs[0] + 2;
    rect[3] = maxs[1] + 2;
}

static void FillRectRequest(sv_rect_request_t *request, const sv_link_t *link, snapshot_t *source, int32_t depth,
                            const int32_t rect[4]) {
    int32_t shift = SV_MAX_DEPTH - depth;
    // Fields not set below stay zero, among them the buffer and its pitch. A caller that wants
    // pixels has to fill in both.
    memset(request, 0, sizeof(*request));
    request->snapshot = source;
    request->mode = SV_COMPOSITE_LAYER + link->source_layer;
    request->depth = depth;
    request->level = shift;
    request->flags = (link->flags & SV_LINK_NO_FRAME) ? SV_RECT_REQUEST | SV_RECT_NO_FRAME : SV_RECT_REQUEST;
    memcpy(request->rect, rect, sizeof(request->rect));
    request->canvas_rect[0] = rect[0] << shift;
    request->canvas_rect[1] = rect[1] << shift;
    // The canvas maximum is one past the origin of the last sample, not past its full extent. With
    // a rect from 4 to 8 at shift 2, the canvas range is 16 to (7 << 2) + 1 = 29, not 32.
    request->canvas_rect[2] = ((rect[2] - 1) << shift) + 1;
    request->canvas_rect[3] = ((rect[3] - 1) << shift) + 1;
}

// Fills the source rectangle of an offset or transform link into a
// temporary buffer; null while nodes are still missing.
static int16_t *HandleSampleRect(const sv_link_t *link, snapshot_t *source, sv_tile_job_t *job) {
    int32_t rect[4];
    SourceRect(link, job, rect);
    int32_t width = rect[2] - rect[0], height = rect[3] - rect[1];
    // Four channels of two bytes per sample. The cast makes the product 64-bit before width and
    // height are multiplied.
    int16_t *buffer = (int16_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)width * height * 4 * 2);
    sv_rect_request_t request;
    FillRectRequest(&request, link, source, job->depth, rect);
    request.buffer = buffer;
    // The pitch counts 16-bit values, not bytes, so a row of `width` samples takes width * 4.
    request.pitch = width * 4;
    // A positive result means that nodes are still missing. The buffer is dropped and a later try
    // allocates a new one, so nothing is held across frames while the item waits.
    if (SV_SampleRect(&request, 0, 0) > 0) {
        DebugWait("HandleSampleRect: Waiting on sample rect (level: %i)\n", job->level);
        locked_Free(__FILE__, __LINE__, buffer);
        return nullptr;
    }
    // From here the buffer belongs to the caller, which frees it with locked_Free once the kernel
    // has run. src_rect records which global samples it holds, as its origin differs from the
    // job's.
    job->src = buffer;
    job->src_width = width;
    job->src_height = height;
    job->src_stride = 4;
    job->src_pitch = width * 4;
    memcpy(job->src_rect, rect, sizeof(job->src_rect));
    return buffer;
}

// Grows the node's valid pixels to the box the queueing gave it: the new
// part holds the link's clear colour until the kernel writes it.
static void ExtendContent(sv_node_t *node, const toc_entry_t *entry, const sv_link_t *link, int was_new) {
    sv_surface_t *s = &node->surface;
    int32_t box[4] = {entry->box[0], entry->box[1], entry->box[2], entry->box[3]};
    uint64_t clear = SV_PackColor(link->clear);
    // An empty stored rectangle is treated like a new node: there are no pixels to join on to, so
    // the whole box is filled.
    if (was_new || s->x0 >= s->x1 || s->y0 >= s->y1) {
        SV_FillRectColor(s, clear, box[0], box[1], box[2], box[3]);
    } else if (s->x0 != box[0] || s->y0 != box[1] || s->x1 != box[2] || s->y1 != box[3]) {
        // The growth is filled as four strips: left and right beside the stored rows, then below
        // and above over the full width. With stored pixels from 32 to 64 and a box from 16 to 80
        // in both directions, the sides cover rows 32 to 64 and the other two cover columns 16 to
        // 80, corners included. A side that does not move gives a strip of no area.
        int32_t left = box[0] < s->x0 ? box[0] : s->x0;
        int32_t right = box[2] > s->x1 ? box[2] : s->x1;
        SV_FillRectColor(s, clear, box[0], s->y0, s->x0, s->y1);
        SV_FillRectColor(s, clear, s->x1, s->y0, box[2], s->y1);
        SV_FillRectColor(s, clear, left, s->y1, right, box[3]);
        SV_FillRectColor(s, clear, left, box[1], right, s->y0);
    }
    // The new bounds are stored after the fills, because the strips are worked out from the old
    // ones.
    s->x0 = box[0];
    s->y0 = box[1];
    s->x1 = box[2];
    s->y1 = box[3];
}

// Waits must come before the destination's samples are worked, since the item is run again from
// the top on the next try. A kernel run twice could apply its effect twice.
static int WorkOnLink(const sv_work_item_t *item) {
    sv_link_t *link = item->link;
    int32_t id = item->node;
    ASSERT(id != 0 && IsNode(id));
    snapshot_t *snapshot = SV_GetSnapshot(link->snapshot_id);
    ASSERT(snapshot != nullptr);
    if (id == 0 || !IsNode(id) || snapshot == nullptr) {
        return 0;
    }
    // A stroke begun before its brush's first tip was built holds only the
    // empty stand-in, which would paint nothing: its dabs wait at the head of
    // the ring, as work on a node still in storage does, until the built
    // pieces are handed over. The frame goes on meanwhile.
    if (link->dab != nullptr && !BR_IsStrokeReady(link->dab->stroke)) {
        DebugWait("WorkOnLink: Waiting on the brush tip for node (%i)\n", id);
        return 0;
    }
    snapshot->header.access_time = sv.frame_clock;
    snapshot_t *previous = PreviousSnapshot(link->snapshot_id);
    if (previous != nullptr) {
        previous->header.access_time = sv.frame_clock;
    }
    snapshot_t *source_snapshot = nullptr;
    if (link->source_snapshot_id != 0) {
        int valid = SV_IsValidId(link->source_snapshot_id) && sv.toc[link->source_snapshot_id].type == BLOB_SNAP;
        ASSERT(valid);
        source_snapshot = valid ? SV_GetSnapshot(link->source_snapshot_id) : nullptr;
        if (source_snapshot != nullptr) {
            source_snapshot->header.access_time = sv.frame_clock;
        }
    }
    // Layer ids count from 1, so the range is tested before the array is indexed.
    layer_t *layer = link->layer_id >= 1 && link->layer_id <= SV_MAX_LAYERS ? snapshot->layersById[link->layer_id]
                                                                             : nullptr;
    ASSERT(layer != nullptr);
    if (layer == nullptr) {
        return 0;
    }

    // Destination.
    sv_node_t *node = nullptr;
    int32_t state = sv.toc[id].n_state;
    // The destination comes about in one of three ways: made from nothing, copied from the
    // previous snapshot, or fetched as a loaded blob. The first two apply just while no object is
    // attached to the entry.
    int was_new = state == N_STATE_NEW && sv.toc[id].loaded == nullptr;
    if (was_new) {
        node = SV_CreateNodeObject(id, link);
    } else if (state == N_STATE_DUP && sv.toc[id].loaded == nullptr) {
        node = HandleNSDupOnWrite(id, link, snapshot);
    } else {
        node = (sv_node_t *)SV_GetLoadedBlob(id);
        if (node == nullptr) {
            DebugWait("WorkOnLink: Waiting on node (%i)\n", id);
        }
    }
    if (node == nullptr) {
        return 0;
    }
    // Key and depth are copied by value, so they stay usable whatever later calls do to the table.
    int32_t key = sv.toc[id].key;
    int32_t depth = sv.toc[id].depth;

    // Mip set: the last queued item on a finest node refreshes its coarser
    // levels, which must all be in memory.
    sv_node_t *mips[SV_MAX_DEPTH + 1] = {};
    // A sum of 1 is this item alone, as SV_CalcLoop lowers the counter after the work. Earlier
    // items skip the refresh, so the chain is rebuilt once for a run of items on a node.
    int do_mips = depth == SV_MAX_DEPTH && sv.toc[id].work[0] + sv.toc[id].work[1] == 1;
    if (do_mips) {
        // The whole chain is fetched before the kernel runs. If a coarser node turned out to be in
        // storage afterwards, the item would have to wait with its work already applied. The
        // finest node itself is included, as the first step's source.
        for (int32_t d = SV_MAX_DEPTH; d >= SV_QUEUE_FIRST_DEPTH; d--) {
            int32_t mip_id = FindNode(snapshot, link->layer_id, key, d);
            if (mip_id == 0) {
                BUG();
                return 0;
            }
            mips[d] = (sv_node_t *)SV_GetLoadedBlob(mip_id);
            if (mips[d] == nullptr) {
                DebugWait("WorkOnLink: Waiting on node for mipmap (%i)\n", mip_id);
                return 0;
            }
        }
    }

    sv_tile_job_t job;
    memset(&job, 0, sizeof(job));
    int32_t g = SampleSize(node);
    job.depth = depth;
    job.level = SV_MAX_DEPTH - depth;
    // The box is in samples of the tile, and pitch and stride count 16-bit values, so the pointer
    // lands on the first channel of the box's top left sample.
    job.dst = node->surface.pixels + item->box[1] * SV_TILE_PITCH + item->box[0] * 4;
    job.width = item->box[2] - item->box[0] + 1;
    job.height = item->box[3] - item->box[1] + 1;
    job.dst_stride = 4;
    job.dst_pitch = SV_TILE_PITCH;
    // Position in global samples of this depth: with mins at 512, g = 4 and box[0] = 5, x is 128 +
    // 5 = 133.
    job.x = node->mins[0] / g + item->box[0];
    job.y = node->mins[1] / g + item->box[1];
    job.sample_size = 1 << job.level;
    job.data = link->data;
    job.name = link->name;

    // Source.
    int16_t *buffer = nullptr;
    if (link->flags & SV_LINK_SOURCE_NODE) {
        // Source and destination share key and depth, so the same box addresses matching samples
        // in both tiles and no temporary buffer is needed.
        int32_t source_id = FindNode(source_snapshot, link->source_layer, key, depth);
        if (source_id == 0) {
            if (Win_ReportAssert("HandleSampleTile: returned NULL\n") == 0) {
                WIN_STOP();
            }
            return 0;
        }
        sv_node_t *source = (sv_node_t *)SV_GetLoadedBlob(source_id);
        if (source == nullptr) {
            DebugWait("HandleSampleTile: Waiting on sample node (%i)\n", source_id);
            return 0;
        }
        job.src = source->surface.pixels + item->box[1] * source->surface.pitch + item->box[0] * source->surface.stride;
        job.src_width = job.width;
        job.src_height = job.height;
        job.src_stride = source->surface.stride;
        job.src_pitch = source->surface.pitch;
        job.src_rect[0] = job.x;
        job.src_rect[1] = job.y;
        job.src_rect[2] = job.x + job.width;
        job.src_rect[3] = job.y + job.height;
    } else if (link->flags & (SV_LINK_SOURCE_OFFSET | SV_LINK_SOURCE_TRANSFORM)) {
        // The buffer is null for links of other kinds, so the exits below test it before freeing.
        buffer = HandleSampleRect(link, source_snapshot, &job);
        if (buffer == nullptr) {
            return 0;
        }
    }

    // The node may have been unmapped and reloaded while waiting; the
    // entry is read again after every call that can change the table.
    ExtendContent(node, &sv.toc[id], link, was_new);
    // This comes after the fill, so samples just added keep the link's clear colour while the
    // node's own clear colour becomes the snapshot's.
    if (link->flags & SV_LINK_BACKGROUND) {
        memcpy(node->clear, snapshot->clearColor, sizeof(node->clear));
    }

    // The work.
    if (link->dab != nullptr) {
        // The stroke tile is made at the node's first dab and kept on its table entry. Later dabs
        // add to it, until a link flagged to free it has run.
        if (sv.toc[id].stroke_tile == nullptr) {
            stroke_t *stroke = link->dab->stroke;
            const int16_t *pixels = nullptr;
            // Smudge strokes carry colour tiles: they start from the layer as composed.
            if (stroke->tile_channels == 4) {
                sv_surface_t view;
                sv_surface_t *composed =
                    SV_CompositeTile(&view, snapshot, SV_COMPOSITE_LAYER + link->layer_id, key, depth, nullptr, nullptr,
                                     SV_COMPOSE_REQUEST | SV_COMPOSE_NO_WAIT | SV_COMPOSE_NO_STROKES);
                // This wait comes after ExtendContent. A retry with the same box finds the bounds
                // already equal and fills nothing again.
                if (composed == nullptr) {
                    if (buffer != nullptr) {
                        locked_Free(__FILE__, __LINE__, buffer);
                    }
                    return 0;
                }
                // BR_CreateStrokeTile gets a bare pixel pointer with no pitch or bounds, so the
                // composed surface must be a full tile in the standard layout.
                ASSERT(composed->pitch == SV_TILE_PITCH && composed->stride == 4 && composed->x0 == 0 &&
                       composed->y0 == 0 && composed->x1 == SV_TILE_SIZE && composed->y1 == SV_TILE_SIZE);
                pixels = composed->pixels;
            }
            sv.toc[id].stroke_tile =
                BR_CreateStrokeTile(stroke, job.level, node->mins[0] >> job.level, node->mins[1] >> job.level, (const im_q14_t *)pixels);
        }
        // The dab goes into the stroke tile and is not given the job, so the node's own pixels are
        // not written here. Kernels of other links on the node get that tile through
        // job.stroke_tile.
        BR_RenderDabToTile((stroke_tile_t *)sv.toc[id].stroke_tile, link->dab);
    } else if (link->tile_kernel != nullptr) {
        job.stroke_tile = sv.toc[id].stroke_tile;
        link->tile_kernel(&job, link->parameters);
    } else {
        job.stroke_tile = sv.toc[id].stroke_tile;
        // Without a tile kernel of its own, the link goes to the general row path, which also
        // receives both snapshots.
        SV_KernelRows(&job, snapshot, source_snapshot, link);
    }
    // Freeing waits until the kernel has run, since the job may still point at the tile.
    if ((link->flags & SV_LINK_FREE_STROKE_TILE) && sv.toc[id].stroke_tile != nullptr) {
        BR_FreeStrokeTile((stroke_tile_t *)sv.toc[id].stroke_tile);
        sv.toc[id].stroke_tile = nullptr;
    }
    if (buffer != nullptr) {
        locked_Free(__FILE__, __LINE__, buffer);
    }

    if (!(link->flags & SV_LINK_SECOND_COUNTER)) {
        // The atlas takes exclusive maxima while item boxes are inclusive, so an item from 10 to
        // 19 marks 10 to 20.
        int32_t box[4] = {item->box[0], item->box[1], item->box[2] + 1, item->box[3] + 1};
        SV_AtlasMarkDirty(ATLAS_COMPOSITE, key, depth, box);
        SV_AtlasMarkDirty(ATLAS_COMPOSITE_SPARE, key, depth, box);
        SV_AtlasMarkDirty(layer->group, key, depth, box);
    }

    if (do_mips) {
        // The node's whole valid box is used, not this item's, because earlier items on the node
        // left the coarser levels untouched.
        const uint8_t *content = sv.toc[id].box;
        int32_t x = node->mins[0] + content[0];
        int32_t y = node->mins[1] + content[1];
        int32_t w = content[2] - content[0];
        int32_t h = content[3] - content[1];
        for (int32_t d = SV_MAX_DEPTH; d > SV_QUEUE_FIRST_DEPTH; d--) {
            // The rectangle is widened to whole 2 x 2 blocks. With y = 5 and h = 4, h grows to 5
            // for the odd start and to 6 to be even, and y drops to 4, so rows 4 to 9 cover the
            // wanted 5 to 8. The next level then gets y = 2 and h = 3. The height must be adjusted
            // before y loses its low bit.
            h += y & 1;
            h += h & 1;
            h = h < 2 ? 2 : h;
            w += x & 1;
            w += w & 1;
            w = w < 2 ? 2 : w;
            x &= ~1;
            y &= ~1;
            // Each step reads the level that the step before has just written, so the order must
            // run from fine to coarse.
            SV_MipDownsample(mips[d - 1], mips[d], x, y, w, h);
            x >>= 1;
            y >>= 1;
            w >>= 1;
            h >>= 1;
        }
    }

    SV_MarkDirty(&node->header);
    SV_MarkDirty(&sv_head);
    return 1;
}

static int32_t Level(const sv_node_t *node) {
    int32_t g = SampleSize(node), level = 0;
    // Finds the smallest level whose sample size reaches g: 1 gives 0 and 4 gives 2.
    while ((1 << level) < g) {
        level++;
    }
    return level;
}

// One sample of the coarser level: the mean of the 2 x 2 at (fx, fy) of the
// finer tile, where a sample outside its stored pixels is its clear colour.
static void DownsampleOne(const sv_node_t *fine, int32_t fx, int32_t fy, int16_t *out) {
    const sv_surface_t *fs = &fine->surface;
    int32_t sum[4] = {0, 0, 0, 0};
    for (int32_t j = 0; j < 2; j++) {
        for (int32_t i = 0; i < 2; i++) {
            int32_t sx = fx + i, sy = fy + j;
            // The test is made for each of the four samples, so a block across the edge of the
            // stored pixels mixes real samples with the clear colour.
            const int16_t *p = sx >= fs->x0 && sx < fs->x1 && sy >= fs->y0 && sy < fs->y1
                                   ? fs->pixels + (int64_t)sy * fs->pitch + 4 * sx
                                   : fine->clear;
            for (int c = 0; c < 4; c++) {
                sum[c] += p[c];
            }
        }
    }
    for (int c = 0; c < 4; c++) {
        // The shift rounds down: 1, 2, 2 and 2 sum to 7 and give 1. DownsampleRow shifts in the
        // same way, so a sample comes out equal whichever path made it.
        out[c] = (int16_t)(sum[c] >> 2);
    }
}

// `count` samples of the coarser level from two rows of stored pixels; how
// many it did (the rest are left to DownsampleOne). Every finest tile of an
// import refreshes its whole mip chain on the main thread.
static int32_t DownsampleRow(const int16_t *above, const int16_t *below, int32_t count, int16_t *out) {
    int32_t u = 0;
#if defined(__SSE2__)
    // Two coarse samples per pass, from four fine samples in each of the two rows. A coarse sample
    // advances the input by 8 values, two samples of four channels. A count of 5 does 4 and leaves
    // one.
    for (; u + 2 <= count; u += 2) {
        __m128i a0 = _mm_loadu_si128((const __m128i *)(above + 8 * u));
        __m128i a1 = _mm_loadu_si128((const __m128i *)(above + 8 * u + 8));
        __m128i b0 = _mm_loadu_si128((const __m128i *)(below + 8 * u));
        __m128i b1 = _mm_loadu_si128((const __m128i *)(below + 8 * u + 8));
        // Sign-extended to 32 bits: four samples of 16384 overflow 16.
        __m128i s0 = _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(a0, a0), 16),
                                                 _mm_srai_epi32(_mm_unpackhi_epi16(a0, a0), 16)),
                                   _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(b0, b0), 16),
                                                 _mm_srai_epi32(_mm_unpackhi_epi16(b0, b0), 16)));
        __m128i s1 = _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(a1, a1), 16),
                                                 _mm_srai_epi32(_mm_unpackhi_epi16(a1, a1), 16)),
                                   _mm_add_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(b1, b1), 16),
                                                 _mm_srai_epi32(_mm_unpackhi_epi16(b1, b1), 16)));
        // The pack saturates to 16 bits, but a mean of four 16-bit values fits, so nothing is
        // clipped.
        _mm_storeu_si128((__m128i *)(out + 4 * u),
                         _mm_packs_epi32(_mm_srai_epi32(s0, 2), _mm_srai_epi32(s1, 2)));
    }
#else
    (void)above;
    (void)below;
    (void)out;
#endif
    // Without SSE2 this is 0, and the caller's last loop does the whole row.
    return u;
}

// The rectangle is in global samples of the fine level. It must start on an even sample of the
// fine tile, be at least 2 x 2 and lie within that tile.
void SV_MipDownsample(sv_node_t *coarse, sv_node_t *fine, int32_t x, int32_t y, int32_t width, int32_t height) {
    memcpy(coarse->clear, fine->clear, sizeof(coarse->clear));
    int32_t coarse_level = Level(coarse), fine_level = Level(fine);
    int32_t fine_x0 = fine->mins[0] >> fine_level, fine_y0 = fine->mins[1] >> fine_level;
    // Halving x gives a global sample of the coarse level, and taking off the tile's origin makes
    // it local. With x = 300 and a coarse tile at 256 on level 1, u0 = 150 - 128 = 22.
    int32_t u0 = (x >> 1) - (coarse->mins[0] >> coarse_level);
    int32_t v0 = (y >> 1) - (coarse->mins[1] >> coarse_level);
    int32_t u1 = u0 + width / 2, v1 = v0 + height / 2;
    int ok = u0 >= 0 && u0 <= 127 && v0 >= 0 && v0 <= 127 && u1 >= 1 && u1 <= 128 && v1 >= 1 && v1 <= 128 && u0 < u1 &&
             v0 < v1 && ((x - fine_x0) & 1) == 0 && ((y - fine_y0) & 1) == 0 && x - fine_x0 >= 0 &&
             y - fine_y0 >= 0 && x - fine_x0 + width <= SV_TILE_SIZE && y - fine_y0 + height <= SV_TILE_SIZE;
    ASSERT(ok);
    if (!ok) {
        return;
    }
    const sv_surface_t *fs = &fine->surface;
    sv_surface_t *cs = &coarse->surface;
    for (int32_t v = v0; v < v1; v++) {
        int32_t fy = y - fine_y0 + 2 * (v - v0);
        int16_t *out = cs->pixels + (int64_t)v * cs->pitch + 4 * u0;
        int32_t u = u0;
        // Both fine rows must be stored for the quick path. Otherwise u stays at u0 and the last
        // loop does the full row sample by sample.
        if (fy >= fs->y0 && fy + 1 < fs->y1) {
            // Where the whole 2 x 2 lies inside the stored pixels, the row
            // needs no clear colour: the common case, done apart.
            int32_t fx0 = x - fine_x0;
            // The first column is rounded up and the end rounded down, so that just whole pairs
            // count. With fx0 = 10 and stored columns 13 to 20, first is u0 + (3 + 1) / 2 = u0 +
            // 2, which reads 14 and 15, and end is u0 + 11 / 2 = u0 + 5, as the pair 20 and 21 is
            // half outside.
            int32_t first = fs->x0 > fx0 ? u0 + (fs->x0 - fx0 + 1) / 2 : u0;
            int32_t end = u0 + (fs->x1 - fx0) / 2;
            end = end < u1 ? end : u1;
            for (; u < first && u < end; u++, out += 4) {
                DownsampleOne(fine, fx0 + 2 * (u - u0), fy, out);
            }
            if (u < end) {
                const int16_t *above = fs->pixels + (int64_t)fy * fs->pitch + 4 * (fx0 + 2 * (u - u0));
                int32_t done = DownsampleRow(above, above + fs->pitch, end - u, out);
                u += done;
                out += 4 * done;
            }
        }
        // Takes what is left: an odd sample from DownsampleRow, columns past the stored right
        // edge, or a row that skipped the quick path.
        for (; u < u1; u++, out += 4) {
            DownsampleOne(fine, x - fine_x0 + 2 * (u - u0), fy, out);
        }
    }
    int32_t box[4] = {u0, v0, u1, v1};
    int32_t key = sv.toc[coarse->header.id].key;
    int32_t depth = sv.toc[coarse->header.id].depth;
    SV_AtlasMarkDirty(sv.toc[coarse->header.id].layer_id, key, depth, box);
    SV_AtlasMarkDirty(ATLAS_COMPOSITE, key, depth, box);
    SV_AtlasMarkDirty(ATLAS_COMPOSITE_SPARE, key, depth, box);
    SV_MarkDirty(&coarse->header);
}

// ---------------------------------------------------------------------------

#define CALC_MAX_REQUESTS 74
// These limits bound the cost of one call of SV_RequestForCalc: it returns at the 502nd queued
// item, or at the 32nd item whose link has a source.
#define CALC_MAX_ITEMS 501
#define CALC_MAX_SOURCE_ITEMS 31

// A node already loaded or already asked for is passed over, so calling this every frame sends no
// second request for it. The count rises just when a request goes out.
static void RequestStored(int32_t id, int32_t *count) {
    if (sv.toc[id].n_state == N_STATE_STORED && sv.toc[id].loaded == nullptr && !SV_IsRequested(id)) {
        SV_SendRequest(id, SV_REQ_CALC);
        (*count)++;
    }
}

// Looks ahead through the rings in the order SV_CalcLoop works them, without popping, and asks for
// destinations, copy sources and link sources. The count starts with requests still outstanding,
// so the limit holds across calls.
void SV_RequestForCalc(void) {
    int32_t count = SV_CountCalcRequests();
    if (count > CALC_MAX_REQUESTS) {
        return;
    }
    int32_t items = 0, source_items = 0;
    int32_t last_node = 0;
    for (int32_t row = SV_QUEUE_ROWS - 1; row >= 0; row--) {
        sv_work_queue_t *queue = &sv.queues[row];
        for (int64_t i = queue->popped; i < queue->pushed; i++) {
            if (++items > CALC_MAX_ITEMS) {
                return;
            }
            sv_work_item_t item = queue->ring[i & (queue->capacity - 1)];
            // Just neighbours in the ring are compared, which is enough to pass over a run of
            // items on one node. Node ids start above 0, so the first item is not skipped.
            if (item.node == last_node) {
                continue;
            }
            last_node = item.node;
            const sv_link_t *link = item.link;
            int valid = IsNode(item.node) && SV_IsValidId(link->snapshot_id) &&
                        sv.toc[link->snapshot_id].type == BLOB_SNAP;
            ASSERT(valid);
            if (!valid) {
                continue;
            }
            snapshot_t *snapshot = SV_GetSnapshot(link->snapshot_id);
            snapshot_t *previous = PreviousSnapshot(link->snapshot_id);
            if (previous != nullptr) {
                previous->header.access_time = sv.frame_clock;
            }
            toc_entry_t *entry = &sv.toc[item.node];
            if (entry->n_state == N_STATE_STORED) {
                RequestStored(item.node, &count);
            } else if (entry->n_state == N_STATE_DUP && entry->loaded == nullptr) {
                // HandleNSDupOnWrite will need this node of the previous snapshot, so it is the
                // one to ask for. The destination itself has no stored pixels yet.
                int32_t source = FindNode(previous, entry->layer_id, entry->key, entry->depth);
                if (source == 0) {
                    BUG();
                    continue;
                }
                int32_t source_state = sv.toc[source].n_state;
                // A source that is itself still to be made or copied has nothing in storage to
                // request, so the item is left for a later call.
                if (source_state == N_STATE_NEW || source_state == N_STATE_DUP) {
                    continue;
                }
                ASSERT(source_state == N_STATE_LOADED || source_state == N_STATE_STORED);
                RequestStored(source, &count);
            }
            if (link->flags & (SV_LINK_SOURCE_NODE | SV_LINK_SOURCE_OFFSET | SV_LINK_SOURCE_TRANSFORM)) {
                if (++source_items > CALC_MAX_SOURCE_ITEMS) {
                    return;
                }
                snapshot_t *source_snapshot =
                    SV_IsValidId(link->source_snapshot_id) ? SV_GetSnapshot(link->source_snapshot_id) : nullptr;
                if (link->flags & SV_LINK_SOURCE_NODE) {
                    int32_t source = FindNode(source_snapshot, link->source_layer, entry->key, entry->depth);
                    if (source == 0) {
                        if (Win_ReportAssert("SV_RequestForCalc: SV_FindNode returned NULL\n") == 0) {
                            WIN_STOP();
                        }
                        continue;
                    }
                    // A source with work still queued is left to its own items, which ask for it
                    // when the scan reaches them.
                    if (sv.toc[source].work[0] + sv.toc[source].work[1] == 0) {
                        RequestStored(source, &count);
                    }
                } else if ((link->flags & SV_LINK_SOURCE_OFFSET) && source_snapshot != nullptr) {
                    // The item's rectangle in global samples, as WorkOnLink sees it.
                    sv_tile_job_t job;
                    memset(&job, 0, sizeof(job));
                    int32_t mins[2], maxs[2];
                    // The rectangle comes from key and depth because the node's object may not be
                    // in memory. The job serves just to carry the geometry that SourceRect reads.
                    SV_NodeRect(mins, maxs, entry->key, entry->depth);
                    int32_t g = (maxs[0] - mins[0]) / SV_TILE_SIZE;
                    job.depth = entry->depth;
                    job.level = SV_MAX_DEPTH - entry->depth;
                    job.sample_size = 1 << job.level;
                    job.x = mins[0] / g + item.box[0];
                    job.y = mins[1] / g + item.box[1];
                    job.width = item.box[2] - item.box[0] + 1;
                    job.height = item.box[3] - item.box[1] + 1;
                    int32_t rect[4];
                    SourceRect(link, &job, rect);
                    sv_rect_request_t request;
                    FillRectRequest(&request, link, source_snapshot, job.depth, rect);
                    request.flags = 1;
                    // No buffer is given. The call is made for its result, which joins the count
                    // checked against the request limit.
                    count += SV_SampleRect(&request, 0, 0);
                }
            }
            (void)snapshot;
            // The mapped limit grows with the requests under way: with a budget of 1000 and a
            // count of 20, the scan stops once more than 1120 nodes are mapped.
            if (count > CALC_MAX_REQUESTS || sv.mapped_nodes > sv.mapped_budget + count + 100) {
                return;
            }
        }
    }
}
