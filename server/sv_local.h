// The image engine's records and its one state record. Everything here runs
// on the main thread; the storage thread sees blobs only through the
// outgoing packet.
#pragma once

#include "brush/br_tile.h"
#include "server/sv_init.h"
#include "server/sv_public.h"
#include "utilities/mt_path.h"
#include "utilities/mt_system.h"

#include <stdint.h>

#include "utilities/command.h"
#include "utilities/msg.h"
// Selection shapes of the brush engine (reference counted, shared by snapshots).
#include "brush/sh_main.h"

struct mem_heap_t;
struct shape_t;
struct sv_link_t;
struct sv_storage_calls_t;

// ---------------------------------------------------------------------------
// Geometry of the canvas and of the quadtree

#define SV_MAX_DEPTH 15
#define SV_TILE_PITCH 512  // shorts per row of a tile buffer
// The tiles whose pages SV_PrepareTiles faults in ahead: about what a first
// stroke of a big brush makes at every level, two large pages. A large page
// faulted in at its first write costs milliseconds on a virtual machine,
// which the first stroke otherwise paid on top of its pixel work.
#define SV_PREPARED_TILES 32
// Depths 0..8 are never stored: they are computed from their children.
#define SV_COMPUTED_DEPTH 8
// An explicit stack for a tree of 16 levels with at most 3 pushes per level.
#define SV_TREE_STACK 68

// ---------------------------------------------------------------------------
// Blobs and the table of contents

#define BLOB_STATE_FREED 1
#define BLOB_STATE_CLEAN 2
#define BLOB_STATE_DIRTY 3

#define TOC_WRITTEN 1
#define TOC_MARKED 2
#define TOC_STROKE_TOUCHED 4
// A move of the work to another file left the tile out, its stored bytes
// destroyed by another program, and memory did not hold it: a read decides
// whether a later write took it there or it stands in clear.
#define TOC_LOST 8
// With TOC_LOST: another program's write took the tile's bytes, not damage.
#define TOC_LOST_TO_OTHERS 16
// The open gave the node its place (layer, key and depth) from a step it
// read: a reference that names it at another place is a second one.
#define TOC_KEYED 32

#define N_STATE_COMPUTED 1
#define N_STATE_LOADED 2
#define N_STATE_STORED 3
#define N_STATE_NEW 4
#define N_STATE_DUP 5


// Blobs untouched for this long may be unmapped; dirty ones may be saved.
#define SV_IDLE_MS 500



struct toc_entry_t {
    int32_t type;
    int32_t flags;
    int32_t refcount;
    int32_t serial;
    union {
        int32_t n_state;  // NODE
        int32_t prev;     // SNAP: the older snapshot, 0 = none
    };
    union {
        struct {
            int16_t layer_id;  // NODE
            int16_t depth;
        };
        int32_t next;  // SNAP: the newer snapshot, 0 = none
    };
    union {
        int32_t key;         // NODE
        int32_t snap_flags;  // SNAP
    };
    int32_t children[4];
    int32_t work[2];  // queued items of links without and with flag bit 0
    uint8_t box[4];   // x0, y0, x1, y1 in samples; 128, 128, 0, 0 when empty
    struct sv_node_t *node;
    void *stroke_tile;
    // The box of the tile the file holds: the head's at the open, then the
    // one each write of the tile carries. `box` runs ahead of it from the
    // queueing of work on the node until the tile that work made is written.
    uint8_t stored_box[4];
    blob_t *loaded;
    uint8_t digest[16];
    // The loaded node's place in the order of unmapping, plus one (sv_blob).
    int32_t unmap_slot;
    toc_entry_t *free_next;
    toc_entry_t *free_prev;
};

// ---------------------------------------------------------------------------
// Tiles and node objects

#define SV_TILE_GUARD_LEAD 0x5105BEEFu
#define SV_TILE_GUARD_TRAIL 0x8031BEEFu
#define SV_NODE_MAGIC 0x26DB80A2u
#define SV_SNAP_MAGIC 0x8D4E190Au
#define SV_FREED_MAGIC 0xDEADBEEFu

struct sv_tile_t {
    sv_tile_t *next_free;
    uint32_t lead_guard;
    int16_t pixels[SV_TILE_SIZE * SV_TILE_PITCH];
    uint32_t trail_guard;
};

// The pixel view of a node object or a scratch tile.
struct sv_surface_t {
    int16_t *pixels;
    int32_t pitch;   // shorts per row
    int32_t stride;  // shorts per pixel, always 4
    int32_t x0, y0, x1, y1;  // the part that holds valid pixels; maxima exclusive
    sv_tile_t *tile;
};

struct sv_node_t {
    blob_t header;
    uint32_t magic;
    sv_node_t *next_free;
    int32_t mins[2];
    int32_t maxs[2];
    int16_t clear[4];  // premultiplied Q14; stands for every sample outside the box
    sv_surface_t surface;
};
static_assert(sizeof(sv_node_t) == 120, "a node object is 120 bytes");

// ---------------------------------------------------------------------------
// Layers, guides, union-tree nodes and snapshots

struct sv_union_t {
    int32_t state;
    int32_t live_smudge;
    int32_t level;
    int32_t depth;
    int32_t key;
    int32_t box[4];
    sv_union_t *children[4];
    sv_union_t *next_free;
};

// ---------------------------------------------------------------------------
// Work links and their queues

#define SV_QUEUE_ROWS 7  // row r holds the items of depth 15 - r
#define SV_QUEUE_FIRST_DEPTH 9
#define SV_QUEUE_MIN_CAPACITY 1024

