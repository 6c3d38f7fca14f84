// The image engine as the rest of the program sees it: the document's
// records that the interface reads and changes (snapshots, layers, guides),
// starting and stopping the engine, its frames and status, the undo history
// and its transactions, layers, moves and gradients, the views the
// interface asks the engine to show, and the engine's console commands.
// What the engine keeps for itself (the table of contents, blobs, nodes,
// work links, kernels, compositing, the storage client) is in sv_local.h;
// the module headers beside this one hold the tools' entry points.
#pragma once

#include <stdint.h>

#include "server/format/sv_format.h"
#include "utilities/command.h"

struct mem_heap_t;
struct shape_t;
struct sv_link_t;
struct x9_conn_t;
struct x9_ops_t;

// ---------------------------------------------------------------------------
// The canvas

#define CANVAS_ORIGIN (-2097152)
#define CANVAS_EXTENT 4194304
// The empty rectangle of frames and content bounds.
#define SV_EMPTY_MIN 1410065407
#define SV_EMPTY_MAX (-1410065407)

// ---------------------------------------------------------------------------
// Snapshots, layers and guides

// The first fields of every loaded object: head, snapshot and node object.
struct blob_t {
    int32_t type;
    int32_t id;
    int32_t state;
    int32_t access_time;
    int32_t dirty_time;
    int32_t on_dirty_list;
    blob_t *next;
    blob_t *prev;
};

#define LAYER_BACKGROUND 1
#define LAYER_COLLAPSED 2
#define LAYER_SELECTED 4
#define LAYER_VISIBLE 8
#define LAYER_CLIPPED 0x10
#define LAYER_PIXEL_LOCK 0x20
#define LAYER_ALPHA_LOCK 0x40

struct snapshot_t;

struct layer_t {
    layer_t *next_free;
    snapshot_t *snapshot;
    int32_t group;
    int32_t id;
    int32_t flags;
    int32_t root;
    int32_t blend;
    float opacity;
    int32_t move_source;
    int32_t move_bounds[4];
    char16_t wname[64];
};

#define GUIDE_VERTICAL 1
#define GUIDE_HORIZONTAL 2

struct guide_t {
    guide_t *next;  // also the free-list link
    guide_t *prev;
    snapshot_t *snapshot;
    int32_t serial;
    int32_t type;
    double position;
};

#define SNAP_ADJUSTING 0x10
#define SNAP_PREVIEW 0x20
#define SNAP_TRANSACTION 0x40

#define SV_CHANGE_TEMP 1
#define SV_CHANGE_HIDDEN 2
#define SV_CHANGE_PREVIEW 4
#define SV_CHANGE_TRANSACTION 8

#define UNIT_PIXEL 0
#define UNIT_INCH 1
#define UNIT_MILLIMETER 2
#define UNIT_CENTIMETER 3

#define GRID_LINES 0
#define GRID_LINES_VERT 1
#define GRID_LINES_HORZ 2

// Work links queued on a snapshot; empty while first is null.
struct sv_link_list_t {
    sv_link_t *first;
    sv_link_t *last;
};

struct snapshot_t {
    blob_t header;
    uint32_t magic;
    snapshot_t *next_free;
    int64_t time;
    sv_link_list_t workLinks;
    float viewPosition[2];
    float viewLogscale;
    float viewAngle;
    float viewFlip;
    float viewFlop;
    int32_t frameSet;
    int32_t frameMins[2];
    int32_t frameMaxs[2];
    int32_t layerCount;
    float backgroundHsv[3];
    int16_t clearColor[4];
    int32_t perspectiveCount;
    int32_t perspectiveSet;
    int32_t perspectiveLock;
    int32_t perspectiveHorz;
    float perspectivePoint1[2];
    float perspectivePoint2[2];
    float perspectivePoint3[2];
    int32_t symmetryLock;
    int32_t symmetrySet;
    int32_t symmetryShown;
    float symmetryPoint1[2];
    float symmetryPoint2[2];
    int32_t moveCount;
    int32_t moveOffset[2];
    shape_t *selection;
    int32_t selectionFlags;
    int32_t selectSpread;
    int32_t selectBlur;
    int32_t unit;
    int32_t resolution;
    int32_t gridInit;
    int32_t gridShow;
    double gridSize;
    int32_t gridSubdiv;
    int32_t gridStyle;
    guide_t *guides;  // first guide of a doubly linked list; null when none
    int32_t guidesLock;
    layer_t *layersById[256];
    char16_t wtext[64];
    char changeKey[64];
    int32_t layerOrder[SV_MAX_LAYERS];
};

