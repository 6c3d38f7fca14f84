// Developer commands of the engine (tree, table-of-contents and session
// listings, the detail levels, the ".temp" and ".hide" prefixes) and the
// edit operations that the interface also runs as commands.
#include "server/sv_database.h"
#include "server/sv_local.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "server/sv_select_all.h"
#include "server/sv_stroke.h"
#include "server/storage/x9_compress.h"
#include "utilities/color.h"
#include "utilities/hash.h"
#include "utilities/mem_heap.h"
#include "utilities/mem_temp.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"

// The notices of the edit operations, which the interface runs for the user.
const char16_t *textErrorCantEditLockedLayer = u"You can't edit a locked layer";
const char16_t *textNeedsFrameOrSelection =
    u"This operation can only be done on a framed canvas or an active selection";
const char16_t *textFillNeedsSelection = u"Please select an area before you fill";
const char16_t *textFillCantFillInvertedSelection = u"You can't fill the invert of a selection";
const char16_t *textClearCantClearAlphaLocked = u"You can't clear a alpha locked layer";

// The range test comes before the table read, so an id from a damaged document never indexes
// outside sv.toc. Id 0 is refused as well, because a child slot holding 0 means there is no child.
static int IsNode(int32_t id) { return id > 0 && id < sv.toc_count && sv.toc[id].type == BLOB_NODE; }

// ---------------------------------------------------------------------------

// Depth first, parent before its children in child order. Trees come from
// documents: the walk is bounded by the tree's depth limit.
static int32_t ListNodes(int32_t id, int32_t depth) {
    // The root is at depth 0 and nodes at SV_MAX_DEPTH itself are still listed. An id that is not
    // a node adds 0 to the count and prints nothing, so a bad child ends only its own branch.
    if (!IsNode(id) || depth > SV_MAX_DEPTH) {
        return 0;
    }
    Print_Printf("    %i\n", id);
    int32_t count = 1;
    for (int i = 0; i < 4; i++) {
        if (sv.toc[id].children[i] != 0) {
            count += ListNodes(sv.toc[id].children[i], depth + 1);
        }
    }
    return count;
}

static void Cmd_NodeList(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- List currently selected layer nodes\n", "    %s\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    // With several layers selected, only the first one is listed.
    const layer_t *layer = SV_GetFirstSelectedLayer(sv_current_snapshot);
    if (layer == nullptr) {
        Print_Printf("Error: No layer selected\n");
        return;
    }
    int32_t count = ListNodes(layer->root, 0);
    Print_Printf("%i nodes in layer '%ls'\n", count, layer->wname);
}

