// Ribbon labels: a label is a row of segments under the menu bar, each a
// small cell with a content row (icon, value text, swatch, gauge, field,
// combo, checkbox, brush sliders or marquee picture) and a caption under it.
// Segments slide in and out, squeeze when the ribbon is narrow, cross-slide
// their icons, change values while dragged and hang panels under themselves.
// Everything here runs on the main thread inside the toolkit's passes.
#pragma once

#include <stdint.h>

#include "corvella/widgets/wg_public.h"

struct brush_t;
struct r_image_t;
struct i_field_t;
struct i_combo_t;
struct i_checkbox_t;
struct panel_t;

enum : uint32_t {
    SEGF_DRAG_ZOOM = 0x1,
    SEGF_DRAG_SIZE = 0x2,
    SEGF_DRAG_FLOW = 0x4,
    SEGF_DRAG_ANGLE = 0x8,
    SEGF_DRAG_OPACITY = 0x10,
    SEGF_DRAG_FILL_OPACITY = 0x20,
    SEGF_DRAG_SMUDGE = 0x40,
    SEGF_DRAG_LIGHTNESS = 0x80,
    SEGF_TRYOUT = 0x100,
    SEGF_NO_PRESS_OFFSET = 0x200,
    SEGF_FIXED_WIDTH = 0x400,
    SEGF_PANEL_ON_SECONDARY = 0x800,
    SEGF_COMMAND_ON_PRESS = 0x1000,
};
#define SEGF_DRAG_ANY 0xFFu

enum {
    ICON_TRANSITION_NONE = 0,
    ICON_TRANSITION_FROM_LEFT = 1,
    ICON_TRANSITION_FROM_RIGHT = 2,
    ICON_TRANSITION_FROM_ABOVE = 3,
    ICON_TRANSITION_FROM_BELOW = 4,
};

// Sizes at 100 % interface scale.
#define UI_SEGMENT_CONTENT_TOP 7
#define UI_SEGMENT_CONTENT_HEIGHT 24
#define UI_SEGMENT_CAPTION_GAP 6
#define UI_SEGMENT_WIDTH 64
#define UI_SEGMENT_WIDTH_WIDE 68  // German and Japanese
#define UI_TOOL_SEGMENT_WIDTH 50
#define UI_FIELD_SEGMENT_WIDTH 78
#define UI_SEGMENT_EDGE_FADE 5
#define UI_SEGMENT_CAPTION_SIZE 130
#define UI_DRAG_UNIT 10
#define UI_PULL_DOWN_ZONE 34
#define UI_TRYOUT_PAD_WIDTH 228
#define UI_TRYOUT_PAD_HEIGHT 96
#define UI_TRYOUT_BALLOON_ID 8
#define UI_RESIZE_CURSOR 5  // the west-east arrow

struct label_segment_t;

struct ribbon_label_t {
    widget_t *widget;
    widget_t *notify;  // the label kind's hidden widget, or null
    label_segment_t *first, *last;  // the segment list's sentinel links
    int32_t flipped;
    int32_t shrink;
    // 1 while a caption of the strip the label shares cannot be drawn at
    // full size in its room: then every caption of the strip is drawn
    // smaller, so that neighbours never stand in two sizes. Written by the
    // squeeze.
    int32_t small_captions;
};

struct i_icon_t;
struct i_text_t;

struct label_segment_t {
    label_segment_t *next, *prev;
    ribbon_label_t *label;
    widget_t *command_target;
    widget_t *holder;
    widget_t *widget;
    widget_t *content;
    i_icon_t *icon[2];
    i_field_t *field;
    i_combo_t *combo;
    // The combo's margins in the segment (left, right) while the segment
    // has room for them beside its face; a squeezed segment narrows them
    // before the face.
    int32_t combo_margin[2];
    i_text_t *value_text;
    int32_t had_focus;
    int32_t icon_flags;
    int32_t icon_offset;
    int32_t icon_index;
    int32_t icon_transition;
    float icon_progress;
    int32_t width;
    float show_rate;
    float shown;
    int32_t enabled;
    int32_t visible;
    int32_t command;
    int32_t panel_flags;
    int32_t panel_id;
    int32_t caption_top;
    int32_t press_x, press_y;
    uint32_t flags;
    float saved_size_min, saved_size_max, saved_size_position;
    float saved_opacity, saved_fill_opacity, saved_smudge, saved_lightness;
    float saved_angle, saved_flow, saved_zoom;
    char16_t caption[UI_SEGMENT_CAPTION_SIZE];
    // The width the content draws at whatever the segment's width (a
    // gauge's picture, the swatch); 0 for content that follows the segment.
    int32_t content_width;
    // The least width the last squeeze left the segment: what its content,
    // value text and (while the strip has room for them) caption need, so
    // that neighbours never draw into each other.
    int32_t floor;
    // 1 while the strip is too narrow even for every floor: the segment gives
    // way whole (no width, not drawn, not pressed) rather than draw over its
    // neighbour. Written by the squeeze each frame; `visible` stays the
    // label kind's.
    int32_t dropped;
};

