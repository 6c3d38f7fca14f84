// Pages: what a panel shows, addressed by a path and built by the builder
// of its page-table row into one of the panel's two slots, and the small set
// of functions through which a page talks to its panel.
//
// A page is only ever allowed to change its panel while it is the current
// page: a page that has been navigated away from may still be animating out
// and calling these functions, and must not touch the footer, the title or
// the size of the page that replaced it.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "corvella/shell/ui_panel_local.h"
#include "utilities/math.h"
#include "utilities/mem_heap.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"

void UI_CopyPath(char out[PAGE_PATH_SIZE], const char *path) {
    snprintf(out, PAGE_PATH_SIZE, "%s", path ? path : "");
}

// The pages sit above the shell: they hand their table over at start.
static const page_def_t *page_table;

void UI_SetPageTable(const page_def_t *table) { page_table = table; }

const page_def_t *UI_FindPage(const char *path) {
    if (!path || !page_table) {
        return nullptr;
    }
    for (const page_def_t *row = page_table; row->path; row++) {
        if (strcasecmp(row->path, path) == 0) {
            return row;
        }
    }
    // The groups of the brush list are pages of the brush list's own
    // builder, named by the brushes rather than by the table.
    static const char brush_list[] = "/brush/";
    size_t n = sizeof(brush_list) - 1;
    size_t length = strlen(path);
    if (length > n && path[length - 1] == '/' && strncasecmp(path, brush_list, n) == 0) {
        return UI_FindPage(brush_list);
    }
    return nullptr;
}

void UI_ParentPath(const char *path, char out[PAGE_PATH_SIZE]) {
    UI_CopyPath(out, path);
    int32_t n = (int32_t)strlen(out) - 1;
    if (n > 0 && out[n] == '/') {
        n--;
    }
    while (n > 0 && out[n] != '/') {
        n--;
    }
    if (n < 0) {
        n = 0;
    }
    out[n] = '/';
    out[n + 1] = 0;
}

int32_t UI_IsPageCurrent(const page_t *page) {
    if (!page) {
        return 0;
    }
    if (page->panel) {
        return page->panel->page[page->panel->current] == page;
    }
    if (page->mount) {
        return page->mount->page[page->mount->current] == page;
    }
    return 0;
}

page_t *UI_CurrentPage(panel_t *panel) { return panel->page[panel->current]; }

page_t *UI_PageOf(widget_t *page_widget) {
    void *data = page_widget ? WG_GetData(page_widget) : nullptr;
    return data ? *(page_t **)data : nullptr;
}

void UI_FreePage(page_t **slot) {
    page_t *page = *slot;
    if (!page) {
        return;
    }
    if (page->widget) {
        page->widget->destroy_requested = 1;
    }
    Mem_Free(page);
    *slot = nullptr;
}

void UI_DropPages(page_t *pages[2]) {
    for (int i = 0; i < 2; i++) {
        if (pages[i]) {
            pages[i]->widget = nullptr;
            UI_FreePage(&pages[i]);
        }
    }
}

static page_t *NewPage(widget_t *container, panel_t *panel, mount_t *mount) {
    page_t *page = (page_t *)Mem_Alloc(sizeof(page_t));
    page->container = container;
    page->widget = nullptr;
    page->panel = panel;
    page->mount = mount;
    return page;
}

// ---- navigation ---------------------------------------------------------------------------

void UI_SetPanelPage(panel_t *panel, uint32_t direction, const char *path, page_builder_t builder) {
    UI_CopyPath(panel->path, path);
    UI_StorePanelPath(panel);
    panel->current = 1 - panel->current;
    panel->scroll = 0;  // every page shows from its top
    panel->slide_progress = 0;
    panel->slide_direction = (int32_t)direction;
    UI_FreePage(&panel->page[panel->current]);
    page_t *page = NewPage(panel->slot[panel->current], panel, nullptr);
    panel->page[panel->current] = page;
    if (panel->leave_target) {
        WG_Send(panel->leave_target, panel->leave_command, 0, 0, nullptr);
    }
    UI_SetPanelBottomRadius(panel, 1);
    widget_t *slot = panel->slot[panel->current];
    slot->flags |= WG_FLAG_OVERLAY;
    slot->overlay_width[WG_SIDE_TOP] = UI_Scale(5);
    slot->overlay_opacity[WG_SIDE_TOP] = 0.14f;
    panel->back_icon->image = panel->back_icon->pressed_image = R_FindImage("cvl_panel_back.png");
    panel->back_icon->widget->visible = 0;
    panel->back_command = 0;
    panel->leave_target = panel->back_target = panel->close_target = nullptr;
    if (!builder) {
        const page_def_t *row = UI_FindPage(path);
        builder = row ? row->builder : nullptr;
    }
    if (builder) {
        builder(page, direction);
    }
}

