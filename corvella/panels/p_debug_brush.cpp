// Developer pages that look inside the brush engine for the active brush:
// the deckle and grain textures with every knob of their generators, one
// dab as the scanner makes it, the smudge pick-up of the stroke being
// painted, and an empty page to hold a render target. Their titles and
// labels are fixed English: they are tools for the program's developers.
//
// The texture sliders edit the active brush's descriptors in place; the
// brush engine notices the change and rebuilds the texture on the job
// worker, and the page simply draws the brush's texture image each frame.
// The scan page scans again only when one of its values changed, so an idle
// page costs nothing.
#include <stddef.h>
#include <string.h>

#include "brush/br_alloc.h"
#include "brush/br_brush.h"
#include "brush/br_scan.h"
#include "brush/br_smudge.h"
#include "brush/br_stroke.h"
#include "corvella/panels/p_brush_pages.h"
#include "corvella/panels/p_local.h"
#include "utilities/math.h"
#include "utilities/mem_heap.h"
#include "utilities/print.h"
#include "utilities/stringz.h"
#include "corvella/render/r_text.h"
#include "utilities/mt_sprintf.h"

// Builds five debug pages and paints their pictures. The deckle and grain pages share one builder
// and one paint routine, told apart by a flag in the record, and their sliders reach the active
// parameters through byte offsets. The scan page sends one dab through the engine's own stroke and
// dab calls, turns the result into pixels and uploads them to an image it owns; last_scan, shared
// by all scan pages, tells whether that is needed. The smudge page follows the newest stroke and
// resizes itself to the picture. The counter here goes up once for each completed scan.
int32_t ui_debug_scan_count;

#define DEBUG_MARGIN 8
#define DEBUG_COLUMN 228
#define DEBUG_TEXTURE_AREA 512  // unscaled: the texture is drawn at its own size
#define DEBUG_TEXTURE_SIDE 256
#define DEBUG_SCAN_HEADER 50
#define DEBUG_SCAN_SLIDERS 200
#define DEBUG_SMUDGE_SIDE 150
#define DEBUG_RENDER_TARGET_SIDE 400
#define DEBUG_NOTE_HEIGHT 24
#define DEBUG_NOTE_GAP 6
#define DEBUG_RATE 3.4f

// Does nothing for a page outside a panel or one that is not current, so a page in the background
// cannot resize the panel. PAGE_FIRST passes no easing function; any other direction eases with
// Math_SmoothStep.
static void PanelWidth(page_t *page, uint32_t direction, int32_t width) {
    if (page->panel && UI_IsPageCurrent(page)) {
        UI_SetPanelWidth(page->panel, direction != PAGE_FIRST ? Math_SmoothStep : nullptr, DEBUG_RATE, width);
    }
}

// A column of sliders at a fixed left edge of the page.
static widget_t *Column(widget_t *parent, int32_t left) {
    widget_t *column = WG_Create(parent, WG_HERE);
    // The left edge is taken as given while the width and top margin are scaled here, so callers
    // must scale their own part of it.
    WG_SetLeft(column, WG_EDGE_LEFT, left);
    WG_SetRight(column, WG_EDGE_WIDTH, UI_Scale(DEBUG_COLUMN));
    WG_SetTop(column, WG_EDGE_TOP, UI_Scale(DEBUG_MARGIN));
    WG_SetBottom(column, WG_EDGE_BOTTOM, 0);
    return column;
}

// ---- the texture pages -----------------------------------------------------------------------

#define DESC_FIELD(f) ((int32_t)offsetof(br_texture_desc_t, f))

static int32_t DebugTextureProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    debug_texture_page_t *record = (debug_texture_page_t *)WG_GetData(widget);
    // The active brush is looked up again on each paint, so the page follows a change of brush.
    // With no brush, or no image for it yet, the area stays empty.
    if (record && message == MSG_PAINT && br.active) {
        r_image_t *image = record->grain ? br.active->grain_image : br.active->deckle_image;
        if (image) {
            // Half of the 512 pixel area plus the margin, which puts the image in the middle of
            // the square left of the sliders. Only the margin is scaled.
            int32_t centre = UI_Scale(DEBUG_MARGIN) + DEBUG_TEXTURE_SIDE;
            R_DrawImageCentered(centre, centre, image, nullptr, 1.0f, 0);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

int32_t UI_DebugDecklePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    return DebugTextureProc(widget, message, a, b, p);
}

int32_t UI_DebugGrainPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    return DebugTextureProc(widget, message, a, b, p);
}

