// The engine's global state, its start-up (storage connection, protocol
// check, opening or creating the document, loading the head and every
// snapshot), moving the document to a new name, the file check and the
// shut-down.
#include "server/sv_grid.h"
#include "server/sv_perspective.h"
#include "server/sv_database.h"
#include "server/sv_local.h"
#include "server/sv_file.h"
#include "server/sv_display.h"
#include "server/sv_sample.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "utilities/color.h"
#include "utilities/file.h"
#include "utilities/im_info.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_temp.h"
#include "utilities/os_job.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_file.h"
#include "utilities/mt_path.h"
#include "utilities/mt_sprintf.h"
#include "utilities/mt_system.h"
#include "utilities/mt_variable.h"

const char16_t *textTooManyLayers = u"Too many layers (maximum layers: %i)";
const char16_t *textCouldntSaveFile = u"Couldn't save file %ls";

server_t sv;
blob_t sv_head;
snapshot_t *sv_current_snapshot;

cvar_t sv_extra_time;
cvar_t sv_min_time_slice;
cvar_t sv_max_time_slice;
cvar_t sv_debug_node_requests;
cvar_t sv_debug_load_latency;
cvar_t sv_debug_transaction;
cvar_t sv_debug_load_speed;
cvar_t sv_debug_save_speed;
cvar_t sv_debug_unmap;
cvar_t sv_debug_upload;

// The file a start opens, and what it makes of it.
struct start_file_t {
    char16_t path[MT_PATH_SIZE];
    int in_recovery;
    int import_image;
    int add_empty_layer;
    int32_t created;
};

// What a start keeps while it runs, which nothing after it reads: what
// SV_Init was asked for, which the starts of the table take from here.
static struct {
    const char16_t *path;
    int32_t width, height, unit, resolution;
    const float *background_hsv;
    int32_t atlas_tiles;
    int32_t init_flags;
    start_file_t chosen;
    // The picture a start imports, read before the document is made so that
    // a picture that cannot be read fails the start and leaves no file.
    im_q14_t *picture;
    int32_t picture_size[2];
    // The open met damage it could not go past (the head, the history),
    // and whether this start asks for the save before the newest one.
    int damaged;
    int older;
} starting;

// Two processes may pick the same free recovery name; the loser of the
// exclusive create tries the next one.
#define UNTITLED_ATTEMPTS 8

static double Seconds(int32_t start) { return (double)SV_Since(SV_Now(), start) / 1000.0; }

static void Sleep1(int32_t ms) { usleep((useconds_t)ms * 1000); }

void SV_RegisterVariables(void) {
    Spin_Lock(&cvar_lock);
    Cvar_Register(&sv_extra_time, "extraTime", "0", 0);
    Cvar_Register(&sv_min_time_slice, "minTimeSlice", "5", 0);
    Cvar_Register(&sv_max_time_slice, "maxTimeSlice", "14", 0);
    Cvar_Register(&sv_debug_node_requests, "debugNodeRequests", "0", CVAR_BOOL);
    Cvar_Register(&sv_debug_load_latency, "debugLoadLatency", "0", CVAR_BOOL);
    Cvar_Register(&sv_debug_transaction, "debugTransaction", "0", CVAR_BOOL);
    Cvar_Register(&sv_debug_load_speed, "debugLoadSpeed", "0", CVAR_BOOL);
    Cvar_Register(&sv_debug_save_speed, "debugSaveSpeed", "0", CVAR_BOOL);
    Cvar_Register(&sv_debug_unmap, "debugUnmap", "0", CVAR_BOOL);
    Cvar_Register(&sv_debug_upload, "debugUpload", "0", CVAR_BOOL);
    Spin_Unlock(&cvar_lock);
}

int SV_InsideRecovery(const char16_t *full) {
    char16_t folder[MT_PATH_SIZE] = {0};
    if (MT_GetPathEx(PATH_RECOVERY, u"", folder) == nullptr) {
        return 0;
    }
    int n = Str_WideLength(folder);
    while (n > 0 && folder[n - 1] == u'/') {
        folder[--n] = 0;
    }
    // Paths keep their case here: the file system tells names apart by it.
    return n > 0 && Str_WideLength(full) > n && memcmp(full, folder, (size_t)n * sizeof(char16_t)) == 0 &&
           full[n] == u'/';
}

static int UntitledName(char16_t out[MT_PATH_SIZE]) {
    char16_t folder[MT_PATH_SIZE] = {0};
    if (MT_GetPathEx(PATH_RECOVERY, u"", folder) == nullptr) {
        return 0;
    }
    return MT_UniqueFileName(out, folder, u"untitled-%.4i.cvl") != nullptr;
}

// The names UntitledName gives: "untitled-", a number and ".cvl".
static int IsUntitledName(const char16_t *name) {
    const char16_t *prefix = u"untitled-";
    int n = 0;
    while (prefix[n] != 0 && name[n] == prefix[n]) {
        n++;
    }
    if (prefix[n] != 0 || name[n] < u'0' || name[n] > u'9') {
        return 0;
    }
    while (name[n] >= u'0' && name[n] <= u'9') {
        n++;
    }
    return Str_WideLength(name + n) == 4 && Str_WideEndsWith(name + n, u".cvl") == 0;
}

// A document in the recovery folder is untitled: it has no place of the
// person's choosing. One whose file there has a name other than an untitled
// one is sheltered: the work of a named document moved away from another
// program's write, under that document's name, which its file carries.
// Nothing in the document itself says so, so any build reads it.
int SV_IsSheltered(void) {
    return sv.running && SV_InRecovery() && !IsUntitledName(Str_WideFileName(SV_DocumentPath()));
}

