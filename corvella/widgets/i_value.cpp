// The value item: a bound number shown centred, which turns into a text
// field when pressed. What must never happen: a typed value stored outside
// its limits, or an editor left behind. The commit clamps (a text that is
// no number at all stores the minimum), and the editor is always destroyed
// by request, from the press that closes it or from its own focus-out.
#include "corvella/widgets/i_local.h"
#include "utilities/stringz.h"
#include "utilities/mt_sprintf.h"

enum { VALUE_COMMIT = 1001, VALUE_CLOSE = 1002 };

i_value_t *I_CreateValue(widget_t *parent) {
    widget_t *widget = I_CreateWidget(parent, "corvella/widgets/i_value.cpp:105", I_ValueProc);
    i_value_t *item = (i_value_t *)I_AttachData(widget, sizeof(i_value_t));
    item->widget = widget;
    item->value = &item->own_value;
    item->changed = &item->own_changed;
    item->format = u"%.1f";
    item->suffix = u"";
    item->scale = 1.0f;
    item->minimum = 0.0f;
    item->maximum = 1.0f;
    I_SetMargins(item, metric_value_margin, metric_value_margin, metric_value_margin, metric_value_margin);
    return item;
}

static void CloseEditor(i_value_t *item) {
    if (item->editor) {
        item->editor->widget->destroy_requested = 1;
        item->editor = nullptr;
    }
}

static void OpenEditor(i_value_t *item) {
    item->editor = I_CreateField(item->widget, item->widget, FIELD_NUMBER | FIELD_KEYBOARD_TOUCH | FIELD_SPIN_INT);
    I_FieldPrintf(item->editor, item->format, (double)(*item->value * item->scale));
    item->editor->focus_lost_command = VALUE_COMMIT;
    item->editor->focus_out_command = VALUE_CLOSE;
    WG_SetFocus(item->editor->widget, wg.last_pointer.device);
}

static void Commit(i_value_t *item, const char16_t *text) {
    char narrow[256];
    Str_WideToNarrow(narrow, text ? text : u"", sizeof(narrow));
    float v = Str_ToFloat(narrow) / item->scale;
    // Not-a-number (no digits, a zero scale) fails both tests: the minimum.
    v = !(v >= item->minimum) ? item->minimum : v > item->maximum ? item->maximum : v;
    *item->changed = 1;
    *item->value = v;
}

static void Paint(i_value_t *item) {
    widget_t *w = item->widget;
    char16_t text[I_VALUE_TEXT];
    MT_SnPrintfWide(text, I_VALUE_TEXT, item->format, (double)(*item->value * item->scale));
    text[I_VALUE_TEXT - 1] = 0;
    int32_t n = Str_WideLength(text);
    I_CopyText(text + n, I_VALUE_TEXT - n, item->suffix);
    r_color_t white = {1, 1, 1};
    R_DrawText(0, 0, w->size[WG_BOX_CONTENT].width, w->size[WG_BOX_CONTENT].height, &white, 1.0f, text,
               TF_CENTER_X | TF_CENTER_Y);
}

int32_t I_ValueProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    i_value_t *item = I_DATA(i_value_t, widget);
    if (item) {
        switch (message) {
        case MSG_LBUTTON_DOWN:
            if (item->editor) {
                CloseEditor(item);
            } else {
                OpenEditor(item);
            }
            break;
        case MSG_PAINT:
            Paint(item);
            break;
        case VALUE_COMMIT:
            Commit(item, (const char16_t *)p);
            break;
        case VALUE_CLOSE:
            CloseEditor(item);
            break;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}
