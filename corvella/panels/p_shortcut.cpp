// The shortcut editor: "/settings-shortcuts/" lists every bindable key for
// the ticked modifiers with what it runs, and "/settings-shortcuts/message/"
// edits one pair: when it triggers and which action or brush it runs. The
// pages edit the live shortcut tables, so a change works at once, and every
// change is written to the shortcuts file so that it lasts. Looking at a
// key binds nothing: a binding is made only when the user chooses a
// trigger, an action or a brush for it. A shortcuts file that was damaged
// at start is never written over, so the changes last only for this run:
// both pages say so above their lists, where the user makes them.
#include <string.h>
#include <strings.h>

#include "brush/br_brush.h"
#include "corvella/app/com_public.h"
#include "corvella/panels/p_settings.h"
#include "corvella/panels/p_local.h"
#include "utilities/stringz.h"
#include "win/win_misc.h"
#include "utilities/mt_path.h"
#include "utilities/math.h"

// Two page builders and their message handlers share the edited pair in in_edited_modifiers and
// in_edited_key. The key list's tick boxes write the modifiers and a click on a row writes the
// key, both before the second page is built, because that page takes no other argument. On the
// second page a choice comes back as a command, finds or makes the pair's binding, changes it and
// saves the file. Choosing an action, a brush or the reset then returns to the key list, while
// choosing a trigger stays on the page.
extern const char16_t *textComOk;
extern const char16_t *textKeyShift;
extern const char16_t *textKeyCtrl;
extern const char16_t *textKeyAlt;
extern const char16_t *textComResetDefault;

extern const char16_t *textSettingsShortcuts;
const char16_t *textShortcutsShowShortcutFile = u"Show shortcut file in folder";
const char16_t *textShortcutsReset = u"Reset shortcuts";
const char16_t *textShortcutsResetAreYouSure = u"Are you sure you want to reset shortcuts?";
const char16_t *textShortcutsResetConfirm = u"Reset";
const char16_t *textKeyRightMouseButton = u"Right mouse button";
const char16_t *textKeyMiddleMouseButton = u"Middle mouse button";
const char16_t *textShortcutsMenuBrush = u"Brush";
const char16_t *textShortcutsBrushSet = u"Set";
const char16_t *textShortcutsNoNameMessage = u"No name message";
const char16_t *textShortcutsTriggerOn = u"Trigger on";
const char16_t *textShortcutsTriggerUp = u"Up";
const char16_t *textShortcutsTriggerDown = u"Down";
const char16_t *textShortcutsTriggerDownRepeat = u"Down & repeat";
const char16_t *textShortcutsNothing = u"Nothing";
const char16_t *textShortcutsFileDamaged =
    u"The shortcuts file is damaged: the default shortcuts are in use, and changes made here are lost when "
    u"Corvella closes.";

// Both ends are included in the action list's loop, so an action numbered above
// ACTION_MISC_NOTHING gets no row.
#define FIRST_ACTION (MSG_ACTION_FIRST + 1)
#define LAST_ACTION ACTION_MISC_NOTHING
// The last key that is accepted, not one past it: the bindable test and the key list's loop both
// include 116.
#define LAST_BINDABLE_KEY 116
#define FIRST_WHEEL_KEY 110
#define TOP_BAR_HEIGHT 32
#define PANEL_WIDTH 360
// Negative, so that it cannot be mistaken for a brush row, whose id is an index counted from 0.
#define RESET_ROW_ID (-2)
#define CHECKMARK "cvl_page_checkmark_small_light.png"

static const float top_bar_grey[3] = {0x46 / 255.0f, 0x46 / 255.0f, 0x46 / 255.0f};
static const float top_bar_line[3] = {0.1333f, 0.1333f, 0.1333f};

// Where each page's list was left, so the key list reopens there.
static int32_t keys_scroll;
// Set anew by every build of the binding page, so one key's scroll position does not carry over to
// the next key.
static int32_t actions_scroll;

