// The two small choice items: the checkbox flips bits of a word its owner
// binds, the combo stores the id of the entry chosen from its drop-down
// menu in a bound int. What must never happen: a click that changes bits
// outside the mask, a choice of a disabled entry, or a second menu opened
// over the first by a second press.
#include <string.h>

#include "corvella/widgets/i_local.h"
#include "utilities/stringz.h"

// Both items read and write a value that lives with the owner, either through a pointer or, when
// an accessor is set, through its get and set calls, which then take precedence. The checkbox
// changes its value on a click; the combo opens a menu on a press and gets the choice back as a
// message. That message is the entry's id plus this base, so the two kinds of message share one
// handler. In both, the owner's command is sent after the value has been stored, so its handler
// reads the new state.
enum { COMBO_ENTRY_BASE = 1000 };

// ---- checkbox --------------------------------------------------------------------------

i_checkbox_t *I_CreateCheckbox(widget_t *parent, int32_t box_width, int32_t flags) {
    widget_t *widget = I_CreateWidget(parent, WG_HERE, I_CheckboxProc);
    i_checkbox_t *box = (i_checkbox_t *)I_AttachData(widget, sizeof(i_checkbox_t));
    box->widget = widget;
    box->notify = parent;
    // Until the owner binds something, the chain runs from binding to record to own_word, so the
    // checkbox works on a word of its own. The mask of 1 then makes it use the lowest bit.
    box->changed = &box->own_changed;
    box->record = &box->own_word;
    box->binding = &box->record;
    box->box_width = box_width;
    box->flags = flags;
    box->mask = 1;
    return box;
}

static uint32_t *BoundWord(const i_checkbox_t *box) {
    // The binding leads to the owner's record pointer, which is read anew each time, and offset
    // counts bytes into that record. Null at either step means there is no word.
    void *record = box->binding ? *box->binding : nullptr;
    return record ? (uint32_t *)((char *)record + box->offset) : nullptr;
}

// One set bit of the mask is enough to count as checked; with nothing bound the box reads as
// unchecked.
int I_CheckboxIsChecked(const i_checkbox_t *box) {
    if (box->access.get) {
        return ((uint32_t)box->access.get(box->access.key) & box->mask) != 0;
    }
    uint32_t *word = BoundWord(box);
    return word && (*word & box->mask) != 0;
}

static void PaintCheckbox(i_checkbox_t *box) {
    widget_t *w = box->widget;
    // A box width of zero gives the image the whole content width and leaves the label none. With
    // content 200 and a box of 24, the label gets 176.
    int32_t width = box->box_width ? box->box_width : w->size[WG_BOX_CONTENT].width;
    int32_t height = w->size[WG_BOX_CONTENT].height;
    int target = WG_IsPressTarget(w);
    // With this flag a disabled box is drawn empty although its bits stay set.
    int shown_on = I_CheckboxIsChecked(box) && !(!w->enabled && (box->flags & CHECKBOX_OFF_DISABLED));
    const char *name;
    r_color_t tint;
    if (!shown_on) {
        name = target ? "cvl_page_checkbox_down.png" : "cvl_page_checkbox_rest.png";
        tint = I_HexColor(w->enabled ? "#FFFFFF" : "#CCCCCC");
    } else {
        name = "cvl_page_checkbox_mark.png";
        tint = I_HexColor(!w->enabled ? "#CCCCCC" : target ? "#DDDDDD" : "#FFFFFF");
    }
    r_image_t *image = R_GetMedia(name);
    if (image) {
        R_DrawImageCentered(width / 2, height / 2, image, &tint, 1.0f, 0);
    }
    r_color_t text = I_HexColor(!w->enabled ? "#999999" : target ? "#D7D7D7" : "#F7F7F7");
    R_DrawText(width, 0, w->size[WG_BOX_CONTENT].width - width, height, &text, 1.0f, box->label, TF_CENTER_Y);
}

