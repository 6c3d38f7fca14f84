// What the shell's modules share among themselves.
#pragma once

#include <stdint.h>

#include "corvella/shell/ui_extern.h"
#include "corvella/shell/ui_public.h"

struct i_text_t;
struct i_icon_t;

// 0 for t < 0, 1 for t >= 1, else (3 - 2t) t^2.
float UI_Ease(float t);
r_color_t UI_HexColor(uint32_t rgb);
// One of the small dark boxes that float over everything (balloons,
// bubbles) under the root: frame band, background, header strip, corners
// and drop shadow, a zeroed record of `record_size` bytes as its data, the
// handler, and the transition it fades in with. It takes no pointer input.
// Null before the tree exists.
widget_t *UI_CreateFloatingBox(wg_proc_t handler, int32_t record_size, int32_t width, int32_t height,
                               int32_t transition, int32_t shadow_blur, int32_t shadow_spread);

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
    int64_t memory;       // working-set bytes at the last sample
    int64_t memory_time;  // ms of that sample
};

// ---- main window ------------------------------------------------------------------------

// One step of the Escape chain; which step acted (1 to 11), 0 for none.
int32_t UI_EscapeChain(void);
// The brush-size preview under its anchor (the window's top paint).
void UI_DrawBrushSizePreview(void);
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


widget_t *UI_CreateTitleBar(widget_t *parent);
int32_t UI_TitleBarProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Writes the window caption into the title bar's label.
void UI_SetTitleBarText(const char16_t *caption);

// ---- canvas widget and notice ---------------------------------------------------------------

