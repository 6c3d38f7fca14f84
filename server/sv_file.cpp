// Keyword tables of the document's text blocks, and images brought in from
// files or the clipboard as pasted pixels or new layers.
#include "server/sv_file.h"

#include <math.h>
#include <string.h>

#include "server/sv_local.h"
#include "utilities/blend.h"
#include "utilities/im_apart.h"
#include "utilities/im_read.h"
#include "utilities/mem_heap.h"
#include "utilities/os_job.h"
#include "utilities/print.h"
#include "utilities/spin.h"
#include "utilities/stringz.h"
#include "win/win_clipboard.h"

const char16_t *textImportFailed =
    u"Importing file failed: %ls (%ls). Choose another picture, or open this one in another program, save "
    u"it there as a PNG file and import that.";
const char16_t *textPasteFailed =
    u"Couldn't paste the picture on the clipboard: %ls. Copy it again in the program it comes from and "
    u"paste it again, or save it there as a PNG file and choose File > Import.";

#define COUNT(table) (int32_t)(sizeof(table) / sizeof(table[0]))

const char16_t *textCantImportPhotoshop = u"Corvella can't import Photoshop files";

const sv_keyword_t sv_units[] = {
    {UNIT_PIXEL, "PIXEL"}, {UNIT_INCH, "INCH"}, {UNIT_MILLIMETER, "MILLIMETER"}, {UNIT_CENTIMETER, "CENTIMETER"},
};
const int32_t sv_unit_count = COUNT(sv_units);

const sv_keyword_t sv_guide_types[] = {{GUIDE_HORIZONTAL, "HORIZONTAL"}, {GUIDE_VERTICAL, "VERTICAL"}};
const int32_t sv_guide_type_count = COUNT(sv_guide_types);

const sv_keyword_t sv_layer_flags[] = {
    {LAYER_BACKGROUND, "BACKGROUND"}, {LAYER_COLLAPSED, "COLLAPSED"},   {LAYER_SELECTED, "SELECTED"},
    {LAYER_VISIBLE, "VISIBLE"},       {LAYER_CLIPPED, "CLIPPED"},       {LAYER_PIXEL_LOCK, "PIXEL_LOCK"},
    {LAYER_ALPHA_LOCK, "ALPHA_LOCK"},
};
const int32_t sv_layer_flag_count = COUNT(sv_layer_flags);

const sv_keyword_t sv_grid_styles[] = {
    {GRID_LINES, "LINES"}, {GRID_LINES_VERT, "LINES_VERT"}, {GRID_LINES_HORZ, "LINES_HORZ"},
};
const int32_t sv_grid_style_count = COUNT(sv_grid_styles);

const sv_keyword_t sv_blend_modes[] = {
    {BLEND_NORMAL, "NORMAL"},         {BLEND_MULTIPLY, "MULTIPLY"},     {BLEND_SCREEN, "SCREEN"},
    {BLEND_OVERLAY, "OVERLAY"},       {BLEND_LIGHTEN, "LIGHTEN"},       {BLEND_DARKEN, "DARKEN"},
    {BLEND_COLOR_DODGE, "COLOR_DODGE"}, {BLEND_COLOR_BURN, "COLOR_BURN"}, {BLEND_COLOR, "COLOR"},
    {BLEND_CVL_DODGE, "CVL_DODGE"},   {BLEND_CVL_BURN, "CVL_BURN"},     {BLEND_ERASE, "ERASE"},
    {BLEND_MASK, "MASK"},
};
const int32_t sv_blend_mode_count = COUNT(sv_blend_modes);

int32_t SV_LayerFlagFromName(const char *name) {
    int32_t value;
    return SV_KeywordValue(sv_layer_flags, sv_layer_flag_count, name, &value) ? value : -1;
}

#define PASTE_LINK_FLAGS (SV_LINK_NO_FRAME | SV_LINK_NO_SELECTION)

struct paste_parameters_t {
    int32_t x, y, width, height;
};

static void FreeBlock(void *block) {
    Spin_Lock(&heap_lock);
    Free(block);
    Spin_Unlock(&heap_lock);
}

im_q14_t *SV_LoadImportImage(const char16_t *path, int32_t *out_width, int32_t *out_height) {
    int32_t n = Str_WideLength(path);
    if (n >= 4 && Str_WideCompareNoCase(path + n - 4, u".psd") == 0) {
        SV_ShowMessage(u"%ls", textCantImportPhotoshop);
        return nullptr;
    }
    int error = 0;
    im_q14_t *pixels = (im_q14_t *)Im_LoadFileWithError(path, out_width, out_height, nullptr, IM_Q14, &error);
    if (pixels == nullptr) {
        // Which picture and why: it may be one of several, or one given on
        // the command line that the person never saw refused.
        Print_Printf("Importing file failed: %ls (%s)\n", path, Std_ErrorText(error));
        Print_ErrorWide(textImportFailed, path, Std_ErrorWords(error));
    }
    return pixels;
}

