// The menu bar: eleven labels spread over the top strip, a pin and a
// full-screen button at its right end, and the drop-down menu of the label
// pressed. What must never happen: two top-level menus open at once, a label
// that cannot close its own menu, or a menu offering an entry that cannot
// run. Every press closes what is open before it opens anything, and every
// entry is built from the state of this frame (menus are filled when they
// open, never cached).
#include <string.h>

#include "corvella/app/com_dialog.h"
#include "corvella/app/com_update.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_panel.h"
#include "server/sv_public.h"
#include "utilities/file.h"
#include "utilities/stringz.h"
#include "utilities/mt_variable.h"
#include "win/win_misc.h"
#include "win/win_window_state.h"

// Lays out the top labels and carries out what they and the menu entries ask for. UI_CreateMenuBar
// builds the bar and links its labels into a ring whose head lies in the bar's record; each
// MSG_THINK then walks that ring to choose the text size, place the labels and colour them. A
// press reaches UI_MenuBarProc as a message holding the label's id, with the label in p, and
// UI_MenuBarCommand opens the menu, which UI_FillMenu fills before I_MenuLayout. Entries the bar
// answers itself come back by the same path. Both buttons must exist before the first MSG_THINK.
#define MENU_BUTTON_WIDTH 38
// The padding is the slack of a whole label, both sides together and before UI_Scale: the text is
// centred, so a pad of 10 leaves 5 on each side.
#define MENU_PAD_MIN 10
#define MENU_PAD_MAX 28
#define MENU_FONT_FLAGS (TF_CENTER_X | TF_CENTER_Y)

// I_OpenMenu flags of the menus: rounded lower corners, and kept under the
// bar when the room there is short; the history list draws lines between
// its entries; submenus replace each other.
#define TOP_MENU_FLAGS (MENU_ROUND_BL | MENU_ROUND_BR | MENU_KEEP_OWNER)
#define HISTORY_MENU_FLAGS (TOP_MENU_FLAGS | MENU_SEPARATOR_LINES)
#define SUBMENU_FLAGS (MENU_EXCLUSIVE | MENU_ROUND_TR | MENU_ROUND_BR)
// The bar's own buttons light blue under the pointer and while pressed.
#define BUTTON_ICON_FLAGS (ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_BLUE | ICON_HOVER_BLUE)

// UI_AddTopMenu copies these texts, so pointing one of them at another string later does not
// change a label that already exists.
const char16_t *textMenuFile = u"File";
const char16_t *textMenuEdit = u"Edit";
const char16_t *textMenuView = u"View";
const char16_t *textMenuSelect = u"Select";
const char16_t *textMenuCanvas = u"Canvas";
const char16_t *textMenuLayer = u"Layer";
const char16_t *textMenuPaint = u"Paint";
const char16_t *textMenuHistory = u"History";
const char16_t *textMenuPanel = u"Panel";
const char16_t *textMenuSettings = u"Settings";
const char16_t *textMenuHelp = u"Help";

static widget_t *ui_menu_bar_widget;

static void DefaultOpenLink(const char *address) { Win_OpenAddress(address); }

// Replaceable, so that help pages can go somewhere other than the system's opener; with null here
// UI_OpenHelpPage does nothing.
void (*ui_menu_open_link)(const char *address) = DefaultOpenLink;

// The pin takes up room only in full screen. In the other window states the width is 0, so its
// left and right edges meet and the labels gain that space.
int32_t UI_GetStickyIconWidth(void) {
    return Win_GetWindowState() == WIN_STATE_FULLSCREEN ? UI_Scale(MENU_BUTTON_WIDTH) : 0;
}

// Messages can arrive before a widget's record is attached.
static menu_bar_t *Bar(widget_t *widget) { return widget ? (menu_bar_t *)widget->private_data : nullptr; }

// The cast is unchecked: pass only widgets made by UI_AddTopMenu, or a record of another type is
// read as a top_menu_t.
static top_menu_t *Top(widget_t *widget) { return widget ? (top_menu_t *)widget->private_data : nullptr; }