// ---- texts ------------------------------------------------------------------------------------

int32_t UI_IsBindableKey(int32_t key) {
    // The range is tested before the table is read, so a key of 0, a negative one or one above 116
    // never becomes an index. Keys inside the range can still have no cap or no identifier, and
    // those are refused too.
    return key > 0 && key <= LAST_BINDABLE_KEY && in_key_cap_index[key] != nullptr &&
           in_key_cap_index[key]->identifier != nullptr;
}

// Finds the brush by comparing the guid's bytes with the two words kept in the binding. The result
// is null when no brush in the list has that guid, so callers need another text to show.
static brush_t *BrushOfWords(const uint64_t words[2]) {
    for (brush_t *brush = br.first; brush != nullptr; brush = brush->next) {
        if (memcmp(brush->guid, words, sizeof(brush->guid)) == 0) {
            return brush;
        }
    }
    return nullptr;
}

static const char16_t *BrushSetText(const brush_t *brush) {
    return Com_FormatW(u"%s > %s > %s", textShortcutsMenuBrush, textShortcutsBrushSet, brush->name);
}

static const char16_t *ActionPath(int32_t action) {
    const action_t *row = Com_FindAction(action);
    // An action number without a row still gets a visible text, in parentheses, so callers need
    // not test for null.
    return row ? row->path : Com_Cat3W(u"(", UI_InRunningText(textShortcutsNoNameMessage), u")");
}

void UI_ShortcutValueText(int32_t modifiers, int32_t key, char16_t *out, int32_t size) {
    // Emptied first, so that the early return leaves a valid empty text. The buffer must therefore
    // hold at least one character.
    out[0] = 0;
    shortcut_t *s = IN_FindShortcut(modifiers, key);
    // A binding can exist with action 0: choosing only a trigger for an unbound key makes one. It
    // shows as empty, just like a key with no binding.
    if (s == nullptr || s->action == 0) {
        return;
    }
    // The words are read only for the brush action. If their brush is not in the list, the row
    // falls back to the path of the action itself.
    brush_t *brush = s->action == ACTION_BRUSH_SET ? BrushOfWords(s->words) : nullptr;
    Str_WideCopy(out, brush ? BrushSetText(brush) : ActionPath(s->action), size);
}

int32_t UI_ShortcutsAreDefault(void) {
    // A null link means that the list has not been set up. It counts as changed, and the walk
    // below would otherwise start from a null pointer.
    if (in_shortcuts.next == nullptr) {
        return 0;
    }
    int32_t i = 0;
    shortcut_t *s = in_shortcuts.next;
    // The list is a ring that ends at its head, in_shortcuts, and is walked in step with the
    // table. The same bindings in another order therefore count as changed.
    for (; s != &in_shortcuts && i < IN_DEFAULT_SHORTCUTS; s = s->next, i++) {
        const default_shortcut_t &row = in_default_shortcuts[i];
        if (s->modifiers != row.modifiers || s->key != row.key || s->action != row.action || s->repeat != row.repeat) {
            return 0;
        }
    }
    // Both must run out together. A list one binding short reaches its head while i is still below
    // the table's size, and a list one too long stops with s on the extra binding.
    return s == &in_shortcuts && i == IN_DEFAULT_SHORTCUTS;
}

static const char16_t *KeyRowText(int32_t modifiers, int32_t key) {
    char16_t text[IN_SHORTCUT_TEXT];
    IN_FormatShortcutText(modifiers, key, text, IN_SHORTCUT_TEXT);
    // These two keys get the mouse button's name in parentheses after the formatted text.
    if (key == 108 || key == 109) {
        const char16_t *name = key == 108 ? textKeyRightMouseButton : textKeyMiddleMouseButton;
        return Com_Cat4W(text, u" (", UI_InRunningText(name), u")");
    }
    // The text buffer ends with this call and cannot be returned itself, so even the plain case
    // goes through a join.
    return Com_Cat2W(text, u"");
}