static void Cmd_BlobList(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Print a list of all blobs (table of content)\n", "    %s\n");
        Print_Printf("OPTIONS\n");
        Print_Printf("    --only-req, show only requested blobs\n");
        Print_Printf("    --summary, only print summary\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    // Options may come in any order and unknown words are ignored. "Y" is an ordinary argument:
    // the command does not wait for an answer but has to be run again with it.
    int only_requested = 0, summary = 0, confirmed = 0;
    for (int i = 1; i < argc; i++) {
        // The help has always called the first option "--only-req".
        if (strcasecmp(argv[i], "--only-raw") == 0 || strcasecmp(argv[i], "--only-req") == 0) {
            only_requested = 1;
        } else if (strcasecmp(argv[i], "--summary") == 0) {
            summary = 1;
        } else if (strcasecmp(argv[i], "Y") == 0) {
            confirmed = 1;
        }
    }
    // Counts the entries in use, since toc_count also covers empty ones. With 10000 in use the
    // list prints at once, with 10001 it asks first. The requested-only option does not lift the
    // question, because the count is taken before filtering.
    int32_t used = 0;
    for (int32_t id = 0; id < sv.toc_count; id++) {
        used += sv.toc[id].type != BLOB_NULL;
    }
    if (used > 10000 && !confirmed && !summary) {
        Print_Printf("Table of content is very big. Confirm you want to list it by Y (or use --summary)\n");
        return;
    }
    if (!summary) {
        Print_Printf("----FLAGS  TYPE  REFCOUNT   ID\n");
    }
    // Marks stay in the table between commands, so the old ones go first. Otherwise entries that
    // an earlier walk reached would still count as referenced.
    for (int32_t id = 0; id < sv.toc_count; id++) {
        sv.toc[id].flags &= ~TOC_MARKED;
    }
    const snapshot_t *current = sv_current_snapshot;
    // Marks what the current snapshot reaches, for the C column and the last number of the
    // summary. Slot 0 of layersById is not looked at.
    for (int i = 1; i < 256; i++) {
        if (current->layersById[i] != nullptr) {
            SV_MarkNodeTree(current->layersById[i]->root);
        }
    }
    // The snapshot's own entry belongs to no layer tree, so the walk above does not reach it.
    sv.toc[sv.current_snapshot_id].flags |= TOC_MARKED;

    // Indexed by the entry's type, so the order must follow the BLOB_ constants. A type outside
    // the range up to BLOB_PIC prints as "?" and does not index the array.
    static const char *const type_names[] = {"NULL", "HEAD", "SNAP", "NODE", "PIC"};
    int32_t rows = 0, stubs = 0, blobs = 0, mapped = 0, referenced = 0;
    for (int32_t id = 0; id < sv.toc_count; id++) {
        const toc_entry_t *entry = &sv.toc[id];
        if (entry->type == BLOB_NULL) {
            continue;
        }
        int requested = SV_IsRequested(id);
        if (only_requested && !requested) {
            continue;
        }
        rows++;
        // A computed node counts as a stub and stays out of the mapped percentage. With 10 rows, 4
        // of them stubs and 3 of the other 6 loaded, the summary says 50.0% mapped.
        if (entry->type == BLOB_NODE && entry->n_state == N_STATE_COMPUTED) {
            stubs++;
        } else {
            blobs++;
            mapped += entry->loaded != nullptr;
        }
        int marked = (entry->flags & TOC_MARKED) != 0;
        // Counted after the filter, so with the requested-only option the total covers the rows
        // shown and not the whole snapshot.
        referenced += marked;
        if (!summary) {
            Print_Printf("    %s%s%s %4s%7i%8i\n", entry->loaded != nullptr ? "M " : "  ", requested ? "R " : "  ",
                         marked ? "C " : "  ",
                         entry->type >= 0 && entry->type <= BLOB_PIC ? type_names[entry->type] : "?",
                         entry->refcount, id);
        }
    }
    Print_Printf("%i rows, %i stubs, %i blobs, %i mapped (%.1f%%), %i rows referenced\n", rows, stubs, blobs, mapped,
                 blobs > 0 ? mapped * 100.0 / blobs : 0.0, referenced);
}

static void Cmd_BlobEcho(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Print the content of a specific blob to console\n", "    %s <toc-id>\n");
        return;
    }
    if (argc < 2) {
        Print_Printf("Error: You must specify <toc-id>\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    // Written as a negated comparison so that a NaN is refused along with negative numbers. The
    // range is tested on the float because converting an out of range value to an integer is
    // undefined. A fraction is cut off: 12.7 means blob 12.
    float number = Str_ToFloat(argv[1]);
    if (!(number >= 0.0f) || number >= (float)sv.toc_count) {
        Print_Printf("Error: <toc-id> is out of range\n");
        return;
    }
    int32_t id = (int32_t)number;
    if (sv.toc[id].type == BLOB_NULL) {
        Print_Printf("Error: There is no blob with id %i\n", id);
        return;
    }
    // Only these two types are turned into text here; nodes and pictures are refused before
    // anything is requested or loaded.
    if (sv.toc[id].type != BLOB_HEAD && sv.toc[id].type != BLOB_SNAP) {
        Print_Printf("Error: Blob %i is a binary blob and can not echo\n", id);
        return;
    }
    // Blocks the command until the blob is loaded. A request is sent only while none is
    // outstanding, so the loop does not pile up duplicates. Each turn flushes the packet and
    // parses what has arrived, and a zero from SV_ParseLoop gives up without output.
    while (sv.toc[id].loaded == nullptr) {
        if (!SV_IsRequested(id)) {
            SV_SendRequest(id, SV_REQ_MISC);
        }
        SV_FlushPacket();
        if (!SV_ParseLoop(0, 0)) {
            return;
        }
        if (sv.toc[id].loaded == nullptr) {
            // One million nanoseconds, so the wait polls about once per millisecond and does not
            // keep a core busy.
            struct timespec pause = {0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    // The text grows in the engine heap and stays there until the end of the command, where it is
    // freed under heap_lock.
    msg_t text;
    Msg_Init(&text, sv.heap);
    uint32_t start = Std_Milliseconds();
    // The writers have no entry for BLOB_NULL, hence the index one below the type; the checks
    // above have ruled that type out. The writer returns the type that the compressor is given for
    // both the bound and the packing.
    int type = sv_blob_writers[sv.toc[id].type - 1](&text, sv.toc[id].loaded);
    uint32_t serialized = Std_Milliseconds();
    int32_t length = text.length;
    int32_t bound = X9_CompressBound(length, type);
    // At least one byte is asked for, even when the bound is zero or negative.
    void *compressed = Temp_Alloc(__FILE__, __LINE__, bound > 0 ? bound : 1);
    int32_t packed = X9_Compress(compressed, text.data, length, type);
    uint32_t compressed_at = Std_Milliseconds();
    uint8_t digest[20];
    // The digest is taken only to time it and is not printed. A negative result of the compressor
    // counts as no bytes, since cast to size_t it would become a huge length.
    SHA1_Hash(digest, compressed, packed > 0 ? (size_t)packed : 0);
    uint32_t hashed = Std_Milliseconds();
    locked_Free(__FILE__, __LINE__, compressed);

    // The text ends with its zero byte, which is not printed.
    int32_t characters = length > 0 && (char)text.data[length - 1] == 0 ? length - 1 : length;
    // The copy gets a zero byte of its own, so printing and line counting work whether or not the
    // writer ended its text with one.
    char *copy = (char *)Temp_Alloc(__FILE__, __LINE__, characters + 1);
    memcpy(copy, text.data, (size_t)characters);
    copy[characters] = 0;
    Print_Printf("%s", copy);
    Print_Printf("--- EOF -------------------------------\n");
    Print_Printf("             Lines: %i\n", Str_CountLines(copy));
    Print_Printf("        Characters: %i\n", characters);
    // The percentage is relative to the printed characters: 250 packed bytes for 1000 characters
    // show as 25.0%. Empty text shows 0.0 and avoids a division by zero.
    Print_Printf("        Compressed: %i bytes (%.1f%%)\n", packed,
                 characters > 0 ? packed * 100.0 / characters : 0.0);
    // The time stamps are unsigned, so a difference stays right even if the millisecond counter
    // wraps between two of them.
    Print_Printf("    Serialize-Time: %i ms\n", (int32_t)(serialized - start));
    Print_Printf("  Compression-Time: %i ms\n", (int32_t)(compressed_at - serialized));
    Print_Printf("     Checksum-Time: %i ms\n", (int32_t)(hashed - compressed_at));
    locked_Free(__FILE__, __LINE__, copy);
    if (text.data != nullptr) {
        Spin_Lock(&heap_lock);
        Free(text.data);
        Spin_Unlock(&heap_lock);
    }
}

static void Cmd_Session(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- List all database calls for current session\n", "    %s\n");
        return;
    }
    int32_t count = sv.session_count;
    int32_t first = sv.session_start;
    int32_t commits = 0, deletes = 0, writes = 0, reads = 0, cached = 0;
    // The byte sums are doubles because the sizes of a long session can add up to more than a
    // 32-bit integer holds.
    double write_bytes = 0, read_bytes = 0, cached_bytes = 0;
    for (int32_t i = 0; i < count; i++) {
        const sv_session_entry_t *entry = &sv.session[i];
        char seconds[32];
        // Entry times are in milliseconds and shown in seconds from the session's start: 2500 ms
        // after it prints as 2.500.
        snprintf(seconds, sizeof(seconds), "%.3f", (entry->time - first) / 1000.0);
        // Commits print as a divider line, without the id and size of the other operations.
        if (strcmp(entry->name, "COMMIT") == 0) {
            Print_Printf("    %-9s  %-8s -----------------------------------", seconds, entry->name);
            commits++;
        } else {
            // The top bit of the id flags a cached read, which makes the id negative; the mask
            // removes it for printing. The stored value 0x80000007 prints as id 7 and then gets
            // the CACHED note.
            Print_Printf("    %-9s  %-8s %-8s id:%-6i  size:%-7i", seconds, entry->name, entry->detail,
                         entry->id & 0x7FFFFFFF, entry->size);
        }
        if (entry->id < 0) {
            Print_Printf("  CACHED");
        }
        Print_Printf("\n");
        if (strcmp(entry->name, "DELETE") == 0) {
            deletes++;
        } else if (strcmp(entry->name, "WRITE") == 0) {
            writes++;
            write_bytes += entry->size;
        } else if (strcmp(entry->name, "READ") == 0) {
            // Cached reads have a count and a sum of their own, so the plain read figures leave
            // them out.
            if (entry->id < 0) {
                cached++;
                cached_bytes += entry->size;
            } else {
                reads++;
                read_bytes += entry->size;
            }
        }
    }
    // The span runs from the first kept entry to the last and is at least 1 ms, which keeps the
    // division below from hitting zero. A session with a single entry therefore reports 1000.000
    // operations per second.
    int32_t span = count > 0 ? sv.session[count - 1].time - sv.session[0].time : 0;
    if (span <= 0) {
        span = 1;
    }
    // The list and all totals cover only the kept entries; what was dropped appears in this number
    // alone.
    if (sv.session_dropped > 0) {
        Print_Printf("(%i earlier operations are not kept)\n", sv.session_dropped);
    }
    Print_Printf("%i database operation with an average of %.3f per second\n", count, count / (span / 1000.0));
    Print_Printf("  %6i Cached Reads (%.2f MB)\n", cached, cached_bytes / 1024000.0);
    Print_Printf("  %6i Reads (%.2f MB)\n", reads, read_bytes / 1024000.0);
    Print_Printf("  %6i Writes (%.2f MB)\n", writes, write_bytes / 1024000.0);
    Print_Printf("  %6i Deletes\n", deletes);
    Print_Printf("  %6i Commits\n", commits);
}

static void Cmd_WorkMip(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- A trade-off between latency and resolution\n", "    %s\n");
        return;
    }
    if (argc < 2) {
        Print_Printf("%i\n", sv.work_detail[0]);
        return;
    }
    float value = Str_ToFloat(argv[1]);
    // Clamped to 0 to 1000000 before the conversion, so the cast is always in range. A NaN fails
    // the first comparison and gives 0, and a fraction is cut off: 2.9 becomes 2.
    sv.work_detail[0] = value >= 0.0f ? (value < 1e6f ? (int32_t)value : 1000000) : 0;
}

static void Cmd_PicMip(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- A debug tool used to view the different mip-levels\n",
                  "    %s [value, '++' or '--']\n");
        return;
    }
    if (argc < 2) {
        Print_Printf("%i\n", sv.picture_detail[0]);
        return;
    }
    // Steps start from the present level and the clamp at the end holds them within 0 to 6, so
    // "++" at 6 and "--" at 0 change nothing.
    int32_t value = sv.picture_detail[0];
    if (strcmp(argv[1], "++") == 0) {
        value++;
    } else if (strcmp(argv[1], "--") == 0) {
        value--;
    } else {
        float number = Str_ToFloat(argv[1]);
        // Limited here already, although the result is clamped again below, because the cast needs
        // a float within integer range. A NaN gives 0.
        value = number >= 0.0f ? (number < 6.0f ? (int32_t)number : 6) : 0;
    }
    sv.picture_detail[0] = value < 0 ? 0 : (value > 6 ? 6 : value);
}

static void Cmd_Temp(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Mark the following snapshot as a temporary snapshot\n",
                  "    %s <command> [arguments]\n");
        return;
    }
    // The two prefix commands differ only in the flag whose address they hand on: force_temp here,
    // force_hide in Cmd_Hide.
    SV_RunPrefixed(argc, argv, &sv.force_temp);
}

