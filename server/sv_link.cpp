// Work links. A change of pixels is queued as one link split into items, one
// per touched node of depth 9 to 15, in seven rings (one per depth) that the
// calculation loop empties coarsest first. Queueing is also where nodes are
// created and where a node shared with other snapshots gets its own copy.
#include "server/sv_local.h"

#include <stddef.h>
#include <string.h>

#include "utilities/color.h"
#include "utilities/im_pixel.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "win/win_misc.h"

const char16_t *textWorkOverflow = u"Corvella had no room to queue more work, so some of it was dropped";

#define LINKS_PER_BLOCK 8192

static void *HeapAlloc(int64_t size) {
    Spin_Lock(&heap_lock);
    void *block = Malloc(sv.heap, __FILE__, __LINE__, size);
    Spin_Unlock(&heap_lock);
    return block;
}

static void HeapFree(void *block) {
    Spin_Lock(&heap_lock);
    Free(block);
    Spin_Unlock(&heap_lock);
}

// A new node left without work, and the clear colour that settles it.
struct sv_unsettled_t {
    int32_t id;
    int16_t clear[4];
};

static struct {
    sv_link_t *free_links;
    sv_link_t *fresh_links;  // links never handed out yet, in the newest block
    int32_t fresh_links_left;
    int32_t link_serial;
    // New nodes whose work a discarded redo branch took with it, settled
    // only if they outlive that branch.
    sv_unsettled_t *unsettled;
    int32_t unsettled_count;
    int32_t unsettled_capacity;
} links;

static int IsNode(int32_t id) { return id > 0 && id < sv.toc_count && sv.toc[id].type == BLOB_NODE; }

static snapshot_t *LinkSnapshot(const sv_link_t *link) { return SV_GetSnapshot(link->snapshot_id); }

static layer_t *LinkLayer(const sv_link_t *link) {
    snapshot_t *snapshot = LinkSnapshot(link);
    if (snapshot == nullptr || link->layer_id < 1 || link->layer_id > SV_MAX_LAYERS) {
        return nullptr;
    }
    return snapshot->layersById[link->layer_id];
}

int SV_InitWorkQueues(void) {
    for (int32_t row = 0; row < SV_QUEUE_ROWS; row++) {
        if (!SV_GrowWorkQueue(row)) {
            SV_FreeWorkQueues();
            return 0;
        }
    }
    return 1;
}

void SV_FreeWorkQueues(void) {
    for (int32_t row = 0; row < SV_QUEUE_ROWS; row++) {
        if (sv.queues[row].ring != nullptr) {
            HeapFree(sv.queues[row].ring);
        }
        memset(&sv.queues[row], 0, sizeof(sv.queues[row]));
    }
}

// The link blocks and the list of unsettled nodes go with the engine heap.
// The rings start at SV_QUEUE_MIN_CAPACITY items, far below the most one may
// hold, so this start cannot fail.
void SV_LinksStart(void) {
    links = {};
    if (!SV_InitWorkQueues()) {
        BUG();
    }
}

void SV_LinksEnd(void) {
    SV_FreeWorkQueues();
    links = {};
}

int SV_GrowWorkQueue(int32_t row) {
    if (row < 0 || row >= SV_QUEUE_ROWS) {
        BUG();
        return 0;
    }
    sv_work_queue_t *queue = &sv.queues[row];
    int64_t capacity = 2;
    while (capacity < (int64_t)queue->capacity + 1) {
        capacity *= 2;
    }
    if (capacity < SV_QUEUE_MIN_CAPACITY) {
        capacity = SV_QUEUE_MIN_CAPACITY;
    }
    if (capacity > (1 << 30)) {
        return 0;
    }
    sv_work_item_t *ring = (sv_work_item_t *)HeapAlloc(capacity * (int64_t)sizeof(sv_work_item_t));
    memset(ring, 0, (size_t)capacity * sizeof(sv_work_item_t));
    for (int64_t n = queue->popped; n < queue->pushed; n++) {
        ring[n & (capacity - 1)] = queue->ring[n & (queue->capacity - 1)];
    }
    if (queue->ring != nullptr) {
        HeapFree(queue->ring);
    }
    queue->ring = ring;
    queue->capacity = (int32_t)capacity;
    return 1;
}

