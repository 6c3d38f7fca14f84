// The colour history page ("/color/history/") and the paint bucket's options
// page ("/bucket-options/").
//
// The history page owns no colours: the colour module keeps the history and
// the painting tools add to it. Every think the rows are matched to the
// entries by serial, so a row whose colour is painted again moves to the top
// as it is, and a colour that leaves the history loses its row on the next
// frame. The bucket page edits four saved settings and keeps spread and blur
// within what the fill can do whatever is typed.
#include <stddef.h>

#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_color_pages.h"
#include "corvella/panels/p_local.h"
#include "utilities/color.h"
#include "utilities/math.h"
#include "utilities/mt_sprintf.h"

// Builds two panel pages, each from a build function that makes the widgets and a proc that
// answers their messages. The history list is driven by think: a refresh marks the rows stale,
// claims or makes one for each entry of color_history and sweeps out the rest. A chosen row sends
// back a serial, which is looked up again before its HSL goes to color_current. The bucket rows
// hold pointers into host_values, while plus, minus and typed input reach the proc as commands and
// are clamped there. Both builders end by sending a think, so record and list must be in place by
// then.
const char16_t *textColorHistory = u"Color history";
const char16_t *textColorDrawSomething = u"Draw something to add color";
extern const char16_t *textColorPanelDone;
const char16_t *textColorHistorySampleVisibleLayers = u"Sample all visible layers";
const char16_t *textColorHistorySampleAlphaChannel = u"Sample only alpha channel";
extern const char16_t *textSelectSpread;
extern const char16_t *textSelectBlur;
extern const char16_t *textLabelOptions;

#define HISTORY_ROW_HEIGHT 34
// Gives both the page height, 34 * 7 = 238 units before scaling, and the count above which the
// list scrolls, so the two stay in step.
#define HISTORY_VISIBLE_ROWS 7
#define HISTORY_SWATCH_WIDTH 34
// Used with both signs, so spread runs from -20 to 20, while blur runs from 0 to its own limit.
#define BUCKET_SPREAD_LIMIT 20
#define BUCKET_BLUR_LIMIT 20

// Steps back from the embedded links to the row that holds them. The list's sentinel is bare links
// with no row around it, so a walk has to stop before handing it over.
static i_row_t *RowOf(i_row_links_t *links) { return (i_row_t *)((char *)links - offsetof(i_row_t, links)); }

static float Clamp01(float v) { return v < 0 ? 0 : v > 1 ? 1 : v; }

// ---- the history swatch -----------------------------------------------------------------------