static void Cmd_Hide(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Mark the following snapshot as a hidden\n", "    %s <command> [arguments]\n");
        return;
    }
    SV_RunPrefixed(argc, argv, &sv.force_hide);
}

// ---------------------------------------------------------------------------
// Edit operations

static int IsPixelLocked(void) {
    // Looks at the first selected layer only. With no layer selected the answer is no, so the
    // callers go on and have to cope with a missing layer themselves.
    const layer_t *layer = SV_GetFirstSelectedLayer(sv_current_snapshot);
    return layer != nullptr && (layer->flags & LAYER_PIXEL_LOCK);
}

static int32_t ToCoordinate(const char *text) {
    float value = Str_ToFloat(text);
    if (!(value >= (float)CANVAS_ORIGIN)) {
        return CANVAS_ORIGIN;
    }
    return value < (float)(CANVAS_ORIGIN + CANVAS_EXTENT - 1) ? (int32_t)floorf(value)
                                                               : CANVAS_ORIGIN + CANVAS_EXTENT - 1;
}

static void Cmd_SetPixel(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Set a pixel with current color\n", "    %s <x> <y>\n");
        return;
    }
    // Both coordinates are needed; a missing one would paint somewhere else.
    if (argc < 3 || SV_NoDocument()) {
        return;
    }
    if (IsPixelLocked()) {
        SV_ShowMessage(u"%ls", textErrorCantEditLockedLayer);
        return;
    }
    int32_t x = ToCoordinate(argv[1]);
    int32_t y = ToCoordinate(argv[2]);
    // The flag is up only for this one change and is taken down again after the pixel, so the
    // command does not leave the pencil active.
    sv_tool_state.pencil_active = 1;
    SV_BeginChange(textSnapshotPixelTool, nullptr, 0);
    // The stored pencil position is the target itself, so SV_PencilTo has no distance to cover
    // from wherever the pencil was last.
    sv_tool_state.pencil_y = y;
    sv_tool_state.pencil_x = x;
    SV_PencilTo(x, y);
    sv_tool_state.pencil_active = 0;
}

