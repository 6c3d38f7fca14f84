// The array: a horizontal row of cells, each showing an image, a text or a
// bound number, placed from the left, from the right or filling the gap,
// and editable inline. What must never happen: an editor left open on a
// cell that turned inactive, or an edit shown as taken when the owner
// rejected it (the editor shows the bound value again after each commit).
#include <string.h>

#include "corvella/widgets/i_local.h"
#include "utilities/stringz.h"
#include "utilities/mem_temp.h"
#include "utilities/mt_sprintf.h"

// Keeps the cells in a circular doubly linked chain ordered left, fill, right, and derives their
// places from that order. I_ArrayAddCellV builds a cell from a tag list, links it and lays the row
// out; from then on messages to I_CellProc drive it. Pointer messages become commands to the
// array's notify widget, carrying the cell's id and value. An open editor reports back through the
// two codes here, which share one switch with the widget messages and so must differ from them.
enum { CELL_COMMIT = 1001, CELL_CLOSE = 1002 };

// Cells report to the parent until a CELL_NOTIFY tag names another widget. The attached record has
// to start zeroed, since Link takes a null first as an empty chain.
i_array_t *I_CreateArray(widget_t *parent, i_row_t *owner_row) {
    widget_t *widget = WG_Create(parent, WG_HERE);
    widget->hit_testable = 0;
    i_array_t *array = (i_array_t *)I_AttachData(widget, sizeof(i_array_t));
    array->widget = widget;
    array->notify = parent;
    array->owner_row = owner_row;
    return array;
}

// Makes a ring of one when at is null. Otherwise first stays as it is, so a caller inserting at
// the front must move it, as Link does.
static void InsertAfter(i_array_t *array, i_cell_t *at, i_cell_t *cell) {
    if (!at) {
        cell->next = cell->prev = cell;
        array->first = cell;
        return;
    }
    cell->prev = at;
    cell->next = at->next;
    at->next->prev = cell;
    at->next = cell;
}

// Keeps the order that I_ArrayLayout depends on. Adding L1, R1, F, L2, R2 in turn gives L1 L2 F R2
// R1: left cells follow in order of adding, while each new right cell goes inside the earlier
// ones.
static void Link(i_array_t *array, i_cell_t *cell) {
    i_cell_t *first = array->first;
    if (!first) {
        InsertAfter(array, nullptr, cell);
        return;
    }
    if (cell->kind == CELL_RIGHT) {
        // Before the first right cell: at the end when there is none.
        i_cell_t *c = first;
        do {
            if (c->kind == CELL_RIGHT) {
                // When c heads the ring, c->prev is the tail, so the new cell would count as the
                // last one unless first moves to it.
                InsertAfter(array, c->prev, cell);
                if (c == first) {
                    array->first = cell;
                }
                return;
            }
            c = c->next;
        } while (c != first);
        InsertAfter(array, first->prev, cell);
        return;
    }
    // After the last left cell of the leading run: first when there is none.
    if (first->kind != CELL_LEFT) {
        InsertAfter(array, first->prev, cell);
        array->first = cell;
        return;
    }
    i_cell_t *c = first;
    while (c->next != first && c->next->kind == CELL_LEFT) {
        c = c->next;
    }
    InsertAfter(array, c, cell);
}

// Gives the cell defaults that let it be drawn before any tag is applied. An unknown kind returns
// null before a widget is made, so callers must check.
i_cell_t *I_ArrayNewCell(i_array_t *array, int32_t id, int32_t kind, int32_t add_flags) {
    if (kind != CELL_LEFT && kind != CELL_RIGHT && kind != CELL_FILL) {
        WG_ReportBug("i_array", 689);
        return nullptr;
    }
    widget_t *widget = I_CreateWidget(array->widget, WG_HERE, I_CellProc);
    i_cell_t *cell = (i_cell_t *)I_AttachData(widget, sizeof(i_cell_t));
    cell->widget = widget;
    cell->array = array;
    cell->id = id;
    cell->kind = kind;
    cell->add_flags = add_flags;
    cell->int_scale = 1;
    cell->float_scale = 1.0f;
    // A binding is a pointer to a pointer. By default it leads to the cell's own int_var or
    // float_var; aimed at a pointer kept elsewhere, it follows that pointer whenever it changes.
    cell->int_binding = &cell->int_var;
    cell->float_binding = &cell->float_var;
    // A text pointer equal to own_text marks a fixed text; any other is a format for the bound
    // value. The code tells them apart by address alone.
    cell->text = cell->own_text;
    cell->prefix = u"";
    cell->suffix = u"";
    cell->text_flags = TF_CENTER_X | TF_CENTER_Y;
    Link(array, cell);
    I_ArrayLayout(array);
    return cell;
}