// A small colour sample at the left of a row: a soft shadow, a lighter
// rounded rectangle and, one pixel lower, the colour itself, so that a light
// edge shows along its top.
static int32_t HistorySwatchProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    // Null until AddHistorySwatch has attached the three floats; a message that comes earlier goes
    // straight to the default proc.
    const float *rgb = (const float *)WG_GetData(widget);
    if (rgb && message == MSG_PAINT) {
        // At a UI scale of one, a 34 by 34 content box leaves 34 - 2 * 8 = 18 each way: the light
        // shape is 18 by 18 at 8, 8 and the colour 18 by 17 at 8, 9.
        int32_t inset = UI_Scale(8), radius = UI_Scale(3);
        int32_t w = widget->size[WG_BOX_CONTENT].width - 2 * inset;
        int32_t h = widget->size[WG_BOX_CONTENT].height - 2 * inset;
        // The swatch takes no pointer itself, so the press is read from its parent row. Darkening
        // can fall below zero (0.03 - 0.065) and lightening can pass one (0.9 + 0.2), hence the
        // clamps.
        float darken = widget->parent && WG_IsPressTarget(widget->parent) ? 0.065f : 0;
        r_color_t colour = {Clamp01(rgb[0] - darken), Clamp01(rgb[1] - darken), Clamp01(rgb[2] - darken)};
        r_color_t light = {Clamp01(colour.r + 0.2f), Clamp01(colour.g + 0.2f), Clamp01(colour.b + 0.2f)};
        // The colour is drawn h - 1 high, so a height of 1 would leave it nothing.
        if (w > 0 && h > 1) {
            R_DrawShadowRect(inset, inset, w, h, 0, UI_Scale(3), R_ShadowImage(UI_Scale(3), UI_Scale(3)), 0.5f);
            R_DrawRoundedRect(inset, inset, w, h, radius, radius, radius, radius, &light, &light, 1, 0);
            R_DrawRoundedRect(inset, inset + 1, w, h - 1, radius, radius, radius, radius, &colour, &colour, 1, 0);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// Copies the colour into data attached to the swatch, because rgb is a local of the refresh loop
// and is gone by the time the swatch paints.
static void AddHistorySwatch(i_row_t *row, const float rgb[3]) {
    widget_t *swatch = I_CreateWidget(row->widget, WG_HERE, HistorySwatchProc);
    float *stored = (float *)I_AttachData(swatch, 3 * sizeof(float));
    stored[0] = rgb[0];
    stored[1] = rgb[1];
    stored[2] = rgb[2];
    // Leaves presses and clicks to the row, which carries the choose command.
    swatch->hit_testable = 0;
    WG_SetLeft(swatch, WG_EDGE_LEFT, 0);
    WG_SetRight(swatch, WG_EDGE_WIDTH, UI_Scale(HISTORY_SWATCH_WIDTH));
    WG_SetTop(swatch, WG_EDGE_TOP, 0);
    WG_SetBottom(swatch, WG_EDGE_BOTTOM, 0);
}

// ---- "/color/history/" ------------------------------------------------------------------------

enum { HISTORY_CMD_CHOOSE = 1003 };  // b: the entry's serial

void UI_ColorSubPageCommand(page_t *page, int32_t command) {
    if (command == COLOR_SUB_CMD_DONE && page->panel) {
        UI_ClosePanel(page->panel, -1);
    } else if (command == COLOR_SUB_CMD_BACK) {
        UI_PageGoTo(page, PAGE_BACK, "/color/");
    }
}

// Walks the ring until it is back at the sentinel. Null means that the entry has left the history
// since its row was made, so the caller has to test for it.
static color_history_t *EntryBySerial(int32_t serial) {
    for (color_history_t *e = color_history.next; e != &color_history; e = e->next) {
        if (e->serial == serial) {
            return e;
        }
    }
    return nullptr;
}

// Works by mark and sweep on keep. With rows 7, 6, 5 shown and entry 5 moved to the newest place,
// the walk meets 5 first, finds its row at index 2 and moves it to 0 with its text and swatch
// untouched.
void UI_RefreshColorHistory(color_history_page_t *record, int32_t animate) {
    i_list_t *list = record->list;
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        RowOf(l)->keep = 0;
    }
    panel_t *panel = record->page->panel;
    // While the panel has a page slide direction set, a new top row appears in place instead of
    // adding a second movement of its own.
    int sliding = panel && panel->slide_direction != PAGE_FIRST;
    int32_t i = 0;
    // Going backwards from the sentinel meets the newest entry first, so i is the index the row
    // should have and ends as the number of entries.
    for (color_history_t *e = color_history.prev; e != &color_history; e = e->prev, i++) {
        i_row_t *row = I_ListFindRow(list, e->serial);
        if (!row) {
            row = I_ListNewRow(list, UI_Scale(HISTORY_ROW_HEIGHT), UI_Scale(8), e->serial, i);
            row->height = UI_Scale(HISTORY_ROW_HEIGHT);
            if (i == 0 && animate && !sliding) {
                row->current_offset -= (float)row->height;  // slides in from above
            }
            // Text and swatch are made once per row, which relies on an entry keeping its colour
            // for as long as it keeps its serial.
            float rgb[3];
            Color_HslToRgb(rgb, e->hue, e->saturation, e->lightness);
            I_RowSetText(row, Color_ToHexText("#", rgb));
            AddHistorySwatch(row, rgb);
            row->click_command[0] = HISTORY_CMD_CHOOSE;
        }
        // The count can change while the row lives, so it is written on each pass. The longest
        // int32_t takes 11 characters and a terminator, which 16 holds.
        char16_t strokes[16];
        MT_SnPrintfWide(strokes, 16, u"%i", e->strokes);
        I_RowSetValueText(row, strokes);
        row->value = e->serial;
        if (row->index != i) {
            UI_MoveListRow(list, row, i);
        }
        row->keep = 1;
    }
    // Sweeps the rows still at keep 0, so it has to come after the loop has marked those in use.
    I_ListClear(list);
    // Scrolling is decided afresh each time: 7 entries clear the flag, 8 set it.
    int32_t flags = list->flags & ~LIST_SCROLL;
    list->flags = flags | (i > HISTORY_VISIBLE_ROWS ? LIST_SCROLL : 0);
}

int32_t UI_ColorHistoryPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    color_history_page_t *record = (color_history_page_t *)WG_GetData(widget);
    // Destroy skips the switch, so no refresh or command touches the record while the page is
    // taken down.
    if (message == MSG_DESTROY || !record) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK:
        UI_RefreshColorHistory(record, 1);
        break;
    case MSG_PAINT:
        // A sentinel that points to itself is an empty history. The text is centred in the height
        // of seven rows that the page is built with.
        if (color_history.next == &color_history) {
            r_color_t grey = {0xAA / 255.0f, 0xAA / 255.0f, 0xAA / 255.0f};
            int32_t w = widget->size[WG_BOX_CONTENT].width;
            int32_t h = UI_Scale(HISTORY_ROW_HEIGHT * HISTORY_VISIBLE_ROWS);
            R_DrawText(0, 0, w, h, &grey, 1, textColorDrawSomething, TF_CENTER_X | TF_CENTER_Y | TF_SHADOW_30);
        }
        break;
    case COLOR_SUB_CMD_DONE:
    case COLOR_SUB_CMD_BACK:
        UI_ColorSubPageCommand(record->page, message);
        return 1;
    case HISTORY_CMD_CHOOSE: {
        // The row is known by serial and not by pointer, so an entry that has gone in the meantime
        // is just not found: the colour stays as it was and the panel is still asked to close.
        color_history_t *entry = EntryBySerial(b);
        if (entry) {
            // Both sides are HSL, so the values are copied without a trip through RGB, where a
            // grey would lose its hue.
            color_current[0] = entry->hue;
            color_current[1] = entry->saturation;
            color_current[2] = entry->lightness;
        }
        UI_CloseTransientPanelOf(record->page);
        return 1;
    }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildColorHistoryPage(page_t *page, uint32_t direction) {
    // Nothing below assigns record->page, yet the refresh reads it, so this call has to have
    // filled it in.
    color_history_page_t *record =
        (color_history_page_t *)UI_AttachPageRecord(page, UI_ColorHistoryPageProc, sizeof(color_history_page_t));
    record->widget = page->widget;
    UI_SetPageTitle(page, direction, textColorHistory);
    UI_SetPageWideButton(page, COLOR_SUB_CMD_DONE, textColorPanelDone);
    UI_SetPageBackButton(page, page->widget, COLOR_SUB_CMD_BACK);
    page->widget->flags |= WG_FLAG_CLIP_CHILDREN;
    i_list_t *list = record->list = I_CreateList(page->widget, LIST_HL_TARGET | LIST_ZEBRA | LIST_ZEBRA_PHASE);
    list->notify = page->widget;
    list->row_height = UI_Scale(HISTORY_ROW_HEIGHT);
    UI_StretchListOverPage(list);
    // Fills the list without the slide. The think sent below finds these rows already there, so
    // only entries that come later slide in.
    UI_RefreshColorHistory(record, 0);
    UI_SetPageHeight(page, direction != PAGE_FIRST, UI_Scale(HISTORY_ROW_HEIGHT * HISTORY_VISIBLE_ROWS));
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}

// ---- "/bucket-options/" -----------------------------------------------------------------------

static int32_t Clamp(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

// The typed commands carry the text in p.
enum {
    BUCKET_CMD_CLOSE = 1001,  // a row's second command: closes a transient panel
    BUCKET_CMD_SPREAD_PLUS = 1002,
    BUCKET_CMD_SPREAD_TYPED = 1003,
    BUCKET_CMD_SPREAD_MINUS = 1004,
    BUCKET_CMD_BLUR_PLUS = 1005,
    BUCKET_CMD_BLUR_TYPED = 1006,
    BUCKET_CMD_BLUR_MINUS = 1007,
};

int32_t UI_BucketOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    bucket_options_page_t *record = (bucket_options_page_t *)WG_GetData(widget);
    if (message == MSG_DESTROY || !record) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    // These point at the saved settings themselves, so each case below changes them in place.
    int32_t *spread = &host_values.bucket_spread, *blur = &host_values.bucket_blur;
    switch (message) {
    case MSG_THINK:
        // The options belong to the bucket: another tool takes them away.
        if (com.selected_tool != TOOL_BUCKET && record->page->panel &&
            record->page->panel->state != PANEL_STATE_CLOSING) {
            // A panel that is already closing is left alone, so the close is not asked for again
            // on each think, and a page without a panel is not closed from here.
            UI_ClosePage(record->page);
        }
        break;
    case BUCKET_CMD_CLOSE:
        UI_CloseTransientPanelOf(record->page);
        return 1;
    // One step either way, then the clamp: plus at 20 stays at 20 and minus at -20 stays at -20.
    case BUCKET_CMD_SPREAD_PLUS:
    case BUCKET_CMD_SPREAD_MINUS:
        *spread =
            Clamp(*spread + (message == BUCKET_CMD_SPREAD_PLUS ? 1 : -1), -BUCKET_SPREAD_LIMIT, BUCKET_SPREAD_LIMIT);
        return 1;
    // A typed 35 is stored as 20 and a typed -50 as -20.
    case BUCKET_CMD_SPREAD_TYPED:
        *spread = Clamp(UI_TypedNumber((const char16_t *)p), -BUCKET_SPREAD_LIMIT, BUCKET_SPREAD_LIMIT);
        return 1;
    case BUCKET_CMD_BLUR_PLUS:
    case BUCKET_CMD_BLUR_MINUS:
        *blur = Clamp(*blur + (message == BUCKET_CMD_BLUR_PLUS ? 1 : -1), 0, BUCKET_BLUR_LIMIT);
        return 1;
    // Blur has no negative side, so a typed -5 is stored as 0.
    case BUCKET_CMD_BLUR_TYPED:
        *blur = Clamp(UI_TypedNumber((const char16_t *)p), 0, BUCKET_BLUR_LIMIT);
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// A number row: the label at the left, then from the right a plus picture,
// the editable value and a minus picture.
static i_cell_t *NumberRow(i_list_t *list, widget_t *page_widget, const char16_t *text, int32_t *value,
                           int32_t plus, int32_t typed, int32_t minus) {
    i_row_t *row = I_ListAddRow(list, ROW_TEXT, text, ROW_MARGIN_LEFT, UI_Scale(12), ROW_TAGS_END);
    i_array_t *array = I_CreateArray(row->widget, row);
    array->notify = page_widget;
    // The array spans from 90 to 10 units off the right edge, and those 80 units are the three
    // cells: 24 + 32 + 24. A change to a cell's width has to be made here too.
    WG_SetLeft(array->widget, WG_EDGE_RIGHT, UI_Scale(10 + 24 + 32 + 24));
    WG_SetRight(array->widget, WG_EDGE_RIGHT, UI_Scale(10));
    WG_SetTop(array->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(array->widget, WG_EDGE_BOTTOM, 0);
    // Cells added with CELL_RIGHT fill from the right, so plus comes first and the ids count down
    // to read 1, 2, 3 from the left.
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 3, CELL_IMAGE, R_FindImage("cvl_page_plus.png"), CELL_WIDTH,
                   UI_Scale(24), CELL_CLICK_CMD, plus, CELL_TAGS_END);
    // The cell is given the address of the setting, so steps made by the plus and minus commands
    // show without a copy to update. Typed text goes to the page proc, which does the clamping.
    i_cell_t *cell = I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 2, CELL_WIDTH, UI_Scale(32), CELL_INT_VAR, value,
                                    CELL_FORMAT, u"%i", CELL_EDIT_CMD, typed, CELL_EDIT_FLAGS,
                                    FIELD_NUMBER | FIELD_SPIN_INT, CELL_MARGIN_V, UI_Scale(6), CELL_TAGS_END);
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 1, CELL_IMAGE, R_FindImage("cvl_page_minus.png"), CELL_WIDTH,
                   UI_Scale(24), CELL_CLICK_CMD, minus, CELL_TAGS_END);
    return cell;
}

void UI_BuildBucketOptionsPage(page_t *page, uint32_t direction) {
    bucket_options_page_t *record =
        (bucket_options_page_t *)UI_AttachPageRecord(page, UI_BucketOptionsPageProc, sizeof(bucket_options_page_t));
    UI_SetPageTitle(page, direction, textLabelOptions);
    i_list_t *list = record->list =
        I_CreateList(page->widget, LIST_HL_TARGET | LIST_SEPARATOR_LINES | LIST_ZEBRA);
    list->notify = page->widget;
    list->margin_right = UI_Scale(10);
    // The check mark works on the setting through its pointer, so the proc has no case for it and
    // only answers the close command.
    I_ListAddRow(list, ROW_TEXT, textColorHistorySampleVisibleLayers, ROW_CHECK_INT, &host_values.bucket_all_layers,
                 ROW_CLICK_CMD, BUCKET_CMD_CLOSE, ROW_TAGS_END);
    I_ListAddRow(list, ROW_TEXT, textColorHistorySampleAlphaChannel, ROW_CHECK_INT, &host_values.bucket_only_alpha,
                 ROW_CLICK_CMD, BUCKET_CMD_CLOSE, ROW_TAGS_END);
    I_ListAddSeparator(list);
    // The three commands must belong to the same setting as the pointer, since the proc picks
    // spread or blur by command alone.
    record->spread_cell = NumberRow(list, page->widget, textSelectSpread, &host_values.bucket_spread,
                                    BUCKET_CMD_SPREAD_PLUS, BUCKET_CMD_SPREAD_TYPED, BUCKET_CMD_SPREAD_MINUS);
    record->blur_cell = NumberRow(list, page->widget, textSelectBlur, &host_values.bucket_blur, BUCKET_CMD_BLUR_PLUS,
                                  BUCKET_CMD_BLUR_TYPED, BUCKET_CMD_BLUR_MINUS);
    UI_FinishPageList(page, direction, list);
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}
