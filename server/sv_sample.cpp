// Sampling the document into pixel blocks for the clipboard and for exports
// (images and layered PSD), a deadline's worth of tiles at a time.
#include "server/sv_sample.h"

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "brush/sh_span.h"
#include "server/sv_display.h"
#include "server/sv_database.h"
#include "server/sv_local.h"
#include "utilities/blend.h"
#include "utilities/command.h"
#include "utilities/im_photoshop_write.h"
#include "utilities/im_pixel.h"
#include "utilities/im_resize.h"
#include "utilities/im_write.h"
#include "utilities/mem_heap.h"
#include "utilities/spin.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"
#include "utilities/os_job.h"
#include "win/win_clipboard.h"
#include "win/win_misc.h"
#include "utilities/mt_system.h"
#include "utilities/mt_sprintf.h"
#include "utilities/print.h"
#include "utilities/mt_variable.h"

sv_sample_t sv_sample;

#define CLIPBOARD_MAX_WIDTH 15000
#define IMAGE_MAX_SIDE 30000
#define SAMPLE_TILE 128
// Sampling pauses while more blobs than this wait for calculation reads.
#define SAMPLE_MAX_CALC_READS 75
// The writing of an exported file goes before the brushes' background jobs
// (whose priorities grow with the frame count): a person waits on the file,
// while a brush's tip is wanted only at its next stroke.
#define WRITING_JOB_PRIORITY INT32_MAX

// Display names of the blend modes that have one (0 to 10).
const char16_t *textClipboardSelectionTooBig = u"The current selection is too big to fit in clipboard";
const char16_t *textClipboardLayerTooBig = u"The current layer is too big to fit in clipboard";
const char16_t *textFileSelectionTooBig = u"The current selection is too big to fit in file";
const char16_t *textFileLayerTooBig = u"The current layer is too big to fit in file";
const char16_t *textPsdTooManyLayers = u"Too many layers to export to PSD";
// Refusals for want of memory: the other texts speak of sizes a file or the
// clipboard cannot take, which is not what stands in the way here.
const char16_t *textFileNoMemory =
    u"Not enough memory for this export: it needs %i MB, with %i MB free. Export fewer layers or a "
    u"smaller part, or give Corvella more memory.";
const char16_t *textClipboardNoMemory =
    u"Not enough memory to copy this: it needs %i MB, with %i MB free. Copy a smaller part, or close "
    u"other programs and copy again.";
const char16_t *textPsdBlendModeUnsupported = u"Photoshop doesn't support blend mode '%hs'";
const char16_t *textCouldntWriteExportFile = u"Couldn't write file \"%ls\"";
// Where and why, and the way out, as a refused save says them.
const char16_t *textExportRefusedWhy = u"Corvella could not write it in \"%ls\": %ls. Your work is kept as it was. "
                                       u"Choose another folder under Location on the export page and export again.";

static const char *const BLEND_DISPLAY_NAMES[11] = {"Normal",      "Multiply",   "Screen",    "Overlay",
                                                    "Lighten",     "Darken",     "Color Dodge", "Color Burn",
                                                    "Cvl Dodge",   "Cvl Burn",   "Color"};

static const char *BlendDisplayName(int32_t mode) {
    return mode >= 0 && mode <= 10 ? BLEND_DISPLAY_NAMES[mode] : "Normal";
}

static void StartWritingAsSampled(void);

static void *EngineAlloc(int64_t size) {
    Spin_Lock(&heap_lock);
    void *block = Malloc(sv.heap, __FILE__, __LINE__, size);
    Spin_Unlock(&heap_lock);
    return block;
}

static void EngineFree(void *block) {
    if (block != nullptr) {
        Spin_Lock(&heap_lock);
        Free(block);
        Spin_Unlock(&heap_lock);
    }
}

static void AddRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t layer_id) {
    sv_sample_rect_t *rect = &sv_sample.rects[sv_sample.rect_count++];
    memset(rect, 0, sizeof(*rect));
    rect->x0 = x0;
    rect->y0 = y0;
    rect->x1 = x1;
    rect->y1 = y1;
    rect->layer_id = layer_id;
}

// The helpers may hold prefaults of the pixel rows: those go before the rows
// are freed or handed to a writer that frees them.
static void ForgetRowPrefaults(void) {
    for (int32_t i = 0; i < sv_sample.rect_count; i++) {
        const sv_sample_rect_t *rect = &sv_sample.rects[i];
        if (rect->pixels != nullptr) {
            SV_ForgetPrefaults(rect->pixels, (int64_t)rect->width * rect->height * (int64_t)sizeof(im_q14_t));
        }
    }
}

static void FreeRects(void) {
    ForgetRowPrefaults();
    for (int32_t i = 0; i < sv_sample.rect_count; i++) {
        EngineFree(sv_sample.rects[i].done);
        EngineFree(sv_sample.rects[i].pixels);
        sv_sample.rects[i].done = nullptr;
        sv_sample.rects[i].pixels = nullptr;
    }
    sv_sample.rect_count = 0;
}

static int32_t Megabytes(int64_t bytes) {
    int64_t mb = (bytes + (1 << 20) - 1) >> 20;
    return mb > INT32_MAX ? INT32_MAX : (int32_t)(mb < 0 ? 0 : mb);
}

static void RefuseForMemory(const char16_t *text, int64_t needed, int64_t available) {
    SV_ShowMessage(text, Megabytes(needed), Megabytes(available));
}

// The layers whose blobs the job's tiles read: a PSD's every layer, the
// composite's shown ones, a copy's own.
static int LayerWanted(int32_t kind, const layer_t *layer) {
    switch (kind) {
    case SAMPLE_PSD:
        return 1;
    case SAMPLE_IMAGE:
        return (layer->flags & (LAYER_VISIBLE | LAYER_BACKGROUND)) != 0;
    default:
        return sv_sample.rect_count > 0 && layer->id == sv_sample.rects[0].layer_id;
    }
}

static int32_t WantedLayers(int32_t kind) {
    const snapshot_t *snapshot = sv_current_snapshot;
    int32_t count = snapshot->layerCount < SV_MAX_LAYERS ? snapshot->layerCount : SV_MAX_LAYERS, wanted = 0;
    for (int32_t i = 0; i < count; i++) {
        int32_t id = snapshot->layerOrder[i];
        const layer_t *layer = id >= 1 && id <= SV_MAX_LAYERS ? snapshot->layersById[id] : nullptr;
        wanted += layer != nullptr && LayerWanted(kind, layer);
    }
    return wanted;
}