#define SV_LINK_SECOND_COUNTER 0x1
#define SV_LINK_SECOND_LAYER 0x2
#define SV_LINK_SOURCE_NODE 0x4
#define SV_LINK_SOURCE_OFFSET 0x8
#define SV_LINK_SOURCE_TRANSFORM 0x10
#define SV_LINK_SOURCE_SELECTION 0x20
#define SV_LINK_BACKGROUND 0x40
#define SV_LINK_DAB 0x80
#define SV_LINK_UNTOUCH 0x100
#define SV_LINK_FREE_STROKE_TILE 0x200
#define SV_LINK_TOUCHED_ONLY 0x400
#define SV_LINK_NO_GROW 0x800
#define SV_LINK_SOURCE_SNAPSHOT 0x1000
#define SV_LINK_RADIAL 0x2000
#define SV_LINK_LINES 0x4000
#define SV_LINK_NO_FRAME 0x8000
#define SV_LINK_NO_SELECTION 0x10000
#define SV_LINK_NO_INVERTED_SELECTION 0x20000

#define SV_LINK_MAX_LINES 8
#define SV_LINK_INLINE_SIZE 64
// Work bounds never reach beyond this, whatever the frame or selection.
#define SV_LINK_LIMIT 100000

struct dab_t;
struct sv_tile_job_t;
struct sv_transform_job_t;

// Forward: p - centre, times scale, the matrix, + centre + translation.
// Inverse records apply the steps the other way round.
struct sv_transform_t {
    int32_t inverse;
    float translation[2];
    float centre[2];
    float scale[2];
    float m00, m01, m10, m11;
};


// What a row kernel receives for one row of a work item.
struct sv_row_job_t {
    int16_t *row;
    int32_t width;
    int32_t depth;
    int32_t level;
    int32_t sample_size;
    int32_t x, y;
    int16_t clear[4];
    int16_t *source;
    void *data;
    const char *name;
    void *stroke_tile;
};

// What a tile kernel receives for one work item: the item's rectangle of
// the node and, when the link reads one, its source pixels.
struct sv_tile_job_t {
    int32_t depth;
    int32_t level;
    int16_t *dst;
    int32_t width, height;
    int32_t dst_stride, dst_pitch;
    int32_t x, y;  // first sample in global samples of the depth
    int32_t sample_size;
    int32_t reserved;
    const int16_t *src;
    int32_t src_width, src_height;
    int32_t src_stride, src_pitch;
    int32_t src_rect[4];  // x0, y0, x1, y1 in global samples; maxima exclusive
    void *data;
    const char *name;
    void *stroke_tile;
};

typedef void (*sv_finish_fn_t)(void *parameters, void *data);
typedef void (*sv_tile_kernel_t)(sv_tile_job_t *job, void *parameters);
typedef void (*sv_row_kernel_t)(sv_row_job_t *job, void *parameters);

// A node is skipped when it lies wholly on the low side of the line
// u x + v y = d; the corner kind picks the two corners that are tested.
struct sv_line_constraint_t {
    float u, v, d;
    int32_t corner;
};

// The parameter block of the transform kernel.
#define SV_INTERPOLATE_NEAREST 0
#define SV_INTERPOLATE_BILINEAR 1
#define SV_INTERPOLATE_BICUBIC 2
struct sv_transform_job_t {
    sv_transform_t transform;
    int32_t interpolation;
};

struct sv_link_t {
    sv_link_t *next;
    sv_link_t *prev;
    int32_t snapshot_id;
    int32_t flags;
    int32_t serial;
    int32_t layer_id;
    int64_t end_marks[7];
    int64_t progress_marks[7];
    int16_t clear[4];  // Q14 colour that new nodes are filled with
    int32_t bounds[4];  // min x, min y, max x, max y; maxima exclusive
    float radial[3];    // centre x, centre y, radius
    int32_t line_count;
    sv_line_constraint_t lines[SV_LINK_MAX_LINES];
    int32_t second_layer;
    int32_t source_snapshot_id;
    int32_t source_layer;
    sv_finish_fn_t finish;
    sv_tile_kernel_t tile_kernel;
    sv_row_kernel_t row_kernel;
    dab_t *dab;
    void *data;
    void *parameters;
    const char *name;
    // Where a link reads its source: canvas offset (flag 0x8) or a
    // transform with its interpolation (flag 0x10).
    int32_t offset[2];
    sv_transform_job_t transform;
    alignas(16) uint8_t inline_parameters[SV_LINK_INLINE_SIZE];
};

// One queued piece of work: a link on one node, box inclusive in samples.
struct sv_work_item_t {
    sv_link_t *link;
    int32_t node;
    uint8_t box[4];
};
static_assert(sizeof(sv_work_item_t) == 16, "work items are 16 bytes");

struct sv_work_queue_t {
    int64_t pushed;
    int64_t popped;
    sv_work_item_t *ring;
    int32_t capacity;  // a power of two
};

// ---------------------------------------------------------------------------
// The engine's one state record (the parts in use so far, in their order)

