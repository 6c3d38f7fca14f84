// A headless driver of the image engine for tests and benchmarks: creates or
// opens a document, runs engine frames and console command lines, and closes
// it again, without a window.
//
//   cvlengine new <file> [--width W] [--height H]
//   cvlengine open <file> [--digest] [--fsck]
//   cvlengine run <file> [--create]      command lines on standard input
//   cvlengine render <file> <out.png> [--view WxH] [--zoom Z] [--at X Y]
//
// Lines of "run": "frames N", "sync" (frames without save delay until the
// file holds everything), "mark" (prints MARK at once), "edit N" (N undoable layer edits), "undo", "loop"
// (edits and saves until the process is ended), "digest", "import <picture>"
// (a picture file as a new top layer, centred in the view), "view <x> <y>"
// (the view's centre on the canvas, where the next imports go), "export <x0> <y0>
// <x1> <y1> <file>" (the canvas rectangle as PNG, JPEG, TIFF, TGA or BMP, or a
// layered PSD by the extension, at its own size, 72 dpi), "stroke <preset>
// <x> <y> <pressure> ..." (one stroke on the selected layer with the preset
// of that index, 0 to 9, through the given canvas points, painted and saved
// before the next line), "select <name>" (the layer of that name alone, as
// a click on its row), "saveas <file>" (a copy under that name the work goes
// on in, as Save as makes it, reported as "SAVED AS <file>" once it holds
// everything); any other line goes to the console interpreter.
// Commits are reported as "SENT <n> <digest>" when the COMMIT leaves and
// "ACK <n>" when the storage thread confirms it. A document opened from a
// damaged file (kept as it is, taking nothing) is reported as "DAMAGED" in
// their place; "open --fsck" then still gives the check's verdict, "sync"
// fails while nothing was changed, and the first change moves the work to a
// file of its own in the recovery folder, where it is saved.
// "render" writes what a view of the given size, zoom (log2 of canvas pixels
// per screen pixel) and centre (by default the middle of the document's
// frame) shows, once every tile it needs is loaded.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "brush/br_brush.h"
#include "brush/br_init.h"
#include "brush/br_jobs.h"
#include "corvella/render/r_public.h"
#include "server/sv_file.h"
#include "server/sv_public.h"
#include "server/sv_sample.h"
#include "server/sv_stroke.h"
#include "server/storage/x9_conn_loop.h"
#include "server/storage/x9_daemon.h"
#include "sys/sys.h"
#include "utilities/blend.h"
#include "utilities/command.h"
#include "utilities/hash.h"
#include "utilities/im_info.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/os_job.h"
#include "utilities/mt_path.h"
#include "tools/cvlengine/cvl_render.h"

static int64_t acks_reported;
static int renderer_started;
static int32_t edit_counter;

static void Flush(void) {
    char *text = Print_TakeLastError();
    if (text != nullptr) {
        fputs(text, stderr);
        Mem_Free(text);
    }
    Spin_Lock(&print_lock);
    text = print_console_queue.data;
    print_console_queue.data = nullptr;
    print_console_queue.length = 0;
    print_console_queue.capacity = 0;
    Spin_Unlock(&print_lock);
    if (text != nullptr) {
        fputs(text, stderr);
        Mem_Free(text);
    }
}