// What the engine itself may still take while it samples: tiles up to its
// budget, and beyond it the blobs of the bands in flight (the band being
// sampled and the one asked for next: each reads two tile rows of every
// layer it wants, `layers`, across `columns` tiles, and holds them however
// full the budget is), taken from slabs of 256 tiles with the spare one
// beside them. Under a limit an export that took this room found no slab for
// the next tile, and the program ended.
static int64_t EngineReserve(int32_t layers, int32_t columns) {
    int64_t held = sv.mapped_budget > sv.tile_count ? sv.mapped_budget : sv.tile_count;
    int64_t tiles = held + 2 * 2 * (int64_t)columns * layers - sv.tile_count;
    int64_t slabs = (tiles + 255) / 256 + 1;
    return slabs * (256 * (int64_t)sizeof(sv_tile_t) + (2 << 20));
}

// Notes the nodes in memory as the sampling begins (`sv_sample.held`).
static void NoteHeldNodes(void) {
    int32_t count = 0;
    for (int32_t id = 1; id < sv.toc_count; id++) {
        count += sv.toc[id].type == BLOB_NODE && sv.toc[id].loaded != nullptr;
    }
    sv_sample.held = count > 0 ? (int32_t *)EngineAlloc((int64_t)count * (int64_t)sizeof(int32_t)) : nullptr;
    sv_sample.held_count = 0;
    for (int32_t id = 1; id < sv.toc_count && sv_sample.held != nullptr && sv_sample.held_count < count; id++) {
        if (sv.toc[id].type == BLOB_NODE && sv.toc[id].loaded != nullptr) {
            sv_sample.held[sv_sample.held_count++] = id;
        }
    }
}

static int WasHeld(int32_t id) {
    return sv_sample.held != nullptr && std::binary_search(sv_sample.held, sv_sample.held + sv_sample.held_count, id);
}

// Fills sizes and tile counts and takes the blocks. Every rectangle is held
// whole until the job ends, so the total, with what the writer takes beside
// the rows (`held` bytes) and what the engine needs to sample them, is
// weighed against the memory the process may still take (the machine's free
// memory within any limit on the process) before anything is taken; on
// refusal nothing remains and the text says that memory is what is missing.
static int AllocateRects(int32_t kind, const char16_t *refusal, int64_t held) {
    const sv_sample_rect_t *merged = &sv_sample.rects[sv_sample.rect_count - 1];
    // The tiles the band reads may reach one column past the rectangle's.
    int32_t columns = (int32_t)(((int64_t)merged->x1 - merged->x0 + SAMPLE_TILE - 1) / SAMPLE_TILE + 1);
    int64_t total = EngineReserve(WantedLayers(kind), columns) + held;
    for (int32_t i = 0; i < sv_sample.rect_count; i++) {
        sv_sample_rect_t *rect = &sv_sample.rects[i];
        rect->width = rect->x1 - rect->x0;
        rect->height = rect->y1 - rect->y0;
        rect->tiles_across = (rect->width + SAMPLE_TILE - 1) / SAMPLE_TILE;
        rect->tiles_down = (rect->height + SAMPLE_TILE - 1) / SAMPLE_TILE;
        total += (int64_t)rect->width * rect->height * (int64_t)sizeof(im_q14_t) +
                 (int64_t)rect->tiles_across * rect->tiles_down;
    }
    int64_t available = Win_GetAvailableMemory();
    if (available > 0 && total > available) {
        sv_sample.rect_count = 0;
        RefuseForMemory(refusal, total, available);
        return 0;
    }
    for (int32_t i = 0; i < sv_sample.rect_count; i++) {
        sv_sample_rect_t *rect = &sv_sample.rects[i];
        int64_t tiles = (int64_t)rect->tiles_across * rect->tiles_down;
        rect->done = (uint8_t *)EngineAlloc(tiles);
        rect->pixels = (im_q14_t *)EngineAlloc((int64_t)rect->width * rect->height * (int64_t)sizeof(im_q14_t));
        if (rect->done == nullptr || rect->pixels == nullptr) {
            FreeRects();
            RefuseForMemory(refusal, total, Win_GetAvailableMemory());
            return 0;
        }
        memset(rect->done, 0, (size_t)tiles);
    }
    // Tiles land in rows a whole picture wide, so in small pages each tile
    // would take the first write of a fresh page for every row it touches,
    // which on this class of machine cost more than the sampling itself:
    // the blocks go into large pages, which the helpers fault in a few bands
    // ahead of the sampling (their queue holds 128 MB, a big export's blocks
    // many times that).
    for (int32_t i = 0; i < sv_sample.rect_count; i++) {
        const sv_sample_rect_t *rect = &sv_sample.rects[i];
        Im_AdviseLargePages(rect->pixels, (int64_t)rect->width * rect->height * (int64_t)sizeof(im_q14_t));
    }
    NoteHeldNodes();
    sv_sample.first_band = 0;
    sv_sample.requested_bands = 0;
    sv_sample.prefaulted_bands = 0;
    sv_sample.band_count = sv_sample.rect_count > 0 ? sv_sample.rects[sv_sample.rect_count - 1].tiles_down : 0;
    return 1;
}

static layer_t *FirstSelectedTopLevel(const snapshot_t *snapshot) {
    for (int32_t i = 0; i < snapshot->layerCount && i < SV_MAX_LAYERS; i++) {
        int32_t id = snapshot->layerOrder[i];
        layer_t *layer = id >= 1 && id <= SV_MAX_LAYERS ? snapshot->layersById[id] : nullptr;
        if (layer != nullptr && (layer->flags & LAYER_SELECTED) && layer->group == layer->id) {
            return layer;
        }
    }
    return nullptr;
}

void SV_BeginCopyToClipboard(int32_t cut) {
    snapshot_t *snapshot = sv_current_snapshot;
    if (snapshot == nullptr || sv_sample.kind != SAMPLE_NONE) {
        return;
    }
    layer_t *layer = FirstSelectedTopLevel(snapshot);
    if (layer == nullptr) {
        return;
    }
    int32_t mins[2], maxs[2];
    int32_t selection = 0;
    if (snapshot->selection == nullptr || (snapshot->selectionFlags & 1)) {
        if (cut) {
            return;
        }
        mins[0] = mins[1] = SV_EMPTY_MIN;
        maxs[0] = maxs[1] = SV_EMPTY_MAX;
        SV_NodeTreeBounds(layer->root, mins, maxs, 0);
    } else {
        selection = 1;
        int32_t level[4];
        SH_GetLevelBounds(snapshot->selection, 0, level);
        int32_t grow = snapshot->selectBlur + (snapshot->selectSpread > 0 ? snapshot->selectSpread : 0);
        // Level 0 of a shape has four samples per canvas pixel.
        mins[0] = (level[0] >> 2) - grow;
        mins[1] = (level[1] >> 2) - grow;
        maxs[0] = ((level[2] + 3) >> 2) + grow;
        maxs[1] = ((level[3] + 3) >> 2) + grow;
    }
    if (mins[0] >= maxs[0] || mins[1] >= maxs[1]) {
        return;
    }
    if ((int64_t)maxs[0] - mins[0] > CLIPBOARD_MAX_WIDTH) {
        SV_ShowMessage(u"%ls", selection ? textClipboardSelectionTooBig : textClipboardLayerTooBig);
        return;
    }
    sv_sample.rect_count = 0;
    AddRect(mins[0], mins[1], maxs[0], maxs[1], layer->id);
    if (!AllocateRects(SAMPLE_CLIPBOARD, textClipboardNoMemory, 0)) {
        return;
    }
    sv_sample.kind = SAMPLE_CLIPBOARD;
    sv_sample.request_flags = 3;
    sv_sample.selection = selection;
    sv_sample.cut = cut;
    sv_sample.target_width = maxs[0] - mins[0];
    sv_sample.target_height = maxs[1] - mins[1];
}

