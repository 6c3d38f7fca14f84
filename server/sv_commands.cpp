// The engine's console commands: the history listing and the ".preview"
// prefix, the layer listing, the storage tools, and the multi-step commands
// that the interface drives line by line (transform, adjustments, canvas
// resize). Every multi-step operation keeps its intermediate states in
// temporary, hidden or preview snapshots, so that it ends as one history
// step or leaves no trace.
#include "server/sv_database.h"
#include "server/sv_local.h"

#include "server/sv_file.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "utilities/blend.h"
#include "utilities/color.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"

// ---------------------------------------------------------------------------
// Helpers shared by the handlers

void SV_PrintCommandHelp(const char *name, const char *description, const char *synopsis) {
    // Both texts serve as format strings with the name as their only argument, so each needs
    // exactly one %s, and a literal percent sign in them has to be doubled.
    Print_Printf("NAME\n");
    Print_Printf(description, name);
    Print_Printf("SYNOPSIS\n");
    Print_Printf(synopsis, name);
}

// Commands are registered for the whole run, but a document may not be open
// (a console without an engine): nothing may then touch a snapshot.
int SV_NoDocument(void) {
    // Both pointers are tested because handlers index sv.toc and read the current snapshot
    // straight after this call. The message is printed here, so a caller only has to return on 1.
    if (sv_current_snapshot != nullptr && sv.toc != nullptr) {
        return 0;
    }
    Print_Printf("Error: No document is open\n");
    return 1;
}

// An optional argument; an empty one takes the default.
static const char *Arg(int argc, char **argv, int index, const char *fallback) {
    // The index is compared with argc before argv is read, so asking for an argument that was not
    // typed is fine. Typing "" for a scale gives the same result as leaving it out.
    return index < argc && argv[index][0] != 0 ? argv[index] : fallback;
}

// Typed numbers may be anything: a value that is not finite becomes the
// lower end of its range.
static float ClampFloat(float value, float lo, float hi) {
    // The test is negated on purpose: NaN fails every comparison, so it lands here and becomes lo.
    // Written as value < lo it would slip through and be returned. Positive infinity passes this
    // test and is cut to hi below.
    if (!(value >= lo)) {
        return lo;
    }
    return value > hi ? hi : value;
}

// Converting a float outside the range of int32_t is undefined, so the value is cut to a billion
// either way before the cast. The cast drops the fraction towards zero: 2.9 gives 2 and -2.9 gives
// -2.
static int32_t ToInt(const char *text) {
    float value = ClampFloat(Str_ToFloat(text), -1e9f, 1e9f);
    return (int32_t)value;
}

static void MarkHeadDirty(void) { SV_MarkDirty(&sv_head); }

// The lock covers just the shared heap. The copying happens outside it, since no one else knows
// the new block yet. The block belongs to whoever receives the pointer; ApplyAdjust hands it to a
// link.
static void *HeapCopy(const void *data, int32_t size) {
    Spin_Lock(&heap_lock);
    void *block = Malloc(sv.heap, __FILE__, __LINE__, size);
    Spin_Unlock(&heap_lock);
    memcpy(block, data, (size_t)size);
    return block;
}

// Only adds bits; clearing them is left to calls such as SV_ClearAdjustingFlags. The table holds
// other kinds of blobs too, hence the type test, and the head is marked dirty because an entry of
// the table has changed.
static void SetSnapFlag(int32_t id, int32_t flag) {
    if (SV_IsValidId(id) && sv.toc[id].type == BLOB_SNAP) {
        sv.toc[id].snap_flags |= flag;
        MarkHeadDirty();
    }
}

// ---------------------------------------------------------------------------
// Finding commands

static const cmd_def_t *const server_tables[] = {
    sv_snapshot_commands, sv_layer_commands,  sv_storage_commands, sv_debug_commands,
    sv_transform_commands, sv_adjust_commands, sv_resize_commands,
};

// Compares without regard to case and returns the first match in table order. The row lives in a
// static table, so the pointer stays valid for the whole run. Each table has to end with a null
// name, or the inner loop runs past it.
const cmd_def_t *SV_FindServerCommand(const char *name) {
    if (name == nullptr) {
        return nullptr;
    }
    for (const cmd_def_t *table : server_tables) {
        for (const cmd_def_t *row = table; row->name != nullptr; row++) {
            if (strcasecmp(row->name, name) == 0) {
                return row;
            }
        }
    }
    return nullptr;
}

// Declared ahead because the definition at the end needs the transform, adjust and resize state,
// which is declared further down.
static void ResetCommandState(void);

void SV_AddServerCommands(void) {
    // A new engine starts without an operation in progress.
    ResetCommandState();
    for (const cmd_def_t *table : server_tables) {
        Cmd_AddCommands(table);
    }
}

// Walks the same list as SV_AddServerCommands, so a table added to server_tables is registered,
// found by the prefixes and removed again without further changes. The operation state is left
// alone here; the next registration resets it.
void SV_RemoveServerCommands(void) {
    for (const cmd_def_t *table : server_tables) {
        Cmd_RemoveCommands(table);
    }
}

// ---------------------------------------------------------------------------
// Snapshot commands

// Runs a command with one of the forcing switches set, so that every
// snapshot it begins carries the matching mark.
static void RunPrefixed(int argc, char **argv, int32_t *force) {
    // argv[0] is the prefix itself and argv[1] the command to run, so fewer than two arguments
    // means there is nothing to run.
    if (argc < 2) {
        Print_Printf("Error: You must specify a command after %s\n", argv[0]);
        return;
    }
    // The lookup uses the tables of this engine, not the whole console, so a prefix reaches server
    // commands only.
    const cmd_def_t *command = SV_FindServerCommand(argv[1]);
    if (command == nullptr) {
        Print_Printf("Error: Unknown command '%s'\n", argv[1]);
        return;
    }
    // Comparing the pointers tells which prefix is running: only ".preview" removes its
    // predecessor. A slider that sends ".preview" three times thus leaves one preview in the
    // history instead of three. The undo has to come before the switch is set and before the
    // handler begins its own snapshot.
    if (force == &sv.force_preview && sv.toc[sv.current_snapshot_id].snap_flags & SNAP_PREVIEW) {
        // The new preview replaces the previous one.
        SV_Undo();
    }
    *force = 1;
    // Shifting by one makes the handler see its own name in argv[0], as if it had been typed
    // without the prefix. The switch is cleared as soon as it returns, whatever it did, so that
    // later commands do not inherit the mark.
    command->handler(argc - 1, argv + 1);
    *force = 0;
}

static void Cmd_Preview(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Mark the following snapshot as a preview snapshot\n",
                  "    %s <command> [arguments]\n");
        return;
    }
    // Asked only if a command follows the prefix; a bare ".preview" gets the message about the
    // missing command from RunPrefixed instead.
    if (argc >= 2 && SV_NoDocument()) {
        return;
    }
    RunPrefixed(argc, argv, &sv.force_preview);
}