// ---------------------------------------------------------------------------
// Views (filled by the application core each frame)

#define SV_VIEW_VISIBLE 0
#define SV_VIEW_HIDDEN 2
#define SV_VIEW_SELECTED 3
#define SV_VIEW_GROUP 20000

struct sv_view_t {
    int32_t id;
    int32_t focused;
    int32_t mode;
    int32_t width, height;
    float position[2];
    float zoom;
    float rotation;
    float flip[2];
    float aux;
};


// The snapshot the interface shows; always the object of the current id.
extern snapshot_t *sv_current_snapshot;

// The centre of the focused view on the canvas, where pastes, imports and
// new symmetry lines go: every frame given views sets it from the focused
// one, so only a driver without views sets it itself.
void SV_GetViewPosition(float out[2]);
void SV_SetViewPosition(float x, float y);

// ---------------------------------------------------------------------------
// The undo history (sv_snapshot)

snapshot_t *SV_BeginChange(const char16_t *text, const char *key, int32_t flags);
void SV_Undo(void);
void SV_Redo(void);
// Makes the visible step of that id the current one the way undo does; 0
// when refused (history locked, no such visible step).
int SV_GoToSnapshot(int32_t id);
snapshot_t *SV_GetPrevSnapshot(const snapshot_t *snapshot);
snapshot_t *SV_GetNextSnapshot(const snapshot_t *snapshot);
// The loaded snapshot of a step's id, or null.
snapshot_t *SV_GetSnapshot(int32_t id);
// Every step the document holds, hidden and zombie ones too, oldest first:
// up to `capacity` ids into `out`, and how many there are.
int32_t SV_ListSteps(int32_t *out, int32_t capacity);
// The SNAP_* flags of a step; 0 for an id that is no step.
int32_t SV_GetStepFlags(int32_t id);
void SV_BeginTransaction(void);
void SV_CommitTransaction(void);
void SV_RollbackTransaction(void);

// ---------------------------------------------------------------------------
// Layers (sv_layer)

// Flags of SV_CreateLayer.
#define SV_NEW_LAYER_KEEP_SELECTION 1
#define SV_NEW_LAYER_UNSELECTED 2
#define SV_NEW_LAYER_BACKGROUND 8
#define SV_NEW_LAYER_CLIPPED 0x10

// Flags of SV_MergeLayers.
#define SV_MERGE_NORMAL 1
#define SV_MERGE_BAKE_OPACITY 2
#define SV_MERGE_VISIBLE_ONLY 4

#define LAYER_LOADED_ALPHA_LOCK 0x80
#define LAYER_TEMP_GRADIENT 0x100

// The one layer limit: ids run from 1 to 255, so a snapshot holds at most 255
// layers. Commands that add layers for the user stop one earlier.
#define SV_USER_LAYER_LIMIT (SV_MAX_LAYERS - 1)
// "Too many layers (maximum layers: %i)", in the person's words.
extern const char16_t *textTooManyLayers;
// "Couldn't save file %ls": a path the document cannot take.
extern const char16_t *textCouldntSaveFile;