static const char16_t *FileTooBigText(void) {
    return sv_sample.selection ? textFileSelectionTooBig : textFileLayerTooBig;
}

void SV_BeginExportImage(const char16_t *path, const int32_t mins[2], const int32_t maxs[2], int32_t target_width,
                         int32_t target_height, int32_t dpi) {
    if (mins[1] >= maxs[1] || sv_sample.kind != SAMPLE_NONE) {
        return;
    }
    sv_sample.target_width = target_width;
    sv_sample.target_height = target_height;
    // The engine's selection flag comes from the last copy only: an export
    // speaks of the layer.
    sv_sample.selection = 0;
    int64_t width = (int64_t)maxs[0] - mins[0], height = (int64_t)maxs[1] - mins[1];
    if (width > IMAGE_MAX_SIDE || height > IMAGE_MAX_SIDE || width <= 0) {
        if (width > 0) {
            SV_ShowMessage(u"%ls", FileTooBigText());
        }
        return;
    }
    sv_sample.rect_count = 0;
    AddRect(mins[0], mins[1], maxs[0], maxs[1], -1);
    if (!AllocateRects(SAMPLE_IMAGE, textFileNoMemory,
                       Im_ExportHeldBytes(path, (int32_t)width, (int32_t)height, target_width, target_height))) {
        return;
    }
    sv_sample.kind = SAMPLE_IMAGE;
    sv_sample.request_flags = 1;
    sv_sample.quality = MT_VariableExists("export_quality") ? MT_GetVariableInt("export_quality") : 90;
    sv_sample.dpi = dpi;
    Str_WideCopy(sv_sample.path, path, MT_MAX_PATH + 1);
    sv_sample.cut = 0;
}

void SV_BeginExportPsd(const char16_t *path, const int32_t mins[2], const int32_t maxs[2], int32_t target_width,
                       int32_t target_height, int32_t dpi) {
    if (!(mins[0] < maxs[0] && mins[1] < maxs[1]) || sv_sample.kind != SAMPLE_NONE) {
        return;
    }
    snapshot_t *snapshot = sv_current_snapshot;
    sv_sample.target_width = target_width;
    sv_sample.target_height = target_height;
    sv_sample.selection = 0;
    int64_t width = (int64_t)maxs[0] - mins[0], height = (int64_t)maxs[1] - mins[1];
    if (width > PSD_MAX_SIDE || height > PSD_MAX_SIDE) {
        SV_ShowMessage(u"%ls", FileTooBigText());
        return;
    }
    if (snapshot->layerCount > PSD_MAX_LAYERS) {
        SV_ShowMessage(u"%ls", textPsdTooManyLayers);
        return;
    }
    int keep_size = target_width == width && target_height == height;
    sv_sample.rect_count = 0;
    int32_t count = snapshot->layerCount < SV_MAX_LAYERS ? snapshot->layerCount : SV_MAX_LAYERS;
    for (int32_t i = count - 1; i >= 0; i--) {
        int32_t id = snapshot->layerOrder[i];
        layer_t *layer = id >= 1 && id <= SV_MAX_LAYERS ? snapshot->layersById[id] : nullptr;
        if (layer == nullptr) {
            continue;
        }
        int32_t lmins[2] = {mins[0], mins[1]}, lmaxs[2] = {maxs[0], maxs[1]};
        if (!(layer->flags & LAYER_BACKGROUND)) {
            lmins[0] = lmins[1] = SV_EMPTY_MIN;
            lmaxs[0] = lmaxs[1] = SV_EMPTY_MAX;
            SV_NodeTreeBounds(layer->root, lmins, lmaxs, 0);
            if (lmins[0] >= lmaxs[0] || lmins[1] >= lmaxs[1]) {
                continue;
            }
        }
        int32_t box[4] = {lmins[0] > mins[0] ? lmins[0] : mins[0], lmins[1] > mins[1] ? lmins[1] : mins[1],
                          lmaxs[0] < maxs[0] ? lmaxs[0] : maxs[0], lmaxs[1] < maxs[1] ? lmaxs[1] : maxs[1]};
        if (box[0] >= box[2] || box[1] >= box[3]) {
            continue;
        }
        if (Blend_PsdKey(layer->blend) == nullptr) {
            SV_ShowMessage(textPsdBlendModeUnsupported, BlendDisplayName(layer->blend));
            sv_sample.rect_count = 0;
            return;
        }
        if (keep_size) {
            AddRect(box[0], box[1], box[2], box[3], layer->id);
        } else {
            AddRect(mins[0], mins[1], maxs[0], maxs[1], layer->id);
        }
    }
    AddRect(mins[0], mins[1], maxs[0], maxs[1], -1);
    // The writer packs the rows straight into the file, or as they are
    // sampled into the block of rows already packed, and holds no file in
    // memory. At another size each picture in turn is scaled beside its rows
    // (every rectangle is the whole export then), and one scaled larger keeps
    // its larger block.
    int64_t held = 0;
    if (!keep_size) {
        int64_t grown = ((int64_t)target_width * target_height - width * height) * (int64_t)sizeof(im_q14_t);
        held = Im_ResizeQ14Peak((int32_t)width, (int32_t)height, target_width, target_height) +
               (grown > 0 ? grown * (sv_sample.rect_count - 1) : 0);
    }
    if (!AllocateRects(SAMPLE_PSD, textFileNoMemory, held)) {
        return;
    }
    sv_sample.kind = SAMPLE_PSD;
    sv_sample.request_flags = 1;
    sv_sample.dpi = dpi;
    Str_WideCopy(sv_sample.path, path, MT_MAX_PATH + 1);
    sv_sample.cut = 0;
    if (keep_size) {
        StartWritingAsSampled();
    }
}