static void BuildDebugTexturePage(page_t *page, uint32_t direction, int32_t grain) {
    debug_texture_page_t *record = (debug_texture_page_t *)UI_AttachPageRecord(
        page, grain ? UI_DebugGrainPageProc : UI_DebugDecklePageProc, sizeof(debug_texture_page_t));
    // The paint routine picks the image by this flag, not by which of the two handlers was
    // attached.
    record->grain = grain;
    UI_SetPageTitle(page, direction, grain ? u"Debug brush grain" : u"Debug brush deckle");
    // The address of the pointer is passed, not the pointer itself, so the sliders can follow
    // br.params when it is set to other parameters.
    void **params = (void **)&br.params;
    // Slider offsets are this base plus a field's offset in br_texture_desc_t, so grain and deckle
    // must both be descriptors of that type.
    int32_t base = grain ? (int32_t)offsetof(brush_params_t, grain) : (int32_t)offsetof(brush_params_t, deckle);
    int32_t margin = UI_Scale(DEBUG_MARGIN), column = UI_Scale(DEBUG_COLUMN);

    widget_t *first = Column(page->widget, DEBUG_TEXTURE_AREA + margin);
    int32_t cursor = 0;
    UI_BoundSlider(first, &cursor, u"Scale", params, base + DESC_FIELD(scale), 1, grain ? 5.0f : 10.0f, u"%.0f", u"", 1,
                SLIDER_INTEGER);
    // The last number but one scales only the display: a stored 0 to 4 reads as 0 to 400 %.
    UI_BoundSlider(first, &cursor, u"Contrast", params, base + DESC_FIELD(exponent), 0, 4, u"%.0f", u"%", 100, 0);
    if (grain) {
        UI_BoundSlider(first, &cursor, u"Light X", params, base + DESC_FIELD(light_x), -4, 4, u"%.2f", u"", 1, 0);
        UI_BoundSlider(first, &cursor, u"Light Y", params, base + DESC_FIELD(light_y), -4, 4, u"%.2f", u"", 1, 0);
    }
    static const char16_t *const levels[4] = {u"In 1", u"In 2", u"Out 1", u"Out 2"};
    // Walks four floats from in_low in steps of 4 bytes, so the levels must lie next to each other
    // in the order of the labels; i = 2 is 8 bytes on, "Out 1".
    for (int32_t i = 0; i < 4; i++) {
        UI_BoundSlider(first, &cursor, levels[i], params, base + DESC_FIELD(in_low) + 4 * i, 0, 1, u"%.0f", u"%", 100,
                    0);
    }
    UI_BoundSlider(first, &cursor, u"Gamma", params, base + DESC_FIELD(gamma), 0, 4, u"%.0f", u"%", 100, 0);
    if (!grain) {
        // Wrapped to the column: on one line the note is wider than it.
        cursor += UI_Scale(DEBUG_NOTE_GAP);
        int32_t note = UI_Scale(DEBUG_NOTE_HEIGHT);
        // The call's result is used as the number of lines, so the cursor moves down by the height
        // the wrapped note really takes, and the page height below includes it.
        cursor += note * UI_AddWrappedLines(first, u"NOTE: The dark areas is where stamp will show", cursor, column,
                                            note, TF_CENTER_X, nullptr);
    }

    // Starts exactly where the first column ends, one scaled column width further right.
    widget_t *second = Column(page->widget, DEBUG_TEXTURE_AREA + margin + column);
    int32_t cursor2 = 0;
    for (int32_t i = 0; i < 6; i++) {
        char16_t label[32];
        Str_WideCopy(label, u"Amplitude ", 32);
        // "Amplitude " is 10 characters long, so the digit lands on the copied terminator at index
        // 10 and a new one has to follow at 11. One digit is enough for 0 to 5.
        label[10] = (char16_t)(u'0' + i);
        label[11] = 0;
        // The weights are six floats in a row, reached by the same 4 byte steps as the levels.
        UI_BoundSlider(second, &cursor2, label, params, base + DESC_FIELD(weights) + 4 * i, 0, 1, u"%.2f", u"", 1, 0);
    }
    UI_BoundSlider(second, &cursor2, u"Sigmoid", params, base + DESC_FIELD(shape), 0, 0.3333f, u"%.0f", u"%", 100, 0);

    PanelWidth(page, direction, 2 * margin + 2 * column + DEBUG_TEXTURE_AREA);
    int32_t area = 2 * margin + DEBUG_TEXTURE_AREA;
    // Only the first column is measured. It has seven sliders and the note for deckle, or nine
    // sliders for grain, against seven in the second; a longer second column would have to be
    // compared here as well. The texture square with its margins is the least height.
    int32_t height = cursor + margin > area ? cursor + margin : area;
    UI_SetPageHeight(page, direction != PAGE_FIRST, height);
}