// Links come from blocks that are never given back while the engine runs.
// A block's links are cut from it one at a time as they are first taken, in
// the order a block threaded whole would hand them out: a block is 4 MB, and
// threading it at once would make all of its pages resident for the few
// links a document usually has in flight.
static void AddLinkBlock(void) {
    links.fresh_links = (sv_link_t *)HeapAlloc(LINKS_PER_BLOCK * (int64_t)sizeof(sv_link_t));
    links.fresh_links_left = LINKS_PER_BLOCK;
}

static sv_link_t *TakeLink(void) {
    if (links.free_links != nullptr) {
        sv_link_t *link = links.free_links;
        links.free_links = link->next;
        return link;
    }
    if (links.fresh_links_left == 0) {
        AddLinkBlock();
    }
    sv_link_t *link = links.fresh_links++;
    links.fresh_links_left--;
    // The creation clears what comes before the inline parameters; a link
    // of a block threaded whole had the rest zero too.
    memset((uint8_t *)link + offsetof(sv_link_t, inline_parameters), 0,
           sizeof(*link) - offsetof(sv_link_t, inline_parameters));
    return link;
}

int SV_PrepareWorkLinks(void) {
    if (!SV_IsRunning()) {
        return 0;
    }
    if (links.free_links == nullptr && links.fresh_links_left == 0) {
        AddLinkBlock();
    }
    return 1;
}

sv_link_t *SV_CreateLink(layer_t *layer, int32_t source_snapshot_id, int32_t flags) {
    ASSERT(layer != nullptr && layer->snapshot != nullptr);
    if (layer == nullptr || layer->snapshot == nullptr) {
        return nullptr;
    }
    sv_link_t *link = TakeLink();
    memset(link, 0, offsetof(sv_link_t, inline_parameters));

    snapshot_t *snapshot = layer->snapshot;
    link->snapshot_id = sv.current_snapshot_id;
    link->layer_id = layer->id;
    link->serial = ++links.link_serial;
    link->name = "NULL";
    link->flags = flags;
    if (layer->flags & LAYER_BACKGROUND) {
        memcpy(link->clear, snapshot->clearColor, sizeof(link->clear));
    }
    link->source_snapshot_id = source_snapshot_id;
    if (source_snapshot_id == 0 && SV_IsValidId(link->snapshot_id) && sv.toc[link->snapshot_id].type == BLOB_SNAP) {
        link->source_snapshot_id = sv.toc[link->snapshot_id].prev;
    }

    if (!snapshot->frameSet || (flags & SV_LINK_NO_FRAME)) {
        link->bounds[0] = CANVAS_ORIGIN;
        link->bounds[1] = CANVAS_ORIGIN;
        link->bounds[2] = CANVAS_ORIGIN + CANVAS_EXTENT;
        link->bounds[3] = CANVAS_ORIGIN + CANVAS_EXTENT;
    } else {
        link->bounds[0] = snapshot->frameMins[0];
        link->bounds[1] = snapshot->frameMins[1];
        link->bounds[2] = snapshot->frameMaxs[0];
        link->bounds[3] = snapshot->frameMaxs[1];
    }

    snapshot_t *selection_owner = snapshot;
    if (flags & SV_LINK_SOURCE_SELECTION) {
        selection_owner = SV_GetSnapshot(link->source_snapshot_id);
        ASSERT(selection_owner != nullptr);
        if (selection_owner != nullptr) {
            selection_owner->header.access_time = sv.frame_clock;
        }
    }
    int inverted = selection_owner != nullptr && (selection_owner->selectionFlags & 1);
    if (!(flags & SV_LINK_NO_SELECTION) && !((flags & SV_LINK_NO_INVERTED_SELECTION) && inverted) &&
        selection_owner != nullptr && selection_owner->selection != nullptr) {
        int32_t level[4];
        SH_GetLevelBounds(selection_owner->selection, 0, level);
        int32_t grow = selection_owner->selectBlur + (selection_owner->selectSpread > 0 ? selection_owner->selectSpread : 0);
        // Level 0 has four samples per canvas pixel.
        int32_t box[4] = {(level[0] >> 2) - grow, (level[1] >> 2) - grow, ((level[2] + 3) >> 2) + grow,
                          ((level[3] + 3) >> 2) + grow};
        SV_CutLinkBounds(link, box);
    }
    static const int32_t limit[4] = {-SV_LINK_LIMIT, -SV_LINK_LIMIT, SV_LINK_LIMIT, SV_LINK_LIMIT};
    SV_CutLinkBounds(link, limit);
    link->parameters = link->inline_parameters;
    return link;
}