struct server_t {
    int32_t running;
    int32_t undo_locked;
    int32_t frame_clock;  // "now" of the running frame
    mem_heap_t *heap;
    int32_t time_slice;
    int32_t blob_serial;
    int32_t snapshot_cap;
    int32_t current_snapshot_id;
    int32_t root_snapshot_id;
    // Table of contents.
    int32_t toc_count;
    toc_entry_t *toc;
    toc_entry_t toc_free;  // sentinel of the free list
    // .temp, .hide and .preview forcing.
    int32_t force_temp;
    int32_t force_hide;
    int32_t force_preview;
    // The focused view of the last frame.
    float view_position[2];
    float view_zoom;
    float view_angle;
    float view_flip;
    float view_flop;
    // Session log of storage calls.
    int32_t session_count;
    struct sv_session_entry_t *session;
    int32_t session_dropped;  // older calls no longer kept in memory
    int32_t session_start;    // the clock at the first call of the log
    sv_work_queue_t queues[SV_QUEUE_ROWS];
    int64_t work_total;
    int64_t work_done;
    blob_t clean_list;
    blob_t dirty_list;
    int32_t mapped_budget;
    // Under a memory limit, the most tiles the room holds at once; 0 when
    // no limit bounds the process.
    int32_t mapped_ceiling;
    int32_t mapped_blobs;
    int32_t mapped_snapshots;
    int32_t mapped_nodes;
    int32_t tile_count;
    int32_t dirty_blobs;
    int32_t dirty_snapshots;
    int32_t dirty_nodes;
    // Counts every change a union build reads in the node trees: an object
    // made or dropped, a blob changed, work queued or worked (sv_union).
    uint64_t tree_changes;
    sv_surface_t scratch[2];
    // Start-up, storage and the frame scheduler.
    int32_t frame_counter;
    int32_t saving_disabled;
    int32_t deadline_override;
    // Whether the console was told that saving falls behind.
    int32_t behind_told;
    // What the open mended of a damaged document, in words for the console
    // and the log; empty when nothing was. SV_WasRepaired asks whether any.
    char repaired_words[256];
    // How many of each kind of mend the open made (SV_REPAIR_*), which
    // SV_DescribeRepairs puts in the person's words.
    int32_t repair_counts[SV_REPAIR_KINDS];
    // Steps found damaged on the disk while the open reads them, each left
    // out.
    int32_t loading_steps;
    int32_t unread_steps;
    // References between tiles the open let go of (a child that is no tile
    // of the layer, or a tile another place already holds), each standing
    // clear.
    int32_t cut_references;
    // References of a step to its layers the open let go of (a root that is
    // no tile of the layer, a group that names no layer, a layer named
    // twice): the layer stands clear, stands alone or is read once.
    int32_t cut_layers;
    // What of both was let go, in the person's words (UTF-8); empty when
    // nothing was. `let_go_one`: it was one thing.
    char let_go[512];
    int32_t let_go_one;
    int32_t vacuum_now;
    int32_t guide_serial;
    int32_t work_detail[3];     // default, current, frames left
    int32_t picture_detail[3];  // default, current, frames left
};


extern server_t sv;
// The head object: blob 0, always loaded.
extern blob_t sv_head;

// ---------------------------------------------------------------------------
// Table of contents and the two lists (sv_blob)

// The lists empty and the order of unmapping new, for a document about to
// be made or opened.
void SV_BlobsStart(void);
void SV_BlobsEnd(void);
// Statistics: the nodes the picks of unmapping met since the start.
int64_t SV_UnmapLookedAt(void);
void SV_ResetToc(int with_free_list);
// 0, or ERR_INVALID_BLOB_ID when the count exceeds what a document may hold.
int SV_GrowToc(int32_t new_count, int with_free_list);
int32_t SV_AllocTocEntry(void);
// 0, or ERR_INVALID_BLOB_ID for an id outside the table or a free entry.
int SV_FreeBlob(int32_t id);
void SV_MarkClean(blob_t *blob);
blob_t *SV_PickBlobToSave(void);
blob_t *SV_PickBlobToUnmap(void);
// A loaded blob whose use is over may leave memory at once, as one unused
// for the idle time.
void SV_LetBlobGo(blob_t *blob);
// Null for a bad id, or after asking for the blob.
blob_t *SV_GetLoadedBlob(int32_t id);
int SV_AllSnapshotsLoaded(void);
int SV_AllBlobsLoaded(void);
// 1 when id names an entry of the table.
int SV_IsValidId(int32_t id);
// Blocks of the engine heap, taken and given back under its lock; taken ones
// are zeroed.
void *SV_AllocZeroed(int64_t size);
void SV_FreeLocked(void *block);
// What the storage link asks of the table, by blob id: the ids there are,
// whether one is a computed tile (never stored), the digest of what the file
// holds of it (null when it holds nothing), whether it may be read, and the
// serial its read carries. The link tells the table when a blob is written.
int32_t SV_BlobCount(void);
int SV_IsComputedNode(int32_t id);
const uint8_t *SV_StoredDigest(int32_t id);
// Whether the blob may be read from the file: a tile only once it is stored
// there; a read asked of another is the engine's fault, which the report
// tells.
int SV_MayBeRead(int32_t id);
void SV_ReportReadRefused(int32_t id);
int32_t SV_BlobSerial(int32_t id);
void SV_NoteWritten(int32_t id);
// Every loaded blob but computed tiles goes to the storage again.
void SV_MarkEverythingDirty(void);
// List links of loaded objects: enter at the front, pickers walk from the back.
void SV_LinkBlobFront(blob_t *list, blob_t *blob);
// The head blob, clean and mapped, for a new document or one being read.
void SV_MapHead(void);
void SV_UnlinkBlob(blob_t *blob);

// ---------------------------------------------------------------------------
// Allocators (sv_alloc)

// The allocator's free tiles and slabs, its own state: the engine reaches
// them only through the functions below, tests through SV_TileLists.
struct sv_tile_lists_t {
    // Free tiles: up to SV_PREPARED_TILES kept ready with their pages in;
    // the pixel pages of the rest went back to the system, or go back at
    // the next turn of the cooling ones below.
    sv_tile_t *free_tiles;
    int32_t ready_tiles;
    sv_tile_t *returned_tiles;
    int32_t returned_tile_count;
    // Beyond the ready ones, the tiles freed since the last turn and those
    // freed in the turn before keep their pages in for a frame: a view
    // panning over more than the budget unmaps as many tiles a frame as it
    // reads, and faulting each one in again cost more than its pixels.
    sv_tile_t *cooling_tiles[2];
    int32_t cooling_tile_count[2];
    // Up to SV_WarmFreeTiles() of them keep their pages in beyond that, for
    // as long as the engine goes on taking tiles.
    sv_tile_t *warm_tiles;
    int32_t warm_tile_count;
    int32_t tile_taken_clock;  // the frame clock when a tile was last taken
    int64_t tile_pages_returned;  // over the run
    int64_t tiles_taken;          // over the run
    sv_tile_t *tile_slab;  // tiles never handed out yet, in the newest slab
    int32_t tile_slab_left;
    sv_tile_t *tile_slab_spare;  // the next slab, its pages faulted in ahead
};