void UI_BuildDebugDecklePage(page_t *page, uint32_t direction) { BuildDebugTexturePage(page, direction, 0); }

void UI_BuildDebugGrainPage(page_t *page, uint32_t direction) { BuildDebugTexturePage(page, direction, 1); }

// ---- "/debug-brush-scan/" ---------------------------------------------------------------------

// The values of the last scan, for every scan page: a page rebuilt on the
// same values shows the same dab without scanning it again.
static float last_scan[5] = {-1, -1, -1, -1, -1};

// Values are fixed point with 0x4000 as 1.0. Clamping first keeps the cast from wrapping: 0x2000
// gives 127, 0x5000 gives 255 and a negative value gives 0.
static uint8_t ToByte(int16_t q14) {
    int32_t v = q14 < 0 ? 0 : q14 > 0x4000 ? 0x4000 : q14;
    return (uint8_t)(v * 255 / 0x4000);
}

int32_t UI_ScanDebugDab(uint8_t *rgba, float size_x, float size_y, float angle, float fade_1, float fade_2) {
    const int32_t side = DEBUG_SCAN_SIDE;
    // Cleared before the checks below, so the buffer is blank and fit to upload even when 0 is
    // returned. The caller must supply side * side * 4 bytes.
    memset(rgba, 0, (size_t)side * side * 4);
    brush_t *brush = br.active;
    const brush_params_t *params = br.params;
    if (brush == nullptr || params == nullptr || brush->tip_a == nullptr || brush->tip_b == nullptr) {
        return 0;
    }
    stroke_t *stroke = BR_BeginStroke(brush, params, params->kind, params->size, params->opacity, 0, "debug scan");
    static const int16_t colour[3] = {0, 0, 0};
    // The dab is centred in the square; the size, angle and fades are the page's slider values.
    dab_t *dab = BR_AllocDab(stroke, 0, side / 2.0f, side / 2.0f, size_x, size_y, angle, 1, 1, 1, 0, 0, fade_1,
                             fade_2, colour, 0, 0);
    dab_cache_entry_t *entry = BR_CachedDab(dab, 0);
    const int32_t ox = dab->tile_x[0], oy = dab->tile_y[0];
    // Without a cache entry the range 0 to -1 is empty, so the loop body, which reads the entry,
    // is never entered.
    int32_t y0 = entry ? oy + entry->y0 : 0, y1 = entry ? oy + entry->y1 : -1;
    for (int32_t y = y0 < 0 ? 0 : y0; y <= y1 && y < side; y++) {
        // Rows in the entry count from its own first row. With oy = -10 and entry->y0 = 3 the dab
        // starts at -7, the loop starts at 0, and r is 0 + 10 - 3 = 7, skipping the seven rows
        // above the picture.
        int32_t r = y - oy - entry->y0;
        int32_t first = entry->row_first[r], last = entry->row_last[r];
        // The row's span is moved to picture coordinates and cut to 0 .. side - 1, so a dab larger
        // than the picture never writes outside the buffer.
        int32_t from = ox + first < 0 ? 0 : ox + first, to = ox + last >= side ? side - 1 : ox + last;
        // A row with no span, or one wholly beside the picture, is not fetched. The fetched row
        // begins at from, hence the index x - from below.
        const int16_t *row = first <= last && from <= to ? BR_GetDabRow(entry, dab, 0, y, from, to) : nullptr;
        for (int32_t x = from; row != nullptr && x <= to; x++) {
            uint8_t v = ToByte(row[x - from]);
            uint8_t *o = rgba + 4 * ((size_t)y * side + x);
            // All four channels get the same value, so alpha goes along with brightness and
            // untouched pixels stay fully transparent.
            o[0] = o[1] = o[2] = o[3] = v;
        }
    }
    // Has to be set before the dab is freed, since the stroke is released along with it only when
    // finished. Neither stroke nor dab may be used after that.
    stroke->finished = 1;
    BR_FreeDab(dab);  // unlinks the dab and releases the finished, empty stroke with it
    ui_debug_scan_count++;
    return 1;
}