int SV_CutLinkBounds(sv_link_t *link, const int32_t box[4]) {
    for (int axis = 0; axis < 2; axis++) {
        if (link->bounds[axis] < box[axis]) {
            link->bounds[axis] = box[axis];
        }
        if (link->bounds[axis + 2] > box[axis + 2]) {
            link->bounds[axis + 2] = box[axis + 2];
        }
    }
    return link->bounds[0] < link->bounds[2] && link->bounds[1] < link->bounds[3];
}

static void LinkFront(snapshot_t *snapshot, sv_link_t *link) {
    link->prev = nullptr;
    link->next = snapshot->workLinks.first;
    if (snapshot->workLinks.first != nullptr) {
        snapshot->workLinks.first->prev = link;
    } else {
        snapshot->workLinks.last = link;
    }
    snapshot->workLinks.first = link;
}

static void Unlink(snapshot_t *snapshot, sv_link_t *link) {
    if (link->prev != nullptr) {
        link->prev->next = link->next;
    } else if (snapshot != nullptr && snapshot->workLinks.first == link) {
        snapshot->workLinks.first = link->next;
    }
    if (link->next != nullptr) {
        link->next->prev = link->prev;
    } else if (snapshot != nullptr && snapshot->workLinks.last == link) {
        snapshot->workLinks.last = link->prev;
    }
    link->next = nullptr;
    link->prev = nullptr;
}

// The background link recomputes the snapshot's clear colour through its row
// kernel on a single pixel.
static void RecomputeBackground(sv_link_t *link, snapshot_t *snapshot, snapshot_t *previous) {
    if (link->row_kernel == nullptr) {
        return;
    }
    int16_t pixel[4], source[4];
    memcpy(pixel, snapshot->clearColor, sizeof(pixel));
    memcpy(source, previous->clearColor, sizeof(source));
    sv_row_job_t job;
    memset(&job, 0, sizeof(job));
    job.row = pixel;
    job.width = 1;
    job.depth = SV_MAX_DEPTH;
    job.level = 0;
    job.sample_size = 1;
    memcpy(job.clear, link->clear, sizeof(job.clear));
    job.source = source;
    job.data = link->data;
    job.name = link->name;
    link->row_kernel(&job, link->parameters);
    if (memcmp(pixel, snapshot->clearColor, sizeof(pixel)) != 0) {
        SV_AtlasInvalidateComposite();
    }
    memcpy(snapshot->clearColor, pixel, sizeof(pixel));
    float rgb[3];
    for (int c = 0; c < 3; c++) {
        float v = pixel[c] / (float)Q14_ONE;
        rgb[c] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    }
    Color_RgbToHsv(snapshot->backgroundHsv, rgb);
}