// Sets the tile budget and ceiling for the memory the process may have and
// takes the scratch tiles.
void SV_AllocStart(void);
// Forgets the free records, the tiles and the slabs: the engine heap they
// lie in goes next, in one piece.
void SV_AllocEnd(void);
const sv_tile_lists_t *SV_TileLists(void);
// Each kind of record is taken from and given back to one free list, the
// allocator's own.
layer_t *SV_AllocLayer(void);
void SV_FreeLayerRecord(layer_t *layer);
guide_t *SV_AllocGuide(void);
void SV_FreeGuideRecord(guide_t *guide);
sv_union_t *SV_AllocUnionNode(void);
void SV_FreeUnionRecord(sv_union_t *node);
snapshot_t *SV_AllocSnapshot(int32_t id, const snapshot_t *source);
// Undoes what SV_AllocSnapshot did to the record (its header on the blob
// lists, the mapped counts); its layers, guides and selection are the
// caller's to give back first.
void SV_FreeSnapshotRecord(snapshot_t *snapshot);
sv_node_t *SV_AllocNode(int32_t id, const int16_t clear[4], const sv_node_t *source);
sv_tile_t *SV_AllocTile(void);
void SV_FreeTile(sv_tile_t *tile);
void SV_FreeNodeObject(sv_node_t *node);

// ---------------------------------------------------------------------------
// Node quadtree (sv_node)

// The new node's id, or 0 when the layer id, depth or state is out of range.
int32_t SV_CreateNode(int32_t n_state, int32_t layer_id, int32_t key, int32_t depth);
// 0, or ERR_FILE_IS_CORRUPT when the tree holds a bad id, a non-node or a
// path deeper than the last depth.
int SV_SetNodeKeys(int32_t id, int32_t key, int32_t depth);
// Keys a layer's tree read from a document as SV_SetNodeKeys does, letting
// go of each reference that cannot be followed (see sv_node). Returns how
// many were let go, or -1 when the root is no tile of the layer or has
// another place.
int32_t SV_KeyLoadedTree(int32_t layer_id, int32_t root);
// 0, or ERR_INVALID_BLOB_ID / ERR_FILE_IS_CORRUPT for a tree that cannot be walked.
int SV_ReleaseNodeTree(int32_t id);
int SV_FreeNode(int32_t id);
void SV_MarkNodeTree(int32_t id);
sv_node_t *SV_CreateNodeObject(int32_t id, const sv_link_t *link);

// ---------------------------------------------------------------------------
// Geometry and pixels (sv_misc)