menu_bar_t *UI_GetMenuBar(void) { return Bar(ui_menu_bar_widget); }

static int32_t MenuTextWidth(const char16_t *text, uint32_t flags) {
    return R_TextWidth(text, MENU_FONT_FLAGS | flags, Str_WideLength(text));
}

// Appends at the tail of the ring, so the order of the calls is the order of the labels from left
// to right.
void UI_AddTopMenu(widget_t *menu_bar, int32_t id, const char16_t *text) {
    menu_bar_t *bar = Bar(menu_bar);
    if (!bar) {
        return;
    }
    widget_t *label = WG_Create(menu_bar, WG_HERE);
    label->flags |= WG_FLAG_COMMAND_ON_PRESS;
    // Must be read before the next line replaces it, or saved_handler would hold UI_TopMenuProc
    // itself.
    label->saved_handler = label->handler;
    label->handler = UI_TopMenuProc;
    label->command_target = menu_bar;
    label->command_id = id;
    WG_SetTop(label, WG_EDGE_TOP, 0);
    WG_SetBottom(label, WG_EDGE_BOTTOM, 0);
    top_menu_t *top = (top_menu_t *)I_AttachData(label, sizeof(top_menu_t));
    top->widget = label;
    top->id = id;
    int32_t n = 0;
    // Copies at most 255 units, so the terminator lands at index 255 at the latest. Null text
    // gives an empty label.
    for (; text && text[n] && n < 255; n++) {
        top->text[n] = text[n];
    }
    top->text[n] = 0;
    // Both widths are measured here once, so the layout can switch between the two sizes without
    // measuring text on each think.
    top->text_width = MenuTextWidth(top->text, 0);
    top->small_width = MenuTextWidth(top->text, TF_SMALL);
    // Links the label in before the head. The old tail is taken from head.prev first, because the
    // last line overwrites it; in an empty ring that tail is the head itself, so head.next is set
    // as well.
    top->prev = bar->head.prev;
    top->next = &bar->head;
    bar->head.prev->next = top;
    bar->head.prev = top;
}

// Pressed wins over hovered, and a label whose menu is open keeps the hover colour after the
// pointer has moved down into the menu. Otherwise the background is fully transparent and the bar
// shows through.
void UI_ColorTopMenu(widget_t *label) {
    top_menu_t *top = Top(label);
    float rgb[3];
    if (WG_IsPressTarget(label)) {
        UI_Hex(rgb, 0x373C80);
    } else if (WG_IsHoverTarget(label) || (top && I_FindMenuOf(label))) {
        UI_Hex(rgb, 0x3E438D);
    } else {
        label->flags |= WG_FLAG_BACKGROUND;
        label->opacity = 0.0f;
        return;
    }
    WG_SetBackground(label, rgb);
    label->opacity = 1.0f;
}

// Shares the free width evenly among the labels, within the scaled limits. At scale 1 in a window,
// with 11 labels and 600 of text: width 800 leaves 162, so 14 each; width 1000 gives 32, cut to
// 28; width 700 gives 5, raised to 10.
int32_t UI_TopMenuPadding(int32_t width, int32_t count, int32_t text_sum) {
    if (count <= 0) {
        return 0;
    }
    int32_t pad = (width - UI_Scale(MENU_BUTTON_WIDTH) - UI_GetStickyIconWidth() - text_sum) / count;
    int32_t lo = UI_Scale(MENU_PAD_MIN), hi = UI_Scale(MENU_PAD_MAX);
    return pad < lo ? lo : pad > hi ? hi : pad;
}

