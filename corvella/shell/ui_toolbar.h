// The tool bars: a column of fourteen tool buttons along the left window
// edge (tool bar 0) or the right one (tool bar 1, setting "flip_toolbar").
// A click selects the tool; a right or middle click (or the pen's barrel
// buttons) gives the tool to that button instead. Hovering a button shows
// a tooltip bubble with the tool's name and shortcut.
#pragma once

#include <stdint.h>

struct widget_t;
struct i_icon_t;
struct r_image_t;
struct tool_bar_t;

struct tool_button_t {
    tool_button_t *next;
    tool_bar_t *bar;
    widget_t *widget;
    r_image_t *picture;
    int32_t tool;
    int32_t pressed;
    int32_t right_pressed;
    int32_t middle_pressed;
};

struct tool_bar_t {
    tool_button_t *buttons;  // top to bottom
    widget_t *widget;
    i_icon_t *pen_picture;
    widget_t *swap;  // slides in with pen_picture or null_picture while the buttons slide out
    i_icon_t *null_picture;
    i_icon_t *side_toggle;
    float slide;  // 0..1, how far the buttons have slid out
    int32_t side;
    // A column too short for every button at the least step scrolls them
    // between an arrow strip at each end (up, then down): the wheel and a
    // press on an arrow move them (a step a press, on and on while it is
    // held), and a tool chosen elsewhere scrolls its button into view.
    int32_t scrolls;
    int32_t scroll;  // pixels the buttons are moved up by
    float scroll_carry;  // the part of a pixel a held arrow has scrolled so far
    int32_t arrow_pressed_at;  // the clock at the last press on an arrow
    int32_t shown_tool;  // the selected tool whose button was last brought into view
    i_icon_t *scroll_arrow[2];
};

#define UI_TOOL_BUTTON_COUNT 14
// Hovering a button this long (ms) shows its tooltip.
#define UI_TOOLTIP_DELAY 650
// The height of a scrolling column's arrow strips; how long an arrow is held
// (ms) before it scrolls on by itself, and the buttons per second it then
// scrolls.
#define UI_TOOL_ARROW_STRIP 20
#define UI_TOOL_ARROW_REPEAT_DELAY 400
#define UI_TOOL_ARROW_BUTTONS_PER_SECOND 6

// The arrow at one end (0 top, 1 bottom) of a bar's column that scrolls,
// in the bars' grey; hidden until its bar scrolls. It sends `command_id` to
// the bar when pressed.
i_icon_t *UI_CreateBarScrollArrow(widget_t *bar, int32_t end, int32_t command_id);
widget_t *UI_CreateToolBar(widget_t *parent, int32_t side);
int32_t UI_ToolBarProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ToolButtonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
tool_button_t *UI_AddToolButton(tool_bar_t *bar, r_image_t *picture, int32_t tool);
void UI_ToolBarSlide(tool_bar_t *bar, float dt);
void UI_LayoutToolButtons(tool_bar_t *bar, int32_t force);
// Moves the buttons of a scrolling column by `pixels` (down the list for a
// positive number), kept within the first and the last button.
void UI_ScrollToolBar(tool_bar_t *bar, int32_t pixels);
void UI_UpdateSideToggle(tool_bar_t *bar);
void UI_ToolBarTooltip(tool_bar_t *bar);
// Gives the tool to a button setting ("right_button", "middle_button"):
// 0 for a tool no button function stands for (the setting is left alone).
int32_t UI_ToolButtonCode(int32_t *setting, int32_t tool);
// The tool bar's record, or null.
tool_bar_t *UI_GetToolBar(widget_t *widget);
