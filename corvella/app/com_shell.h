// The shell interface: the one door through which the application core
// reaches the main window's furniture and the panels. The shell fills the
// record when it builds the window (the `ui` fields it owns and the calls it
// answers). Before that an entry does nothing and a query answers as if
// nothing were open, so the core runs without the furniture around it; once
// the window is built, an empty entry is a fault the window reports at once
// (Shell_FirstEmptyEntry), never a feature that silently does nothing. The
// core never includes the shell's own headers.
#pragma once

#include <stdint.h>

#include "corvella/app/com_panel_ids.h"

struct view_t;
struct widget_t;
struct balloon_t;
struct i_menu_t;

// Balloon kinds that follow the pointer.
enum {
    COM_BALLOON_VALUE = 1,
    COM_BALLOON_TAP_HINT = 2,
    COM_BALLOON_BRUSH_SIZE = 3,
    COM_BALLOON_ZOOM = 4,
    COM_BALLOON_BRUSH_ANGLE = 6,
    COM_BALLOON_PICKER = 7,
    COM_BALLOON_EXPOSE = 9,
};

// The panel framework's calls: the panels by id and by the panel table,
// and the message and confirmation panels. Whoever answers for the panels
// (the shell, a test's recorder) sets them together, as one record, with
// COM_PANEL_CALLS_OF_FILE below.
struct com_panel_calls_t {
    void (*UI_CloseTransientPanels)(void);
    int32_t (*UI_CountPanels)(int32_t mask);
    // 1 while a panel of that id is open and not closing.
    int32_t (*UI_IsPanelOpen)(int32_t id);
    // The panel-table flags of the panel whose "com_panel" widget is given.
    int32_t (*UI_GetPanelFlags)(widget_t *panel);
    void (*UI_OpenPanel)(int32_t id);
    // The id that a row of the panel table carries.
    int32_t (*UI_PanelTableId)(int32_t row);
    // Panels by id: toggled, opened at a page, and the first open one of an
    // id that is not closing starts closing (its own closing style).
    void (*UI_TogglePanel)(int32_t id);
    void (*UI_OpenPanelPage)(int32_t id, const char *path);
    void (*UI_ClosePanelById)(int32_t id);
    // Every open panel starts closing.
    void (*UI_CloseAllPanels)(void);
    // The state in which all panels are hidden switches.
    void (*UI_ToggleAllPanelsHidden)(void);
    // The message panel and the confirmation panel whose button runs an action.
    void (*UI_ShowMessage)(const char16_t *title, const char16_t *text);
    // A message that stands in the way of an action: its button goes on to it.
    void (*UI_ShowMessageThen)(const char16_t *title, const char16_t *text, int32_t action);
    void (*UI_ShowConfirm)(const char16_t *title, const char16_t *text, const char16_t *button, int32_t action);
};

// The entries of com_panel_calls_t by their names without "UI_", in its
// order (com_shell.cpp checks that none is left out).
#define COM_PANEL_CALL_NAMES(X)                                                                                 \
    X(CloseTransientPanels) X(CountPanels) X(IsPanelOpen) X(GetPanelFlags) X(OpenPanel) X(PanelTableId)          \
    X(TogglePanel) X(OpenPanelPage) X(ClosePanelById) X(CloseAllPanels) X(ToggleAllPanelsHidden) X(ShowMessage) \
    X(ShowMessageThen) X(ShowConfirm)
// The whole record, each entry the function of this file that has the
// entry's name without "UI_": the one wiring of every panel answerer.
#define COM_PANEL_CALL_OF_FILE(name) .UI_##name = name,
#define COM_PANEL_CALLS_OF_FILE com_panel_calls_t{COM_PANEL_CALL_NAMES(COM_PANEL_CALL_OF_FILE)}

struct com_shell_t {
    // Fields of the shell's `ui` record.
    view_t *view;                     // the main canvas view
    widget_t *window;                 // the main window widget
    widget_t *canvas_area;            // the area that frames the canvas view
    widget_t *export_bar;
    const int32_t *export_bar_shown;
    const float *console_size;        // 0 while the console is hidden
    const float *console_fraction;    // the console's displayed opening, 0 while hidden
    const int32_t *show_refresh;      // the console's "Show refresh" switch

    // Notices, console and export bar.
    void (*UI_ShowNotice)(const char16_t *title, const char16_t *second_line, int32_t duration, int32_t flags);
    void (*UI_HideNotice)(const char16_t *title);
    void (*UI_ConsolePrint)(const char *text);
    void (*UI_AddExportBarItem)(const char16_t *path, int32_t just_written);
    void (*UI_ToggleChrome)(void);
    // Lets the chrome of the program's own full screen fade out now (its keep
    // timers and pins cleared): the canvas view calls it when the pen or the
    // fingers go down on the canvas.
    void (*UI_HideChrome)(void);
    // The caption shown in the title bar.
    void (*UI_SetTitleBarText)(const char16_t *caption);
    // Shows (creating it when none of its kind lives) or starts closing the
    // balloon of a kind; x and y in window pixels for the kinds that do not
    // follow the brush cursor; text for the kinds that show one.
    void (*UI_UpdateBalloon)(int32_t kind, int32_t shown, float x, float y, const char16_t *text);

    // The panel framework.
    com_panel_calls_t panels;

