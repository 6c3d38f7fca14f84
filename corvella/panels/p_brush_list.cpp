// The brush list: the brushes directly under the page's path, each with its
// small spiral, and the groups, each opening a page of its own. The page
// keeps no copy of the brush list; a rebuilt page shows it as it is, and
// the highlight follows the paint slot every think. Hovering a row shows
// a bubble beside the panel with a try-out pad of that brush.
#include <string.h>
#include <strings.h>

#include "brush/br_init.h"
#include "corvella/app/com_public.h"
#include "corvella/panels/p_brush.h"
#include "corvella/panels/p_local.h"
#include "corvella/shell/ui_bubble.h"
#include "corvella/shell/ui_scratchpad.h"
#include "utilities/standard.h"
#include "utilities/stringz.h"

// Fills a page with the brushes and groups one level below its path and acts on the row chosen.
// The builder walks the global brush list and gives each row the brush's serial as its id, by
// which later steps find the brush again. A click arrives as BRUSH_LIST_CMD_CHOOSE: a group leads
// to the page of its own path, a brush is selected together with the record's tool. Each think
// refreshes the highlight and opens, updates or closes the bubble.
const char16_t *textBrushListBrush = u"Brush";
const char16_t *textBrushListEmpty = u"Empty";
extern const char16_t *textBrushPanelDone;

#define ARROW "cvl_page_arrow_right_fff.png"
#define LIST_FLAGS (LIST_HL_TARGET | LIST_ZEBRA)
// Sizes at 100 % interface scale.
#define MIN_HEIGHT 34
#define BUBBLE_WIDTH 200
#define BUBBLE_HEIGHT 70
#define BUBBLE_RANGE 32
#define BUBBLE_MODE_SCROLL 3

// The path without its trailing "/" ("/brush/" compares as "/brush").
static void TrimmedPath(const char *path, char out[PAGE_PATH_SIZE]) {
    UI_CopyPath(out, path);
    size_t n = strlen(out);
    // One slash is removed at most; the length test keeps an empty path from being read before its
    // start.
    if (n > 0 && out[n - 1] == '/') {
        out[n - 1] = 0;
    }
}

// For the page "/brush", "/brush/Ink" is listed. "/brush/Ink/Pen" is not, being a level deeper,
// and "/brushes/Ink" fails at the character after the prefix.
int32_t UI_IsBrushListed(const char *entry_path, const char *page_path) {
    char prefix[PAGE_PATH_SIZE];
    TrimmedPath(page_path, prefix);
    size_t n = strlen(prefix);
    // The order matters: entry_path[n] is read only after n characters have matched, so it is at
    // worst the terminator.
    if (entry_path == nullptr || strncasecmp(entry_path, prefix, n) != 0 || entry_path[n] != '/') {
        return 0;
    }
    const char *rest = entry_path + n + 1;
    return rest[0] != 0 && strchr(rest, '/') == nullptr;
}

static const char *PagePath(const page_t *page) {
    return page->panel ? page->panel->path : page->mount ? page->mount->path : "";
}

// Rows carry serials rather than pointers, so a brush that has left the list gives null here
// instead of a stale pointer.
static brush_t *FindBrush(int32_t serial) {
    for (brush_t *b = br.first; b != nullptr; b = b->next) {
        if (b->serial == serial) {
            return b;
        }
    }
    return nullptr;
}

// The row of the slot's brush stays marked while another tool is selected, but greyed. An empty
// slot, or a brush listed on another page, leaves the rows unmarked.
static void HighlightBrushRow(brush_list_page_t *record) {
    const brush_t *held = record->slot ? *record->slot : nullptr;
    int32_t dimmed = com.selected_tool != record->tool;
    for (i_row_links_t *l = record->list->rows.next; l != &record->list->rows; l = l->next) {
        auto *row = (i_row_t *)l;
        row->selected = held != nullptr && row->id == held->serial;
        row->grey_selected = row->selected && dimmed;
    }
}

