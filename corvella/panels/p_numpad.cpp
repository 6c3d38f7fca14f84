// Two small pages that edit numbers. "/numpad/" is an on-screen number pad
// for pen and touch users: its keys type into whatever field has the
// keyboard focus (the panel never takes the focus), and it slides two rows
// of hex digits into view while the focused field takes hex input or the
// user pins them. "/history-limit/" sets how many undo steps the document
// keeps; the limit stays within 2 to 1000 however it is entered.
#include "corvella/app/com_public.h"
#include "corvella/settings/host.h"
#include "corvella/panels/p_settings.h"
#include "corvella/panels/p_local.h"
#include "server/sv_public.h"
#include "utilities/math.h"
#include "win/win_keys.h"

extern const char16_t *textComCancel;
extern const char16_t *textKeyEnter;

const char16_t *textComNumpad = u"Numpad";
const char16_t *textHistoryLimit = u"History limit";
const char16_t *textHistoryUndoSteps = u"Undo steps";
const char16_t *textHistoryLimitApply = u"Apply";

// Key size before UI_Scale. The grid is four keys wide and four high, with two more rows of this
// height for the hex digits.
#define NUMPAD_KEY 50
#define NUMPAD_PADDING 4
#define NUMPAD_RATE 3.4f
// Share of the reveal covered per 1000 units of the think message's a, so a full slide takes about
// 345 of them.
#define HEX_REVEAL_RATE 2.9f
#define HISTORY_MIN 2
#define HISTORY_MAX 1000

// Shared by all number pads and kept when a page closes, so a pad opened later starts with the hex
// rows pinned as they were left.
int32_t ui_numpad_hex_pinned;

// ---- "/numpad/" ----------------------------------------------------------------------------------

struct numpad_layout_t {
    // Rows count from the top digit row, so the hex rows are -2 and -1 and lie above the page's
    // edge until they are pushed down.
    int32_t row, column;
    // 0 for a key that sends only its key code and no character.
    char16_t character;
    int32_t key;
    const char *picture;
};

// The hex rows fill three of their four columns. The pin takes row -1, column 3, and row -2,
// column 3 stays empty. A new entry must keep clear of the pin's cell.
static const numpad_layout_t numpad_layout[] = {
    {-2, 0, u'D', 7, nullptr},  {-2, 1, u'E', 8, nullptr},  {-2, 2, u'F', 9, nullptr},
    {-1, 0, u'A', 4, nullptr},  {-1, 1, u'B', 5, nullptr},  {-1, 2, u'C', 6, nullptr},
    {0, 0, u'7', 99, nullptr},  {0, 1, u'8', 100, nullptr}, {0, 2, u'9', 101, nullptr},
    {0, 3, 0, 89, "cvl_numpad_back.png"},
    {1, 0, u'4', 96, nullptr},  {1, 1, u'5', 97, nullptr},  {1, 2, u'6', 98, nullptr},
    {1, 3, 0, 77, "cvl_numpad_up.png"},
    {2, 0, u'1', 93, nullptr},  {2, 1, u'2', 94, nullptr},  {2, 2, u'3', 95, nullptr},
    {2, 3, 0, 78, "cvl_numpad_down.png"},
    {3, 0, u'0', 92, nullptr},  {3, 1, u'-', 105, nullptr}, {3, 2, u'.', 104, nullptr},
    {3, 3, 0, KEY_ENTER, nullptr},
};

// Taken from the table, 22 at present, so the arrays and loops below follow when an entry is
// added.
#define NUMPAD_KEYS ((int32_t)(sizeof(numpad_layout) / sizeof(numpad_layout[0])))

// What the page keeps besides the public record: the key widgets with their
// grid places, and the extra height last laid out.
struct numpad_state_t {
    page_t *page_word;  // every page record starts with its page
    numpad_page_t page;
    widget_t *keys[NUMPAD_KEYS + 1];  // the keys, then the hex pin
    int32_t rows[NUMPAD_KEYS + 1];
    int32_t columns[NUMPAD_KEYS + 1];
    // Pixels the whole grid is pushed down: 0 with the hex rows hidden, two key heights with them
    // fully shown.
    int32_t extra;
};