void UI_SetMountPage(mount_t *mount, uint32_t direction, const char *path) {
    mount->current = 1 - mount->current;
    mount->slide_progress = 0;
    mount->slide_direction = (int32_t)direction;
    UI_CopyPath(mount->path, path);
    UI_FreePage(&mount->page[mount->current]);
    page_t *page = NewPage(mount->slot[mount->current], nullptr, mount);
    mount->page[mount->current] = page;
    if (!(mount->flags & 1)) {
        mount->back_icon->widget->visible = 0;
        mount->back_target = mount->widget;
        mount->back_command = 0;
    }
    if (!(mount->flags & 2)) {
        mount->menu_icon->widget->visible = 0;
        mount->menu_target = mount->widget;
        mount->menu_command = 0;
    }
    const page_def_t *row = UI_FindPage(path);
    if (row && row->builder) {
        row->builder(page, direction);
    }
}

void UI_PageGoTo(page_t *page, uint32_t direction, const char *path) {
    if (page->panel) {
        UI_SetPanelPage(page->panel, direction, path, nullptr);
    } else if (page->mount) {
        UI_SetMountPage(page->mount, direction, path);
    }
}

void UI_PageBack(page_t *page) {
    char parent[PAGE_PATH_SIZE];
    UI_ParentPath(page->panel ? page->panel->path : page->mount ? page->mount->path : "/", parent);
    UI_PageGoTo(page, PAGE_BACK, parent);
}

// ---- the page widget and its title ----------------------------------------------------------

widget_t *UI_SetPageWidget(page_t *page) {
    if (page->widget) {
        Win_ReportAssert("%s", "UI_SetPageWidget: page widget already exist");
        return page->widget;
    }
    widget_t *widget = WG_Create(page->container, WG_HERE);
    WG_SetLeft(widget, WG_EDGE_LEFT, 0);
    WG_SetRight(widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(widget, WG_EDGE_TOP, 0);
    WG_SetBottom(widget, WG_EDGE_BOTTOM, 0);
    page->widget = widget;
    return widget;
}

void *UI_AttachPageRecord(page_t *page, wg_proc_t handler, int32_t size) {
    widget_t *widget = UI_SetPageWidget(page);
    widget->saved_handler = widget->handler;
    widget->handler = handler;
    void *record = I_AttachData(widget, size);
    *(page_t **)record = page;
    return record;
}

static int32_t TitleMode(uint32_t direction) {
    return direction == PAGE_FORWARD ? I_TEXTANIM_FROM_RIGHT
           : direction == PAGE_BACK  ? I_TEXTANIM_FROM_LEFT
                                     : I_TEXTANIM_NONE;
}

void UI_SetPageTitle(page_t *page, uint32_t direction, const char16_t *text) {
    if (!UI_IsPageCurrent(page)) {
        return;
    }
    i_textanim_t *title = page->panel ? page->panel->title : page->mount->title;
    I_TextAnimSet(title, TitleMode(direction), text ? text : u"");
    if (page->panel) {
        UI_FitPanelTitle(page->panel, direction != PAGE_FIRST);
    }
}

// ---- size ------------------------------------------------------------------------------------

static int32_t LabelWidth(const char16_t *text) {
    return text ? R_TextWidth(text, TF_CENTER_X | TF_CENTER_Y, Str_WideLength(text)) : 0;
}

int32_t UI_FooterWidth(panel_t *panel) {
    int32_t text = panel->footer_text ? R_TextWidth(panel->footer_text->text, panel->footer_text->text_flags,
                                                    Str_WideLength(panel->footer_text->text))
                                      : 0;
    return panel->button1_width + panel->button2_width + panel->cancel_width + UI_Scale(PAGE_FOOTER_EXTRA) + text;
}

#define PAGE_TEXT_GAP 12

// The width a list needs so that no row's text runs into what stands at
// the row's right end: its value text, or an item anchored to the right
// edge (a stepper, a swatch, a combo), with a gap between. The list's own
// width counts texts and items edge to edge and misses items that are
// placed by their edges.
static int32_t RowsWidth(i_list_t *list) {
    int32_t widest = 0;
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        i_row_t *row = (i_row_t *)l;
        if (row->separator || !row->label) {
            continue;
        }
        int32_t right = 0;
        if (row->value_text && row->value_text->text[0]) {
            right = R_TextWidth(row->value_text->text, row->value_text->text_flags,
                                Str_WideLength(row->value_text->text)) + row->margin_right;
        }
        for (int32_t i = 0; i < row->widget->child_count; i++) {
            widget_t *child = row->widget->children[i];
            bool text = child == row->label->widget || (row->value_text && child == row->value_text->widget);
            if (child && !text && child->visible && child->mode_left == WG_EDGE_RIGHT) {
                right = child->edge_value[WG_AT_LEFT] > right ? child->edge_value[WG_AT_LEFT] : right;
            }
        }
        int32_t text = R_TextWidth(row->label->text, row->label->text_flags, Str_WideLength(row->label->text));
        int32_t needed = row->margin_left + text + (right > row->margin_right ? UI_Scale(PAGE_TEXT_GAP) + right
                                                                               : row->margin_right);
        widest = needed > widest ? needed : widest;
    }
    return widest;
}