    // Drop-down menus: close every open one (each widget is destroyed in the
    // next think pass); list the open ones, newest first, each menu's widget
    // and the widget it was opened for, at most `capacity`, answering how
    // many are open.
    void (*I_CloseMenus)(void);
    int32_t (*I_GetOpenMenus)(widget_t **menus, widget_t **owners, int32_t capacity);
    // A key for the open menus: 1 when they took it (walked, chose, closed).
    int32_t (*I_MenuKey)(int32_t key, int32_t state);
    // The shared overlay text: shown (or moved) with its placement mode and
    // fade rate; a rate set later makes it fade out.
    void (*UI_ShowOverlayText)(widget_t *anchor, int32_t mode, float x, float y, float fade_rate,
                               const char16_t *text);
    void (*UI_FadeOverlayText)(float fade_rate);
    // The console opens to this fraction of the window height; 0 closes it.
    void (*UI_SetConsoleSize)(float fraction);
    // In full screen: the tool bar slides in on a side (0 left, 1 right).
    void (*UI_RevealToolBar)(int32_t side);
    void (*UI_ToggleExportBar)(void);
    void (*UI_ToggleCockpit)(void);
    // The ribbon takes the side of "flip_ribbon": the selected tool's label
    // and the quick label are made anew.
    void (*UI_RebuildRibbon)(void);
    // A balloon its owner drives itself (the rulers' guide position): made
    // with its side, tail, size and distance, given a text and a point in
    // root pixels, and hidden by its owner (it fades out and goes; the
    // record must not be used after that).
    balloon_t *(*UI_CreateBalloon)(int32_t id, int32_t side, int32_t tail, int32_t width, int32_t height,
                                   int32_t distance);
    void (*UI_SetBalloonText)(balloon_t *balloon, const char16_t *text);
    void (*UI_MoveBalloon)(balloon_t *balloon, int32_t x, int32_t y);
    void (*UI_HideBalloon)(balloon_t *balloon);
    // A drop-down menu entry sending a command, with the shortcut text of
    // that command; disabled when forced or when the command is unavailable.
    void (*UI_AddActionMenuItem)(i_menu_t *menu, const char16_t *text, int32_t id, int32_t force_disabled);
};

extern com_shell_t com_shell;

// The calls above with the empty-entry rule applied.
void Shell_ShowNotice(const char16_t *title, const char16_t *second_line, int32_t duration, int32_t flags);
void Shell_HideNotice(const char16_t *title);
void Shell_ConsolePrint(const char *text);
void Shell_AddExportBarItem(const char16_t *path, int32_t just_written);
void Shell_ToggleChrome(void);
void Shell_HideChrome(void);
void Shell_SetTitleBarText(const char16_t *caption);
void Shell_UpdateBalloon(int32_t kind, int32_t shown, float x, float y, const char16_t *text);
void Shell_CloseTransientPanels(void);
int32_t Shell_CountPanels(int32_t mask);
int32_t Shell_IsPanelOpen(int32_t id);
int32_t Shell_GetPanelFlags(widget_t *panel);
void Shell_OpenPanel(int32_t id);
// Where the overlay text stands: centred under the anchor, or with a corner
// at the point, the box to the right or left of it, below or above it.
enum {
    OVERLAY_UNDER_ANCHOR = 1,
    OVERLAY_RIGHT_BELOW = 5,
    OVERLAY_LEFT_BELOW = 6,
    OVERLAY_RIGHT_ABOVE = 7,
    OVERLAY_LEFT_ABOVE = 8,
};
void Shell_ShowOverlayText(widget_t *anchor, int32_t mode, float x, float y, float fade_rate, const char16_t *text);
void Shell_FadeOverlayText(float fade_rate);
void Shell_TogglePanel(int32_t id);
void Shell_OpenPanelPage(int32_t id, const char *path);
void Shell_ClosePanelById(int32_t id);
void Shell_CloseAllPanels(void);
void Shell_ToggleAllPanelsHidden(void);
void Shell_ShowMessage(const char16_t *title, const char16_t *text);
void Shell_ShowMessageThen(const char16_t *title, const char16_t *text, int32_t action);
void Shell_ShowConfirm(const char16_t *title, const char16_t *text, const char16_t *button, int32_t action);
void Shell_SetConsoleSize(float fraction);
void Shell_RevealToolBar(int32_t side);
void Shell_ToggleExportBar(void);
void Shell_ToggleCockpit(void);
void Shell_RebuildRibbon(void);
int32_t Shell_ExportBarShown(void);
float Shell_ConsoleSize(void);
float Shell_ConsoleFraction(void);
void Shell_CloseMenus(void);
int32_t Shell_GetOpenMenus(widget_t **menus, widget_t **owners, int32_t capacity);
int32_t Shell_MenuKey(int32_t key, int32_t state);
// A balloon's side of its point, and its tail.
enum { BALLOON_CENTRED = 0, BALLOON_BELOW = 1, BALLOON_ABOVE = 2, BALLOON_LEFT = 3, BALLOON_RIGHT = 4 };
enum { BALLOON_TAIL_NONE = 0, BALLOON_TAIL_DOWN = 1, BALLOON_TAIL_LEFT = 2, BALLOON_TAIL_RIGHT = 3 };
// Null while the shell makes no balloons.
balloon_t *Shell_CreateBalloon(int32_t id, int32_t side, int32_t tail, int32_t width, int32_t height, int32_t distance);
void Shell_SetBalloonText(balloon_t *balloon, const char16_t *text);
void Shell_MoveBalloon(balloon_t *balloon, int32_t x, int32_t y);
void Shell_HideBalloon(balloon_t *balloon);
void Shell_AddActionMenuItem(i_menu_t *menu, const char16_t *text, int32_t id, int32_t force_disabled);
int32_t Shell_ShowRefresh(void);

// The name of the first entry left empty in the records through which the
// interface's layers call each other (this record, the core's window
// table, the engine's notice callbacks, the console commands' written-file
// hook, and the toolkit's message hooks, which must be the core's); null
// when every entry is filled.
const char *Shell_FirstEmptyEntry(void);