// The top bar of both pages: one row high, with a line at its bottom.
static widget_t *TopBar(widget_t *page_widget) {
    int32_t h = UI_Scale(TOP_BAR_HEIGHT);
    widget_t *bar = WG_Create(page_widget, WG_HERE);
    WG_SetLeft(bar, WG_EDGE_LEFT, 0);
    WG_SetRight(bar, WG_EDGE_RIGHT, 0);
    WG_SetTop(bar, WG_EDGE_TOP, 0);
    WG_SetBottom(bar, WG_EDGE_HEIGHT, h);
    WG_SetBackground(bar, top_bar_grey);
    widget_t *line = WG_Create(bar, WG_HERE);
    WG_SetLeft(line, WG_EDGE_LEFT, 0);
    WG_SetRight(line, WG_EDGE_RIGHT, 0);
    // One pixel at every scale. What the pages place on the bar stops at least one pixel above its
    // bottom edge, so that the line stays visible.
    WG_SetTop(line, WG_EDGE_BOTTOM, 1);
    WG_SetBottom(line, WG_EDGE_BOTTOM, 0);
    WG_SetBackground(line, top_bar_line);
    line->hit_testable = 0;
    return bar;
}

// What stands above a page's list: the top bar when there is one, and the
// warning that changes will not last when the shortcuts file is damaged.
static int32_t AboveList(widget_t *page_widget, int32_t with_bar) {
    int32_t top = with_bar ? UI_Scale(TOP_BAR_HEIGHT) : 0;
    if (in_shortcut_file_damaged) {
        // The band starts where the bar ends, and its height is added to the result. At 100 % a
        // bar of 32 and a band of 40 give 72. Callers use the sum as the list's top and also take
        // it off the page height to get the visible part of the list.
        top += UI_AddWarningBand(page_widget, textShortcutsFileDamaged, top, UI_Scale(PANEL_WIDTH - 16), 0);
    }
    return top;
}