// How much of the clipboard job's building of the formats is done, in
// ten-thousandths; written by the job worker.
static volatile int32_t clipboard_progress;

// Sampling is the smaller part of a copy: building the clipboard's formats
// (its PNG above all) takes longer, and the copy is done only once the
// clipboard holds the picture.
#define CLIPBOARD_SAMPLING_SHARE 0.25

float SV_GetSampleProgress(void) {
    if (sv_sample.kind == SAMPLE_NONE) {
        return 1.0f;
    }
    int64_t all = 0, done = 0;
    for (int32_t i = 0; i < sv_sample.rect_count; i++) {
        const sv_sample_rect_t *rect = &sv_sample.rects[i];
        int64_t tiles = (int64_t)rect->tiles_across * rect->tiles_down;
        all += tiles;
        for (int64_t t = 0; rect->done != nullptr && t < tiles; t++) {
            done += rect->done[t];
        }
    }
    double sampled = all > 0 ? (double)done / (double)all : 1.0;
    if (sv_sample.kind == SAMPLE_CLIPBOARD) {
        int32_t built = sv_sample.job ? __atomic_load_n(&clipboard_progress, __ATOMIC_ACQUIRE) : 0;
        return (float)(CLIPBOARD_SAMPLING_SHARE * sampled + (1.0 - CLIPBOARD_SAMPLING_SHARE) * built / 10000.0);
    }
    return (float)sampled;
}

// Multiplies a sampled tile by the selection's coverage of each row.
static void MaskBySelection(const snapshot_t *snapshot, im_q14_t *first, int32_t pitch, int32_t x, int32_t y,
                            int32_t width, int32_t height) {
    int16_t coverage[SAMPLE_TILE];
    int inverted = snapshot->selectionFlags & 1;
    for (int32_t row = 0; row < height; row++) {
        SH_GetSpanRun(snapshot->selection, 0, x, y + row, width, snapshot->selectSpread, snapshot->selectBlur, 0,
                      coverage);
        im_q14_t *p = first + (int64_t)row * pitch;
        for (int32_t i = 0; i < width; i++) {
            int32_t c = inverted ? Q14_ONE - coverage[i] : coverage[i];
            p[i].r = (int16_t)((p[i].r * c) >> 14);
            p[i].g = (int16_t)((p[i].g * c) >> 14);
            p[i].b = (int16_t)((p[i].b * c) >> 14);
            p[i].a = (int16_t)((p[i].a * c) >> 14);
        }
    }
}

// The tile rows of `rect` that begin above canvas row `y`.
static int32_t RowsAbove(const sv_sample_rect_t *rect, int32_t y) {
    if (y <= rect->y0) {
        return 0;
    }
    int32_t rows = (int32_t)(((int64_t)y - rect->y0 + SAMPLE_TILE - 1) / SAMPLE_TILE);
    return rows < rect->tiles_down ? rows : rect->tiles_down;
}

// Canvas rows of band `band`: the merged rectangle (the last) holds every
// other one, so each tile row of each rectangle begins in exactly one band.
static void BandRows(int32_t band, int32_t *top, int32_t *bottom) {
    const sv_sample_rect_t *merged = &sv_sample.rects[sv_sample.rect_count - 1];
    *top = merged->y0 + band * SAMPLE_TILE;
    *bottom = *top + SAMPLE_TILE;
}

// Bytes of pixel rows the helpers are asked to fault in ahead of the band
// being sampled: a small export's whole blocks at once, a big one's next
// bands (the helpers' queue holds 128 MB).
#define PREFAULT_AHEAD_BYTES ((int64_t)96 << 20)

static int64_t BandBytes(int32_t band, int32_t rect_index, int64_t *first_row) {
    const sv_sample_rect_t *rect = &sv_sample.rects[rect_index];
    int32_t top, bottom;
    BandRows(band, &top, &bottom);
    int64_t first = (int64_t)RowsAbove(rect, top) * SAMPLE_TILE;
    int64_t end = (int64_t)RowsAbove(rect, bottom) * SAMPLE_TILE;
    end = end < rect->height ? end : rect->height;
    *first_row = first;
    return end > first ? (end - first) * rect->width * (int64_t)sizeof(im_q14_t) : 0;
}

// Asks the helpers to fault in the pixel rows of the coming bands, so the
// sampling's first write of each page does not wait on the system.
static void PrefaultAhead(int32_t band) {
    int64_t ahead = 0;
    for (int32_t b = band + 1; b < sv_sample.prefaulted_bands; b++) {
        for (int32_t r = 0; r < sv_sample.rect_count; r++) {
            int64_t first;
            ahead += BandBytes(b, r, &first);
        }
    }
    while (sv_sample.prefaulted_bands < sv_sample.band_count &&
           (sv_sample.prefaulted_bands <= band + 1 || ahead < PREFAULT_AHEAD_BYTES)) {
        for (int32_t r = 0; r < sv_sample.rect_count; r++) {
            int64_t first;
            int64_t bytes = BandBytes(sv_sample.prefaulted_bands, r, &first);
            if (bytes > 0) {
                const sv_sample_rect_t *rect = &sv_sample.rects[r];
                SV_PrefaultPages(rect->pixels + first * rect->width, bytes);
                ahead += bytes;
            }
        }
        sv_sample.prefaulted_bands++;
    }
}

// What VisitBand does with the blobs of a band's tiles.
enum band_blobs_t {
    BAND_KEEP,     // those in memory are marked as used now
    BAND_REQUEST,  // the same, and those stored are asked for
    BAND_LET_GO,   // those it read may leave memory at once
};