void UI_LayoutTopMenus(menu_bar_t *bar) {
    int32_t count = 0, text_sum = 0, small_sum = 0;
    for (top_menu_t *t = bar->head.next; t != &bar->head; t = t->next) {
        count++;
        text_sum += t->text_width;
        small_sum += t->small_width;
    }
    int32_t width = WG_GetInnerWidth(bar->widget);
    int32_t room = width - UI_Scale(MENU_BUTTON_WIDTH) - UI_GetStickyIconWidth();
    // Small text is used once full text no longer fits even at the least padding. With 11 labels,
    // 600 of text and a room of 662, 600 + 110 = 710 is too much.
    bar->small = text_sum + count * UI_Scale(MENU_PAD_MIN) > room;
    int32_t pad = UI_TopMenuPadding(width, count, text_sum);
    if (bar->small) {
        // Here the padding may shrink below the usual minimum, down to 0. With a room of 662 and
        // 480 of small text it is 182 / 11 = 16.
        pad = count > 0 ? (room - small_sum) / count : 0;
        pad = pad < 0 ? 0 : pad > UI_Scale(MENU_PAD_MAX) ? UI_Scale(MENU_PAD_MAX) : pad;
    }
    int32_t x = 0;
    for (top_menu_t *t = bar->head.next; t != &bar->head; t = t->next) {
        int32_t left = x;
        x += pad + (bar->small ? t->small_width : t->text_width);
        // A label that would run into the buttons is hidden whole. As x never shrinks, the labels
        // after it are hidden too.
        t->widget->visible = x <= room;
        // The edges are written only when they differ, so a settled bar is left alone although
        // this runs on each think.
        if (t->widget->mode_left != WG_EDGE_LEFT || t->widget->edge_value[0] != left ||
            t->widget->mode_right != WG_EDGE_LEFT || t->widget->edge_value[1] != x) {
            WG_SetLeft(t->widget, WG_EDGE_LEFT, left);
            WG_SetRight(t->widget, WG_EDGE_LEFT, x);
        }
        UI_ColorTopMenu(t->widget);
    }
}

// A picture that cannot be found is replaced by the white image, so the icons are not handed null.
static r_image_t *Picture(const char *name) {
    r_image_t *image = R_GetMedia(name);
    return image ? image : R_WhiteImage();
}

widget_t *UI_CreateMenuBar(widget_t *parent) {
    widget_t *widget = WG_Create(parent, WG_HERE);
    float rgb[3];
    widget->frame_width[WG_SIDE_BOTTOM] = 1;
    UI_Hex(rgb, 0x272727);
    WG_SetFrameColor(widget, rgb);
    UI_Hex(rgb, 0x525252);
    WG_SetBackground(widget, rgb);
    widget->flags |= WG_FLAG_HEADER;
    UI_Hex(widget->header_color, 0x6B6B6B);
    widget->header_height = 1;
    widget->saved_handler = widget->handler;
    widget->handler = UI_MenuBarProc;
    WG_SetTop(widget, WG_EDGE_TOP, 0);
    WG_SetBottom(widget, WG_EDGE_HEIGHT, UI_Scale(UI_MENU_HEIGHT));
    WG_SetLeft(widget, WG_EDGE_LEFT, 0);
    WG_SetRight(widget, WG_EDGE_RIGHT, 0);
    menu_bar_t *bar = (menu_bar_t *)I_AttachData(widget, sizeof(menu_bar_t));
    // An empty ring points at itself. UI_AddTopMenu follows head.prev without a check, so this
    // must come before the first label.
    bar->head.next = bar->head.prev = &bar->head;
    bar->widget = widget;
    ui_menu_bar_widget = widget;

    const struct {
        int32_t id;
        const char16_t *text;
    } labels[] = {
        {UI_MENU_FILE, textMenuFile},         {UI_MENU_EDIT, textMenuEdit},       {UI_MENU_VIEW, textMenuView},
        {UI_MENU_SELECT, textMenuSelect},     {UI_MENU_CANVAS, textMenuCanvas},   {UI_MENU_LAYER, textMenuLayer},
        {UI_MENU_PAINT, textMenuPaint},       {UI_MENU_HISTORY, textMenuHistory}, {UI_MENU_PANEL, textMenuPanel},
        {UI_MENU_SETTINGS, textMenuSettings}, {UI_MENU_HELP, textMenuHelp}};
    for (const auto &label : labels) {
        UI_AddTopMenu(widget, label.id, label.text);
    }
    int32_t m = UI_Scale(MENU_BUTTON_WIDTH);
    bar->sticky = I_CreateIcon(widget, Picture("cvl_menu_sticky_on.png"), BUTTON_ICON_FLAGS, 0);
    // Both buttons are placed from the right edge. At scale 1 in full screen the pin spans 76 to
    // 38 and the full-screen button 38 to 0.
    WG_SetLeft(bar->sticky->widget, WG_EDGE_RIGHT, m + UI_GetStickyIconWidth());
    WG_SetRight(bar->sticky->widget, WG_EDGE_RIGHT, m);
    bar->sticky->widget->command_target = widget;
    bar->sticky->widget->command_id = UI_MENU_PIN;
    bar->fullscreen = I_CreateIcon(widget, Picture("cvl_menu_fullscreen.png"), BUTTON_ICON_FLAGS, 0);
    WG_SetLeft(bar->fullscreen->widget, WG_EDGE_RIGHT, m);
    WG_SetRight(bar->fullscreen->widget, WG_EDGE_RIGHT, 0);
    bar->fullscreen->widget->command_target = widget;
    bar->fullscreen->widget->command_id = ACTION_WINDOW_FULL_SCREEN;
    // Runs the first layout at once. It must stay last, since the MSG_THINK code uses both buttons
    // without checking them.
    WG_Send(widget, MSG_THINK, 0, 0, nullptr);
    return widget;
}