void SV_PastePixels(layer_t *layer, int32_t x, int32_t y, int32_t width, int32_t height, im_q14_t *pixels) {
    sv_link_t *link = SV_CreateLink(layer, 0, PASTE_LINK_FLAGS);
    paste_parameters_t parameters = {x, y, width, height};
    static_assert(sizeof(parameters) <= SV_LINK_INLINE_SIZE, "the paste parameters are inline");
    memcpy(link->parameters, &parameters, sizeof(parameters));
    link->row_kernel = SV_KernelPastePixels;
    link->finish = nullptr;
    // The block's far edges in 64 bits: a block near the canvas's end must
    // not wrap round.
    int64_t x1 = (int64_t)x + width, y1 = (int64_t)y + height;
    if (link->bounds[0] < x) link->bounds[0] = x;
    if (link->bounds[1] < y) link->bounds[1] = y;
    if (link->bounds[2] > x1) link->bounds[2] = (int32_t)x1;
    if (link->bounds[3] > y1) link->bounds[3] = (int32_t)y1;
    link->data = pixels;
    SV_QueueLink(link);
}

// The file name without its folder and its last extension.
static void LayerNameFromPath(char16_t *out, int32_t size, const char16_t *path) {
    Str_WideCopy(out, Str_WideFileName(path), size);
    char16_t *dot = nullptr;
    for (char16_t *c = out; *c; c++) {
        if (*c == u'.') {
            dot = c;
        }
    }
    if (dot != nullptr && dot != out) {
        *dot = 0;
    }
}

void SV_ImportImageAsLayer(const char16_t *path, int32_t width, int32_t height, im_q14_t *pixels, int32_t x,
                           int32_t y) {
    snapshot_t *snapshot = SV_BeginChange(textSnapshotImport, nullptr, 0);
    char16_t name[261];
    LayerNameFromPath(name, 261, path);
    layer_t *layer = snapshot ? SV_CreateLayer(snapshot, 0, name, 0) : nullptr;
    if (layer == nullptr) {
        FreeBlock(pixels);
        return;
    }
    SV_PastePixels(layer, x, y, width, height, pixels);
    char narrow[261];
    Str_WideToNarrow(narrow, layer->wname, sizeof(narrow));
    Print_Printfln("Imported %ix%i pixels to \"%hs\"", width, height, narrow);
}

// Set on the job worker while it reads a paste: the person may drop the
// paste, and a picture cut short by that is no refusal to name.
static thread_local const volatile int32_t *paste_dropped;

static int PasteDropped(void) {
    return paste_dropped != nullptr && __atomic_load_n(paste_dropped, __ATOMIC_ACQUIRE);
}

// What the clipboard holds, in the order of preference: our own format,
// then a PNG, then a bitmap file.
static im_q14_t *ReadClipboardImage(win_clip_private_t *header) {
    int64_t limit = Win_ClipboardMaxImageBytes();
    int64_t size = 0;
    im_q14_t *pixels = nullptr;
    memset(header, 0, sizeof(*header));
    // Why the first picture offered was refused, for when nothing is pasted.
    int refused = 0;
    void *block = Win_ClipboardGetData(WIN_CLIPBOARD_PRIVATE, limit, &size);
    if (block != nullptr) {
        pixels = Win_ClipboardReadPrivate(block, size, header);
        Win_ClipboardFreeData(block);
        if (pixels != nullptr) {
            if (!header->same_process) {
                header->flags &= ~CLIP_USE_POSITION;
            }
            return pixels;
        }
        refused = ERR_COULD_NOT_READ_FROM_FILE;
    }
    const char *types[2] = {WIN_CLIPBOARD_PNG, WIN_CLIPBOARD_BMP};
    for (int i = 0; i < 2 && pixels == nullptr; i++) {
        block = Win_ClipboardGetData(types[i], limit, &size);
        if (block == nullptr) {
            continue;
        }
        int32_t width = 0, height = 0;
        int error = ERR_COULD_NOT_READ_FROM_FILE;
        pixels = i == 0 ? Win_ClipboardReadPng(block, size, &width, &height, &error)
                        : Win_ClipboardReadBmpFile(block, size, &width, &height);
        Win_ClipboardFreeData(block);
        if (pixels == nullptr && refused == 0) {
            refused = error != 0 ? error : ERR_COULD_NOT_READ_FROM_FILE;
        }
        memset(header, 0, sizeof(*header));
        header->width = width;
        header->height = height;
    }
    refused = PasteDropped() ? 0 : refused;
    // A picture the clipboard offers but that cannot be taken is named, so
    // a paste never does nothing without a word.
    if (pixels == nullptr && refused != 0) {
        Print_Printf("Couldn't paste the picture on the clipboard (%s)\n", Std_ErrorText(refused));
        Print_ErrorWide(textPasteFailed, Std_ErrorWords(refused));
    }
    return pixels;
}

