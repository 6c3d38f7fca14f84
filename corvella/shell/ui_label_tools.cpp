// The ribbon labels of the tools that select, move, navigate and reshape the
// document. Number fields show the live value only while they do not hold
// the keyboard focus, so a refresh never overwrites what the user types.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "brush/sh_main.h"
#include "corvella/app/com_public.h"
#include "corvella/app/com_shell.h"
#include "corvella/shell/ui_panel.h"
#include "corvella/render/r_public.h"
#include "corvella/shell/ui_label_local.h"
#include "corvella/shell/ui_local.h"
#include "server/sv_public.h"
#include "server/sv_unit.h"
#include "utilities/command.h"
#include "utilities/math.h"
#include "utilities/stringz.h"
#include "utilities/mt_sprintf.h"

extern const char16_t *textKeyCtrl;
extern const char16_t *textKeyAlt;

const char16_t *textSnapshotCanvasUnit = u"Canvas unit";
const char16_t *textMoveMovePixels = u"Move pixels";
const char16_t *textMoveDuplicatePixels = u"Duplicate pixels";
const char16_t *textMoveOnlySelection = u"Only selection";
const char16_t *textComLeft = u"Left";
const char16_t *textComRight = u"Right";
const char16_t *textComDown = u"Down";
const char16_t *textComUp = u"Up";
const char16_t *textComNew = u"New";
const char16_t *textComAdd = u"Add";
const char16_t *textComSub = u"Sub";
const char16_t *textComCSG = u"CSG";
const char16_t *textComNormal = u"Normal";
const char16_t *textComPolygon = u"Polygon";
const char16_t *textComRectangle = u"Rectangle";
const char16_t *textComEllipse = u"Ellipse";
const char16_t *textComCenter = u"Center";
const char16_t *textComCircle = u"Circle";
const char16_t *textComSquare = u"Square";
const char16_t *textComAngle = u"Angle";
const char16_t *textComReset = u"Reset";
const char16_t *textComX = u"X";
const char16_t *textComY = u"Y";
const char16_t *textComPleaseSelectARegionToZoomIn = u"Please select a region to zoom in";
const char16_t *textComTargetZoom = u"Target zoom";
const char16_t *textComPleaseSelectARegionToExport = u"Please select a region to export";
extern const char16_t *textComSelection;
const char16_t *textComPrevious = u"Previous";
const char16_t *textComEverything = u"Everything";
extern const char16_t *textComCancel;
const char16_t *textComDone = u"Done";
const char16_t *textComPleaseChooseARegionToCrop = u"Please choose a region to crop";
const char16_t *textTransformFlip = u"Flip X";
const char16_t *textTransformFlop = u"Flip Y";
const char16_t *textTransformProp = u"Prop.";
extern const char16_t *textErrorCantEditLockedLayer;

#define NUMBER_FIELD_FLAGS (FIELD_NUMBER | FIELD_SPIN_BUTTONS | FIELD_SPIN_INT)
// Counts characters, not bytes: the same number sizes the wide caption buffers and the narrow ones
// that typed text is converted into.
#define CAPTION_SIZE 64

// May be null when there is no current document, so each use in these labels tests it before
// reading a field.
static snapshot_t *Snapshot(void) { return sv_current_snapshot; }

// The && turns the pointer into 0 or 1 and guards against a missing snapshot.
static int HasSelection(void) { return Snapshot() && Snapshot()->selection; }

// ---- move ---------------------------------------------------------------------------------------