static i_list_t *ListUnder(widget_t *page_widget, int32_t top) {
    i_list_t *list = I_CreateList(page_widget, LIST_HL_TARGET | LIST_SCROLL);
    // The right margin holds the row's arrow or check mark.
    list->margin_left = UI_Scale(12);
    list->margin_right = UI_Scale(26);
    // Scrolled rows stay inside the list instead of running over the bar.
    list->widget->flags |= WG_FLAG_CLIP_CHILDREN;
    WG_SetLeft(list->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(list->widget, WG_EDGE_RIGHT, 0);
    WG_SetTop(list->widget, WG_EDGE_TOP, top);
    // Tied to the page's bottom edge, so the list's height follows the page's when the panel is
    // resized.
    WG_SetBottom(list->widget, WG_EDGE_BOTTOM, 0);
    return list;
}

// Room for the rest of the window around the panel, but never so much of a
// small window that the list shows only a row or two (at 200 % on a
// 720-pixel screen the reserve alone is 600 pixels): the page takes at
// least three fifths of the window.
static int32_t PageHeight(void) {
    int32_t window = UI_PanelWindowHeight();
    // At 100 % a window of 1080 gives 780 against a share of 648, so 780 is taken. At 200 % a
    // window of 720 gives 120 against 432, so the share is taken.
    int32_t h = window - UI_Scale(300), share = window * 3 / 5;
    h = h > share ? h : share;
    // A floor for very small windows: at 100 % a window of 150 has a share of 90, which is raised
    // to 100.
    return h < UI_Scale(100) ? UI_Scale(100) : h;
}

static void SizePanel(page_t *page, uint32_t direction) {
    // A page that is not the current one, or has no panel, must not resize what is on screen.
    if (page->panel && UI_IsPageCurrent(page)) {
        // The first page is given no easing curve; a page reached from another one is.
        UI_SetPanelWidth(page->panel, direction != PAGE_FIRST ? Math_SmoothStep : nullptr, 3.4f, UI_Scale(PANEL_WIDTH));
        UI_SetPageHeight(page, direction != PAGE_FIRST, PageHeight());
    }
}

static void SaveBindings(void) { IN_SaveShortcutFile(); }

// ---- "/settings-shortcuts/" --------------------------------------------------------------------

static void RefreshShortcutRows(shortcuts_page_t *record) {
    char16_t value[COM_ACTION_PATH_SIZE];
    // The rows form a ring through the list's own head, so the walk ends at the head and not at
    // null. The cast below relies on the links being at the start of i_row_t.
    for (i_row_links_t *l = record->list->rows.next; l != &record->list->rows; l = l->next) {
        i_row_t *row = (i_row_t *)l;
        if (row->separator || !UI_IsBindableKey(row->id)) {
            continue;
        }
        // The key's text is renewed along with its value, because it includes the modifiers that
        // are ticked.
        I_RowSetText(row, KeyRowText(in_edited_modifiers, row->id));
        UI_ShortcutValueText(in_edited_modifiers, row->id, value, COM_ACTION_PATH_SIZE);
        I_RowSetValueText(row, value);
    }
}

static void OpenShortcutsMenu(shortcuts_page_t *record) {
    widget_t *owner = record->menu_icon;
    // The icon works as a toggle: a press while its menu is open closes the menu and does not
    // build a second one.
    if (I_FindMenuOf(owner)) {
        I_CloseMenusFrom(owner);
        return;
    }
    i_menu_t *menu = I_OpenMenu(owner, record->page->widget, MENU_PLACE_BELOW, 0);
    I_MenuAdd(menu, textShortcutsShowShortcutFile, nullptr, 0, nullptr, SHORTCUTS_CMD_SHOW_FILE, 0, 0, 0);
    I_MenuAdd(menu, u"---", nullptr, 0, nullptr, 0, 0, 0, 0);
    // Greyed out while the bindings equal the default table. This is worked out each time the menu
    // is opened.
    I_MenuAdd(menu, Com_Cat2W(textShortcutsReset, u"..."), nullptr, 0, nullptr, SHORTCUTS_CMD_RESET_ALL, 0, 0,
              UI_ShortcutsAreDefault() ? ENTRY_DISABLED : 0);
    I_MenuLayout(menu);
}

int32_t UI_ShortcutsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    shortcuts_page_t *record = (shortcuts_page_t *)WG_GetData(widget);
    // Without a record, and while the widget is being destroyed, every message goes to the default
    // handler, so the cases below can use the record freely.
    if (record && message != MSG_DESTROY) {
        page_t *page = record->page;
        switch (message) {
        case SHORTCUTS_CMD_REFRESH:
            RefreshShortcutRows(record);
            return 1;
        case SHORTCUTS_CMD_KEY:
            if (UI_IsBindableKey(a)) {
                // Must be set before the page changes, since the binding page's builder reads the
                // key from here.
                in_edited_key = a;
                UI_PageGoTo(page, PAGE_FORWARD, "/settings-shortcuts/message/");
            }
            return 1;
        case SHORTCUTS_CMD_MENU:
            OpenShortcutsMenu(record);
            return 1;
        case SHORTCUTS_CMD_OK:
            UI_ClosePage(page);
            return 1;
        case SHORTCUTS_CMD_SHOW_FILE: {
            char16_t path[MT_PATH_SIZE];
            if (IN_ShortcutFilePath(path)) {
                Win_ShowInExplorer(path);
            }
            return 1;
        }
        case SHORTCUTS_CMD_RESET_ALL:
            // Nothing is reset here: the dialog is handed the action to run, and the bindings stay
            // as they are until that action runs.
            UI_ShowConfirm(textShortcutsReset, textShortcutsResetAreYouSure, textShortcutsResetConfirm, ACTION_RESET_SHORTCUTS);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static i_checkbox_t *ModifierBox(widget_t *bar, widget_t *page_widget, const char16_t *text, uint32_t mask,
                                 int32_t *left) {
    i_checkbox_t *box = I_CreateCheckbox(bar, UI_Scale(31), 0);
    Str_WideCopy(box->label, text, I_CHECKBOX_LABEL);
    // The three boxes edit the same integer, each through its own mask bit, hence the offset of 0.
    // The value lives outside the page, so the binding page sees the same modifiers.
    box->record = &in_edited_modifiers;
    box->offset = 0;
    box->mask = mask;
    box->notify = page_widget;
    box->command = SHORTCUTS_CMD_REFRESH;
    // Room for the box, the label and a gap. At 100 % a label 30 pixels wide gives 31 + 30 + 16 =
    // 77, so a box placed at 8 makes the next one start at 85.
    int32_t width = UI_Scale(31) + R_TextWidth(text, 0, Str_WideLength(text)) + UI_Scale(16);
    WG_SetLeft(box->widget, WG_EDGE_LEFT, *left);
    WG_SetRight(box->widget, WG_EDGE_WIDTH, width);
    WG_SetTop(box->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(box->widget, WG_EDGE_BOTTOM, 1);
    *left += width;
    return box;
}

void UI_BuildShortcutsPage(page_t *page, uint32_t direction) {
    shortcuts_page_t *record =
        (shortcuts_page_t *)UI_AttachPageRecord(page, UI_ShortcutsPageProc, sizeof(shortcuts_page_t));
    UI_SetPageTitle(page, direction, textSettingsShortcuts);
    UI_SetPageButton(page, SHORTCUTS_CMD_OK, textComOk);
    widget_t *bar = TopBar(page->widget);
    int32_t left = UI_Scale(8);
    ModifierBox(bar, page->widget, textKeyShift, IN_SHIFT, &left);
    ModifierBox(bar, page->widget, textKeyCtrl, IN_CTRL, &left);
    ModifierBox(bar, page->widget, textKeyAlt, IN_ALT, &left);
    i_icon_t *menu = I_CreateIcon(bar, R_FindImage("cvl_page_mount_menu.png"),
                                  ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_SHADE, 0);
    WG_SetLeft(menu->widget, WG_EDGE_RIGHT, UI_Scale(TOP_BAR_HEIGHT + 4));
    WG_SetRight(menu->widget, WG_EDGE_RIGHT, UI_Scale(4));
    WG_SetTop(menu->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(menu->widget, WG_EDGE_BOTTOM, 1);
    menu->widget->command_target = page->widget;
    menu->widget->command_id = SHORTCUTS_CMD_MENU;
    record->menu_icon = menu->widget;

    int32_t list_top = AboveList(page->widget, 1);
    i_list_t *list = record->list = ListUnder(page->widget, list_top);
    r_image_t *arrow = R_FindImage("cvl_page_arrow_right.png");
    static const int32_t group_starts[8] = {30, 43, 53, 82, 92, 108, 110, 114};
    for (int32_t key = 1; key <= LAST_BINDABLE_KEY; key++) {
        if (!UI_IsBindableKey(key)) {
            continue;
        }
        for (int32_t start : group_starts) {
            // Keys that cannot be bound were skipped above, so a group whose starting key is not
            // bindable gets no separator. The count test keeps one from standing above the first
            // row.
            if (key == start && list->count > 0) {
                I_ListAddSeparator(list);
            }
        }
        // Added with an empty text: RefreshShortcutRows fills in the key and its value, so
        // building the page and ticking a box share one path.
        I_ListAddRow(list, ROW_ID, key, ROW_TEXT, u"", ROW_ICON_RIGHT, arrow, ROW_CLICK_CMD, SHORTCUTS_CMD_KEY,
                     ROW_TAGS_END);
    }
    RefreshShortcutRows(record);
    SizePanel(page, direction);
    I_ListBindScroll(list, &keys_scroll, PageHeight() - list_top);
}

// ---- "/settings-shortcuts/message/" ------------------------------------------------------------

static void MarkRow(i_list_t *list, i_row_t *marked) {
    r_image_t *check = R_FindImage(CHECKMARK);
    for (i_row_links_t *l = list->rows.next; l != &list->rows; l = l->next) {
        i_row_t *row = (i_row_t *)l;
        if (row->separator) {
            continue;
        }
        // Every other row is cleared in the same pass, so at most one row keeps the check mark and
        // the selection. A null row clears them all.
        int on = row == marked;
        I_RowSetIcon(row, on ? check : nullptr, 0);
        row->selected = on;
    }
}

// The edited pair's binding; made (bound to nothing yet) when `make` is set.
static shortcut_t *EditedBinding(int make) {
    shortcut_t *s = IN_FindShortcut(in_edited_modifiers, in_edited_key);
    // A key that is not bindable never gets a binding, so the result can be null even when make is
    // set, and callers must test it.
    if (s == nullptr && make && UI_IsBindableKey(in_edited_key)) {
        s = IN_AddShortcut(in_edited_modifiers, in_edited_key);
    }
    return s;
}

static int32_t BrushCount(void) {
    int32_t n = 0;
    for (brush_t *brush = br.first; brush != nullptr; brush = brush->next) {
        n++;
    }
    return n;
}

// The index counts every brush in the list, also those that the page gives no row. The builder
// must number its rows in the same way.
static brush_t *BrushAt(int32_t index) {
    brush_t *brush = br.first;
    for (int32_t i = 0; brush != nullptr && i < index; i++) {
        brush = brush->next;
    }
    // With a negative index the loop does not run and would leave the first brush, so that case is
    // turned into null here. An index past the end has already reached null.
    return index >= 0 ? brush : nullptr;
}

static void BindTo(shortcut_t *s, int32_t action, const uint8_t *guid) {
    // The binding's own trigger is passed back in, so choosing another action does not change when
    // the key fires.
    IN_BindShortcut(s, action, s->repeat);
    // Cleared for every action, so that the guid of a brush bound earlier does not stay behind.
    // With a guid, its bytes then fill both words.
    s->words[0] = s->words[1] = 0;
    if (guid) {
        memcpy(s->words, guid, sizeof(s->words));
    }
}

int32_t UI_ShortcutPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    shortcut_page_t *record = (shortcut_page_t *)WG_GetData(widget);
    if (record && message != MSG_DESTROY) {
        page_t *page = record->page;
        switch (message) {
        case SHORTCUT_CMD_OK:
            UI_ClosePage(page);
            return 1;
        case SHORTCUT_CMD_REPEAT:
            // The ids of the trigger box's entries: 0 is down, 1 is down and repeat, 2 is up. Any
            // other value is ignored.
            if (a == 0 || a == 1 || a == 2) {
                shortcut_t *s = EditedBinding(1);
                if (s) {
                    s->repeat = a;
                    SaveBindings();
                }
            }
            return 1;
        case SHORTCUT_CMD_RESET: {
            const default_shortcut_t *row = IN_FindDefaultShortcut();
            // A binding is made only when there is a default to put in it. Without a default, only
            // an existing binding is looked up, to be removed.
            shortcut_t *s = EditedBinding(row != nullptr);
            if (row && s) {
                IN_BindShortcut(s, row->action, row->repeat);
                s->words[0] = s->words[1] = 0;
            } else if (s) {
                IN_RemoveShortcut(s);
            }
            SaveBindings();
            UI_PageGoTo(page, PAGE_BACK, "/settings-shortcuts/");
            return 1;
        }
        case SHORTCUT_CMD_ACTION: {
            // An action number without a row is refused before a binding is made, so it leaves no
            // empty binding behind. The page goes back all the same.
            shortcut_t *s = Com_FindAction(a) ? EditedBinding(1) : nullptr;
            if (s) {
                BindTo(s, a, nullptr);
                MarkRow(record->list, (i_row_t *)p);
                SaveBindings();
            }
            UI_PageGoTo(page, PAGE_BACK, "/settings-shortcuts/");
            return 1;
        }
        case SHORTCUT_CMD_BRUSH: {
            // The row holds only a position, so the brush is looked up again now. When there is
            // none at that position, nothing is bound.
            brush_t *brush = BrushAt(a);
            shortcut_t *s = brush ? EditedBinding(1) : nullptr;
            if (s) {
                BindTo(s, ACTION_BRUSH_SET, brush->guid);
                MarkRow(record->list, (i_row_t *)p);
                SaveBindings();
            }
            UI_PageGoTo(page, PAGE_BACK, "/settings-shortcuts/");
            return 1;
        }
        case SHORTCUT_CMD_BACK:
            UI_PageGoTo(page, PAGE_BACK, "/settings-shortcuts/");
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static void TriggerBar(widget_t *page_widget, const shortcut_t *s) {
    widget_t *bar = TopBar(page_widget);
    i_text_t *label = I_CreateText(bar);
    I_SetMargins(label, 0, UI_Scale(12), 0, 0);
    I_TextSet(label, textShortcutsTriggerOn);
    label->text_flags = TF_CENTER_Y;
    WG_SetLeft(label->widget, WG_EDGE_LEFT, 0);
    WG_SetRight(label->widget, WG_EDGE_RIGHT, UI_Scale(160));
    WG_SetTop(label->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(label->widget, WG_EDGE_BOTTOM, 1);
    label->widget->hit_testable = 0;
    i_combo_t *combo = I_CreateCombo(bar, nullptr, nullptr);
    // The ids are the values stored in the binding's repeat field, so the order on screen can
    // differ from the order of the numbers.
    I_ComboAdd(combo, 2, textShortcutsTriggerUp, textShortcutsTriggerUp, u"");
    I_ComboAdd(combo, 0, textShortcutsTriggerDown, textShortcutsTriggerDown, u"");
    I_ComboAdd(combo, 1, textShortcutsTriggerDownRepeat, textShortcutsTriggerDownRepeat, u"");
    // An unbound key shows Down, the entry with id 0, without a binding being made for it.
    combo->own_value = s ? s->repeat : 0;
    combo->notify = page_widget;
    combo->command = SHORTCUT_CMD_REPEAT;
    WG_SetLeft(combo->widget, WG_EDGE_RIGHT, UI_Scale(8) + I_ComboGetWidth(combo));
    WG_SetRight(combo->widget, WG_EDGE_RIGHT, UI_Scale(8));
    WG_SetTop(combo->widget, WG_EDGE_TOP, UI_Scale(5));
    WG_SetBottom(combo->widget, WG_EDGE_BOTTOM, UI_Scale(5));
}

void UI_BuildShortcutPage(page_t *page, uint32_t direction) {
    shortcut_page_t *record =
        (shortcut_page_t *)UI_AttachPageRecord(page, UI_ShortcutPageProc, sizeof(shortcut_page_t));
    int32_t modifiers = in_edited_modifiers, key = in_edited_key;
    const shortcut_t *s = IN_FindShortcut(modifiers, key);
    char16_t title[IN_SHORTCUT_TEXT];
    IN_FormatShortcutText(modifiers, key, title, IN_SHORTCUT_TEXT);
    UI_SetPageTitle(page, direction, title);
    UI_SetPageBackButton(page, page->widget, SHORTCUT_CMD_BACK);
    UI_SetPageButton(page, SHORTCUT_CMD_OK, textComOk);
    // Keys from 110 up have no choice of trigger: 109 gets the bar, while 110 does not and its
    // list starts higher.
    int32_t with_bar = key < FIRST_WHEEL_KEY;
    if (with_bar) {
        TriggerBar(page->widget, s);
    }

    int32_t list_top = AboveList(page->widget, with_bar);
    i_list_t *list = record->list = ListUnder(page->widget, list_top);
    const default_shortcut_t *fallback = IN_FindDefaultShortcut();
    // The reset row shows in parentheses what the key would run after a reset, or the word for
    // nothing when it has no default.
    const char16_t *reset_value = fallback ? ActionPath(fallback->action) : UI_InRunningText(textShortcutsNothing);
    I_ListAddRow(list, ROW_ID, RESET_ROW_ID, ROW_TEXT, textComResetDefault, ROW_VALUE_TEXT,
                 Com_Cat3W(u"(", reset_value, u")"), ROW_CLICK_CMD, SHORTCUT_CMD_RESET, ROW_TAGS_END);
    I_ListAddSeparator(list);

    int32_t bound = s ? s->action : 0;
    i_row_t *target = nullptr;
    const char16_t *last_menu = nullptr;
    for (int32_t j = FIRST_ACTION; j <= LAST_ACTION; j++) {
        const action_t *row = Com_FindAction(j);
        // The numbers in the range need not all have a row, and actions whose row has no key are
        // left out of the list.
        if (row == nullptr || row->key == nullptr) {
            continue;
        }
        const char16_t *menu = row->menu ? *row->menu : u"";
        // A separator goes in wherever the menu's text changes, ignoring case. last_menu is still
        // null at the first listed action, so none is added above it.
        if (last_menu != nullptr && Str_WideCompareNoCase(menu, last_menu) != 0) {
            I_ListAddSeparator(list);
        }
        last_menu = menu;
        if (j == ACTION_BRUSH_SET) {
            int32_t index = 0;
            // The index advances in the loop header, so skipped brushes are counted too, as
            // BrushAt needs. If the second of three brushes is skipped, the rows get the ids 0 and
            // 2.
            for (brush_t *brush = br.first; brush != nullptr; brush = brush->next, index++) {
                if (strncasecmp(brush->path, "/brush/", 7) != 0) {
                    continue;
                }
                i_row_t *r = I_ListAddRow(list, ROW_ID, index, ROW_TEXT, BrushSetText(brush), ROW_CLICK_CMD,
                                          SHORTCUT_CMD_BRUSH, ROW_TAGS_END);
                // The action is tested first: without a binding s is null and bound is 0, so the
                // words are not read.
                if (bound == ACTION_BRUSH_SET && memcmp(brush->guid, s->words, sizeof(brush->guid)) == 0) {
                    target = r;
                }
            }
            if (BrushCount() > 0) {
                I_ListAddSeparator(list);
            }
            continue;
        }
        // The value shows the keys that already run this action, or stays empty when there are
        // none.
        const char16_t *keys = IN_GetActionShortcutText(j);
        i_row_t *r = I_ListAddRow(list, ROW_ID, j, ROW_TEXT, row->path, ROW_VALUE_TEXT, keys ? keys : u"",
                                  ROW_CLICK_CMD, SHORTCUT_CMD_ACTION, ROW_TAGS_END);
        if (bound == j) {
            target = r;
        }
    }
    if (target) {
        MarkRow(list, target);
        int32_t visible = PageHeight() - list_top;
        // Puts the middle of the bound row in the middle of the visible part. A row 24 high at
        // offset 1000, with 748 visible, gives 1000 + 12 - 374 = 638. It has to be worked out
        // before the list is bound to this variable below.
        actions_scroll = (int32_t)target->target_offset + target->height / 2 - visible / 2;
    } else {
        actions_scroll = 0;
    }
    SizePanel(page, direction);
    I_ListBindScroll(list, &actions_scroll, PageHeight() - list_top);
}
