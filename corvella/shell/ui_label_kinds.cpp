// The ribbon's label kinds: the table from tool id to label, the building
// blocks every tool label is made of, the labels of the painting tools and
// the quick label. A label keeps no copy of what it shows: its kind widget
// reads the brush slots, the settings and the document again every frame,
// so undo, redo and changes made elsewhere show by themselves.
#include <stddef.h>
#include <string.h>

#include "brush/br_brush.h"
#include "corvella/app/com_public.h"
#include "corvella/app/com_update.h"
#include "corvella/shell/ui_panel.h"
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_local.h"
#include "corvella/shell/ui_label_local.h"
#include "corvella/shell/ui_scratchpad.h"
#include "brush/sh_main.h"
#include "server/sv_public.h"
#include "win/win_misc.h"
#include "utilities/mt_system.h"
#include "utilities/mt_sprintf.h"

// Assembles ribbon labels from segments and keeps their captions, icons and visibility current. A
// creator function makes the label, attaches a hidden kind widget where something must be
// refreshed, then adds segments in order and stores the pointers to those it will update. The kind
// widget's think handler later compares or rewrites these segments from br, com, host_values and
// the server's snapshot, while gauges, sliders, combos and checkboxes are bound straight to the
// value they edit. UI_FindRibbonLabelKind picks the creator for a tool. Creators must call
// UI_CreateLabelKind before adding segments that send commands, because those take their target
// from label->notify.
extern const char16_t *textLineRuler;
extern const char16_t *textLineEllipse;

// The pointers themselves can be changed, not only read. The threshold and selection captions
// fetch theirs again at each think, while a caption set only by a creator keeps the wording it had
// when the label was built.
const char16_t *textMenuLine = u"Line";
const char16_t *textLabelOptions = u"Options";
const char16_t *textComColor = u"Color";
const char16_t *textMenuColor = u"Color";
const char16_t *textMenuBrush = u"Brush";
extern const char16_t *textComClear;
const char16_t *textComThreshold = u"Threshold";
const char16_t *textPickerStyleCursor = u"Cursor";
const char16_t *textPickerStyleRing = u"Ring";
const char16_t *textPickerStyleBalloon = u"Balloon";
const char16_t *textPickerStyleMagnifier = u"Magnifier";
const char16_t *textComStyle = u"Style";
const char16_t *textComInstruction = u"Instruction";
const char16_t *textComPleasePickABackgroundColor = u"Please pick a background color";
const char16_t *textGradientLinear = u"Linear";
const char16_t *textGradientRadial = u"Radial";
const char16_t *textGradientColorToTransparent = u"Color to transparent";
const char16_t *textGradientEraser = u"Eraser";
const char16_t *textComMode = u"Mode";
const char16_t *textComBehavior = u"Behavior";
const char16_t *textComSnap = u"Snap";
const char16_t *textComLayers = u"Layers";
extern const char16_t *textMenuView;
const char16_t *textComSelect = u"Select";
extern const char16_t *textComRedo;
extern const char16_t *textComUndo;
const char16_t *textComUpdate = u"Update";

// Counted in char16_t, not bytes, as the wide formatter takes it.
#define CAPTION_SIZE 64
#define NUMBER_FIELD_FLAGS (FIELD_NUMBER | FIELD_SPIN_BUTTONS | FIELD_SPIN_INT)
// Unscaled, so each use passes it through UI_Scale.
#define QUICK_LAYERS_WIDTH 36

// ---- building blocks ----------------------------------------------------------------------------

static int32_t Standard(void) { return UI_Scale(UI_StandardSegmentWidth()); }

// The hidden widget of a label kind: it thinks every frame and receives the
// segments' commands.
void *UI_CreateLabelKind(ribbon_label_t *label, wg_proc_t handler, int32_t size) {
    widget_t *w = I_CreateWidget(label->widget, "ribbon_label_kind", handler);
    w->hit_testable = 0;
    w->visible = 0;
    // Must be set before segments are added: UI_AddButtonSegment reads it once to choose its
    // command target, and UI_AddNumberField copies it without any fallback.
    label->notify = w;
    return I_AttachData(w, size);
}

static label_segment_t *IconSegment(ribbon_label_t *label, int32_t width, const char *picture,
                                    const char16_t *caption) {
    label_segment_t *s = UI_AddLabelSegment(label, width);
    s->icon_flags = ICON_CENTER_X | ICON_CENTER_Y | ICON_NO_HIT;
    // A null picture leaves the icon unset, for callers that put in a value icon or a brush
    // picture themselves.
    if (picture) {
        UI_SetLabelIcon(s, ICON_TRANSITION_NONE, R_GetMedia(picture));
    }
    UI_SetLabelCaption(s, caption);
    return s;
}

label_segment_t *UI_AddButtonSegment(ribbon_label_t *label, const char *picture, int32_t command,
                                      const char16_t *caption) {
    label_segment_t *s = IconSegment(label, Standard(), picture, caption);
    // Labels without a kind widget receive the command on the label's own widget.
    s->command_target = label->notify ? label->notify : label->widget;
    s->command = command;
    return s;
}