// Returns 0 for a group or a brush that is gone, which makes the caller close the bubble. One
// bubble serves the whole page; a row gets its item and pad when first shown, and they are found
// again while they exist.
static int32_t ShowBubbleFor(brush_list_page_t *record, i_row_t *row) {
    brush_t *brush = FindBrush(row->id);
    if (brush == nullptr || brush->group) {
        return 0;
    }
    widget_t *owner = record->page->widget;
    bubble_t *bubble = UI_FindBubble(owner);
    if (bubble == nullptr) {
        bubble = UI_CreateBubble(owner, UI_BubbleSide(owner, UI_Scale(BUBBLE_WIDTH)), UI_Scale(BUBBLE_WIDTH), UI_Scale(BUBBLE_HEIGHT),
                                 UI_Scale(BUBBLE_RANGE));
        if (bubble == nullptr) {
            return 0;
        }
    }
    bubble_item_t *item = UI_FindBubbleItem(bubble, row->widget);
    if (item == nullptr) {
        item = UI_AddBubbleItem(bubble, row->widget);
        UI_CreateScratchpad(item->holder, brush, UI_Scale(BUBBLE_WIDTH), UI_Scale(BUBBLE_HEIGHT), record->tool);
    }
    UI_LayoutBubble(item, BUBBLE_MODE_SCROLL);
    return 1;
}

static void UpdateBrushBubble(brush_list_page_t *record) {
    widget_t *owner = record->page->widget;
    int32_t shown = 0;
    if (WG_IsHovered(owner)) {
        int32_t now = (int32_t)Std_Milliseconds();
        for (i_row_links_t *l = record->list->rows.next; l != &record->list->rows && !shown; l = l->next) {
            auto *row = (i_row_t *)l;
            if (!row->enabled || !WG_IsHovered(row->widget)) {
                continue;
            }
            // The first bubble needs more than 650 ms over one row. Once it is open, the pointer
            // can move to another brush and see it without a wait.
            if (now - row->widget->hover_start > BRUSH_BUBBLE_DELAY || UI_FindBubble(owner) != nullptr) {
                shown = ShowBubbleFor(record, row);
            }
        }
    }
    // Also the case when the pointer is off the page or over a group, so the bubble does not
    // outlast its row.
    if (!shown) {
        UI_CloseBubble(UI_FindBubble(owner));
    }
}

static void ChooseRow(brush_list_page_t *record, int32_t serial) {
    brush_t *brush = FindBrush(serial);
    if (brush == nullptr) {
        return;
    }
    page_t *page = record->page;
    if (brush->group) {
        char path[PAGE_PATH_SIZE];
        UI_CopyPath(path, brush->path);
        size_t n = strlen(path);
        // "/brush/Ink" becomes "/brush/Ink/" if there is room for the slash and the terminator.
        // Without room the path goes on as it is, since the builder trims that slash anyway.
        if (n + 1 < sizeof(path)) {
            path[n] = '/', path[n + 1] = 0;
        }
        UI_PageGoTo(page, PAGE_FORWARD, path);
        return;
    }
    // The eraser end of the pen does not pick a brush for the paint tool.
    int32_t eraser_end = (wg.last_pointer.flags & WG_POINTER_ERASER) != 0;
    if (!eraser_end || record->tool == TOOL_ERASER) {
        if (com.paint_override == COM_OVERRIDE_PICK) {
            Com_SetPaintOverride(COM_OVERRIDE_NONE);
        }
        Com_SetTool(record->tool, 0);
        BR_SelectBrush(brush);
        HighlightBrushRow(record);
    }
    // Reached even when the eraser end left the brush unchanged.
    UI_CloseTransientPanelOf(page);
}