// Above and previous are one operation, as are below and next.
layer_t *SV_LayerAbove(const layer_t *layer);
layer_t *SV_PrevLayer(const layer_t *layer);
layer_t *SV_LayerBelow(const layer_t *layer);
layer_t *SV_NextLayer(const layer_t *layer);
int32_t SV_LayerOrderIndex(const layer_t *layer);
layer_t *SV_GetLayerById(const snapshot_t *snapshot, int32_t id);
layer_t *SV_GetBackgroundLayer(const snapshot_t *snapshot);
int SV_IsBackgroundHidden(const snapshot_t *snapshot);
layer_t *SV_GetFirstSelectedLayer(const snapshot_t *snapshot);
layer_t *SV_GetLastSelectedLayer(const snapshot_t *snapshot);
// The next selected top-level layer below this one, or null.
layer_t *SV_NextSelectedLayerBelow(const layer_t *layer);
layer_t *SV_GetActiveLayerOrTop(void);
// The order index of the first layer with LAYER_SELECTED, attached layers
// included; -1 when none.
int32_t SV_FirstSelectedIndex(const snapshot_t *snapshot);
int32_t SV_GetSelectedLayerFlags(void);
int SV_IsLayerEmpty(const layer_t *layer);
// The union of the content bounds of the layers whose flags share a bit
// with the mask; a mask of -1 takes every layer, flags or none.
int SV_GetContentBounds(snapshot_t *snapshot, int32_t mins[2], int32_t maxs[2], int32_t flag_mask, int32_t depth);
layer_t *SV_CreateLayer(snapshot_t *snapshot, int32_t order_index, const char16_t *name, int32_t flags);
layer_t *SV_CreateLayerAbove(snapshot_t *snapshot, layer_t *layer, int32_t flags);
// 0, or ERR_INVALID_BLOB_ID for an index outside the stack.
int SV_DeleteLayer(snapshot_t *snapshot, int32_t order_index, int invalidate);
int SV_RemoveLayer(layer_t *layer);
void SV_DeselectAllLayers(snapshot_t *snapshot);
void SV_SetLayerVisible(layer_t *layer, int visible);
void SV_SwapLayers(layer_t *a, layer_t *b);
layer_t *SV_DuplicateLayer(layer_t *layer);
// 0, or an error for fewer than two layers or an index outside the stack.
int SV_MergeLayers(snapshot_t *snapshot, int32_t count, const int32_t *order_indexes, int32_t flags);
int SV_MergeDown(snapshot_t *snapshot, int32_t order_index, int32_t flags);
// The layers a merge of the interface takes, top first: the application
// core fills the list (its availability rules read it too), and
// SV_MergeSelectedLayers merges the first `count` of them in the current
// snapshot, which must be one SV_BeginChange returned. Entries are found
// again by their ids, so a list filled before the change began serves.
extern layer_t *sv_merge_layers[SV_MAX_LAYERS];
int SV_MergeSelectedLayers(int32_t count, int32_t flags);
char16_t *SV_MakeLayerName(const snapshot_t *snapshot, const char16_t *base, char16_t out[64]);
// The interface text ("Layer") that new layers are numbered after.
extern const char16_t *textLayerDefaultName;
// The history step of a fill ("Fill").
extern const char16_t *textSnapshotFill;
char16_t *SV_MakeCopyName(const snapshot_t *snapshot, const char16_t *source, char16_t out[64]);

// Gradients on a temporary layer: the target layer's id, 0 when the
// temporary layer cannot be made or the mode or colour (0..1) is refused.
int32_t SV_BeginGradient(int32_t blend, const float color[3]);
// Redraws the gradient; radial 1, linear 0. ERR_UNEXPECTED_TOKEN for points
// that are not finite, else 0.
int SV_UpdateGradient(int32_t radial, float x0, float y0, float x1, float y1);

// Flags of the move tool. Deltas: keep only the larger axis. Modes: copy,
// and with copy the selection outline only. Nudges: steps of 10 pixels.
#define SV_MOVE_AXIS 1
#define SV_MOVE_OUTLINE 2
#define SV_MOVE_COPY 4
#define SV_MOVE_LARGE_STEP 1

