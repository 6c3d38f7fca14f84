// The building blocks the ribbon's label kinds share: kind widgets, button,
// panel, colour, fill opacity, slider, checkbox, combo, number field and
// instruction segments.
#pragma once

#include "corvella/shell/ui_ribbon.h"

struct i_combo_t;

// What the tools' labels send their kinds. A label's number fields send
// LABEL_CMD_TYPED when Return is pressed, with the text in p.
enum { LABEL_CMD_TYPED = 1001 };
enum { MOVE_CMD_LEFT = 1001, MOVE_CMD_RIGHT = 1002, MOVE_CMD_DOWN = 1003, MOVE_CMD_UP = 1004 };
enum { ZOOM_TOOL_CMD_SNAP = 1002 };
enum { ROTATE_CMD_TYPED = LABEL_CMD_TYPED, ROTATE_CMD_RESET = 1002 };
enum { EXPOSE_CMD_OUT = 1001, EXPOSE_CMD_IN = 1002 };
enum { SLICE_CMD_EVERYTHING = 1001, SLICE_CMD_SELECTION = 1002, SLICE_CMD_PREVIOUS = 1003, SLICE_CMD_CANCEL = 1004 };
enum { CROP_CMD_EVERYTHING = 1001, CROP_CMD_CANCEL = 1002 };
enum { TRANSFORM_CMD_DONE = 1001, TRANSFORM_CMD_CANCEL = 1002 };
enum { EXPORT_TOOL_CMD_CANCEL = 1002 };
enum { RESIZE_CMD_UNIT = 1002, RESIZE_CMD_DONE = 1004, RESIZE_CMD_CANCEL = 1005 };

struct combo_entry_t {
    int32_t id;
    const char16_t *text;
};

extern const char16_t *textComMode;
extern const char16_t *textComSnap;

// The hidden widget of a label kind with a zeroed record of `size` bytes.
void *UI_CreateLabelKind(ribbon_label_t *label, wg_proc_t handler, int32_t size);
label_segment_t *UI_AddButtonSegment(ribbon_label_t *label, const char *picture, int32_t command,
                                     const char16_t *caption);
label_segment_t *UI_AddPanelSegment(ribbon_label_t *label, int32_t width, const char *picture, int32_t panel,
                                    const char16_t *caption);
label_segment_t *UI_AddColorPanelSegment(ribbon_label_t *label, int32_t width);
label_segment_t *UI_AddFillOpacitySegment(ribbon_label_t *label, int32_t width);
void UI_FillOpacityCaption(label_segment_t *s);
label_segment_t *UI_AddBoundCheckbox(ribbon_label_t *label, int32_t *value, const char16_t *caption);
label_segment_t *UI_AddBoundCheckboxWidth(ribbon_label_t *label, int32_t width, int32_t *value,
                                          const char16_t *caption);
// A checkbox of one of the core's switches (COM_OPTION_*), read and changed
// through the core.
label_segment_t *UI_AddOptionCheckbox(ribbon_label_t *label, int32_t width, int32_t option, const char16_t *caption);
// Sizes a combo segment to its widest entry plus 20 and sets the margins.
void UI_FitComboSegment(label_segment_t *s, i_combo_t *combo, int32_t left, int32_t right);
const char16_t *UI_OptionsCaption(void);
// "Threshold" and the percentage, one decimal below 10 %.
void UI_ThresholdCaption(label_segment_t *s, float threshold);
// A segment two standard widths wide holding a slider bound to `value`.
label_segment_t *UI_AddSliderSegment(ribbon_label_t *label, float *value, float min, float max, const float *curve,
                                     int32_t points);
// A number field that commits with 1001 to the label's kind widget, field
// `index` of `count` for Tab (index -1: in no Tab group), with the numpad
// under it for pen and touch.
label_segment_t *UI_AddNumberField(ribbon_label_t *label, const char16_t *caption, int32_t index, int32_t count);
// An "Instruction" text segment as wide as its text plus 20, at least `at_least`.
label_segment_t *UI_AddInstructionSegment(ribbon_label_t *label, const char16_t *text, int32_t at_least);

ribbon_label_t *UI_CreateMoveLabel(widget_t *parent);
ribbon_label_t *UI_CreateMagicLabel(widget_t *parent);
ribbon_label_t *UI_CreateLassoLabel(widget_t *parent);
ribbon_label_t *UI_CreateRectangleLabel(widget_t *parent);
ribbon_label_t *UI_CreateZoomToolLabel(widget_t *parent);
ribbon_label_t *UI_CreateRotateLabel(widget_t *parent);
ribbon_label_t *UI_CreateHandLabel(widget_t *parent);
ribbon_label_t *UI_CreateExposeLabel(widget_t *parent);
ribbon_label_t *UI_CreateSliceLabel(widget_t *parent);
ribbon_label_t *UI_CreateCropLabel(widget_t *parent);
ribbon_label_t *UI_CreateTransformLabel(widget_t *parent);
ribbon_label_t *UI_CreateExportLabel(widget_t *parent);
ribbon_label_t *UI_CreateResizeLabel(widget_t *parent);
// The export rectangle from typed values (pixels): at least one pixel wide
// and high and, on a canvas of fixed size, inside it.
void UI_CommitExportRect(int32_t x, int32_t y, int32_t w, int32_t h);