// Exposed to sv_debug for ".temp" and ".hide".
void SV_RunPrefixed(int argc, char **argv, int32_t *force) {
    // The document has to be checked before RunPrefixed, which reads the table entry of the
    // current snapshot and may call a handler that relies on one.
    if (argc >= 2 && SV_NoDocument()) {
        return;
    }
    RunPrefixed(argc, argv, force);
}

// Each larger unit takes over at two of its kind, so small counts keep their precision: 119 prints
// as 119s, 120 as 2m, 7199 as 119m, 7200 as 2h, 172799 as 47h and 172800 as 2d. A time in the
// future prints as negative seconds.
static void PrintAge(int64_t seconds) {
    if (seconds <= 119) {
        Print_Printf("(%llds ago)", (long long)seconds);
    } else if (seconds <= 7199) {
        Print_Printf("(%lldm ago)", (long long)(seconds / 60));
    } else if (seconds > 172799) {
        Print_Printf("(%lldd ago)", (long long)(seconds / 86400));
    } else {
        Print_Printf("(%lldh ago)", (long long)(seconds / 3600));
    }
}

static void Cmd_SnapshotList(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- List all snapshots (project history)\n", "    %s\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    Print_Printf("---- FLAGS                    ID      TAG\n");
    int64_t now = (int64_t)time(nullptr);
    int32_t count = 0, hidden = 0;
    // Follows the next links from the root, where 0 ends the chain. Counting steps against the
    // size of the table stops the walk even if damaged links form a ring.
    for (int32_t id = sv.root_snapshot_id, steps = 0;
         SV_IsValidId(id) && id > 0 && sv.toc[id].type == BLOB_SNAP && steps < sv.toc_count;
         id = sv.toc[id].next, steps++) {
        const toc_entry_t *entry = &sv.toc[id];
        // The snapshot may not be loaded. The id, serial and flags come from the table and still
        // print, while the W and S columns stay blank, the age reads 0 and the name is empty.
        const snapshot_t *snapshot = (const snapshot_t *)entry->loaded;
        int32_t flags = entry->snap_flags;
        count++;
        hidden += (flags & SNAP_HIDDEN) != 0;
        Print_Printf(" %s%s%s%s%s%s%s%s", snapshot != nullptr && snapshot->workLinks.first != nullptr ? "W " : "  ",
                     flags & SNAP_FIRST ? "F " : "  ", flags & SNAP_ZOMBIE ? "Z " : "  ",
                     snapshot != nullptr && snapshot->selection != nullptr ? "S " : "  ",
                     flags & SNAP_ADJUSTING ? "STOP " : "     ", flags & SNAP_TRANSACTION ? "TRANS " : "      ",
                     flags & SNAP_HIDDEN ? "HIDE " : "     ", flags & SNAP_TEMP ? "TEMP " : "     ");
        Print_Printf("%-7i %-5i ", id, entry->serial);
        PrintAge(snapshot != nullptr ? now - snapshot->time : 0);
        Print_Printf(" \"%ls\"", snapshot != nullptr ? snapshot->wtext : u"");
        Print_Printf("%s\n", id == sv.current_snapshot_id ? " <---------" : "");
    }
    Print_Printf("%i snapshots, %i hidden\n", count, hidden);
}