void SV_MoveBegin(void);
void SV_MoveSetMode(int32_t start_x, int32_t start_y, int32_t flags);
// Deltas and nudges return ERR_UNEXPECTED_TOKEN for offsets beyond the
// canvas, else 0.
int SV_MoveDelta(int32_t x, int32_t y, int32_t flags);
int SV_MoveNudge(int32_t dx, int32_t dy, int32_t flags);
void SV_MoveEnd(void);
void SV_MoveCommit(void);
int SV_MoveLayerDelta(int32_t x, int32_t y, int32_t flags);
int SV_MoveSelectDelta(int32_t x, int32_t y, int32_t flags);

// ---------------------------------------------------------------------------
// Start-up, frames and status (sv_init, sv_frame, sv_status)

#define SV_INIT_LOAD_ALL 1
#define SV_INIT_GRID 2
#define SV_INIT_CREATE 4
#define SV_INIT_LOG 8
#define SV_INIT_TRANSPARENT 0x10
// A document made for a named file gets the empty layer too, as one from
// "*" always does.
#define SV_INIT_EMPTY_LAYER 0x20

#define SV_MAX_CANVAS 50000

int SV_Init(const char16_t *path, int32_t width, int32_t height, int32_t unit, int32_t resolution,
            const float background_hsv[3], int32_t atlas_tiles, int32_t init_flags);
void SV_Shutdown(void);
// As SV_Shutdown, but an untitled document stays in the recovery folder as
// it was last committed, to be offered at the next start (the session ends
// under the user, who cannot be asked).
void SV_ShutdownLeavingFile(void);
// As SV_Shutdown, but whatever lives in the recovery folder goes, kept work
// too: the person chose not to save it.
void SV_ShutdownDiscarding(void);
// The engine's console variables (SV_Init registers them; a console without
// an engine may too).
void SV_RegisterVariables(void);
void SV_Rename(const char16_t *path);
int SV_FsckAndWait(void);

#define SV_FRAME_NO_SAVE_DELAY 1
#define SV_FRAME_UNION_AUX 2
#define SV_FRAME_FAIL 4
#define SV_FRAME_NO_VACUUM 8
#define SV_FRAME_UNION_NO_LIMIT 0x10
#define SV_FRAME_NO_FRAME 0x20
#define SV_FRAME_NO_PREFETCH 0x40

struct frame_t;

struct sv_api_t {
    int32_t view_count;
    int32_t reserved;
    sv_view_t *views;
    // The engine writes every pixel of the rectangle it locks, so what the
    // texture held there is never needed.
    int32_t (*lock)(int32_t image, int32_t x, int32_t y, int32_t width, int32_t height, int32_t *out_pitch,
                    void **out_pixels);
    void (*unlock)(int32_t image);
};

// The interface's colour display mode and display toggle, set by the
// application core; a change drops every cached atlas tile.
extern int32_t sv_color_display_mode;
// The interface's density in dots per inch (96, 120, 144, 192 or 240 for the
// scale levels 0 to 4), which sizes the defaults the engine makes for the
// screen: a new grid, the frame of an empty canvas, new perspective points.
// The program passes it before SV_Init and again whenever the interface's
// scale changes; it belongs to the interface, so it outlives the engine's
// shut-down. Until it is passed the engine sizes them for 96 dpi.
void SV_SetInterfaceDpi(int32_t dpi);
extern int32_t sv_display_toggle;
// The view page's channel display, owned by the interface.
extern int32_t sv_channel_display;
extern int32_t sv_channel_display_index;

// ---------------------------------------------------------------------------
// What the interface passes in and gets back each frame


struct sv_quad_t {
    int32_t x0, y0, x1, y1;  // canvas
    int32_t u0, v0, u1, v1;  // texels inside the atlas tile, 0..128
    int32_t tile;            // atlas tile id
    int32_t quarter;         // 0 whole tile, else the quadrant of the parent shown
};

struct sv_quad_list_t {
    int32_t view_id;
    int32_t first;
    int32_t count;
};

struct frame_t {
    int32_t preview;
    int32_t mins[2];
    int32_t maxs[2];
    int32_t list_count;
    sv_quad_list_t *lists;  // the engine's block; freed by the next build
    sv_quad_t *quads;       // valid until the next build
};