label_segment_t *UI_AddPanelSegment(ribbon_label_t *label, int32_t width, const char *picture, int32_t panel,
                                     const char16_t *caption) {
    label_segment_t *s = IconSegment(label, width, picture, caption);
    s->panel_id = panel;
    return s;
}

// The paint slot and any slot not named here use the main line mode.
static int32_t LineModeOf(int32_t slot) {
    switch (slot) {
    case BRUSH_SLOT_ERASER: return com.line_mode_eraser;
    case BRUSH_SLOT_SMUDGE: return com.line_mode_smudge;
    case BRUSH_SLOT_PIXEL: return com.line_mode_pixel;
    }
    return com.line_mode_main;
}

// Stores the mode the icon now shows in the caller's record, so that ThinkLine has something to
// compare with.
static label_segment_t *LineSegment(ribbon_label_t *label, int32_t slot, int32_t *shown_mode) {
    label_segment_t *s = UI_AddPanelSegment(label, Standard(), nullptr, PANEL_LINE, textMenuLine);
    *shown_mode = UI_SetLabelValueIcon(s, LineModeOf(slot), 0, 0);
    return s;
}

// Touches the icon only when the mode differs from the one shown, which gives one transition per
// change instead of one per frame. The old mode goes along with the new one, and the result
// becomes the next value to compare.
static void ThinkLine(label_segment_t *s, int32_t slot, int32_t *shown_mode) {
    int32_t mode = LineModeOf(slot);
    if (mode != *shown_mode) {
        *shown_mode = UI_SetLabelValueIcon(s, mode, *shown_mode, 1);
    }
}

static label_segment_t *OptionsSegment(ribbon_label_t *label, int32_t slot) {
    label_segment_t *s = UI_AddBrushSlidersSegment(label, slot);
    s->panel_id = PANEL_OPTIONS;
    UI_SetLabelCaption(s, textLabelOptions);
    return s;
}

static label_segment_t *ColorSegmentOf(ribbon_label_t *label, int32_t width, const char16_t *caption) {
    label_segment_t *s = UI_AddColorSegment(label, width);
    s->panel_id = PANEL_COLOR;
    UI_SetLabelCaption(s, caption);
    return s;
}

static label_segment_t *ColorSegment(ribbon_label_t *label, const char16_t *caption) {
    return ColorSegmentOf(label, Standard(), caption);
}

// Gives the address of the pointer inside br rather than the pointer itself, because a gauge takes
// that address plus a field offset. The address stays good when br's pointer is null or replaced.
// Slots other than eraser and smudge get the paint parameters.
static brush_params_t **SlotParams(int32_t slot) {
    switch (slot) {
    case BRUSH_SLOT_ERASER: return &br.eraser_params;
    case BRUSH_SLOT_SMUDGE: return &br.smudge_params;
    }
    return &br.paint_params;
}

static brush_t *SlotBrush(int32_t slot) {
    switch (slot) {
    case BRUSH_SLOT_ERASER: return br.eraser;
    case BRUSH_SLOT_SMUDGE: return br.smudge;
    }
    return br.paint;
}

static label_segment_t *SizeGauge(ribbon_label_t *label, int32_t slot) {
    brush_params_t **params = SlotParams(slot);
    // The curve is looked up once, when the label is built; with no parameters at that moment the
    // gauge gets a null curve and zero points. The value itself is reached through `params` and
    // needs no such copy.
    const float *curve = *params ? (*params)->size_curve : nullptr;
    int32_t count = *params ? (*params)->size_curve_points : 0;
    label_segment_t *s = UI_AddGaugeSegment(label, Standard(), (void **)params, (int32_t)offsetof(brush_params_t, size),
                                            1.0f, 1000.0f, curve, count);
    s->flags |= SEGF_DRAG_SIZE | SEGF_NO_PRESS_OFFSET | SEGF_PANEL_ON_SECONDARY;
    s->panel_id = PANEL_OPTIONS_SIZE;
    return s;
}

static label_segment_t *OpacityGauge(ribbon_label_t *label, int32_t slot, int tryout) {
    label_segment_t *s = UI_AddGaugeSegment(label, Standard(), (void **)SlotParams(slot),
                                            (int32_t)offsetof(brush_params_t, opacity), 0.01f, 1.0f, nullptr, 0);
    // The size and opacity gauges add their own drag flag but share the other two, so both must be
    // changed together to keep the pair behaving alike.
    s->flags |= SEGF_DRAG_OPACITY | SEGF_NO_PRESS_OFFSET | SEGF_PANEL_ON_SECONDARY | (tryout ? SEGF_TRYOUT : 0u);
    s->panel_id = PANEL_OPTIONS_OPACITY;
    return s;
}