// Three names share one handler, which shows the typed one in its help through argv[0]. The null
// row at the end is what every loop over a table stops at.
const cmd_def_t sv_snapshot_commands[] = {
    {"snapshotList", Cmd_SnapshotList},
    {"snaplist", Cmd_SnapshotList},
    {"timeline", Cmd_SnapshotList},
    {".preview", Cmd_Preview},
    {nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Layer commands

static void Cmd_LayerList(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- List all layers in current snapshot\n", "    %s\n");
        return;
    }
    // The command takes no options, so a word that starts with two dashes is refused; other extra
    // words are ignored.
    for (int i = 1; i < argc; i++) {
        if (strncmp(argv[i], "--", 2) == 0) {
            Print_Printf("Error: Unknown option '%s'\n", argv[i]);
            return;
        }
    }
    if (SV_NoDocument()) {
        return;
    }
    const snapshot_t *snapshot = sv_current_snapshot;
    Print_Printf("----FLAGS  INDEX  GROUP   BLEND      NAME\n");
    int32_t visible = 0, selected = 0, count = 0;
    for (int32_t i = 0; i < snapshot->layerCount && i < SV_MAX_LAYERS; i++) {
        int32_t id = snapshot->layerOrder[i];
        // Layer ids run from 1 to SV_MAX_LAYERS and index layersById directly, so the range is
        // tested before the lookup. A bad id becomes a null pointer, which the test after the
        // assertion skips, keeping it out of the counts as well.
        const layer_t *layer = id >= 1 && id <= SV_MAX_LAYERS ? snapshot->layersById[id] : nullptr;
        ASSERT(layer != nullptr && layer->id == id);
        if (layer == nullptr) {
            continue;
        }
        count++;
        visible += (layer->flags & LAYER_VISIBLE) != 0;
        selected += (layer->flags & LAYER_SELECTED) != 0;
        const char *blend = SV_KeywordName(sv_blend_modes, sv_blend_mode_count, layer->blend);
        // A layer outside any group has its own id as its group: layer 5 with group 5 leaves the
        // third column blank, with group 3 it shows H. An unknown blend value prints as a question
        // mark.
        Print_Printf("     %c%c%c  %6i %6i   %-10s %ls\n", layer->flags & LAYER_SELECTED ? 'C' : ' ',
                     layer->flags & LAYER_VISIBLE ? 'V' : ' ', layer->group == layer->id ? ' ' : 'H', layer->id,
                     layer->group, blend != nullptr ? blend : "?", layer->wname);
    }
    Print_Printf("%i layers, %i visible, %i selected\n", count, visible, selected);
}

const cmd_def_t sv_layer_commands[] = {
    {"layerList", Cmd_LayerList},
    {nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Storage commands

static void Cmd_UnmapBlobs(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- A debug tool to unmap blobs from memory\n", "    %s [quantity]\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    // A missing, unreadable, zero or negative quantity ends up as 1, so the command tries at least
    // one blob.
    int32_t wanted = argc > 1 ? ToInt(argv[1]) : 0;
    if (wanted <= 0) {
        wanted = 1;
    }
    int32_t unmapped = 0;
    while (unmapped < wanted) {
        // Picks and unmaps one blob per round and stops at the first failure, either because no
        // candidate is left or because the unmapping is refused. The total still prints: asking
        // for 10 with 3 candidates gives the error and then "Unmapped 3 blobs".
        blob_t *blob = SV_PickBlobToUnmap();
        if (blob == nullptr) {
            Print_Printf("Error: Couldn't find any blob to unmap\n");
            break;
        }
        if (!SV_UnmapBlob((sv_node_t *)blob)) {
            Print_Printf("Hit database rate limit\n");
            break;
        }
        unmapped++;
    }
    Print_Printf("Unmapped %i blobs\n", unmapped);
}

static void Cmd_ServerCockpit(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Print server statistics\n", "    %s\n");
        return;
    }
    char text[4096];
    // Emptied first, because without a running engine nothing fills it and the print below then
    // outputs nothing. Printing through "%s" keeps percent signs in the statistics from being read
    // as formats.
    text[0] = 0;
    if (sv.running) {
        SV_CockpitText(text, sizeof(text));
    }
    Print_Printf("%s", text);
}

static void Cmd_RerequestBlobs(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- A debug tool (re)request all requested blobs from database\n", "    %s\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    int32_t count = 0;
    // Goes through the whole table rather than the history, so blobs of every type are covered.
    // Each goes out again as SV_REQ_MISC, whatever it was first requested for.
    for (int32_t id = 0; id < sv.toc_count; id++) {
        if (!SV_IsRequested(id)) {
            continue;
        }
        SV_ClearRequested(id);
        SV_SendRequest(id, SV_REQ_MISC);
        Print_Printf("....re-requested blob %i\n", id);
        count++;
    }
    Print_Printf("re-requested %i blobs\n", count);
}

static void Cmd_ReuploadAtlas(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- A debug tool to (re)upload entire atlas\n", "    %s\n");
        return;
    }
    SV_AtlasFlush();
}

static void Cmd_SeInfo(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Get info about current storage engine\n", "    %s\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    SV_SendInfo();
}

static void Cmd_SeFail(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- A debug tool to generate a storage engine failiure\n", "    %s <yes, y>\n");
        return;
    }
    // The confirmation comes before the check for a document, so a bare command always explains
    // what it wants. Either word is accepted in any case.
    if (argc < 2 || (strcasecmp(argv[1], "yes") != 0 && strcasecmp(argv[1], "y") != 0)) {
        Print_Printf("Error: You must write \"yes\" after command to confirm\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    SV_SendFail();
}

static void Cmd_SeFsck(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- A debug to check that TOC used bits match SE\n", "    %s <y>\n");
        return;
    }
    if (argc < 2 || strcasecmp(argv[1], "y") != 0) {
        Print_Printf("Error: You must write \"Y\" after command\n");
        return;
    }
    // sv.running is tested first, so the status is only asked of a running engine. Any state but
    // synced is refused, because the check compares the table in memory with what the storage
    // engine holds.
    if (!sv.running || SV_GetStatus(nullptr) != SV_STATUS_SYNCED) {
        Print_Printf("Error: Corvella must be synchronized before using this command\n");
        return;
    }
    int answered = SV_FsckAndWait();
    ASSERT(answered);
    Print_Printf("FSCK finished\n");
}

const cmd_def_t sv_storage_commands[] = {
    {"unmapBlobs", Cmd_UnmapBlobs},
    {"serverCockpit", Cmd_ServerCockpit},
    {"rerequestBlobs", Cmd_RerequestBlobs},
    {"reuploadAtlas", Cmd_ReuploadAtlas},
    {"seinfo", Cmd_SeInfo},
    {"sefail", Cmd_SeFail},
    {"sefsck", Cmd_SeFsck},
    {nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Transform

#define TRANSFORM_FLAGS (SV_CHANGE_TEMP | SV_CHANGE_HIDDEN | SV_CHANGE_TRANSACTION)

// State that ties the transform commands together. Init fills it, each delta walks ids, and commit
// or rollback clears active. Without a selection ids names the selected layers themselves; with
// one it names the lifted copies. Ids are kept instead of pointers because each step works on
// another snapshot with its own layers.
static struct {
    int32_t active;
    int32_t selection;  // the selected pixels were lifted into new layers
    int32_t count;
    int32_t ids[SV_MAX_LAYERS];
} transform;

int SV_IsTransformActive(void) { return transform.active; }

// Ids of the selected layers of a snapshot, from the top.
static int32_t SelectedIds(const snapshot_t *snapshot, int32_t *ids) {
    // The loop stops at SV_MAX_LAYERS, so ids needs room for that many and cannot overflow.
    // Entries with a bad id or no layer are passed over.
    int32_t count = 0;
    for (int32_t i = 0; i < snapshot->layerCount && i < SV_MAX_LAYERS; i++) {
        int32_t id = snapshot->layerOrder[i];
        const layer_t *layer = id >= 1 && id <= SV_MAX_LAYERS ? snapshot->layersById[id] : nullptr;
        if (layer != nullptr && (layer->flags & LAYER_SELECTED)) {
            ids[count++] = id;
        }
    }
    return count;
}

static void Cmd_TransformInit(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Begin a new transform for current selection\n", "    %s\n");
        return;
    }
    // A second init during a transform is ignored without a message: it would open another
    // transaction and overwrite the ids that the running one still needs.
    if (transform.active || SV_NoDocument()) {
        return;
    }
    int skip_deselection = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--skip-deselection") == 0) {
            skip_deselection = 1;
        }
    }
    // Opened before the first change, so that a rollback takes back the lifting and deselecting
    // below as well.
    SV_BeginTransaction();
    // Marks the snapshot the user was in. It has to happen now, since the first SV_BeginChange
    // below makes another snapshot current.
    SetSnapFlag(sv.current_snapshot_id, SNAP_ADJUSTING);
    transform.count = 0;
    snapshot_t *start = sv_current_snapshot;
    if (start->selection == nullptr) {
        // Whole layers are transformed in place, so nothing is lifted and no snapshot is made
        // until the first delta.
        transform.selection = 0;
        transform.count = SelectedIds(start, transform.ids);
    } else {
        transform.selection = 1;
        int32_t sources[SV_MAX_LAYERS];
        // Collected before any copy exists, so the loop works through the original layers and
        // cannot pick up a copy it has just made.
        int32_t count = SelectedIds(start, sources);
        // Copying and clearing use separate snapshots, so a layer is copied before its pixels go.
        // With two selected layers A and B, the first snapshot holds the copy of A, the second
        // clears A and copies B, and the third clears B.
        snapshot_t *lifted = SV_BeginChange(u"Transform init", nullptr, TRANSFORM_FLAGS);
        for (int32_t i = 0; i < count && lifted != nullptr; i++) {
            layer_t *source = lifted->layersById[sources[i]];
            layer_t *copy = SV_DuplicateLayer(source);
            if (copy == nullptr) {
                continue;
            }
            // The copy is put in the group of its source.
            copy->group = source->group;
            // The id is saved because copy points into the snapshot being left; after the next
            // SV_BeginChange the layer has to be looked up again by id.
            int32_t copy_id = copy->id;
            lifted = SV_BeginChange(u"Transform init", nullptr, TRANSFORM_FLAGS);
            sv_link_t *clear = SV_CreateLink(lifted->layersById[sources[i]], 0,
                                             SV_LINK_NO_GROW | SV_LINK_NO_INVERTED_SELECTION);
            if (clear != nullptr) {
                clear->name = "transformInit";
                clear->row_kernel = SV_KernelFillClear;
                SV_QueueLink(clear);
            }
            // Recorded even if no clearing link could be made, so that delta and commit still
            // handle the copy.
            transform.ids[transform.count++] = copy_id;
        }
        // With --skip-deselection the selection survives, and Cmd_TransformDelta then takes its
        // pivot from the bounds of the selection rather than from the content of the selected
        // layers.
        if (!skip_deselection) {
            snapshot_t *deselected = SV_BeginChange(u"Transform init", nullptr, TRANSFORM_FLAGS);
            if (deselected != nullptr) {
                // Pointer and flags are reset together with the release, so this snapshot keeps no
                // trace of a shape it no longer holds.
                SH_ReleaseShape(deselected->selection);
                deselected->selection = nullptr;
                deselected->selectionFlags = 0;
            }
        }
        // Unlike the lifting steps this snapshot is not hidden. It is still temporary, because the
        // commit makes the lasting one.
        SV_BeginChange(textSnapshotTransform, nullptr, SV_CHANGE_TEMP | SV_CHANGE_TRANSACTION);
    }
    transform.active = 1;
}

