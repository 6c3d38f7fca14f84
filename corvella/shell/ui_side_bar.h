// The side bars: a column of six buttons beside each tool bar for pen and
// touch users without a keyboard: Undo, Redo, and the keys Ctrl, Alt, Shift
// and Tab, which count as held while latched.
#pragma once

#include <stdint.h>

struct widget_t;
struct r_image_t;

struct i_icon_t;

struct side_bar_t {
    widget_t *widget;
    widget_t *undo;
    widget_t *redo;
    widget_t *ctrl;
    widget_t *alt;
    widget_t *shift;
    widget_t *tab;
    // A window too short for the whole bar (200 % on a small screen) gets a
    // shorter one whose keys scroll between an arrow strip at each end: a
    // press on an arrow moves them a key's height, as does a wheel step.
    int32_t scrolls;
    int32_t scroll;  // pixels the keys are moved up by
    int32_t room;    // the height between the arrows
    i_icon_t *scroll_arrow[2];
};

struct side_bar_item_t {
    widget_t *widget;
    r_image_t *picture;  // null for a key
    int32_t key;         // the key id it latches, 0 for none
    char16_t text[256];
};

// Side 0 lies right of tool bar 0, side 1 left of tool bar 1.
widget_t *UI_CreateSideBar(widget_t *parent, int32_t side);
// An item under the bar from `top` for 50 pixels; both move down by 50.
widget_t *UI_AddSideBarItem(widget_t *bar, r_image_t *picture, int32_t key, const char16_t *text, int32_t *top,
                            int32_t *bottom);
int32_t UI_SideBarItemProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// The bar's own handler: its scroll arrows and the wheel.
int32_t UI_SideBarProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Lays the keys out in a bar `height` pixels high (its frame included): at
// their places when the bar has its whole height, else scrolling between
// the arrows.
void UI_FitSideBar(widget_t *bar, int32_t height);
// Moves the keys of a scrolling bar by `pixels` (down the column for a
// positive number), kept within the first and the last key.
void UI_ScrollSideBar(widget_t *bar, int32_t pixels);
