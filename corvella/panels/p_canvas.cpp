// The clear page, the three clearing commands of the document, and the
// canvas page, a live preview of the whole document with its size.
//
// Neither page holds document state: each think reads the snapshot again,
// so a clearing row is enabled exactly while its command would change
// something, and the preview and size line follow undo, redo and edits
// made elsewhere. The preview never magnifies, so a small painting shows
// at its real pixels and a large one fits.
#include <math.h>

#include <string_view>

#include "corvella/app/com_public.h"
#include "corvella/panels/p_image_pages.h"
#include "corvella/panels/p_local.h"
#include "corvella/view/vi_public.h"
#include "server/sv_public.h"
#include "server/sv_unit.h"
#include "utilities/stringz.h"
#include "utilities/mt_sprintf.h"

// Builds both pages and keeps them current from the document snapshot. Each builder attaches a
// record to its page, stores the rows or the preview in it and brings them up to date once, the
// clear page by sending itself MSG_THINK, the canvas page by calling its two update functions.
// From then on the page procedures repeat that work at each MSG_THINK. Rows answer clicks with
// commands, and every message, handled or not, ends in WG_DefaultProc.
const char16_t *textComClearTitle = u"Clear";
const char16_t *textComClearSelection = u"Clear selection";
const char16_t *textComClearLayer = u"Clear layer";
const char16_t *textComClearCanvas = u"Clear canvas";
extern const char16_t *textMenuCanvas;
const char16_t *textInfiniteCanvasPpi = u"Infinite canvas @ %i ppi";
const char16_t *textCanvasSize = u"%i x %i %ls @ %i ppi";

#define CLEAR_LIST_MARGIN 10
#define CANVAS_LIST_MARGIN 12
#define CANVAS_FOOT 34       // the size line and its separator under the preview
#define CANVAS_SEPARATOR 32  // the size line's top above the page's bottom
#define CANVAS_MIN_PREVIEW 100
#define CANVAS_MAX_PREVIEW 400
// An infinite canvas with nothing on it previews this much around its origin.
#define CANVAS_EMPTY_HALF 512

// ---- "/clear/" ----------------------------------------------------------------------------

static const char16_t *ShortcutOf(int32_t action) {
    const char16_t *text = IN_GetActionShortcutText(action);
    return text ? text : u"";
}

// The first selected top-level layer, or null.
static layer_t *FirstSelectedTopLayer(const snapshot_t *s) {
    // Walks layerOrder, not the ids, so "first" means first in the layer order. A null snapshot
    // fails the loop test before layerCount is read, and SV_MAX_LAYERS caps the walk.
    for (int32_t i = 0; s != nullptr && i < s->layerCount && i < SV_MAX_LAYERS; i++) {
        layer_t *layer = s->layersById[s->layerOrder[i]];
        // A top-level layer carries its own id as its group; a layer whose group is another id is
        // passed over even when selected.
        if (layer != nullptr && (layer->flags & LAYER_SELECTED) && layer->group == layer->id) {
            return layer;
        }
    }
    return nullptr;
}

enum { CLEAR_CMD_CLOSE = 1001 };  // a row's second command: closes a transient panel