// Drops the pointer only and destroys nothing; from then on UI_GetMenuBar returns null.
void UI_ForgetMenuBar(void) { ui_menu_bar_widget = nullptr; }

int32_t UI_TopMenuProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    top_menu_t *top = Top(widget);
    if (top && message == MSG_THINK && wg.last_pointer.device == WG_DEVICE_MOUSE && WG_IsHoverTarget(widget)) {
        // Dragging the mouse along the bar switches menus; pen and touch
        // would switch them by accident.
        i_menu_t *open = nullptr;
        // Looks for the open top-level menu: submenus carry MENU_EXCLUSIVE and are passed over,
        // and a menu already marked for destruction counts as closed.
        for (i_menu_t *m = i_open_menus.next; m != &i_open_menus; m = m->next) {
            if (!(m->flags & MENU_EXCLUSIVE) && !m->widget->destroy_requested) {
                open = m;
                break;
            }
        }
        // With no menu open, hovering opens nothing, and a label's own menu stays as it is.
        // Otherwise the label sends what a press would send, so the new menu opens by the usual
        // path.
        if (open && open->owner != widget && widget->command_target) {
            I_CloseMenus();
            WG_Send(widget->command_target, top->id, 0, 0, widget);
        }
    } else if (top && message == MSG_PAINT) {
        r_color_t color = {0xF7 / 255.0f, 0xF7 / 255.0f, 0xF7 / 255.0f};
        menu_bar_t *bar = Bar(widget->parent);
        int small = bar && bar->small;
        int32_t text_width = small ? top->small_width : top->text_width;
        int32_t w = WG_GetInnerWidth(widget), h = WG_GetInnerHeight(widget);
        // Centres by the stored width: a label 60 wide with 44 of text starts at 30 - 22 = 8.
        int32_t x = w / 2 - text_width / 2;
        R_DrawText(x, 0, text_width + 2, h, &color, 1.0f, top->text, TF_CENTER_Y | (small ? TF_SMALL : 0u));
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- commands ---------------------------------------------------------------------------

static void OpenTopMenu(menu_bar_t *bar, widget_t *label, int32_t id) {
    // The label becomes the menu's owner, by which I_FindMenuOf finds it again. Other menus are
    // not closed here; the callers do that first.
    i_menu_t *menu =
        I_OpenMenu(label, bar->widget, MENU_PLACE_BELOW, id == UI_MENU_HISTORY ? HISTORY_MENU_FLAGS : TOP_MENU_FLAGS);
    menu->step_command = UI_MENU_STEP;
    UI_FillMenu(menu, id);
    // Comes after filling, because the layout depends on the entries.
    I_MenuLayout(menu);
}

// The keys step from the open menu to the label beside its own, round.
static void StepTopMenu(menu_bar_t *bar, widget_t *label, int32_t direction) {
    top_menu_t *from = Top(label);
    if (!from || bar->head.next == &bar->head) {
        return;
    }
    top_menu_t *to = direction < 0 ? from->prev : from->next;
    // The head is part of the ring but is no label, so a step onto it goes on to the other end:
    // forward from Help comes to File, back from File to Help.
    if (to == &bar->head) {
        to = direction < 0 ? bar->head.prev : bar->head.next;
    }
    I_CloseMenus();
    OpenTopMenu(bar, to->widget, to->id);
}

// A row whose submenu is already open keeps it, so a repeated message does not open a second one.
// The parent menu stays open.
static void OpenSubmenu(menu_bar_t *bar, widget_t *row, int32_t id) {
    if (!row || I_FindMenuOf(row)) {
        return;
    }
    i_menu_t *menu = I_OpenMenu(row, bar->widget, MENU_PLACE_RIGHT, SUBMENU_FLAGS);
    UI_FillMenu(menu, id);
    I_MenuLayout(menu);
}

// The maker's pages by the Help entries' order; the host is a setting so
// that a build for another site, or a test, can point elsewhere.
static const char *const help_paths[] = {"/", "/terms", "/privacy", "/help/introduction", "/help/shortcuts/pc"};

// The index counts from UI_MENU_HELP_WEBSITE, so help_paths must keep the order of those ids. An
// index outside the table opens nothing.
void UI_OpenHelpPage(int32_t index) {
    if (index < 0 || index >= (int32_t)(sizeof(help_paths) / sizeof(help_paths[0])) || !ui_menu_open_link) {
        return;
    }
    const char *host = MT_GetVariableString("help_link_host", "https://corvella.org");
    // Only a web address goes to the system's opener: the setting is text
    // anyone can edit, and a file or program name must not be run from it.
    if (strncmp(host, "https://", 8) != 0 && strncmp(host, "http://", 7) != 0) {
        return;
    }
    char address[1024];
    size_t n = strlen(host);
    // The paths begin with a slash, so the slashes at the end of the host are left off to avoid
    // doubling them.
    while (n > 0 && host[n - 1] == '/') {
        n--;
    }
    Str_Printf(address, sizeof(address), "%.*s%s", (int)n, host, help_paths[index]);
    ui_menu_open_link(address);
}

// Looks the file up by serial, not by position, so a list that changed while the menu was open
// cannot open the wrong entry; a serial no longer listed opens nothing.
static void OpenRecentFile(int32_t serial) {
    for (file_history_t *e = file_history.next; e != &file_history; e = e->next) {
        if (e->serial == serial) {
            Com_OpenFileInNewProcess(e->path);
            return;
        }
    }
}

// Returns 1 when the message was answered and 0 to leave it to the default procedure. In p comes
// the widget that sent it, in b the value its entry was given.
int32_t UI_MenuBarCommand(widget_t *widget, int32_t message, int32_t b, void *p) {
    menu_bar_t *bar = Bar(widget);
    if (!bar) {
        return 0;
    }
    // This range returns before the switch below, so an id handled there must lie outside 1000 to
    // 1100.
    if (message >= 1000 && message <= 1100) {
        if (!I_CloseMenusFrom((widget_t *)p)) {
            return 1;  // a second press on a label closes its menu
        }
        if (message >= UI_MENU_FILE && message <= UI_MENU_HELP) {
            I_CloseMenus();
            OpenTopMenu(bar, (widget_t *)p, message);
        } else if (message == UI_MENU_PIN) {
            // Only the setting changes here; the next MSG_THINK swaps the pin's picture.
            host_values.sticky_tool_bar = !host_values.sticky_tool_bar;
        }
        return 1;
    }
    switch (message) {
    case UI_MENU_NEW:
    case UI_MENU_OPEN_RECENT:
    case UI_MENU_ADJUST:
    case UI_MENU_TRANSFORM:
        OpenSubmenu(bar, (widget_t *)p, message);
        return 1;
    case UI_MENU_STEP:
        StepTopMenu(bar, (widget_t *)p, b);
        return 1;
    case UI_MENU_RECENT_FILE:
        OpenRecentFile(b);
        return 1;
    case UI_MENU_CLEAR_RECENT:
        File_HistoryClear();
        return 1;
    case UI_MENU_AUTO_SAVE:
        host_values.auto_save = !host_values.auto_save;
        return 1;
    case UI_MENU_AUTO_OPEN:
        host_values.auto_open_most_recent = !host_values.auto_open_most_recent;
        return 1;
    case UI_MENU_SNAPSHOT:
        // Asked again although FillHistory greys these entries, because a tool may have become
        // busy since the menu was filled.
        if (!Com_IsToolBusy()) {
            SV_GoToSnapshot(b);
        }
        return 1;
    case UI_MENU_PROXY:
        DT_OpenProxyDialog(nullptr);
        return 1;
    case UI_MENU_HELP_WEBSITE:
    case UI_MENU_HELP_TERMS:
    case UI_MENU_HELP_PRIVACY:
    case UI_MENU_HELP_INTRODUCTION:
    case UI_MENU_HELP_KEYBOARD:
        UI_OpenHelpPage(message - UI_MENU_HELP_WEBSITE);
        return 1;
    case UI_MENU_HELP_SOFTWARE:
        // A build waiting for a restart keeps the list it was chosen from.
        if (__atomic_load_n(&dt_download.state, __ATOMIC_SEQ_CST) != DT_DOWNLOAD_DONE) {
            DT_StartBuildListFetch();
        }
        // Closed first, so that the panel is opened anew even if it was already showing.
        Shell_ClosePanelById(PANEL_UPDATE);
        Shell_OpenPanel(PANEL_UPDATE);
        return 1;
    case UI_MENU_HELP_VERSION:
        Shell_OpenPanel(PANEL_VERSION);
        return 1;
    case UI_MENU_HELP_ABOUT:
        Shell_OpenPanel(PANEL_ABOUT);
        return 1;
    }
    return 0;
}

int32_t UI_MenuBarProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    menu_bar_t *bar = Bar(widget);
    switch (message) {
    case MSG_DBLCLICK:
        // A double click on the bar only leaves full screen; it does nothing in the other window
        // states.
        if (Win_GetWindowState() == WIN_STATE_FULLSCREEN) {
            Win_SetWindowState(WIN_STATE_RESTORE);
        }
        break;
    case MSG_THINK:
        if (bar) {
            UI_LayoutTopMenus(bar);
            // Set again on each think, because the pin's width follows the window state and both
            // edges follow the UI scale.
            int32_t m = UI_Scale(MENU_BUTTON_WIDTH);
            WG_SetLeft(bar->sticky->widget, WG_EDGE_RIGHT, m + UI_GetStickyIconWidth());
            WG_SetRight(bar->sticky->widget, WG_EDGE_RIGHT, m);
            r_image_t *pin = Picture(host_values.sticky_tool_bar ? "cvl_menu_sticky_on.png" : "cvl_menu_sticky_off.png");
            bar->sticky->image = bar->sticky->pressed_image = pin;
        }
        // An adjustment in progress owns the document: no menu may start
        // anything else meanwhile.
        widget->enabled = Shell_CountPanels(UI_PANEL_FLAG_ADJUSTMENT) == 0;
        widget->visible = com.skip_render_menu.value == 0;
        break;
    default:
        // Ids from MSG_ACTION_FIRST up are application actions and go on to WG_DefaultProc, as
        // does a message the bar does not answer.
        if (message >= 1000 && message < MSG_ACTION_FIRST && UI_MenuBarCommand(widget, message, b, p)) {
            return 1;
        }
        break;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