void UI_SetPageWidth(page_t *page, int32_t animate, i_list_t *list) {
    if (!page->panel || !UI_IsPageCurrent(page)) {
        return;
    }
    panel_t *panel = page->panel;
    int32_t width = UI_Scale(PAGE_MIN_WIDTH);
    int32_t rows = list ? RowsWidth(list) : 0;
    int32_t counted = list ? I_ListGetWidth(list) : 0;
    int32_t candidates[3] = {rows > counted ? rows : counted, panel->page_width, UI_FooterWidth(panel)};
    for (int32_t c : candidates) {
        width = c > width ? c : width;
    }
    UI_SetPanelWidth(panel, animate ? Math_SmoothStep : nullptr, 3.4f, width);
}

void UI_SetPageHeight(page_t *page, int32_t animate, int32_t height) {
    if (!UI_IsPageCurrent(page)) {
        return;
    }
    if (page->panel) {
        UI_SetPanelHeight(page->panel, animate ? Math_SmoothStep : nullptr, 3.4f, height);
    } else if (page->mount->height_command != 0) {
        WG_Send(page->mount->parent, page->mount->height_command, animate,
                height + UI_Scale(MOUNT_HEADER_HEIGHT) + 2, nullptr);
    }
}

// ---- the footer ------------------------------------------------------------------------------

// A footer button of the panel: made on first use, and reused by every later
// page that sets the same button, so that navigating back and forth between
// pages that each set it never stacks buttons on the footer.
static void FooterButton(page_t *page, i_button_t **slot, int32_t *stored_command, int32_t *stored_width,
                         int32_t panel_command, int32_t command, const char16_t *text, int32_t extra) {
    if (!page->panel || !UI_IsPageCurrent(page)) {
        return;
    }
    panel_t *panel = page->panel;
    int32_t m = UI_Scale(PANEL_BUTTON_MARGIN);
    // A panel whose table row has no footer still gets one for its page's
    // buttons; without it they would stand over the page's last rows.
    UI_GivePanelFooter(panel);
    if (!*slot) {
        *slot = I_CreateButton(panel->widget, m, m, m, m);
        (*slot)->widget->command_target = panel->widget;
        (*slot)->widget->command_id = panel_command;
    }
    I_ButtonSetLabel(*slot, text ? text : u"");
    int32_t width = LabelWidth((*slot)->label) + extra;
    *stored_width = width > panel->min_button_width ? width : panel->min_button_width;
    *stored_command = command;
    WG_Send(panel->widget, MSG_THINK, 0, 0, nullptr);
}

extern const char16_t *textComCancel;