static int32_t MoveKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    // Indexed by message minus MOVE_CMD_LEFT, so the rows must keep the order of the MOVE_CMD_
    // values: left, right, down, up. MOVE_CMD_DOWN gives index 1003 - 1001 = 2, the step {0, 1},
    // because y grows downwards.
    static const int32_t nudges[4][2] = {{-1, 0}, {1, 0}, {0, 1}, {0, -1}};
    // Mode 2 moves only the selection. Once the selection is gone the label drops back to mode 0,
    // then still passes the think on to the default handler.
    if (message == MSG_THINK && com.options.move_mode == 2 && !HasSelection()) {
        Com_SetMoveMode(0);
    } else if (message >= MOVE_CMD_LEFT && message <= MOVE_CMD_UP) {
        // A layer with locked pixels refuses the nudge with a notice. The message still counts as
        // handled, so the default handler never sees it.
        if (SV_GetSelectedLayerFlags() & LAYER_PIXEL_LOCK) {
            Shell_ShowNotice(textErrorCantEditLockedLayer, nullptr, 10000, 1);
            return 0;
        }
        int32_t mode = com.options.move_mode;
        SV_MoveNudge(nudges[message - MOVE_CMD_LEFT][0], nudges[message - MOVE_CMD_LEFT][1],
                     mode == 1   ? 4
                     : mode == 2 ? 6
                                 : 0);
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreateMoveLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    // This kind keeps no state: MoveKindProc never reads its record and takes everything from the
    // core's options.
    UI_CreateLabelKind(label, MoveKindProc, sizeof(int32_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_move.png"));
    i_combo_t *combo = nullptr;
    label_segment_t *mode = UI_AddComboSegment(label, 0, &combo);
    // The combo reads and writes the option through the core's accessor, so the label needs no
    // message of its own when the mode changes.
    combo->access = *Com_OptionAccessor(COM_OPTION_MOVE_MODE);
    char16_t both[CAPTION_SIZE];
    MT_SnPrintfWide(both, CAPTION_SIZE, u"%s+%s", textKeyCtrl, textKeyAlt);
    // The ids 0, 1 and 2 are the values of com.options.move_mode that MoveKindProc tests, so they
    // must change together. The last argument is the shortcut text shown with the entry.
    I_ComboAdd(combo, 0, textMoveMovePixels, textMoveMovePixels, nullptr);
    I_ComboAdd(combo, 1, textMoveDuplicatePixels, textMoveDuplicatePixels, textKeyAlt);
    I_ComboAdd(combo, 2, textMoveOnlySelection, textMoveOnlySelection, both);
    // Has to follow the last I_ComboAdd, since the width is taken from the widest entry.
    UI_FitComboSegment(mode, combo, 6, 11);
    UI_SetLabelCaption(mode, textComMode);
    UI_AddButtonSegment(label, "cvl_ribbon_left.png", MOVE_CMD_LEFT, textComLeft);
    UI_AddButtonSegment(label, "cvl_ribbon_right.png", MOVE_CMD_RIGHT, textComRight);
    UI_AddButtonSegment(label, "cvl_ribbon_down.png", MOVE_CMD_DOWN, textComDown);
    UI_AddButtonSegment(label, "cvl_ribbon_up.png", MOVE_CMD_UP, textComUp);
    return label;
}

// ---- magic wand, lasso, rectangle -----------------------------------------------------------------

static label_segment_t *CsgSegment(ribbon_label_t *label, int32_t option) {
    // The index of each text becomes its entry id and so the value of the combine option. The
    // order new, add, sub is therefore part of the option's meaning, shared by the wand, lasso and
    // rectangle labels.
    const char16_t *texts[3] = {textComNew, textComAdd, textComSub};
    i_combo_t *combo = nullptr;
    label_segment_t *s = UI_AddComboSegment(label, 0, &combo);
    combo->access = *Com_OptionAccessor(option);
    for (int32_t i = 0; i < 3; i++) {
        I_ComboAdd(combo, i, texts[i], texts[i], nullptr);
    }
    UI_FitComboSegment(s, combo, 10, 10);
    UI_SetLabelCaption(s, textComCSG);
    return s;
}

// Lives in the data of the label's hidden kind widget. UI_CreateLabelKind hands it out zeroed, and
// the create function fills it in before the first think is sent.
struct magic_kind_t {
    label_segment_t *threshold;
};

// The slider is bound to the same float that is read here, so the caption follows both a drag and
// a change made elsewhere. A widget without a record goes straight to the default handler.
static int32_t MagicKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *k = (magic_kind_t *)WG_GetData(widget);
    if (k && message == MSG_THINK) {
        UI_ThresholdCaption(k->threshold, host_values.magic_threshold);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreateMagicLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    auto *k = (magic_kind_t *)UI_CreateLabelKind(label, MagicKindProc, sizeof(magic_kind_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_magic.png"));
    // Three pairs, matching the count 3 passed below. The second numbers run between the slider's
    // limits, 0.0 and 0.99. The middle pair bends the curve: the first 0.2 rises by just 0.1, the
    // remaining 0.8 by 0.89.
    static const float curve[3 * 2] = {0.0f, 0.0f, 0.2f, 0.1f, 1.0f, 0.99f};
    k->threshold = UI_AddSliderSegment(label, &host_values.magic_threshold, 0.0f, 0.99f, curve, 3);
    CsgSegment(label, COM_OPTION_WAND_COMBINE);
    UI_AddPanelSegment(label, UI_Scale(UI_StandardSegmentWidth()), "cvl_ribbon_options.png", PANEL_MAGIC_OPTIONS,
                       UI_OptionsCaption());
    // Sets the caption before the label is returned instead of waiting for the next think.
    // k->threshold must already be assigned, because the handler uses it without a test.
    WG_Send(label->notify, MSG_THINK, 0, 0, nullptr);
    return label;
}

// Shared by the lasso and rectangle labels. The lasso never sets square, which stays null from the
// zeroed record and tells SelectionFill to leave that caption out.
struct selection_kind_t {
    label_segment_t *color, *fill, *square;
};

// Brings the colour and fill segments in line with the auto fill setting. It runs on each think
// with animation and once at creation without it. color and fill must be set, while square may be
// null.
static void SelectionFill(selection_kind_t *k, int animate) {
    // Reduced to 0 or 1 so it can be compared with a segment's visible flag. The comparisons below
    // then call UI_ShowLabelSegment on a change only, not on each think.
    int on = host_values.auto_fill_selection != 0;
    if (k->color->visible != on) {
        UI_ShowLabelSegment(k->color, animate, on);
    }
    if (k->fill->visible != on) {
        UI_ShowLabelSegment(k->fill, animate, on);
    }
    UI_FillOpacityCaption(k->fill);
    if (k->square) {
        // The checkbox keeps its option and changes just its name: a square is the even-sided
        // rectangle, a circle the even-sided ellipse, which is shape 1 in the mode combo.
        UI_SetLabelCaption(k->square, com.options.rect_shape == 1 ? textComCircle : textComSquare);
    }
}

static int32_t SelectionKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *k = (selection_kind_t *)WG_GetData(widget);
    if (k && message == MSG_THINK) {
        SelectionFill(k, 1);
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// A combo of two modes whose entry ids 0 and 1 are the option's values. Its width is fixed at two
// standard segments, not fitted to the entries as in CsgSegment.
static label_segment_t *ModeCombo(ribbon_label_t *label, int32_t option, const char16_t *zero, const char16_t *one) {
    i_combo_t *combo = nullptr;
    label_segment_t *s = UI_AddComboSegment(label, 2 * UI_Scale(UI_StandardSegmentWidth()), &combo);
    combo->access = *Com_OptionAccessor(option);
    I_ComboAdd(combo, 0, zero, zero, nullptr);
    I_ComboAdd(combo, 1, one, one, nullptr);
    UI_SetComboMargins(s, UI_Scale(10), UI_Scale(10));
    UI_SetLabelCaption(s, textComMode);
    return s;
}

ribbon_label_t *UI_CreateLassoLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    auto *k = (selection_kind_t *)UI_CreateLabelKind(label, SelectionKindProc, sizeof(selection_kind_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_lasso.png"));
    ModeCombo(label, COM_OPTION_LASSO_POLYGON, textComNormal, textComPolygon);
    CsgSegment(label, COM_OPTION_LASSO_COMBINE);
    UI_AddPanelSegment(label, UI_Scale(UI_StandardSegmentWidth()), "cvl_ribbon_options.png", PANEL_LASSO_OPTIONS,
                       UI_OptionsCaption());
    k->color = UI_AddColorPanelSegment(label, UI_Scale(UI_StandardSegmentWidth()));
    k->fill = UI_AddFillOpacitySegment(label, UI_Scale(UI_StandardSegmentWidth()));
    // Called directly and not through MSG_THINK, because the think would animate the segments and
    // a new label should open in its final state. Both segments must exist by now.
    SelectionFill(k, 0);
    return label;
}

ribbon_label_t *UI_CreateRectangleLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    auto *k = (selection_kind_t *)UI_CreateLabelKind(label, SelectionKindProc, sizeof(selection_kind_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_rect.png"));
    ModeCombo(label, COM_OPTION_RECT_SHAPE, textComRectangle, textComEllipse);
    CsgSegment(label, COM_OPTION_RECT_COMBINE);
    // Opens the same options panel as the lasso label.
    UI_AddPanelSegment(label, UI_Scale(UI_StandardSegmentWidth()), "cvl_ribbon_options.png", PANEL_LASSO_OPTIONS,
                       UI_OptionsCaption());
    // Kept in the record so that SelectionFill can rename the box when the shape changes. The box
    // for the centre option keeps its caption and needs no pointer.
    k->square = UI_AddOptionCheckbox(label, UI_Scale(60), COM_OPTION_RECT_SQUARE, textComSquare);
    UI_AddOptionCheckbox(label, UI_Scale(60), COM_OPTION_RECT_CENTER, textComCenter);
    k->color = UI_AddColorPanelSegment(label, UI_Scale(62));
    k->fill = UI_AddFillOpacitySegment(label, UI_Scale(UI_StandardSegmentWidth()));
    SelectionFill(k, 0);
    return label;
}

// ---- zoom, rotate, hand, expose ------------------------------------------------------------------

struct zoom_kind_t {
    label_segment_t *snap;
};

// Shows the snap button only while the target zoom is not a whole number: 2.5 differs from its
// floor 2 and shows it, 3.0 hides it.
static void ZoomSnapShown(zoom_kind_t *k, int animate) {
    // While the pointer is down nothing is shown or hidden, so the ribbon does not shift during a
    // drag that passes through many zoom values. The first think after release catches up.
    if (wg.last_pointer.flags & WG_POINTER_CONTACT) {
        return;
    }
    int fractional = com.target.zoom != floorf(com.target.zoom);
    if (k->snap->visible != fractional) {
        UI_ShowLabelSegment(k->snap, animate, fractional);
    }
}

static int32_t ZoomKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *k = (zoom_kind_t *)WG_GetData(widget);
    if (k && message == MSG_THINK) {
        ZoomSnapShown(k, 1);
    } else if (k && message == ZOOM_TOOL_CMD_SNAP) {
        // Rounds the target to a whole level, so 2.6 becomes 3, then applies the upper limit and
        // last the lower one. If the two limits ever cross, the lower one wins. A limit that is
        // not whole leaves the zoom fractional and the button in view.
        float zoom = (float)Math_Round(com.target.zoom);
        float high = Com_GetMaxZoom();
        zoom = zoom > high ? high : zoom;
        Com_SetTargetZoom(zoom < host_values.zoom_in_limit ? host_values.zoom_in_limit : zoom);
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreateZoomToolLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    auto *k = (zoom_kind_t *)UI_CreateLabelKind(label, ZoomKindProc, sizeof(zoom_kind_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_quest.png"));
    k->snap = UI_AddButtonSegment(label, "cvl_ribbon_reset.png", ZOOM_TOOL_CMD_SNAP, textComSnap);
    k->snap->visible = 1;
    // Repeats the test of ZoomSnapShown without calling it: that function does nothing while the
    // pointer is down, which may well be the case when the label is created.
    if (com.target.zoom == floorf(com.target.zoom)) {
        UI_ShowLabelSegment(k->snap, 0, 0);
    }
    return label;
}

// The record of the rotate label: its angle field, the button that serves as both snap and reset,
// and a flag for an angle that was typed.
struct rotate_kind_t {
    label_segment_t *angle, *button;
    // Set to 1 when an angle is typed and cleared by the think that finds the camera at the
    // target.
    int32_t typed;
};

// Wraps degrees into [0, 360) in 2^20 steps a turn, as the angle drag does.
static float Wrap360(float degrees) {
    // A turn is 1048576 steps, so the mask of the low 20 bits drops whole turns and also wraps
    // negative angles. -90 gives -262144 steps, masked to 786432, which is 270 degrees; 360 gives
    // 1048576, masked to 0.
    int32_t turns = (int32_t)(degrees * 1048576.0f / 360.0f);
    return (float)((uint32_t)turns & 0xFFFFFu) * 360.0f / 1048576.0f;
}

// 100 / 90 rounds to 1 and gives 90. 350 / 90 rounds to 4, and the resulting 360 wraps to 0, so a
// full turn counts as no rotation.
static float NearestQuarter(float r) { return Wrap360((float)Math_Round(r / 90.0f) * 90.0f); }

// The format must take exactly one double, as the value goes through a printf-style call.
static void ShowField(label_segment_t *s, const char16_t *format, double value) {
    if (WG_GetFocus() == s->field->widget) {
        return;
    }
    char16_t text[CAPTION_SIZE];
    MT_SnPrintfWide(text, CAPTION_SIZE, format, value);
    I_FieldSetText(s->field, text);
}

static int32_t RotateKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *k = (rotate_kind_t *)WG_GetData(widget);
    if (!k) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    // The target is where the view is heading; com.camera.rotation is where it is now. The two
    // differ while the view is still turning.
    float r = com.target.rotation;
    // Also true for 0. The exact comparison works because Wrap360 returns quarter turns without
    // rounding error: 90 degrees is exactly 262144 steps.
    int quarter = fmodf(r, 90.0f) == 0.0f;
    switch (message) {
    case MSG_THINK:
        // Normally the field follows the camera as it turns. After a typed angle it shows the
        // target at once, so the number just entered is not replaced by the angles in between.
        ShowField(k->angle, u"%.0f", Wrap360(k->typed ? r : com.camera.rotation));
        if (com.camera.rotation == r) {
            k->typed = 0;
        }
        if (k->button->visible != (r != 0.0f)) {
            UI_ShowLabelSegment(k->button, 1, r != 0.0f);
        }
        // Must agree with what ROTATE_CMD_RESET will do. At 100 the nearest quarter is 90 and the
        // button says Snap; at 10 the nearest quarter is 0 and at 90 the view is already aligned,
        // so both say Reset.
        UI_SetLabelCaption(k->button, !quarter && NearestQuarter(r) != 0.0f ? textComSnap : textComReset);
        break;
    case ROTATE_CMD_TYPED:
        if (p) {
            char narrow[CAPTION_SIZE];
            Str_WideToNarrow(narrow, (const char16_t *)p, CAPTION_SIZE);
            // Text without a number reads as 0 and turns the view upright. A negative angle is
            // wrapped, so -90 becomes 270 and is shown that way.
            Com_SetTargetRotation(Wrap360((float)atof(narrow)));
            k->typed = 1;
        }
        return 0;
    case ROTATE_CMD_RESET:
        // Works in up to two presses: from 100 the first goes to 90, and from there, now a quarter
        // turn, the second goes to 0.
        Com_SetTargetRotation(quarter ? 0.0f : NearestQuarter(r));
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreateRotateLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    auto *k = (rotate_kind_t *)UI_CreateLabelKind(label, RotateKindProc, sizeof(rotate_kind_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_rotate.png"));
    k->angle = UI_AddNumberField(label, textComAngle, -1, 0);
    k->button = UI_AddButtonSegment(label, "cvl_ribbon_reset.png", ROTATE_CMD_RESET, textComReset);
    // Hides the button without animation before the think below, which would animate the change.
    // The think then finds the button already in the right state.
    if (com.target.rotation == 0.0f) {
        UI_ShowLabelSegment(k->button, 0, 0);
    }
    WG_Send(label->notify, MSG_THINK, 0, 0, nullptr);
    return label;
}

struct hand_kind_t {
    label_segment_t *x, *y;
};

// Reads as far as the text is a number and gives 0 for an empty field or one that starts with
// something else, so callers cannot tell a typed 0 from no number.
static float FieldNumber(label_segment_t *s) {
    char narrow[CAPTION_SIZE];
    Str_WideToNarrow(narrow, I_FieldGetText(s->field, 0), CAPTION_SIZE);
    return (float)atof(narrow);
}

static int32_t HandKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *k = (hand_kind_t *)WG_GetData(widget);
    if (k && message == MSG_THINK) {
        ShowField(k->x, u"%.0f", com.target.x);
        ShowField(k->y, u"%.0f", com.target.y);
    } else if (k && message == LABEL_CMD_TYPED) {
        // Return in either field commits both. The handler reads the two fields itself and ignores
        // the text in p, which holds just one of them.
        float xy[2] = {FieldNumber(k->x), FieldNumber(k->y)};
        for (float &v : xy) {
            // Clamped before rounding. The limits are whole numbers, so rounding cannot leave the
            // range: 120000.4 becomes 100000.
            v = v < -100000.0f ? -100000.0f : v > 100000.0f ? 100000.0f : v;
            v = (float)Math_Round(v);
        }
        Com_SetTargetPosition(xy[0], xy[1]);
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreateHandLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    auto *k = (hand_kind_t *)UI_CreateLabelKind(label, HandKindProc, sizeof(hand_kind_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_hand.png"));
    k->x = UI_AddNumberField(label, textComX, 0, 2);
    k->y = UI_AddNumberField(label, textComY, 1, 2);
    WG_Send(label->notify, MSG_THINK, 0, 0, nullptr);
    return label;
}

// The handler uses all three segments without a test, so they must be set before the first think.
struct expose_kind_t {
    label_segment_t *out, *target, *in;
};

static float ExposeLimit(void) {
    int32_t min[2], max[2];
    return (Com_GetCanvasBounds(min, max) || host_values.zoom_out_limit > 2.0f) ? 2.0f : host_values.zoom_out_limit;
}

static int32_t ExposeKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *k = (expose_kind_t *)WG_GetData(widget);
    if (!k) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    float limit = ExposeLimit();
    // A reference, so the assignments below write the host's setting itself and the label keeps no
    // copy.
    float &value = host_values.expose_target_zoom;
    switch (message) {
    case MSG_THINK:
        // Clamped on each think because the limit can drop under the stored value, for example
        // when another document has no fixed canvas.
        value = value > limit ? limit : value;
        // The value counts halvings: 0 shows 100%, 1 shows 50%, 1.5 shows 35% and 2 shows 25%.
        UI_SetLabelValueText(k->target, u"%.0f%%", 100.0 / pow(2.0, value));
        // Exact comparison is enough here and on the next line, since the clamps assign the limit
        // and 0 themselves.
        UI_EnableLabelSegment(k->out, value != limit);
        UI_EnableLabelSegment(k->in, value != 0.0f);
        break;
    case EXPOSE_CMD_OUT:
        // Half a step at a time, stopping at the limit: 1.8 goes to 2.0, not 2.3. The text and the
        // two buttons are refreshed by the next think, not here.
        value = value + 0.5f > limit ? limit : value + 0.5f;
        return 0;
    case EXPOSE_CMD_IN:
        value = value - 0.5f < 0.0f ? 0.0f : value - 0.5f;
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreateExposeLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    auto *k = (expose_kind_t *)UI_CreateLabelKind(label, ExposeKindProc, sizeof(expose_kind_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_ribbon_zoom.png"));
    UI_AddInstructionSegment(label, textComPleaseSelectARegionToZoomIn, 0);
    // A segment without content, used as a gap between the instruction and the zoom controls.
    UI_AddLabelSegment(label, UI_Scale(12));
    k->out = UI_AddButtonSegment(label, "cvl_ribbon_zoom_out.png", EXPOSE_CMD_OUT, u"");
    k->out->width = UI_Scale(28);
    k->target = UI_AddTextSegment(label, UI_Scale(60));
    k->target->flags |= SEGF_NO_PRESS_OFFSET;
    UI_SetLabelCaption(k->target, textComTargetZoom);
    k->in = UI_AddButtonSegment(label, "cvl_ribbon_zoom_in.png", EXPOSE_CMD_IN, u"");
    k->in->width = UI_Scale(28);
    WG_Send(label->notify, MSG_THINK, 0, 0, nullptr);
    return label;
}

// ---- slice, crop, transform -----------------------------------------------------------------------

static int32_t SliceKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    switch (message) {
    case SLICE_CMD_EVERYTHING:
        Com_SetTool(TOOL_EXPORT, 0);
        return 0;
    case SLICE_CMD_SELECTION:
        Com_SetTool(TOOL_EXPORT, 4);
        return 0;
    case SLICE_CMD_PREVIOUS: {
        // The rectangle is copied, whole pixels to floats, before the tool is switched, so it is
        // in place when the export tool starts.
        const int32_t *previous = com.previous_export_rect;
        float *rect = com.transform.export_rect;
        for (int i = 0; i < 4; i++) {
            rect[i] = (float)previous[i];
        }
        Com_SetTool(TOOL_EXPORT, 8);
        return 0;
    }
    case SLICE_CMD_CANCEL:
        Com_FallBackTool(COM_LEAVE_ROLLBACK);
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreateSliceLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    UI_CreateLabelKind(label, SliceKindProc, sizeof(int32_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_slice.png"));
    UI_AddInstructionSegment(label, textComPleaseSelectARegionToExport, UI_Scale(312));
    // Tested once, at creation. This label does not add or remove the button if the selection
    // changes later.
    if (HasSelection()) {
        UI_AddButtonSegment(label, "cvl_tool_rect.png", SLICE_CMD_SELECTION, textComSelection);
    }
    const int32_t *previous = com.previous_export_rect;
    // The rectangle is stored as left, top, right, bottom. The button is offered only if it has an
    // area, so one that is all zeros fails at 0 < 0.
    if (previous[0] < previous[2] && previous[1] < previous[3]) {
        UI_AddButtonSegment(label, "cvl_ribbon_export_previous.png", SLICE_CMD_PREVIOUS, textComPrevious);
    }
    UI_AddButtonSegment(label, "cvl_ribbon_export_everything.png", SLICE_CMD_EVERYTHING, textComEverything);
    UI_AddButtonSegment(label, "cvl_ribbon_cancel.png", SLICE_CMD_CANCEL, textComCancel);
    return label;
}

static int32_t CropKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == CROP_CMD_EVERYTHING) {
        // Skips choosing a region and goes straight to the resize tool, whose label has the number
        // fields.
        Com_SetTool(TOOL_RESIZE, 0);
        return 0;
    }
    if (message == CROP_CMD_CANCEL) {
        Com_FallBackTool(COM_LEAVE_ROLLBACK);
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreateCropLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    // No state is kept: CropKindProc handles two commands and ignores its record.
    UI_CreateLabelKind(label, CropKindProc, sizeof(int32_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_resize.png"));
    UI_AddInstructionSegment(label, textComPleaseChooseARegionToCrop, 0);
    UI_AddButtonSegment(label, "cvl_ribbon_export_everything.png", CROP_CMD_EVERYTHING, textComEverything);
    UI_AddButtonSegment(label, "cvl_ribbon_cancel.png", CROP_CMD_CANCEL, textComCancel);
    return label;
}

static int32_t TransformKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    if (message == TRANSFORM_CMD_DONE || message == TRANSFORM_CMD_CANCEL) {
        // Both buttons leave the tool the same way. Only the argument decides whether its edit is
        // kept or rolled back.
        Com_FallBackTool(message == TRANSFORM_CMD_DONE ? COM_LEAVE_KEEP : COM_LEAVE_ROLLBACK);
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

// The flip boxes set the core's options, which mark them changed for the
// tool's next think (Com_SetOption): the think runs before this label's and
// would otherwise put the last preview's flips back over the click.
ribbon_label_t *UI_CreateTransformLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    UI_CreateLabelKind(label, TransformKindProc, sizeof(int32_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_transform.png"));
    int32_t w = UI_Scale(UI_StandardSegmentWidth());
    // These three boxes act on the core's options directly, so TransformKindProc has just the two
    // buttons to handle.
    UI_AddOptionCheckbox(label, w, COM_OPTION_FLIP_X, textTransformFlip);
    UI_AddOptionCheckbox(label, w, COM_OPTION_FLIP_Y, textTransformFlop);
    UI_AddOptionCheckbox(label, w, COM_OPTION_KEEP_PROPORTIONS, textTransformProp);
    UI_AddButtonSegment(label, "cvl_ribbon_done.png", TRANSFORM_CMD_DONE, textComDone);
    UI_AddButtonSegment(label, "cvl_ribbon_cancel.png", TRANSFORM_CMD_CANCEL, textComCancel);
    return label;
}

// ---- export and resize: rectangles in the document's unit ------------------------------------------

extern const char16_t *textUnitPX;
extern const char16_t *textUnitIN;
extern const char16_t *textUnitMM;
extern const char16_t *textUnitCM;
const char16_t *textComWidth = u"Width";
const char16_t *textComHeight = u"Height";
const char16_t *textComExport = u"Export";
const char16_t *textComUnit = u"Unit";

// Shared by the export and resize labels. x and y are shown and typed in pixels, w and h in the
// document's unit.
struct rect_kind_t {
    label_segment_t *x, *y, *w, *h;
    // Used by the resize label only, whose unit combo holds the address of this field. The record
    // must therefore live as long as the combo.
    int32_t unit;
};

// The counterpart of TypedPixels. Without a document there is no unit to convert to, and the
// length is shown in pixels.
static void ShowLength(label_segment_t *s, int32_t pixels) {
    snapshot_t *snap = Snapshot();
    if (!snap) {
        ShowField(s, u"%.0f", (double)pixels);
        return;
    }
    ShowField(s, SV_UnitFormat(snap->unit, snap->resolution), SV_PixelsToUnit(snap, (double)pixels));
}

// A length typed in the document's unit, in whole pixels (half up).
static int32_t TypedPixels(label_segment_t *s) {
    // Makes the same choice as ShowLength: with no document the typed number is already in pixels.
    double v = FieldNumber(s);
    snapshot_t *snap = Snapshot();
    return (int32_t)Math_Round(snap ? SV_UnitToPixels(snap, v) : v);
}

// The third argument is the field's place in the Tab order and the fourth the size of the group,
// so Tab runs x, y, width, height.
static label_segment_t *RectFields(ribbon_label_t *label, rect_kind_t *k) {
    k->x = UI_AddNumberField(label, textComX, 0, 4);
    k->y = UI_AddNumberField(label, textComY, 1, 4);
    k->w = UI_AddNumberField(label, textComWidth, 2, 4);
    k->h = UI_AddNumberField(label, textComHeight, 3, 4);
    return k->h;
}

void UI_CommitExportRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    int32_t min[2], max[2];
    int fixed = Com_GetCanvasBounds(min, max);
    // The position is clamped first and stops one pixel short of the far edge, so a width and
    // height of at least 1 always fit afterwards. On a canvas from 0 to 100, x = 150 with w = 50
    // becomes x = 99 and then w = 1.
    if (fixed) {
        x = x < min[0] ? min[0] : x > max[0] - 1 ? max[0] - 1 : x;
        y = y < min[1] ? min[1] : y > max[1] - 1 ? max[1] - 1 : y;
    }
    w = w < 1 ? 1 : w;
    h = h < 1 ? 1 : h;
    if (fixed) {
        // Measured from the clamped x and y. The room left is never under 1, so this cannot undo
        // the minimum size set just before.
        w = w > max[0] - x ? max[0] - x : w;
        h = h > max[1] - y ? max[1] - y : h;
    }
    float *r = com.transform.export_rect;
    // Stored as edges, not as position and size: x = 10 with w = 5 gives 10 and 15.
    r[0] = (float)x;
    r[1] = (float)y;
    r[2] = (float)(x + w);
    r[3] = (float)(y + h);
}

static int32_t ExportKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *k = (rect_kind_t *)WG_GetData(widget);
    if (!k) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    const float *r = com.transform.export_rect;
    switch (message) {
    case MSG_THINK:
        // The edges are cut to whole pixels before they are subtracted, so the shown position and
        // size add up. Edges at 10.6 and 20.4 show x = 10 and a width of 10.
        ShowField(k->x, u"%.0f", (double)(int32_t)r[0]);
        ShowField(k->y, u"%.0f", (double)(int32_t)r[1]);
        ShowLength(k->w, (int32_t)r[2] - (int32_t)r[0]);
        ShowLength(k->h, (int32_t)r[3] - (int32_t)r[1]);
        break;
    case LABEL_CMD_TYPED:
        // All four fields are read, whichever one sent the command. Position is cut to whole
        // pixels, so 3.7 gives 3, while width and height are rounded.
        UI_CommitExportRect((int32_t)FieldNumber(k->x), (int32_t)FieldNumber(k->y), TypedPixels(k->w),
                            TypedPixels(k->h));
        return 0;
    case EXPORT_TOOL_CMD_CANCEL:
        Com_FallBackTool(COM_LEAVE_ROLLBACK);
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreateExportLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    auto *k = (rect_kind_t *)UI_CreateLabelKind(label, ExportKindProc, sizeof(rect_kind_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_slice.png"));
    RectFields(label, k);
    UI_AddPanelSegment(label, UI_Scale(UI_StandardSegmentWidth()), "cvl_ribbon_done.png", PANEL_EXPORT, textComExport);
    UI_AddButtonSegment(label, "cvl_ribbon_cancel.png", EXPORT_TOOL_CMD_CANCEL, textComCancel);
    WG_Send(label->notify, MSG_THINK, 0, 0, nullptr);
    return label;
}

// One undoable step "Canvas unit"; consecutive ones under the same key merge.
static int32_t CanvasUnitStep(int32_t unit, const char *key) {
    // The unit is checked before the change is opened, so an invalid one leaves no empty step in
    // the history. The result is 1 only if the change could be opened and SV_SetUnit returned 0,
    // its success value.
    if (!SV_IsValidUnit(unit) || !SV_BeginChange(textSnapshotCanvasUnit, key, 0)) {
        return 0;
    }
    return SV_SetUnit(0, unit) == 0;
}

// While a tool is busy the && stops before a change is opened, and the caller gets 0.
int32_t UI_ChangeCanvasUnit(int32_t unit) { return !Com_IsToolBusy() && CanvasUnitStep(unit, "unit"); }

// The resize tool is modal, so its own unit box is never refused as busy:
// the step goes beneath the tool's open edit instead.
static void ResizeUnitStep(int32_t unit) { CanvasUnitStep(unit, "unit_and_resolution"); }

static int32_t ResizeKindProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p) {
    auto *k = (rect_kind_t *)WG_GetData(widget);
    if (!k) {
        return WG_DefaultProc(widget, message, a, b, p);
    }
    snapshot_t *snap = Snapshot();
    switch (message) {
    case MSG_THINK:
        // Once another tool is selected or the document is gone, the fields and the unit keep what
        // they last showed.
        if (com.selected_tool == TOOL_RESIZE && snap) {
            ShowField(k->x, u"%.0f", (double)snap->frameMins[0]);
            ShowField(k->y, u"%.0f", (double)snap->frameMins[1]);
            ShowLength(k->w, snap->frameMaxs[0] - snap->frameMins[0]);
            ShowLength(k->h, snap->frameMaxs[1] - snap->frameMins[1]);
            // Copied back from the document on each think, so the combo follows changes made
            // elsewhere and does not keep a unit that was refused.
            k->unit = snap->unit;
        }
        break;
    case LABEL_CMD_TYPED: {
        int32_t x = (int32_t)FieldNumber(k->x), y = (int32_t)FieldNumber(k->y);
        int32_t w = TypedPixels(k->w), h = TypedPixels(k->h);
        // The three commands belong together and must run in this order. The numbers are left,
        // top, right and bottom edges: x = 10 and w = 200 send 10 and 210. A width or height below
        // 1 is sent as 1, so the frame never becomes empty.
        Cmd_ExecuteFormat(".resizeBegin");
        Cmd_ExecuteFormat(".resizeDelta %i %i %i %i", x, y, x + (w > 1 ? w : 1), y + (h > 1 ? h : 1));
        Cmd_ExecuteFormat(".resizeEnd");
        return 0;
    }
    case RESIZE_CMD_UNIT:
        // The id of the picked entry arrives in a and is handed on to ResizeUnitStep as the unit.
        Com_ChangeBeneathResize(ResizeUnitStep, a);
        return 0;
    case RESIZE_CMD_DONE:
    case RESIZE_CMD_CANCEL:
        Com_FallBackTool(message == RESIZE_CMD_DONE ? COM_LEAVE_KEEP : COM_LEAVE_ROLLBACK);
        return 0;
    }
    return WG_DefaultProc(widget, message, a, b, p);
}

ribbon_label_t *UI_CreateResizeLabel(widget_t *parent) {
    ribbon_label_t *label = UI_CreateRibbonLabel(parent, 0);
    auto *k = (rect_kind_t *)UI_CreateLabelKind(label, ResizeKindProc, sizeof(rect_kind_t));
    UI_AddToolIconSegment(label, R_GetMedia("cvl_tool_resize.png"));
    RectFields(label, k);
    i_combo_t *combo = nullptr;
    label_segment_t *unit = UI_AddComboSegment(label, UI_Scale(UI_FIELD_SEGMENT_WIDTH), &combo);
    // The index becomes the entry id and, through RESIZE_CMD_UNIT, the number given to SV_SetUnit.
    // The order must match the server's numbering of the units.
    const char16_t *units[4] = {textUnitPX, textUnitIN, textUnitMM, textUnitCM};
    for (int32_t i = 0; i < 4; i++) {
        I_ComboAdd(combo, i, units[i], units[i], nullptr);
    }
    // Bound to a plain integer plus a command, not to a core option like the other combos, because
    // changing the unit has to run as an undoable step.
    combo->value = &k->unit;
    combo->notify = label->notify;
    combo->command = RESIZE_CMD_UNIT;
    UI_SetComboMargins(unit, UI_Scale(9), UI_Scale(9));
    // Insets the combo by one scaled unit: its top moves down by one and its height is two less
    // than the row.
    WG_SetTop(combo->widget, WG_EDGE_TOP, UI_Scale(UI_SEGMENT_CONTENT_TOP) + UI_Scale(1));
    WG_SetBottom(combo->widget, WG_EDGE_HEIGHT, UI_GetRibbonRowHeight() - 2 * UI_Scale(1));
    UI_SetLabelCaption(unit, textComUnit);
    label_segment_t *done = UI_AddButtonSegment(label, "cvl_ribbon_done.png", RESIZE_CMD_DONE, textComDone);
    done->width = UI_Scale(62);
    label_segment_t *cancel = UI_AddButtonSegment(label, "cvl_ribbon_cancel.png", RESIZE_CMD_CANCEL, textComCancel);
    cancel->width = UI_Scale(62);
    WG_Send(label->widget, MSG_THINK, 0, 0, nullptr);
    // Fills the fields and the unit only if the resize tool is already selected; otherwise a later
    // think does it.
    WG_Send(label->notify, MSG_THINK, 0, 0, nullptr);
    return label;
}
