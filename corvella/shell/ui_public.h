// The application shell: the main window's furniture, built once at start
// into the one global `ui` record and laid out every frame, and the notices
// on the canvas. Everything here runs on the main thread.
#pragma once

#include <stdint.h>

struct view_t;
struct widget_t;
struct i_menu_t;

// The main window's widgets and the chrome wishes the actions change. The
// widgets are null until UI_CreateWindow makes every one of them, and again
// after UI_ForgetWindow.
struct ui_t {
    view_t *view;          // the painting view; its widget fills the window under the furniture
    widget_t *window;      // the main window widget (UI_WindowProc)
    widget_t *title_bar;
    widget_t *canvas;      // the canvas widget over the free canvas area, a child of the view's widget
    widget_t *ruler_v;     // along the bottom edge: vertical guides come from it
    widget_t *ruler_h;     // along the right edge: horizontal guides
    widget_t *margin_left;
    widget_t *margin_right;
    widget_t *console;
    widget_t *top_bar;     // holds the menu bar and the ribbon
    widget_t *menu_bar;
    widget_t *ribbon;
    widget_t *tool_bar[2];
    widget_t *side_bar[2];
    widget_t *export_bar;
    int32_t panels_hidden;
    int32_t cockpit_shown;
    float console_size;  // wanted console height: 0 hidden, 0.1, 0.5 or 1 of the window below the title bar
    int32_t export_bar_shown;
    int32_t update_hint_dismissed;
    int32_t view_locked;
};

extern ui_t ui;

// Builds the whole screen under the toolkit's root (once, at start), and
// offers it to the application core through the shell interface.
void UI_CreateWindow(widget_t *root);
int32_t UI_WindowProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Forgets the window before the tree goes (shut-down): the shell interface
// no longer names it, and the module state returns to its start.
void UI_ForgetWindow(void);

// In the program's own full screen: hides the chrome that shows, else pins
// it visible until the next call.
void UI_ToggleChrome(void);
// Lets the full-screen chrome fade out now: its keep timers and pins are
// cleared (a press or a finger on the canvas).
void UI_HideChrome(void);
// In the program's own full screen: the tool bar of that side (0 left, 1
// right) comes in and stays until the chrome is hidden.
void UI_RevealToolBar(int32_t side);
// The cockpit column is wanted, or no longer.
void UI_ToggleCockpit(void);

// The notice box on the canvas. A null title or second line is empty; flag 1
// shakes the box. Nothing happens before the canvas widget exists.
void UI_ShowNotice(const char16_t *title, const char16_t *second_line, int32_t duration, int32_t flags);
// The title alone for ten seconds, shaking: the engine's messages.
void UI_ShowTitleNotice(const char16_t *title);
// Starts hiding the notice: any notice for null, else only while that title
// is the one shown.
void UI_HideNotice(const char16_t *title);

// ---- what the pages above use of the shell --------------------------------------------------

// Sizes are interface metrics at 96 dpi, scaled once for the interface level.
int32_t UI_Scale(int32_t value);
// A colour given as six hex digits.
void UI_Hex(float out[3], uint32_t rgb);
// A text that rises from `anchor` and fades out.
widget_t *UI_ShowRisingText(widget_t *anchor, int32_t unused1, int32_t unused2, int32_t unused3, int32_t unused4,
                            const char16_t *text, uint32_t text_flags);
// The frame-time graph, `width` pixels wide.
widget_t *UI_CreateLagometer(widget_t *parent, int32_t width);
// A menu entry that runs an application action, disabled while it cannot.
void UI_AddActionMenuItem(i_menu_t *menu, const char16_t *text, int32_t id, int32_t force_disabled);
// A check-box entry for an on/off command, checked when `checked` is non-zero.
void UI_AddActionMenuToggle(i_menu_t *menu, const char16_t *text, int32_t id, int32_t force_disabled,
                            int32_t checked);
// The document's unit as one undoable change under the key "unit", so
// that consecutive unit edits of the unit page fold into one undo step. 0
// while the tool is busy or without a document. (The resize label's unit
// box makes its step beneath the tool's open edit instead.)
int32_t UI_ChangeCanvasUnit(int32_t unit);