// Unlinks a segment and puts it back in front of another, so that a
// mirrored label keeps a pair in its reading order on screen.
static void MoveBefore(label_segment_t *s, label_segment_t *before) {
    // Both neighbours are written without a null test, so the segment list must have nodes on
    // either side of `s`. Passing the same segment twice would link it to itself and lose the
    // rest.
    s->prev->next = s->next;
    s->next->prev = s->prev;
    // The ends are corrected while s still holds its old links. For size, opacity with opacity
    // moving forward, `last` becomes size here, and further down `first` becomes opacity if size
    // was first.
    if (s->label->last == s) {
        s->label->last = s->prev;
    }
    if (s->label->first == s) {
        s->label->first = s->next;
    }
    s->next = before;
    s->prev = before->prev;
    before->prev->next = s;
    before->prev = s;
    // Also covers moving the first segment in front of its successor: `first` was advanced to
    // `before` above and now returns to `s`, leaving the order as it was.
    if (s->label->first == before) {
        s->label->first = s;
    }
    // The label thinks at once, with 0 as elapsed time, as it does wherever this code changes a
    // segment's width.
    WG_Send(s->label->widget, MSG_THINK, 0, 0, nullptr);
}

static void SizeAndOpacity(ribbon_label_t *label, int32_t slot, int tryout, label_segment_t **size,
                           label_segment_t **opacity) {
    *size = SizeGauge(label, slot);
    *opacity = OpacityGauge(label, slot, tryout);
    // Only the list order changes; the two output pointers keep naming the same gauges, so
    // Captions works for either order.
    if (host_values.flip_ribbon) {
        MoveBefore(*opacity, *size);
    }
}

static void Captions(label_segment_t *size, label_segment_t *opacity, int32_t slot) {
    brush_t *brush = SlotBrush(slot);
    // Without a brush in the slot the previous captions stay.
    if (brush) {
        UI_FormatSizeLabel(size, brush);
        UI_FormatPercentLabel(opacity, brush);
    }
}

label_segment_t *UI_AddFillOpacitySegment(ribbon_label_t *label, int32_t width) {
    // The gauge wants the address of a record pointer plus an offset. A pointer to the setting
    // with offset 0 serves as that record, and `static` keeps its address valid after the function
    // returns.
    static float *fill_source = &host_values.fill_opacity;
    label_segment_t *s = UI_AddGaugeSegment(label, width, (void **)&fill_source, 0, 0.01f, 1.0f, nullptr, 0);
    s->flags |= SEGF_DRAG_FILL_OPACITY | SEGF_NO_PRESS_OFFSET;
    return s;
}

void UI_FillOpacityCaption(label_segment_t *s) {
    char16_t text[CAPTION_SIZE];
    // Rounded to whole percent: 0.256 shows as 26%.
    MT_SnPrintfWide(text, CAPTION_SIZE, u"%.0f%%", host_values.fill_opacity * 100.0f);
    UI_SetLabelCaption(s, text);
}

// The combo shows the core's option `option` (COM_OPTION_*), or without one
// (-1) the setting `value`.
static label_segment_t *ComboSegment(ribbon_label_t *label, int32_t width, int32_t left, int32_t right,
                                     int32_t option, int32_t *value, const combo_entry_t *entries, int32_t count,
                                     const char16_t *caption, int add_text_width) {
    i_combo_t *combo = nullptr;
    label_segment_t *s = UI_AddComboSegment(label, width, &combo);
    // Option 0 is a real option, which is why -1 and not 0 stands for none. With an option the
    // `value` argument is ignored.
    if (option >= 0) {
        combo->access = *Com_OptionAccessor(option);
    } else {
        combo->value = value;
    }
    for (int32_t i = 0; i < count; i++) {
        I_ComboAdd(combo, entries[i].id, entries[i].text, entries[i].text, nullptr);
    }
    // Measured after the entries were added, so that their texts can count. Here `width` is extra
    // room on top of the combo's own width rather than the segment's width; the gradient label
    // passes 0.
    if (add_text_width) {
        s->width = I_ComboGetWidth(combo) + width;
        WG_Send(label->widget, MSG_THINK, 0, 0, nullptr);
    }
    // The margins come in unscaled, unlike `width`, which callers have already scaled.
    UI_SetComboMargins(s, UI_Scale(left), UI_Scale(right));
    UI_SetLabelCaption(s, caption);
    return s;
}

// The checkbox shows the core's option `option` (COM_OPTION_*), or without
// one (-1) the setting `value`.
static label_segment_t *CheckboxSegment(ribbon_label_t *label, int32_t width, int32_t option, int32_t *value,
                                        const char16_t *caption) {
    i_checkbox_t *box = nullptr;
    label_segment_t *s = UI_AddCheckboxSegment(label, width, &box);
    // The same choice as in ComboSegment: an accessor for an option of the core, a plain pointer
    // for a setting, which must then outlive the checkbox.
    if (option >= 0) {
        box->access = *Com_OptionAccessor(option);
    } else {
        box->record = value;
    }
    UI_SetLabelCaption(s, caption);
    return s;
}

label_segment_t *UI_AddBoundCheckboxWidth(ribbon_label_t *label, int32_t width, int32_t *value,
                                          const char16_t *caption) {
    return CheckboxSegment(label, width, -1, value, caption);
}

label_segment_t *UI_AddBoundCheckbox(ribbon_label_t *label, int32_t *value, const char16_t *caption) {
    return UI_AddBoundCheckboxWidth(label, UI_Scale(60), value, caption);
}

// The option must not be negative, since the checkbox would then be bound to the null value passed
// here.
label_segment_t *UI_AddOptionCheckbox(ribbon_label_t *label, int32_t width, int32_t option, const char16_t *caption) {
    return CheckboxSegment(label, width, option, nullptr, caption);
}