// The kept position counts while the copied rectangle holds the centre of
// the focused view.
static int IsRectInView(int32_t x, int32_t y, int32_t width, int32_t height) {
    double cx = sv.view_position[0], cy = sv.view_position[1];
    return cx >= x && cy >= y && cx < (double)x + width && cy < (double)y + height;
}

// Makes the step and the layer of a picture the clipboard gave (taken over).
static int PastePicture(const char16_t *step, im_q14_t *pixels, const win_clip_private_t &header) {
    // The step begins only once there is a picture: a refused paste leaves
    // the history as it was, redo included.
    if (step != nullptr && SV_BeginChange(step, nullptr, 0) == nullptr) {
        FreeBlock(pixels);
        return 0;
    }
    snapshot_t *snapshot = sv_current_snapshot;
    char16_t name[64];
    if (header.flags & CLIP_USE_NAME) {
        Str_WideCopy(name, header.name, 64);
    } else {
        SV_MakeLayerName(snapshot, textLayerClipboardName, name);
    }
    layer_t *layer = SV_CreateLayer(snapshot, 0, name, 0);
    if (layer == nullptr) {
        FreeBlock(pixels);
        return 0;
    }
    layer->blend = (header.flags & CLIP_USE_BLEND) ? header.blend : BLEND_NORMAL;
    layer->opacity = (header.flags & CLIP_USE_OPACITY) ? header.opacity : 1.0f;
    if (header.flags & CLIP_USE_LAYER_FLAGS) {
        const int32_t pairs[3][2] = {{CLIP_VISIBLE, LAYER_VISIBLE},
                                     {CLIP_PIXEL_LOCK, LAYER_PIXEL_LOCK},
                                     {CLIP_ALPHA_LOCK, LAYER_ALPHA_LOCK}};
        for (const auto &pair : pairs) {
            layer->flags = (header.flags & pair[0]) ? (layer->flags | pair[1]) : (layer->flags & ~pair[1]);
        }
    }
    int32_t width = header.width, height = header.height;
    int32_t x, y;
    if ((header.flags & CLIP_USE_POSITION) && IsRectInView(header.x, header.y, width, height)) {
        x = header.x;
        y = header.y;
    } else if (snapshot->frameSet && snapshot->frameMaxs[0] - snapshot->frameMins[0] == width &&
               snapshot->frameMaxs[1] - snapshot->frameMins[1] == height) {
        x = snapshot->frameMins[0];
        y = snapshot->frameMins[1];
    } else {
        x = (int32_t)truncf(sv.view_position[0]) - width / 2;
        y = (int32_t)truncf(sv.view_position[1]) - height / 2;
    }
    SV_PastePixels(layer, x, y, width, height, pixels);
    Print_Printfln("Imported %ix%i pixels from clipboard", width, height);
    return 1;
}

int SV_PasteFromClipboard(const char16_t *step) {
    win_clip_private_t header;
    im_q14_t *pixels = ReadClipboardImage(&header);
    return pixels != nullptr ? PastePicture(step, pixels, header) : 0;
}

// What the job worker tells of a paste, in the job's own argument block:
// it lives until the job is collected, so a paste dropped while its job
// still runs takes nothing from the next one.
struct paste_watch_t {
    volatile int32_t cancel;
    volatile int32_t decoded;  // ten-thousandths of the picture's rows
    volatile int64_t received;
    volatile int64_t announced;
};

struct paste_read_t {
    im_q14_t *pixels;
    win_clip_private_t header;
};

// The paste under way, and one dropped whose job has not ended yet.
static job_t *paste_job;
static job_t *dropped_job;