int SV_Frame(frame_t *state, const sv_api_t *api, int32_t *out_server_ms, int32_t *out_frame_ms, int32_t flags);
// The atlas tiles the display lends the engine.
int32_t SV_AtlasCount(void);
// Forgets what every atlas tile holds, so each goes up again.
void SV_AtlasFlush(void);
// The detail level the last frame was built at (0 the full detail, each
// level up half as fine), and the one a view settles at once nothing more
// is owed to it.
int32_t SV_GetFloorMip(void);
int32_t SV_GetPictureDetail(void);

#define SV_STATUS_CALCULATING 1
#define SV_STATUS_DIRTY 2
#define SV_STATUS_UNCOMMITTED 4
#define SV_STATUS_PENDING 8
#define SV_STATUS_SYNCED 16

// Set by the program before the engine starts; never cleared by it.
extern void (*sv_show_message)(const char16_t *text);
extern void (*sv_dismiss_message)(const char16_t *text);

int SV_GetStatus(float *progress);
int SV_IsSynchronized(void);
int SV_GetFileName(char16_t *buffer);
// A document runs whose file lies where the person chose it: not in the
// recovery folder, where an untitled one's and a sheltered one's are.
int SV_HasFileName(void);
// The name the document goes by: the full path of a titled document's file,
// or of a kept one's in the recovery folder, whose file name is the
// document's; 0 for an untitled document, which goes by "Untitled".
int SV_GetDocumentName(char16_t *buffer);
int SV_IsUntouchedDocument(void);
int32_t SV_CountMiscRequests(void);
int32_t SV_CountViewRequests(void);
int32_t SV_CountCalcRequests(void);
int SV_IsPointSelected(float x, float y);
void SV_CockpitText(char *buffer, int size);

// ---------------------------------------------------------------------------
// The engine's state as the interface reads and steers it (sv_status)