// For combos filled after their segment was made: call it once the entries are in, because the
// width is taken from the combo at that moment. The margins are unscaled.
void UI_FitComboSegment(label_segment_t *s, i_combo_t *combo, int32_t left, int32_t right) {
    s->width = I_ComboGetWidth(combo) + UI_Scale(20);
    UI_SetComboMargins(s, UI_Scale(left), UI_Scale(right));
    WG_Send(s->label->widget, MSG_THINK, 0, 0, nullptr);
}

// Returns the variable's present value, so other label sources need no declaration of it and
// follow a change of text at their next call.
const char16_t *UI_OptionsCaption(void) { return textLabelOptions; }

label_segment_t *UI_AddColorPanelSegment(ribbon_label_t *label, int32_t width) {
    return ColorSegmentOf(label, width, textComColor);
}

void UI_ThresholdCaption(label_segment_t *s, float threshold) {
    char16_t text[CAPTION_SIZE];
    // Small thresholds get a decimal so that fine steps remain visible: 0.045 shows 4.5%, 0.25
    // shows 25%. The test is made before rounding, so 0.0999 still takes the first form and shows
    // 10.0%.
    MT_SnPrintfWide(text, CAPTION_SIZE, threshold < 0.1f ? u"%s %.1f%%" : u"%s %.0f%%", textComThreshold,
                    threshold * 100.0f);
    UI_SetLabelCaption(s, text);
}

label_segment_t *UI_AddSliderSegment(ribbon_label_t *label, float *value, float min, float max, const float *curve,
                                     int32_t points) {
    label_segment_t *s = UI_AddLabelSegment(label, 2 * Standard());
    // Created without a size; the four edge settings below place it inside the segment, with equal
    // scaled margins left and right and one ribbon row of height.
    i_slider_t *slider = I_CreateSlider(s->widget, 0, 0, 0, nullptr, nullptr, SLIDER_NO_LABEL);
    WG_SetLeft(slider->widget, WG_EDGE_LEFT, UI_Scale(11));
    WG_SetRight(slider->widget, WG_EDGE_RIGHT, UI_Scale(11));
    WG_SetTop(slider->widget, WG_EDGE_TOP, UI_Scale(UI_SEGMENT_CONTENT_TOP));
    WG_SetBottom(slider->widget, WG_EDGE_HEIGHT, UI_GetRibbonRowHeight());
    // The slider is bound to the caller's float, which must outlive the label.
    slider->record = value;
    slider->minimum = min;
    slider->maximum = max;
    // `points` counts pairs, not floats: the bucket's six numbers are three points.
    I_SliderSetCurve(slider, points, curve);
    return s;
}

label_segment_t *UI_AddNumberField(ribbon_label_t *label, const char16_t *caption, int32_t index, int32_t count) {
    i_field_t *field = nullptr;
    label_segment_t *s = UI_AddFieldSegment(label, &field);
    field->flags |= NUMBER_FIELD_FLAGS;
    // Taken from the label as it is now, so the kind widget has to exist already; it is the one to
    // get LABEL_CMD_TYPED when a number is entered.
    field->notify = label->notify;
    field->enter_command = LABEL_CMD_TYPED;
    // A negative index or a count of zero leaves the field outside the label's tab order.
    // Otherwise the field and its widget must carry the same index for the order to agree.
    if (index >= 0 && count > 0) {
        field->tab_root = label->widget;
        field->tab_index = index;
        field->widget->tab_index = index;
        field->widget->tab_count = count;
    }
    s->panel_id = PANEL_NUMPAD;
    UI_SetLabelCaption(s, caption);
    return s;
}

label_segment_t *UI_AddInstructionSegment(ribbon_label_t *label, const char16_t *text, int32_t at_least) {
    label_segment_t *s = UI_AddTextSegment(label, Standard());
    UI_SetLabelCaption(s, textComInstruction);
    // The text goes through %s, so a percent sign inside it is shown and not read as a format. It
    // has to be set before the width is measured below.
    UI_SetLabelValueText(s, u"%s", text);
    int32_t w = UI_LabelSegmentTextWidth(s) + UI_Scale(20);
    // `at_least` is in scaled pixels. At scale 1, a text 150 wide needs 170 with its padding; a
    // minimum of 200 then wins, while a minimum of 100 leaves 170.
    s->width = w > at_least ? w : at_least;
    WG_Send(label->widget, MSG_THINK, 0, 0, nullptr);
    return s;
}

// Also the label for tools without a row in the table. It has no kind widget, as nothing in it
// changes.
ribbon_label_t *UI_CreateEmptyRibbonLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    UI_AddToolIconSegment(label, R_GetMedia("cvl_quest.png"));
    return label;
}

// The colour adjustments work in their own panel; the ribbon only names the
// tool, with a picture of its own rather than the question mark.
ribbon_label_t *UI_CreateAdjustLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_adjust.png"));
    return label;
}

// ---- brush tools: paint, eraser, smudge --------------------------------------------------------

