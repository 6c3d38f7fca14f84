// What the shell's modules share among themselves.
#pragma once

#include <stdint.h>

#include "corvella/shell/ui_extern.h"
#include "corvella/shell/ui_public.h"

struct i_text_t;
struct i_icon_t;

// Sizes are interface metrics at 96 dpi, scaled once for the interface level.
int32_t UI_Scale(int32_t value);
// 0 for t < 0, 1 for t >= 1, else (3 - 2t) t^2.
float UI_Ease(float t);
// Colours of the Parts as six hex digits.
void UI_Hex(float out[3], uint32_t rgb);

// ---- chrome layout and full-screen auto-hide ----------------------------------------

struct show_frac_t {
    float target;
    float current;
};

// The main window's chrome state, zero at start (UI_CreateWindow shows the
// top bar).
struct ui_chrome_t {
    show_frac_t rulers;
    show_frac_t console;  // its target is a height fraction, 0 to 1
    show_frac_t cockpit;
    show_frac_t tool_bar[2];
    show_frac_t side_bar[2];
    show_frac_t export_bar;
    // Auto-hide in the program's own full screen: keep-visible timers in
    // seconds and fades 0..1 of the top bar, the tool bars and the rulers.
    float keep_top, keep_tool_bar[2], keep_ruler_v, keep_ruler_h;
    float fade_top, fade_tool_bar[2], fade_ruler_v, fade_ruler_h;
    int32_t pin_top, pin_tool_bars, pin_rulers;
    widget_t *cockpit_column;  // the cockpit column while it is open
    int32_t laid_out;   // the first frame's layout has run
};
extern ui_chrome_t ui_chrome;

#define UI_KEEP_SECONDS 0.55f
#define UI_CHROME_RATE 5.25f
#define UI_MENU_HEIGHT 29
#define UI_TOOL_BAR_WIDTH 51
#define UI_SIDE_BAR_WIDTH 50
#define UI_SIDE_BAR_HEIGHT 303
#define UI_COCKPIT_WIDTH 230
#define UI_EXPORT_BAR_HEIGHT 52
#define UI_LAGOMETER_HEIGHT 44

// Moves `current` toward `target`: at `rate` per second while 0.3 or more
// away, slowing linearly within 0.3 to rate / 100 (at least 0.001), and
// never past the target.
void UI_DampStep(show_frac_t *pair, float rate, float dt);
// Places the chrome around the canvas (animate 0: every piece at its final
// size at once).
void UI_UpdateLayout(int animate, float dt);
// The auto-hide fades of the program's own full screen.
void UI_UpdateFullscreen(float dt);
// Heights of the title bar and of the top bar's contents, and the ruler
// thickness.
int32_t UI_TitleBarHeight(void);
int32_t UI_TopBarHeight(void);
int32_t UI_RulerThickness(void);

// The cockpit's read-out widget's private data.
struct cockpit_t {
    widget_t *widget;
    widget_t *background;
    void *list;  // the read-out list (made by the cockpit's read-outs)
    int32_t memory;
    int32_t memory_time;
};

// ---- main window ------------------------------------------------------------------------

// One step of the Escape chain; which step acted (1 to 11), 0 for none.
int32_t UI_EscapeChain(void);
// The resize band of the window frame at a point of the window widget: 9
// top-left, 3 top-right, 2 top, 0 when the default answers.
int32_t UI_FrameHitCode(int32_t x, int32_t y, int32_t width, int32_t border, int state);

// ---- title bar ---------------------------------------------------------------------------

struct title_bar_t {
    i_text_t *caption;
    i_icon_t *minimize;
    i_icon_t *maximize;
    i_icon_t *close;
};

#define UI_ACTION_MINIMIZE 1000053
#define UI_ACTION_MAXIMIZE 1000054
#define UI_ACTION_FILE_CLOSE 1000020
#define UI_ACTION_VIEW_SHOW_CHANNEL 1000048
#define UI_ACTION_SELECT_DESELECT 1000071
#define UI_ACTION_PANEL_EXPORT 1000133

widget_t *UI_CreateTitleBar(widget_t *parent);
int32_t UI_TitleBarProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Writes the window caption into the title bar's label.
void UI_SetTitleBarText(const char16_t *caption);

// ---- canvas widget and notice ---------------------------------------------------------------

struct canvas_t {
    widget_t *notice;
    i_text_t *notice_title;
    i_text_t *notice_text;
    i_icon_t *notice_close;
    float notice_fade;  // 0..1
    float notice_rate;  // per second: 7.5 while showing, -5 while hiding
    int32_t notice_ms;  // display time left
};

#define UI_NOTICE_SHOW_RATE 7.5f
#define UI_NOTICE_HIDE_RATE (-5.0f)

widget_t *UI_CreateCanvas(widget_t *parent);
int32_t UI_CanvasProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// The canvas widget's record, or null before it exists.
canvas_t *UI_GetCanvas(void);
// The notice box's width for these two lines (at least 300 pixels).
int32_t UI_NoticeWidth(const char16_t *title, const char16_t *second_line);
// The notice's time and fade after `ms` milliseconds.
void UI_NoticeStep(canvas_t *canvas, int32_t ms);
// Forgets the canvas widget (the tree is going).
void UI_ForgetCanvas(void);

// ---- lagometer ---------------------------------------------------------------------------

struct r_image_t;

struct lagometer_t {
    r_image_t *image;
    int32_t width;
    int32_t height;
    uint8_t *pixels;  // width x height RGBA, rows top-down
};

widget_t *UI_CreateLagometer(widget_t *parent, int32_t width);
int32_t UI_LagometerProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// One step of the graph: scrolls and draws the column of these timings
// (the platform's frame phases, in its order).
void UI_LagometerStep(lagometer_t *graph, const double times[8]);