static void ReadClipboardJob(void *argument, void *result) {
    paste_watch_t *watch = (paste_watch_t *)argument;
    paste_read_t *read = (paste_read_t *)result;
    Win_ClipboardWatchReads(&watch->received, &watch->announced, &watch->cancel);
    Im_WatchDecodes(&watch->decoded, &watch->cancel);
    paste_dropped = &watch->cancel;
    read->pixels = ReadClipboardImage(&read->header);
    paste_dropped = nullptr;
    Win_ClipboardWatchReads(nullptr, nullptr, nullptr);
    Im_WatchDecodes(nullptr, nullptr);
    if (read->pixels != nullptr && __atomic_load_n(&watch->cancel, __ATOMIC_ACQUIRE)) {
        FreeBlock(read->pixels);
        read->pixels = nullptr;
    }
}

static paste_watch_t *WatchOf(job_t *job) { return (paste_watch_t *)job->argument; }

// Collects the dropped paste's job once it has ended (waiting for it when
// told to); 1 when none is left.
static int CollectDropped(int32_t wait) {
    if (dropped_job != nullptr && wait) {
        OS_WaitJob(dropped_job, INT32_MAX);
    }
    paste_read_t read = {};
    if (dropped_job != nullptr && OS_FinishJob(dropped_job, &read)) {
        dropped_job = nullptr;
        if (read.pixels != nullptr) {
            FreeBlock(read.pixels);
        }
    }
    return dropped_job == nullptr;
}

int SV_BeginPaste(void) {
    CollectDropped(0);
    if (paste_job != nullptr) {
        return 0;
    }
    paste_watch_t *watch = (paste_watch_t *)OS_CreateJob(ReadClipboardJob, (int32_t)sizeof(paste_watch_t),
                                                         (int32_t)sizeof(paste_read_t));
    memset((void *)watch, 0, sizeof(*watch));
    paste_job = OS_StartJob(watch);
    if (paste_job != nullptr) {
        // The person waits for it: it goes before background work.
        OS_SetJobPriority(paste_job, INT32_MAX);
    }
    return paste_job != nullptr;
}

int SV_PasteRunning(void) { return paste_job != nullptr && !__atomic_load_n(&paste_job->done, __ATOMIC_ACQUIRE); }

int SV_PasteUnderWay(void) { return paste_job != nullptr; }

int SV_FinishPaste(const char16_t *step) {
    CollectDropped(0);
    paste_read_t read = {};
    if (paste_job == nullptr) {
        return -1;
    }
    if (!OS_FinishJob(paste_job, &read)) {
        return 0;
    }
    paste_job = nullptr;
    return read.pixels != nullptr && PastePicture(step, read.pixels, read.header) ? 1 : -1;
}

// The read and the decode take about as long as each other.
#define PASTE_READ_SHARE 0.5

float SV_GetPasteProgress(void) {
    if (!SV_PasteRunning()) {
        return paste_job != nullptr ? 1.0f : 0.0f;
    }
    // The size announced is a lower bound of the whole: the bar stays
    // below its end until the picture is in.
    paste_watch_t *watch = WatchOf(paste_job);
    double announced = (double)__atomic_load_n(&watch->announced, __ATOMIC_ACQUIRE);
    double received = (double)__atomic_load_n(&watch->received, __ATOMIC_ACQUIRE);
    int32_t decoded = __atomic_load_n(&watch->decoded, __ATOMIC_ACQUIRE);
    double read = announced > 0.0 && received < announced ? received / announced : announced > 0.0 ? 1.0 : 0.0;
    double share = decoded > 0 ? PASTE_READ_SHARE + (1.0 - PASTE_READ_SHARE) * decoded / 10000.0
                               : PASTE_READ_SHARE * read;
    return (float)(share < 0.99 ? share : 0.99);
}

int64_t SV_PasteMoves(void) {
    if (paste_job == nullptr) {
        return 0;
    }
    paste_watch_t *watch = WatchOf(paste_job);
    return __atomic_load_n(&watch->received, __ATOMIC_ACQUIRE) + __atomic_load_n(&watch->decoded, __ATOMIC_ACQUIRE);
}

void SV_AwaitPaste(int32_t milliseconds) {
    if (paste_job != nullptr) {
        OS_WaitJob(paste_job, milliseconds);
    }
}

// The read sees the stop within moments; a decode under way is let finish
// on the worker, and its picture thrown away there.
void SV_CancelPaste(void) {
    if (paste_job == nullptr) {
        return;
    }
    __atomic_store_n(&WatchOf(paste_job)->cancel, 1, __ATOMIC_RELEASE);
    CollectDropped(1);
    dropped_job = paste_job;
    paste_job = nullptr;
    CollectDropped(0);
}