// ---- labels and segments ---------------------------------------------------------------

ribbon_label_t *UI_CreateRibbonLabel(widget_t *parent, int32_t flip);
label_segment_t *UI_AddLabelSegment(ribbon_label_t *label, int32_t width);
void UI_SetLabelIcon(label_segment_t *segment, int32_t transition, r_image_t *image);
void UI_SetLabelValueText(label_segment_t *segment, const char16_t *format, ...);
void UI_SetLabelCaption(label_segment_t *segment, const char16_t *text);
void UI_EnableLabelSegment(label_segment_t *segment, int32_t enable);
void UI_ShowLabelSegment(label_segment_t *segment, int32_t animate, int32_t show);
int32_t UI_LabelSegmentWidth(const label_segment_t *segment);
int32_t UI_LabelSegmentTextWidth(const label_segment_t *segment);
int32_t UI_IsSegmentPanelOpen(const label_segment_t *segment);
int32_t UI_SetLabelValueIcon(label_segment_t *segment, int32_t line_mode, int32_t previous_line_mode, int32_t animate);
void UI_FormatSizeLabel(label_segment_t *segment, const brush_t *brush);
void UI_FormatPercentLabel(label_segment_t *segment, const brush_t *brush);
// Squeezes labels that share a strip `width` pixels wide: when their
// visible segments need more, every visible segment without
// SEGF_FIXED_WIDTH gives up the same whole number of pixels, except that
// none goes below its floor (what it draws, and its caption while the strip
// has room for every caption) or below nothing; the others give up more
// instead, so that the segments fit the strip whenever their floors do.
// When even the floors do not fit, whole segments give way from the seam
// between the labels, the last label's first (the quick label, whose every
// function the menus also offer), until the rest fit.
// Where a caption then does not fit its room at full size, every caption of
// the labels is drawn smaller.
// Writes the labels' `shrink` and `small_captions` and the segments' `floor`
// and `dropped`, and returns the shrink.
int32_t UI_SqueezeLabels(ribbon_label_t *const *labels, int32_t count, int32_t width);
// Places a label's segments, and what sits inside them, at their squeezed
// widths as they stand, moving no slide on: what a think would place, for
// a strip whose width changed where no think runs.
void UI_PlaceLabelSegments(ribbon_label_t *label);
// The room a segment keeps beside what it draws, so that neighbours' texts
// and pictures stand apart (unscaled).
#define UI_SEGMENT_GAP 6
// A field segment's margin on each side of its field (unscaled).
#define UI_SEGMENT_FIELD_MARGIN 8
// The standard segment width of the interface language (unscaled).
int32_t UI_StandardSegmentWidth(void);
// The ribbon label of a label or segment widget's private data.
ribbon_label_t *UI_GetRibbonLabel(widget_t *label_widget);
label_segment_t *UI_GetLabelSegment(widget_t *segment_widget);

int32_t UI_RibbonLabelProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_LabelHolderProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_LabelSegmentProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- segment kinds ---------------------------------------------------------------------------

label_segment_t *UI_AddTextSegment(ribbon_label_t *label, int32_t width);
label_segment_t *UI_AddToolIconSegment(ribbon_label_t *label, r_image_t *image);
label_segment_t *UI_AddColorSegment(ribbon_label_t *label, int32_t width);
label_segment_t *UI_AddGaugeSegment(ribbon_label_t *label, int32_t width, void **source, int32_t offset, float min,
                                    float max, const float *curve, int32_t curve_count);
label_segment_t *UI_AddFieldSegment(ribbon_label_t *label, i_field_t **out_field);
// The margins (in pixels) of a combo segment's combo where the segment has
// room for them.
void UI_SetComboMargins(label_segment_t *segment, int32_t left, int32_t right);
label_segment_t *UI_AddComboSegment(ribbon_label_t *label, int32_t width, i_combo_t **out_combo);
label_segment_t *UI_AddCheckboxSegment(ribbon_label_t *label, int32_t width, i_checkbox_t **out_checkbox);
label_segment_t *UI_AddBrushSlidersSegment(ribbon_label_t *label, int32_t slot);
label_segment_t *UI_AddMarqueeSegment(ribbon_label_t *label);

// Content records of the kinds that paint themselves.
struct gauge_t {
    label_segment_t *segment;
    int32_t frames;
    int32_t offset;
    void **source;
    float min, max;
    const float *curve;  // position/value pairs
    int32_t curve_count;
    float target;
    float shown;
};