void SV_QueueLink(sv_link_t *link) {
    snapshot_t *snapshot = LinkSnapshot(link);
    snapshot_t *previous = nullptr;
    if (snapshot != nullptr && sv.toc[link->snapshot_id].prev != 0) {
        previous = SV_GetSnapshot(sv.toc[link->snapshot_id].prev);
    }
    layer_t *layer = LinkLayer(link);
    if (snapshot == nullptr || previous == nullptr || layer == nullptr) {
        ASSERT(snapshot != nullptr && previous != nullptr && layer != nullptr);
        // A link that cannot be queued still runs its finish callback once.
        SV_FreeLink(link);
        return;
    }
    snapshot->header.access_time = sv.frame_clock;
    previous->header.access_time = sv.frame_clock;
    LinkFront(snapshot, link);
    for (int row = 0; row < SV_QUEUE_ROWS; row++) {
        link->end_marks[row] = sv.queues[row].pushed;
        link->progress_marks[row] = sv.queues[row].pushed;
    }
    if (!(layer->flags & LAYER_BACKGROUND)) {
        link->flags &= ~SV_LINK_BACKGROUND;
    }
    if (link->flags & SV_LINK_BACKGROUND) {
        RecomputeBackground(link, snapshot, previous);
    }
    if (link->bounds[0] < link->bounds[2] && link->bounds[1] < link->bounds[3]) {
        int32_t mins[2] = {CANVAS_ORIGIN, CANVAS_ORIGIN};
        int32_t maxs[2] = {CANVAS_ORIGIN + CANVAS_EXTENT, CANVAS_ORIGIN + CANVAS_EXTENT};
        int32_t root = SV_LinkIntoTree(link, 0, 0, mins, maxs, layer->root);
        if (root != 0) {
            layer->root = root;
        }
    }
    SV_FinishLink(link);
}

// Walks from a layer's root along the key to the node at `depth`; 0 when the
// path ends early.
static int32_t FindNode(int32_t root, int32_t key, int32_t depth) {
    int32_t id = root;
    for (int32_t d = 0; d < depth && IsNode(id); d++) {
        id = sv.toc[id].children[((uint32_t)key >> (2 * d)) & 3];
    }
    return IsNode(id) ? id : 0;
}

static int32_t SourceNode(const sv_link_t *link, int32_t snapshot_id, int32_t layer_id, int32_t key, int32_t depth) {
    snapshot_t *snapshot = SV_GetSnapshot(snapshot_id);
    if (snapshot == nullptr || layer_id < 1 || layer_id > SV_MAX_LAYERS || snapshot->layersById[layer_id] == nullptr) {
        ASSERT(snapshot != nullptr && layer_id >= 1 && layer_id <= SV_MAX_LAYERS &&
               snapshot->layersById[layer_id] != nullptr);
        return 0;
    }
    (void)link;
    return FindNode(snapshot->layersById[layer_id]->root, key, depth);
}

static void ClipToBox(int32_t box[4], int32_t id) {
    const uint8_t *content = sv.toc[id].box;
    if (box[0] < content[0]) {
        box[0] = content[0];
    }
    if (box[1] < content[1]) {
        box[1] = content[1];
    }
    if (box[2] > content[2] - 1) {
        box[2] = content[2] - 1;
    }
    if (box[3] > content[3] - 1) {
        box[3] = content[3] - 1;
    }
}

// A private copy of a node that other trees share: the copy takes this
// tree's place, the original keeps the others.
static int32_t CopyNode(int32_t b) {
    int32_t copy = SV_AllocTocEntry();
    if (copy <= 0) {
        return b;
    }
    toc_entry_t *entry = &sv.toc[copy];  // the table may have moved
    const toc_entry_t *old = &sv.toc[b];
    toc_entry_t *free_next = entry->free_next;
    toc_entry_t *free_prev = entry->free_prev;
    *entry = *old;
    entry->free_next = free_next;
    entry->free_prev = free_prev;
    entry->work[0] = 0;
    entry->work[1] = 0;
    entry->n_state = entry->depth <= SV_COMPUTED_DEPTH ? N_STATE_COMPUTED : N_STATE_DUP;
    entry->refcount = 1;
    entry->serial = sv.blob_serial++;
    // The copy is not in the file yet and owns nothing of the original.
    entry->flags &= ~(TOC_STROKE_TOUCHED | TOC_WRITTEN | TOC_MARKED | TOC_LOST | TOC_LOST_TO_OTHERS);
    entry->loaded = nullptr;
    entry->node = nullptr;
    entry->stroke_tile = nullptr;
    sv.toc[b].refcount--;
    SV_MarkDirty(&sv_head);
    return copy;
}