// The document as the user sees it: every step of the history with its
// layers. Equal texts mean equal documents.
static void DocumentText(msg_t *out) {
    Msg_Printf(out, "current %i\n", sv_current_snapshot->header.id);
    int32_t count = SV_ListSteps(nullptr, 0);
    Spin_Lock(&heap_lock);
    int32_t *ids = (int32_t *)Malloc(SV_GetHeap(), __FILE__, __LINE__, (int64_t)(count > 0 ? count : 1) * 4);
    Spin_Unlock(&heap_lock);
    count = SV_ListSteps(ids, count);
    for (int32_t step = 0; step < count; step++) {
        int32_t id = ids[step];
        snapshot_t *s = SV_GetSnapshot(id);
        if (s == nullptr) {
            Msg_Printf(out, "snapshot %i missing\n", id);
            continue;
        }
        char text[256];
        Str_WideToUtf8(text, s->wtext, sizeof(text));
        Msg_Printf(out, "snapshot %i flags %i text %s layers %i\n", id, SV_GetStepFlags(id) & 0xF, text,
                   s->layerCount);
        for (int32_t i = 0; i < s->layerCount; i++) {
            const layer_t *l = s->layersById[s->layerOrder[i]];
            Str_WideToUtf8(text, l->wname, sizeof(text));
            Msg_Printf(out, "  layer %i %s flags %i blend %i opacity %.4f group %i\n", l->id, text, l->flags & 0x7F,
                       l->blend, l->opacity, l->group);
        }
    }
    Spin_Lock(&heap_lock);
    Free(ids);
    Spin_Unlock(&heap_lock);
}

static void Digest(char hex[33]) {
    msg_t text;
    Msg_Init(&text, SV_GetHeap());
    DocumentText(&text);
    uint64_t low, high;
    MD5_Hash(&low, &high, text.data, (size_t)text.length);
    uint8_t bytes[16];
    memcpy(bytes, &low, 8);
    memcpy(bytes + 8, &high, 8);
    for (int i = 0; i < 16; i++) {
        snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    }
    Spin_Lock(&heap_lock);
    Free(text.data);
    Spin_Unlock(&heap_lock);
}

// Walks a request packet; 1 when it carries a COMMIT.
static int CarriesCommit(const uint8_t *p, int32_t length) {
    msg_t m;
    memset(&m, 0, sizeof(m));
    m.data = const_cast<uint8_t *>(p);
    m.length = m.capacity = length;
    while (m.readpos < m.length) {
        int type = m.data[m.readpos++];
        switch (type) {
            case X9_MSG_COMMIT:
                return 1;
            case X9_MSG_READ:
                m.readpos += 8;
                break;
            case X9_MSG_WRITE:
                m.readpos += 8;
                m.readpos += Msg_ReadLong(&m);
                break;
            case X9_MSG_DELETE:
            case X9_MSG_ECHO:
                m.readpos += 4;
                break;
            case X9_MSG_FSCK:
                m.readpos += 16 * Msg_ReadLong(&m);
                break;
            case X9_MSG_LET_GO:
                m.readpos += 1;
                m.readpos += 4 * Msg_ReadLong(&m);
                break;
            case X9_MSG_KEEP:
                m.readpos += 4 * Msg_ReadLong(&m);
                break;
            case X9_MSG_RENAME:
            case X9_MSG_CLONE:
                Msg_ReadWideString(&m);
                break;
            case X9_MSG_STAT:
            case X9_MSG_INFO:
            case X9_MSG_FAIL:
                break;
            default:
                return 0;  // the end byte
        }
    }
    return 0;
}

// Reports a commit before it reaches the storage thread: a process ended the
// moment after may already have it in the file.
static int64_t commits_seen;
static int32_t ReportingSend(x9_conn_t *connection, int32_t length, const void *bytes) {
    if (CarriesCommit((const uint8_t *)bytes, length)) {
        // Nothing is dirty when a COMMIT leaves: the document in memory is
        // the one the commit makes durable.
        char hex[33];
        Digest(hex);
        printf("SENT %lld %s\n", (long long)++commits_seen, hex);
        fflush(stdout);
    }
    return x9_ops.send(connection, length, bytes);
}
static x9_ops_t reporting_ops;

// One frame, with a view's frame built when given; reports commits
// acknowledged.
static int ViewFrame(frame_t *frame, const sv_api_t *api, int32_t flags) {
    int ok = SV_Frame(frame, api, nullptr, nullptr, flags);
    while (acks_reported < SV_Acked(SV_COUNT_COMMITS)) {
        acks_reported++;
        printf("ACK %lld\n", (long long)acks_reported);
    }
    fflush(stdout);
    Flush();
    return ok;
}