// The parameters are measured from the start of the transform, not from the previous delta:
// sending an x-offset of 10 twice leaves the layers at 10, not at 20. The layers are therefore
// rebuilt on each call, and the interface can send as many updates as it likes without losing
// quality.
static void Cmd_TransformDelta(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Update parameters for current transform\n",
                  "    %s <x-offset> <y-offset> [rotate] [x-scale] [y-scale]\n");
        return;
    }
    if (argc < 3) {
        Print_Printf("Error: You must specify <x-offset> & <y-offset>\n");
        return;
    }
    if (!transform.active) {
        Print_Printf("Error: No transform in progress (use .transformInit first)\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    // Offsets and scales beyond the canvas mean nothing; the limits keep the
    // arithmetic of the bounds finite.
    float x = ClampFloat(Str_ToFloat(argv[1]), -(float)CANVAS_EXTENT, (float)CANVAS_EXTENT);
    float y = ClampFloat(Str_ToFloat(argv[2]), -(float)CANVAS_EXTENT, (float)CANVAS_EXTENT);
    // Rotation is in degrees. Missing optional arguments fall back to no rotation and a scale of
    // 1, so two offsets alone describe a plain move. Negative scales pass the limits.
    float rotate = ClampFloat(Str_ToFloat(Arg(argc, argv, 3, "0")), -1e6f, 1e6f);
    float sx = ClampFloat(Str_ToFloat(Arg(argc, argv, 4, "1")), -1000.0f, 1000.0f);
    float sy = ClampFloat(Str_ToFloat(Arg(argc, argv, 5, "1")), -1000.0f, 1000.0f);

    snapshot_t *snapshot = SV_BeginChange(u"Transform update", nullptr, TRANSFORM_FLAGS);
    if (snapshot == nullptr) {
        return;
    }
    int32_t mins[2], maxs[2];
    // Selection coordinates are four times finer than canvas pixels. The lower edges round down
    // and the upper ones round up, so a partly covered pixel counts: 5 to 10 becomes 1 to 3. The
    // shift also rounds negative values down, where a division would round them towards zero.
    if (snapshot->selection != nullptr) {
        int32_t level[4];
        SH_GetLevelBounds(snapshot->selection, 0, level);
        mins[0] = level[0] >> 2;
        mins[1] = level[1] >> 2;
        maxs[0] = (level[2] + 3) >> 2;
        maxs[1] = (level[3] + 3) >> 2;
    } else {
        SV_GetContentBounds(snapshot, mins, maxs, LAYER_SELECTED, 0);
    }
    // Degrees to radians, the factor being pi / 180: 90 becomes about 1.5708.
    float angle = rotate * 0.017453292f;
    sv_transform_t record;
    // The record is later copied as raw bytes, so it is cleared as a whole, including any field
    // that is not set below.
    memset(&record, 0, sizeof(record));
    record.inverse = 0;
    record.translation[0] = x;
    record.translation[1] = y;
    // The upper bound is exclusive and pixel centres count as whole numbers, hence the half.
    // Bounds 0 to 4 hold pixels 0, 1, 2 and 3, whose middle is 4 / 2 - 0.5 = 1.5. Adding as floats
    // avoids integer overflow.
    record.centre[0] = ((float)mins[0] + (float)maxs[0]) / 2.0f - 0.5f;
    record.centre[1] = ((float)mins[1] + (float)maxs[1]) / 2.0f - 0.5f;
    record.scale[0] = sx;
    record.scale[1] = sy;
    // Plain rotation matrix, with the scale kept apart in the record. At 90 degrees the rows are
    // about 0 -1 and 1 0.
    record.m00 = cosf(angle);
    record.m01 = -sinf(angle);
    record.m10 = sinf(angle);
    record.m11 = cosf(angle);
    // The kernel's parameter block: the record, then the interpolation.
    uint8_t block[sizeof(sv_transform_t) + sizeof(int32_t)];
    int32_t bilinear = SV_INTERPOLATE_BILINEAR;
    memcpy(block, &record, sizeof(record));
    memcpy(block + sizeof(record), &bilinear, sizeof(bilinear));
    static_assert(sizeof(block) <= SV_LINK_INLINE_SIZE, "the transform fits the link");

    // Extra pixels around the target rectangle, so that interpolated edges are not cut off. The
    // margin follows the larger scale, rounded up, and is at least 1: scales of 2.5 and 0.5 give
    // 3, and a scale of -4 gives 4.
    int32_t margin = 1;
    if ((int32_t)ceilf(fabsf(sx)) > margin) {
        margin = (int32_t)ceilf(fabsf(sx));
    }
    if ((int32_t)ceilf(fabsf(sy)) > margin) {
        margin = (int32_t)ceilf(fabsf(sy));
    }

    for (int32_t i = 0; i < transform.count; i++) {
        int32_t id = transform.ids[i];
        ASSERT(id >= 1 && id <= SV_MAX_LAYERS);
        layer_t *layer = id >= 1 && id <= SV_MAX_LAYERS ? snapshot->layersById[id] : nullptr;
        if (layer == nullptr) {
            continue;
        }
        // Starts as an empty rectangle that the tree widens. If the tree holds nothing, the
        // minimum stays at or above the maximum and the layer is skipped before its tree is
        // touched.
        int32_t content_mins[2] = {SV_EMPTY_MIN, SV_EMPTY_MIN};
        int32_t content_maxs[2] = {SV_EMPTY_MAX, SV_EMPTY_MAX};
        SV_NodeTreeBounds(layer->root, content_mins, content_maxs, 0);
        if (content_mins[0] >= content_maxs[0] || content_mins[1] >= content_maxs[1]) {
            continue;
        }
        // Copied for each layer because SV_TransformRect changes its arguments, while mins and
        // maxs are needed again by the next layer.
        int32_t rect_mins[2] = {mins[0], mins[1]};
        int32_t rect_maxs[2] = {maxs[0], maxs[1]};
        SV_TransformRect(rect_mins, rect_maxs, &record);

        // The layer is computed again from scratch out of the snapshot the
        // transform started from.
        SV_AtlasInvalidateTree(ATLAS_COMPOSITE, layer->root);
        SV_AtlasInvalidateTree(layer->id, layer->root);
        // Both atlas calls walk the old tree, so they have to run before it is released. The new
        // empty root takes its place at once, leaving no pointer to freed nodes.
        SV_ReleaseNodeTree(layer->root);
        layer->root = SV_CreateNode(N_STATE_NEW, layer->id, 0, 0);

        sv_link_t *link = SV_CreateLink(layer, 0, SV_LINK_NO_FRAME);
        if (link == nullptr) {
            continue;
        }
        // The layer is read from the snapshot the transform started from.
        link->flags |= SV_LINK_SOURCE_TRANSFORM;
        // The layer is its own source, but as it was in the starting snapshot; its current tree
        // has just been emptied.
        link->source_layer = layer->id;
        link->name = "transformDelta";
        link->tile_kernel = SV_KernelTransform;
        // The parameters are small enough for the room inside the link, which the static_assert
        // above guarantees. A larger block would need the heap, as in ApplyAdjust.
        memcpy(link->parameters, block, sizeof(block));
        link->transform.transform = record;
        link->transform.interpolation = SV_INTERPOLATE_BILINEAR;
        // Left, top, right, bottom in that order. A target of 10 to 20 with a margin of 3 gives 7
        // to 23, and the link is cut to it so that tiles out of reach cost no work.
        int32_t grown[4] = {rect_mins[0] - margin, rect_mins[1] - margin, rect_maxs[0] + margin,
                            rect_maxs[1] + margin};
        SV_CutLinkBounds(link, grown);
        // Queued last, once the kernel, parameters and bounds are all in place.
        SV_QueueLink(link);
    }
}

static void Cmd_TransformCommit(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Commit current transform\n", "    %s\n");
        return;
    }
    if (!transform.active || SV_NoDocument()) {
        return;
    }
    // Lifted copies go back down into the layers beneath them, one hidden snapshot per merge. The
    // position is looked up each time, because a merge removes a layer and shifts the order.
    // Layers transformed in place need no merging.
    if (transform.selection) {
        for (int32_t i = 0; i < transform.count; i++) {
            snapshot_t *snapshot = SV_BeginChange(u"Transform commit", nullptr, TRANSFORM_FLAGS);
            layer_t *layer = snapshot != nullptr ? snapshot->layersById[transform.ids[i]] : nullptr;
            if (layer != nullptr) {
                SV_MergeDown(snapshot, SV_LayerOrderIndex(layer), SV_MERGE_NORMAL);
            }
        }
    }
    // This snapshot carries neither the temporary nor the hidden flag, so it is the one step the
    // user sees in the history. If it cannot be made, the transform stays active and can still be
    // committed again or rolled back.
    if (SV_BeginChange(textSnapshotTransform, nullptr, SV_CHANGE_TRANSACTION) != nullptr) {
        SV_CommitTransaction();
        transform.active = 0;
    }
}