int32_t UI_BrushListPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *record = (brush_list_page_t *)WG_GetData(widget);
    if (record == nullptr || message == MSG_DESTROY) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    switch (message) {
    case MSG_THINK:
        HighlightBrushRow(record);
        UpdateBrushBubble(record);
        break;
    case BRUSH_LIST_CMD_CHOOSE:
        ChooseRow(record, a);
        return 1;
    case BRUSH_LIST_CMD_BACK:
        UI_PageBack(record->page);
        return 1;
    case BRUSH_LIST_CMD_DONE:
        // In a mount there is no panel to close, but the command still counts as handled.
        if (record->page->panel) {
            UI_ClosePage(record->page);
        }
        return 1;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildBrushListPage(page_t *page, uint32_t direction) {
    char path[PAGE_PATH_SIZE];
    TrimmedPath(PagePath(page), path);
    auto *record = (brush_list_page_t *)UI_AttachPageRecord(page, UI_BrushListPageProc, sizeof(brush_list_page_t));
    record->slot = &br.paint;
    record->tool = TOOL_PAINT;

    const char16_t *title = textBrushListBrush;
    // A group's entry has the same path as the page that lists its contents, so its name becomes
    // the title. Where no group matches, the general word stays.
    for (const brush_t *b = br.first; b != nullptr; b = b->next) {
        if (b->group && strcasecmp(b->path, path) == 0) {
            title = b->name;
            break;
        }
    }
    UI_SetPageTitle(page, direction, title);
    // Only pages below the top list get a way back.
    if (strcasecmp(path, "/brush") != 0) {
        UI_SetPageBackButton(page, page->widget, BRUSH_LIST_CMD_BACK);
    }
    UI_SetPageWideButton(page, BRUSH_LIST_CMD_DONE, textBrushPanelDone);

    i_list_t *list = record->list = I_CreateList(page->widget, LIST_FLAGS);
    UI_StretchListOverPage(list);
    int32_t rows = 0;
    for (brush_t *b = br.first; b != nullptr; b = b->next) {
        if (!UI_IsBrushListed(b->path, path)) {
            continue;
        }
        if (b->group) {
            I_ListAddRow(list, ROW_ID, b->serial, ROW_TEXT, b->name, ROW_ICON_RIGHT, R_FindImage(ARROW), ROW_CLICK_CMD,
                         BRUSH_LIST_CMD_CHOOSE, ROW_TAGS_END);
        } else {
            // The row's picture is painted with the brush's own tip.
            BR_PrepareBrush(b);
            I_ListAddRow(list, ROW_ID, b->serial, ROW_TEXT, b->name, ROW_ICON, b->spiral_small, ROW_CLICK_CMD,
                         BRUSH_LIST_CMD_CHOOSE, ROW_TAGS_END);
        }
        rows++;
    }
    int32_t height = I_ListGetHeight(list);
    if (rows == 0) {
        char16_t empty[64];
        // Copied because the lower-casing below works in place and must not alter the shared text.
        Str_WideCopy(empty, textBrushListEmpty, 64);
        for (char16_t *c = empty; *c; c++) {
            *c = Str_WideCharLower(*c);
        }
        i_text_t *text = I_CreateTextEx(page->widget, empty, TF_CENTER_X | TF_CENTER_Y);
        UI_Hex(text->color, 0x999999);
        text->opacity = 1.0f;
        text->widget->hit_testable = 0;
        WG_SetLeft(text->widget, WG_EDGE_LEFT, 0);
        WG_SetRight(text->widget, WG_EDGE_RIGHT, 0);
        WG_SetTop(text->widget, WG_EDGE_TOP, 0);
        WG_SetBottom(text->widget, WG_EDGE_BOTTOM, 0);
    }
    int32_t minimum = UI_Scale(MIN_HEIGHT);
    UI_SetPageWidth(page, direction != PAGE_FIRST, list);
    // A list shorter than the minimum, 34 at 100 %, is raised to it, which leaves room for the
    // message of an empty page.
    UI_SetPageHeight(page, direction != PAGE_FIRST, height > minimum ? height : minimum);
    HighlightBrushRow(record);
    WG_Send(page->widget, MSG_THINK, 0, 0, nullptr);
}