// Returns 0 for a negative number or a NaN, which the caller treats like a size that was not
// given. The upper limit also keeps the cast in range.
static int32_t ToSize(const char *text) {
    float value = Str_ToFloat(text);
    if (!(value >= 0.0f)) {
        return 0;
    }
    return value < (float)CANVAS_EXTENT ? (int32_t)value : CANVAS_EXTENT;
}

static void Cmd_DrawJuliaSet(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Render a Julia-set to new a layer\n", "    %s [xsize] [ysize]\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    snapshot_t *snapshot = sv_current_snapshot;
    // Tested before the change begins, so a refused command leaves no change behind.
    if (snapshot->layerCount >= SV_USER_LAYER_LIMIT) {
        Print_ErrorWide(textTooManyLayers, SV_USER_LAYER_LIMIT);
        return;
    }
    int32_t width = argc > 1 ? ToSize(argv[1]) : 0;
    int32_t height = argc > 2 ? ToSize(argv[2]) : 0;
    // Each side falls back separately. "drawJuliaSet 800" gives 800 by 480 with a 640 by 480
    // frame, but 800 by 800 without one, because the height then follows the width.
    if (snapshot->frameSet) {
        width = width != 0 ? width : snapshot->frameMaxs[0] - snapshot->frameMins[0];
        height = height != 0 ? height : snapshot->frameMaxs[1] - snapshot->frameMins[1];
    } else {
        width = width != 0 ? width : 1200;
        height = height != 0 ? height : width;
    }
    // A frame without extent would leave a side at 0, so each side is at least one pixel.
    width = width < 1 ? 1 : width;
    height = height < 1 ? 1 : height;
    // From here on the snapshot that SV_BeginChange returns is used, not the one the checks above
    // looked at.
    snapshot = SV_BeginChange(textSnapshotJuliaSet, nullptr, 0);
    layer_t *layer = snapshot != nullptr ? SV_CreateLayer(snapshot, 0, u"Julia Set", 0) : nullptr;
    ASSERT(layer != nullptr);
    if (layer == nullptr) {
        return;
    }
    // The picture's corner is the current view position.
    float x = sv.view_position[0], y = sv.view_position[1];
    float parameters[4] = {x, y, (float)width, (float)height};
    sv_link_t *link = SV_CreateLink(layer, 0, SV_LINK_NO_SELECTION);
    if (link == nullptr) {
        return;
    }
    link->name = "drawJuliaSet";
    link->row_kernel = SV_KernelJulia;
    memcpy(link->parameters, parameters, sizeof(parameters));
    // The bounds are whole pixels, while the kernel's parameters keep the fraction. With x at 10.5
    // and a width of 1200 the rectangle runs from 10 to 1210.
    int32_t rect[4] = {(int32_t)floorf(x), (int32_t)floorf(y), (int32_t)floorf(x + (float)width),
                       (int32_t)floorf(y + (float)height)};
    // The bounds have to be cut before the link is queued.
    SV_CutLinkBounds(link, rect);
    SV_QueueLink(link);
}