static void ScanIfChanged(debug_scan_page_t *record) {
    float values[5] = {record->size_x, record->size_y, record->angle, record->fade_1, record->fade_2};
    // The comparison covers all five values at once, so a single -1, which lies below every
    // slider's range, is enough to force a scan.
    if (record->image == nullptr || memcmp(values, last_scan, sizeof(values)) == 0) {
        return;
    }
    uint8_t *rgba = (uint8_t *)Mem_Alloc((int64_t)DEBUG_SCAN_SIDE * DEBUG_SCAN_SIDE * 4);
    if (UI_ScanDebugDab(rgba, values[0], values[1], values[2], values[3], values[4])) {
        memcpy(last_scan, values, sizeof(values));  // a brush still loading is tried again
    }
    // Uploaded after a failed scan too: the buffer is then all zero, and the page shows an empty
    // square instead of an older dab.
    R_UploadImage(record->image, DEBUG_SCAN_SIDE, DEBUG_SCAN_SIDE, DEBUG_SCAN_SIDE, rgba, IMG_RGBA8);
    Mem_Free(rgba);
}

int32_t UI_DebugScanPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    debug_scan_page_t *record = (debug_scan_page_t *)WG_GetData(widget);
    if (record) {
        // The record owns the image. Clearing the pointer after freeing it makes a late paint skip
        // both scanning and drawing.
        if (message == MSG_DESTROY) {
            if (record->image) {
                R_FreeImage(record->image);
                record->image = nullptr;
            }
        } else if (message == MSG_PAINT) {
            // Scanning happens inside the paint, just before the image is drawn, so a moved slider
            // shows its new dab in the same paint.
            ScanIfChanged(record);
            if (record->image) {
                R_DrawImage(0, 0, record->image, nullptr, 1.0f, 0);
            }
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildDebugScanPage(page_t *page, uint32_t direction) {
    debug_scan_page_t *record =
        (debug_scan_page_t *)UI_AttachPageRecord(page, UI_DebugScanPageProc, sizeof(debug_scan_page_t));
    UI_SetPageTitle(page, direction, u"Debug brush scan");
    record->size_x = record->size_y = 100;
    record->angle = 0;
    record->fade_1 = record->fade_2 = 1;
    // A new page shows its dab: the values of an older page's scan do not
    // stand for this page's empty image.
    last_scan[0] = -1;
    // Created empty; the first paint fills it. From here the record owns it until destroy.
    record->image = R_CreateImage("BRUSH-SCAN", DEBUG_SCAN_SIDE, DEBUG_SCAN_SIDE, nullptr, ATLAS_UNIQUE, IMG_RGBA8);
    widget_t *sliders = WG_Create(page->widget, WG_HERE);
    WG_SetLeft(sliders, WG_EDGE_LEFT, 0);
    WG_SetRight(sliders, WG_EDGE_RIGHT, 0);
    WG_SetTop(sliders, WG_EDGE_TOP, DEBUG_SCAN_SIDE);
    WG_SetBottom(sliders, WG_EDGE_BOTTOM, 0);
    int32_t cursor = 0;
    // The fades are stored as 0 to 1 and shown as 0 to 100 %, while the sizes and the angle are
    // shown as stored. The value pointers lead into the page's record, which therefore has to live
    // as long as the sliders.
    const struct {
        const char16_t *label;
        float *value;
        float minimum, maximum, scale;
        const char16_t *format, *suffix;
    } rows[5] = {
        {u"Size X", &record->size_x, 0.1f, 1000, 1, u"%.1f", u" px"},
        {u"Size Y", &record->size_y, 0.1f, 1000, 1, u"%.1f", u" px"},
        {u"Angle", &record->angle, 0, 360, 1, u"%.2f", u"\u00B0"},
        {u"Fade 1", &record->fade_1, 0, 1, 100, u"%.0f", u"%"},
        {u"Fade 2", &record->fade_2, 0, 1, 100, u"%.0f", u"%"},
    };
    for (const auto &row : rows) {
        // These sliders have no parameter block: they are made with a null binding and offset 0,
        // then pointed straight at a float of the record.
        UI_BoundSlider(sliders, &cursor, row.label, nullptr, 0, row.minimum, row.maximum, row.format, row.suffix,
                       row.scale, 0)
            ->record = row.value;
    }
    PanelWidth(page, direction, UI_Scale(DEBUG_SCAN_SIDE));
    UI_SetPageHeight(page, direction != PAGE_FIRST,
                     UI_Scale(DEBUG_SCAN_HEADER) + UI_Scale(DEBUG_SCAN_SLIDERS) + UI_Scale(DEBUG_SCAN_SIDE));
}

// ---- "/debug-brush-smudge/" -------------------------------------------------------------------

int32_t UI_DebugSmudgePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    debug_smudge_page_t *record = (debug_smudge_page_t *)WG_GetData(widget);
    if (record) {
        if (message == MSG_DESTROY) {
            if (record->picture) {
                R_FreeImage(record->picture);
                record->picture = nullptr;
            }
        } else if (message == MSG_PAINT) {
            // With no stroke in the list the last picture is kept, so the pick-up can still be
            // looked at after the stroke has gone.
            if (br_strokes.last) {
                BR_ShowPickup(br_strokes.last, &record->picture);
            }
            // Read only after BR_ShowPickup, which gets the pointer's address and may set it.
            r_image_t *picture = record->picture;
            if (picture) {
                // The page follows the picture's size but never gets smaller than
                // DEBUG_SMUDGE_SIDE: a 90 by 200 picture gives 150 by 200.
                int32_t w = picture->width > DEBUG_SMUDGE_SIDE ? picture->width : DEBUG_SMUDGE_SIDE;
                int32_t h = picture->height > DEBUG_SMUDGE_SIDE ? picture->height : DEBUG_SMUDGE_SIDE;
                // The size is passed on only when it differs from the last one; otherwise each
                // paint would ask for the eased resize again.
                if (w != record->shown_width || h != record->shown_height) {
                    record->shown_width = w;
                    record->shown_height = h;
                    PanelWidth(record->page, PAGE_FORWARD, w);
                    UI_SetPageHeight(record->page, 1, h);
                }
                R_DrawImage(0, 0, picture, nullptr, 1.0f, 0);
                char16_t text[64];
                MT_SnPrintfWide(text, 64, u"%i %i", picture->width, picture->height);
                r_color_t white = {1, 1, 1};
                // The picture's size is written directly beneath it, starting at its bottom edge.
                R_DrawText(0, picture->height, w, UI_Scale(20), &white, 1.0f, text, 0);
            }
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildDebugSmudgePage(page_t *page, uint32_t direction) {
    // The handler needs a null picture and a set page in the record; this builder fills in neither
    // and leaves both to UI_AttachPageRecord.
    UI_AttachPageRecord(page, UI_DebugSmudgePageProc, sizeof(debug_smudge_page_t));
    UI_SetPageTitle(page, direction, u"Debug brush smudge");
    // PAGE_FIRST is passed whatever the direction, so the starting width is set without easing;
    // only later changes of the picture ease.
    PanelWidth(page, PAGE_FIRST, UI_Scale(DEBUG_SMUDGE_SIDE));
    UI_SetPageHeight(page, direction != PAGE_FIRST, UI_Scale(DEBUG_SMUDGE_SIDE));
}

// ---- "/debug-render-target/" ------------------------------------------------------------------

int32_t UI_DebugRenderTargetPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    // Nothing is painted or handled here beyond the default; the page only provides an area of a
    // fixed, scaled size.
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildDebugRenderTargetPage(page_t *page, uint32_t direction) {
    UI_AttachPageRecord(page, UI_DebugRenderTargetPageProc, sizeof(debug_render_target_page_t));
    UI_SetPageTitle(page, direction, u"Debug render target");
    PanelWidth(page, direction, UI_Scale(DEBUG_RENDER_TARGET_SIDE));
    UI_SetPageHeight(page, direction != PAGE_FIRST, UI_Scale(DEBUG_RENDER_TARGET_SIDE));
}