static void Cmd_TransformRollback(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Rollback current transform\n", "    %s\n");
        return;
    }
    if (!transform.active || SV_NoDocument()) {
        return;
    }
    // The transaction covers everything since init, so this call is enough to bring back the
    // lifted pixels and the selection. The old ids may stay in place, since the next init resets
    // the count.
    SV_RollbackTransaction();
    transform.active = 0;
}

const cmd_def_t sv_transform_commands[] = {
    {".transformInit", Cmd_TransformInit},
    {".transformDelta", Cmd_TransformDelta},
    {".transformCommit", Cmd_TransformCommit},
    {".transformRollback", Cmd_TransformRollback},
    {nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Adjustments

#define ADJUST_VALUE 0
// These numbers index sv_adjust_kernels, as SkipsBackground shows, and travel to the kernel in the
// parameter block. A new one needs a matching entry in that table.
#define ADJUST_COLOR 1
#define ADJUST_ALPHA 2
#define ADJUST_INVERTED_VALUE_TO_ALPHA 3
#define ADJUST_VALUE_TO_ALPHA 4
#define ADJUST_DESATURATE 5

// Set by ".adjustActive" and cleared by commit or rollback. The commands that change values do not
// look at it; they write into the current snapshot, so ".adjustActive" has to run first to give
// them one of their own.
static int32_t adjust_active;

int SV_IsAdjustActive(void) { return adjust_active; }

// The alpha kernels would make the opaque background transparent.
static int SkipsBackground(int32_t kernel) {
    return kernel >= 0 && kernel < SV_ADJUST_COUNT && sv_adjust_kernels[kernel].not_for_background;
}

// Queues one link for each selected layer of the current snapshot, so the caller must already have
// made the right snapshot current. count must not exceed the parameters of the block; the largest
// set in use is the five values of the colour kernel.
static void ApplyAdjust(int32_t kernel, const float *parameters, int32_t count) {
    snapshot_t *snapshot = sv_current_snapshot;
    SV_MarkDirty(&snapshot->header);
    sv_adjust_block_t block;
    // Values that the caller leaves out reach the kernel as 0, which is also what the kernels
    // without parameters get.
    memset(&block, 0, sizeof(block));
    block.kernel = kernel;
    // RunOwnStep passes a null pointer with a count of 0, and memcpy may not be given null even
    // for zero bytes.
    if (count > 0) {
        memcpy(block.parameters, parameters, (size_t)count * sizeof(float));
    }
    for (int32_t i = 0; i < snapshot->layerCount && i < SV_MAX_LAYERS; i++) {
        int32_t id = snapshot->layerOrder[i];
        layer_t *layer = id >= 1 && id <= SV_MAX_LAYERS ? snapshot->layersById[id] : nullptr;
        if (layer == nullptr || !(layer->flags & LAYER_SELECTED)) {
            continue;
        }
        int background = (layer->flags & LAYER_BACKGROUND) != 0;
        if (background && SkipsBackground(kernel)) {
            continue;
        }
        // Ordinary layers work only where they already have tiles. The background differs: with a
        // selection whose flag bit 0 is clear the link gets just SV_LINK_NO_GROW, otherwise it is
        // marked SV_LINK_BACKGROUND as well. The frame limit stays in force for the background in
        // both cases.
        int32_t flags = SV_LINK_NO_GROW | SV_LINK_NO_FRAME | SV_LINK_NO_INVERTED_SELECTION;
        if (background) {
            flags = snapshot->selection != nullptr && !(snapshot->selectionFlags & 1)
                        ? SV_LINK_NO_GROW
                        : SV_LINK_NO_GROW | SV_LINK_NO_INVERTED_SELECTION | SV_LINK_BACKGROUND;
        }
        sv_link_t *link = SV_CreateLink(layer, 0, flags);
        if (link == nullptr) {
            continue;
        }
        link->flags |= SV_LINK_SOURCE_NODE;
        link->name = "adjust";
        link->row_kernel = SV_KernelAdjust;
        // Each link gets its own copy, because the local block ends with this call while the
        // queued links still need their parameters.
        link->parameters = HeapCopy(&block, sizeof(block));
        link->source_layer = layer->id;
        SV_QueueLink(link);
    }
    // Keeps the second entry one below the first but not under 0: 3 gives 2, and 0 stays 0.
    int32_t lowered = sv.work_detail[0] - 1;
    sv.work_detail[1] = lowered < 0 ? 0 : lowered;
    sv.work_detail[2] = 5;
}

// What every adjust command does before it queues its kernel: refuse without
// a selected layer, and drop the previous command's result in this snapshot.
static int PrepareAdjust(void) {
    if (SV_NoDocument() || SV_NoLayerSelected()) {
        return 0;
    }
    snapshot_t *snapshot = sv_current_snapshot;
    SV_MarkDirty(&snapshot->header);
    // Cancelling the links keeps adjustments from piling up: a brightness of 0.1 followed by 0.2
    // ends as 0.2, not 0.3. It has to happen before ApplyAdjust queues the new ones.
    SV_CancelSnapshotLinks(snapshot);
    return 1;
}

// Angles wrap as a 20-bit fraction of a turn.
static float WrapHue(float degrees) {
    // The factor is 2^20 / 360, so a full turn is 1048576 steps and the mask keeps the part within
    // one turn. 450 degrees is 1310720 steps, masked to 262144, which is 90 degrees again.
    // Negative angles wrap the same way: -90 becomes 270.
    float turns = ClampFloat(degrees, -1e6f, 1e6f) * 2912.7112f;
    return (float)(((int32_t)turns) & 0xFFFFF) * 0.00034332275f;
}

// The tile driver of a link that only makes a layer's tiles exist.
static void EmptyTile(sv_tile_job_t *, void *) {}

static void Cmd_AdjustActive(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv) || adjust_active || SV_NoDocument()) {
        return;
    }
    const char *text = argc > 1 ? argv[1] : "Adjust";
    // A hidden temporary snapshot comes before the visible preview, so the preparation of the
    // background never shows up as a step. Without a selection it stays empty, because ApplyAdjust
    // then uses SV_LINK_BACKGROUND.
    snapshot_t *temp = SV_BeginChange(u"Adjust temp", nullptr, SV_CHANGE_TEMP | SV_CHANGE_HIDDEN);
    if (temp != nullptr && temp->selection != nullptr) {
        for (int32_t i = 0; i < temp->layerCount && i < SV_MAX_LAYERS; i++) {
            layer_t *layer = temp->layersById[temp->layerOrder[i]];
            if (layer != nullptr && (layer->flags & LAYER_BACKGROUND) && (layer->flags & LAYER_SELECTED)) {
                // Gives the background real tiles inside the selection: the
                // adjust links of a selected background create none.
                sv_link_t *link = SV_CreateLink(layer, 0, 0);
                if (link != nullptr) {
                    link->name = "adjustActive";
                    link->tile_kernel = EmptyTile;
                    SV_QueueLink(link);
                }
            }
        }
    }
    // The name comes as UTF-8, in the language of the run: widened byte by
    // byte, a name in any other script than Latin would read as garbage.
    char16_t wide[256];
    // A negative result means the name could not be converted, and the default takes its place.
    // The limit of 256 has to match the size of the buffer.
    if (Str_Utf8ToWide(wide, text, 256) < 0) {
        Str_Utf8ToWide(wide, "Adjust", 256);
    }
    SV_BeginChange(wide, nullptr, SV_CHANGE_PREVIEW);
    // Set after the preview has begun, so the mark lands on the preview itself. The transform and
    // the resize mark the snapshot before their first change instead.
    SetSnapFlag(sv.current_snapshot_id, SNAP_ADJUSTING);
    adjust_active = 1;
}