// Asks the storage thread for the stored blobs of a band's tiles before any
// of them is sampled (`BAND_REQUEST`): sampling the tiles already in memory
// takes a frame's time, and the storage thread would wait idle meanwhile for
// the next band's requests. Marks the blobs of the band in memory as used
// now: blobs that came early would otherwise be the oldest in memory and
// leave it before their tiles were sampled, ahead of those of the bands
// already done. Rows below the band count too: a layer's tiles that begin in
// the band reach into them. Canvas rows from `top` to `bottom` instead of a
// band's when `bottom` is above `top`.
static void VisitBand(const snapshot_t *snapshot, int32_t band, band_blobs_t what, int32_t top = 0,
                      int32_t bottom = -1) {
    const sv_sample_rect_t *merged = &sv_sample.rects[sv_sample.rect_count - 1];
    if (bottom < top) {
        BandRows(band, &top, &bottom);
        bottom = bottom + SAMPLE_TILE - 1 < merged->y1 ? bottom + SAMPLE_TILE - 1 : merged->y1;
    }
    int32_t count = snapshot->layerCount < SV_MAX_LAYERS ? snapshot->layerCount : SV_MAX_LAYERS;
    for (int32_t y = top & ~(SAMPLE_TILE - 1); y < bottom; y += SAMPLE_TILE) {
        for (int32_t x = merged->x0 & ~(SAMPLE_TILE - 1); x < merged->x1; x += SAMPLE_TILE) {
            int32_t key = SV_KeyFromPoint(x, y);
            if (key < 0) {
                continue;
            }
            for (int32_t i = 0; i < count; i++) {
                int32_t layer_id = snapshot->layerOrder[i];
                const layer_t *layer =
                    layer_id >= 1 && layer_id <= SV_MAX_LAYERS ? snapshot->layersById[layer_id] : nullptr;
                if (layer == nullptr || !LayerWanted(sv_sample.kind, layer)) {
                    continue;
                }
                int32_t id = SV_FindLayerNode(layer->root, key, SV_MAX_DEPTH);
                const toc_entry_t *entry = id != 0 ? &sv.toc[id] : nullptr;
                if (entry == nullptr) {
                    continue;
                }
                if (what == BAND_LET_GO) {
                    if (entry->loaded != nullptr && !WasHeld(id)) {
                        SV_LetBlobGo(entry->loaded);
                    }
                } else if (entry->loaded != nullptr) {
                    entry->loaded->access_time = sv.frame_clock;
                } else if (what == BAND_REQUEST && entry->n_state == N_STATE_STORED && entry->work[0] == 0 &&
                           entry->work[1] == 0) {
                    SV_SendRequest(id, SV_REQ_CALC);
                }
            }
        }
    }
}

// Once a band is done, the blobs of the tile row above the next band have
// served every tile that reads them. Left to age as used ones, they stayed
// in memory for the engine's idle time, and a fast export held the blobs of
// every band it had sampled meanwhile, many times the memory budget, which
// under a limit ended the program. Only the blobs the sampling read go so:
// those in memory before it began are the work in hand (KeepBands). Sent
// out with the rest, the tiles just painted were dropped, and a file
// another program then wrote over held them no more: the copy the work
// went on in lacked them.
static void LetBandGo(const snapshot_t *snapshot, int32_t band) {
    int32_t top, bottom, next_top, next_bottom;
    BandRows(band, &top, &bottom);
    BandRows(band + 1, &next_top, &next_bottom);
    VisitBand(snapshot, band, BAND_LET_GO, top & ~(SAMPLE_TILE - 1), next_top & ~(SAMPLE_TILE - 1));
}

// Once a frame: blobs read later in it come in marked as used. The nodes
// held before the sampling are used too: the sampling's own reads, younger
// than them until let go, would otherwise send them out of memory first.
static void KeepBands(const snapshot_t *snapshot) {
    if (sv_sample.kept_clock == sv.frame_clock) {
        return;
    }
    sv_sample.kept_clock = sv.frame_clock;
    for (int32_t i = 0; i < sv_sample.held_count && sv_sample.held[i] < sv.toc_count; i++) {
        const toc_entry_t *entry = &sv.toc[sv_sample.held[i]];
        if (entry->type == BLOB_NODE && entry->loaded != nullptr) {
            entry->loaded->access_time = sv.frame_clock;
        }
    }
    for (int32_t band = sv_sample.first_band; band < sv_sample.requested_bands; band++) {
        VisitBand(snapshot, band, BAND_KEEP);
    }
}

// Runs before memory is made room for as well as before sampling: the
// making room comes earlier in the frame, and a frame that starts long after
// the last one would otherwise find every blob read for the export and not
// yet sampled unused.
void SV_KeepSampleBlobs(void) {
    if (sv_sample.kind == SAMPLE_NONE || sv_sample.rect_count == 0 || !sv.running || sv_current_snapshot == nullptr) {
        return;
    }
    KeepBands(sv_current_snapshot);
}

// 1 when every tile is in; 0 when the deadline stopped it or tiles are still
// missing.
//
// The tiles go band by band down the picture, and in each band every
// rectangle's rows together, the merged picture's first: a band's merged
// tiles ask for every layer's blobs there, and the layers' own tiles are
// sampled from the same blobs while they are still in memory. Rectangle by
// rectangle, a picture bigger than the memory budget read each blob once for
// the merged picture and again for its layer. With as many reads waiting as
// the limit allows, no tile asks for more, but a tile whose blobs are all in
// is still sampled up to the band's end: later bands would only wait.
static int SampleTiles(snapshot_t *snapshot, int32_t deadline) {
    int missing_wait_on_reads = 1;
    int held_back = 0;
    int32_t limit = sv_sample.read_limit > 0 ? sv_sample.read_limit : SAMPLE_MAX_CALC_READS;
    // Counted over the whole table of blobs: once per pass, and again only
    // after a tile that may have asked for reads (replies are taken in
    // another stage, so nothing else changes it meanwhile).
    int32_t reads = SV_CountCalcRequests();
    if (sv_sample.requested_bands < sv_sample.first_band) {
        sv_sample.requested_bands = sv_sample.first_band;
    }
    KeepBands(snapshot);
    while (sv_sample.requested_bands < sv_sample.band_count && reads <= limit) {
        VisitBand(snapshot, sv_sample.requested_bands++, BAND_REQUEST);
        reads = SV_CountCalcRequests();
    }
    // Bands past those asked for have nothing in memory yet.
    int32_t last_band = sv_sample.requested_bands > sv_sample.first_band ? sv_sample.requested_bands
                                                                          : sv_sample.first_band + 1;
    last_band = last_band < sv_sample.band_count ? last_band : sv_sample.band_count;
    for (int32_t band = sv_sample.first_band; band < last_band && !held_back; band++) {
        PrefaultAhead(band);
        int32_t top, bottom;
        BandRows(band, &top, &bottom);
        int band_complete = 1;
        for (int32_t r = sv_sample.rect_count - 1; r >= 0; r--) {
            sv_sample_rect_t *rect = &sv_sample.rects[r];
            int32_t last_row = RowsAbove(rect, bottom);
            for (int32_t ty = RowsAbove(rect, top); ty < last_row; ty++) {
                for (int32_t tx = 0; tx < rect->tiles_across; tx++) {
                    uint8_t *done = &rect->done[(int64_t)ty * rect->tiles_across + tx];
                    if (*done) {
                        continue;
                    }
                    if (SV_DeadlineReached(deadline)) {
                        return 0;
                    }
                    int32_t flags = sv_sample.request_flags;
                    if (reads > limit) {
                        flags &= ~SV_RECT_REQUEST;
                    }
                    int32_t x0 = rect->x0 + tx * SAMPLE_TILE, y0 = rect->y0 + ty * SAMPLE_TILE;
                    int32_t x1 = x0 + SAMPLE_TILE < rect->x1 ? x0 + SAMPLE_TILE : rect->x1;
                    int32_t y1 = y0 + SAMPLE_TILE < rect->y1 ? y0 + SAMPLE_TILE : rect->y1;
                    im_q14_t *first = rect->pixels + (int64_t)(y0 - rect->y0) * rect->width + (x0 - rect->x0);
                    sv_rect_request_t request;
                    memset(&request, 0, sizeof(request));
                    request.snapshot = snapshot;
                    request.mode = rect->layer_id >= 0 ? SV_COMPOSITE_LAYER + rect->layer_id : SV_ExportCompositeMode();
                    request.depth = SV_MAX_DEPTH;
                    request.level = 0;
                    request.flags = flags;
                    request.rect[0] = request.canvas_rect[0] = x0;
                    request.rect[1] = request.canvas_rect[1] = y0;
                    request.rect[2] = request.canvas_rect[2] = x1;
                    request.rect[3] = request.canvas_rect[3] = y1;
                    request.buffer = (int16_t *)first;
                    request.pitch = rect->width * 4;
                    if (SV_SampleRect(&request, 0, 0) != 0) {
                        band_complete = 0;  // loaded or calculated in a later frame
                        if (flags & SV_RECT_REQUEST) {
                            reads = SV_CountCalcRequests();
                        } else {
                            held_back = 1;
                        }
                        // A tile held back from asking by the read limit waits
                        // on the reads in flight as well.
                        missing_wait_on_reads &= reads > 0;
                        continue;
                    }
                    if (sv_sample.kind == SAMPLE_CLIPBOARD && snapshot->selection != nullptr) {
                        MaskBySelection(snapshot, first, rect->width, x0, y0, x1 - x0, y1 - y0);
                    }
                    *done = 1;
                }
            }
        }
        if (band_complete && band == sv_sample.first_band) {
            sv_sample.first_band = band + 1;
            LetBandGo(snapshot, band);
        }
    }
    int complete = sv_sample.first_band >= sv_sample.band_count;
    sv_sample.awaiting_reads = !complete && missing_wait_on_reads;
    return complete;
}