int32_t SV_LinkIntoTree(sv_link_t *link, int32_t key, int32_t depth, const int32_t mins[2], const int32_t maxs[2],
                        int32_t b) {
    if (depth < 0 || depth > SV_MAX_DEPTH || (b != 0 && !IsNode(b))) {
        BUG();
        return b;
    }
    int32_t flags = link->flags;
    // How many levels the node lies above the finest: its samples are
    // 1 << level canvas pixels wide, and its items go to the ring of that
    // index (the stored depths only).
    int32_t level = SV_MAX_DEPTH - depth;
    int queued = level < SV_QUEUE_ROWS;
    if ((flags & SV_LINK_NO_GROW) && b == 0) {
        return 0;
    }
    // Content lives in the stored depths: an erase over a computed node
    // without children has nothing to reach and must not copy the node.
    if ((flags & SV_LINK_NO_GROW) && !queued && sv.toc[b].children[0] == 0 && sv.toc[b].children[1] == 0 &&
        sv.toc[b].children[2] == 0 && sv.toc[b].children[3] == 0) {
        return b;
    }
    int32_t clip[4];
    clip[0] = link->bounds[0] > mins[0] ? link->bounds[0] : mins[0];
    clip[1] = link->bounds[1] > mins[1] ? link->bounds[1] : mins[1];
    clip[2] = link->bounds[2] < maxs[0] ? link->bounds[2] : maxs[0];
    clip[3] = link->bounds[3] < maxs[1] ? link->bounds[3] : maxs[1];
    if (clip[0] >= clip[2] || clip[1] >= clip[3]) {
        return b;
    }
    if ((flags & SV_LINK_TOUCHED_ONLY) && (b == 0 || !(sv.toc[b].flags & TOC_STROKE_TOUCHED))) {
        return b;
    }
    if (flags & SV_LINK_RADIAL) {
        double gap = 0.0;
        for (int axis = 0; axis < 2; axis++) {
            double c = link->radial[axis];
            double d = c < mins[axis] ? mins[axis] - c : (c > maxs[axis] ? c - maxs[axis] : 0.0);
            gap += d * d;
        }
        if (gap > (double)link->radial[2] * link->radial[2]) {
            return b;
        }
    }
    if (flags & SV_LINK_LINES) {
        int32_t count = link->line_count < SV_LINK_MAX_LINES ? link->line_count : SV_LINK_MAX_LINES;
        for (int32_t i = 0; i < count; i++) {
            const sv_line_constraint_t *line = &link->lines[i];
            double cx = 0, cy = 0, bx = 0, by = 0;
            int known = 1;
            switch (line->corner) {
            case 0: cx = maxs[0], cy = maxs[1], bx = mins[0], by = mins[1]; break;
            case 1: cx = mins[0], cy = maxs[1], bx = maxs[0], by = mins[1]; break;
            case 2: cx = maxs[0], cy = mins[1], bx = mins[0], by = maxs[1]; break;
            case 3: cx = mins[0], cy = mins[1], bx = maxs[0], by = maxs[1]; break;
            default: known = 0; break;
            }
            double C = known ? line->u * cx + line->v * cy : 0.0;
            double B = known ? line->u * bx + line->v * by : 0.0;
            if (!((B - line->d) * (C - line->d) <= 0.0 || C > line->d)) {
                return b;
            }
        }
    }
    int32_t source_nodes[2] = {0, 0};
    if (flags & SV_LINK_SOURCE_SNAPSHOT) {
        source_nodes[0] = SourceNode(link, link->source_snapshot_id, link->source_layer, key, depth);
        if (source_nodes[0] == 0) {
            return b;
        }
    }
    if (flags & SV_LINK_SECOND_LAYER) {
        source_nodes[1] = SourceNode(link, link->snapshot_id, link->second_layer, key, depth);
        if (source_nodes[1] == 0) {
            return b;
        }
    }
    if (queued) {
        sv_work_queue_t *queue = &sv.queues[level];
        if ((int64_t)queue->capacity < queue->pushed - queue->popped + 1 && !SV_GrowWorkQueue(level)) {
            Print_ErrorWide(textWorkOverflow);
            return b;
        }
    }
    int32_t box[4] = {(clip[0] - mins[0]) >> level, (clip[1] - mins[1]) >> level, (clip[2] - mins[0] - 1) >> level,
                      (clip[3] - mins[1] - 1) >> level};
    // Content boxes are kept for the stored depths only; coarser nodes are
    // computed and their boxes stay empty.
    if (queued) {
        if (flags & SV_LINK_NO_GROW) {
            ClipToBox(box, b);
        }
        for (int i = 0; i < 2; i++) {
            if (source_nodes[i] != 0) {
                ClipToBox(box, source_nodes[i]);
            }
        }
    }
    if (box[0] > box[2] || box[1] > box[3]) {
        return b;
    }
    if (b == 0) {
        b = SV_CreateNode(N_STATE_NEW, link->layer_id, key, depth);
        if (b == 0) {
            BUG();
            return 0;
        }
    } else if (sv.toc[b].refcount > 1) {
        b = CopyNode(b);
    }
    int box_changed = 0;
    if (queued) {
        toc_entry_t *entry = &sv.toc[b];
        if (!(flags & SV_LINK_NO_GROW)) {
            uint8_t grown[4] = {entry->box[0], entry->box[1], entry->box[2], entry->box[3]};
            if (box[0] < grown[0]) {
                grown[0] = (uint8_t)box[0];
            }
            if (box[1] < grown[1]) {
                grown[1] = (uint8_t)box[1];
            }
            if (box[2] + 1 > grown[2]) {
                grown[2] = (uint8_t)(box[2] + 1);
            }
            if (box[3] + 1 > grown[3]) {
                grown[3] = (uint8_t)(box[3] + 1);
            }
            box_changed = memcmp(grown, entry->box, 4) != 0;
            memcpy(entry->box, grown, 4);
        }
        sv_work_queue_t *queue = &sv.queues[level];
        sv_work_item_t *item = &queue->ring[queue->pushed & (queue->capacity - 1)];
        item->link = link;
        item->node = b;
        item->box[0] = (uint8_t)box[0];
        item->box[1] = (uint8_t)box[1];
        item->box[2] = (uint8_t)box[2];
        item->box[3] = (uint8_t)box[3];
        queue->pushed++;
        link->end_marks[level]++;
        sv.work_total += (int64_t)(box[2] - box[0] + 1) * (box[3] - box[1] + 1);
        entry->work[(flags & SV_LINK_SECOND_COUNTER) ? 1 : 0]++;
        sv.tree_changes++;
    }
    if (flags & SV_LINK_DAB) {
        sv.toc[b].flags |= TOC_STROKE_TOUCHED;
    }
    if (flags & SV_LINK_UNTOUCH) {
        sv.toc[b].flags &= ~TOC_STROKE_TOUCHED;
    }
    if (box_changed) {
        SV_MarkDirty(&sv_head);
    }
    if (depth == SV_MAX_DEPTH) {
        return b;
    }
    int32_t half = (int32_t)(((int64_t)maxs[0] - mins[0]) / 2);
    for (int32_t i = 0; i < 4; i++) {
        // Child index 2 x (x half) + (y half).
        int32_t child_mins[2] = {mins[0] + ((i >> 1) ? half : 0), mins[1] + ((i & 1) ? half : 0)};
        int32_t child_maxs[2] = {child_mins[0] + half, child_mins[1] + half};
        int32_t child = sv.toc[b].children[i];
        int32_t result = SV_LinkIntoTree(link, key | (int32_t)((uint32_t)i << (2 * depth)), depth + 1, child_mins,
                                         child_maxs, child);
        sv.toc[b].children[i] = result;  // the table may have moved
    }
    return b;
}