// 1, or 0 for a depth outside 0..15 (the rectangle is then empty).
int SV_NodeRect(int32_t mins[2], int32_t maxs[2], int32_t key, int32_t depth);
// -1 for a point outside the canvas.
int32_t SV_KeyFromPoint(int32_t x, int32_t y);
void SV_ClampFrameRect(snapshot_t *snapshot);
// A length given at 96 dpi, in pixels of the interface's density
// (SV_SetInterfaceDpi), truncated as the interface's own metrics are.
int32_t SV_InterfaceLength(int32_t length);
// 1 at 192 dpi and more, where the screen-sized defaults are doubled.
int SV_IsLargeInterface(void);
int SV_IsNodeOutsideFrame(const snapshot_t *snapshot, int32_t key, int32_t depth);
void SV_FillScratchTile(uint64_t color);
void SV_FillRectColor(sv_surface_t *surface, uint64_t color, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
void SV_CopyRect(sv_surface_t *dst, const sv_surface_t *src);
sv_transform_t *SV_InvertTransform(sv_transform_t *out, const sv_transform_t *in, float factor);
void SV_TransformPoint(float point[2], const sv_transform_t *transform);
void SV_TransformRect(int32_t mins[2], int32_t maxs[2], const sv_transform_t *transform);
void SV_YCbCrToRgb(int16_t out[4], const int16_t in[4]);
int32_t SV_ViewLayerRoots(int32_t *out_ids, const snapshot_t *snapshot, const sv_view_t *view);
void SV_EnsureLayer(snapshot_t *snapshot, int32_t layer_flags);
uint64_t SV_PackColor(const int16_t color[4]);

// ---------------------------------------------------------------------------
// Snapshots and the undo history (sv_snapshot)

void SV_ClearPreviewFlags(void);
void SV_ClearAdjustingFlags(void);
void SV_AutoDeleteSnapshotLoop(void);
// The history cap of the setting "last_snapshot_limit" (0: no cap), its
// value while the settings store has none, and the range any other value is
// brought into.
#define SV_DEFAULT_SNAPSHOT_LIMIT 30
#define SV_MIN_SNAPSHOT_LIMIT 2
#define SV_MAX_SNAPSHOT_LIMIT 1000
int32_t SV_SnapshotLimitSetting(void);
// Another program wrote into the open file (the storage said so): the work
// is moved to a file of its own. The answer to every move of the document
// (`copied`: a copy the work goes on in, else a rename), which takes the
// work there while that goes on.
// 0 (no cap) for 0 and below, else within the range the settings page keeps.
int32_t SV_ClampSnapshotLimit(int32_t limit);
int32_t SV_NewSnapshotBlob(const char16_t *text, int32_t snap_flags);
// The engine's own history-step texts and layer names (interface texts).
extern const char16_t *textSnapshotNew;
extern const char16_t *textSnapshotImport;
extern const char16_t *textSnapshotCut;
extern const char16_t *textSnapshotClearPixels;
extern const char16_t *textSnapshotPixelTool;
extern const char16_t *textSnapshotMoveTool;
extern const char16_t *textSnapshotPaintBucket;
extern const char16_t *textSnapshotMagicWand;
extern const char16_t *textSnapshotSelectAllLasso;
extern const char16_t *textSnapshotTransform;
extern const char16_t *textSnapshotResizeCanvas;
extern const char16_t *textSnapshotValueToAlpha;
extern const char16_t *textSnapshotValueToAlphaInverted;
extern const char16_t *textSnapshotDesaturate;
extern const char16_t *textSnapshotCreatePerspective;
extern const char16_t *textSnapshotMovePerspectivePoint;
extern const char16_t *textSnapshotMoveSymmetryLine;
extern const char16_t *textSnapshotShowSymmetryLine;
extern const char16_t *textSnapshotHideSymmetryLine;
extern const char16_t *textSnapshotJuliaSet;
extern const char16_t *textLayerBackground;
extern const char16_t *textLayerClipboardName;
extern const char16_t *textLayerCopyName;
// 0, or ERR_INVALID_BLOB_ID when the id is not a snapshot.
int SV_DeleteSnapshot(int32_t id);
int SV_DeleteSnapshotsAfter(int32_t id);
// Settles the new nodes SV_CancelLinksAfterCurrent left unsettled and that
// still belong to a tree; run by SV_DeleteSnapshotsAfter and every frame.
void SV_SettleCancelledNodes(void);
int SV_HasPendingWork(int32_t id);

// ---------------------------------------------------------------------------
// Work links and queues (sv_link)

sv_link_t *SV_CreateLink(layer_t *layer, int32_t source_snapshot_id, int32_t flags);
// Cuts a link's rectangle to a box; 0 when nothing is left.
int SV_CutLinkBounds(sv_link_t *link, const int32_t box[4]);
void SV_QueueLink(sv_link_t *link);
int32_t SV_LinkIntoTree(sv_link_t *link, int32_t key, int32_t depth, const int32_t mins[2], const int32_t maxs[2],
                        int32_t id);
int SV_GrowWorkQueue(int32_t row);
void SV_FinishLink(sv_link_t *link);
void SV_FreeLink(sv_link_t *link);
void SV_CancelSnapshotLinks(snapshot_t *snapshot);
void SV_CancelLinksAfterCurrent(void);
// Makes the seven rings at start-up (0 when they cannot be had, with
// nothing made); frees them at shut-down.
int SV_InitWorkQueues(void);
void SV_FreeWorkQueues(void);
// The links' blocks and the unsettled nodes new, and the rings made; the
// end frees the rings and drops the rest, which goes with the engine heap.
void SV_LinksStart(void);
void SV_LinksEnd(void);

// ---------------------------------------------------------------------------
// Consistency checks (sv_assert)

void SV_AssertSnapshotChain(void);
void SV_AssertNodeRefCounts(void);
// Adds one to counts[id] for every node of the tree under id (a node reached
// twice counts twice); `level` is the depth of id, and an id out of range or
// a tree deeper than the last depth is a fault.
void SV_CountNodeRefs(int32_t *counts, int32_t id, int32_t level);
void SV_AssertBlobLists(void);
void SV_AssertAllSnapshots(void);
void SV_AssertSnapshot(snapshot_t *snapshot);
void SV_AssertLayerTrees(int32_t snapshot_id);
void SV_AssertNodeTree(int32_t layer_id, int32_t id, int32_t key, int32_t depth);
void SV_AssertFreeList(void);
// Each call checks the next clean blob but the head, from where the last
// one stopped; the walk starts anew after SV_ResetFrameCheck.
void SV_AssertRandomCleanBlobExceptHead(void);
const blob_t *SV_FrameCheckCursor(void);
void SV_ResetFrameCheck(void);
void SV_AssertCleanHeadBlobIfSmall(void);

// ---------------------------------------------------------------------------
// Status, queries and the session log (sv_status)


struct sv_session_entry_t {
    char name[16];
    char detail[24];
    int32_t time;
    int32_t size;
    int32_t id;
};


// The calls the in-memory session log keeps: a long session makes a call
// for every tile it saves or reads, and the older half goes when it is full.
#define SV_SESSION_LOG_KEPT 65536
// --log-session: storage calls are also written to "session.txt".
extern int32_t sv_log_session;

const char *SV_BlobTypeName(int32_t id);
void SV_LogSession(const char *name, const char *detail, int32_t id, int32_t size);
void SV_CloseSessionLog(void);
void SV_FreeSessionLog(void);
// The entries sv.session has room for.
int32_t SV_SessionLogCapacity(void);
// The progress of a calculation and of saving counted anew, and an empty
// session log's room, for a document about to be made or opened.
void SV_ResetStatus(void);

// ---------------------------------------------------------------------------
// Atlas tile cache (sv_atlas)

#define ATLAS_COMPOSITE (-1)
// A second composite key: marked dirty wherever the composite is, though no
// view mode makes tiles under it.
#define ATLAS_COMPOSITE_SPARE (-2)
#define ATLAS_BUCKETS 1024

struct sv_atlas_tile_t {
    sv_atlas_tile_t *next;
    sv_atlas_tile_t *prev;
    int32_t id;
    uint64_t stamp;
    int32_t layer;
    int32_t key;
    int32_t depth;
    int32_t box[4];
    int32_t dirty;
    int32_t dirty_box[4];
    uint64_t frame;  // the frame build that last handed the tile out
};

// Makes `count` entries, all free; the renderer's atlases hold that many tiles.
void SV_AtlasInit(int32_t count);
void SV_AtlasShutdown(void);
// Starts a frame build: tiles handed out from here on are not evicted before
// the next build starts.
void SV_AtlasBeginFrame(void);
sv_atlas_tile_t *SV_AtlasLookup(int32_t layer, int32_t key, int32_t depth);
// Binds an entry to a new position (free, else least recently used); null
// when every entry was handed out in this frame build.
sv_atlas_tile_t *SV_AtlasTakeTile(int32_t layer, int32_t key, int32_t depth);
void SV_AtlasMarkDirty(int32_t layer, int32_t key, int32_t depth, const int32_t box[4]);
void SV_AtlasUpdateRect(sv_atlas_tile_t *entry, const int32_t box[4]);
void SV_AtlasInvalidateTree(int32_t layer, int32_t id);
void SV_AtlasRetagTree(int32_t layer, int32_t a, int32_t b);
void SV_AtlasSwitchSnapshot(snapshot_t *new_snapshot, snapshot_t *old_snapshot);
// Frees the atlas tile of one quadtree position of a layer, when one is cached.
void SV_AtlasDropTile(int32_t layer_key, int32_t node_key, int32_t depth);

// ---------------------------------------------------------------------------
// Functions of engine modules and neighbours built elsewhere

// Row kernels used by the layer and stroke code.
void SV_KernelFillColor(sv_row_job_t *job, void *parameters);
void SV_KernelScaleAlpha(sv_row_job_t *job, void *parameters);
void SV_KernelCopyRow(sv_row_job_t *job, void *parameters);
void SV_KernelBlendSource(sv_row_job_t *job, void *parameters);
// The composite mode of an export.
int32_t SV_ExportCompositeMode(void);
// Selection shapes come from brush/sh_main.h (included above).

// ---------------------------------------------------------------------------
// Tile kernels and adjust kernels (sv_kernel, sv_kernel_misc, sv_kernel_adjust)

typedef void (*sv_adjust_kernel_t)(int16_t *dst, const int16_t *src, const float *parameters, int32_t count);

struct sv_adjust_t {
    int32_t id;
    int32_t not_for_background;
    sv_adjust_kernel_t kernel;
};

#define SV_ADJUST_COUNT 7
extern const sv_adjust_t sv_adjust_kernels[SV_ADJUST_COUNT];

// Row flags of the colour rows; BLEND_* of the blend modes.
struct sv_blend_row_t {
    int16_t pixels[SV_TILE_SIZE * 4];
    int32_t flags;
};

struct sv_blend_source_t {
    float opacity;
    int32_t mode;
    int32_t flags;
};

struct sv_gradient_t {
    float a[2];
    float b[2];
    int16_t color_a[4];
    int16_t color_b[4];
};

struct sv_paste_t {
    int32_t x, y, width, height;
};

void SV_KernelRows(sv_tile_job_t *job, snapshot_t *snapshot, snapshot_t *source_snapshot, sv_link_t *link);
void SV_KernelFillClear(sv_row_job_t *job, void *parameters);
void SV_KernelAdjust(sv_row_job_t *job, void *parameters);
// Blends a parameter row of 128 pixels (then int32 Blend_Row flags) onto
// each pixel row.
void SV_KernelBlendRow(sv_row_job_t *job, void *parameters);
void SV_KernelEraseToClear(sv_row_job_t *job, void *parameters);
void SV_KernelPastePixels(sv_row_job_t *job, void *parameters);
void SV_KernelStrokeTile(sv_row_job_t *job, void *parameters);
void SV_KernelLinearGradient(sv_row_job_t *job, void *parameters);
void SV_KernelRadialGradient(sv_row_job_t *job, void *parameters);
void SV_KernelTransform(sv_tile_job_t *job, void *parameters);
// The dither source of the gradients; tests seed it.
void SV_SeedGradientNoise(uint32_t seed);
int32_t SV_GradientNoise(void);

void SV_AdjustLevels(int16_t *dst, const int16_t *src, const float *p, int32_t count);
void SV_AdjustColorBalance(int16_t *dst, const int16_t *src, const float *p, int32_t count);
void SV_AdjustAlphaLevels(int16_t *dst, const int16_t *src, const float *p, int32_t count);
void SV_AdjustInvertedValueToAlpha(int16_t *dst, const int16_t *src, const float *p, int32_t count);
void SV_AdjustValueToAlpha(int16_t *dst, const int16_t *src, const float *p, int32_t count);
void SV_AdjustDesaturate(int16_t *dst, const int16_t *src, const float *p, int32_t count);
void SV_AdjustInvert(int16_t *dst, const int16_t *src, const float *p, int32_t count);

// ---------------------------------------------------------------------------
// Calculation loop (sv_calculate)

void SV_CalcLoop(int32_t stop);
void SV_RequestForCalc(void);
void SV_MipDownsample(sv_node_t *coarse, sv_node_t *fine, int32_t x, int32_t y, int32_t width, int32_t height);

// ---------------------------------------------------------------------------
// Start-up and shut-down (sv_init)


// Engine console variables registered by SV_Init.
extern cvar_t sv_extra_time;
extern cvar_t sv_min_time_slice;
extern cvar_t sv_max_time_slice;
extern cvar_t sv_debug_node_requests;
extern cvar_t sv_debug_load_latency;
extern cvar_t sv_debug_transaction;
extern cvar_t sv_debug_load_speed;
extern cvar_t sv_debug_save_speed;
extern cvar_t sv_debug_unmap;
extern cvar_t sv_debug_upload;

// Whether a full path lies in the recovery folder, where a document is
// untitled.
int SV_InsideRecovery(const char16_t *full);

// The calls the storage link reaches the engine through (sv_database.h).
const sv_storage_calls_t *SV_StorageCalls(void);
// What the storage link asks of the engine: the running frame's clock and
// number, blobs changed and not yet sent, and work counted and not yet done.
int32_t SV_FrameClock(void);
int32_t SV_FrameNumber(void);
int32_t SV_DirtyBlobCount(void);
int SV_WorkQueued(void);
int SV_CreateDocument(int32_t width, int32_t height, int32_t unit, int32_t resolution, const float background_hsv[3],
                      int32_t init_flags, int add_empty_layer);
// Runs the checks of a loaded document with failed checks counted, not
// fatal; 0 when all pass, else the text of the last failure.
int SV_CheckLoadedDocument(char *text, int size);
// The open met damage it cannot go past in the newest save (its head, its
// history): the start may open the save before it instead.
void SV_NoteDamageAtOpen(void);

// ---------------------------------------------------------------------------
// Frame scheduler (sv_frame)



// ---------------------------------------------------------------------------
// Functions of later engine modules and neighbours used by the calculation
// and the scheduler

struct sv_rect_request_t {
    snapshot_t *snapshot;
    int32_t mode;
    int32_t depth;
    int32_t level;
    int32_t flags;
    int32_t rect[4];         // global samples of the depth
    int32_t canvas_rect[4];  // canvas pixels
    int16_t *buffer;
    int32_t pitch;
};

// Compositing (sv_composite_tile): one tile of a snapshot for a view mode
// (SV_COMPOSITE_*, flags SV_COMPOSE_*, in sv_display.h); null while a node
// must still be loaded or computed.
sv_surface_t *SV_CompositeTile(sv_surface_t *out, snapshot_t *snapshot, int32_t mode, int32_t key, int32_t depth,
                               const int32_t *mins, const int32_t *maxs, int32_t flags);
int32_t SV_SampleRect(sv_rect_request_t *request, int32_t key, int32_t depth);
// The node of the tree under `root` at (key, depth), or 0.
int32_t SV_FindLayerNode(int32_t root, int32_t key, int32_t depth);
void SV_MaskRow(int16_t *row, const int16_t *saved, const int16_t *mask, int32_t count);
void SV_MaskRowInverted(int16_t *row, const int16_t *saved, const int16_t *mask, int32_t count);
// Other frame stages.
void SV_SampleLoop(int32_t deadline, int32_t flags);
// The flood and select stages are in sv_select_all.h.
void SV_BuildUnionTrees(snapshot_t *snapshot, const sv_api_t *api, int32_t zoom_add, int32_t aux_add, int32_t flags);
void SV_BuildFrame(frame_t *state, const sv_api_t *api);
// Stroke tiles, dabs and their buffers come from the brush engine
// (brush/br_tile.h, included above).

#define SV_COMMIT_INTERVAL 1500
// How long a change may wait for a commit before the save stage stops
// waiting for the person to pause.
#define SV_OVERDUE_MS 2000
// The least time a frame's stages get once saving is overdue, however
// late the frame began.
#define SV_CATCH_UP_MS 40
// How long a change may wait for the file before the person is told that
// saving falls behind.
#define SV_BEHIND_MS 10000
#define SV_VACUUM_ALL 9999999

// The frame scheduler's own record: a start and an end leave it as a
// fresh engine finds it.
void SV_FrameStart(void);
void SV_FrameEnd(void);
// For tests that run frames on a clock of their own: when the last ECHO and
// the last STAT went out, the clock of the frame before the next one, and a
// time slice that forgets the slow frames it has seen.
void SV_SetLastEchoTime(int32_t when);
void SV_SetLastStatTime(int32_t when);
void SV_SetPrevFrameClock(int32_t when);
void SV_ForgetSlowFrames(void);
void SV_SendStat(int force);
void SV_CommitWhenIdle(int32_t flags);
// 1 when a change waits for an automatic commit, with the frame clock it
// began waiting at in `since`: a named document without automatic saving,
// or one whose file is lost or kept as it is, keeps its changes for the
// person's Save instead.
int SV_AwaitsAutoCommit(int32_t *since);
// Each frame's line in the console when saving starts to fall behind.
void SV_TellSavingBehind(void);
// 1 when a change has waited SV_OVERDUE_MS for an automatic commit.
int SV_CommitOverdue(void);
// The save stage of a frame; exposed for the waiting loops and tests.
void SV_SaveLoop(int32_t stop, int32_t flags);

// ---------------------------------------------------------------------------
// Unmapping and saving (sv_unmap, sv_save)

void SV_UnmapLoop(int32_t stop, int32_t margin);
// Gives back the pages of the free tiles that no frame took since the last
// turn; those freed since then wait for the next.
void SV_TurnCoolingTiles(void);
// How many free tiles may keep their pages in while tiles are taken, and
// for how long after the last one was taken.
int32_t SV_WarmFreeTiles(void);
#define SV_WARM_TILES_IDLE_MS 2000
// Unmaps the oldest nodes until at most `limit` are mapped or stop is reached;
// below the budget's first step a clean node the storage has not vouched
// for since its last use stops it (SV_FileVouchesFor).
void SV_UnmapDownTo(int32_t limit, int32_t stop);
// The engine clock: the program's millisecond clock as the signed value the
// frame clock, the deadlines and the request times keep. It wraps, so two
// readings are compared by SV_Since, never by their plain difference.
int32_t SV_Now(void);
// a - b on the wrapping engine clock.
int32_t SV_Since(int32_t a, int32_t b);
// Whether the engine clock has reached stop; 0 is no deadline.
int SV_DeadlineReached(int32_t stop);
int SV_UnmapBlob(sv_node_t *node);
void SV_SaveBlob(int32_t id);

// Helper threads (sv_helpers). A task runs beside the caller once added;
// SV_TaskWait returns when it is done, and SV_TasksEnd when every task
// added is (at most SV_SAVE_BATCH wait at once: one more waits for those
// first). The task record stays in place until then.
enum { SV_TASK_QUEUED = 1, SV_TASK_TAKEN, SV_TASK_DONE };
struct sv_task_t {
    void (*run)(sv_task_t *task);
    int32_t state;  // under the helpers' lock
};
#define SV_SAVE_BATCH 32
void SV_TaskAdd(sv_task_t *task);
void SV_TaskWait(sv_task_t *task);
void SV_TasksEnd(void);
// The number of tiles that may stay loaded on a machine of `mb` MB.
int32_t SV_BudgetForMemory(int32_t mb);
// The same for a process that may have `mb` MB and may still take `room`
// bytes (INT64_MAX when no limit bounds it).
#define SV_LEAST_BUDGET 128
int32_t SV_BudgetForLimit(int32_t mb, int64_t room);
// The most tiles a process that may still take `room` bytes holds at once
// (0 for INT64_MAX: no ceiling); never below `budget`.
int32_t SV_CeilingForLimit(int64_t room, int32_t budget);
// 1 when the tiles in use and `asked` more stay under the ceiling.
int SV_TilesHaveRoom(int32_t asked);
// Asks the helpers to fault in a block's pages ahead of its first use; the
// block must stay allocated until SV_ForgetPrefaults or SV_StopHelpers.
void SV_PrefaultPages(void *block, int64_t bytes);
// Drops the queued prefaults that reach into a block and waits out those
// running, so that the block may be freed or handed on.
void SV_ForgetPrefaults(void *block, int64_t bytes);
// The same on the calling thread, done when it returns.
void SV_FaultInPagesNow(void *block, int64_t bytes);
void SV_StopHelpers(void);

// A blob being saved: serialised, with its digest, by a helper for a node.
struct sv_save_job_t {
    sv_task_t task;
    int32_t id;
    blob_t *blob;
    uint8_t box[4];  // a node's: the box of the tile as written
    msg_t msg;
    int32_t compression;  // below 1 when the writer failed
    uint8_t digest[16];
};
struct sv_save_batch_t {
    int32_t count;
    int64_t bytes;  // of the batch's WRITEs, not yet sent
    sv_save_job_t jobs[SV_SAVE_BATCH];
};
// Marks the blob clean and has it serialised; its WRITE leaves, and its
// digest is in its entry, with SV_FlushSaves, after those queued before it.
void SV_QueueSave(sv_save_batch_t *batch, int32_t id);
void SV_FlushSaves(sv_save_batch_t *batch);

// ---------------------------------------------------------------------------
// Storage client (sv_database, sv_parse, sv_warning)

struct sv_parse_t {
    int32_t text;  // 1 for HEAD and SNAP
    msg_t *msg;
    int32_t id;
    msg_t data;
};

// How many of the file check's tile reads have come back and passed the
// reader.
int64_t SV_NodeChecksPassed(void);
int SV_ParseBlobData(int32_t id, int32_t tag, int32_t length, const void *bytes);
// A blob the storage found changed on the disk: a tile stands in clear and
// the damage is named; anything else ends the document. 0 when it ended.
int SV_ParseDamagedBlob(int32_t id, int32_t tag);
// A blob the move of the work to another file left out, its stored bytes
// destroyed by another program: what memory holds of it is written again,
// a tile memory no longer holds stands in clear (named as damaged), and the
// new file never names a blob it lacks. 0 when the document ended.
int SV_ParseLostBlob(int32_t id);
int SV_ParseMissingBlob(int32_t id);
// 1 while a tile a move left out is being read back: until it is written
// again or stands in, the new file lacks it.
int SV_LostTilesAwaited(void);
// Tiles found damaged on the disk when read since the start, each standing
// in clear; SV_ResetDamagedTiles counts anew.
int32_t SV_DamagedTiles(void);
void SV_ResetDamagedTiles(void);
void SV_ReportError(const char *format, ...) __attribute__((format(printf, 1, 2)));
void SV_ReportCorruptBlob(sv_parse_t *context, const char *format, ...) __attribute__((format(printf, 2, 3)));

// ---------------------------------------------------------------------------
// HEAD, SNAP and NODE blobs (sv_serialize, sv_unserialize)

int SV_WriteHead(msg_t *msg, blob_t *head);
int SV_WriteSnap(msg_t *msg, blob_t *snapshot);
int SV_WriteNode(msg_t *msg, blob_t *node);
int SV_WritePic(msg_t *msg, blob_t *pic);
blob_t *SV_ReadHead(sv_parse_t *context);
blob_t *SV_ReadSnap(sv_parse_t *context);
blob_t *SV_ReadNode(sv_parse_t *context);
// 1 when SV_ReadNode would take the blob and the tile fits the box the file
// gives it (SV_TileFitsBox); reports as it would otherwise.
int SV_CheckNode(sv_parse_t *context);
// Whether a tile's rectangle (maxima exclusive) is the box the file gives
// it (`stored_box`), as every tile is written: one sample at the corner for
// an empty box.
int SV_TileFitsBox(const toc_entry_t *entry, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// Whether a content box is the one a node without content has: a box only
// ever grows from it.
int SV_IsEmptyBox(const uint8_t box[4]);
blob_t *SV_ReadPic(sv_parse_t *context);
const char *SV_NextBlockToken(msg_t *msg);
typedef int (*sv_blob_writer_t)(msg_t *msg, blob_t *blob);
typedef blob_t *(*sv_blob_reader_t)(sv_parse_t *context);
extern const sv_blob_writer_t sv_blob_writers[4];
// The length of a node's stored form, as SV_WriteNode writes it.
int32_t SV_NodeBytes(const sv_node_t *node);
extern const sv_blob_reader_t sv_blob_readers[4];
// Checks of data that came from a document count their failures instead of
// ending the process: a damaged file is an error, not a broken program.
int32_t SV_BeginCountedChecks(void);
// The failures since the begin; the text of the last one goes to `text`.
int32_t SV_EndCountedChecks(int32_t begin, char *text, int size);

// ---------------------------------------------------------------------------
// Console commands of the engine (sv_commands, sv_debug)

// A command's help page: "NAME", the description and "SYNOPSIS", each
// format taking the command's name.
void SV_PrintCommandHelp(const char *name, const char *description, const char *synopsis);
// 1, with the error printed, when no document is open: commands are
// registered for the whole run, but nothing may then touch a snapshot.
int SV_NoDocument(void);
extern const cmd_def_t sv_snapshot_commands[];
extern const cmd_def_t sv_layer_commands[];
extern const cmd_def_t sv_storage_commands[];
extern const cmd_def_t sv_debug_commands[];
extern const cmd_def_t sv_transform_commands[];
extern const cmd_def_t sv_adjust_commands[];
extern const cmd_def_t sv_resize_commands[];
// Runs a command of the engine's tables with a forcing switch set (sv_force_*).
void SV_RunPrefixed(int argc, char **argv, int32_t *force);

// The parameter block of an adjust link: the adjust kernel's id and its
// parameter slots.
#define SV_ADJUST_PARAMETERS 16
struct sv_adjust_block_t {
    int32_t kernel;
    float parameters[SV_ADJUST_PARAMETERS];
};

// Used by the commands, built in other engine modules.
void SV_KernelJulia(sv_row_job_t *job, void *parameters);