// Set to make a running clipboard job give up before it replaces the
// clipboard's content; read by the job worker.
static volatile int32_t clipboard_cancel;

// The cut takes the pixels away only once they are on the clipboard.
static void CutCopiedArea(int32_t id) {
    snapshot_t *temp = SV_BeginChange(u"Cut temp", nullptr, SV_CHANGE_TEMP | SV_CHANGE_HIDDEN);
    layer_t *target = temp != nullptr ? temp->layersById[id] : nullptr;
    if (target != nullptr) {
        sv_link_t *link = SV_CreateLink(target, 0, SV_LINK_NO_INVERTED_SELECTION | SV_LINK_NO_GROW);
        link->row_kernel = SV_KernelFillClear;
        SV_QueueLink(link);
    }
    snapshot_t *current = SV_BeginChange(textSnapshotCut, nullptr, 0);
    if (current != nullptr && current->selection != nullptr) {
        SH_ReleaseShape(current->selection);
        current->selection = nullptr;
        current->selectionFlags &= ~1;
        current->selectSpread = 0;
        current->selectBlur = 0;
    }
}

// Building the clipboard's formats of a large picture (a PNG among them)
// takes seconds: it runs on the job worker, so that the window goes on
// drawing and the copy's waiting page shows while it lasts. The job reads
// the sampled pixels, which stay the sample's until it is done.
static void StartClipboardJob(snapshot_t *snapshot) {
    sv_sample_rect_t *rect = &sv_sample.rects[0];
    layer_t *layer = rect->layer_id >= 1 && rect->layer_id <= SV_MAX_LAYERS ? snapshot->layersById[rect->layer_id]
                                                                             : nullptr;
    if (layer == nullptr) {
        SV_CancelSample();
        return;
    }
    win_clipboard_copy_t *copy = (win_clipboard_copy_t *)OS_CreateJob(
        Win_ClipboardCopyImageJob, (int32_t)sizeof(win_clipboard_copy_t), (int32_t)sizeof(int32_t));
    copy->width = rect->width;
    copy->height = rect->height;
    copy->pixels = rect->pixels;
    copy->x = rect->x0;
    copy->y = rect->y0;
    copy->blend = layer->blend;
    copy->opacity = layer->opacity;
    if (sv_sample.selection) {
        Str_WideCopy(copy->name, textLayerCopyName, WIN_CLIPBOARD_NAME);
        copy->flags = CLIP_USE_NAME | CLIP_USE_POSITION;
    } else {
        Str_WideCopy(copy->name, layer->wname, WIN_CLIPBOARD_NAME);
        copy->flags = 0x1F;
        copy->flags |= (layer->flags & LAYER_VISIBLE) ? CLIP_VISIBLE : 0;
        copy->flags |= (layer->flags & LAYER_PIXEL_LOCK) ? CLIP_PIXEL_LOCK : 0;
        copy->flags |= (layer->flags & LAYER_ALPHA_LOCK) ? CLIP_ALPHA_LOCK : 0;
    }
    for (int32_t i = 0; i < 3; i++) {
        copy->background[i] = snapshot->clearColor[i];
    }
    __atomic_store_n(&clipboard_cancel, 0, __ATOMIC_RELEASE);
    copy->cancel = &clipboard_cancel;
    __atomic_store_n(&clipboard_progress, 0, __ATOMIC_RELEASE);
    copy->progress = &clipboard_progress;
    sv_sample.job = OS_StartJob(copy);
    OS_SetJobPriority(sv_sample.job, WRITING_JOB_PRIORITY);
}

static void FinishClipboard(snapshot_t *snapshot) {
    if (sv_sample.job == nullptr) {
        StartClipboardJob(snapshot);
        return;
    }
    int32_t offered = 0;
    if (!OS_FinishJob(sv_sample.job, &offered)) {
        return;  // polled again next frame
    }
    sv_sample.job = nullptr;
    if (offered && sv_sample.cut) {
        CutCopiedArea(sv_sample.rects[0].layer_id);
    }
    SV_CancelSample();
}

