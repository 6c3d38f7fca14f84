// The panel framework: the small floating windows drawn inside the main
// window, each showing one page at a time, the mounts that show pages inside
// other widgets, and what a page calls of its panel. The pages themselves
// live above the shell and hand their table over at start. Everything here
// runs on the main thread inside the toolkit's think, paint and input passes.
#pragma once

#include <stdint.h>

#include "corvella/app/com_panel_ids.h"
#include "corvella/widgets/wg_public.h"

// The panel ids and the panel-table flags are com_panel_ids.h's: the core
// names them too.

// The commands a panel's own furniture sends to the panel: the title's
// icons and the footer's buttons, each passed on to the page's command.
enum {
    PANEL_CMD_BACK = 1001,
    PANEL_CMD_WIDE = 1002,
    PANEL_CMD_CLOSE = 1003,
    PANEL_CMD_BUTTON1 = 1004,
    PANEL_CMD_BUTTON2 = 1005,
    PANEL_CMD_CANCEL = 1006,
};
// What a page's Cancel button sends to the page.
enum { PAGE_CMD_CANCEL = 1003 };

enum {
    PANEL_STATE_OPEN = 0,
    PANEL_STATE_HIDDEN = 1,
    PANEL_STATE_SHOWING = 2,
    PANEL_STATE_OPENING = 3,
    PANEL_STATE_HIDING = 4,
    PANEL_STATE_CLOSING = 5,
};

// Closing styles.
enum { PANEL_CLOSE_SLIDE = 0, PANEL_CLOSE_FADE = 1, PANEL_CLOSE_SHRINK = 2 };

// Slide directions of a navigation.
enum { PAGE_FIRST = 0, PAGE_FORWARD = 1, PAGE_BACK = 2 };

// Sizes at 100 % interface scale.
#define PANEL_TITLE_HEIGHT 34
#define PANEL_FOOTER_HEIGHT 42
#define PANEL_BUTTON_MARGIN 8
#define PANEL_RADIUS 3
#define PANEL_MIN_BUTTON_WIDTH 100
#define PAGE_MIN_WIDTH 228
#define PAGE_INITIAL_HEIGHT 200
#define PAGE_PATH_SIZE 261  // 260 characters and the terminator
#define PAGE_FOOTER_EXTRA 50
#define MOUNT_HEADER_HEIGHT 26
// A panel taller than the room the window leaves it ends this many pixels
// (not scaled) above the window's bottom and scrolls its page, which shows
// at least this much (scaled).
#define PANEL_BOTTOM_GAP 2
#define PANEL_LEAST_PAGE 34

struct panel_t;
struct mount_t;
struct page_t;
struct ribbon_segment_t;  // a ribbon label segment, the opener of a panel hung under it

typedef void (*page_builder_t)(page_t *page, uint32_t direction);

struct panel_def_t {
    int32_t id;
    const char *path;  // "/..." the default page, another text a settings key, null none
    uint32_t flags;
};

struct page_def_t {
    const char *path;
    page_builder_t builder;  // null: the page's family is not part of this build; the slot stays empty
    uint32_t flags;
};

struct page_t {
    widget_t *container;
    widget_t *widget;
    panel_t *panel;
    mount_t *mount;
};

struct panel_t {
    panel_t *next, *prev;
    void *opener;
    uint32_t flags;
    int32_t close_style;
    int32_t id;
    int32_t x, y;
    int32_t page_width;
    int32_t page_height;
    int32_t width;
    int32_t height;
    int32_t state;
    float fraction;
    widget_t *leave_target;
    widget_t *back_target;
    widget_t *close_target;
    int32_t leave_command;
    int32_t wide_command;
    int32_t back_command;
    int32_t close_command;
    int32_t button1_command, button2_command, cancel_command;
    int32_t button2_cancels;  // the second footer button is the page's Cancel
    int32_t button1_width, button2_width, cancel_width;
    int32_t top_radius, bottom_radius;
    widget_t *widget;
    i_icon_t *back_icon;
    i_icon_t *close_icon;
    i_textanim_t *title;
    widget_t *content;
    widget_t *slot[2];
    page_t *page[2];
    i_button_t *wide_button;
    i_text_t *footer_text;
    i_button_t *button1, *button2, *cancel_button;
    int32_t current;
    int32_t slide_direction;
    float slide_progress;
    float slide_rate;
    int32_t press_x, press_y;
    int32_t min_button_width;
    char path[PAGE_PATH_SIZE];
    // A page taller than the panel can show in the window scrolls inside
    // it: the wheel, the scroll bar beside the page and, in a panel that
    // takes the keys, the arrow and page keys move it.
    int32_t scrolls;
    int32_t scroll;  // pixels the page is moved up by
    int32_t scroll_start, scroll_pointer;  // the scroll bar's drag start
    widget_t *scroll_bar;
};