// Asked anew on each think, so the rows follow the focus from field to field. The pin wins even
// when nothing has the focus.
static int32_t WantsHex(void) {
    widget_t *focus = WG_GetFocus();
    return ui_numpad_hex_pinned || (focus && focus->keyboard_kind == 3);
}

// Looks the focus up for each message. If a key press moves the focus, the character after it goes
// to the newly focused widget. With no focus the message is dropped.
static void SendToFocus(int32_t message, int32_t a, int32_t b) {
    widget_t *focus = WG_GetFocus();
    if (focus) {
        WG_Send(focus, message, a, b, nullptr);
    }
}

// Character 0 fails every test here, which keeps the picture keys and Enter from sending a
// character. Hex letters pass in upper case only, as the table has them.
static int32_t TypesCharacter(char16_t c) {
    return c == u',' || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

// Turns a touch on one key into the messages a real keyboard would give the focused field. Every
// message then goes on to the default handling, which also does the rest of the press and paint
// work.
int32_t UI_NumpadKeyProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    numpad_key_t *key = (numpad_key_t *)WG_GetData(widget);
    if (key) {
        switch (message) {
        case MSG_POINTER_DOWN:
            // Enter waits for the release, because it may close the page this key belongs to.
            if (key->key != KEY_ENTER) {
                // The key code goes first and the character second: touching 7 sends key 99, then
                // the character 7.
                SendToFocus(MSG_KEY, key->key, KEY_PRESS);
                if (TypesCharacter(key->character)) {
                    SendToFocus(MSG_CHAR, key->character, 0);
                }
            }
            break;
        case MSG_POINTER_UP:
            if (key->key == KEY_ENTER) {
                // The press held back on pointer down is sent now, so the field gets a full press
                // and release pair before the page may close.
                SendToFocus(MSG_KEY, KEY_ENTER, KEY_PRESS);
            }
            SendToFocus(MSG_KEY, key->key, KEY_RELEASE);
            if (key->key == KEY_ENTER && key->owner) {
                UI_ClosePageIfTransient(key->owner->page);
            }
            break;
        case MSG_PAINT: {
            int32_t w = widget->size[WG_BOX_CONTENT].width, h = widget->size[WG_BOX_CONTENT].height;
            r_color_t white = {1, 1, 1};
            r_image_t *face = R_FindImage(WG_IsPressTarget(widget) ? "cvl_tool_down.png" : "cvl_tool_up.png");
            if (face) {
                R_DrawImage((w - face->width) / 2, (h - face->height) / 2, face, &white, 1, 0);
            }
            // Enter has neither character nor picture in the table, so it is told apart by its key
            // code before the other two cases.
            if (key->key == KEY_ENTER) {
                R_DrawText(0, 0, w, h, &white, 1, textKeyEnter, TF_SMALL | TF_CENTER_X | TF_CENTER_Y);
            } else if (key->character) {
                char16_t text[2] = {key->character, 0};
                R_DrawText(0, 0, w, h, &white, 1, text, TF_LARGE | TF_CENTER_X | TF_CENTER_Y);
            } else if (key->picture) {
                R_DrawImage((w - key->picture->width) / 2, (h - key->picture->height) / 2, key->picture, &white, 1,
                            0);
            }
            break;
        }
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// With a key size of 50, row -2 has its top at -100 while extra is 0 and at 0 when extra is 100.
// Over the same slide row 0 moves from 0 to 100.
static void PlaceCell(widget_t *w, int32_t row, int32_t column, int32_t extra) {
    int32_t k = UI_Scale(NUMPAD_KEY);
    WG_SetLeft(w, WG_EDGE_LEFT, column * k);
    WG_SetRight(w, WG_EDGE_WIDTH, k);
    WG_SetTop(w, WG_EDGE_TOP, row * k + extra);
    WG_SetBottom(w, WG_EDGE_HEIGHT, k);
}

static void LayOutKeys(numpad_state_t *state) {
    // The bound is inclusive because the pin sits in the slot after the last key.
    for (int32_t i = 0; i <= NUMPAD_KEYS; i++) {
        if (state->keys[i]) {
            PlaceCell(state->keys[i], state->rows[i], state->columns[i], state->extra);
        }
    }
    WG_InvalidateLayout(state->page.widget);
}

enum { NUMPAD_CMD_PIN_HEX = 1001 };

int32_t UI_NumpadPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    numpad_state_t *state = (numpad_state_t *)WG_GetData(widget);
    if (state && message != MSG_DESTROY) {
        numpad_page_t *record = &state->page;
        switch (message) {
        case MSG_THINK: {
            // Here a is the time since the last think and step the part of the slide it covers.
            // The reveal moves evenly; f is the eased value that the layout uses.
            float step = HEX_REVEAL_RATE * (float)a / 1000.0f, f;
            if (WantsHex()) {
                record->hex_reveal = record->hex_reveal + step > 1 ? 1 : record->hex_reveal + step;
                float t = record->hex_reveal - 1;
                // Opening starts fast and slows down: a reveal of 0.5 gives t = -0.5 and f =
                // 0.875. Closing uses the plain cube, 0.125 at the same point. Both curves give 0
                // at 0 and 1 at 1, so the slide ends exactly in place.
                f = t * t * t + 1;
            } else {
                record->hex_reveal = record->hex_reveal - step < 0 ? 0 : record->hex_reveal - step;
                f = record->hex_reveal * record->hex_reveal * record->hex_reveal;
            }
            int32_t k = UI_Scale(NUMPAD_KEY);
            // Cut to whole pixels: f = 0.875 with a key size of 50 gives 87 of the 100.
            int32_t extra = (int32_t)(f * 2 * k);
            page_t *page = record->page;
            // Four digit rows, the padding at both ends and whatever part of the hex rows is
            // showing. Unscaled that is 208 closed and 308 open.
            int32_t height = extra + 4 * k + UI_Scale(2 * NUMPAD_PADDING);
            if (page->panel && UI_IsPageCurrent(page)) {
                // Requested on each think, so the panel's height keeps pace with the sliding rows.
                UI_SetPanelHeight(page->panel, nullptr, NUMPAD_RATE, height);
            } else if (page->mount && page->mount->height_command) {
                // A mounted page can't size a panel, so it asks the mount's parent for the height,
                // with the mount's header added.
                WG_Send(page->mount->parent, page->mount->height_command, 0,
                        UI_Scale(MOUNT_HEADER_HEIGHT) + height + 2, nullptr);
            }
            // The keys are placed again only when the slide has moved by at least a whole pixel,
            // so a pad at rest causes no layout work.
            if (extra != state->extra) {
                state->extra = extra;
                LayOutKeys(state);
            }
            if (record->hex_icon) {
                // Refreshed on each think because the pin is shared: pressing it on one pad
                // changes the picture on any other open one too.
                record->hex_icon->image =
                    R_FindImage(ui_numpad_hex_pinned ? "cvl_menu_sticky_on.png" : "cvl_menu_sticky_off.png");
                record->hex_icon->pressed_image = record->hex_icon->image;
            }
            break;
        }
        case NUMPAD_CMD_PIN_HEX:
            // Only flips the flag. The next think sees it and starts the slide.
            ui_numpad_hex_pinned ^= 1;
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

void UI_BuildNumpadPage(page_t *page, uint32_t direction) {
    numpad_state_t *state = (numpad_state_t *)UI_AttachPageRecord(page, UI_NumpadPageProc, sizeof(numpad_state_t));
    numpad_page_t *record = &state->page;
    widget_t *widget = page->widget;
    record->page = page;
    record->widget = widget;
    UI_SetPageTitle(page, direction, textComNumpad);
    // The page starts out square, without the hex rows; the think at the end of this function
    // corrects the height if they are showing.
    int32_t k = UI_Scale(NUMPAD_KEY), side = 4 * k + UI_Scale(2 * NUMPAD_PADDING);
    if (page->panel && UI_IsPageCurrent(page)) {
        UI_SetPanelWidth(page->panel, direction != PAGE_FIRST ? Math_SmoothStep : nullptr, NUMPAD_RATE, side);
        UI_SetPanelHeight(page->panel, nullptr, NUMPAD_RATE, side);
    }
    // Hidden hex rows have negative tops, and without clipping they would be drawn above the page.
    widget->flags |= WG_FLAG_CLIP_CHILDREN;
    for (int32_t s = 0; s < 4; s++) {
        widget->padding[s] = UI_Scale(NUMPAD_PADDING);
    }
    // The page opens with the rows already in or out, without a slide. The reveal and extra must
    // agree, or the first think would move the keys.
    record->hex_reveal = WantsHex() ? 1.0f : 0.0f;
    state->extra = record->hex_reveal > 0 ? 2 * k : 0;

    for (int32_t i = 0; i < NUMPAD_KEYS; i++) {
        const numpad_layout_t &l = numpad_layout[i];
        widget_t *w = WG_Create(widget, WG_HERE);
        // The old handler has to be saved before the next line overwrites it.
        w->saved_handler = w->handler;
        w->handler = UI_NumpadKeyProc;
        // Without this flag a touch would move the focus to the key, and SendToFocus would no
        // longer find the field being edited.
        w->flags |= WG_FLAG_KEEP_FOCUS;
        numpad_key_t *key = (numpad_key_t *)I_AttachData(w, sizeof(numpad_key_t));
        key->widget = w;
        key->owner = record;
        key->picture = l.picture ? R_FindImage(l.picture) : nullptr;
        key->character = l.character;
        key->key = l.key;
        state->keys[i] = w;
        state->rows[i] = l.row;
        state->columns[i] = l.column;
    }
    i_icon_t *pin = I_CreateIcon(widget, R_FindImage("cvl_menu_sticky_off.png"),
                                 ICON_CENTER_X | ICON_CENTER_Y | ICON_PRESS_SHADE, 0);
    pin->widget->command_target = widget;
    pin->widget->command_id = NUMPAD_CMD_PIN_HEX;
    pin->widget->flags |= WG_FLAG_KEEP_FOCUS;
    record->hex_icon = pin;
    // Stored with the keys, so the pin slides in and out together with the hex rows.
    state->keys[NUMPAD_KEYS] = pin->widget;
    state->rows[NUMPAD_KEYS] = -1;
    state->columns[NUMPAD_KEYS] = 3;
    LayOutKeys(state);
    // A think of zero time moves no animation, but it sets the height and the pin's picture at
    // once. It must come after hex_icon is set.
    WG_Send(widget, MSG_THINK, 0, 0, nullptr);
}

// ---- "/history-limit/" ----------------------------------------------------------------------------

int32_t UI_HistoryLimitOfText(const char16_t *text) {
    // Reads leading spaces, one sign and then digits, and stops at the first other character: "
    // 250 steps" gives 250 and "12.7" gives 12. Null, empty or wordy text gives 0, which ends up
    // as the minimum.
    int64_t v = 0;
    int32_t sign = 1;
    const char16_t *c = text ? text : u"";
    while (*c == u' ') {
        c++;
    }
    // The typographic minus counts as well as the hyphen. Any negative number ends at the minimum.
    if (*c == u'-' || *c == u'\u2212') {
        sign = -1;
        c++;
    } else if (*c == u'+') {
        c++;
    }
    for (; *c >= u'0' && *c <= u'9'; c++) {
        v = v * 10 + (*c - u'0');
        if (v > HISTORY_MAX) {
            v = HISTORY_MAX + 1;  // stops growing long before it could overflow
        }
    }
    v *= sign;
    v = v > HISTORY_MAX ? HISTORY_MAX : v;
    // Everything below 3 becomes 2, so 2 itself, 1, 0 and negative numbers share this branch.
    return v < 3 ? HISTORY_MIN : (int32_t)v;
}

// Needed although each edit is clamped already: Return can apply a limit just as it was read from
// the engine, and that one has passed through no clamp here.
int32_t UI_HistoryLimitToApply(int32_t limit) {
    return limit < HISTORY_MIN ? HISTORY_MIN : limit > HISTORY_MAX ? HISTORY_MAX : limit;
}

// The page record's first word must be the page (the page machinery's
// rule), so the public record is kept behind it.
struct history_limit_state_t {
    page_t *page;
    history_limit_t record;
    int32_t buttons_shown;  // a changed value shows Apply and Cancel
};

static int32_t EngineLimit(void) { return SV_GetSnapshotCap(); }

// Does nothing for a page that has no panel or isn't the panel's current one, so such a page can't
// resize what another page is using.
static void AnimateHeight(history_limit_t *record, int32_t height) {
    page_t *page = record->page;
    if (page->panel && UI_IsPageCurrent(page)) {
        UI_SetPanelHeight(page->panel, Math_EaseOutBack, 1.5f, height);
    }
}

int32_t UI_HistoryLimitPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    history_limit_state_t *state = (history_limit_state_t *)WG_GetData(widget);
    history_limit_t *record = state ? &state->record : nullptr;
    if (record && message == MSG_KEY && b == KEY_PRESS) {
        // Return applies the value, as Apply does; Escape takes back a
        // change while Apply and Cancel show, and otherwise the close icon
        // answers it.
        if (a == KEY_ENTER) {
            // Keys go back through this function as commands, so a key and its button share one
            // path.
            return UI_HistoryLimitPageProc(widget, LIMIT_CMD_APPLY, 0, 0, nullptr);
        }
        if (a == KEY_ESCAPE && state->buttons_shown) {
            return UI_HistoryLimitPageProc(widget, LIMIT_CMD_CANCEL, 0, 0, nullptr);
        }
    }
    if (record && message != MSG_DESTROY) {
        // Any of these counts as a change, even when the value stays put: plus at 1000 leaves 1000
        // but still brings up the buttons.
        if (message == LIMIT_CMD_PLUS || message == LIMIT_CMD_TYPED || message == LIMIT_CMD_MINUS) {
            state->buttons_shown = 1;
        } else if (message == LIMIT_CMD_CANCEL) {
            state->buttons_shown = 0;
        }
        switch (message) {
        case LIMIT_CMD_PLUS:
            record->limit = record->limit + 1 > HISTORY_MAX ? HISTORY_MAX : record->limit + 1;
            AnimateHeight(record, record->height_open);
            return 1;
        case LIMIT_CMD_TYPED:
            // For this command p is the text typed into the cell, and the parsed, clamped number
            // replaces the limit.
            record->limit = UI_HistoryLimitOfText((const char16_t *)p);
            AnimateHeight(record, record->height_open);
            return 1;
        case LIMIT_CMD_MINUS:
            record->limit = record->limit - 1 < HISTORY_MIN ? HISTORY_MIN : record->limit - 1;
            AnimateHeight(record, record->height_open);
            return 1;
        case LIMIT_CMD_APPLY: {
            int32_t value = UI_HistoryLimitToApply(record->limit);
            // The engine gets the new cap and the host settings remember it. Until this point an
            // edit lives only in the page's record.
            SV_SetSnapshotCap(value);
            host_values.last_snapshot_limit = value;
            // Closing comes last, as the record belongs to the page.
            UI_ClosePage(record->page);
            return 1;
        }
        case LIMIT_CMD_CANCEL:
            // Takes the limit from the engine again, which drops all edits since the page opened.
            // The page stays open and only shrinks back over the buttons.
            record->limit = EngineLimit();
            AnimateHeight(record, record->height_closed);
            return 1;
        case LIMIT_CMD_CLOSE:
            // Closes without applying, so a pending change is lost.
            UI_ClosePage(record->page);
            return 1;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// A button over one half of the row. Its margins keep it 8 pixels inside
// that half; the edges are the half's own, or the margins would count twice.
static i_button_t *HalfButton(widget_t *row, const char16_t *text, int32_t command, int32_t right_half,
                              widget_t *target) {
    int32_t m = UI_Scale(8);
    i_button_t *button = I_CreateButton(row, m, m, m, m);
    I_ButtonSetLabel(button, text);
    WG_SetLeft(button->widget, right_half ? WG_EDGE_CENTER : WG_EDGE_LEFT, 0);
    WG_SetRight(button->widget, right_half ? WG_EDGE_RIGHT : WG_EDGE_CENTER, 0);
    WG_SetTop(button->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(button->widget, WG_EDGE_BOTTOM, 0);
    button->widget->command_target = target;
    button->widget->command_id = command;
    return button;
}

void UI_BuildHistoryLimitPage(page_t *page, uint32_t direction) {
    (void)direction;
    history_limit_state_t *state = (history_limit_state_t *)UI_AttachPageRecord(
        page, UI_HistoryLimitPageProc, sizeof(history_limit_state_t));
    history_limit_t *record = &state->record;
    widget_t *widget = page->widget;
    record->widget = widget;
    record->page = page;
    UI_SetPageTitle(page, direction, textHistoryLimit);
    panel_t *panel = page->panel;
    if (panel) {
        panel->flags |= PANEL_FLAG_FLOATING;
        // The panel's close icon sends its command to this page, which then closes itself.
        panel->close_target = widget;
        panel->close_command = LIMIT_CMD_CLOSE;
    }
    // Must be set before the value cell is made, since the cell shows the number through a pointer
    // to this field.
    record->limit = EngineLimit();

    i_list_t *list = I_CreateList(widget, 0);
    list->margin_left = UI_Scale(12);
    list->margin_right = UI_Scale(12);
    UI_StretchListOverPage(list);
    i_row_t *row = I_ListAddRow(list, ROW_TEXT, textHistoryUndoSteps, ROW_HL_TARGET, 0, ROW_HL_PRESS, 0,
                                ROW_TAGS_END);
    i_array_t *array = I_CreateArray(row->widget, row);
    array->notify = widget;
    // Minus, value and plus take 94 units together. With the margin of 12 the array runs from 106
    // to 12 units off the row's right edge.
    int32_t cells = UI_Scale(22 + 50 + 22);
    WG_SetLeft(array->widget, WG_EDGE_RIGHT, cells + UI_Scale(12));
    WG_SetRight(array->widget, WG_EDGE_RIGHT, UI_Scale(12));
    WG_SetTop(array->widget, WG_EDGE_TOP, 0);
    WG_SetBottom(array->widget, WG_EDGE_BOTTOM, 0);
    // Cells are added from the right, so this order of plus, value, minus reads as minus, value,
    // plus across the row.
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 3, CELL_IMAGE, R_FindImage("cvl_page_plus.png"), CELL_WIDTH,
                   UI_Scale(22), CELL_CLICK_CMD, LIMIT_CMD_PLUS, CELL_TAGS_END);
    // The cell holds the address of the limit, so the plus and minus commands need only change the
    // field, and the record must outlive the cell.
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 2, CELL_INT_VAR, &record->limit, CELL_FORMAT, u"%i", CELL_WIDTH,
                   UI_Scale(50), CELL_EDIT_CMD, LIMIT_CMD_TYPED, CELL_EDIT_FLAGS,
                   FIELD_NUMBER | FIELD_KEYBOARD_TOUCH | FIELD_SPIN_INT, CELL_TAGS_END);
    I_ArrayAddCell(array, CELL_RIGHT, CELL_ID, 1, CELL_IMAGE, R_FindImage("cvl_page_minus.png"), CELL_WIDTH,
                   UI_Scale(22), CELL_CLICK_CMD, LIMIT_CMD_MINUS, CELL_TAGS_END);
    // Measured before the button row is added and again after it. The two heights differ by that
    // row, and moving either call would break the opening and closing.
    record->height_closed = I_ListGetHeight(list);
    i_row_t *buttons = I_ListAddRow(list, ROW_HEIGHT, UI_Scale(42), ROW_HL_TARGET, 0, ROW_HL_PRESS, 0,
                                    ROW_TAGS_END);
    HalfButton(buttons->widget, textHistoryLimitApply, LIMIT_CMD_APPLY, 0, widget);
    HalfButton(buttons->widget, textComCancel, LIMIT_CMD_CANCEL, 1, widget);
    record->height_open = I_ListGetHeight(list);
    if (panel && UI_IsPageCurrent(page)) {
        UI_SetPanelWidth(panel, direction != PAGE_FIRST ? Math_SmoothStep : nullptr, NUMPAD_RATE, UI_Scale(264));
        // The button row exists from the start but lies below the panel's edge until a change
        // raises the height to height_open.
        UI_SetPanelHeight(panel, nullptr, 0, record->height_closed);
    }
}