int SV_IsRunning(void);
// Makes the first block of work links ahead of the first change of pixels
// (a new document has none until then, and clearing one takes the first
// stroke's frame several milliseconds). 1 once links are ready, 0 while the
// engine does not run.
int SV_PrepareWorkLinks(void);
// Faults in the memory the first stroke's tiles will use (a new document's
// first slab of tiles is untouched memory, and so are the compositor's
// scratch tiles and the brush's coverage buffers until a stroke needs them),
// without making a tile or changing a pixel. 1 once done, 0 while the
// engine does not run.
int SV_PrepareTiles(void);
// The storage is gone: nothing runs any more.
int SV_HasFailed(void);
// What became of the open document's file: the one answer every caller
// asks.
// The document's own, taking its changes.
#define SV_FILE_IN_PLACE 0
// Deleted, moved away, replaced by another file or its folder gone: nothing
// more goes into it until the document is saved again (under its own name
// where that is free, else where the person chooses).
#define SV_FILE_LOST 1
// Damaged (the record's cause says how): the file is kept as it is
// (nothing goes into it) until the document is saved under a new name, or
// the work's first change moves it to a file of its own.
#define SV_FILE_DAMAGED 2
// Another program wrote into it: nothing more goes into it, and the work is
// on its way to a file of its own in the recovery folder (or to where the
// person was saving it).
#define SV_FILE_CHANGED 3
// Damaged and kept as it is, and the work is on its way to a file of its
// own, as from a changed file (the record's cause says what damage).
#define SV_FILE_LEAVING 4
// Damaged and kept as it is, and the work that changed could go into no
// file of its own (the recovery folder takes none): it is in memory only
// until the person saves it, and the next change tries again.
#define SV_FILE_IN_NO_FILE 5
int SV_GetFileState(void);
// The code of the storage's refusal of the file the last open named for
// what it holds: ERR_FILE_IS_EMPTY, ERR_FILE_IS_CORRUPT* (damaged, or cut
// short inside its mark), ERR_UNKNOWN_FILE_FORMAT (another kind of file) or
// ERR_DOWNLOAD_LATEST_VERSION; the engine's ERR_FILE_IS_CORRUPT when no
// save it holds could be read. 0 when it opened or was refused for
// something else. It outlives the engine's end, so the start
// that could not open its document still reads it.
int SV_GetOpenRefusal(void);
// Why the file is in its state: what the storage found, in one record that
// the engine and the interface read rather than guess from the state.
#define SV_CAUSE_NONE 0
// The newest save could not be read: the save before it opened.
#define SV_CAUSE_OLDER_SAVE 1
// Neither header slot could be read: the newest table of contents that
// reads whole opened.
#define SV_CAUSE_HEADER 2
// The open mended damage in what it read (SV_DescribeRepairs says which).
#define SV_CAUSE_MENDED 3
// A part of the document was found damaged when it was read; the record
// names the first.
#define SV_CAUSE_DAMAGED_PIECE 4
#define SV_CAUSE_CHANGED 5   // another program wrote into the file
#define SV_CAUSE_REPLACED 6  // another program put a new file in its place
#define SV_CAUSE_GONE 7      // deleted, moved away or its folder gone
struct sv_file_record_t {
    int32_t state;  // SV_FILE_*
    int32_t cause;  // SV_CAUSE_*
    // With SV_CAUSE_DAMAGED_PIECE: the part's blob id (0 when the storage
    // found it and did not say which), the layer and the step it belongs to
    // as the person knows them (empty when no step holds it), and whether
    // that layer is the background.
    int32_t piece;
    int32_t background;
    char16_t layer[64];
    char16_t step[64];
};
void SV_GetFileRecord(sv_file_record_t *out);
// The work is on its way from the file to a file of its own: another
// program changed it, or it is damaged and the work changed.
int SV_WorkIsLeaving(void);
// The file takes no more of the work: lost, damaged (its work leaving it,
// in no file or not yet changed) or changed by another program.
int SV_FileTakesNothing(void);
// The file takes nothing and the work has no other file to go to until the
// person saves the document again: lost or damaged (the work of a changed
// file, or of a damaged one leaving it, is on its way to a file of its
// own). Save does not write into the file.
int SV_WorkWaitsForSave(void);
// The disk (or the quota) is full: the storage holds the work in memory
// until there is room. The text says so to the person.
int SV_IsDiskFull(void);
const char16_t *SV_DiskFullText(void);
// A change has waited several seconds for the file: the machine leaves the
// engine too little time to save. The work is still saved as time allows.
int SV_IsSavingBehind(void);
const char16_t *SV_SavingBehindText(void);
// The bytes of the document the file has not taken yet: writes sent and not
// acknowledged, and changed parts not yet sent, as the engine serialises
// them (the storage compresses them, so the file needs at most this much).
int64_t SV_CountUnwrittenBytes(void);
// While the disk is full, the document goes on in a new copy in the
// recovery folder (when that folder has room), under the name SV_RecoveryName
// gives, where the next start offers it: for when nobody is left to save it
// elsewhere. 1 when asked for.
int SV_CopyWorkToRecovery(void);
// The free path in the recovery folder for the work of a document whose
// file is called `name` (the file name alone): that name, with " (2)" and
// on when it is taken, so that the work there is a sheltered document going
// by it; a new untitled name for an untitled document's ("untitled-" and a
// number). `out` holds MT_PATH_SIZE characters, and `name` may lie in it.
// 0 when there is none.
int SV_RecoveryName(char16_t *out, const char16_t *name);
// News of the person's work that the engine tells once: where it goes on
// and what Save will do once another program changed or replaced the file
// or the file went away. Not a failure, so never the last error: the newest
// is copied into `out` (`size` characters) and let go of; 0 when there is
// none.
int SV_TakeNews(char16_t *out, int32_t size);
// 1, once each time the file comes to SV_FILE_IN_NO_FILE: the person is to
// hear it at once.
int SV_TakeWorkInNoFile(void);
// Another program wrote into the open file and the work was moved to a file
// of its own in the recovery folder, where the document goes on (the
// document path names it) until the person saves it elsewhere.
int SV_WasMovedAfterChange(void);
// A sheltered document: the work of a named document that could not stay in
// its file (another program wrote into it, the disk was full or the file went
// away at the end of a session), sheltered in the recovery folder under that
// document's name (its file there carries it, also for a later start that
// opens it). It is untitled, having no place of the person's choosing (its
// close asks where to keep it, Save asks where), but goes by its name.
int SV_IsSheltered(void);
// Whether the file at `path` is such a sheltered copy: in the recovery
// folder, under a name other than an untitled document's.
int SV_IsShelteredFile(const char16_t *path);
// Asks the storage at once whether another program wrote into the file, and
// whether that was answered (engine frames take the answer; a write found
// starts the move of the work elsewhere).
void SV_AskForOtherWrites(void);
int SV_OtherWritesAnswered(void);
// The time of the newest step the open document holds (seconds since 1970;
// 0 when unknown): of a damaged file's save before its newest, what the
// person knows it by.
int64_t SV_GetNewestStepTime(void);
// What the open mended of a damaged document (its file is then damaged),
// in words the person reads; empty when nothing was.
const char *SV_GetRepairedDamage(void);
// The open mended something of the document.
int SV_WasRepaired(void);
// The same in the interface's language as it is now: each kind of mend with
// its count, joined by the language's separator.
enum {
    SV_REPAIR_UNREAD,
    SV_REPAIR_LOOP,
    SV_REPAIR_RECOUNTED,
    SV_REPAIR_UNUSED,
    SV_REPAIR_BOUNDS,
    SV_REPAIR_CUT,
    SV_REPAIR_LAYERS,
    SV_REPAIR_KINDS
};
void SV_DescribeRepairs(char16_t *out, int32_t size);
// What the open let go of a document, which nothing showed (the work goes
// on in place, and the next commit takes it out of the file), in words the
// person reads; empty when nothing was.
const char *SV_GetLetGoParts(void);
// Whether what was let go is one thing, which the words say as one.
int SV_LetGoOne(void);
// The open document's path (the recovery file of an untitled one); empty
// while no document is open.
const char16_t *SV_GetDocumentPath(void);
// The document file's size in units of 1024 bytes, from the last status reply.
int32_t SV_GetFileSize(void);