static int Frame(int32_t flags) { return ViewFrame(nullptr, nullptr, flags); }

// The display's frame for the renderer: every stage, then the view's
// frame; the storage thread gets a moment to answer between frames.
static int RenderFrame(frame_t *frame, const sv_api_t *api) {
    int ok = ViewFrame(frame, api, SV_FRAME_UNION_NO_LIMIT);
    usleep(500);
    return ok;
}

// A file that takes nothing more (found damaged at the open and unchanged
// since, or lost while open) is kept as it is: nothing the driver sends
// reaches it, so the document is never synchronised, and a wait for that
// would never end. The work of a changed document goes on in a file of its
// own, and the wait ends once it is there.
static int Sync(void) {
    while (SV_GetStatus(nullptr) != SV_STATUS_SYNCED || SV_FileTakesNothing()) {
        if (SV_WorkWaitsForSave()) {
            fprintf(stderr, "sync: the file takes nothing more and is kept as it is\n");
            return 0;
        }
        if (!Frame(SV_FRAME_NO_SAVE_DELAY)) {
            return 0;
        }
        usleep(1000);
    }
    return 1;
}

// One undoable change of the kinds that need no pixel work.
static void Edit(void) {
    char16_t text[8] = u"Edit 0";
    int32_t k = edit_counter++;
    text[5] = (char16_t)(u'0' + k % 10);
    snapshot_t *s = SV_BeginChange(text, nullptr, 0);
    if (s == nullptr) {
        return;
    }
    layer_t *top = s->layersById[s->layerOrder[0]];
    switch (k % 4) {
        case 0:
            if (s->layerCount < SV_USER_LAYER_LIMIT) {
                SV_CreateLayer(s, 0, nullptr, 0);
            }
            break;
        case 1:
            top->opacity = (float)(k % 20) / 20.0f;
            break;
        case 2:
            top->wname[0] = (char16_t)(u'A' + k % 26);
            break;
        default:
            top->flags ^= LAYER_COLLAPSED;
            break;
    }
    SV_MarkDirty(&s->header);
}


// A file name of a command line as a UTF-16 path; 0 when it does not fit.
static int LinePath(char16_t *out, const char *text) {
    while (*text == ' ') {
        text++;
    }
    return text[0] != 0 && Str_Utf8ToWide(out, text, MT_MAX_PATH + 1) >= 0;
}

// Save as: the file is copied under the new name and the work goes on in
// the copy, as File > Save as does; done once the copy is the document's
// file and holds everything. A refused copy leaves the work where it was.
static int SaveAs(const char *text) {
    char16_t path[MT_MAX_PATH + 1];
    if (!LinePath(path, text)) {
        fprintf(stderr, "saveas: no usable file name\n");
        return 0;
    }
    const int64_t acked = SV_Acked(SV_COUNT_CLONES);
    SV_SendClone(path);
    while (SV_Acked(SV_COUNT_CLONES) == acked) {
        if (!Frame(SV_FRAME_NO_SAVE_DELAY)) {
            return 0;
        }
        usleep(1000);
    }
    if (SV_GetFileState() != SV_FILE_IN_PLACE || Str_WideCompare(SV_GetDocumentPath(), path) != 0) {
        fprintf(stderr, "saveas: the copy was refused\n");
        return 0;
    }
    if (!Sync()) {
        return 0;
    }
    char name[1024];
    Str_WideToUtf8(name, SV_GetDocumentPath(), sizeof(name));
    printf("SAVED AS %s\n", name);
    return 1;
}