struct brush_sliders_t {
    r_image_t *image;
    int32_t width, height;
    int32_t frames;
    int32_t slot;  // BRUSH_SLOT_
    float target[3];
    float shown[3];
};

struct marquee_t {
    r_image_t *image;
    int32_t elapsed;
    int32_t phase;
};

#define UI_MARQUEE_NO_PHASE 0x107A3FFF

int32_t UI_ColorSwatchProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_GaugeProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_BrushSlidersProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_MarqueeProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// The brush-sliders picture for the handle positions (size, opacity, flow,
// each 0..1) at an interface level, from the tracks and handle pictures of
// that level, into `out` (RGBA of the tracks picture's size). 0 for an
// impossible level or a missing picture.
struct r_pixels_t;
int32_t UI_BuildBrushSlidersPicture(int32_t level, const float shown[3], const r_pixels_t *tracks,
                                    const r_pixels_t *handle, uint8_t *out);
// The marquee picture's size at an interface level (0 for an impossible
// level), and the picture of a dash phase into `out` (RGBA of that size).
int32_t UI_MarqueePictureSize(int32_t level, int32_t *width, int32_t *height);
int32_t UI_BuildMarqueePicture(int32_t level, int32_t phase, uint8_t *out);


// ---- interaction ------------------------------------------------------------------------------

panel_t *UI_TogglePanelUnder(label_segment_t *segment);
// The panel a pull-down from a segment opened (or took over), while it is
// open and not closing; null otherwise. Escape closes it like a panel that
// still hangs under its segment.
panel_t *UI_PulledDownPanel(void);
void UI_ForgetPulledDownPanel(void);
void UI_SendSegmentCommand(label_segment_t *segment);
int32_t UI_PointInTopBar(widget_t *widget, int32_t x, int32_t y, int32_t extra);
// The segment's think part that follows the pointer and the focus.
void UI_SegmentInteractionThink(label_segment_t *segment);
// The segment's answer to pointer and button messages; 1 when consumed.
int32_t UI_SegmentInput(label_segment_t *segment, int32_t message, int32_t a, int32_t b, void *p);

// ---- label kinds, the quick label and the ribbon ---------------------------------------------

typedef ribbon_label_t *(*ribbon_label_creator_t)(widget_t *slot);
struct ribbon_label_kind_t {
    int64_t tool;
    ribbon_label_creator_t creator;
};
// From tool id to label; ended by a row without creator. The first row
// serves every tool without a row of its own.
extern const ribbon_label_kind_t ui_ribbon_label_kinds[];
ribbon_label_creator_t UI_FindRibbonLabelKind(int32_t tool);

ribbon_label_t *UI_CreateEmptyRibbonLabel(widget_t *parent);
ribbon_label_t *UI_CreateAdjustLabel(widget_t *parent);
ribbon_label_t *UI_CreatePaintLabel(widget_t *parent);
ribbon_label_t *UI_CreateEraserLabel(widget_t *parent);
ribbon_label_t *UI_CreateSmudgeLabel(widget_t *parent);
ribbon_label_t *UI_CreatePixelLabel(widget_t *parent);
ribbon_label_t *UI_CreateBucketLabel(widget_t *parent);
ribbon_label_t *UI_CreatePickerLabel(widget_t *parent);
ribbon_label_t *UI_CreateBackgroundLabel(widget_t *parent);
ribbon_label_t *UI_CreateGradientLabel(widget_t *parent);
ribbon_label_t *UI_CreateRulerLabel(widget_t *parent);
ribbon_label_t *UI_CreateRibbonQuickLabel(widget_t *parent);
int32_t UI_QuickLabelProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

struct ribbon_t {
    int32_t tool;
    int32_t slot;
    int32_t transition;  // 0 none, 3 from above, 4 from below
    float progress;
    // The label came in outside the ribbon's think: its slide starts at the
    // next one.
    int32_t slide_waits;
    ribbon_label_t *label[2];
    widget_t *holder[2];
    ribbon_label_t *quick;
};

widget_t *UI_CreateRibbon(widget_t *parent);
void UI_SetRibbonLabel(ribbon_t *ribbon, int32_t tool, int32_t animate);
int32_t UI_RibbonProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_GetRibbonLabelHeight(void);
// The height of a label segment's content row, at the interface scale.
int32_t UI_GetRibbonRowHeight(void);
// The ribbon's record, or null before it exists.
ribbon_t *UI_GetRibbon(void);
// The label of the selected tool and the quick label made anew (the side
// of "flip_ribbon" changed).
void UI_RebuildRibbon(void);