// Places left cells from the left edge, right cells backwards from the tail, then fill cells in
// between. With left widths 30 and 20 and a right width of 40, x ends at 50 and r at 40, and a
// fill cell takes what lies between. Each run stops at the first cell of another kind, so a cell
// linked out of order would not be placed.
void I_ArrayLayout(i_array_t *array) {
    i_cell_t *first = array->first;
    if (!first) {
        return;
    }
    int32_t x = 0;
    i_cell_t *c = first;
    do {
        if (c->kind != CELL_LEFT) {
            break;
        }
        WG_SetLeft(c->widget, WG_EDGE_LEFT, x);
        WG_SetRight(c->widget, WG_EDGE_LEFT, x + c->width);
        x += c->width;
        c = c->next;
    } while (c != first);
    int32_t r = 0;
    c = first->prev;
    do {
        if (c->kind != CELL_RIGHT) {
            break;
        }
        WG_SetLeft(c->widget, WG_EDGE_RIGHT, r + c->width);
        WG_SetRight(c->widget, WG_EDGE_RIGHT, r);
        r += c->width;
        c = c->prev;
    } while (c != first->prev);
    c = first;
    do {
        if (c->kind == CELL_FILL) {
            WG_SetLeft(c->widget, WG_EDGE_LEFT, x);
            WG_SetRight(c->widget, WG_EDGE_RIGHT, r);
        }
        c = c->next;
    } while (c != first);
}

// Worked out afresh on each call, so disabling the row needs no notice to its cells. Without an
// owner row the cell's own flag decides.
int I_CellIsActive(const i_cell_t *cell) {
    const i_row_t *row = cell->array->owner_row;
    return !(cell->add_flags & CELL_ADD_INACTIVE) && (!row || row->enabled);
}

// The bound value printed with the format alone.
static void PrintValue(const i_cell_t *cell, char16_t *out, int32_t room) {
    out[0] = 0;
    const int32_t *i = *cell->int_binding;
    const float *f = *cell->float_binding;
    // A float binding wins over an int one, and with neither the text stays empty. The scale
    // touches only the printed number: a stored 0.25 with scale 100 prints as 25.
    if (f) {
        float v;
        memcpy(&v, (const char *)f + cell->offset, sizeof(v));
        MT_SnPrintfWide(out, room, cell->text, (double)(v * cell->float_scale));
    } else if (i) {
        int32_t v;
        memcpy(&v, (const char *)i + cell->offset, sizeof(v));
        MT_SnPrintfWide(out, room, cell->text, v * cell->int_scale);
    }
    out[room - 1] = 0;
}

// Builds the text as painted, prefix and suffix included, in a temporary block that the caller
// must release with locked_Free, as Paint does.
char16_t *I_CellFormat(const i_cell_t *cell) {
    char16_t *out = (char16_t *)Temp_Alloc("i_array", 500, I_CELL_TEXT * sizeof(char16_t));
    char16_t value[I_CELL_TEXT];
    if (cell->text == cell->own_text) {
        I_CopyText(value, I_CELL_TEXT, cell->own_text);
    } else {
        PrintValue(cell, value, I_CELL_TEXT);
    }
    MT_SnPrintfWide(out, I_CELL_TEXT, u"%s%s%s", cell->prefix, value, cell->suffix);
    out[I_CELL_TEXT - 1] = 0;
    return out;
}

// Only requests the destruction of the field's widget, but forgets the field at once, so a
// CELL_CLOSE that arrives afterwards finds no editor and does nothing.
static void CloseEditor(i_cell_t *cell) {
    if (cell->editor) {
        cell->editor->widget->destroy_requested = 1;
        cell->editor = nullptr;
    }
}

static void ShowValue(i_cell_t *cell, i_field_t *field) {
    if (cell->text == cell->own_text) {
        I_FieldSetText(field, cell->own_text);
    } else {
        char16_t value[I_CELL_TEXT];
        PrintValue(cell, value, I_CELL_TEXT);
        I_FieldSetText(field, value);
    }
}

// A cell without an edit command never opens an editor. Closing here sends the owner nothing by
// itself.
void I_CellToggleEditor(i_cell_t *cell, int32_t cause) {
    if (cell->editor) {
        CloseEditor(cell);
        return;
    }
    if (!cell->edit_command) {
        return;
    }
    cell->editor = I_CreateField(cell->widget, cell->widget, cell->editor_flags);
    ShowValue(cell, cell->editor);
    WG_SetFocus(cell->editor->widget, cause);
    // Both codes come back to I_CellProc, which hands the input to the owner on the first and
    // closes the field on the second.
    cell->editor->focus_lost_command = CELL_COMMIT;
    cell->editor->focus_out_command = CELL_CLOSE;
}