int SV_IsShelteredFile(const char16_t *path) {
    return path != nullptr && path[0] != 0 && SV_InsideRecovery(path) && !IsUntitledName(Str_WideFileName(path));
}

// A named (or sheltered) document's work goes under its own name, a number
// added when that is taken; an untitled one's under a new untitled name.
// The name is read before `out` is written: it may lie in the same buffer.
int SV_RecoveryName(char16_t *out, const char16_t *name) {
    char16_t folder[MT_PATH_SIZE] = {0}, stem[MT_PATH_SIZE];
    Str_WideCopy(stem, name, MT_PATH_SIZE);
    int untitled = IsUntitledName(stem), n = Str_WideLength(stem);
    if (n > 4 && Str_WideEndsWith(stem, u".cvl") == 0) {
        stem[n - 4] = 0;
    }
    if (!untitled && stem[0] != 0 && MT_GetPathEx(PATH_RECOVERY, u"", folder) &&
        MT_FreeFileName(out, folder, stem, u".cvl")) {
        return 1;
    }
    return UntitledName(out);
}

int SV_CopyWorkToRecovery(void) {
    char16_t name[MT_PATH_SIZE];
    if (!SV_IsDiskFull() || !SV_RecoveryName(name, Str_WideFileName(SV_DocumentPath()))) {
        return 0;
    }
    // The copy goes ahead of the held write, which then goes to the copy.
    SV_SendClone(name);
    SV_FlushPacket();
    return 1;
}

void SV_NoteDamageAtOpen(void) { starting.damaged = 1; }

int SV_CheckLoadedDocument(char *text, int size) {
    int32_t begin = SV_BeginCountedChecks();
    SV_AssertSnapshotChain();
    SV_AssertNodeRefCounts();
    SV_AssertBlobLists();
    SV_AssertAllSnapshots();
    for (int32_t id = sv.root_snapshot_id, steps = 0; id > 0 && id < sv.toc_count && steps <= sv.toc_count;
         id = sv.toc[id].next, steps++) {
        if (sv.toc[id].type != BLOB_SNAP) {
            break;
        }
        SV_AssertLayerTrees(id);
    }
    SV_AssertFreeList();
    return SV_EndCountedChecks(begin, text, size) == 0 ? 0 : 1;
}

// Damage a loaded document can be mended of without guessing: history
// steps that no step reaches from the first one (a loop of steps, the other
// way of a fork, or a second first step) are dropped with the trees only they hold, and every
// reference count is counted again from the trees that use it, so that no
// tile is freed while a step still shows it or kept when none does; a
// computed tile's bounds, which only the tiles below it have, are cleared.
// What was mended is counted in sv.repair_counts; the file itself is left as it is.
static void RepairLoadedDocument(void) {
    int32_t count = sv.toc_count;
    int32_t root = sv.root_snapshot_id;
    if (count < 1 || root <= 0 || root >= count) {
        return;  // the checks refuse it
    }
    for (int32_t id = 0; id < count; id++) {
        // A step not read cannot be counted: the checks decide.
        if (sv.toc[id].type == BLOB_SNAP && sv.toc[id].loaded == nullptr) {
            return;
        }
    }
    int32_t begin = SV_BeginCountedChecks();
    int32_t *counts = (int32_t *)Temp_Alloc(__FILE__, __LINE__, (int64_t)count * 5);
    uint8_t *on_chain = (uint8_t *)(counts + count);
    memset(counts, 0, (size_t)count * 5);
    int32_t last = root;
    for (int32_t id = root, steps = 0; id > 0 && id < count && sv.toc[id].type == BLOB_SNAP && !on_chain[id] &&
                                       steps < count;
         id = sv.toc[id].next, steps++) {
        on_chain[id] = 1;
        last = id;
    }
    sv.toc[last].next = 0;
    int32_t dropped = 0;
    for (int32_t id = 0; id < count; id++) {
        toc_entry_t *entry = &sv.toc[id];
        if (entry->type == BLOB_SNAP && !on_chain[id]) {
            // Outside steps only link one another: unlinked, each goes alone.
            entry->prev = entry->next = 0;
            dropped++;
        }
    }
    if (sv.current_snapshot_id <= 0 || sv.current_snapshot_id >= count || !on_chain[sv.current_snapshot_id]) {
        sv.current_snapshot_id = last;
        SV_MarkDirty(&sv_head);
    }
    // Counted as the checks count, the dropped steps included: dropping them
    // then releases what only they hold.
    counts[0] = 1;
    for (int32_t id = 1; id < count; id++) {
        if (sv.toc[id].type != BLOB_SNAP) {
            continue;
        }
        counts[id]++;
        const snapshot_t *snapshot = (const snapshot_t *)sv.toc[id].loaded;
        for (int i = 1; i <= SV_MAX_LAYERS; i++) {
            if (snapshot->layersById[i] != nullptr) {
                SV_CountNodeRefs(counts, snapshot->layersById[i]->root, 0);
            }
        }
    }
    int32_t recounted = 0, unused = 0;
    for (int32_t id = 0; id < count; id++) {
        toc_entry_t *entry = &sv.toc[id];
        entry->flags &= ~TOC_KEYED;  // the places are the open's own business
        if (entry->type == BLOB_NULL || entry->type == BLOB_PIC || entry->refcount == counts[id]) {
            continue;
        }
        recounted++;
        entry->refcount = counts[id];
        // A tile nothing uses takes room and nothing else.
        if (counts[id] == 0 && entry->type == BLOB_NODE) {
            SV_FreeNode(id);
            unused++;
        }
    }
    for (int32_t id = 1; id < count; id++) {
        if (sv.toc[id].type == BLOB_SNAP && !on_chain[id]) {
            SV_DeleteSnapshot(id);
        }
    }
    // The upper tiles of a layer are computed from the ones below and keep
    // no content box of their own; one read with a box has it emptied.
    int32_t boxed = 0;
    for (int32_t id = 1; id < sv.toc_count; id++) {
        toc_entry_t *entry = &sv.toc[id];
        if (entry->type == BLOB_NODE && entry->n_state == N_STATE_COMPUTED && !SV_IsEmptyBox(entry->box)) {
            const uint8_t empty[4] = {SV_TILE_SIZE, SV_TILE_SIZE, 0, 0};
            memcpy(entry->box, empty, sizeof(empty));
            boxed++;
        }
    }
    locked_Free(__FILE__, __LINE__, counts);
    SV_EndCountedChecks(begin, nullptr, 0);
    // What was mended lives in the head: a file the work goes on in takes it.
    if (dropped + recounted + boxed + sv.unread_steps + sv.cut_references + sv.cut_layers > 0) {
        SV_MarkDirty(&sv_head);
    }
    // Counts that only followed from an unread step or a reference let go
    // say nothing more.
    int followed = sv.unread_steps > 0 || sv.cut_references > 0 || sv.cut_layers > 0;
    const int32_t how_many[SV_REPAIR_KINDS] = {sv.unread_steps,        dropped, followed ? 0 : recounted,
                                               followed ? 0 : unused, boxed,   sv.cut_references,
                                               sv.cut_layers};
    memcpy(sv.repair_counts, how_many, sizeof(how_many));
    char16_t words[sizeof(sv.repaired_words)];
    SV_DescribeRepairs(words, (int32_t)(sizeof(words) / sizeof(words[0])));
    Str_WideToUtf8(sv.repaired_words, words, (int)sizeof(sv.repaired_words));
}