// Selects the layer of that name alone, as a click on its row does.
static void Select(const char *name) {
    snapshot_t *s = SV_BeginChange(u"Select layer", "layer_select", 0);
    for (int32_t i = 0; s != nullptr && i < s->layerCount; i++) {
        layer_t *layer = s->layersById[s->layerOrder[i]];
        char text[256];
        Str_WideToUtf8(text, layer->wname, sizeof(text));
        if (strcmp(text, name) == 0) {
            SV_DeselectAllLayers(s);
            layer->flags |= LAYER_SELECTED;
            SV_MarkDirty(&s->header);
            return;
        }
    }
    fprintf(stderr, "select: no layer \"%s\"\n", name);
}

static void Import(const char *text) {
    char16_t path[MT_MAX_PATH + 1];
    if (!LinePath(path, text)) {
        fprintf(stderr, "import: no usable file name\n");
        return;
    }
    if (sv_current_snapshot->layerCount >= SV_USER_LAYER_LIMIT) {
        fprintf(stderr, "import: no free layer\n");
        return;
    }
    int32_t width = 0, height = 0;
    im_q14_t *pixels = SV_LoadImportImage(path, &width, &height);
    if (pixels == nullptr) {
        return;
    }
    float centre[2];
    SV_GetViewPosition(centre);
    int32_t x = (int32_t)centre[0] - width / 2;
    int32_t y = (int32_t)centre[1] - height / 2;
    SV_ImportImageAsLayer(path, width, height, pixels, x, y);
}

// Runs frames and the sampling stage until the export has been written.
static int Export(const char *text) {
    int32_t mins[2], maxs[2];
    int used = 0;
    char16_t path[MT_MAX_PATH + 1];
    if (sscanf(text, "%d %d %d %d%n", &mins[0], &mins[1], &maxs[0], &maxs[1], &used) != 4 ||
        !LinePath(path, text + used)) {
        fprintf(stderr, "export: expected <x0> <y0> <x1> <y1> <file>\n");
        return 1;
    }
    if (!job_initialised) {
        OS_InitJobs();
    }
    int32_t width = maxs[0] - mins[0], height = maxs[1] - mins[1];
    if (Str_WideLength(path) >= 4 && Str_WideCompareNoCase(path + Str_WideLength(path) - 4, u".psd") == 0) {
        SV_BeginExportPsd(path, mins, maxs, width, height, 72);
    } else {
        SV_BeginExportImage(path, mins, maxs, width, height, 72);
    }
    // Sampling waits for every pending calculation; a driver that never
    // gets there says so instead of hanging.
    for (int i = 0; sv_sample.kind != SAMPLE_NONE; i++) {
        if (i == 60000) {
            fprintf(stderr, "export: the document never became ready\n");
            return 0;
        }
        if (!Frame(0)) {
            return 0;
        }
        SV_SampleLoop(0, 0);
        usleep(1000);
    }
    return 1;
}

// The presets are made once per process; their tips are built by jobs, and a
// stroke begun before they finish would paint with an empty tip.
static int InitBrushes(void) {
    static int done;
    if (done) {
        return 1;
    }
    if (!job_initialised) {
        OS_InitJobs();
    }
    // Brushes keep their previews and textures in renderer images; this
    // driver has no window, so the renderer runs on a headless device.
    if (!renderer_started && !R_Init(256, 256, nullptr)) {
        fprintf(stderr, "no headless OpenGL device\n");
        return 0;
    }
    renderer_started = 1;
    BR_Init();
    for (int frame = 0; frame < 20000; frame++) {
        BR_UpdateJobs();
        int pending = 0;
        for (brush_t *b = br.first; b; b = b->next) {
            pending |= b->tip_a_job || b->tip_b_job || b->deckle_job || b->grain_job;
        }
        if (!pending) {
            done = 1;
            return 1;
        }
        usleep(1000);
    }
    fprintf(stderr, "stroke: the brush tips were never built\n");
    return 0;
}