static void Cmd_AdjustValue(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Adjust value\n", "    %s <brightness> [exposure]\n");
        Print_Printf("EXAMPLES\n");
        Print_Printf("    %s 0 1, doesn't do anything (identity operator)\n", argv[0]);
        return;
    }
    // Arguments are checked before PrepareAdjust, here and in the other adjust commands, so a
    // mistyped line does not wipe the result of the previous one.
    if (argc < 2) {
        Print_Printf("Error: You must specify <brightness>\n");
        return;
    }
    if (!PrepareAdjust()) {
        return;
    }
    float p[2] = {ClampFloat(Str_ToFloat(argv[1]), -1.0f, 1.0f),
                  ClampFloat(Str_ToFloat(Arg(argc, argv, 2, "1")), 0.0f, 2.0f)};
    ApplyAdjust(ADJUST_VALUE, p, 2);
}

static void Cmd_AdjustColor(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Color balance, colorize and change hue/saturation\n",
                  "    %s <offset-1> <offset-2> [hue] [saturation] [brightness]\n");
        Print_Printf("EXAMPLES\n");
        Print_Printf("    %s 0 0 0 1 0, doesn't do anything (identity operator)\n", argv[0]);
        return;
    }
    if (argc < 3) {
        Print_Printf("Error: You must specify <offset-1> <offset-2>\n");
        return;
    }
    if (!PrepareAdjust()) {
        return;
    }
    // The order is that of the kernel: two colour offsets, hue, saturation, brightness.
    // Cmd_AdjustColorize fills the same five. The hue wraps instead of being cut, so 370 means 10.
    float p[5] = {ClampFloat(Str_ToFloat(argv[1]), -2.0f, 2.0f), ClampFloat(Str_ToFloat(argv[2]), -2.0f, 2.0f),
                  WrapHue(Str_ToFloat(Arg(argc, argv, 3, "0"))),
                  ClampFloat(Str_ToFloat(Arg(argc, argv, 4, "1")), 0.0f, 1.9999f),
                  ClampFloat(Str_ToFloat(Arg(argc, argv, 5, "0")), 0.0f, 1.9999f)};
    ApplyAdjust(ADJUST_COLOR, p, 5);
}

