// Panels: the fixed table of panel ids, and opening, finding, closing and
// sizing the panels of the open-panel list.
//
// A panel leaves the list only when its widget is destroyed, so the list
// always names every panel widget that exists: a closing panel is still
// counted (the core asks whether anything is open while one fades out), but
// it is never handed out again as "the" panel of its id, so opening an id
// while its old panel fades opens a fresh one beside it.
#include <stdio.h>
#include <string.h>

#include "corvella/app/com_public.h"
#include "corvella/shell/ui_panel_local.h"
#include "corvella/widgets/metric.h"
#include "utilities/math.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_variable.h"
#include "win/win_window_state.h"

// Keeps the open panels in a circular list and gives each id its default page and flags from a
// constant table, indexed by id, so a row's place and its id must agree. Opening settles the path
// and flags, builds the widgets, links the record, and lets the page builder size the panel before
// it is placed. Closing changes the state and leaves the record linked until UI_UnlinkPanel. Sizes
// start from page_width and page_height; the outer size is derived from them and applied at once
// or eased. UI_InstallPanels hands the calls to the rest of the program.
const panel_def_t ui_panel_table[PANEL_COUNT] = {
    {0, nullptr, 0},
    {1, "/line/", PANEL_FLAG_TOP_BAR},
    {2, "brush_page", PANEL_FLAG_TOP_BAR},
    {3, "/options/", PANEL_FLAG_TOP_BAR | PANEL_FLAG_OPTIONS},
    {4, "color_page", PANEL_FLAG_TOP_BAR | PANEL_FLAG_MULTI},
    {5, "/options/size/", PANEL_FLAG_TOP_BAR | PANEL_FLAG_OPTIONS},
    {6, "/options/opacity/", PANEL_FLAG_TOP_BAR | PANEL_FLAG_OPTIONS},
    {7, "/zoom/", PANEL_FLAG_TOP_BAR},
    {8, "/select/", PANEL_FLAG_TOP_BAR},
    {9, "/view/", PANEL_FLAG_TOP_BAR | PANEL_FLAG_MULTI},
    {10, "/layer/", PANEL_FLAG_TOP_BAR | PANEL_FLAG_ROAM | PANEL_FLAG_FLOATING},
    {11, "/canvas/", PANEL_FLAG_TOP_BAR},
    {12, "/export/", PANEL_FLAG_TOP_BAR | PANEL_FLAG_FOOTER},
    {13, "/update/", PANEL_FLAG_TOP_BAR | PANEL_FLAG_FLOATING},
    {14, "/clear/", PANEL_FLAG_TOP_BAR},
    {15, "/bucket-options/", PANEL_FLAG_TOP_BAR},
    {16, "/magic-options/", PANEL_FLAG_TOP_BAR},
    {17, "/lasso-options/", PANEL_FLAG_TOP_BAR},
    {18, "/picker-options/", PANEL_FLAG_TOP_BAR},
    {19, "/about/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
    {20, "/adjust-value/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_ADJUST | PANEL_FLAG_FLOATING},
    {21, "/adjust-color-balance/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_ADJUST | PANEL_FLAG_FLOATING},
    {22, "/adjust-hue-saturation/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_ADJUST | PANEL_FLAG_FLOATING},
    {23, "/adjust-colorize/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_ADJUST | PANEL_FLAG_FLOATING},
    {24, "/adjust-alpha/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_ADJUST | PANEL_FLAG_FLOATING},
    {25, "/debug-brush-deckle/", PANEL_FLAG_FLOATING},
    {26, "/debug-brush-grain/", PANEL_FLAG_FLOATING},
    {27, "/debug-brush-scan/", PANEL_FLAG_FLOATING},
    {28, "/debug-brush-smudge/", PANEL_FLAG_FLOATING},
    {29, "/debug-render-target/", PANEL_FLAG_FLOATING},
    {30, "/performance/", PANEL_FLAG_TOP_BAR | PANEL_FLAG_FLOATING},
    {31, "/recovery/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
    {32, "/save/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
    {33, "/brush-reset/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
    {34, "/version/", PANEL_FLAG_FLOATING},
    {35, "/new-file/", PANEL_FLAG_FOOTER | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
    {36, "/new-version/", PANEL_FLAG_FLOATING},
    {37, nullptr, 0},  // reserved: the ids after it keep their numbers
    {38, nullptr, 0},
    {39, "/numpad/", PANEL_FLAG_FLOATING | PANEL_FLAG_KEEP_FOCUS},
    {40, "/rate-us/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_MODAL},
    {41, "/history-limit/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_MODAL},
    {42, nullptr, PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_MODAL},
    {43, nullptr, PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_MODAL},
    {44, "/info-save-cloud/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_MODAL},
    {45, "/settings-user-interface/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
    {46, "/settings-window-opacity/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_FLOATING},
    {47, "/settings-pen-mapping/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_FLOATING},
    {48, "/settings-pen-pressure/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_FLOATING},
    {49, "/settlings-multi-touch/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_FLOATING},
    {50, "/settings-right-button/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_FLOATING},
    {51, "/settings-wheel-dial/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_FLOATING},
    {52, "/settings-shortcuts/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_FLOATING},
    {53, "/settings-language/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
    {54, "/wait-clipboard/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
    {55, "/wait-copy-file/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_MODAL},
    {56, "/wait-export/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
    {57, "/wait-paint-bucket/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
    {58, "/wait-magic-wand/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
    {59, "/wait-saving/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
    {60, "/wait-saving-and-quit/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_FOOTER | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
    {61, "/wait-select-all/", PANEL_FLAG_KEEP_SHOWN | PANEL_FLAG_MODAL | PANEL_FLAG_FLOATING},
};

// The list head is a panel record that is never shown. Pointing at itself means an empty list, so
// walks stop at once and linking needs no null case. The initializer is positional: next and prev
// must stay the first two members, in that order.
panel_t ui_panels = {&ui_panels, &ui_panels};
// Nonzero makes UI_OpenPanelPage open the id floating at the two coordinates below, ahead of any
// ribbon segment.
int32_t ui_panel_remembered[PANEL_COUNT];
// Handed to UI_CreatePanel as its x, so it is read as the panel's horizontal centre and not as its
// left edge.
int32_t ui_panel_remembered_x[PANEL_COUNT];
int32_t ui_panel_remembered_y[PANEL_COUNT];
// May be null, so callers test it first. It returns the segment for an id, or null, and writes the
// place to hang a panel through the two pointers.
ui_segment_finder_t ui_find_panel_segment;

// ---- helpers ----------------------------------------------------------------------------

static int32_t WindowWidth(void) {
    if (!ui.window) {
        return 0;
    }
    // The layout has to be current before the content box is read, or panels would be placed by
    // the size the window had before.
    WG_UpdateLayout(ui.window);
    return ui.window->size[WG_BOX_CONTENT].width;
}

static int32_t WindowHeight(void) {
    if (!ui.window) {
        return 0;
    }
    WG_UpdateLayout(ui.window);
    return ui.window->size[WG_BOX_CONTENT].height;
}

int32_t UI_PanelWindowWidth(void) { return WindowWidth(); }
int32_t UI_PanelWindowHeight(void) { return WindowHeight(); }

// The panel's edges in window content coordinates, without the shake: the
// shake is a look, never a place to remember.
int32_t UI_PanelLeft(const panel_t *panel) {
    const widget_t *w = panel->widget;
    // The left edge may be stored as a distance from the window's right side. In a window 1000
    // wide, a stored 300 in that mode is a left edge of 700.
    return w->mode_left == WG_EDGE_RIGHT ? WindowWidth() - w->edge_value[WG_AT_LEFT] : w->edge_value[WG_AT_LEFT];
}

int32_t UI_PanelTop(const panel_t *panel) {
    const widget_t *w = panel->widget;
    return w->mode_top == WG_EDGE_BOTTOM ? WindowHeight() - w->edge_value[WG_AT_TOP] : w->edge_value[WG_AT_TOP];
}

// Both edges go back to being measured from the left and the top, whatever mode they had. Width
// and height are held by the other two edges and stay as they are.
void UI_PlacePanel(panel_t *panel, int32_t left, int32_t top) {
    WG_SetLeft(panel->widget, WG_EDGE_LEFT, left);
    WG_SetTop(panel->widget, WG_EDGE_TOP, top);
}

void UI_AnimateEdge(widget_t *widget, int32_t edge, wg_easing_t ease, float rate, int32_t target) {
    // Easing and rate belong to the widget, not to one edge, so this also changes the pace of any
    // other edge still running.
    widget->edge_easing = ease;
    widget->edge_rate = rate;
    // A repeated request for the same target must not restart the motion, or a page that sets its
    // size again and again would never let it finish.
    if (widget->edge_running[edge] && widget->edge_target[edge] == target) {
        return;
    }
    // The start is where the edge stands now. An edge going from 100 to 200 that is sent to 300
    // when it has reached 160 runs on from 160 without a jump.
    widget->edge_start[edge] = widget->edge_value[edge];
    widget->edge_target[edge] = target;
    widget->edge_progress[edge] = 0;
    widget->edge_running[edge] = 1;
}

static void Link(panel_t *panel) {
    panel->next = ui_panels.next;
    panel->prev = &ui_panels;
    // The old first panel must be pointed at the new one before the head's next is overwritten,
    // since that is the only way to reach it here.
    ui_panels.next->prev = panel;
    ui_panels.next = panel;
}

void UI_UnlinkPanel(panel_t *panel) {
    // An unlinked panel has null links, so a second call leaves the list alone.
    if (panel->next) {
        panel->next->prev = panel->prev;
        panel->prev->next = panel->next;
    }
    panel->next = panel->prev = nullptr;
}

// A hidden panel that was closed goes without a closing state: its
// destruction is already asked for, and it is no longer the panel of its id.
static int IsOpenId(const panel_t *panel, int32_t id) {
    return panel->id == id && panel->state != PANEL_STATE_CLOSING && !panel->widget->destroy_requested;
}

// The stored page of a panel whose table row names a settings key.
static const char *SettingsKey(int32_t id) {
    const char *path = ui_panel_table[id].path;
    // A leading slash marks a page path; anything else in the table is the name of a setting. Row
    // 2 gives the key "brush_page", while row 1 with "/line/" gives null.
    return path && path[0] != '/' ? path : nullptr;
}

// Runs at each page change and again at closing, so the setting holds the last page shown. Panels
// whose row holds a plain path store nothing.
void UI_StorePanelPath(panel_t *panel) {
    const char *key = SettingsKey(panel->id);
    if (!key) {
        return;
    }
    char16_t wide[PAGE_PATH_SIZE];
    Str_Utf8ToWide(wide, panel->path, PAGE_PATH_SIZE);
    MT_SetVariable(key, wide);
}

static void DefaultPath(int32_t id, char out[PAGE_PATH_SIZE]) {
    // Empty stands for "no page found yet" through the rest of the function, and is also the
    // result for rows without a path.
    out[0] = 0;
    const char *row = ui_panel_table[id].path;
    if (row && row[0] == '/') {
        UI_CopyPath(out, row);
    } else if (row && !UI_FindPanel(id)) {
        char16_t wide[PAGE_PATH_SIZE];
        // The stored page is used only when no panel of this id is up. A further panel of the same
        // id skips it and takes the fixed default below.
        if (MT_GetVariable(row, wide, PAGE_PATH_SIZE)) {
            Str_WideToUtf8(out, wide, PAGE_PATH_SIZE);
        }
        // A stored path can name a page that the page table does not have. It is dropped here so
        // that the defaults below can step in.
        if (!UI_FindPage(out)) {
            out[0] = 0;
        }
    }
    if (out[0] == 0 && id == PANEL_COLOR) {
        UI_CopyPath(out, "/color/wheel/");
    } else if (out[0] == 0 && id == PANEL_BRUSH) {
        UI_CopyPath(out, "/brush/");
    }
}

// ---- creating -------------------------------------------------------------------------------

static widget_t *TitleIcon(panel_t *panel, const char *picture, int32_t command) {
    i_icon_t *icon = I_CreateIcon(panel->widget, R_FindImage(picture), ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_SHIFT, 0);
    widget_t *w = icon->widget;
    // Only the vertical edges are set here; the caller places the icon left or right.
    WG_SetTop(w, WG_EDGE_TOP, 0);
    WG_SetBottom(w, WG_EDGE_HEIGHT, UI_Scale(PANEL_TITLE_HEIGHT));
    w->command_target = panel->widget;
    w->command_id = command;
    return w;
}

static void MakeTitleBar(panel_t *panel) {
    int32_t bar = UI_Scale(PANEL_TITLE_HEIGHT);
    // TitleIcon returns the widget, and the icon record is the data attached to it.
    panel->back_icon = (i_icon_t *)WG_GetData(TitleIcon(panel, "cvl_panel_back.png", PANEL_CMD_BACK));
    WG_SetLeft(panel->back_icon->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(panel->back_icon->widget, WG_EDGE_WIDTH, bar);
    panel->back_icon->widget->visible = 0;

    panel->title = I_CreateTextAnim(panel->widget);
    widget_t *title = panel->title->widget;
    title->hit_testable = 0;
    // The title is inset by one bar height on both sides, the width of the icon places, so it
    // never runs under an icon.
    WG_SetLeft(title, WG_EDGE_LEFT, bar);
    WG_SetRight(title, WG_EDGE_RIGHT, bar);
    WG_SetTop(title, WG_EDGE_TOP, 0);
    WG_SetBottom(title, WG_EDGE_HEIGHT, bar);
    for (i_text_t *label : panel->title->labels) {
        UI_Hex(label->color, 0xF3F3F3);
        label->text_flags = TF_CENTER_X | TF_CENTER_Y;
    }

    widget_t *close = TitleIcon(panel, "cvl_panel_close.png", PANEL_CMD_CLOSE);
    panel->close_icon = (i_icon_t *)WG_GetData(close);
    int32_t floating = (panel->flags & PANEL_FLAG_FLOATING) != 0;
    // The left edge is measured back from the panel's right side. With a bar of 30, a floating
    // panel shows the icon in its last 30 pixels; otherwise the icon starts at the right edge
    // itself and lies wholly outside the panel.
    WG_SetLeft(close, WG_EDGE_RIGHT, floating ? bar : 0);
    WG_SetRight(close, WG_EDGE_WIDTH, bar);
    close->edge_rate = 2.5f;
    close->edge_easing = Math_SmoothStep;
}

static void MakeContent(panel_t *panel) {
    panel->content = WG_Create(panel->widget, WG_HERE);
    widget_t *content = panel->content;
    WG_SetLeft(content, WG_EDGE_LEFT, 0);
    WG_SetRight(content, WG_EDGE_RIGHT, 0);
    WG_SetTop(content, WG_EDGE_TOP, UI_Scale(PANEL_TITLE_HEIGHT));
    // The footer band is taken from the content's bottom. A panel that gains its footer later gets
    // the same inset from UI_GivePanelFooter.
    WG_SetBottom(content, WG_EDGE_BOTTOM, (panel->flags & PANEL_FLAG_FOOTER) ? UI_Scale(PANEL_FOOTER_HEIGHT) : 0);
    for (int i = 0; i < 2; i++) {
        panel->slot[i] = UI_CreateSlot(content);
    }
    panel->scroll_bar = UI_CreatePanelScrollBar(panel);
}

// Shared by panels and mounts. The width starts at 0, since it depends on the container: a mount
// passes its content width to UI_SlideSlots at each think.
widget_t *UI_CreateSlot(widget_t *parent) {
    widget_t *slot = WG_Create(parent, WG_HERE);
    WG_SetLeft(slot, WG_EDGE_LEFT, 0);
    WG_SetRight(slot, WG_EDGE_WIDTH, 0);
    WG_SetTop(slot, WG_EDGE_TOP, 0);
    WG_SetBottom(slot, WG_EDGE_BOTTOM, 0);
    slot->frame_width[WG_SIDE_TOP] = 1;
    for (auto &color : slot->frame_color) {
        UI_Hex(color, 0x272727);
    }
    memcpy(slot->frame_target, slot->frame_color, sizeof(slot->frame_target));
    slot->frame_opacity = 1.0f;
    return slot;
}

static uint32_t PanelFlags(int32_t id, const char *path, uint32_t caller) {
    // The flags of caller, table row and page are joined with OR, so none of the three can take
    // away what another has set.
    uint32_t flags = caller | ui_panel_table[id].flags;
    const page_def_t *page = path[0] ? UI_FindPage(path) : nullptr;
    if (page) {
        flags |= page->flags;
    }
    // This has to come after the page's flags are joined in, as they may supply either bit. Row 5,
    // for example, has the options flag and no footer, and gains one when it hangs under an
    // opener.
    if ((flags & PANEL_FLAG_OPTIONS) && (flags & PANEL_FLAG_UNDER_OPENER)) {
        flags |= PANEL_FLAG_FOOTER;
    }
    return flags;
}

// Only a panel that hangs under its opener, does not float and has no footer fades; the others
// shrink. Row 1 hung under a segment fades unless its page adds flags, while row 12 has a footer
// and shrinks.
static int32_t ClosingStyleFor(uint32_t flags) {
    if ((flags & PANEL_FLAG_UNDER_OPENER) && (flags & PANEL_FLAG_FLOATING)) {
        return PANEL_CLOSE_SHRINK;
    }
    if ((flags & PANEL_FLAG_UNDER_OPENER) && !(flags & PANEL_FLAG_FOOTER)) {
        return PANEL_CLOSE_FADE;
    }
    return PANEL_CLOSE_SHRINK;
}

// The x is the panel's horizontal centre. The y is its vertical middle, or, with the under-opener
// flag, the line its top edge hangs from. A null path asks for the default page of the id.
panel_t *UI_CreatePanel(int32_t id, void *opener, const char *path, int32_t x, int32_t y, uint32_t flags) {
    // The id indexes the table from here on, so it is checked before anything is built. Row 0 is a
    // placeholder and is refused too.
    if (id < 1 || id >= PANEL_COUNT) {
        BUG();
        return nullptr;
    }
    // A new panel ends the state in which all panels are hidden, or it would open unseen.
    ui.panels_hidden = 0;
    char page_path[PAGE_PATH_SIZE];
    if (path) {
        UI_CopyPath(page_path, path);
    } else {
        DefaultPath(id, page_path);
    }
    flags = PanelFlags(id, page_path, flags);

    widget_t *widget = I_CreateWidget(ui.window, WG_HERE, UI_PanelProc);
    snprintf(widget->name, sizeof(widget->name), "%s", "com_panel");
    // UI_GetPanel knows a panel widget by this hash alone, so the name must stay the one that it
    // hashes.
    WG_HashName(widget->name, &widget->name_hash[0], &widget->name_hash[1]);
    widget->flags |= WG_FLAG_HIT_OUTER | WG_FLAG_SHADOW;
    widget->shadow_opacity = 0.4f;
    if (flags & PANEL_FLAG_MODAL) {
        widget->flags |= WG_FLAG_GLOW;
    }
    if (flags & PANEL_FLAG_KEEP_FOCUS) {
        widget->flags |= WG_FLAG_KEEP_FOCUS;
    }
    widget->takes_pointer_down = 1;
    WG_SetMargins(widget, 1);
    WG_SetFrameWidth(widget, 1);
    WG_SetFrameColorHex(widget, "#272727");
    WG_SetRadius(widget, UI_Scale(PANEL_RADIUS));

    panel_t *panel = (panel_t *)I_AttachData(widget, sizeof(panel_t));
    panel->widget = widget;
    panel->state = PANEL_STATE_OPENING;
    panel->fraction = 0;
    panel->slide_rate = 3.4f;
    panel->min_button_width = UI_Scale(PANEL_MIN_BUTTON_WIDTH);
    panel->top_radius = panel->bottom_radius = UI_Scale(PANEL_RADIUS);
    panel->x = x;
    panel->y = y;
    panel->id = id;
    panel->opener = opener;
    panel->flags = flags;
    if (flags & PANEL_FLAG_MODAL) {
        WG_PushModal(widget);
    }
    panel->close_style = ClosingStyleFor(flags);
    // Linking comes after DefaultPath, which looks for an open panel of the id and would otherwise
    // find this one. It comes before the page is built, so a builder already finds its panel in
    // the list.
    Link(panel);

    // The builder run below may size the panel: UI_SetPageWidth takes page_width as a lower bound,
    // and the size setters compare with width and height. All four need a value before that.
    panel->page_width = UI_Scale(PAGE_MIN_WIDTH);
    panel->width = panel->page_width + 4;
    panel->page_height = UI_Scale(PAGE_INITIAL_HEIGHT);
    panel->height = UI_PanelHeightFor(panel, panel->page_height);
    WG_SetRight(widget, WG_EDGE_WIDTH, panel->width);
    WG_SetBottom(widget, WG_EDGE_HEIGHT, panel->height);

    // UI_SetPanelPage writes to the back icon and the slots, so the title bar and the content must
    // exist before the first page is set.
    MakeTitleBar(panel);
    MakeContent(panel);
    UI_SetPanelPage(panel, PAGE_FIRST, page_path, nullptr);

    // Placed only now because the builder may have changed the size; width and height hold the
    // final values even while an edge is still easing. With y 400 and height 200 the top is 300,
    // or 401 when the panel hangs.
    int32_t top = (flags & PANEL_FLAG_UNDER_OPENER) ? y + 1 : y - panel->height / 2;
    UI_PlacePanel(panel, x - panel->width / 2, top);
    WG_Send(widget, MSG_THINK, 0, 0, nullptr);
    UI_RaisePanel(panel);
    UI_PanelTakeKeys(panel);
    return panel;
}

int32_t UI_PanelHeightFor(const panel_t *panel, int32_t page_height) {
    // The footer counts only when the flag is set. With a title of 30, a footer of 40 and a page
    // of 200 the panel is 275 high, and 235 without the footer.
    int32_t footer = (panel->flags & PANEL_FLAG_FOOTER) ? UI_Scale(PANEL_FOOTER_HEIGHT) : 0;
    return page_height + UI_Scale(PANEL_TITLE_HEIGHT) + footer + 5;
}

// ---- opening by id ---------------------------------------------------------------------------

panel_t *UI_FindPanel(int32_t id) {
    // Where several panels share an id, the walk meets the newest first and returns that one.
    for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        if (IsOpenId(p, id)) {
            return p;
        }
    }
    return nullptr;
}

// A top-bar page with a footer band opened by the program (the export
// tool's options) hangs under the bar, under its ribbon segment where the
// ribbon shows one, as a press on that segment hangs it: where it is taller
// than the room below, it is cut and scrolls, and the ribbon's controls stay
// within reach while it is up. It stays until closed, like the page opened
// centred did.
static int HangsUnderTopBar(int32_t id) {
    // The floating flag is in the mask so that it can be required to be absent. Of the table's
    // rows only 12 has the other two without it.
    const uint32_t mask = PANEL_FLAG_TOP_BAR | PANEL_FLAG_FOOTER | PANEL_FLAG_FLOATING;
    return (ui_panel_table[id].flags & mask) == (PANEL_FLAG_TOP_BAR | PANEL_FLAG_FOOTER) && ui.top_bar &&
           Win_GetWindowState() != WIN_STATE_FULLSCREEN;
}

panel_t *UI_OpenPanel(int32_t id) {
    panel_t *open = UI_FindPanel(id);
    // An id that is already up is shaken instead of opened twice, unless its panel carries the
    // multi flag, as rows 4 and 9 give it.
    if (open && !(open->flags & PANEL_FLAG_MULTI)) {
        open->widget->shake_time = 225;
        return open;
    }
    // The id is checked here because HangsUnderTopBar indexes the table; a bad id falls through to
    // UI_CreatePanel, which refuses it.
    if (id > 0 && id < PANEL_COUNT && HangsUnderTopBar(id)) {
        WG_UpdateLayout(ui.top_bar);
        int32_t x = WindowWidth() / 2, y = WG_CalcBottom(ui.top_bar);
        if (ui_find_panel_segment) {
            // The finder may move x and y to the segment. Its result is not used: without a
            // segment the panel hangs from the middle of the bar.
            ui_find_panel_segment(id, &x, &y);
        }
        return UI_CreatePanel(id, nullptr, nullptr, x, y, PANEL_FLAG_UNDER_OPENER);
    }
    return UI_CreatePanel(id, nullptr, nullptr, WindowWidth() / 2, WindowHeight() / 2, 0);
}

panel_t *UI_OpenPanelPage(int32_t id, const char *path) {
    panel_t *open = UI_FindPanel(id);
    if (open) {
        // Unlike UI_OpenPanel, this reuses the open panel even for a multi id and turns it to the
        // wanted page. A null path, or the page already shown, changes nothing.
        if (path && strcmp(path, open->path) != 0) {
            UI_SetPanelPage(open, PAGE_FORWARD, path, nullptr);
        }
        return open;
    }
    // A remembered place wins over the ribbon segment, so this test comes before the finder is
    // asked.
    if (id > 0 && id < PANEL_COUNT && ui_panel_remembered[id]) {
        return UI_CreatePanel(id, nullptr, path, ui_panel_remembered_x[id], ui_panel_remembered_y[id],
                              PANEL_FLAG_FLOATING);
    }
    // A ribbon label segment that carries this id hangs the panel under it.
    void *segment = nullptr;
    int32_t sx = 0, sy = 0;
    if (ui_find_panel_segment) {
        segment = ui_find_panel_segment(id, &sx, &sy);
    }
    if (segment && Win_GetWindowState() != WIN_STATE_FULLSCREEN) {
        // The new panel is transient itself, so the others have to be closed before it is created;
        // afterwards it would be closed along with them.
        UI_CloseTransientPanels();
        return UI_CreatePanel(id, segment, path, sx, sy, PANEL_FLAG_UNDER_OPENER | PANEL_FLAG_TRANSIENT);
    }
    // Reached without a segment, or in fullscreen even with one. The segment is still passed on as
    // the opener, but the panel floats in the middle of the window.
    return UI_CreatePanel(id, segment, path, WindowWidth() / 2, WindowHeight() / 2, PANEL_FLAG_FLOATING);
}

panel_t *UI_TogglePanel(int32_t id) {
    panel_t *open = UI_FindPanel(id);
    if (open) {
        // A panel that hangs slides away; the others keep the style chosen at creation. As
        // UI_FindPanel skips closing panels, toggling again during the way out opens a fresh one.
        UI_ClosePanel(open, (open->flags & PANEL_FLAG_UNDER_OPENER) ? PANEL_CLOSE_SLIDE : -1);
        return nullptr;
    }
    return UI_OpenPanelPage(id, nullptr);
}

panel_t *UI_GetPanel(widget_t *widget) {
    uint64_t hash[2];
    WG_HashName("com_panel", &hash[0], &hash[1]);
    // The attached data has no type of its own, so the name hash is compared before the cast. A
    // null or foreign widget trips the assertion and gives null.
    if (!widget || widget->name_hash[0] != hash[0] || widget->name_hash[1] != hash[1]) {
        ASSERT(0);
        return nullptr;
    }
    return (panel_t *)WG_GetData(widget);
}

// ---- closing --------------------------------------------------------------------------------

// The open-panel list holds the newest first.
int32_t UI_OtherModalUp(const panel_t *panel, int32_t newer_only) {
    for (const panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        if (p == panel) {
            // Everything met before this panel is newer than it, so reaching it ends a search for
            // newer ones; otherwise it is merely skipped.
            if (newer_only) {
                break;
            }
            continue;
        }
        if ((p->flags & PANEL_FLAG_MODAL) && p->state != PANEL_STATE_CLOSING && !p->widget->destroy_requested) {
            return 1;
        }
    }
    return 0;
}

void UI_ClosePanel(panel_t *panel, int32_t style) {
    if (!panel) {
        return;
    }
    switch (panel->state) {
    case PANEL_STATE_OPEN:
        panel->state = PANEL_STATE_CLOSING;
        panel->fraction = 0;
        break;
    case PANEL_STATE_OPENING:
    case PANEL_STATE_SHOWING:
        panel->state = PANEL_STATE_CLOSING;
        // Closing takes over from the point that opening had reached. At 0.3 of the way in, the
        // way out starts at 0.7, so the panel does not jump to fully shown first.
        panel->fraction = 1.0f - panel->fraction;
        break;
    case PANEL_STATE_HIDING:
        // Hiding already runs outwards, so its fraction is kept as it stands.
        panel->state = PANEL_STATE_CLOSING;
        break;
    case PANEL_STATE_HIDDEN:
        // Nothing is on the screen to animate, so destruction is asked for directly and the state
        // stays hidden.
        panel->widget->destroy_requested = 1;
        break;
    case PANEL_STATE_CLOSING:
        break;
    }
    // From the moment it starts to go the panel takes no press: the stroke
    // begun right after Escape, in the same frame, would otherwise land on
    // the panel still standing there until its next think.
    panel->widget->interactive = 0;
    // A modal page on its way out is no longer the person's: what they type
    // while it goes (the next shortcut, pressed as its work ends) reaches the
    // window, and so does the stroke they begin on the canvas at once after
    // Cancel, unless another modal page is still up to take them.
    if ((panel->flags & PANEL_FLAG_MODAL) && panel->state == PANEL_STATE_CLOSING && !UI_OtherModalUp(panel, 0)) {
        panel->widget->flags |= WG_FLAG_PASSES_KEYS;
    }
    UI_StorePanelPath(panel);
    // A style of -1 means the caller has no wish and keeps the one that ClosingStyleFor picked.
    if (style != -1) {
        panel->close_style = style;
    }
    // The page hears of the closing through the same message that UI_SetPanelPage sends when
    // another page replaces it.
    if (panel->leave_target) {
        WG_Send(panel->leave_target, panel->leave_command, 0, 0, nullptr);
    }
}

void UI_CloseTransientPanels(void) {
    for (panel_t *p = ui_panels.next; p != &ui_panels;) {
        // The next panel is read first, so the walk does not depend on the links of a panel after
        // it was told to close.
        panel_t *next = p->next;
        if (p->flags & PANEL_FLAG_TRANSIENT) {
            UI_ClosePanel(p, -1);
        }
        p = next;
    }
}

int32_t UI_CountPanels(int32_t mask) {
    int32_t n = 0;
    for (panel_t *p = ui_panels.next; p != &ui_panels; p = p->next) {
        // A panel counts only if it has all bits of the mask, so a mask of 0 counts the whole
        // list, closing panels included.
        if ((p->flags & (uint32_t)mask) == (uint32_t)mask) {
            n++;
        }
    }
    return n;
}

// ---- order, place and size ----------------------------------------------------------------------

void UI_RaisePanel(panel_t *panel) {
    widget_t *parent = panel->widget->parent;
    int32_t highest = panel->widget->z_order;
    for (int32_t i = 0; i < parent->child_count; i++) {
        widget_t *sibling = parent->children[i];
        if (sibling && sibling != panel->widget && sibling->z_order > highest) {
            highest = sibling->z_order;
        }
    }
    // A panel that is already last and has no sibling above it keeps its number, so repeated
    // raising does not drive the numbers up. Otherwise it goes one above the highest: with 5
    // against siblings of 3 and 8 it becomes 9.
    if (highest != panel->widget->z_order || parent->children[parent->child_count - 1] != panel->widget) {
        panel->widget->z_order = highest + 1;
    }
    WG_SortChildren(parent);
}

void UI_CenterPanel(panel_t *panel) {
    int32_t top = WindowHeight() / 2 - panel->height / 2;
    int32_t left = WindowWidth() / 2 - panel->width / 2;
    UI_PlacePanel(panel, left, top);
}

// Gives a panel dimension its new size, at once or eased: the title, the
// close icon and the page slide follow the same easing and rate.
static void SizePanel(panel_t *panel, int32_t edge, wg_easing_t ease, float rate, int32_t size) {
    widget_t *widget = panel->widget;
    if (!ease) {
        // A running ease of this edge has to be stopped, or its next step would overwrite the size
        // set here.
        widget->edge_running[edge] = 0;
        if (edge == WG_AT_RIGHT) {
            WG_SetRight(widget, WG_EDGE_WIDTH, size);
        } else {
            WG_SetBottom(widget, WG_EDGE_HEIGHT, size);
        }
        return;
    }
    panel->title->easing = ease;
    panel->title->rate = rate;
    panel->close_icon->widget->edge_easing = ease;
    panel->close_icon->widget->edge_rate = rate;
    panel->slide_rate = rate;
    UI_AnimateEdge(widget, edge, ease, rate, size);
}

// The page width at which the panel's title shows whole between the icon
// places of the title bar, clear of the fade that a title too long for
// them gets at its ends.
static int32_t TitleNeed(const panel_t *panel) {
    const i_textanim_t *title = panel->title;
    if (!title) {
        return 0;
    }
    // Fade and icon place are counted on both sides. A text of 200 with a fade of 10 and a bar of
    // 30 needs 200 + 20 + 60 = 280.
    return title->text_width[title->current] + 2 * metric_title_fade + 2 * UI_Scale(PANEL_TITLE_HEIGHT);
}

void UI_FitPanelTitle(panel_t *panel, int32_t animate) {
    // This only ever widens. The present page width is passed on unchanged because
    // UI_SetPanelWidth itself raises it to what the title needs.
    if (TitleNeed(panel) > panel->page_width) {
        UI_SetPanelWidth(panel, animate ? Math_SmoothStep : nullptr, 3.4f, panel->page_width);
    }
}

void UI_SetPanelWidth(panel_t *panel, wg_easing_t ease, float rate, int32_t w) {
    // No page makes its panel too narrow to read its title.
    int32_t need = TitleNeed(panel);
    w = w > need ? w : need;
    // The page width is the raised one, so later comparisons, such as that in UI_SetPageWidth,
    // start from what the panel really gives its page.
    panel->page_width = w;
    int32_t width = UI_PanelWidthFor(panel, w);
    if (width != panel->width) {
        panel->width = width;
        SizePanel(panel, WG_AT_RIGHT, ease, rate, panel->width);
    }
}

// How tall the panel shows: its whole page where the window has the room.
static int32_t ShownHeight(const panel_t *panel) {
    int32_t full = UI_PanelHeightFor(panel, panel->page_height), room = UI_PanelRoom(panel);
    // Only the shown height is cut; page_height keeps the full wish. A panel that would be 700
    // high with room for 500 shows 500, and gets its full height back once there is room.
    return full < room ? full : room;
}

void UI_SetPanelHeight(panel_t *panel, wg_easing_t ease, float rate, int32_t h) {
    panel->page_height = h;
    int32_t height = ShownHeight(panel);
    if (height != panel->height) {
        // Noted before the height is overwritten. Only growth can push the lower edge out of the
        // window, so a shrinking panel is not moved.
        int32_t grows = height > panel->height;
        panel->height = height;
        SizePanel(panel, WG_AT_BOTTOM, ease, rate, height);
        if (grows) {
            UI_RisePanelIntoWindow(panel, ease, rate);
        }
    }
    // Runs even when the shown height stays the same: a page growing from 700 to 900 in a room of
    // 500 leaves the panel as it is but has more to scroll.
    UI_LayOutPanelScroll(panel);
}

void UI_FitPanel(panel_t *panel) {
    int32_t height = ShownHeight(panel);
    if (height != panel->height) {
        // The window or the room changed: a running change of height goes
        // on to the new end, otherwise the panel takes it at once.
        panel->height = height;
        widget_t *w = panel->widget;
        // An ease under way is sent on to the new height with its own easing and rate, since
        // setting the edge outright would cut the motion short.
        if (w->edge_running[WG_AT_BOTTOM]) {
            UI_AnimateEdge(w, WG_AT_BOTTOM, w->edge_easing, w->edge_rate, height);
        } else {
            SizePanel(panel, WG_AT_BOTTOM, nullptr, 0, height);
        }
    }
    UI_LayOutPanelScroll(panel);
}

void UI_GivePanelFooter(panel_t *panel) {
    if (panel->flags & PANEL_FLAG_FOOTER) {
        return;
    }
    // The flag must be set before the height is worked out, as UI_PanelHeightFor reads it. The
    // page height passed below is unchanged, so the panel grows by the footer, where the window
    // has room, instead of taking it from the page.
    panel->flags |= PANEL_FLAG_FOOTER;
    WG_SetBottom(panel->content, WG_EDGE_BOTTOM, UI_Scale(PANEL_FOOTER_HEIGHT));
    UI_SetPanelHeight(panel, nullptr, 0, panel->page_height);
}

void UI_SetPanelBottomRadius(panel_t *panel, int32_t on) {
    panel->bottom_radius = on ? UI_Scale(PANEL_RADIUS) : 0;
    widget_t *w = panel->widget;
    w->radius[WG_CORNER_BOTTOM_LEFT] = w->radius[WG_CORNER_BOTTOM_RIGHT] = panel->bottom_radius;
}

// ---- the shell interface ---------------------------------------------------------------------

static void CloseTransientPanels(void) { UI_CloseTransientPanels(); }
static int32_t CountPanels(int32_t mask) { return UI_CountPanels(mask); }
static int32_t IsPanelOpen(int32_t id) { return UI_FindPanel(id) != nullptr; }

static int32_t GetPanelFlags(widget_t *widget) {
    // The result is 0 for a null widget and for one that is not a panel, which is also what a
    // panel without flags gives.
    panel_t *panel = widget ? UI_GetPanel(widget) : nullptr;
    return panel ? (int32_t)panel->flags : 0;
}

static void OpenPanel(int32_t id) { UI_OpenPanel(id); }
// A row outside the table gives -1, so a caller can walk the rows without knowing how many there
// are.
static int32_t PanelTableId(int32_t row) { return row >= 0 && row < PANEL_COUNT ? ui_panel_table[row].id : -1; }
static void TogglePanel(int32_t id) { UI_TogglePanel(id); }
static void OpenPanelPage(int32_t id, const char *path) { UI_OpenPanelPage(id, path); }
// UI_FindPanel gives null when the id is not open, which UI_ClosePanel accepts and ignores.
static void ClosePanelById(int32_t id) { UI_ClosePanel(UI_FindPanel(id), -1); }

static void CloseAllPanels(void) {
    for (panel_t *p = ui_panels.next; p != &ui_panels;) {
        panel_t *next = p->next;
        UI_ClosePanel(p, -1);
        p = next;
    }
}

// Only the flag is turned here, no panel is closed. The next UI_CreatePanel clears it again.
static void ToggleAllPanelsHidden(void) { ui.panels_hidden = !ui.panels_hidden; }
static void ShowMessage(const char16_t *title, const char16_t *text) { UI_ShowMessage(title, text); }
static void ShowMessageThen(const char16_t *title, const char16_t *text, int32_t action) {
    UI_ShowMessageThen(title, text, action);
}

static void ShowConfirm(const char16_t *title, const char16_t *text, const char16_t *button, int32_t action) {
    UI_ShowConfirm(title, text, button, action);
}

void UI_InstallPanels(void) { com_shell.panels = COM_PANEL_CALLS_OF_FILE; }

void UI_ForgetPanels(void) {
    // Clearing the flags alone would send ids back to their segment or the window's middle; the
    // coordinates are cleared with them so that no old place is left. Panels that are open now
    // stay where they are.
    memset(ui_panel_remembered, 0, sizeof(ui_panel_remembered));
    memset(ui_panel_remembered_x, 0, sizeof(ui_panel_remembered_x));
    memset(ui_panel_remembered_y, 0, sizeof(ui_panel_remembered_y));
}