void UI_SetPageButton(page_t *page, int32_t command, const char16_t *text) {
    panel_t *p = page->panel;
    if (p) {
        FooterButton(page, &p->button1, &p->button1_command, &p->button1_width, PANEL_CMD_BUTTON1, command, text,
                     7 * UI_Scale(PANEL_BUTTON_MARGIN) / 2);
    }
}

void UI_SetPageButton2(page_t *page, int32_t command, const char16_t *text) {
    panel_t *p = page->panel;
    if (p) {
        FooterButton(page, &p->button2, &p->button2_command, &p->button2_width, PANEL_CMD_BUTTON2, command, text,
                     4 * UI_Scale(PANEL_BUTTON_MARGIN));
        p->button2_cancels = text == textComCancel;
    }
}

const char16_t *textComCancel = u"Cancel";
// The footer button that closes a page once its choices are made.
const char16_t *textPageDone = u"Done";

void UI_SetPageCancelButton(page_t *page) {
    panel_t *p = page->panel;
    if (p) {
        FooterButton(page, &p->cancel_button, &p->cancel_command, &p->cancel_width, PANEL_CMD_CANCEL, PAGE_CMD_CANCEL,
                     textComCancel, 7 * UI_Scale(PANEL_BUTTON_MARGIN) / 2);
    }
}

void UI_SetPageWideButton(page_t *page, int32_t command, const char16_t *text) {
    panel_t *panel = page->panel;
    if (!panel || !UI_IsPageCurrent(page) || !(panel->flags & PANEL_FLAG_FOOTER)) {
        return;
    }
    if (!panel->wide_button) {
        int32_t m = UI_Scale(PANEL_BUTTON_MARGIN);
        panel->wide_button = I_CreateButton(panel->widget, m, m, m, m);
        panel->wide_button->widget->command_target = panel->widget;
        panel->wide_button->widget->command_id = PANEL_CMD_WIDE;
    }
    panel->wide_command = command;
    I_ButtonSetLabel(panel->wide_button, text ? text : u"");
}

void UI_SetPageFooterText(page_t *page, const char16_t *text) {
    panel_t *panel = page->panel;
    if (!panel || !UI_IsPageCurrent(page)) {
        return;
    }
    if (text && text[0]) {
        UI_GivePanelFooter(panel);
    }
    if (!panel->footer_text) {
        panel->footer_text = I_CreateTextEx(panel->widget, u"", TF_SHADOW_30 | TF_CENTER_Y);
        UI_Hex(panel->footer_text->color, 0xF3F3F3);
        panel->footer_text->widget->hit_testable = 0;
    }
    I_TextSet(panel->footer_text, text ? text : u"");
}

void UI_SetPageBackButton(page_t *page, widget_t *target, int32_t command) {
    if (!UI_IsPageCurrent(page)) {
        return;
    }
    if (page->panel) {
        panel_t *panel = page->panel;
        panel->back_icon->image = panel->back_icon->pressed_image = R_FindImage("cvl_panel_back.png");
        panel->back_icon->widget->visible = command != 0;
        panel->back_target = target;
        panel->back_command = command;
    } else {
        mount_t *mount = page->mount;
        mount->back_icon->widget->visible = command != 0;
        mount->back_target = target;
        mount->back_command = command;
    }
}

int32_t UI_IsPageSliding(page_t *page) {
    if (!page->panel) {
        Win_ReportAssert("Found a bug at %s @ %i", "ui_page", 350);
        return 0;
    }
    return page->panel->slide_direction != PAGE_FIRST;
}

void UI_ClosePage(page_t *page) {
    if (!page->panel) {
        Win_ReportAssert("Found a bug at %s @ %i", "ui_page", 468);
        return;
    }
    UI_ClosePanel(page->panel, -1);
}

void UI_ClosePageIfTransient(page_t *page) {
    if (!page->panel) {
        Win_ReportAssert("Found a bug at %s @ %i", "ui_page", 456);
        return;
    }
    if (page->panel->flags & PANEL_FLAG_TRANSIENT) {
        UI_ClosePanel(page->panel, -1);
    }
}

// A page shown in a mount has no panel to close: only a page of a
// transient panel closes it.
void UI_CloseTransientPanelOf(page_t *page) {
    if (page->panel) {
        UI_ClosePageIfTransient(page);
    }
}