// Kinds of requests the storage acknowledges one by one.
#define SV_COUNT_BYTES 0
#define SV_COUNT_DELETES 1
#define SV_COUNT_COMMITS 2
#define SV_COUNT_RENAMES 3
#define SV_COUNT_CLONES 4
#define SV_COUNT_FSCKS 5
// Requests of one kind sent to the storage and not acknowledged yet.
int64_t SV_CountUnacknowledged(int32_t kind);
// Requests of one kind the storage has acknowledged since the start.
int64_t SV_Acked(int32_t kind);
// The transport the engine talks to the storage over, and the connection on
// it. A test or a tool puts a stand-in that watches or holds what passes in
// the place of the one in use, and gives that one back afterwards. Given
// without a connection, the transport is the one the next start connects
// through (the storage thread's own when null), and the one in use is left
// as it is.
void SV_UseTransport(const x9_ops_t *transport, x9_conn_t *connection);
// Everything the engine and the storage have moved so far (work done,
// requests sent and acknowledged); it only grows while the engine runs. A
// wait for the file tells a storage that still moves from one that stands.
int64_t SV_CountProgress(void);
// Waits up to `milliseconds` for the storage's next reply while it owes one
// (an acknowledgement or a read); 1 when a reply waits. 0 at once when
// nothing is owed.
int SV_AwaitReply(int32_t milliseconds);
// Asks the storage for a copy of the document under another name.
void SV_SendClone(const char16_t *path);