void SV_FinishLink(sv_link_t *link) {
    for (int row = 0; row < SV_QUEUE_ROWS; row++) {
        if (link->progress_marks[row] != link->end_marks[row]) {
            return;
        }
    }
    SV_FreeLink(link);
}

void SV_FreeLink(sv_link_t *link) {
    sv_finish_fn_t finish = link->finish;
    link->finish = nullptr;
    if (finish != nullptr) {
        finish(link->parameters, link->data);
    }
    if (link->data != nullptr) {
        HeapFree(link->data);
        link->data = nullptr;
    }
    if (link->parameters != nullptr && link->parameters != (void *)link->inline_parameters) {
        HeapFree(link->parameters);
    }
    link->parameters = nullptr;
    if (link->dab != nullptr) {
        BR_FreeDab(link->dab);
        link->dab = nullptr;
    }
    Unlink(LinkSnapshot(link), link);
    link->next = links.free_links;
    links.free_links = link;
}

// Every link queued after a removed range has its items behind it: its marks
// move down with them. Links on every snapshot count.
static void ShiftLaterMarks(const sv_link_t *cancelled, int32_t row, int64_t to, int64_t count) {
    for (int32_t id = sv.root_snapshot_id, steps = 0; id > 0 && id < sv.toc_count && steps < sv.toc_count;
         id = sv.toc[id].next, steps++) {
        snapshot_t *snapshot = SV_GetSnapshot(id);
        if (snapshot == nullptr) {
            break;
        }
        for (sv_link_t *other = snapshot->workLinks.first; other != nullptr; other = other->next) {
            if (other != cancelled && other->end_marks[row] >= to) {
                other->end_marks[row] -= count;
                other->progress_marks[row] -= count;
            }
        }
    }
}