const char16_t *textRepairUnreadSteps = u"%i history steps could not be read and were left out";
const char16_t *textRepairUnreadStepsOne =
    u"%i history step could not be read and was left out";
const char16_t *textRepairLoopSteps = u"%i history steps outside the history (a loop or a fork of steps) were left out";
const char16_t *textRepairLoopStepsOne =
    u"%i history step outside the history (a loop or a fork of steps) was left out";
const char16_t *textRepairRecounted =
    u"%i reference counts disagreed with the parts that use them and were counted again";
const char16_t *textRepairRecountedOne =
    u"%i reference count disagreed with the parts that use it and was counted again";
const char16_t *textRepairUnusedParts = u"%i parts nothing used were let go";
const char16_t *textRepairUnusedPartsOne =
    u"%i part nothing used was let go";
const char16_t *textRepairTileBounds =
    u"%i tiles computed from the ones below held bounds of their own, which were cleared";
const char16_t *textRepairTileBoundsOne =
    u"%i tile computed from the ones below held bounds of its own, which were cleared";
const char16_t *textRepairCutReferences =
    u"%i references between tiles named a part that does not exist or is used elsewhere; those parts show as clear";
const char16_t *textRepairCutReferencesOne =
    u"%i reference between tiles named a part that does not exist or is used elsewhere; that part shows "
    u"as clear";
const char16_t *textRepairLayerReferences =
    u"%i references of history steps to their layers could not be followed and were let go; a layer without its "
    u"tiles shows as clear in that step";
const char16_t *textRepairLayerReferencesOne =
    u"%i reference of a history step to its layer could not be followed and was let go; a layer without "
    u"its tiles shows as clear in that step";
const char16_t *textRepairSeparator = u"; ";
const char16_t *textRepairStandIn =
    u"%i tiles could not be read and show as clear, on the background in its colour";
const char16_t *textRepairStandInOne =
    u"%i tile could not be read and shows as clear, on the background in its colour";

void SV_DescribeRepairs(char16_t *out, int32_t size) {
    const char16_t *what[SV_REPAIR_KINDS] = {textRepairUnreadSteps, textRepairLoopSteps,     textRepairRecounted,
                                             textRepairUnusedParts, textRepairTileBounds,    textRepairCutReferences,
                                             textRepairLayerReferences};
    // The words for one of a kind, which agree with it where the language
    // inflects. Only counts above 0 are said, so no language's rule for 0
    // comes into play.
    const char16_t *one[SV_REPAIR_KINDS] = {textRepairUnreadStepsOne, textRepairLoopStepsOne, textRepairRecountedOne,
                                            textRepairUnusedPartsOne, textRepairTileBoundsOne,
                                            textRepairCutReferencesOne, textRepairLayerReferencesOne};
    if (size < 1) {
        return;
    }
    out[0] = 0;
    int32_t length = 0;
    for (int i = 0; i < SV_REPAIR_KINDS && length < size - 1; i++) {
        if (sv.repair_counts[i] <= 0) {
            continue;
        }
        if (length > 0) {
            MT_SnPrintfWide(out + length, size - length, u"%ls", textRepairSeparator);
            length = Str_WideLength(out);
        }
        MT_SnPrintfWide(out + length, size - length, sv.repair_counts[i] == 1 ? one[i] : what[i],
                        sv.repair_counts[i]);
        length = Str_WideLength(out);
    }
    // The tiles standing in since the open (a table read in part lost their
    // entries, or their bytes were damaged) are what the pictures lost: said
    // beside the mends, which the start names in their place.
    const int32_t stood_in = length > 0 ? SV_DamagedTiles() : 0;
    if (stood_in > 0 && length < size - 1) {
        MT_SnPrintfWide(out + length, size - length, u"%ls", textRepairSeparator);
        length = Str_WideLength(out);
        MT_SnPrintfWide(out + length, size - length, stood_in == 1 ? textRepairStandInOne : textRepairStandIn,
                        stood_in);
    }
}