static void Send(i_cell_t *cell, int32_t command, void *p) {
    WG_Send(cell->array->notify, command, cell->id, cell->value, p);
}

// Keeps caret and anchor as far as the new text reaches: a caret at 7 moves to 4 when the text is
// 4 characters long. A room of zero or less, or above the capacity, means the capacity.
void I_FieldReplaceText(i_field_t *field, const char16_t *text, int32_t room) {
    int32_t limit = room > 0 && room < field->capacity ? room : field->capacity;
    I_CopyText(field->text, limit, text);
    int32_t n = Str_WideLength(field->text);
    field->caret = field->caret > n ? n : field->caret;
    field->anchor = field->anchor > n ? n : field->anchor;
}

// The editor shows what the owner made of the input, whether it took it or
// not.
static void Reshow(i_cell_t *cell, int32_t room) {
    if (!cell->editor) {
        return;
    }
    char16_t value[I_CELL_TEXT];
    if (cell->text == cell->own_text) {
        I_CopyText(value, I_CELL_TEXT, cell->own_text);
    } else {
        PrintValue(cell, value, I_CELL_TEXT);
    }
    I_FieldReplaceText(cell->editor, value, room);
}

// An image takes the place of any text. Nothing is drawn while the editor is open, nor for an
// empty fixed text; a bound cell goes on to be formatted.
static void Paint(i_cell_t *cell) {
    widget_t *w = cell->widget;
    if (cell->editor || (!cell->image && !cell->text[0] && cell->text == cell->own_text)) {
        return;
    }
    // The order of the tests matters: an inactive cell is grey even with the plain flag, and a
    // plain cell stays white while pressed.
    const char *hex = ((cell->add_flags & CELL_ADD_GREY) || !I_CellIsActive(cell)) ? "#999999"
                      : (cell->add_flags & CELL_ADD_PLAIN)                         ? "#FFFFFF"
                      : WG_IsPressTarget(w)                                        ? "#CCCCCC"
                                                                                   : "#FFFFFF";
    r_color_t color = I_HexColor(hex);
    int32_t width = w->size[WG_BOX_CONTENT].width, height = w->size[WG_BOX_CONTENT].height;
    if (cell->image) {
        R_DrawImageCentered(width / 2, height / 2, cell->image, &color, 1.0f, 0);
        return;
    }
    char16_t *text = I_CellFormat(cell);
    // A text wider than its cell keeps its start and ends in an ellipsis
    // rather than run under the cells beside it (a long layer name under
    // the row's delete button).
    char16_t shown[I_CELL_TEXT];
    R_DrawText(0, 0, width, height, &color, 1.0f, R_FitText(text, cell->text_flags, width, shown, I_CELL_TEXT),
               cell->text_flags);
    locked_Free("i_array", 560, text);
}

