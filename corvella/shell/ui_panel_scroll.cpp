// A panel whose page is taller than the window leaves it: the panel ends at
// the window's bottom (its footer with it, so "Done" and "OK" stay on the
// screen) and the page scrolls inside it, by the wheel, by a scroll bar
// beside the page and, in a panel that takes the keys, by the arrow and
// page keys. What must never happen: a part of a page that no input can
// bring onto the screen, or a scroll position outside the page.
#include "corvella/shell/ui_panel_local.h"
#include "corvella/widgets/metric.h"
#include "win/win_keys.h"

// The height of the page that shows between the title bar and the footer.
static int32_t Visible(const panel_t *panel) {
    WG_UpdateLayout(panel->content);
    return panel->content->size[WG_BOX_CONTENT].height;
}

// The run of a page slot: the page under the slot's top line.
static int32_t SlotHeight(const panel_t *panel) {
    return panel->page_height + panel->slot[0]->frame_width[WG_SIDE_TOP];
}

static int32_t MostScroll(const panel_t *panel) {
    int32_t most = SlotHeight(panel) - Visible(panel);
    return panel->scrolls && most > 0 ? most : 0;
}

// Keeps the scroll inside the page and moves the page slots by it.
static void ApplyScroll(panel_t *panel) {
    int32_t most = MostScroll(panel);
    panel->scroll = panel->scroll > most ? most : panel->scroll < 0 ? 0 : panel->scroll;
    widget_t *content = panel->content;
    content->offset_running[1] = 0;
    if (content->children_offset_y != -panel->scroll) {
        content->children_offset_y = -panel->scroll;
        WG_InvalidateLayout(content);
    }
}

void UI_ScrollPanel(panel_t *panel, int32_t pixels) {
    panel->scroll += pixels;
    ApplyScroll(panel);
}

int32_t UI_PanelWidthFor(const panel_t *panel, int32_t page_width) {
    return page_width + 4 + (panel->scrolls ? metric_scroll_bar : 0);
}

void UI_LayOutPanelScroll(panel_t *panel) {
    int32_t scrolls = UI_PanelHeightFor(panel, panel->page_height) > panel->height;
    if (scrolls != panel->scrolls) {
        // The bar stands beside the page, not over its right edge.
        panel->scrolls = scrolls;
        WG_SetRight(panel->content, WG_EDGE_RIGHT, scrolls ? metric_scroll_bar : 0);
        UI_SetPanelWidth(panel, nullptr, 0, panel->page_width);
    }
    widget_t *bar = panel->scroll_bar;
    bar->visible = scrolls;
    WG_SetBottom(bar, WG_EDGE_BOTTOM, (panel->flags & PANEL_FLAG_FOOTER) ? UI_Scale(PANEL_FOOTER_HEIGHT) : 0);
    for (widget_t *slot : panel->slot) {
        if (scrolls) {
            WG_SetBottom(slot, WG_EDGE_HEIGHT, SlotHeight(panel));
        } else {
            WG_SetBottom(slot, WG_EDGE_BOTTOM, 0);
        }
    }
    ApplyScroll(panel);
}

int32_t UI_PanelScrollKey(panel_t *panel, int32_t key, int32_t state) {
    if (!panel->scrolls || state == KEY_RELEASE) {
        return 0;
    }
    // A row at a time, or a page less a row.
    int32_t row = UI_Scale(PANEL_LEAST_PAGE), page = Visible(panel) - row;
    page = page > row ? page : row;
    int32_t step = key == KEY_UP ? -row : key == KEY_DOWN ? row : key == KEY_PAGEUP ? -page : key == KEY_PAGEDOWN ? page : 0;
    if (step == 0) {
        return 0;
    }
    UI_ScrollPanel(panel, step);
    return 1;
}

int32_t UI_PanelScrollWheel(panel_t *panel, int32_t delta) {
    if (!panel->scrolls) {
        return 0;
    }
    int32_t pixels = I_WheelScroll(delta);
    UI_ScrollPanel(panel, pixels);
    return pixels != 0;
}

// ---- the scroll bar ----------------------------------------------------------------------------

static panel_t *PanelOf(widget_t *bar) { return bar->parent ? UI_GetPanel(bar->parent) : nullptr; }

static int32_t ScrollBarProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    panel_t *panel = PanelOf(widget);
    if (!panel || !panel->scrolls) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    int32_t visible = Visible(panel), content = SlotHeight(panel);
    switch (message) {
    case MSG_POINTER_DOWN: {
        // The drag goes on from where a press beside the thumb jumped.
        panel->scroll = I_ScrollBarPress(visible, content, panel->scroll, b);
        ApplyScroll(panel);
        panel->scroll_start = panel->scroll;
        panel->scroll_pointer = b;
        break;
    }
    case MSG_POINTER_DRAG:
        panel->scroll = I_ThumbDragScroll(visible, content, panel->scroll_start, b - panel->scroll_pointer);
        ApplyScroll(panel);
        break;
    case MSG_PAINT:
        I_PaintScrollThumb(0, widget->size[WG_BOX_CONTENT].width, visible, content, panel->scroll);
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

widget_t *UI_CreatePanelScrollBar(panel_t *panel) {
    widget_t *bar = I_CreateWidget(panel->widget, WG_HERE, ScrollBarProc);
    bar->takes_pointer_down = 1;
    bar->visible = 0;
    WG_SetLeft(bar, WG_EDGE_RIGHT, metric_scroll_bar);
    WG_SetRight(bar, WG_EDGE_RIGHT, 0);
    WG_SetTop(bar, WG_EDGE_TOP, UI_Scale(PANEL_TITLE_HEIGHT));
    WG_SetBottom(bar, WG_EDGE_BOTTOM, 0);
    return bar;
}