// Runs the parse stage until `done` holds; 0 when the storage is gone.
static int WaitForLoad(int (*done)(void)) {
    while (!done()) {
        SV_FlushPacket();
        if (!SV_ParseLoop(0, 0)) {
            return 0;
        }
        if (!done()) {
            Sleep1(1);
        }
    }
    return 1;
}

static int HeadLoaded(void) { return sv.toc[0].loaded != nullptr; }

// The answer names the stored tiles the file lacks, which are read (and
// stand in) before the open says what it found.
static int LetGoAnswered(void) { return SV_ComputedLetGo() >= 0 && SV_CountRequested(SV_REQ_MISC) == 0; }

// What the storage let go of at the open, which nothing showed: the work
// goes on in place, and the next commit takes it out of the file. A start
// names it on its first pages, before which no message shows, in the
// person's words, and a count of one as one. A file found damaged meanwhile
// (a tile it lists is missing: a piece let go may have been its own) goes on
// in no such commit, and its work is not as it was: the damage is told
// instead.
const char16_t *textLetGoUnlisted = u"parts its table lists nowhere";
const char16_t *textLetGoComputed = u"stored copies of %i tiles it computes";
const char16_t *textLetGoComputedOne = u"a stored copy of %i tile it computes";
const char16_t *textLetGoAnd = u" and ";

static void NameWhatWasLetGo(void) {
    sv.let_go[0] = 0;
    sv.let_go_one = 0;
    if (SV_GetFileState() != SV_FILE_IN_PLACE || SV_DamagedTiles() > 0) {
        return;
    }
    char16_t words[256] = u"";
    int32_t length = 0, computed = SV_ComputedLetGo();
    if (SV_UnlistedLetGo()) {
        MT_SnPrintfWide(words, 256, u"%ls", textLetGoUnlisted);
        length = Str_WideLength(words);
    }
    if (computed > 0 && length < 256) {
        MT_SnPrintfWide(words + length, 256 - length, u"%ls", length > 0 ? textLetGoAnd : u"");
        length = Str_WideLength(words);
        MT_SnPrintfWide(words + length, 256 - length, computed == 1 ? textLetGoComputedOne : textLetGoComputed,
                        computed);
    }
    // One thing let go is told as one.
    sv.let_go_one = !SV_UnlistedLetGo() && computed == 1;
    if (Str_WideToUtf8(sv.let_go, words, (int)sizeof(sv.let_go)) < 0) {
        sv.let_go[0] = 0;
    }
    if (sv.let_go[0] != 0) {
        const char16_t *name = Str_WideFileName(SV_DocumentPath());
        Print_Printf("\"%ls\" held %s, which nothing showed; they were let go\n", name, sv.let_go);
        SV_ShowMessage(u"\"%ls\" held %hs, which nothing showed; they were let go.", name, sv.let_go);
    }
}

static int LoadDocument(void) {
    int32_t start = SV_Now();
    SV_ResetToc(0);
    toc_entry_t *head = &sv.toc[0];
    head->type = BLOB_HEAD;
    head->refcount = 1;
    head->serial = sv.blob_serial++;
    head->flags |= TOC_WRITTEN;
    SV_SendRequest(0, SV_REQ_MISC);
    if (!WaitForLoad(HeadLoaded)) {
        return 0;
    }
    Print_Printf("...loaded head in %.3f seconds\n", Seconds(start));
    start = SV_Now();
    for (int32_t id = 0; id < sv.toc_count; id++) {
        if (sv.toc[id].type == BLOB_SNAP && sv.toc[id].loaded == nullptr) {
            SV_SendRequest(id, SV_REQ_MISC);
        }
    }
    sv.loading_steps = 1;
    int loaded = WaitForLoad(SV_AllSnapshotsLoaded);
    sv.loading_steps = 0;
    if (!loaded) {
        return 0;
    }
    int32_t count = 0;
    for (int32_t id = sv.root_snapshot_id; id > 0 && id < sv.toc_count && count <= sv.toc_count;
         id = sv.toc[id].next) {
        count++;
    }
    Print_Printf("...loaded %i snapshots in %.3f seconds\n", count, Seconds(start));
    if (starting.init_flags & SV_INIT_LOAD_ALL) {
        start = SV_Now();
        for (int32_t id = 0; id < sv.toc_count; id++) {
            const toc_entry_t *entry = &sv.toc[id];
            if (entry->type == BLOB_NULL || entry->type == BLOB_PIC || entry->loaded != nullptr ||
                (entry->type == BLOB_NODE && entry->n_state != N_STATE_STORED)) {
                continue;
            }
            SV_SendRequest(id, SV_REQ_MISC);
        }
        if (!WaitForLoad(SV_AllBlobsLoaded)) {
            return 0;
        }
        Print_Printf("...loaded entire file in %.3f seconds\n", Seconds(start));
    }
    return 1;
}