// Polls the writing job; 1 when the job ended (the sample is then gone).
static int PollWriting(void) {
    int state = Im_PollExport();
    if (state == 0) {
        return 0;
    }
    sv_sample.job = nullptr;
    if (state == 2) {
        char16_t *name = sv_sample.path;
        for (char16_t *c = sv_sample.path; *c; c++) {
            if (*c == u'/' || *c == u'\\') {
                name = c + 1;
            }
        }
        // The refusal, then where, why and the way out, as a paragraph.
        char16_t refused[MT_PATH_SIZE + 64], folder[MT_PATH_SIZE + 1], why[2 * MT_PATH_SIZE + 512];
        char16_t words[std::size(refused) + std::size(why) + 2];
        MT_SnPrintfWide(refused, (int)std::size(refused), textCouldntWriteExportFile, name);
        MT_FolderOf(folder, (int32_t)std::size(folder), sv_sample.path);
        MT_SnPrintfWide(why, (int)std::size(why), textExportRefusedWhy, folder,
                        MT_WriteRefusedWhy(sv_sample.path, ERR_COULD_NOT_WRITE_TO_FILE));
        MT_SnPrintfWide(words, (int)std::size(words), u"%ls\n\n%ls", refused, why);
        SV_ShowMessage(u"%ls", words);
    } else if (cmd_written_file_hook != nullptr) {
        cmd_written_file_hook(sv_sample.path);
    }
    SV_CancelSample();
    return 1;
}

static void FinishImage(void) {
    if (sv_sample.job == nullptr) {
        ForgetRowPrefaults();
        sv_sample_rect_t *rect = &sv_sample.rects[0];
        im_export_t *job = (im_export_t *)OS_CreateJob(Im_ExportJob, (int32_t)sizeof(im_export_t), (int32_t)sizeof(int32_t));
        Str_WideCopy(job->path, sv_sample.path, MT_MAX_PATH + 1);
        job->width = rect->width;
        job->height = rect->height;
        job->target_width = sv_sample.target_width;
        job->target_height = sv_sample.target_height;
        job->quality = sv_sample.quality;
        job->dpi = sv_sample.dpi;
        job->mirror_x = sv.view_flip;
        job->mirror_y = sv.view_flop;
        job->pixels = rect->pixels;
        sv_sample.job = OS_StartJob(job);
        OS_SetJobPriority(sv_sample.job, WRITING_JOB_PRIORITY);
        im_export_job = sv_sample.job;
        rect->pixels = nullptr;  // the job owns them now
    }
    PollWriting();
}

// The record of the PSD writing job for the sample's rectangles: each
// layer's in order, then the merged picture (the last).
static psd_export_t *PsdRecord(void) {
    psd_export_t *psd = (psd_export_t *)EngineAlloc((int64_t)sizeof(psd_export_t));
    if (psd == nullptr) {
        return nullptr;
    }
    memset(psd, 0, sizeof(*psd));
    const sv_sample_rect_t *merged = &sv_sample.rects[sv_sample.rect_count - 1];
    psd->dpi = sv_sample.dpi;
    psd->width = merged->width;
    psd->height = merged->height;
    psd->target_width = sv_sample.target_width;
    psd->target_height = sv_sample.target_height;
    psd->layer_count = sv_sample.rect_count - 1;
    Str_WideCopy(psd->path, sv_sample.path, MT_MAX_PATH + 1);
    snapshot_t *snapshot = sv_current_snapshot;
    for (int32_t i = 0; i < psd->layer_count; i++) {
        sv_sample_rect_t *rect = &sv_sample.rects[i];
        psd_layer_t *out = &psd->layers[i];
        static_assert(PSD_LAYER_BACKGROUND == LAYER_BACKGROUND && PSD_LAYER_VISIBLE == LAYER_VISIBLE &&
                          PSD_LAYER_CLIPPED == LAYER_CLIPPED && PSD_LAYER_ALPHA_LOCK == LAYER_ALPHA_LOCK,
                      "the PSD writer reads the engine's layer flags as they are");
        const layer_t *layer = snapshot->layersById[rect->layer_id];
        if (layer != nullptr) {
            out->blend_mode = layer->blend;
            out->flags = layer->flags;
            out->opacity = layer->opacity;
            Str_WideToNarrow(out->name, layer->wname, PSD_NAME_BYTES);
            static_assert(sizeof(layer->wname) == sizeof(out->unicode_name), "a layer's whole name goes to the file");
            Str_WideCopy(out->unicode_name, layer->wname, PSD_UNICODE_NAME_UNITS);
        } else {
            out->opacity = 1.0f;
        }
        out->width = rect->width;
        out->height = rect->height;
        out->left = rect->x0 - merged->x0;
        out->top = rect->y0 - merged->y0;
        out->pixels = rect->pixels;
    }
    psd->merged = merged->pixels;
    return psd;
}

// Tells the job writing as it is sampled which rows are in: every tile row
// that begins above the first band not yet done.
static void PublishRows(void) {
    psd_progress_t *progress = sv_sample.progress;
    if (progress == nullptr) {
        return;
    }
    int32_t line, bottom;
    BandRows(sv_sample.first_band, &line, &bottom);
    int moved = 0;
    for (int32_t i = 0; i < sv_sample.rect_count; i++) {
        const sv_sample_rect_t *rect = &sv_sample.rects[i];
        int64_t rows = (int64_t)RowsAbove(rect, line) * SAMPLE_TILE;
        int32_t ready = (int32_t)(rows < rect->height ? rows : rect->height);
        if (ready > progress->rows[i]) {
            __atomic_store_n(&progress->rows[i], ready, __ATOMIC_RELEASE);
            moved = 1;
        }
    }
    if (moved) {
        Im_PsdProgressed(progress);
    }
}

// A PSD at its sampled size is written as it is sampled: the job packs the
// rows of each band while the next ones are sampled, which took about as
// long as the sampling once every tile was in. Only where the memory holds
// the packed rows beside the samples.
static void StartWritingAsSampled(void) {
    int64_t packed = 0, sampled = 0;
    for (int32_t i = 0; i < sv_sample.rect_count; i++) {
        const sv_sample_rect_t *rect = &sv_sample.rects[i];
        packed += 4 * (int64_t)rect->height * Psd_PackBound(rect->width);
        sampled += (int64_t)rect->width * rect->height * (int64_t)sizeof(im_q14_t);
    }
    int64_t available = Win_GetAvailableMemory();
    if (available > 0 && packed + sampled > available) {
        return;
    }
    psd_progress_t *progress = (psd_progress_t *)EngineAlloc((int64_t)sizeof(psd_progress_t));
    psd_export_t *psd = progress != nullptr ? PsdRecord() : nullptr;
    if (psd == nullptr) {
        EngineFree(progress);
        return;
    }
    memset(progress, 0, sizeof(*progress));
    progress->more = Std_CreateEvent();
    psd->progress = progress;
    sv_sample.stream_job = Im_StartPsdExport(psd);
    EngineFree(psd);
    if (sv_sample.stream_job == nullptr) {
        Std_DestroyEvent(progress->more);
        EngineFree(progress);
        return;
    }
    OS_SetJobPriority(sv_sample.stream_job, WRITING_JOB_PRIORITY);
    sv_sample.progress = progress;
}