// What a mount's header icons send to the mount, and the command a mount
// sends its owner when its height changes, unless told another.
enum { MOUNT_CMD_BACK = 1001, MOUNT_CMD_MENU = 1002, MOUNT_CMD_HEIGHT = 1009 };

struct mount_t {
    widget_t *parent;
    widget_t *widget;
    i_icon_t *back_icon;
    i_icon_t *menu_icon;
    widget_t *header;
    i_textanim_t *title;
    widget_t *body;
    widget_t *slot[2];
    page_t *page[2];
    int32_t flags;  // bit 0 keeps the back icon across navigations, bit 1 the menu icon
    int32_t current;
    int32_t slide_direction;
    float slide_progress;
    float slide_rate;
    widget_t *back_target, *menu_target;
    int32_t back_command, menu_command;
    int32_t height_command;
    char path[PAGE_PATH_SIZE];
};

extern const panel_def_t ui_panel_table[PANEL_COUNT];
// The open panels, newest first, around this sentinel.
extern panel_t ui_panels;
// Where each panel id was last seen (centres in window pixels), in memory only.
extern int32_t ui_panel_remembered[PANEL_COUNT];
extern int32_t ui_panel_remembered_x[PANEL_COUNT];
extern int32_t ui_panel_remembered_y[PANEL_COUNT];

// ---- panels -------------------------------------------------------------------------------