int SV_CreateDocument(int32_t width, int32_t height, int32_t unit, int32_t resolution, const float background_hsv[3],
                      int32_t init_flags, int add_empty_layer) {
    SV_MapHead();
    snapshot_t *s = SV_AllocSnapshot(1, nullptr);
    sv_current_snapshot = s;
    SV_ResetToc(1);
    if (SV_AllocTocEntry() != 0 || SV_AllocTocEntry() != 1) {
        BUG();
        return 0;
    }
    toc_entry_t *e0 = &sv.toc[0];
    e0->type = BLOB_HEAD;
    e0->refcount = 1;
    e0->loaded = &sv_head;
    e0->serial = sv.blob_serial++;
    toc_entry_t *e1 = &sv.toc[1];
    e1->type = BLOB_SNAP;
    e1->refcount = 1;
    e1->loaded = &s->header;
    e1->snap_flags = SNAP_FIRST;
    e1->serial = sv.blob_serial++;
    e1->prev = 0;
    e1->next = 0;
    sv.root_snapshot_id = 1;
    sv.current_snapshot_id = 1;
    sv.snapshot_cap = SV_SnapshotLimitSetting();

    Str_WideCopy(s->wtext, textSnapshotNew, 64);
    s->time = (int64_t)time(nullptr);
    s->viewPosition[0] = sv.view_position[0];
    s->viewPosition[1] = sv.view_position[1];
    s->viewLogscale = sv.view_zoom;
    s->viewAngle = sv.view_angle;
    s->viewFlip = sv.view_flip;
    s->viewFlop = sv.view_flop;
    s->unit = unit;
    s->resolution = resolution;
    float rgb[3];
    memcpy(s->backgroundHsv, background_hsv, sizeof(s->backgroundHsv));
    Color_HsvToRgb(rgb, background_hsv);
    for (int i = 0; i < 3; i++) {
        float v = rgb[i] * 16384.0f;
        s->clearColor[i] = (int16_t)(v < 0.0f ? 0 : v > 16384.0f ? 16384 : (int32_t)v);
    }
    s->clearColor[3] = 16384;
    if (width >= 1 && height >= 1) {
        s->frameSet = 1;
        s->frameMins[0] = s->frameMins[1] = 0;
        s->frameMaxs[0] = width;
        s->frameMaxs[1] = height;
    } else {
        s->frameSet = 0;
        s->frameMins[0] = s->frameMins[1] = 999999999;
        s->frameMaxs[0] = s->frameMaxs[1] = -999999999;
    }
    s->perspectiveCount = 2;
    s->perspectiveHorz = 1;
    s->perspectivePoint1[0] = 100;
    s->perspectivePoint2[0] = -100;
    s->perspectivePoint3[1] = -100;
    s->symmetryPoint1[1] = -200;
    s->symmetryPoint2[1] = 200;
    s->gridSize = 0.1;
    s->gridSubdiv = 1;
    layer_t *background = SV_CreateLayer(s, 0, textLayerBackground, SV_NEW_LAYER_BACKGROUND | SV_NEW_LAYER_UNSELECTED);
    if (background == nullptr) {
        BUG();
        return 0;
    }
    if (init_flags & SV_INIT_TRANSPARENT) {
        background->flags &= ~LAYER_VISIBLE;
    }
    if (add_empty_layer) {
        char16_t first[64];
        SV_CreateLayer(s, 0, SV_MakeLayerName(nullptr, textLayerDefaultName, first), 0);
    }
    if (init_flags & SV_INIT_GRID) {
        SV_ShowGrid(s, 1);
    }
    SV_MarkDirty(&s->header);
    SV_MarkDirty(&sv_head);
    SV_AssertSnapshot(s);
    SV_AssertSnapshotChain();
    SV_AssertBlobLists();
    while (SV_GetStatus(nullptr) != SV_STATUS_SYNCED) {
        if (SV_HasFailed() || !SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_SAVE_DELAY)) {
            return 0;
        }
        if (SV_GetStatus(nullptr) != SV_STATUS_SYNCED) {
            Sleep1(1);
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// The start

static void StartEngineFields(void) {
    memset(&sv, 0, sizeof(sv));
    SV_StorageReset(SV_StorageCalls());
    SV_ForgetRequests();
    SV_ResetUnionCounts();
    SV_ResetStatus();
    SV_ResetFrameCheck();
    SV_ResetDamagedTiles();
    sv.heap = Heap_New();
    sv.work_detail[0] = sv.work_detail[1] = 3;
    sv.running = 1;
    sv.blob_serial = 1;
    sv.frame_clock = SV_Now();
    sv.guide_serial = 1;
    sv.view_zoom = 0.0f;
    sv.view_flip = 1.0f;
    sv.view_flop = 1.0f;
}

// The heap is checked whole before it goes: a block written past its end
// shows here, in the engine that wrote it, and not in a later one.
static void EndEngineFields(void) {
    Sanity(sv.heap);
    Heap_Destroy(sv.heap);
    sv.heap = nullptr;
    sv_current_snapshot = nullptr;
    sv.running = 0;
}

static void StartCommands(void) {
    // The tile size and depth span the canvas that the commands and the
    // document's coordinates assume.
    ASSERT((1 << SV_MAX_DEPTH) * SV_TILE_SIZE == CANVAS_EXTENT);
    SV_RegisterVariables();
    sv.time_slice = (sv_min_time_slice.value + sv_max_time_slice.value) / 2;
    SV_AddServerCommands();
}

static void EndCommands(void) {
    SV_RemoveServerCommands();
    lm_document = lm_document_t();
}

static void StartAtlas(void) { SV_AtlasInit(starting.atlas_tiles); }

// The display keeps pointers into the engine heap between frames; a later
// start in the same process must not find them.
static void EndDisplay(void) {
    SV_FreeUnionTrees();
    SV_CompositeShutdown();
    SV_FreeFrameQuads();
}

// What a failed start leaves of the picture it read; an import that went
// ahead took it.
static void ForgetPicture(void) {
    if (starting.picture != nullptr) {
        Heap_LockedFree(starting.picture);
        starting.picture = nullptr;
    }
}

// Which file: a new untitled document, an image to import into one, or the
// document itself. A picture to import is read now and gives a new
// document its size.
static int ChooseFile(const char16_t *path, int32_t init_flags, start_file_t *chosen, int32_t *width,
                      int32_t *height) {
    if (Str_WideCompareNoCase(path, u"*") == 0) {
        chosen->in_recovery = 1;
        chosen->add_empty_layer = 1;
    } else if (Im_IsSupportedExtension(path)) {
        ASSERT(Str_WideEndsWith(path, u".cvl") != 0);
        chosen->in_recovery = 1;
        chosen->import_image = 1;
        starting.picture = SV_LoadImportImage(path, &starting.picture_size[0], &starting.picture_size[1]);
        if (starting.picture == nullptr) {
            return 0;
        }
        *width = starting.picture_size[0] < SV_MAX_CANVAS ? starting.picture_size[0] : SV_MAX_CANVAS;
        *height = starting.picture_size[1] < SV_MAX_CANVAS ? starting.picture_size[1] : SV_MAX_CANVAS;
    } else if (Str_WideCompareNoCase(path, u":memory:") == 0) {
        Str_WideCopy(chosen->path, path, MT_PATH_SIZE);  // the store in memory has no folder
    } else {
        if (!MT_FullPath(path, chosen->path)) {
            Print_Printf("<ERROR>Couldn't open file %ls\n", path);
            return 0;
        }
        chosen->in_recovery = SV_InsideRecovery(chosen->path);
        chosen->add_empty_layer = (init_flags & SV_INIT_EMPTY_LAYER) != 0;
    }
    return 1;
}

// Connects to the storage and opens the file; a new untitled document
// takes the next free name when another process took the one it chose.
static int OpenFile(const char16_t *path, int32_t init_flags, start_file_t *chosen) {
    int opened = 0;
    int attempts = chosen->in_recovery && path[0] == u'*' ? UNTITLED_ATTEMPTS : 1;
    for (int attempt = 0; attempt < attempts && !opened; attempt++) {
        // A recovery folder that takes no name (a file stands in its
        // place) is no fault of the program's: the start tells the person.
        if (chosen->in_recovery && (path[0] == u'*' || chosen->import_image)) {
            if (!UntitledName(chosen->path)) {
                Print_Printf("<ERROR>Couldn't open file %ls\n", path);
                return 0;
            }
        }
        if (!SV_BlockUntilWeAreConnected(chosen->path)) {
            break;
        }
        opened = SV_BlockUntilWeAreOpen(chosen->path, init_flags, starting.older, &chosen->created);
        if (!opened) {
            SV_CloseConnection(X9_CLOSE_KEEP);
        }
    }
    return opened;
}

// A new document is made in the file; an existing one is loaded, mended of
// what can be mended without guessing and checked.
static int LoadOrCreateDocument(const start_file_t *chosen, int32_t width, int32_t height, int32_t unit,
                                int32_t resolution, const float background_hsv[3], int32_t init_flags) {
    if (chosen->created) {
        return SV_CreateDocument(width, height, unit, resolution, background_hsv, init_flags, chosen->add_empty_layer);
    }
    if (!LoadDocument()) {
        return 0;
    }
    RepairLoadedDocument();
    char text[512];
    if (SV_CheckLoadedDocument(text, sizeof(text)) != 0) {
        SV_ReportError("File is corrupt: %s", text);
        SV_NoteDamageAtOpen();
        return 0;
    }
    // A file kept as it is lets nothing go, not even this; of every file the
    // answer names the stored tiles it lacks (a table read in part lost
    // their entries, or damage moved them), which are read now: each stands
    // in and is named, and no file the work goes into lists a tile it lacks.
    // A step the open could not read was left out, and the tiles only such
    // a step showed were let go with it.
    SV_SendLetGoComputed(SV_GetFileState() == SV_FILE_IN_PLACE && !SV_WasRepaired());
    return WaitForLoad(LetGoAnswered);
}

// Never start on a zombie or a temporary step.
static int StartOnCurrentSnapshot(void) {
    int32_t id = sv.current_snapshot_id;
    for (int32_t steps = 0; steps < sv.toc_count; steps++) {
        const toc_entry_t *entry = &sv.toc[id];
        if (!(entry->snap_flags & (SNAP_ZOMBIE | SNAP_TEMP)) || entry->prev <= 0 || entry->prev >= sv.toc_count ||
            sv.toc[entry->prev].type != BLOB_SNAP) {
            break;
        }
        id = entry->prev;
        SV_MarkDirty(&sv_head);
    }
    sv.current_snapshot_id = id;
    sv_current_snapshot = SV_GetSnapshot(id);
    if (sv_current_snapshot == nullptr) {
        SV_ReportError("File is corrupt: %s", "no current snapshot");
        SV_NoteDamageAtOpen();
        return 0;
    }
    sv_current_snapshot->header.access_time = sv.frame_clock;
    SV_ZombifyTempSnapshots();
    return 1;
}

static void ImportStartPicture(const char16_t *path) {
    im_q14_t *pixels = starting.picture;
    starting.picture = nullptr;
    if (sv_current_snapshot->layerCount < SV_USER_LAYER_LIMIT) {
        int32_t width = starting.picture_size[0], height = starting.picture_size[1];
        // A document made for the picture has its size: the picture
        // fills the frame. Otherwise it is centred in the view, as
        // the import action places it.
        const snapshot_t *s = sv_current_snapshot;
        int32_t x = (int32_t)sv.view_position[0] - width / 2;
        int32_t y = (int32_t)sv.view_position[1] - height / 2;
        if (s->frameSet && s->frameMaxs[0] - s->frameMins[0] == width && s->frameMaxs[1] - s->frameMins[1] == height) {
            x = s->frameMins[0];
            y = s->frameMins[1];
        }
        SV_ImportImageAsLayer(path, width, height, pixels, x, y);
    } else {
        Heap_LockedFree(pixels);
        Print_ErrorWide(textTooManyLayers, SV_USER_LAYER_LIMIT);
    }
}

// The document goes by its file from here on: the file is noted as it is
// on the disk, and what the open let go of or mended is told.
static void TakeTheFile(const start_file_t *chosen) {
    SV_SetDocumentFile(chosen->path, SV_InRecovery());
    // What the storage and the reads found stays the file's cause.
    sv_file_record_t found;
    SV_GetFileRecord(&found);
    SV_NoteDocumentFile();
    NameWhatWasLetGo();
    const char16_t *name = Str_WideFileName(SV_DocumentPath());
    if (found.state == SV_FILE_DAMAGED) {
        // Nothing goes into the damaged file: it is kept as it is, and the
        // work leaves it with its first change.
        SV_SetFileRecord(&found);
    }
    if (SV_WasRepaired()) {
        // Mended in memory only: the file keeps what was found, for whoever
        // looks at it, and the work goes on in a file of its own.
        SV_NoteMendedAtOpen();
        Print_Printf("\"%ls\" is damaged: %s. The rest was opened, and the file is kept as it is\n", name,
                     sv.repaired_words);
    } else if (found.state == SV_FILE_DAMAGED && found.cause == SV_CAUSE_OLDER_SAVE) {
        Print_Printf("The newest save of \"%ls\" is damaged: the save before it was opened, and the file is kept as "
                     "it is\n",
                     name);
    } else if (found.state == SV_FILE_DAMAGED && found.cause == SV_CAUSE_HEADER) {
        Print_Printf("The header of \"%ls\" is damaged: the newest save that reads whole was opened, and the file is "
                     "kept as it is\n",
                     name);
    } else if (found.state == SV_FILE_DAMAGED) {
        Print_Printf("A part of \"%ls\" (blob %i) is damaged: the newest save was opened with it standing in, and the "
                     "file is kept as it is\n",
                     name, found.piece);
    }
    // The storage means the same by damaged: it keeps the file as it is, and
    // what the open mended is not yet the person's change.
    if (SV_GetFileState() == SV_FILE_DAMAGED) {
        SV_SendKeep(nullptr, 0);
        SV_FlushPacket();
    }
    SV_NoteOpenDone();
    // A new document was made by this program; a loaded one was checked above.
    if (chosen->created) {
        SV_AssertSnapshotChain();
        SV_AssertNodeRefCounts();
        SV_AssertBlobLists();
        SV_AssertAllSnapshots();
        SV_AssertLayerTrees(sv.root_snapshot_id);
        SV_AssertFreeList();
    }
    if (!SV_InRecovery()) {
        File_HistoryAdd(SV_DocumentPath());
    }
}

static int ChooseTheFile(void) {
    return ChooseFile(starting.path, starting.init_flags, &starting.chosen, &starting.width, &starting.height);
}

static int OpenStorage(void) {
    SV_StorageStart(SV_StorageCalls());
    return OpenFile(starting.path, starting.init_flags, &starting.chosen);
}

// The document is made in the file or loaded from it, and the engine starts
// on its current step.
static int OpenDocument(void) {
    // What the open says of damage names the document.
    SV_SetDocumentFile(starting.chosen.path, starting.chosen.in_recovery);
    return LoadOrCreateDocument(&starting.chosen, starting.width, starting.height, starting.unit, starting.resolution,
                                starting.background_hsv, starting.init_flags) &&
           StartOnCurrentSnapshot();
}

// The engine's modules in the order they start. A start that fails ends the
// ones before it, the shut-down ends them all, both in the reverse order, so
// that whatever a module's end needs is still there; each end leaves its
// module as a fresh engine finds it.
static const sv_module_t modules[] = {
    {"engine", StartEngineFields, nullptr, EndEngineFields},  // the heap and the engine's own fields
    {"memory", SV_AllocStart, nullptr, SV_AllocEnd},          // the memory room and the scratch surfaces
    {"queues", SV_LinksStart, nullptr, SV_LinksEnd},          // the work queues
    {"lists", SV_BlobsStart, nullptr, SV_BlobsEnd},           // the blob lists
    {"helpers", nullptr, nullptr, SV_StopHelpers},            // started at their first task
    {"session log", nullptr, nullptr, SV_FreeSessionLog},     // kept from the first storage call on
    {"atlas", StartAtlas, nullptr, SV_AtlasShutdown},
    {"commands", StartCommands, nullptr, EndCommands},  // the variables and the engine's commands
    {"file", nullptr, ChooseTheFile, ForgetPicture},    // which file, and the picture to import
    {"storage", nullptr, OpenStorage, SV_StorageEnd},   // the link, the connection and the open file
    {"frame", SV_FrameStart, nullptr, SV_FrameEnd},     // the frame scheduler
    {"display", nullptr, nullptr, EndDisplay},          // union trees, composite scratch, frame-build quads
    {"document", nullptr, OpenDocument, nullptr},       // made or loaded, on its current step
};
#define MODULE_COUNT ((int32_t)(sizeof(modules) / sizeof(modules[0])))

sv_start_hooks_t sv_start_hooks;

const sv_module_t *SV_Modules(int32_t *count) {
    *count = MODULE_COUNT;
    return modules;
}

// Ends the modules before `started`, the last one first.
static void EndModules(int32_t started) {
    for (int32_t m = started - 1; m >= 0; m--) {
        if (modules[m].end != nullptr) {
            modules[m].end();
        }
        if (sv_start_hooks.ended != nullptr) {
            sv_start_hooks.ended(m);
        }
    }
}

// 1 when every module started; else 0, with the number of modules a failed
// start ends: those before the one that failed, and that one too when its
// own start failed, so that what it took before it failed goes.
static int StartModules(int32_t *to_end) {
    for (int32_t m = 0; m < MODULE_COUNT; m++) {
        const sv_module_t *module = &modules[m];
        if (sv_start_hooks.refuse != nullptr && sv_start_hooks.refuse(m)) {
            *to_end = m;
            return 0;
        }
        if (module->start != nullptr) {
            module->start();
        } else if (module->try_start != nullptr && !module->try_start()) {
            *to_end = m + 1;
            return 0;
        }
    }
    *to_end = MODULE_COUNT;
    return 1;
}

int SV_Init(const char16_t *path, int32_t width, int32_t height, int32_t unit, int32_t resolution,
            const float background_hsv[3], int32_t atlas_tiles, int32_t init_flags) {
    Print_Printf("Initializing server...\n");
    int32_t start = SV_Now();
    ASSERT(!sv.running);
    starting = {};
    starting.path = path;
    starting.width = width < 0 ? 0 : width > SV_MAX_CANVAS ? SV_MAX_CANVAS : width;
    starting.height = height < 0 ? 0 : height > SV_MAX_CANVAS ? SV_MAX_CANVAS : height;
    starting.unit = unit;
    starting.resolution = resolution;
    starting.background_hsv = background_hsv;
    starting.atlas_tiles = atlas_tiles;
    starting.init_flags = init_flags;
    int32_t to_end = 0;
    if (!StartModules(&to_end)) {
        // A newest save the engine could not read (its head, its history)
        // leaves the save before it, which the storage checked: that one
        // opens instead, kept as it is, as one whose slot was torn.
        int older = starting.damaged && !starting.older && SV_HasOlderSave();
        EndModules(to_end);
        if (!older) {
            if (starting.damaged) {
                SV_NoteOpenRefusal(ERR_FILE_IS_CORRUPT);
            }
            return 0;
        }
        Print_Printf("The newest save of \"%ls\" could not be read: opening the save before it\n",
                     Str_WideFileName(starting.chosen.path));
        starting.older = 1;
        starting.damaged = 0;
        starting.chosen = {};
        if (!StartModules(&to_end)) {
            EndModules(to_end);
            SV_NoteOpenRefusal(ERR_FILE_IS_CORRUPT);
            return 0;
        }
    }
    if (starting.chosen.import_image) {
        ImportStartPicture(path);
    }
    TakeTheFile(&starting.chosen);
    lm_document = sv_line_mode_document;
    Print_Printf("Initialized server in %.3f seconds\n", Seconds(start));
    return 1;
}

void SV_Rename(const char16_t *path) {
    char16_t full[MT_PATH_SIZE];
    if (!MT_FullPath(path, full)) {
        Print_ErrorWide(textCouldntSaveFile, path);
        return;
    }
    // Names that differ only in case are different files here. A file that
    // was lost is saved again under its own name.
    if (!SV_WorkWaitsForSave() && Str_WideLength(full) == Str_WideLength(SV_DocumentPath()) &&
        memcmp(full, SV_DocumentPath(), (size_t)Str_WideLength(full) * sizeof(char16_t)) == 0) {
        return;
    }
    file_history_t *old = File_HistoryFind(SV_DocumentPath());
    if (old != nullptr) {
        old->prev->next = old->next;
        old->next->prev = old->prev;
        Spin_Lock(&heap_lock);
        Free(old);
        Spin_Unlock(&heap_lock);
    }
    File_HistoryAdd(full);
    SV_SendRename(full);
}

// Tiles read for the check at once: their replies wait in the connection
// until a frame takes them, so a large document must not send them all.
#define NODE_CHECKS_IN_FLIGHT 64

int SV_FsckAndWait(void) {
    SV_SendFsck();
    // The storage thread checks contents against the digests the engine
    // knows; a tile not in memory is known only by what the tile reader
    // makes of it, so each goes through the reader too.
    int64_t passed_before = SV_NodeChecksPassed(), sent = 0;
    int32_t next = 0;
    for (;;) {
        while (next < sv.toc_count && sent - (SV_NodeChecksPassed() - passed_before) < NODE_CHECKS_IN_FLIGHT) {
            const toc_entry_t *entry = &sv.toc[next];
            if (entry->type == BLOB_NODE && entry->n_state == N_STATE_STORED && entry->loaded == nullptr) {
                SV_SendNodeCheck(next);
                sent++;
            }
            next++;
        }
        SV_FlushPacket();
        if (next >= sv.toc_count && SV_Acked(SV_COUNT_FSCKS) >= SV_Sent(SV_COUNT_FSCKS) &&
            SV_NodeChecksPassed() - passed_before >= sent) {
            return 1;
        }
        if (SV_HasFailed() || !SV_Frame(nullptr, nullptr, nullptr, nullptr, SV_FRAME_NO_FRAME)) {
            return 0;
        }
        Sleep1(1);
    }
}

static void ShutdownClosing(int32_t close_type) {
    if (!sv.running) {
        return;
    }
    // A PSD's writing job reads the sample's blocks in the engine heap while
    // it is sampled: it ends before the heap goes.
    if (sv_sample.kind != SAMPLE_NONE && job_initialised) {
        SV_CancelSample();
    }
    // The file goes or stays as the caller says before anything else ends;
    // the link's own end then finds the connection closed.
    SV_CloseConnection(close_type);
    EndModules(MODULE_COUNT);
}

// Work moved to a file of its own after another program wrote into the
// document's file stays there, also when the document was untitled, and so
// does a sheltered document's: it goes only when the person says so.
void SV_Shutdown(void) {
    ShutdownClosing(SV_InRecovery() && !SV_WasMovedAfterChange() && !SV_IsSheltered() ? X9_CLOSE_DELETE : X9_CLOSE_KEEP);
}

void SV_ShutdownDiscarding(void) { ShutdownClosing(SV_InRecovery() ? X9_CLOSE_DELETE : X9_CLOSE_KEEP); }

void SV_ShutdownLeavingFile(void) { ShutdownClosing(X9_CLOSE_KEEP); }