// Paints one stroke and runs frames until it is calculated and saved.
static int Stroke(const char *text) {
    int preset = -1, used = 0;
    if (sscanf(text, "%d%n", &preset, &used) != 1 || preset < 0) {
        fprintf(stderr, "stroke: expected <preset> <x> <y> <pressure> ...\n");
        return 1;
    }
    if (!InitBrushes()) {
        return 0;
    }
    brush_t *brush = br.first;
    for (int i = 0; brush != nullptr && i < preset; i++) {
        brush = brush->next;
    }
    if (brush == nullptr) {
        fprintf(stderr, "stroke: no preset %d\n", preset);
        return 1;
    }
    br.active = brush;
    br.params = &brush->params;
    SV_BeginStroke(0, 0, u"Brush", BLEND_NORMAL, 1);
    if (sv_tool_state.stroke == nullptr) {
        fprintf(stderr, "stroke: no layer to paint on\n");
        return 1;
    }
    float x, y, pressure;
    int points = 0;
    const char *p = text + used;
    while (sscanf(p, "%f %f %f%n", &x, &y, &pressure, &used) == 3) {
        const pen_sample_t sample = {x, y, pressure, 0, 0, 0, 0, 0};
        if (points++ == 0) {
            SV_StrokeFirstPoint(&sample);
        } else {
            SV_StrokeAddPoint(&sample);
        }
        p += used;
    }
    SV_EndStroke();
    return Sync();
}

static int RunLine(char *line) {
    int n = 0;
    float x, y;
    if (sscanf(line, "frames %d", &n) == 1) {
        for (int i = 0; i < n; i++) {
            if (!Frame(0)) {
                return 0;
            }
            usleep(2000);
        }
    } else if (strcmp(line, "sync") == 0) {
        return Sync();
    } else if (sscanf(line, "edit %d", &n) == 1) {
        for (int i = 0; i < n; i++) {
            Edit();
        }
    } else if (strcmp(line, "undo") == 0) {
        SV_Undo();
    } else if (strcmp(line, "mark") == 0) {
        // For a timer on the other end: everything before it has run.
        printf("MARK\n");
        fflush(stdout);
    } else if (strcmp(line, "digest") == 0) {
        char hex[33];
        Digest(hex);
        printf("DIGEST %s\n", hex);
    } else if (strcmp(line, "loop") == 0) {
        for (int i = 0;; i++) {
            Edit();
            for (int f = 0; f < 3; f++) {
                // Every fourth round saves as the save command does.
                if (!Frame(i % 4 == 3 ? SV_FRAME_NO_SAVE_DELAY : 0)) {
                    return 0;
                }
                usleep(2000);
            }
        }
    } else if (sscanf(line, "view %f %f", &x, &y) == 2) {
        SV_SetViewPosition(x, y);
    } else if (strncmp(line, "saveas ", 7) == 0) {
        if (!SaveAs(line + 7)) {
            return 0;
        }
    } else if (strncmp(line, "select ", 7) == 0) {
        Select(line + 7);
    } else if (strncmp(line, "import ", 7) == 0) {
        Import(line + 7);
    } else if (strncmp(line, "export ", 7) == 0) {
        if (!Export(line + 7)) {
            return 0;
        }
    } else if (strncmp(line, "stroke ", 7) == 0) {
        if (!Stroke(line + 7)) {
            return 0;
        }
    } else if (line[0] != 0) {
        Cmd_Execute(line);
    }
    fflush(stdout);
    Flush();
    return 1;
}

static int Usage(void) {
    fprintf(stderr,
            "usage: cvlengine new <file> [--width W] [--height H]\n"
            "       cvlengine open <file> [--digest] [--fsck]\n"
            "       cvlengine run <file> [--create]\n"
            "       cvlengine render <file> <out.png> [--view WxH] [--zoom Z] [--at X Y]\n");
    return 2;
}

// The engine's messages to the user go to standard error.
static void ShowMessage(const char16_t *text) {
    char narrow[1024];
    Str_WideToUtf8(narrow, text, sizeof(narrow));
    fprintf(stderr, "MESSAGE %s\n", narrow);
}