static void Cmd_AdjustAlpha(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Adjust alpha\n", "    %s <offset> [scale]\n");
        Print_Printf("EXAMPLES\n");
        Print_Printf("    %s 0 1, doesn't do anything (identity operator)\n", argv[0]);
        return;
    }
    if (argc < 2) {
        Print_Printf("Error: You must specify <offset>\n");
        return;
    }
    if (!PrepareAdjust()) {
        return;
    }
    float p[2] = {ClampFloat(Str_ToFloat(argv[1]), -1.0f, 1.0f),
                  ClampFloat(Str_ToFloat(Arg(argc, argv, 2, "1")), 0.0f, 2.0f)};
    ApplyAdjust(ADJUST_ALPHA, p, 2);
}

static void Cmd_AdjustColorize(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        Print_Printf("NAME\n");
        Print_Printf("    %s -- Change color (but keep value) for selected layers\n", argv[0]);
        Print_Printf("SYNOPSIS\n");
        // 176 is the degree sign in Latin-1, passed as a character to keep the source plain ASCII.
        Print_Printf("    %s <%c-hue> [saturation]\n", argv[0], 176);
        Print_Printf("DESCRIPTION\n");
        Print_Printf("    Default value for [saturation] is 0.3\n");
        return;
    }
    // An empty hue is refused as if it were missing, since unlike the saturation it has no
    // default.
    if (argc < 2 || argv[1][0] == 0) {
        Print_Printf("Error: You must enter a <%c-hue>\n", 176);
        return;
    }
    if (!PrepareAdjust()) {
        return;
    }
    float hue = WrapHue(Str_ToFloat(argv[1]));
    float saturation = ClampFloat(Str_ToFloat(Arg(argc, argv, 2, "0.3")), 0.0f, 1.9999f);
    float rgb[3];
    Color_HslToRgb(rgb, hue, saturation, 0.5f);
    float r = rgb[0], g = rgb[1], b = rgb[2];
    // Turns the colour into its two chroma offsets, blue and red difference. Hue 0 with saturation
    // 0.3 is about 0.65 0.35 0.35 in RGB, which gives about -0.05 and 0.15. Each set of factors
    // sums to 0, so a grey gives no offset. The saturation passed on is 0, not the neutral 1: the
    // old colours go and the offsets alone tint the layer.
    float p[5] = {ClampFloat(0.5f * b - 0.331264f * g - 0.168736f * r, -2.0f, 2.0f),
                  ClampFloat(0.5f * r - 0.418688f * g - 0.081312f * b, -2.0f, 2.0f), 0.0f, 0.0f, 0.0f};
    ApplyAdjust(ADJUST_COLOR, p, 5);
}

static void Cmd_AdjustCommit(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv) || !adjust_active) {
        return;
    }
    // Without its preview flag the adjusted snapshot becomes an ordinary history step. The hidden
    // one made by ".adjustActive" has done its work and is retired with the other temporary
    // snapshots.
    SV_ClearPreviewFlags();
    SV_ClearAdjustingFlags();
    SV_ZombifyTempSnapshots();
    adjust_active = 0;
}

static void Cmd_AdjustRollback(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv) || !adjust_active) {
        return;
    }
    SV_ClearPreviewFlags();
    SV_ClearAdjustingFlags();
    // The flags are cleared first, then the undo steps back from the adjusted snapshot. Its links
    // are cancelled before it is deleted, so no work remains queued for a snapshot that is gone. A
    // next of 0 means that nothing follows.
    SV_Undo();
    SV_CancelLinksAfterCurrent();
    int32_t next = sv.toc[sv.current_snapshot_id].next;
    if (next != 0) {
        SV_DeleteSnapshotsAfter(next);
    }
    SV_ZombifyTempSnapshots();
    adjust_active = 0;
}

// The kernels that make their own history step.
static void RunOwnStep(int argc, char **argv, const char *description, const char16_t *text, int32_t kernel) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], description, "    %s\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    // Refused before SV_BeginChange, so that a refusal leaves no empty step in the history.
    if (kernel == ADJUST_DESATURATE && SV_NoLayerSelected()) {
        return;
    }
    // The new snapshot becomes the current one, which is where ApplyAdjust queues its links. These
    // kernels take no parameters.
    if (SV_BeginChange(text, nullptr, 0) == nullptr) {
        return;
    }
    ApplyAdjust(kernel, nullptr, 0);
}

static void Cmd_ValueToAlphaInverted(int argc, char **argv) {
    RunOwnStep(argc, argv, "    %s -- Copy inverted value to alpha channel\n", textSnapshotValueToAlphaInverted,
               ADJUST_INVERTED_VALUE_TO_ALPHA);
}

static void Cmd_ValueToAlpha(int argc, char **argv) {
    RunOwnStep(argc, argv, "    %s -- Copy value to alpha channel\n", textSnapshotValueToAlpha, ADJUST_VALUE_TO_ALPHA);
}

static void Cmd_Desaturate(int argc, char **argv) {
    RunOwnStep(argc, argv, "    %s -- Convert selected area to monochrome\n", textSnapshotDesaturate, ADJUST_DESATURATE);
}

const cmd_def_t sv_adjust_commands[] = {
    {".adjustActive", Cmd_AdjustActive},
    {".adjustValue", Cmd_AdjustValue},
    {".adjustColor", Cmd_AdjustColor},
    {".adjustAlpha", Cmd_AdjustAlpha},
    {".adjustColorize", Cmd_AdjustColorize},
    {".adjustRollback", Cmd_AdjustRollback},
    {".adjustCommit", Cmd_AdjustCommit},
    {"valueToAlphaInverted", Cmd_ValueToAlphaInverted},
    {"valueToAlpha", Cmd_ValueToAlpha},
    {"desaturate", Cmd_Desaturate},
    {nullptr, nullptr},
};

// ---------------------------------------------------------------------------
// Canvas resize

#define RESIZE_LIMIT 100000
// Separate from the limit on the edges: two edges within their limits could still lie 200000
// apart, four times what a canvas may measure.
#define RESIZE_MAX_SIZE 50000

// Set by ".resizeInit" and cleared by commit or rollback. ".resizeDelta" does not test it and
// edits the current snapshot, so init has to run first to make a new one.
static int32_t resize_active;

int SV_IsResizeActive(void) { return resize_active; }

static void Cmd_ResizeInit(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv) || resize_active || SV_NoDocument()) {
        return;
    }
    // Marks the snapshot that a rollback returns to, which is current only until SV_BeginChange
    // below.
    SetSnapFlag(sv.current_snapshot_id, SNAP_ADJUSTING);
    resize_active = 1;
    snapshot_t *snapshot = SV_BeginChange(textSnapshotResizeCanvas, nullptr, 0);
    // An infinite canvas has no edges to drag, so it is given a frame to start from.
    if (snapshot != nullptr && !snapshot->frameSet) {
        SV_EnsureFrameRect(snapshot);
    }
}

// Begin and end of a drag need no work, but the names have to exist because the interface and
// Cmd_Resize send them.
static void Cmd_ResizeNothing(int, char **) {}

static int32_t ClampInt(int32_t value, int32_t lo, int32_t hi) { return value < lo ? lo : (value > hi ? hi : value); }