// A node made by a cancelled link that no other work will reach gets what
// its first work would have given it: a tile of the clear colour over its
// content box. Left as it was, it would stand in the tree without pixels.
static int IsUnsettled(const toc_entry_t *entry) {
    return entry->type == BLOB_NODE && entry->n_state == N_STATE_NEW && entry->loaded == nullptr &&
           entry->work[0] == 0 && entry->work[1] == 0;
}

static void SettleNewNode(int32_t id, const sv_link_t *link) {
    if (!IsUnsettled(&sv.toc[id])) {
        return;
    }
    sv_node_t *node = SV_CreateNodeObject(id, link);
    if (node == nullptr) {
        return;
    }
    toc_entry_t *entry = &sv.toc[id];
    int32_t x0 = entry->box[0], y0 = entry->box[1], x1 = entry->box[2], y1 = entry->box[3];
    if (x0 < x1 && y0 < y1) {
        SV_FillRectColor(&node->surface, SV_PackColor(link->clear), x0, y0, x1, y1);
        node->surface.x0 = x0;
        node->surface.y0 = y0;
        node->surface.x1 = x1;
        node->surface.y1 = y1;
    }
}

// A node whose last work was cancelled with a snapshot about to go: most go
// with it, and settling each (a tile taken and filled) only to free it made
// the first stroke after an undo of a large merge wait on work that grew
// with the document.
static void DeferSettling(int32_t id, const sv_link_t *link) {
    if (!IsUnsettled(&sv.toc[id])) {
        return;
    }
    if (links.unsettled_count == links.unsettled_capacity) {
        int32_t capacity = links.unsettled_capacity ? links.unsettled_capacity * 2 : 256;
        Spin_Lock(&heap_lock);
        links.unsettled = (sv_unsettled_t *)Realloc(sv.heap, __FILE__, __LINE__, links.unsettled,
                                                    (int64_t)capacity * (int64_t)sizeof(sv_unsettled_t));
        Spin_Unlock(&heap_lock);
        links.unsettled_capacity = capacity;
    }
    sv_unsettled_t *u = &links.unsettled[links.unsettled_count++];
    u->id = id;
    memcpy(u->clear, link->clear, sizeof(u->clear));
}