// The number of frames run.
int32_t SV_GetFrameCounter(void);
// A loaded object used now stays loaded a while longer.
void SV_TouchBlob(blob_t *blob);
void SV_MarkDirty(blob_t *blob);
// The heap of the running engine: a new one after every start, so whatever
// an earlier engine's frame handed out is known to be stale.
mem_heap_t *SV_GetHeap(void);

// The tool in use forbids undo, or holds back saving while it captures
// the canvas.
void SV_SetUndoLocked(int locked);
void SV_SetSavingDisabled(int disabled);
int SV_IsSavingDisabled(void);
// After a busy tool: the next time slice starts below the largest again.
void SV_LimitTimeSliceAfterBusy(void);
// The frame's deadline, in milliseconds, while a tool waits for the engine.
void SV_SetDeadlineOverride(int32_t ms);
// --log-session: storage calls are also written to "session.txt".
void SV_EnableSessionLog(void);
void SV_ShowMessage(const char16_t *format, ...);

// The history cap the document keeps (0: no cap).
int32_t SV_GetSnapshotCap(void);
void SV_SetSnapshotCap(int32_t cap);
// Steps of the history the user can see.
int32_t SV_CountVisibleSnapshots(void);
// Hides every step but the current one; the storage drops them at once.
void SV_HideOtherSnapshots(void);
void SV_ZombifyTempSnapshots(void);
// An untitled document nobody has changed since it was made.
int SV_IsUnchangedNewDocument(void);
int SV_NoLayerSelected(void);

// The sample job's state and its end: idle, its tiles being sampled in
// engine frames, or its result written (a file, the clipboard) by the job
// worker.
enum {
    SV_SAMPLE_IDLE = 0,
    SV_SAMPLE_SAMPLING = 1,
    SV_SAMPLE_WRITING = 2,
};
int32_t SV_GetSampleState(void);
// Not idle: sampling or writing.
int32_t SV_SampleRunning(void);
void SV_CancelSample(void);
// The sample running is an export to a file (a picture or a PSD), not a
// copy to the clipboard or a thumbnail.
int SV_SampleIsExport(void);
// The file the running sample goes to ("" for none).
const char16_t *SV_GetSamplePath(void);
// What was sampled last already has the size the export writes, so the
// file is written without a resize first.
int SV_SampleHasExportSize(void);

// ---------------------------------------------------------------------------
// Whole-layer edits the interface starts (sv_edit)

// The layer loses its pixels and its cached atlas tiles: a new, empty tree.
void SV_EmptyLayerTree(layer_t *layer);
// The bounds of one layer's pixels; 0 when it has none.
int32_t SV_LayerContentBounds(const layer_t *layer, int32_t min[2], int32_t max[2]);
// Bounds of a node tree at a level, grown into mins and maxs.
void SV_NodeTreeBounds(int32_t id, int32_t mins[2], int32_t maxs[2], int32_t level);
// Pixels inside the selection become clear.
void SV_ClearLayerPixels(layer_t *layer);
// Only what the selection covers is kept of the step before.
void SV_CropLayerPixels(layer_t *layer);
// Colours inverted inside the selection.
void SV_InvertLayerPixels(const snapshot_t *snapshot, layer_t *layer);
// The layer's opacity is multiplied into its pixels and becomes 1.
void SV_BakeLayerOpacity(layer_t *layer);
// The composite's cached tiles under a layer whose look changed.
void SV_InvalidateLayerComposite(const layer_t *layer);
void SV_AtlasInvalidateComposite(void);
void SV_EnsureFrameRect(snapshot_t *snapshot);

// ---------------------------------------------------------------------------
// Console commands of the engine (sv_commands, sv_debug)

// Registers (removes) the engine's seven command tables; SV_Init and
// SV_Shutdown call these.
void SV_AddServerCommands(void);
void SV_RemoveServerCommands(void);
// A command of the engine's tables by name, without regard to case.
const cmd_def_t *SV_FindServerCommand(const char *name);
// State of the multi-step commands, for the interface and tests.
int SV_IsTransformActive(void);
int SV_IsAdjustActive(void);
int SV_IsResizeActive(void);