static void Cmd_ResizeDelta(int argc, char **argv) {
    // Four edges or nothing: a partial frame would collapse to a line.
    if (Cmd_IsHelpRequested(argc, argv) || argc < 5 || SV_NoDocument()) {
        return;
    }
    snapshot_t *snapshot = sv_current_snapshot;
    SV_MarkDirty(&snapshot->header);
    SV_EnsureFrameRect(snapshot);
    // The edges before this delta tell a move from a resize, and show which edge was dragged. They
    // are read after SV_EnsureFrameRect, so they exist even on an infinite canvas.
    int32_t x0 = snapshot->frameMins[0], y0 = snapshot->frameMins[1];
    int32_t x1 = snapshot->frameMaxs[0], y1 = snapshot->frameMaxs[1];
    // A first, wide cut to 400000 either way keeps the sums and differences below far from
    // overflow. It is wider than the real limit on purpose: cutting there at once would change the
    // size of a moved frame and hide that it was a move.
    int32_t l = ClampInt(ToInt(argv[1]), -4 * RESIZE_LIMIT, 4 * RESIZE_LIMIT);
    int32_t t = ClampInt(ToInt(argv[2]), -4 * RESIZE_LIMIT, 4 * RESIZE_LIMIT);
    int32_t r = ClampInt(ToInt(argv[3]), -4 * RESIZE_LIMIT, 4 * RESIZE_LIMIT);
    int32_t b = ClampInt(ToInt(argv[4]), -4 * RESIZE_LIMIT, 4 * RESIZE_LIMIT);
    // Same width and height as before means the frame was moved. What one edge overshoots is given
    // to the opposite one: a frame dragged to -100500 and -99500 becomes -100000 and -99000, still
    // 1000 wide.
    if (r - l == x1 - x0 && b - t == y1 - y0) {
        // A move: keep the whole frame inside the limits.
        if (l < -RESIZE_LIMIT) {
            r += -RESIZE_LIMIT - l;
            l = -RESIZE_LIMIT;
        }
        if (r > RESIZE_LIMIT) {
            l -= r - RESIZE_LIMIT;
            r = RESIZE_LIMIT;
        }
        if (t < -RESIZE_LIMIT) {
            b += -RESIZE_LIMIT - t;
            t = -RESIZE_LIMIT;
        }
        if (b > RESIZE_LIMIT) {
            t -= b - RESIZE_LIMIT;
            b = RESIZE_LIMIT;
        }
    }
    // Too wide: the edge that moved gives way.
    if (r - l > RESIZE_MAX_SIZE) {
        if (r == x1) {
            l = x1 - RESIZE_MAX_SIZE;
        } else {
            r = l + RESIZE_MAX_SIZE;
        }
    }
    if (b - t > RESIZE_MAX_SIZE) {
        if (b == y1) {
            t = y1 - RESIZE_MAX_SIZE;
        } else {
            b = t + RESIZE_MAX_SIZE;
        }
    }
    // Moves already fit by now; this cuts the edges of a real resize. It comes after the size
    // limit, which may itself have shifted an edge.
    snapshot->frameMins[0] = ClampInt(l, -RESIZE_LIMIT, RESIZE_LIMIT);
    snapshot->frameMins[1] = ClampInt(t, -RESIZE_LIMIT, RESIZE_LIMIT);
    snapshot->frameMaxs[0] = ClampInt(r, -RESIZE_LIMIT, RESIZE_LIMIT);
    snapshot->frameMaxs[1] = ClampInt(b, -RESIZE_LIMIT, RESIZE_LIMIT);
    SV_ClampFrameRect(snapshot);
}

static void Cmd_ResizeCommit(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv) || !resize_active) {
        return;
    }
    // The snapshot from ".resizeInit" already holds the final frame and simply stays as the
    // history step, so only the marks are removed.
    resize_active = 0;
    SV_ClearAdjustingFlags();
}

static void Cmd_ResizeRollback(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv) || !resize_active) {
        return;
    }
    resize_active = 0;
    SV_ClearAdjustingFlags();
    // Goes back to the snapshot from before ".resizeInit". The resized one now follows the current
    // snapshot; its links are cancelled before it and anything after it are deleted.
    SV_Undo();
    int32_t next = sv.toc[sv.current_snapshot_id].next;
    if (next != 0) {
        SV_CancelLinksAfterCurrent();
        SV_DeleteSnapshotsAfter(next);
    }
}

static void Cmd_Resize(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Set canvas frame rectangle\n", "    %s [<left> <top> <right> <bottom>]\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    // Without arguments the command only reports the frame, in the order in which it accepts the
    // edges.
    if (argc < 2) {
        const snapshot_t *snapshot = sv_current_snapshot;
        if (!snapshot->frameSet) {
            Print_Printf("infinite\n");
        } else {
            Print_Printf("%i %i %i %i\n", snapshot->frameMins[0], snapshot->frameMins[1], snapshot->frameMaxs[0],
                         snapshot->frameMaxs[1]);
        }
        return;
    }
    // Only the four numbers, never the typed text, reach the command line.
    int32_t edges[4] = {0, 0, 0, 0};
    // Edges that were not typed stay 0, so ".resizeDelta" receives the four numbers it insists on.
    for (int i = 0; i < 4 && i + 1 < argc; i++) {
        edges[i] = ClampInt(ToInt(argv[i + 1]), -4 * RESIZE_LIMIT, 4 * RESIZE_LIMIT);
    }
    // Sends the same lines as the interface, so typed and dragged resizes share their limits and
    // end as one history step. If a resize is already in progress, ".resizeInit" does nothing, and
    // the new edges go into that resize, which the commit then ends.
    Cmd_ExecuteFormat(".resizeInit");
    Cmd_ExecuteFormat(".resizeBegin");
    Cmd_ExecuteFormat(".resizeDelta %i %i %i %i", edges[0], edges[1], edges[2], edges[3]);
    Cmd_ExecuteFormat(".resizeEnd");
    Cmd_ExecuteFormat(".resizeCommit");
}

const cmd_def_t sv_resize_commands[] = {
    {".resizeInit", Cmd_ResizeInit},
    {".resizeBegin", Cmd_ResizeNothing},
    {".resizeDelta", Cmd_ResizeDelta},
    {".resizeEnd", Cmd_ResizeNothing},
    {".resizeCommit", Cmd_ResizeCommit},
    {".resizeRollback", Cmd_ResizeRollback},
    {"resize", Cmd_Resize},
    {nullptr, nullptr},
};

// Only forgets the operations; no snapshot or flag is touched. Ids and flags left from an earlier
// document mean nothing in a new one, and a stale active flag would make the next init return
// without doing anything.
static void ResetCommandState(void) {
    memset(&transform, 0, sizeof(transform));
    adjust_active = 0;
    resize_active = 0;
}