panel_t *UI_CreatePanel(int32_t id, void *opener, const char *path, int32_t x, int32_t y, uint32_t flags);
panel_t *UI_OpenPanel(int32_t id);
panel_t *UI_OpenPanelPage(int32_t id, const char *path);
panel_t *UI_TogglePanel(int32_t id);
panel_t *UI_FindPanel(int32_t id);
panel_t *UI_GetPanel(widget_t *widget);
void UI_ClosePanel(panel_t *panel, int32_t style);
void UI_CloseTransientPanels(void);
int32_t UI_CountPanels(int32_t mask);
void UI_RaisePanel(panel_t *panel);
void UI_CenterPanel(panel_t *panel);
void UI_SetPanelWidth(panel_t *panel, wg_easing_t ease, float rate, int32_t w);
void UI_SetPanelHeight(panel_t *panel, wg_easing_t ease, float rate, int32_t h);
// Moves a cut panel's page by `pixels` (down the page for a positive
// number), kept within the page; every think keeps it there as the panel's
// height changes.
void UI_ScrollPanel(panel_t *panel, int32_t pixels);
// The panel's whole height around a page of this height: title bar, footer
// band when it has one, and frame.
int32_t UI_PanelHeightFor(const panel_t *panel, int32_t page_height);
void UI_SetPanelBottomRadius(panel_t *panel, int32_t on);
int32_t UI_PanelProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Fills the panel entries of the shell interface (the core's door to us).
void UI_InstallPanels(void);
// Forgets the remembered places (shut-down, tests); the open-panel list
// empties itself as the panel widgets are destroyed.
void UI_ForgetPanels(void);

// Per-frame pieces of the panel's handler.
void UI_AnimatePanel(panel_t *panel, float dt);
void UI_ClampPanel(panel_t *panel);
void UI_UpdatePanelRoam(panel_t *panel);
void UI_AnchorPanel(panel_t *panel);
// The arrow tip's depth above the panel for the interface level.
int32_t UI_PanelArrowTip(int32_t level);

// ---- pages -------------------------------------------------------------------------------

// The pages' table, rows up to one whose path is null, handed over by the
// pages at start; until then every path finds no page.
void UI_SetPageTable(const page_def_t *table);
const page_def_t *UI_FindPage(const char *path);
void UI_SetPanelPage(panel_t *panel, uint32_t direction, const char *path, page_builder_t builder);
void UI_SetMountPage(mount_t *mount, uint32_t direction, const char *path);
mount_t *UI_CreateMount(widget_t *parent);
int32_t UI_MountProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
widget_t *UI_SetPageWidget(page_t *page);
void UI_SetPageTitle(page_t *page, uint32_t direction, const char16_t *text);
void UI_PageBack(page_t *page);
void UI_PageGoTo(page_t *page, uint32_t direction, const char *path);
void UI_SetPageWidth(page_t *page, int32_t animate, i_list_t *list);
void UI_SetPageHeight(page_t *page, int32_t animate, int32_t height);
void UI_SetPageButton(page_t *page, int32_t command, const char16_t *text);
void UI_SetPageButton2(page_t *page, int32_t command, const char16_t *text);
void UI_SetPageCancelButton(page_t *page);
void UI_SetPageWideButton(page_t *page, int32_t command, const char16_t *text);
void UI_SetPageFooterText(page_t *page, const char16_t *text);
void UI_SetPageBackButton(page_t *page, widget_t *target, int32_t command);
int32_t UI_IsPageSliding(page_t *page);
void UI_ClosePage(page_t *page);
void UI_ClosePageIfTransient(page_t *page);
void UI_CloseTransientPanelOf(page_t *page);
void UI_FreePage(page_t **slot);
// The parent of a path ("/view/grid/" for "/view/grid/color/"), into `out`.
void UI_ParentPath(const char *path, char out[PAGE_PATH_SIZE]);
// 1 when the page is the current page of its panel or mount.
int32_t UI_IsPageCurrent(const page_t *page);
// The current page of a panel, or null.
page_t *UI_CurrentPage(panel_t *panel);
// The footer's width: buttons, footer text and the extra room.
int32_t UI_FooterWidth(panel_t *panel);
// 1 when a panel as wide as its footer fits across the window where the
// panel may stand: its footer text can stand beside its buttons.
int32_t UI_FooterFitsWindow(panel_t *panel);
// The page record kept as the page widget's private data.
page_t *UI_PageOf(widget_t *page_widget);

// ---- helpers for building pages ------------------------------------------------------------

// The main window's size in window pixels, where panels are placed.
int32_t UI_PanelWindowWidth(void);
int32_t UI_PanelWindowHeight(void);

// A list of one-row messages: a spacer, the text rows and a spacer.
i_list_t *UI_PageTextList(widget_t *page_widget, const char16_t *text, int32_t row_height);
// Rows of centred lines of the text wrapped to `width` (interface pixels at
// 100 %), `line_height` each, at most `limit` (up to 512) units a line.
void UI_AddWrappedRows(i_list_t *list, const char16_t *text, int32_t width, int32_t line_height, int32_t limit);
// Text items across `parent`, one for each line of `text` wrapped to
// `width` (window pixels), `line_height` apart from `top` down, with the
// text flags and, when not null, the colour. With a null parent the lines
// are only counted. Gives the number of lines.
int32_t UI_AddWrappedLines(widget_t *parent, const char16_t *text, int32_t top, int32_t width, int32_t line_height,
                           uint32_t flags, const float *color);
// A yellow band of warning text across `parent` at `top`: the text wrapped
// to `width` (window pixels) in lines of their own, and the band at least
// `min_height` high. Gives the band's height.
int32_t UI_AddWarningBand(widget_t *parent, const char16_t *text, int32_t top, int32_t width, int32_t min_height);
// The three private-use characters that the renderer draws as running dots.
const char16_t *UI_WithDots(const char16_t *text);
// A word set into running text, as in "(pen mode)": in lower case, except
// in German, whose nouns keep their capital.
const char16_t *UI_InRunningText(const char16_t *word);

// Copies a page path, cut to 260 characters; a null path gives the empty one.
void UI_CopyPath(char out[PAGE_PATH_SIZE], const char *path);

// Makes the page widget with its handler and a zeroed private record of
// `size` bytes whose first word is the page.
void *UI_AttachPageRecord(page_t *page, wg_proc_t handler, int32_t size);

// Pins a list's four edges to its parent's.
void UI_StretchListOverPage(i_list_t *list);

// ---- message and confirmation -----------------------------------------------------------------

panel_t *UI_ShowMessage(const char16_t *title, const char16_t *text);
// A message shown in place of an action: "Got it" runs the action, so the
// request the message stood in the way of is not lost.
panel_t *UI_ShowMessageThen(const char16_t *title, const char16_t *text, int32_t action);
panel_t *UI_ShowConfirm(const char16_t *title, const char16_t *text, const char16_t *confirm_text, int32_t action);
int32_t UI_MessagePanelProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
enum { CONFIRM_CMD_CONFIRM = 1008, CONFIRM_CMD_CANCEL = 1009 };  // a confirmation's two buttons
int32_t UI_ConfirmPanelProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