// The activity is judged once per message, so a command that disables the row does not stop the
// rest of the same message. Except for MSG_ACCEPT_POINT, the default handler runs last.
int32_t I_CellProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_cell_t *cell = I_DATA(i_cell_t, widget);
    if (cell) {
        int active = I_CellIsActive(cell);
        switch (message) {
        case MSG_LBUTTON_DOWN:
            if (active) {
                Send(cell, cell->press_command, nullptr);
            }
            break;
        case MSG_LBUTTON_UP:
            if (active) {
                Send(cell, cell->release_command, nullptr);
                if (!(cell->add_flags & CELL_ADD_EDIT_ON_DOUBLE)) {
                    I_CellToggleEditor(cell, wg.last_pointer.device);
                }
            }
            break;
        case MSG_ACCEPT_POINT:
            // The default handler still sees the message, but its answer is replaced, so that an
            // inactive cell refuses the point.
            WG_DefaultProc(widget, message, a, b, p);
            return active;
        case MSG_CLICK:
            if (active) {
                Send(cell, cell->click_command[0], nullptr);
                Send(cell, cell->click_command[1], nullptr);
            }
            break;
        case MSG_RCLICK:
            if (active) {
                Send(cell, cell->rclick_command, nullptr);
            }
            break;
        case MSG_DBLCLICK:
            if (active && (cell->add_flags & CELL_ADD_EDIT_ON_DOUBLE)) {
                I_CellToggleEditor(cell, wg.last_pointer.device);
            }
            break;
        case MSG_THINK:
            // The row can be disabled without a message to the cell, so the state is polled here.
            // Nothing is committed, as CELL_COMMIT also requires an active cell.
            if (cell->editor && !active) {
                CloseEditor(cell);
            }
            break;
        case MSG_PAINT:
            Paint(cell);
            break;
        case CELL_COMMIT:
            if (active) {
                // The owner must act first, because Reshow reads the binding afterwards. If 500 is
                // typed and the owner limits the bound number to 255, the editor shows 255.
                Send(cell, cell->edit_command, p);
                Reshow(cell, b);
            }
            break;
        case CELL_CLOSE:
            CloseEditor(cell);
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// ---- tag lists ---------------------------------------------------------------------------

i_cell_t *I_ArrayAddCell(i_array_t *array, int32_t kind, ...) {
    va_list tags;
    va_start(tags, kind);
    i_cell_t *cell = I_ArrayAddCellV(array, kind, 0, tags);
    va_end(tags);
    return cell;
}

i_cell_t *I_ArrayAddCellEx(i_array_t *array, int32_t kind, int32_t add_flags, ...) {
    va_list tags;
    va_start(tags, add_flags);
    i_cell_t *cell = I_ArrayAddCellV(array, kind, add_flags, tags);
    va_end(tags);
    return cell;
}

// Marks a tag as not given where 0 is a proper value. Widths, commands and texts use 0 or null for
// this, so passing those leaves the old setting.
#define CELL_UNCHANGED (-1)

// A cell record starts with its chain links, not its widget, so the item
// pattern's margin setter cannot take it.
static void SetMargin(widget_t *w, int side, int32_t v) {
    if (w->margin[side] != v) {
        w->margin[side] = v;
        WG_InvalidateLayout(w);
    }
}

// Reads the whole list before touching a cell, because the id may come anywhere in it. The list
// must end with CELL_TAGS_END, and each value must have the type read for its tag.
i_cell_t *I_ArrayAddCellV(i_array_t *array, int32_t kind, int32_t add_flags, va_list tags) {
    struct {
        int32_t id = LIST_SEPARATOR_ID, value = 0, cursor = 0, click_count = 0, click[2] = {0, 0}, width = 0;
        int has_image = 0;
        r_image_t *image = nullptr;
        const char16_t *text = nullptr, *format = nullptr, *prefix = nullptr, *suffix = nullptr;
        int32_t text_flags = CELL_UNCHANGED, scale = 1, edit_cmd = 0, edit_flags = CELL_UNCHANGED;
        float *float_var = nullptr;
        int32_t *int_var = nullptr;
        widget_t *notify = nullptr;
        int32_t up = 0, down = 0, rclick = 0;
        int32_t margin_v = CELL_UNCHANGED, margin_left = CELL_UNCHANGED, margin_right = CELL_UNCHANGED;
        int32_t takes_press = 1, visible = 1;
    } t;
    for (int32_t key = va_arg(tags, int32_t); key != CELL_TAGS_END; key = va_arg(tags, int32_t)) {
        switch (key) {
        case CELL_ID: t.id = va_arg(tags, int32_t); break;
        case CELL_EDIT_ARG: t.value = va_arg(tags, int32_t); break;
        case CELL_CURSOR: t.cursor = va_arg(tags, int32_t); break;
        // The first command fills slot 0 and later ones slot 1, so of A, B and C the cell keeps A
        // and C.
        case CELL_CLICK_CMD: t.click[t.click_count ? 1 : 0] = va_arg(tags, int32_t); t.click_count++; break;
        case CELL_WIDTH: t.width = va_arg(tags, int32_t); break;
        // The separate flag lets a null image count as given, which takes the picture off an
        // existing cell.
        case CELL_IMAGE: t.image = va_arg(tags, r_image_t *); t.has_image = 1; break;
        case CELL_TEXT: t.text = va_arg(tags, const char16_t *); break;
        case CELL_TEXT_FLAGS: t.text_flags = va_arg(tags, int32_t); break;
        case CELL_FLOAT_VAR: t.float_var = va_arg(tags, float *); break;
        case CELL_SCALE: t.scale = va_arg(tags, int32_t); break;
        case CELL_EDIT_CMD: t.edit_cmd = va_arg(tags, int32_t); break;
        case CELL_EDIT_FLAGS: t.edit_flags = va_arg(tags, int32_t); break;
        case CELL_FORMAT: t.format = va_arg(tags, const char16_t *); break;
        case CELL_PREFIX: t.prefix = va_arg(tags, const char16_t *); break;
        case CELL_SUFFIX: t.suffix = va_arg(tags, const char16_t *); break;
        case CELL_INT_VAR: t.int_var = va_arg(tags, int32_t *); break;
        case CELL_NOTIFY: t.notify = va_arg(tags, widget_t *); break;
        case CELL_UP_CMD: t.up = va_arg(tags, int32_t); break;
        case CELL_DOWN_CMD: t.down = va_arg(tags, int32_t); break;
        case CELL_RCLICK_CMD: t.rclick = va_arg(tags, int32_t); break;
        case CELL_MARGIN_V: t.margin_v = va_arg(tags, int32_t); break;
        case CELL_MARGIN_LEFT: t.margin_left = va_arg(tags, int32_t); break;
        case CELL_MARGIN_RIGHT: t.margin_right = va_arg(tags, int32_t); break;
        case CELL_TAKES_PRESS: t.takes_press = va_arg(tags, int32_t); break;
        case CELL_VISIBLE: t.visible = va_arg(tags, int32_t); break;
        default:
            // The type of an unknown tag's value cannot be told, so reading cannot go on. No cell
            // has been made or changed yet.
            WG_ReportBug("i_array", 606);
            return nullptr;
        }
    }
    i_cell_t *cell = nullptr;
    // An update takes the first cell with this id and leaves its kind and add_flags alone; when
    // none matches, a new cell is made.
    if ((add_flags & CELL_ADD_UPDATE) && array->first) {
        i_cell_t *c = array->first;
        do {
            if (c->id == t.id) {
                cell = c;
                break;
            }
            c = c->next;
        } while (c != array->first);
    }
    if (!cell) {
        cell = I_ArrayNewCell(array, t.id, kind, add_flags);
        if (!cell) {
            return nullptr;
        }
    }
    widget_t *w = cell->widget;
    if (t.text) {
        // The text is copied, but format, prefix and suffix are kept as pointers and must stay
        // valid as long as the cell uses them.
        I_CopyText(cell->own_text, I_CELL_TEXT, t.text);
        cell->text = cell->own_text;
    }
    if (t.text_flags != CELL_UNCHANGED) {
        cell->text_flags = (uint32_t)t.text_flags;
    }
    if (t.float_var) {
        cell->float_var = t.float_var;
    }
    // Written on every call, so an update without CELL_SCALE sets the scale back to 1.
    cell->int_scale = t.scale;
    cell->float_scale = (float)t.scale;
    if (t.edit_cmd) {
        cell->edit_command = t.edit_cmd;
    }
    if (t.edit_flags != CELL_UNCHANGED) {
        cell->editor_flags = t.edit_flags;
    }
    if (t.format) {
        // Comes after the text, so a format wins when both tags are given.
        cell->text = t.format;
    }
    if (t.prefix) {
        cell->prefix = t.prefix;
    }
    if (t.suffix) {
        cell->suffix = t.suffix;
    }
    if (t.int_var) {
        cell->int_var = t.int_var;
    }
    if (t.value) {
        cell->value = t.value;
    }
    if (t.has_image) {
        cell->image = t.image;
    }
    if (t.width && t.width != cell->width) {
        cell->width = t.width;
        I_ArrayLayout(array);
    }
    if (t.click_count > 0) {
        cell->click_command[0] = t.click[0];
    }
    if (t.click_count > 1) {
        cell->click_command[1] = t.click[1];
    }
    if (t.cursor) {
        w->cursor_id = t.cursor;
    }
    if (t.notify) {
        // This changes the receiver for the whole array, not just for this cell.
        array->notify = t.notify;
    }
    if (t.up) {
        cell->release_command = t.up;
    }
    if (t.down) {
        cell->press_command = t.down;
    }
    if (t.rclick) {
        cell->rclick_command = t.rclick;
    }
    if (t.margin_v != CELL_UNCHANGED) {
        SetMargin(w, WG_SIDE_TOP, t.margin_v);
        SetMargin(w, WG_SIDE_BOTTOM, t.margin_v);
    }
    if (t.margin_left != CELL_UNCHANGED) {
        SetMargin(w, WG_SIDE_LEFT, t.margin_left);
    }
    if (t.margin_right != CELL_UNCHANGED) {
        SetMargin(w, WG_SIDE_RIGHT, t.margin_right);
    }
    // Both are written on every call: an update that omits their tags makes the cell visible and
    // open to presses again.
    w->takes_pointer_down = t.takes_press;
    w->visible = t.visible;
    return cell;
}