// Renders the view as the display would show it once complete.
static int Render(sv_view_t *view, const char *out, int centred) {
    snapshot_t *snapshot = sv_current_snapshot;
    int32_t mins[2] = {0, 0}, maxs[2] = {0, 0};
    if (snapshot->frameSet) {
        mins[0] = snapshot->frameMins[0], mins[1] = snapshot->frameMins[1];
        maxs[0] = snapshot->frameMaxs[0], maxs[1] = snapshot->frameMaxs[1];
    } else if (!SV_GetContentBounds(snapshot, mins, maxs, -1, 0)) {
        mins[0] = mins[1] = maxs[0] = maxs[1] = 0;
    }
    // A document may give its frame any place, far past the canvas: the view
    // goes to the middle of what of it lies on the canvas, and a frame that
    // has none there shows nothing to render.
    double middle[2];
    for (int axis = 0; axis < 2; axis++) {
        int64_t lo = mins[axis] > CANVAS_ORIGIN ? mins[axis] : CANVAS_ORIGIN;
        int64_t hi = (int64_t)maxs[axis] < (int64_t)CANVAS_ORIGIN + CANVAS_EXTENT ? maxs[axis]
                                                                                : (int64_t)CANVAS_ORIGIN + CANVAS_EXTENT;
        if (snapshot->frameSet && lo > hi) {
            fprintf(stderr, "the frame of the document lies off the canvas: there is nothing to render\n");
            return 0;
        }
        middle[axis] = 0.5 * ((double)lo + (double)hi);
    }
    if (!centred) {
        view->position[0] = (float)middle[0];
        view->position[1] = (float)middle[1];
    }
    char16_t path[MT_PATH_SIZE];
    if (Str_Utf8ToWide(path, out, MT_PATH_SIZE) < 0 || !CvlRender_ViewToPng(view, RenderFrame, path)) {
        fprintf(stderr, "could not write %s\n", out);
        return 0;
    }
    printf("RENDERED %s\n", out);
    return 1;
}

static int AbortOnReport(const char *text) {
    fprintf(stderr, "assertion: %s\n", text);
    fflush(stderr);
    abort();
}