struct brush_kind_t {
    int32_t slot;
    // The line mode whose icon is on display, kept by LineSegment and ThinkLine.
    int32_t line_mode;
    // Serial of the brush whose picture was shown last; it decides which way the next picture
    // slides in.
    int32_t serial;
    // `brush` is filled for the paint slot only and `clear` for the eraser only. The handler tests
    // these two for null, so the attached data must start as zeros; line, size and opacity exist
    // for each slot and are used untested.
    label_segment_t *line, *brush, *clear, *size, *opacity;
};

static int32_t BrushKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *k = (brush_kind_t *)WG_GetData(widget);
    if (k && message == MSG_THINK) {
        ThinkLine(k->line, k->slot, &k->line_mode);
        brush_t *brush = SlotBrush(k->slot);
        // A brush may still be getting ready; until its large spiral exists the previous picture
        // stays, or the question mark the label started with.
        if (k->brush && brush && BR_IsBrushReady(brush) && brush->spiral_large) {
            // A brush with a lower serial comes in from above, others from below: going from 12 to
            // 9 slides down, from 9 to 12 slides up.
            int32_t transition = brush->serial < k->serial ? ICON_TRANSITION_FROM_ABOVE : ICON_TRANSITION_FROM_BELOW;
            UI_SetLabelIcon(k->brush, transition, brush->spiral_large);
            k->serial = brush->serial;
        }
        if (k->clear) {
            // The picture follows the panel's state at each think, so closing the panel by any
            // route restores the plain one.
            UI_SetLabelIcon(k->clear, ICON_TRANSITION_NONE,
                            R_GetMedia(UI_IsSegmentPanelOpen(k->clear) ? "cvl_ribbon_clear_2.png"
                                                                       : "cvl_ribbon_clear.png"));
        }
        Captions(k->size, k->opacity, k->slot);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

static ribbon_label_t *BrushLabel(widget_t *parent, int32_t slot, const char *tool_picture) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    auto *k = (brush_kind_t *)UI_CreateLabelKind(label, BrushKindProc, sizeof(brush_kind_t));
    k->slot = slot;
    UI_AddToolIconSegment(label, R_GetMedia(tool_picture));
    k->line = LineSegment(label, slot, &k->line_mode);
    if (slot == BRUSH_SLOT_PAINT) {
        brush_t *brush = SlotBrush(slot);
        int ready = brush && BR_IsBrushReady(brush) && brush->spiral_large;
        // With a ready brush no placeholder is set, so its picture appears directly and without a
        // transition.
        k->brush = UI_AddPanelSegment(label, Standard(), ready ? nullptr : "cvl_quest.png", PANEL_BRUSH, textMenuBrush);
        if (ready) {
            UI_SetLabelIcon(k->brush, ICON_TRANSITION_NONE, brush->spiral_large);
        }
    } else {
        // An empty segment of standard width takes the place of the brush button. The same is done
        // below for colour, so options, size and opacity keep their positions when switching
        // between paint, eraser and smudge.
        UI_AddLabelSegment(label, Standard());
    }
    OptionsSegment(label, slot);
    if (slot == BRUSH_SLOT_PAINT) {
        ColorSegment(label, textMenuColor);
    } else if (slot == BRUSH_SLOT_ERASER) {
        k->clear = UI_AddPanelSegment(label, Standard(), "cvl_ribbon_clear.png", PANEL_CLEAR, textComClear);
        k->clear->flags |= SEGF_NO_PRESS_OFFSET;
    } else {
        UI_AddLabelSegment(label, Standard());
    }
    // Smudge is the one slot whose opacity gauge lacks the tryout flag.
    SizeAndOpacity(label, slot, slot != BRUSH_SLOT_SMUDGE, &k->size, &k->opacity);
    // Fills the size and opacity captions before the label is first shown. It must come after the
    // segments, since the handler uses their pointers.
    WG_Send(label->notify, MSG_THINK, 0, 0, nullptr);
    return label;
}

ribbon_label_t *UI_CreatePaintLabel(widget_t *parent) {
    return BrushLabel(parent, BRUSH_SLOT_PAINT, "cvl_tool_paint.png");
}
ribbon_label_t *UI_CreateEraserLabel(widget_t *parent) {
    return BrushLabel(parent, BRUSH_SLOT_ERASER, "cvl_tool_erase.png");
}
ribbon_label_t *UI_CreateSmudgeLabel(widget_t *parent) {
    return BrushLabel(parent, BRUSH_SLOT_SMUDGE, "cvl_tool_smudge.png");
}

// ---- pixel, bucket, picker, background, gradient, ruler -------------------------------------------

struct pixel_kind_t {
    label_segment_t *line;
    int32_t line_mode;
};

