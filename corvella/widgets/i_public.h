// The toolkit's item kinds. An item is a plain widget whose handler is the
// kind's and whose private data is the kind's record; the record's first word
// is the widget (the animated text keeps it later), so any record can be
// handed to a function that needs only the widget. A kind's handler ends,
// for every message, in WG_DefaultProc. Included by wg_public.h.
#pragma once

#include <stdint.h>

struct widget_t;
struct r_image_t;

// Any item record, for the calls that need only its widget.
struct i_item_t {
    widget_t *widget;
};

// ---- the pattern -------------------------------------------------------------------
// Attaches a zeroed record of `size` bytes to the widget: the inline private
// area when it fits, else a block of the widget's heap. A widget that
// already has private data is a program fault.
void *I_AttachData(widget_t *widget, int32_t size);
// A widget under the parent with the kind's handler installed, the previous
// one kept as the saved handler.
widget_t *I_CreateWidget(widget_t *parent, const char *tag, int32_t (*handler)(widget_t *, int32_t, int32_t, int32_t, void *));
// The four margins of the item's widget; a change invalidates its layout.
void I_SetMargins(void *item, int32_t top, int32_t left, int32_t right, int32_t bottom);

// ---- box ------------------------------------------------------------------------
struct i_box_t {
    widget_t *widget;
    const float *hsl;  // hue, saturation, lightness kept by the owner, or null
    const float *hsv;  // used when hsl is null; null for neither (black)
};
i_box_t *I_CreateBox(widget_t *parent);
int32_t I_BoxProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- button -----------------------------------------------------------------------
#define I_BUTTON_LABEL 256
struct i_button_t {
    widget_t *widget;
    char16_t label[I_BUTTON_LABEL];
    int32_t toggled;
};
i_button_t *I_CreateButton(widget_t *parent, int32_t top, int32_t left, int32_t right, int32_t bottom);
void I_ButtonSetLabel(i_button_t *button, const char16_t *text);
int32_t I_ButtonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- text label -------------------------------------------------------------------
#define I_TEXT_SIZE 1024
struct i_text_t {
    widget_t *widget;
    float color[3];
    float opacity;
    int32_t press_offset;  // drawn a pixel lower while it is the press target
    uint32_t text_flags;   // TF_*
    char16_t text[I_TEXT_SIZE];
};
i_text_t *I_CreateText(widget_t *parent);
i_text_t *I_CreateTextEx(widget_t *parent, const char16_t *text, uint32_t text_flags);
void I_TextSet(i_text_t *item, const char16_t *text);
int32_t I_TextProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- animated text -----------------------------------------------------------------
enum {
    I_TEXTANIM_NONE = 0,
    I_TEXTANIM_FROM_RIGHT = 1,
    I_TEXTANIM_FROM_LEFT = 2,
    I_TEXTANIM_FROM_BELOW = 3,
    I_TEXTANIM_FROM_ABOVE = 4,
};
struct i_textanim_t {
    int32_t texts_set;
    int32_t current;   // the label showing the newest text
    int32_t previous;
    int32_t mode;      // the running transition, I_TEXTANIM_*
    float progress;    // 0..1
    float rate;        // progress per second
    float (*easing)(float t);
    widget_t *widget;
    i_text_t *labels[2];
    int32_t text_width[2];
};
i_textanim_t *I_CreateTextAnim(widget_t *parent);
void I_TextAnimSet(i_textanim_t *item, int32_t mode, const char16_t *text);
int32_t I_TextAnimProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- value --------------------------------------------------------------------------
struct i_field_t;
#define I_VALUE_TEXT 128
struct i_value_t {
    widget_t *widget;
    i_field_t *editor;  // the open text field, or null
    float own_value;
    float *value;       // the bound value; own_value at creation
    int32_t own_changed;
    int32_t *changed;   // set to 1 when a typed value is committed
    const char16_t *format;  // of the shown value, "%.1f" at creation
    const char16_t *suffix;
    float scale;        // shown = bound x scale
    float minimum;      // limits of a committed value
    float maximum;
};
i_value_t *I_CreateValue(widget_t *parent);
int32_t I_ValueProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- icon ------------------------------------------------------------------------
enum : uint32_t {
    ICON_TOP = 0x1,
    ICON_LEFT = 0x2,
    ICON_RIGHT = 0x4,
    ICON_BOTTOM = 0x8,
    ICON_CENTER_X = 0x10,
    ICON_CENTER_Y = 0x20,
    ICON_UP_A = 0x40,
    ICON_UP_B = 0x80,
    ICON_DOWN_A = 0x100,
    ICON_DOWN_B = 0x200,
    ICON_LEFT1 = 0x400,
    ICON_LEFT2 = 0x800,
    ICON_RIGHT1 = 0x1000,
    ICON_RIGHT2 = 0x2000,
    ICON_NO_HIT = 0x4000,
    ICON_PRESS_DIM = 0x8000,
    ICON_PRESS_SHADE = 0x10000,
    ICON_PRESS_BLUE = 0x20000,
    ICON_HOVER_FAINT = 0x40000,
    ICON_HOVER_BLUE = 0x80000,
    ICON_PRESS_SHIFT = 0x100000,
    ICON_MIRROR = 0x200000,
};
struct i_icon_t {
    widget_t *widget;
    r_image_t *image;
    r_image_t *pressed_image;  // shown while the widget is the press target
    uint32_t flags;            // ICON_*
    int32_t offset;
    float opacity;
    float tint[3];
    float disabled_tint[3];
};
i_icon_t *I_CreateIcon(widget_t *parent, r_image_t *image, uint32_t flags, int32_t offset);
int32_t I_IconProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- graph --------------------------------------------------------------------------
// Each value is read through a pointer to a record pointer plus a byte
// offset; an unbound value (null) is 0, 1, 0, 1 and 1 in this order.
enum { I_GRAPH_START_X = 0, I_GRAPH_END_X = 1, I_GRAPH_START_Y = 2, I_GRAPH_END_Y = 3, I_GRAPH_EXPONENT = 4 };
struct i_graph_t {
    widget_t *widget;
    void **binding[5];   // I_GRAPH_*
    int32_t offset[5];
};
i_graph_t *I_CreateGraph(widget_t *parent, int32_t top_margin, int32_t bottom_margin, int32_t *top_out,
                         int32_t *cursor);
int32_t I_GraphProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// The curve's height (0 at the bottom, 1 at the top) at x in 0..1.
float I_GraphValue(const i_graph_t *graph, float x);

// ---- image -----------------------------------------------------------------------
// Made by its owner: a widget with this record as its private data
// (I_AttachData) and I_ImageProc as its handler. The image is drawn at its
// natural size in the tint, over a chessboard when asked.
struct i_image_t {
    r_image_t *image;
    int32_t chessboard;
    float tint[3];
};
int32_t I_ImageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- text field -------------------------------------------------------------------
#include "corvella/widgets/i_field.h"

// ---- lists, menus, choices, arrays and sliders -------------------------------------
#include "corvella/widgets/i_list.h"