int main(int argc, char **argv) {
    if (argc < 3) {
        return Usage();
    }
    Sys_FitMallocToAddressLimit();  // as the program does first
    Win_SetPanicProcess(1);
    win_assert_hook = AbortOnReport;
    sv_show_message = ShowMessage;
    Print_SetFlags(PRINT_MEMORY | PRINT_ERRORS | PRINT_NO_STDOUT);
    MT_CreateFolders();
    const char *mode = argv[1];
    int32_t width = 0, height = 0, flags = 0;
    int digest = 0, fsck = 0;
    int render = strcmp(mode, "render") == 0;
    const char *render_out = nullptr;
    sv_view_t view;
    memset(&view, 0, sizeof(view));
    view.width = 800;
    view.height = 600;
    view.flip[0] = view.flip[1] = 1.0f;
    int centred = 0;
    int first = 3;
    if (render) {
        if (argc < 4) {
            return Usage();
        }
        render_out = argv[3];
        first = 4;
    }
    for (int i = first; i < argc; i++) {
        if (render && strcmp(argv[i], "--view") == 0 && i + 1 < argc) {
            if (sscanf(argv[++i], "%dx%d", &view.width, &view.height) != 2 || view.width < 1 || view.height < 1 ||
                view.width > 16384 || view.height > 16384) {
                return Usage();
            }
        } else if (render && strcmp(argv[i], "--zoom") == 0 && i + 1 < argc) {
            view.zoom = (float)atof(argv[++i]);
        } else if (render && strcmp(argv[i], "--at") == 0 && i + 2 < argc) {
            view.position[0] = (float)atof(argv[++i]);
            view.position[1] = (float)atof(argv[++i]);
            centred = 1;
        } else if (strcmp(argv[i], "--width") == 0 && i + 1 < argc) {
            width = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--height") == 0 && i + 1 < argc) {
            height = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--create") == 0) {
            flags |= SV_INIT_CREATE;
        } else if (strcmp(argv[i], "--digest") == 0) {
            digest = 1;
        } else if (strcmp(argv[i], "--fsck") == 0) {
            fsck = 1;
        } else {
            return Usage();
        }
    }
    if (strcmp(mode, "new") == 0) {
        flags |= SV_INIT_CREATE;
    } else if (strcmp(mode, "open") != 0 && strcmp(mode, "run") != 0 && !render) {
        return Usage();
    }
    char16_t path[MT_PATH_SIZE];
    if (strcmp(argv[2], "*") == 0) {
        flags |= SV_INIT_CREATE;  // a new untitled document is always created
        path[0] = u'*';
        path[1] = 0;
    } else if (Str_Utf8ToWide(path, argv[2], MT_PATH_SIZE) < 0) {
        fprintf(stderr, "path too long\n");
        return 1;
    }
    // A picture opens as a new untitled document made for it.
    if (Im_IsSupportedExtension(path)) {
        flags |= SV_INIT_CREATE;
    }
    reporting_ops = x9_ops;
    reporting_ops.send = ReportingSend;
    SV_UseTransport(&reporting_ops, nullptr);
    // The atlas holds every tile of the view at two levels, with room for
    // the finer level that goes up ahead of time.
    int64_t view_tiles = (int64_t)(view.width / SV_TILE_SIZE + 2) * (view.height / SV_TILE_SIZE + 2);
    int32_t atlas_tiles = render ? (int32_t)(view_tiles * 3 > 256 ? view_tiles * 3 : 256) : 256;
    const float white[3] = {0.0f, 0.0f, 1.0f};
    if (!SV_Init(path, width, height, UNIT_PIXEL, 300, white, atlas_tiles, flags)) {
        Flush();
        return 1;
    }
    char name[1024];
    Str_WideToUtf8(name, SV_GetDocumentPath(), sizeof(name));
    printf("READY\nFILE %s\n", name);
    int ok = 1;
    if (SV_FileTakesNothing()) {
        // Opened with what was damaged left out, the document is not the
        // one the file commits, and the file is kept as it is: the check,
        // the digest and a render still say what the open made of it.
        printf("DAMAGED\n");
    } else {
        ok = Sync();
        if (ok && commits_seen == 0) {
            // An opened document as it was loaded is the committed one.
            char hex[33];
            Digest(hex);
            printf("SENT 0 %s\nACK 0\n", hex);
        }
    }
    while (ok && acks_reported < SV_Acked(SV_COUNT_COMMITS)) {
        printf("ACK %lld\n", (long long)++acks_reported);
    }
    fflush(stdout);
    if (ok && fsck) {
        ok = SV_FsckAndWait() && !SV_HasFailed();
        printf("FSCK %s\n", ok ? "ok" : "failed");
    }
    if (ok && digest) {
        char hex[33];
        Digest(hex);
        printf("DIGEST %s\n", hex);
    }
    if (ok && render) {
        ok = Render(&view, render_out, centred);
    }
    if (ok && strcmp(mode, "run") == 0) {
        char *line = nullptr;
        size_t size = 0;
        ssize_t n;
        while (ok && (n = getline(&line, &size, stdin)) >= 0) {
            while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) {
                line[--n] = 0;
            }
            ok = RunLine(line);
        }
        free(line);
        ok = ok && Sync();
    }
    fflush(stdout);
    Flush();
    // Opening to check, digest or render a document asks for no change: it
    // stays as it was also where the engine's own end would take it away
    // (an untitled session's file in the recovery folder).
    if (strcmp(mode, "open") == 0 || render) {
        SV_ShutdownLeavingFile();
    } else {
        SV_Shutdown();
    }
    // The headless device and the font resolver hold the driver's and
    // fontconfig's memory; ending without releasing it reads as a leak.
    if (renderer_started) {
        R_Shutdown();
    }
    return ok ? 0 : 1;
}