int32_t I_CheckboxProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_checkbox_t *box = I_DATA(i_checkbox_t, widget);
    if (box) {
        if (message == MSG_CLICK) {
            *box->changed = 1;
            uint32_t *word = BoundWord(box);
            // The exclusive or flips just the mask bits: with mask 4, a value of 5 becomes 1, and
            // the next click makes it 5 again. With neither accessor nor word, nothing is stored
            // but the command still goes out.
            if (box->access.get) {
                box->access.set(box->access.key, (int32_t)((uint32_t)box->access.get(box->access.key) ^ box->mask));
            } else if (word) {
                *word ^= box->mask;
            }
            WG_Send(box->notify, box->command, 0, 0, nullptr);
        } else if (message == MSG_PAINT) {
            PaintCheckbox(box);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- combo -----------------------------------------------------------------------------

i_combo_t *I_CreateCombo(widget_t *parent, int32_t *top_out, int32_t *cursor) {
    widget_t *widget = I_CreateWidget(parent, WG_HERE, I_ComboProc);
    i_combo_t *combo = (i_combo_t *)I_AttachData(widget, sizeof(i_combo_t));
    combo->widget = widget;
    combo->notify = widget;
    combo->value = &combo->own_value;
    combo->changed = &combo->own_changed;
    combo->placement = MENU_PLACE_BELOW;
    widget->flags |= WG_FLAG_SHADOW;
    widget->shadow_offset_x = 0;
    widget->shadow_offset_y = metric_combo_shadow_offset;
    widget->shadow_blur = metric_combo_shadow_blur;
    widget->shadow_spread = 0;
    widget->shadow_opacity = 0.5f;
    // Stacks the combo in a column: it starts at the cursor, which then moves to its lower edge
    // for the next item. Unless both pointers are given, the position is left to the caller.
    if (top_out && cursor) {
        *top_out = *cursor;
        *cursor += metric_combo_height;
        WG_SetTop(widget, WG_EDGE_TOP, *top_out);
        WG_SetBottom(widget, WG_EDGE_TOP, *cursor);
    }
    return combo;
}

void I_ComboAdd(i_combo_t *combo, int32_t id, const char16_t *text, const char16_t *menu_text,
                const char16_t *right_text) {
    // Entries beyond the fixed table are dropped without a report.
    if (combo->count >= I_COMBO_ENTRIES) {
        return;
    }
    i_combo_entry_t *e = &combo->entries[combo->count++];
    e->id = id;
    I_CopyText(e->text, I_COMBO_TEXT, text ? text : u"");
    I_CopyText(e->menu_text, I_COMBO_TEXT, menu_text ? menu_text : text ? text : u"");
    I_CopyText(e->right_text, I_COMBO_TEXT, right_text ? right_text : u"");
}

// Measures the widest face text, not the menu text, so the combo can keep one width whatever is
// chosen. Without entries only the extra remains.
int32_t I_ComboGetWidth(const i_combo_t *combo) {
    int32_t largest = 0;
    for (int32_t i = 0; i < combo->count; i++) {
        int32_t w = R_TextWidth(combo->entries[i].text, 0, Str_WideLength(combo->entries[i].text));
        largest = w > largest ? w : largest;
    }
    return largest + metric_combo_extra;
}

static int32_t ComboValue(const i_combo_t *combo) {
    return combo->access.get ? combo->access.get(combo->access.key) : *combo->value;
}

// Null when the value matches no entry, which callers must expect; of entries with equal ids the
// first one counts.
static const i_combo_entry_t *Chosen(const i_combo_t *combo) {
    int32_t value = ComboValue(combo);
    for (int32_t i = 0; i < combo->count; i++) {
        if (combo->entries[i].id == value) {
            return &combo->entries[i];
        }
    }
    return nullptr;
}

// Follows the current choice, unlike I_ComboGetWidth, so the result can change with each
// selection.
int32_t I_ComboFaceWidth(const i_combo_t *combo) {
    const i_combo_entry_t *e = Chosen(combo);
    return (e ? R_TextWidth(e->text, TF_CENTER_Y, Str_WideLength(e->text)) : 0) + metric_combo_extra;
}

static void OpenComboMenu(i_combo_t *combo) {
    i_menu_t *menu = I_OpenMenu(combo->widget, combo->widget, combo->placement, MENU_ROUND_BL | MENU_ROUND_BR);
    int32_t value = ComboValue(combo);
    i_menu_entry_t *chosen = nullptr;
    for (int32_t i = 0; i < combo->count; i++) {
        const i_combo_entry_t *e = &combo->entries[i];
        // An id of 3 is sent as 1003 and turned back into 3 by I_ComboProc. A negative id gets 1,
        // which lies below the base, so picking that entry never stores a value.
        int32_t command = e->id < 0 ? 1 : e->id + COMBO_ENTRY_BASE;
        i_menu_entry_t *entry =
            I_MenuAdd(menu, e->menu_text, e->right_text, 0, nullptr, command, 0, e->id == value ? 1 : 0, 0);
        // Keeps the first match, in agreement with Chosen.
        chosen = e->id == value && !chosen ? entry : chosen;
    }
    I_MenuLayout(menu);
    // A list cut to the screen opens where the current choice is, and Up
    // and Down go on from it.
    I_MenuShowEntry(menu, chosen);
    menu->chosen_ordinal = chosen ? chosen->ordinal : 0;
}

static void PaintCombo(i_combo_t *combo) {
    widget_t *w = combo->widget;
    int32_t width = w->size[WG_BOX_CONTENT].width, height = w->size[WG_BOX_CONTENT].height;
    // The darker look lasts as long as the menu is open, not just while the button is held.
    int open = WG_IsPressTarget(w) || I_FindMenuOf(w);
    r_color_t top = I_HexColor(open ? "#F7F7F7" : "#FFFFFF");
    r_color_t bottom = I_HexColor(open ? "#B7B7B7" : "#C1C1C1");
    int32_t r = metric_combo_radius;
    R_DrawRoundedRect(0, 0, width, height, r, r, r, r, &top, &bottom, 1.0f, 0);
    const i_combo_entry_t *e = Chosen(combo);
    r_color_t ink = I_HexColor("#333333");
    // The chosen text keeps clear of the divider by the gap it keeps from
    // the left edge; a face too narrow for it shortens it with an ellipsis
    // rather than let the divider and the arrow draw over its letters.
    int32_t text_width = width - 2 * metric_combo_text_x - metric_combo_button;
    // With a width of 120, a text inset of 8 and a button of 20, 84 remain for the text. Nothing
    // is written if no entry matches or no room is left.
    if (e && text_width > 0) {
        char16_t shown[I_COMBO_TEXT];
        R_DrawText(metric_combo_text_x, 0, text_width, height, &ink, 1.0f,
                   R_FitText(e->text, TF_CENTER_Y, text_width, shown, I_COMBO_TEXT), TF_CENTER_Y);
    }
    r_color_t line = I_HexColor("#BBBBBB");
    float x = (float)(width - metric_combo_button);
    R_DrawLine(x, (float)metric_combo_inset, x, (float)(height - metric_combo_inset), &line, 1.0f, 0);
    r_image_t *arrow = R_GetMedia("cvl_combo_arrow.png");
    if (arrow) {
        r_color_t white = {1, 1, 1};
        R_DrawImage(width - metric_combo_button / 2 - arrow->width / 2 - 1, height / 2 - arrow->height / 2, arrow,
                    &white, 1.0f, 0);
    }
}

int32_t I_ComboProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_combo_t *combo = I_DATA(i_combo_t, widget);
    if (combo) {
        if (message == MSG_LBUTTON_DOWN) {
            // A press while the menu is open closes it instead of opening another.
            if (I_FindMenuOf(widget)) {
                I_CloseMenus();
            } else {
                OpenComboMenu(combo);
            }
        } else if (message >= COMBO_ENTRY_BASE) {
            // Every message from the base upwards is taken as a choice, so other messages to this
            // widget must stay below 1000. The id is not looked up in the entries before it is
            // stored.
            if (combo->access.get) {
                combo->access.set(combo->access.key, message - COMBO_ENTRY_BASE);
            } else {
                *combo->value = message - COMBO_ENTRY_BASE;
            }
            *combo->changed = 1;
            WG_Send(combo->notify, combo->command, message - COMBO_ENTRY_BASE, 0, nullptr);
        } else if (message == MSG_PAINT) {
            PaintCombo(combo);
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