int32_t UI_ClearPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    clear_page_t *record = (clear_page_t *)WG_GetData(widget);
    if (message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);  // the page record may be gone already
    }
    if (record && message == MSG_THINK) {
        snapshot_t *s = sv_current_snapshot;
        layer_t *layer = FirstSelectedTopLayer(s);
        // A selection must exist, the first selected top-level layer must hold something, and the
        // document must have been touched. The order inside each test matters: SV_IsLayerEmpty is
        // reached only with a layer that is not null.
        I_RowSetEnabled(record->row_selection, s != nullptr && s->selection != nullptr);
        I_RowSetEnabled(record->row_layer, layer != nullptr && !SV_IsLayerEmpty(layer));
        I_RowSetEnabled(record->row_canvas, s != nullptr && !SV_IsUntouchedDocument());
    } else if (record && message == CLEAR_CMD_CLOSE) {
        UI_ClosePageIfTransient(record->page);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static i_row_t *ClearRow(i_list_t *list, const char16_t *text, int32_t action) {
    // ROW_CLICK_CMD is given twice, first for the action that clears and then for closing the
    // panel. UI_ClearPageProc has a branch only for the second.
    return I_ListAddRow(list, ROW_TEXT, text, ROW_VALUE_TEXT, ShortcutOf(action), ROW_CLICK_CMD, action,
                        ROW_CLICK_CMD, CLEAR_CMD_CLOSE, ROW_TAGS_END);
}

void UI_BuildClearPage(page_t *page, uint32_t direction) {
    clear_page_t *record = (clear_page_t *)UI_AttachPageRecord(page, UI_ClearPageProc, sizeof(clear_page_t));
    UI_SetPageTitle(page, direction, textComClearTitle);
    i_list_t *list = record->list = I_CreateList(page->widget, LIST_HL_TARGET | LIST_ZEBRA);
    list->margin_left = list->margin_right = UI_Scale(CLEAR_LIST_MARGIN);
    record->row_selection = ClearRow(list, textComClearSelection, ACTION_EDIT_CLEAR);
    record->row_layer = ClearRow(list, textComClearLayer, ACTION_LAYER_CLEAR);
    record->row_canvas = ClearRow(list, textComClearCanvas, ACTION_CANVAS_CLEAR_Q);
    UI_SetPageWidth(page, direction != PAGE_FIRST, list);
    UI_SetPageHeight(page, direction != PAGE_FIRST, I_ListGetHeight(list));
    // Sets the rows' enabled states before the first regular think. It must come after all three
    // rows are in the record, because the handler uses them.
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}

// ---- "/canvas/" ---------------------------------------------------------------------------

void UI_CanvasInfoText(char16_t *out, int32_t size) {
    snapshot_t *s = sv_current_snapshot;
    int32_t resolution = s ? s->resolution : 0;
    int32_t min[2], max[2];
    // The size is the difference of the bounds: -100 to 1820 across and 0 to 1080 down read 1920 x
    // 1080, then the unit's name and the resolution. Without bounds only the resolution is given,
    // 0 if there is no snapshot.
    if (Com_GetCanvasBounds(min, max)) {
        MT_SnPrintfWide(out, size, textCanvasSize, max[0] - min[0], max[1] - min[1], SV_UnitName(s->unit),
                        resolution);
    } else {
        MT_SnPrintfWide(out, size, textInfiniteCanvasPpi, resolution);
    }
}

// The part of the canvas the preview frames: the document's page, or on an
// infinite canvas what is painted on its visible layers.
static void PreviewRegion(int32_t min[2], int32_t max[2]) {
    if (Com_GetCanvasBounds(min, max)) {
        return;
    }
    int32_t painted_min[2], painted_max[2];
    if (sv_current_snapshot != nullptr &&
        SV_GetContentBounds(sv_current_snapshot, painted_min, painted_max, LAYER_VISIBLE, 0)) {
        min[0] = painted_min[0], min[1] = painted_min[1];
        max[0] = painted_max[0], max[1] = painted_max[1];
        return;
    }
    min[0] = com.frame.mins[0], min[1] = com.frame.mins[1];
    max[0] = com.frame.maxs[0], max[1] = com.frame.maxs[1];
    // com.frame is used only when it has area on both axes. If either axis is empty or reversed,
    // both are replaced, giving a square of 1024 by 1024 around the origin.
    if (max[0] <= min[0] || max[1] <= min[1]) {
        min[0] = min[1] = -CANVAS_EMPTY_HALF;
        max[0] = max[1] = CANVAS_EMPTY_HALF;
    }
}

static void UpdateCanvasPreview(canvas_page_t *record, int32_t animate) {
    int32_t min[2], max[2];
    PreviewRegion(min, max);
    int32_t w = WG_GetInnerWidth(record->view->widget);
    // The builder calls this before the view is sure to have a width, so the panel's page width
    // and then the scaled minimum stand in. The width is a divisor below.
    if (w <= 0) {
        w = record->page->panel ? record->page->panel->page_width : UI_Scale(PAGE_MIN_WIDTH);
    }
    if (w <= 0) {
        w = UI_Scale(PAGE_MIN_WIDTH);
    }
    // s is canvas units per preview pixel and the camera's zoom is its base-2 logarithm, so a
    // larger zoom shows more. A canvas of 4000 by 1000 in a view 500 wide gives s = 8, zoom = 3
    // and a height of 125.
    float s = (float)(max[0] - min[0]) / (float)w;
    float zoom = s > 0 ? log2f(s) : 0.0f;
    // A canvas narrower than the view would be enlarged: 250 across 500 gives s = 0.5 and zoom -1.
    // Both go back to one canvas unit a pixel; s must change along with zoom because the height
    // below is divided by it.
    if (zoom < 0) {
        zoom = 0;
        s = 1;
    }
    camera_t camera = {};
    camera.x = (float)(min[0] + max[0]) * 0.5f;
    camera.y = (float)(min[1] + max[1]) * 0.5f;
    camera.zoom = zoom;
    camera.flip_x = com.target.flip_x;
    camera.flip_y = com.target.flip_y;
    VI_SetCamera(record->view, &camera);
    int32_t height = (int32_t)((float)(max[1] - min[1]) / s);
    // The limits bind the picture alone and the foot is added afterwards, so a computed height of
    // 50 becomes 100 plus the foot.
    height = height < CANVAS_MIN_PREVIEW ? CANVAS_MIN_PREVIEW : height > CANVAS_MAX_PREVIEW ? CANVAS_MAX_PREVIEW : height;
    height += UI_Scale(CANVAS_FOOT);
    if (height != record->page_height) {
        record->page_height = height;
        UI_SetPageHeight(record->page, animate, height);
    }
}

static void UpdateCanvasInfo(canvas_page_t *record) {
    char16_t text[128];
    UI_CanvasInfoText(text, 128);
    if (record->info_row->label == nullptr || std::u16string_view(record->info_row->label->text) != text) {
        I_RowSetText(record->info_row, text);
    }
}

enum { CANVAS_CMD_OPTIONS_PAGE = 1001 };

int32_t UI_CanvasPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    canvas_page_t *record = (canvas_page_t *)WG_GetData(widget);
    if (message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);  // the page record may be gone already
    }
    if (record && message == MSG_THINK) {
        UpdateCanvasPreview(record, 0);
        UpdateCanvasInfo(record);
    } else if (record && message == CANVAS_CMD_OPTIONS_PAGE) {
        UI_PageGoTo(record->page, PAGE_FORWARD, "/canvas/options/");
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildCanvasPage(page_t *page, uint32_t direction) {
    canvas_page_t *record = (canvas_page_t *)UI_AttachPageRecord(page, UI_CanvasPageProc, sizeof(canvas_page_t));
    UI_SetPageTitle(page, direction, textMenuCanvas);
    page->widget->flags |= WG_FLAG_TOP_OVERLAY;

    record->view = VI_Create(page->widget, -1, R_ChessboardImage(8, 225), 0);
    widget_t *preview = record->view->widget;
    WG_SetLeft(preview, WG_EDGE_LEFT, 0);
    WG_SetRight(preview, WG_EDGE_RIGHT, 0);
    WG_SetTop(preview, WG_EDGE_TOP, 0);
    WG_SetBottom(preview, WG_EDGE_BOTTOM, UI_Scale(CANVAS_FOOT));
    preview->overlay_width[WG_SIDE_BOTTOM] = 2;
    preview->overlay_opacity[WG_SIDE_BOTTOM] = 0.075f;
    preview->hit_testable = 0;
    preview->interactive = 0;

    // The separator: a dark line over a light one.
    static const float dark[3] = {0x27 / 255.0f, 0x27 / 255.0f, 0x27 / 255.0f};
    static const float light[3] = {0x6A / 255.0f, 0x6A / 255.0f, 0x6A / 255.0f};
    const float *lines[2] = {dark, light};
    for (int32_t i = 0; i < 2; i++) {
        widget_t *line = WG_Create(page->widget, WG_HERE);
        WG_SetLeft(line, WG_EDGE_LEFT, 0);
        WG_SetRight(line, WG_EDGE_RIGHT, 0);
        // At a scale of 1 the dark line starts 34 above the page's bottom and the light one 33,
        // filling the two pixels between the preview and the size line, whose top is at 32.
        WG_SetTop(line, WG_EDGE_BOTTOM, UI_Scale(CANVAS_FOOT) - i);
        WG_SetBottom(line, WG_EDGE_HEIGHT, 1);
        WG_SetBackground(line, lines[i]);
        line->hit_testable = 0;
    }

    i_list_t *list = record->list = I_CreateList(page->widget, LIST_ZEBRA);
    list->margin_left = list->margin_right = UI_Scale(CANVAS_LIST_MARGIN);
    WG_SetLeft(list->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(list->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(list->widget, WG_EDGE_BOTTOM, UI_Scale(CANVAS_SEPARATOR));
    WG_SetBottom(list->widget, WG_EDGE_BOTTOM, 0);
    record->info_row = I_ListAddRow(list, ROW_TEXT, u"", ROW_ICON_RIGHT, R_FindImage("cvl_page_arrow_right.png"),
                                    ROW_CLICK_CMD, CANVAS_CMD_OPTIONS_PAGE, ROW_TAGS_END);
    // No computed height is negative, so the first update below always sets the page height; later
    // ones set it only when it differs from the height kept here.
    record->page_height = -1;
    UpdateCanvasPreview(record, direction != PAGE_FIRST);
    UpdateCanvasInfo(record);
}