struct canvas_t {
    i_text_t *show_panels;
    i_text_t *busy_label;
    i_text_t *zoom_label;
    widget_t *compass;
    widget_t *notice;
    i_text_t *notice_title;
    i_text_t *notice_text;
    i_icon_t *notice_close;
    // The notice as it was told, whole. On a canvas too narrow for its box
    // the lines shown are fitted to it: the title goes on in `notice_more`,
    // a line under another, and what still does not fit ends in an
    // ellipsis. Fitted again whenever the canvas's width changes.
    i_text_t *notice_more;
    char16_t notice_told_title[I_TEXT_SIZE];
    char16_t notice_told_text[I_TEXT_SIZE];
    int32_t notice_fitted_width;  // the canvas width the lines were fitted to
    widget_t *escape_stack[2];
    int32_t panels_hidden_seen;
    float show_panels_fade, show_panels_rate;
    int32_t rotated_seen;
    float compass_fade, compass_rate;
    int32_t zoom_seen;
    float zoom_fade, zoom_rate;
    float notice_fade;  // 0..1
    float notice_rate;  // per second: 7.5 while showing, -5 while hiding
    int32_t notice_ms;  // display time left
    int32_t busy_width;  // widest busy text so far
    int32_t pinch_ms;    // last frame that asked for the zoom read-out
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
// The look of the floating buttons and read-outs on the canvas.
void UI_FloatingButtonStyle(widget_t *widget);
i_text_t *UI_CreateCanvasButton(widget_t *canvas);
// The width a canvas button takes: its text with room on each side, at
// least `least` (interface pixels at 100 %).
int32_t UI_CanvasButtonWidth(const i_text_t *button, int32_t least);
int32_t UI_CompassProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// The busy read-out's wish for the engine's state at `now`: 1 rise, 0 sink,
// -1 stay where it is (calc_time: the last calculating frame, idle_time:
// the last other frame, the busy period's start).
int32_t UI_BusyWish(int calculating, int32_t now, int32_t calc_time, int32_t idle_time);
// Its text: "Calculating pixels...  (p%)".
void UI_BusyText(char16_t *out, int32_t size, int calculating, float progress, int32_t busy_ms);
// One think of the canvas furniture, `ms` after the last.
void UI_CanvasStep(canvas_t *canvas, int32_t ms);

// ---- lagometer ---------------------------------------------------------------------------

struct r_image_t;

struct lagometer_t {
    r_image_t *image;
    int32_t width;
    int32_t height;
    uint8_t *pixels;  // width x height RGBA, rows top-down
    uint8_t *shown;   // the pixels last uploaded to the image
};

int32_t UI_LagometerProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// One step of the graph: scrolls and draws the column of these timings
// (the platform's frame phases, in its order).
void UI_LagometerStep(lagometer_t *graph, const double times[8]);

// ---- balloons ------------------------------------------------------------------------------

struct balloon_t {
    balloon_t *next, *prev;
    widget_t *widget;
    widget_t *content;
    i_text_t *text;
    int32_t id;
    int32_t width, height;
    int32_t side;      // BALLOON_ (com_shell.h)
    int32_t distance;
    int32_t tail;      // BALLOON_TAIL_
    int32_t hiding;
    float fade;
    float rate;
    // What the owner hands over each frame: the kind of a value balloon, the
    // text of the cursor balloon, and the magnifier's state.
    int32_t kind;
    char16_t notification[I_TEXT_SIZE];
    view_t *magnifier;
    widget_t *swatch[2];
    float last_point[2];
    int32_t point_set;
};

// The balloon list's sentinel.
extern balloon_t ui_balloons;

balloon_t *UI_CreateBalloon(int32_t id, int32_t side, int32_t tail, int32_t width, int32_t height, int32_t distance);
void UI_SetBalloonText(balloon_t *balloon, const char16_t *text);
void UI_MoveBalloon(balloon_t *balloon, int32_t x, int32_t y);
// The owner lets it go: it fades out and is destroyed.
void UI_HideBalloon(balloon_t *balloon);
// The live (not hiding) balloon of that id, or null.
balloon_t *UI_FindBalloon(int32_t id);
balloon_t *UI_CreateValueBalloon(int32_t kind, int32_t distance);
balloon_t *UI_CreateBalloonPicker(void);
int32_t UI_BalloonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_CursorBalloonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_OpacityBalloonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ValueBalloonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_PickerBalloonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// The shell interface's balloon entry: the core's balloons by kind.
void UI_UpdateBalloon(int32_t kind, int32_t shown, float x, float y, const char16_t *text);
// Forgets every balloon (the tree is going).
void UI_ForgetBalloons(void);

// ---- rising and overlay text ------------------------------------------------------------------

#define UI_RISE_MS 750
widget_t *UI_ShowOverlayText(widget_t *anchor, int32_t mode, int32_t x, int32_t y, float fade_rate,
                             const char16_t *text);
// Where the overlay text's box goes for its placement mode (root pixels).
void UI_OverlayTextPlace(widget_t *anchor, int32_t mode, int32_t x, int32_t y, int32_t w, int32_t h,
                         int32_t *out_x, int32_t *out_y);
void UI_FadeOverlayText(float fade_rate);
// The shared overlay text's widget, or null.
widget_t *UI_GetOverlayText(void);
void UI_ForgetOverlayText(void);

// ---- escape hints ---------------------------------------------------------------------------

#define UI_ESCAPE_STATES 12
// The states a hint can end: ids 0 to ESCAPE_LINE_MODE_LAST are the line
// modes 1 to 7, then these.
enum {
    ESCAPE_LINE_MODE_LAST = 6,
    ESCAPE_INVERTED = 7,
    ESCAPE_SELECTION = 8,
    ESCAPE_SYMMETRY = 9,
    ESCAPE_CHANNEL = 10,
    ESCAPE_VIEW_LOCKED = 11,
};
widget_t *UI_CreateEscapeStack(widget_t *canvas, int32_t side);
void UI_AddEscapeHint(widget_t *stack, int32_t id, const char16_t *name);
int32_t UI_EscapeStackProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_EscapeHintProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// 1 while the state of that id holds; its name; what a click on its hint does.
int32_t UI_EscapeStateHolds(int32_t id);
const char16_t *UI_EscapeStateName(int32_t id);
void UI_EndEscapeState(int32_t id);
// The state ids of the stack's live hints from its side's edge inward
// (newest first), at most `capacity`; how many are live.
int32_t UI_EscapeHintOrder(widget_t *stack, int32_t *ids, int32_t capacity);

// ---- cockpit read-outs ------------------------------------------------------------------------

int32_t UI_CockpitProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
void UI_SetCockpitRow(i_list_t *list, int32_t key, int32_t margin, const float color[3], const char *label,
                      const char *format, ...);

// ---- menus ----------------------------------------------------------------------------------

struct i_menu_t;
// An entry with its own right text, picture, command and value; disabled
// also while the command cannot run.
void UI_AddMenuItemWithAction(i_menu_t *menu, const char16_t *text, const char16_t *right_text, r_image_t *image,
                              int32_t id, int32_t value, int32_t checked, int32_t flags);

// ---- menu bar -------------------------------------------------------------------------------

// One label of the menu bar, in the bar's list in the order of adding.
struct top_menu_t {
    top_menu_t *next, *prev;
    widget_t *widget;
    int32_t id;          // UI_MENU_FILE to UI_MENU_HELP
    int32_t text_width;  // in the menu font
    char16_t text[256];
    int32_t small_width;  // in the menu font drawn smaller
};

struct menu_bar_t {
    top_menu_t head;  // the list's sentinel; only its links are used
    widget_t *widget;
    i_icon_t *sticky;
    i_icon_t *fullscreen;
    // 1 while the bar is too narrow for the labels in the menu font with
    // their least padding (another language, a small window at 200 %): they
    // are drawn smaller, with less padding if need be, and a label that
    // still reaches the buttons gives way rather than run under them.
    int32_t small;
};

// The top menus' ids, which are also their labels' commands, in the bar's
// order; then the submenus and the entries the menu bar answers itself.
enum {
    UI_MENU_FILE = 1001,
    UI_MENU_EDIT = 1002,
    UI_MENU_VIEW = 1003,
    UI_MENU_SELECT = 1004,
    UI_MENU_CANVAS = 1005,
    UI_MENU_LAYER = 1006,
    UI_MENU_PAINT = 1007,
    UI_MENU_HISTORY = 1008,
    UI_MENU_PANEL = 1009,
    UI_MENU_SETTINGS = 1010,
    UI_MENU_HELP = 1011,
    UI_MENU_NEW = 1101,
    UI_MENU_OPEN_RECENT = 1102,
    UI_MENU_RECENT_FILE = 1103,  // b: the entry's serial
    UI_MENU_CLEAR_RECENT = 1104,
    UI_MENU_AUTO_SAVE = 1105,
    UI_MENU_AUTO_OPEN = 1106,
    UI_MENU_ADJUST = 1201,
    UI_MENU_TRANSFORM = 1202,
    UI_MENU_SNAPSHOT = 1501,  // b: the snapshot's id
    UI_MENU_PROXY = 1601,
    UI_MENU_HELP_WEBSITE = 1701,  // to UI_MENU_HELP_KEYBOARD in the help pages' order
    UI_MENU_HELP_TERMS = 1702,
    UI_MENU_HELP_PRIVACY = 1703,
    UI_MENU_HELP_INTRODUCTION = 1704,
    UI_MENU_HELP_KEYBOARD = 1705,
    UI_MENU_HELP_SOFTWARE = 1706,
    UI_MENU_HELP_VERSION = 1707,
    UI_MENU_HELP_ABOUT = 1708,
};
#define UI_MENU_PIN 1013
// Left or Right in an open top menu (b = -1 or 1): the neighbouring menu opens.
#define UI_MENU_STEP 1107
#define UI_PANEL_FLAG_ADJUSTMENT 0x80

widget_t *UI_CreateMenuBar(widget_t *parent);
// The menu bar's record, or null before it exists.
menu_bar_t *UI_GetMenuBar(void);
void UI_ForgetMenuBar(void);
int32_t UI_MenuBarProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// The menu bar's own commands (labels, submenus, entries it answers); 1 when
// the command was one of them.
int32_t UI_MenuBarCommand(widget_t *widget, int32_t message, int32_t b, void *p);
void UI_AddTopMenu(widget_t *menu_bar, int32_t id, const char16_t *text);
int32_t UI_TopMenuProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
void UI_LayoutTopMenus(menu_bar_t *bar);
void UI_ColorTopMenu(widget_t *label);
int32_t UI_GetStickyIconWidth(void);
// The space beside each label's text for a bar of that width.
int32_t UI_TopMenuPadding(int32_t width, int32_t count, int32_t text_sum);
// Fills a menu of the bar by its command id (the top menus, File > New,
// Open recent, Edit > Adjust and Transform).
void UI_FillMenu(i_menu_t *menu, int32_t id);
// "N s ago" to "N d ago" for a file last used that many seconds ago.
void UI_FileAgeText(char16_t *out, int32_t size, int64_t seconds);
// The Undo (redo 0) or Redo entry's text for the current history.
void UI_UndoMenuText(char16_t *out, int32_t size, int redo);
// The History menu's steps, newest first (at most 12 and `capacity`), and
// how many newer and older visible steps lie beyond them.
struct snapshot_t;
int32_t UI_HistoryWindow(snapshot_t **shown, int32_t capacity, int32_t *newer_left, int32_t *older_left);
// Opens the maker's page of a Help entry (0 the site, 1 terms, 2 privacy,
// 3 introduction, 4 shortcuts) through the opener below.
void UI_OpenHelpPage(int32_t index);
// Hands a web address to the system (xdg-open); tests put their own here.
extern void (*ui_menu_open_link)(const char *address);