void SV_SettleCancelledNodes(void) {
    for (int32_t i = 0; i < links.unsettled_count; i++) {
        const sv_unsettled_t *u = &links.unsettled[i];
        // Those of the deleted snapshots are free entries now.
        if (!IsNode(u->id)) {
            continue;
        }
        sv_link_t link;
        memset(&link, 0, sizeof(link));
        memcpy(link.clear, u->clear, sizeof(link.clear));
        SettleNewNode(u->id, &link);
    }
    links.unsettled_count = 0;
}

// Drops a link's unworked items from the rings with their counts. Items of
// links queued later stay: when the link is not the newest in a row, the
// later items move down over the gap instead of being cut off. A new node
// left without work is settled now, or with `defer` once the snapshots that
// are about to be deleted have gone.
static void CancelLink(sv_link_t *link, int defer) {
    for (int32_t row = 0; row < SV_QUEUE_ROWS; row++) {
        sv_work_queue_t *queue = &sv.queues[row];
        int64_t from = link->progress_marks[row] > queue->popped ? link->progress_marks[row] : queue->popped;
        int64_t to = link->end_marks[row] < queue->pushed ? link->end_marks[row] : queue->pushed;
        for (int64_t n = from; n < to; n++) {
            sv_work_item_t *item = &queue->ring[n & (queue->capacity - 1)];
            ASSERT(item->link == link);
            int64_t area = (int64_t)(item->box[2] - item->box[0] + 1) * (item->box[3] - item->box[1] + 1);
            sv.work_total -= area;
            if (sv.work_total < sv.work_done) {
                sv.work_total = sv.work_done;
            }
            if (IsNode(item->node)) {
                int counter = (link->flags & SV_LINK_SECOND_COUNTER) ? 1 : 0;
                ASSERT(sv.toc[item->node].work[counter] > 0);
                sv.toc[item->node].work[counter]--;
                sv.tree_changes++;
                if (defer) {
                    DeferSettling(item->node, link);
                } else {
                    SettleNewNode(item->node, link);
                }
            }
        }
        if (to <= from) {
            link->progress_marks[row] = link->end_marks[row];
            continue;
        }
        int64_t count = to - from;
        for (int64_t n = to; n < queue->pushed; n++) {
            queue->ring[(n - count) & (queue->capacity - 1)] = queue->ring[n & (queue->capacity - 1)];
        }
        if (to < queue->pushed) {
            ShiftLaterMarks(link, row, to, count);
        }
        queue->pushed -= count;
        link->end_marks[row] = from;
        link->progress_marks[row] = from;
    }
}

static void CancelLinksOf(snapshot_t *snapshot, int defer) {
    if (snapshot == nullptr) {
        return;
    }
    while (snapshot->workLinks.first != nullptr) {
        sv_link_t *link = snapshot->workLinks.first;
        CancelLink(link, defer);
        SV_FreeLink(link);
    }
}

void SV_CancelSnapshotLinks(snapshot_t *snapshot) { CancelLinksOf(snapshot, 0); }

// The redo branch goes next (SV_DeleteSnapshotsAfter), and most of the new
// nodes of its links with it: those are settled only if they outlive it.
void SV_CancelLinksAfterCurrent(void) {
    if (!SV_IsValidId(sv.current_snapshot_id)) {
        return;
    }
    int32_t id = sv.toc[sv.current_snapshot_id].next;
    for (int32_t steps = 0; id > 0 && id < sv.toc_count && steps < sv.toc_count; steps++) {
        snapshot_t *snapshot = SV_GetSnapshot(id);
        if (snapshot == nullptr) {
            break;
        }
        snapshot->header.access_time = sv.frame_clock;
        CancelLinksOf(snapshot, 1);
        id = sv.toc[id].next;
    }
}