static void Cmd_EditPaint(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Fill current selection with current color and opacity\n", "    %s\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot->selection == nullptr) {
        SV_ShowMessage(u"%ls", textFillNeedsSelection);
        return;
    }
    // Bit 0 of selectionFlags means the selection is inverted. Its outside has no edge of its own,
    // so filling it is allowed only when a frame is set.
    if ((snapshot->selectionFlags & 1) && !snapshot->frameSet) {
        SV_ShowMessage(u"%ls", textFillCantFillInvertedSelection);
        return;
    }
    if (IsPixelLocked()) {
        SV_ShowMessage(u"%ls", textErrorCantEditLockedLayer);
        return;
    }
    snapshot = SV_BeginChange(textSnapshotFill, nullptr, 0);
    if (snapshot == nullptr) {
        return;
    }
    // Runs before the layer is looked up, so that the lookup below can find a layer made here.
    SV_EnsureLayer(snapshot, 0);
    // The color enters the history only after all refusals are past and the change has begun.
    Color_HistoryPush();
    layer_t *layer = SV_GetFirstSelectedLayer(snapshot);
    if (layer != nullptr) {
        SV_FillLayerColor(layer);
    }
}

static void Cmd_EditErase(int argc, char **argv) {
    if (Cmd_IsHelpRequested(argc, argv)) {
        SV_PrintCommandHelp(argv[0], "    %s -- Erase current selection with current opacity\n", "    %s\n");
        return;
    }
    if (SV_NoDocument()) {
        return;
    }
    snapshot_t *snapshot = sv_current_snapshot;
    // Unlike the fill, a frame alone is enough here, and the selection may be missing.
    if (snapshot->selection == nullptr && !snapshot->frameSet) {
        Print_ErrorWide(textNeedsFrameOrSelection);
        return;
    }
    if (IsPixelLocked()) {
        SV_ShowMessage(u"%ls", textErrorCantEditLockedLayer);
        return;
    }
    // Erasing lowers alpha, which is exactly what this lock protects, so the command is refused
    // before a change begins.
    if (SV_SelectedLayerFlags(3) & LAYER_ALPHA_LOCK) {
        SV_ShowMessage(u"%ls", textClearCantClearAlphaLocked);
        return;
    }
    snapshot = SV_BeginChange(textSnapshotClearPixels, nullptr, 0);
    layer_t *layer = snapshot != nullptr ? SV_GetFirstSelectedLayer(snapshot) : nullptr;
    if (layer == nullptr) {
        return;
    }
    float opacity = sv_tool_input.fill_opacity;
    // Opacity becomes a fixed-point number in which 16384 is 1.0, so 0.5 gives 8192. Values
    // outside 0 to 1 are clamped and a NaN erases nothing. The limit also makes the result fit the
    // 16-bit value below.
    int32_t amount = !(opacity >= 0.0f) ? 0 : (opacity >= 1.0f ? 16384 : (int32_t)(opacity * 16384.0f));
    sv_link_t *link = SV_CreateLink(layer, 0, SV_LINK_NO_GROW | SV_LINK_NO_INVERTED_SELECTION);
    if (link == nullptr) {
        return;
    }
    link->name = "editErase";
    link->row_kernel = SV_KernelEraseToClear;
    int16_t value = (int16_t)amount;
    // The parameters are raw memory whose layout each kernel defines: one 16-bit number at the
    // start here, four floats for the Julia kernel. The size copied must match what the chosen
    // kernel reads.
    memcpy(link->parameters, &value, sizeof(value));
    SV_QueueLink(link);
}

// The pair of null pointers ends the table, so new commands go before it.
const cmd_def_t sv_debug_commands[] = {
    {"nodeList", Cmd_NodeList},
    {"blobList", Cmd_BlobList},
    {"blobEcho", Cmd_BlobEcho},
    {"session", Cmd_Session},
    {"workmip", Cmd_WorkMip},
    {"picmip", Cmd_PicMip},
    {".temp", Cmd_Temp},
    {".hide", Cmd_Hide},
    {"setPixel", Cmd_SetPixel},
    {"drawJuliaSet", Cmd_DrawJuliaSet},
    {"editPaint", Cmd_EditPaint},
    {"editErase", Cmd_EditErase},
    {nullptr, nullptr},
};