static int32_t PixelKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *k = (pixel_kind_t *)WG_GetData(widget);
    if (k && message == MSG_THINK) {
        ThinkLine(k->line, 2, &k->line_mode);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreatePixelLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    auto *k = (pixel_kind_t *)UI_CreateLabelKind(label, PixelKindProc, sizeof(pixel_kind_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_pixel.png"));
    // LineSegment sets the icon and the remembered mode right away, so this label needs no first
    // think of its own.
    k->line = LineSegment(label, BRUSH_SLOT_PIXEL, &k->line_mode);
    ColorSegment(label, textComColor);
    return label;
}

struct bucket_kind_t {
    label_segment_t *threshold, *fill;
};

static int32_t BucketKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *k = (bucket_kind_t *)WG_GetData(widget);
    if (k && message == MSG_THINK) {
        // Both values are rewritten at each think, so a change made from the options panel or by a
        // drag shows without any notice being sent.
        UI_ThresholdCaption(k->threshold, host_values.bucket_threshold);
        UI_FillOpacityCaption(k->fill);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreateBucketLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    auto *k = (bucket_kind_t *)UI_CreateLabelKind(label, BucketKindProc, sizeof(bucket_kind_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_bucket.png"));
    // Three pairs of numbers. Static, so the pointer handed to the slider stays valid after the
    // label is built.
    static const float curve[3 * 2] = {0.0f, 0.0f, 0.2f, 0.1f, 1.0f, 1.0f};
    k->threshold = UI_AddSliderSegment(label, &host_values.bucket_threshold, 0.0f, 1.0f, curve, 3);
    UI_AddPanelSegment(label, Standard(), "cvl_ribbon_options.png", PANEL_BUCKET_OPTIONS, textLabelOptions);
    ColorSegment(label, textComColor);
    k->fill = UI_AddFillOpacitySegment(label, Standard());
    // Neither the threshold nor the fill segment was given a caption above; this first think
    // writes both.
    WG_Send(label->notify, MSG_THINK, 0, 0, nullptr);
    return label;
}

ribbon_label_t *UI_CreatePickerLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_picker.png"));
    // Built at each call, not once: the entries read the text variables of
    // the language in force.
    const combo_entry_t styles[] = {{0, textPickerStyleCursor},
                                    {1, textPickerStyleRing},
                                    {2, textPickerStyleBalloon},
                                    {3, textPickerStyleMagnifier}};
    // Bound to the setting itself, as -1 selects no option. With the combo doing its own reading,
    // the label needs no kind widget.
    ComboSegment(label, 2 * Standard(), 6, 11, -1, &host_values.picker_style_v2, styles, 4, textComStyle, 0);
    UI_AddPanelSegment(label, Standard(), "cvl_ribbon_options.png", PANEL_PICKER_OPTIONS, textLabelOptions);
    ColorSegment(label, textComColor);
    return label;
}

ribbon_label_t *UI_CreateBackgroundLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_picker.png"));
    label_segment_t *s = UI_AddTextSegment(label, Standard());
    UI_SetLabelCaption(s, textComInstruction);
    UI_SetLabelValueText(s, u"%s", textComPleasePickABackgroundColor);
    // Sized to the text alone, with no lower limit such as UI_AddInstructionSegment takes.
    s->width = UI_LabelSegmentTextWidth(s) + UI_Scale(20);
    WG_Send(label->widget, MSG_THINK, 0, 0, nullptr);
    return label;
}

struct gradient_kind_t {
    label_segment_t *color, *color2, *fill;
};

// Behavior 0 shows one colour, 1 shows both and 2 shows none. The combo offers 0 and 2 only, yet 1
// is handled for when the option holds it.
static void GradientColours(gradient_kind_t *k, int animate) {
    int32_t behavior = com.options.gradient_behavior;
    UI_ShowLabelSegment(k->color, animate, behavior == 0 || behavior == 1);
    UI_ShowLabelSegment(k->color2, animate, behavior == 1);
}

static int32_t GradientKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *k = (gradient_kind_t *)WG_GetData(widget);
    if (k && message == MSG_THINK) {
        GradientColours(k, 1);
        UI_FillOpacityCaption(k->fill);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreateGradientLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    auto *k = (gradient_kind_t *)UI_CreateLabelKind(label, GradientKindProc, sizeof(gradient_kind_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_gradient.png"));
    const combo_entry_t shapes[] = {{0, textGradientLinear}, {1, textGradientRadial}};
    ComboSegment(label, UI_Scale(90), 0, 0, COM_OPTION_GRADIENT_SHAPE, nullptr, shapes, 2, textComMode, 0);
    // An empty segment that keeps the two combos apart.
    UI_AddLabelSegment(label, UI_Scale(21));
    const combo_entry_t behaviors[] = {{0, textGradientColorToTransparent}, {2, textGradientEraser}};
    // Width 0 with the text width added makes the segment exactly as wide as the combo asks.
    ComboSegment(label, 0, 0, 0, COM_OPTION_GRADIENT_BEHAVIOR, nullptr, behaviors, 2, textComBehavior, 1);
    k->color = ColorSegment(label, textComColor);
    char16_t second[CAPTION_SIZE];
    // Builds the second caption from the translated word, giving "Color 2" with the default text.
    MT_SnPrintfWide(second, CAPTION_SIZE, u"%s 2", textComColor);
    k->color2 = ColorSegment(label, second);
    k->fill = UI_AddFillOpacitySegment(label, UI_Scale(60));
    // Called directly instead of through a think, because the think handler animates and the
    // colours should be in their right state from the start.
    GradientColours(k, 0);
    UI_FillOpacityCaption(k->fill);
    return label;
}

ribbon_label_t *UI_CreateRulerLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    // Needs no handler of its own: the combo reads the ruler option and the checkbox the snap
    // setting.
    UI_CreateLabelKind(label, WG_DefaultProc, sizeof(int32_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_ribbon_stroke_ruler.png"));
    const combo_entry_t modes[] = {{0, textLineRuler}, {1, textLineEllipse}};
    ComboSegment(label, 2 * Standard(), 6, 11, COM_OPTION_RULER_KIND, nullptr, modes, 2, textComMode, 0);
    UI_AddBoundCheckbox(label, &host_values.snap_ruler, textComSnap);
    return label;
}

// ---- the kind table ------------------------------------------------------------------------------

const ribbon_label_kind_t ui_ribbon_label_kinds[] = {
    {TOOL_NOP, UI_CreateEmptyRibbonLabel},       {TOOL_PAINT, UI_CreatePaintLabel},
    {TOOL_ERASER, UI_CreateEraserLabel},         {TOOL_SMUDGE, UI_CreateSmudgeLabel},
    {TOOL_BUCKET, UI_CreateBucketLabel},         {TOOL_PICKER, UI_CreatePickerLabel},
    {TOOL_RULER, UI_CreateRulerLabel},
    {TOOL_MOVE, UI_CreateMoveLabel},             {TOOL_MAGIC, UI_CreateMagicLabel},
    {TOOL_LASSO, UI_CreateLassoLabel},           {TOOL_RECTANGLE, UI_CreateRectangleLabel},
    {TOOL_GRADIENT, UI_CreateGradientLabel},     {TOOL_ZOOM, UI_CreateZoomToolLabel},
    {TOOL_ROTATE, UI_CreateRotateLabel},         {TOOL_HAND, UI_CreateHandLabel},
    {TOOL_BACKGROUND, UI_CreateBackgroundLabel}, {TOOL_SLICE, UI_CreateSliceLabel},
    {TOOL_EXPOSE, UI_CreateExposeLabel},         {TOOL_PIXEL, UI_CreatePixelLabel},
    {TOOL_EXPORT, UI_CreateExportLabel},         {TOOL_CROP, UI_CreateCropLabel},
    {TOOL_RESIZE, UI_CreateResizeLabel},         {TOOL_TRANSFORM, UI_CreateTransformLabel},
    {TOOL_ADJUST_VALUE, UI_CreateAdjustLabel},   {TOOL_ADJUST_COLOR_BALANCE, UI_CreateAdjustLabel},
    {TOOL_ADJUST_HUE_SATURATION, UI_CreateAdjustLabel}, {TOOL_COLORIZE, UI_CreateAdjustLabel},
    {TOOL_ALPHA, UI_CreateAdjustLabel},
    {0, nullptr},
};

ribbon_label_creator_t UI_FindRibbonLabelKind(int32_t tool) {
    // The null creator ends the table, not the tool number, so a row for a tool numbered 0 would
    // still be found.
    for (const ribbon_label_kind_t *row = ui_ribbon_label_kinds; row->creator; row++) {
        if (row->tool == tool) {
            return row->creator;
        }
    }
    // Unknown tools fall back to row 0, so the TOOL_NOP row must stay first. The result is never
    // null, and callers can use it untested.
    return ui_ribbon_label_kinds[0].creator;
}

// ---- the quick label -------------------------------------------------------------------------------

struct quick_kind_t {
    // One spacer on each side of the layers button; together the three fill one standard width.
    label_segment_t *spacer[2];
    label_segment_t *layers, *redo, *undo, *zoom, *select, *update;
    // Set once and kept: dismissing the hint hides the segment but does not clear this.
    int32_t update_available;
};

// Wider when toolbar and ribbon are both mirrored or both not, narrower when just one is.
static int32_t FirstSpacer(void) {
    return UI_Scale(host_values.flip_toolbar == host_values.flip_ribbon ? 13 : 7);
}

// Sends the think only on a real change; QuickThink calls this twice each time, and an unchanged
// label should not be laid out again.
static void SetWidth(label_segment_t *s, int32_t width) {
    if (s->width != width) {
        s->width = width;
        WG_Send(s->label->widget, MSG_THINK, 0, 0, nullptr);
    }
}

static void QuickThink(quick_kind_t *k, int32_t ms) {
    // The list is asked now and then, not every frame; once a newer build
    // is found the hint stays for the label's life.
    if (!k->update_available && win_frame_count % 240 == 0) {
        k->update_available = DT_IsUpdateAvailable();
    }
    // The && makes this exactly 0 or 1, which the comparison with `visible` below relies on.
    int show_update = k->update_available && !ui.update_hint_dismissed;
    if (k->update->visible != show_update) {
        // Elapsed time 0 marks the think sent while the label is being built, and the hint then
        // appears without animation.
        UI_ShowLabelSegment(k->update, ms != 0, show_update);
    }
    // While the canvas view holds the pointer, Undo and Redo keep the state they had; they are
    // brought up to date at the first think after the capture ends.
    int stroke = ui.view && ui.view->widget && wg.pointer_capture == ui.view->widget;
    if (!stroke) {
        UI_EnableLabelSegment(k->undo, Com_IsActionAvailable(ACTION_HISTORY_UNDO));
        UI_EnableLabelSegment(k->redo, Com_IsActionAvailable(ACTION_HISTORY_REDO));
    }
    // Only the enabled tint is theirs: a step that cannot be taken keeps the
    // icon's own disabled grey, so Undo and Redo look unavailable then.
    label_segment_t *history[2] = {k->undo, k->redo};
    for (label_segment_t *s : history) {
        // The segment's current icon, which may be a different object after a change of icon, so
        // the tint is set again at each think.
        i_icon_t *icon = s->icon[s->icon_index];
        if (icon) {
            UI_Hex(icon->tint, 0xCCCCCC);
        }
    }
    UI_SetLabelCaption(k->zoom, Com_FormatZoomPercent(com.camera.zoom, u"%"));
    snapshot_t *s = sv_current_snapshot;
    // Stays all zero without a selection, which the test below treats like an empty one.
    int32_t box[4] = {0, 0, 0, 0};
    if (s && s->selection) {
        SH_GetLevelBounds(s->selection, 2, box);
    }
    // Both sides must be larger than zero. Bounds of 10, 20, 110, 70 give the caption 100x50;
    // anything empty goes back to the plain word.
    if (box[2] > box[0] && box[3] > box[1]) {
        char16_t text[CAPTION_SIZE];
        MT_SnPrintfWide(text, CAPTION_SIZE, u"%ix%i", box[2] - box[0], box[3] - box[1]);
        UI_SetLabelCaption(k->select, text);
    } else {
        UI_SetLabelCaption(k->select, textComSelect);
    }
    // The mirror settings can change while the label lives. Both spacers move together: if the
    // first grows from 7 to 13 units, the second shrinks by 6, and what follows stays in place.
    SetWidth(k->spacer[0], FirstSpacer());
    SetWidth(k->spacer[1], Standard() - FirstSpacer() - UI_Scale(QUICK_LAYERS_WIDTH));
}

// Commands arrive in the handler's message argument, so these numbers must stay clear of the MSG_
// values.
enum { QUICK_CMD_UNDO = 1001, QUICK_CMD_REDO = 1002, QUICK_CMD_CLOSE = 1003 };

static int32_t QuickLabelProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *k = (quick_kind_t *)WG_GetData(widget);
    if (k) {
        switch (message) {
        case MSG_THINK:
            QuickThink(k, a);
            break;
        case QUICK_CMD_UNDO:
            // Transient panels are closed before the document changes. Each command returns here
            // and is not passed on to the default handler.
            UI_CloseTransientPanels();
            SV_Undo();
            return 0;
        case QUICK_CMD_REDO:
            UI_CloseTransientPanels();
            SV_Redo();
            return 0;
        case QUICK_CMD_CLOSE:
            UI_CloseTransientPanels();
            return 0;
        }
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

int32_t UI_QuickLabelProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    return QuickLabelProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreateRibbonQuickLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 1);
    auto *k = (quick_kind_t *)UI_CreateLabelKind(label, UI_QuickLabelProc, sizeof(quick_kind_t));
    k->spacer[0] = UI_AddLabelSegment(label, FirstSpacer());
    // The fixed-width flag goes on both spacers and the layers button, the group whose widths are
    // computed to add up to one standard segment.
    k->spacer[0]->flags |= SEGF_FIXED_WIDTH;
    k->layers = UI_AddPanelSegment(label, UI_Scale(QUICK_LAYERS_WIDTH), "cvl_ribbon_layer.png", PANEL_LAYER, textComLayers);
    k->layers->flags |= SEGF_FIXED_WIDTH;
    // The remainder of the group: if the standard width were 72 at scale 1, it would be 72 - 13 -
    // 36 = 23, or 29 with the narrow first spacer.
    k->spacer[1] = UI_AddLabelSegment(label, Standard() - FirstSpacer() - UI_Scale(QUICK_LAYERS_WIDTH));
    k->spacer[1]->flags |= SEGF_FIXED_WIDTH;
    UI_AddPanelSegment(label, Standard(), "cvl_ribbon_view.png", PANEL_VIEW, textMenuView);
    k->select = UI_AddMarqueeSegment(label);
    k->select->panel_id = PANEL_SELECT;
    UI_SetLabelCaption(k->select, textComSelect);
    k->redo = UI_AddButtonSegment(label, "cvl_ribbon_redo.png", QUICK_CMD_REDO, textComRedo);
    k->undo = UI_AddButtonSegment(label, "cvl_ribbon_undo.png", QUICK_CMD_UNDO, textComUndo);
    if (host_values.flip_ribbon) {
        // Redo is added first; in a mirrored ribbon Undo is moved ahead of it, the same treatment
        // SizeAndOpacity gives its pair.
        MoveBefore(k->undo, k->redo);
    }
    // The caption is a starting value that the first think replaces with the camera's zoom.
    k->zoom = UI_AddPanelSegment(label, Standard(), "cvl_ribbon_zoom.png", PANEL_ZOOM, u"100%");
    k->update = UI_AddPanelSegment(label, Standard(), "cvl_ribbon_update.png", PANEL_UPDATE, textComUpdate);
    UI_AddLabelSegment(label, Standard() / 2);
    // Runs QuickThink with 0 ms once the pointers it uses are set, so captions, enabled states and
    // the update hint are right from the start.
    WG_Send(label->notify, MSG_THINK, 0, 0, nullptr);
    return label;
}