// Ends the job writing as sampled before its pixels are all in: it stops
// without writing.
static void StopWritingAsSampled(void) {
    if (sv_sample.stream_job != nullptr) {
        __atomic_store_n(&sv_sample.progress->cancelled, 1, __ATOMIC_RELEASE);
        Im_PsdProgressed(sv_sample.progress);
        while (job_initialised && !OS_WaitJob(sv_sample.stream_job, 1000)) {
        }
        if (job_initialised) {
            OS_FinishJob(sv_sample.stream_job, nullptr);
        }
    }
    sv_sample.stream_job = nullptr;
}

static void FinishPsd(void) {
    if (sv_sample.job == nullptr && sv_sample.stream_job != nullptr) {
        // The pixels stay the sample's: the job only reads them.
        PublishRows();
        sv_sample.job = sv_sample.stream_job;
        sv_sample.stream_job = nullptr;
        im_export_job = sv_sample.job;
    } else if (sv_sample.job == nullptr) {
        ForgetRowPrefaults();
        psd_export_t *psd = PsdRecord();
        if (psd == nullptr) {
            SV_CancelSample();
            return;
        }
        sv_sample.job = Im_StartPsdExport(psd);
        OS_SetJobPriority(sv_sample.job, WRITING_JOB_PRIORITY);
        im_export_job = sv_sample.job;
        EngineFree(psd);
        for (int32_t i = 0; i < sv_sample.rect_count; i++) {
            sv_sample.rects[i].pixels = nullptr;
        }
    }
    PollWriting();
}

void SV_SampleLoop(int32_t deadline, int32_t flags) {
    sv_sample.awaiting_reads = 0;
    if (sv_sample.kind == SAMPLE_NONE || !sv.running || SV_GetStatus(nullptr) < 2) {
        return;
    }
    snapshot_t *snapshot = sv_current_snapshot;
    snapshot->header.access_time = sv.frame_clock;
    int complete = SampleTiles(snapshot, deadline);
    PublishRows();
    if (!complete) {
        return;
    }
    switch (sv_sample.kind) {
    case SAMPLE_CLIPBOARD:
        FinishClipboard(snapshot);
        break;
    case SAMPLE_IMAGE:
        FinishImage();
        break;
    case SAMPLE_PSD:
        FinishPsd();
        break;
    default:
        BUG();
        SV_CancelSample();
        break;
    }
}

void SV_SetSampleStoragePace(int on) {
    // A quarter of the budget: the blobs of a band or more of a big export,
    // while the blobs the window shows keep their place in memory.
    int32_t pace = sv.mapped_budget / 4;
    sv_sample.read_limit = on ? (pace > SAMPLE_MAX_CALC_READS ? pace : SAMPLE_MAX_CALC_READS) : 0;
}

int SV_AwaitSampleReads(int32_t milliseconds) {
    if (sv_sample.kind == SAMPLE_NONE || sv_sample.job != nullptr || !sv_sample.awaiting_reads || !sv.running ||
        SV_CountCalcRequests() == 0) {
        return 0;
    }
    return SV_WaitForReply(milliseconds);
}

int SV_AwaitSampleWriting(int32_t milliseconds) {
    if (sv_sample.kind == SAMPLE_NONE || sv_sample.job == nullptr) {
        return 1;
    }
    return OS_WaitJob(sv_sample.job, milliseconds);
}

int32_t SV_GetSampleState(void) {
    if (sv_sample.kind == SAMPLE_NONE) {
        return SV_SAMPLE_IDLE;
    }
    return sv_sample.job ? SV_SAMPLE_WRITING : SV_SAMPLE_SAMPLING;
}

int32_t SV_SampleRunning(void) { return SV_GetSampleState() != SV_SAMPLE_IDLE; }

int SV_SampleIsExport(void) { return sv_sample.kind == SAMPLE_IMAGE || sv_sample.kind == SAMPLE_PSD; }

const char16_t *SV_GetSamplePath(void) { return sv_sample.kind == SAMPLE_NONE ? u"" : sv_sample.path; }

// An image is sampled into one rectangle; a PSD into one per layer and the
// merged picture last, whose size the writer compares with the export's.
int SV_SampleHasExportSize(void) {
    if (sv_sample.rect_count < 1) {
        return 0;
    }
    const sv_sample_rect_t *sampled = &sv_sample.rects[sv_sample.rect_count - 1];
    return sampled->width == sv_sample.target_width && sampled->height == sv_sample.target_height;
}

int32_t SV_ExportCompositeMode(void) {
    if (sv_sample.kind != SAMPLE_IMAGE) {
        return 0;
    }
    // Formats that keep transparency take the composite as it is; the others
    // are composed over the background.
    const char16_t *ext = Str_WideExtension(sv_sample.path);
    static const char16_t *const keep_alpha[] = {u"png", u"tiff", u"tif", u"tga"};
    for (const char16_t *keep : keep_alpha) {
        if (ext && Str_WideCompareNoCase(ext, keep) == 0) {
            return 0;
        }
    }
    return 1;
}

void SV_CancelSample(void) {
    // A file being written is stopped, not waited for: the person who asked
    // ("Stop the export and close") waits no longer than the job's next row,
    // and no file is left.
    Im_StopExport();
    StopWritingAsSampled();
    // The writing job reads the sample's pixels until it is done.
    if (sv_sample.kind == SAMPLE_CLIPBOARD && sv_sample.job != nullptr) {
        __atomic_store_n(&clipboard_cancel, 1, __ATOMIC_RELEASE);
        while (!OS_FinishJob(sv_sample.job, nullptr)) {
            OS_WaitJob(sv_sample.job, 100);
        }
        sv_sample.job = nullptr;
    }
    while (sv_sample.job != nullptr) {
        ASSERT(job_initialised);
        if (Im_PollExport() != 0) {
            sv_sample.job = nullptr;
            break;
        }
        usleep(1000);
    }
    Im_ClearExportStop();
    ForgetRowPrefaults();
    for (int32_t i = 0; i < sv_sample.rect_count; i++) {
        Heap_LockedFree(sv_sample.rects[i].done);
        sv_sample.rects[i].done = nullptr;
        if (sv_sample.rects[i].pixels != nullptr) {
            Heap_LockedFree(sv_sample.rects[i].pixels);
            sv_sample.rects[i].pixels = nullptr;
        }
    }
    sv_sample.stream_job = nullptr;
    if (sv_sample.progress != nullptr) {
        Std_DestroyEvent(sv_sample.progress->more);
        Heap_LockedFree(sv_sample.progress);
        sv_sample.progress = nullptr;
    }
    EngineFree(sv_sample.held);
    sv_sample.held = nullptr;
    sv_sample.held_count = 0;
    sv_sample.rect_count = 0;
    sv_sample.kind = SAMPLE_NONE;
}
