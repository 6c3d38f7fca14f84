// The thirty tools and the dispatch of tool messages. The user selects a
// tool; each frame the tool in effect is that tool or a temporary override
// (a held key, a pen or mouse button, Alt, a finger). A tool hears of its
// selection, its override and its end only between strokes: the tool in
// effect never changes while the canvas holds the pointer, so a stroke is
// always begun and ended by the same tool.
#include <string.h>

#include "brush/br_brush.h"
#include "brush/lm_main.h"
#include "corvella/app/com_local.h"
#include "corvella/settings/host.h"
#include "corvella/widgets/wg_public.h"
#include "server/sv_select_all.h"
#include "utilities/color.h"
#include "utilities/standard.h"
#include "utilities/os_job.h"
#include "win/win_misc.h"
#include "win/win_keys.h"

// The value balloon stays this long after a wheel action.
#define VALUE_BALLOON_MS 600

// The tool table stores the address of these variables, not the text itself, so a text assigned to
// a variable later shows up in the table without touching its rows.
const char16_t *textToolNop = u"NOP";
const char16_t *textToolPixel = u"Pixel tool";
const char16_t *textToolPaint = u"Paint tool";
const char16_t *textToolEraser = u"Eraser tool";
const char16_t *textToolSmudge = u"Smudge tool";
const char16_t *textToolBucket = u"Paint bucket tool";
const char16_t *textToolPicker = u"Color picker tool";
const char16_t *textToolMove = u"Move tool";
const char16_t *textToolMagic = u"Magic wand tool";
const char16_t *textToolLasso = u"Lasso selection tool";
const char16_t *textToolRectangle = u"Rectangle selection tool";
const char16_t *textToolGradient = u"Gradient tool";
const char16_t *textToolExport = u"Export tool";
const char16_t *textToolRuler = u"Ruler tool";
const char16_t *textToolZoom = u"Zoom tool";
const char16_t *textToolRotate = u"Rotate tool";
const char16_t *textToolHand = u"Hand tool";
const char16_t *textToolExpose = u"Expose tool";
const char16_t *textToolBackground = u"Background tool";
const char16_t *textToolCrop = u"Crop tool";
const char16_t *textToolResize = u"Resize tool";
const char16_t *textToolAdjustValue = u"Adjust value tool";
const char16_t *textToolColorBalance = u"Color balance tool";
const char16_t *textToolHueSaturation = u"Hue saturation tool";
const char16_t *textToolColorize = u"Colorize tool";
const char16_t *textToolAlpha = u"Alpha";
const char16_t *textToolTransform = u"Transform tool";
const char16_t *textToolBrushAngle = u"Brush angle tool";
const char16_t *textToolBrushSize = u"Brush size tool";
const char16_t *textLockedLayer = u"You can't edit a locked layer";
const char16_t *textReleaseThreeFingers = u"Release all three fingers to undo";
const char16_t *textReleaseBothFingers = u"Release both fingers for Expos\u00e9";

com_tool_work_t com_work;

// Answers 0 and leaves both arrays untouched while no line is held, so a caller must test the
// answer before it reads them.
int32_t Com_GetHeldLine(float start[2], float last[2]) {
    if (!com_work.stroke.holding) {
        return 0;
    }
    start[0] = com_work.stroke.start.x;
    start[1] = com_work.stroke.start.y;
    last[0] = com_work.stroke.last.x;
    last[1] = com_work.stroke.last.y;
    return 1;
}

// The flag sets of the rows, each the sum of the flags its tools hold; the
// checks below hold every set to the value the table gives its rows.
constexpr int32_t TOOLF_SET_PAINT = TOOLF_PAINTS | TOOLF_NO_ERASER_END | TOOLF_ALT_PICKS | TOOLF_DOWN_NEEDS_UNLOCKED;
constexpr int32_t TOOLF_SET_PICKER = TOOLF_NO_ERASER_END | TOOLF_ALT_PICKS;
constexpr int32_t TOOLF_SET_MOVE = TOOLF_PAINTS | TOOLF_NO_ERASER_END | TOOLF_DOWN_NEEDS_UNLOCKED | TOOLF_ZOOM_LIMIT;
constexpr int32_t TOOLF_SET_SELECT = TOOLF_NO_ERASER_END | TOOLF_ZOOM_LIMIT;
constexpr int32_t TOOLF_SET_FRAME =
    TOOLF_LOCK_HISTORY | TOOLF_PEN | TOOLF_NO_ERASER_END | TOOLF_CLOSES_PANELS | TOOLF_ZOOM_LIMIT;
constexpr int32_t TOOLF_SET_VIEW = TOOLF_NO_ERASER_END;
constexpr int32_t TOOLF_SET_EXPORT =
    TOOLF_LOCK_HISTORY | TOOLF_PEN | TOOLF_TRANSIENT | TOOLF_CLOSES_PANELS | TOOLF_ZOOM_LIMIT;
constexpr int32_t TOOLF_SET_EXPOSE = TOOLF_ZOOM_LIMIT;
constexpr int32_t TOOLF_SET_RESIZE = TOOLF_MODAL | TOOLF_PEN | TOOLF_TRANSIENT | TOOLF_CLOSES_PANELS | TOOLF_ZOOM_LIMIT;
// This is the one set with TOOLF_NEEDS_UNLOCKED, which makes a locked layer refuse the tool when
// it is selected. TOOLF_TRANSIENT matters in Com_SetTool, where a switch between two transient
// tools does not record the first as the place to return to.
constexpr int32_t TOOLF_SET_EDIT = TOOLF_MODAL | TOOLF_PEN | TOOLF_TRANSIENT | TOOLF_CLOSES_PANELS |
                                   TOOLF_NEEDS_UNLOCKED | TOOLF_ZOOM_LIMIT;
constexpr int32_t TOOLF_SET_GESTURE = TOOLF_ALT_PICKS;
// A set is checked as a whole number: the picker's 0x90 is 0x10 for TOOLF_NO_ERASER_END plus 0x80
// for TOOLF_ALT_PICKS. A flag added to a set, or renumbered in the header, stops the build here
// until the expected value is changed too.
static_assert(TOOLF_SET_PAINT == 0x294 && TOOLF_SET_PICKER == 0x90 && TOOLF_SET_MOVE == 0x614);
static_assert(TOOLF_SET_SELECT == 0x410 && TOOLF_SET_FRAME == 0x459 && TOOLF_SET_VIEW == 0x10);
static_assert(TOOLF_SET_EXPORT == 0x469 && TOOLF_SET_EXPOSE == 0x400 && TOOLF_SET_RESIZE == 0x46A);
static_assert(TOOLF_SET_EDIT == 0x56A && TOOLF_SET_GESTURE == 0x80);

// The action number follows from the tool's id, so a new id also claims the action at
// ACTION_TOOL_FIRST plus that id, which must be free.
#define TOOL(id, name, proc, flags) {id, ACTION_TOOL_FIRST + (id), &name, proc, flags}

// Rows are found by their id, not by their position. The last row has a null name, which ends the
// search in Com_GetTool; a real tool with a null name would hide the rows after it.
tool_t com_tools[COM_TOOL_COUNT + 1] = {
    TOOL(TOOL_NOP, textToolNop, Com_NopToolProc, 0),
    TOOL(TOOL_PIXEL, textToolPixel, Com_PixelToolProc, TOOLF_SET_PAINT),
    TOOL(TOOL_PAINT, textToolPaint, Com_PaintToolProc, TOOLF_SET_PAINT),
    TOOL(TOOL_ERASER, textToolEraser, Com_PaintToolProc, TOOLF_SET_PAINT),
    TOOL(TOOL_SMUDGE, textToolSmudge, Com_PaintToolProc, TOOLF_SET_PAINT),
    TOOL(TOOL_BUCKET, textToolBucket, Com_BucketToolProc, TOOLF_SET_PAINT),
    TOOL(TOOL_PICKER, textToolPicker, Com_PickerToolProc, TOOLF_SET_PICKER),
    TOOL(TOOL_MOVE, textToolMove, Com_MoveToolProc, TOOLF_SET_MOVE),
    TOOL(TOOL_MAGIC, textToolMagic, Com_MagicToolProc, TOOLF_SET_SELECT),
    TOOL(TOOL_LASSO, textToolLasso, Com_LassoToolProc, TOOLF_SET_SELECT),
    TOOL(TOOL_RECTANGLE, textToolRectangle, Com_RectangleToolProc, TOOLF_SET_SELECT),
    TOOL(TOOL_GRADIENT, textToolGradient, Com_GradientToolProc, TOOLF_SET_PAINT),
    TOOL(TOOL_SLICE, textToolExport, Com_SliceToolProc, TOOLF_SET_FRAME),
    TOOL(TOOL_RULER, textToolRuler, Com_RulerToolProc, TOOLF_SET_FRAME),
    TOOL(TOOL_ZOOM, textToolZoom, Com_ZoomToolProc, TOOLF_SET_VIEW),
    TOOL(TOOL_ROTATE, textToolRotate, Com_RotateToolProc, TOOLF_SET_VIEW),
    TOOL(TOOL_HAND, textToolHand, Com_HandToolProc, TOOLF_SET_VIEW),
    TOOL(TOOL_EXPORT, textToolExport, Com_ExportToolProc, TOOLF_SET_EXPORT),
    TOOL(TOOL_EXPOSE, textToolExpose, Com_ExposeToolProc, TOOLF_SET_EXPOSE),
    TOOL(TOOL_BACKGROUND, textToolBackground, Com_BackgroundToolProc, 0),
    TOOL(TOOL_CROP, textToolCrop, Com_CropToolProc, TOOLF_SET_FRAME),
    TOOL(TOOL_RESIZE, textToolResize, Com_ResizeToolProc, TOOLF_SET_RESIZE),
    TOOL(TOOL_ADJUST_VALUE, textToolAdjustValue, Com_AdjustToolProc, TOOLF_SET_EDIT),
    TOOL(TOOL_ADJUST_COLOR_BALANCE, textToolColorBalance, Com_AdjustToolProc, TOOLF_SET_EDIT),
    TOOL(TOOL_ADJUST_HUE_SATURATION, textToolHueSaturation, Com_AdjustToolProc, TOOLF_SET_EDIT),
    TOOL(TOOL_COLORIZE, textToolColorize, Com_AdjustToolProc, TOOLF_SET_EDIT),
    TOOL(TOOL_ALPHA, textToolAlpha, Com_AdjustToolProc, TOOLF_SET_EDIT),
    TOOL(TOOL_TRANSFORM, textToolTransform, Com_TransformToolProc, TOOLF_SET_EDIT),
    TOOL(TOOL_BRUSH_ANGLE, textToolBrushAngle, Com_BrushGestureToolProc, TOOLF_SET_GESTURE),
    TOOL(TOOL_BRUSH_SIZE, textToolBrushSize, Com_BrushGestureToolProc, TOOLF_SET_GESTURE),
    {0, 0, nullptr, nullptr, 0},
};

// Walks the table until the row with the null name. An unknown id reaches BUG(), and should that
// return, the answer is null, which is why callers here test the result before using it.
tool_t *Com_GetTool(int32_t id) {
    for (tool_t *row = com_tools; row->name != nullptr; row++) {
        if (row->id == id) {
            return row;
        }
    }
    BUG();
    return nullptr;
}

int32_t Com_NopToolProc(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                        int32_t arg, void *p) {
    return Com_DefaultAnswer(message);
}

int32_t Com_IsCanvasCaptured(void) {
    widget_t *view = Com_MainViewWidget();
    // The null test is needed: with no main view and no capture both pointers would be null and
    // compare equal, and the canvas would count as captured.
    return view != nullptr && wg.pointer_capture == view;
}

int32_t Com_KeysReachCanvas(void) {
    widget_t *window = com_shell.window ? com_shell.window : wg.window;
    widget_t *focus = WG_GetFocus();
    // Keys reach the canvas when the focus is on the window itself or on a widget that lets keys
    // pass. With no focus at all neither holds, since the window is tested for null below.
    int passes = focus && focus != window && (focus->flags & WG_FLAG_PASSES_KEYS);
    return window != nullptr && (focus == window || passes) && Win_IsWindowFocused();
}

static int EraserEndInUse(void) { return (wg.last_pointer.flags & WG_POINTER_ERASER) != 0; }

// With the engine stopped the layer counts as unlocked, and its flags are not asked for.
int32_t Com_SelectedLayerLocked(void) { return SV_IsRunning() && (SV_SelectedLayerFlags(1) & LAYER_PIXEL_LOCK) != 0; }

void Com_ShowLockedNotice(void) { Shell_ShowNotice(textLockedLayer, nullptr, 10000, 1); }

// The sample of a message that is not about the pen.
static const pen_sample_t no_sample = {};

// A message straight to a tool's own handler.
static int32_t Deliver(tool_t *tool, int32_t message, int32_t value, int32_t arg) {
    // Goes around Com_DispatchToolMessage, so neither the locked-layer test nor the redirection to
    // the picker applies. Temporary overrides are activated this way, and thinking time is handed
    // out this way.
    return tool->handler(tool, com_shell.view, message, &no_sample, value, arg, nullptr);
}

int32_t Com_DispatchToolMessage(view_t *view, int32_t message, const pen_sample_t *sample, int32_t value, int32_t arg,
                                void *p, tool_t *tool) {
    // The answer 0 tells ActivateSelected's callers that the tool refused, and they then put
    // another tool in its place. The notice is hidden again as soon as such a tool is activated on
    // an unlocked layer.
    if (message == TM_ACTIVATE && (tool->flags & TOOLF_NEEDS_UNLOCKED)) {
        if (Com_SelectedLayerLocked()) {
            Com_ShowLockedNotice();
            return 0;
        }
        Shell_HideNotice(textLockedLayer);
    }
    // While the pick override lasts the picker receives the messages in place of the tool passed
    // in. The override is cleared after the picker has handled the pen-up, so the stroke that
    // began with the picker also ends with it, and the next message goes to the real tool.
    if (com.paint_override == COM_OVERRIDE_PICK) {
        tool_t *picker = Com_GetTool(TOOL_PICKER);
        int32_t answer = picker->handler(picker, view, message, sample, value, arg, p);
        if (message == TM_PEN_UP) {
            com.paint_override = COM_OVERRIDE_NONE;
        }
        return answer;
    }
    return tool->handler(tool, view, message, sample, value, arg, p);
}

int32_t Com_SendToolMessage(view_t *view, int32_t message, const pen_sample_t *sample, void *p) {
    tool_t *tool = Com_GetTool(com.active_tool);
    if (tool == nullptr) {
        return 0;
    }
    return Com_DispatchToolMessage(view, message, sample, 0, 0, p, tool);
}

// The new selected tool hears of its activation; the picker chosen by the
// colour-pick override only learns where to go back to.
static int32_t ActivateSelected(tool_t *tool, int32_t previous, int32_t flags) {
    // A message sent now would be redirected to the picker, so the new tool is not told of its
    // activation. The answer 1 counts as accepted and keeps the new selection.
    if (com.paint_override == COM_OVERRIDE_PICK) {
        com.picker.previous_tool = previous;
        com.picker.active = 0;
        return 1;
    }
    return Com_DispatchToolMessage(com_shell.view, TM_ACTIVATE, &no_sample, previous, flags, nullptr, tool);
}

// Answers 0 when the switch is not attempted: unknown id, a stroke in progress, or the eraser end
// in use. It answers 1 once the switch was tried, even if the layer was locked or the tool refused
// and the selection went back, so read com.selected_tool to learn the outcome.
int32_t Com_SetTool(int32_t id, int32_t flags) {
    tool_t *tool = Com_GetTool(id);
    tool_t *old = Com_GetTool(com.selected_tool);
    if (tool == nullptr) {
        return 0;
    }
    if (id == com.selected_tool) {
        return 1;
    }
    if (Com_IsCanvasCaptured() && !(flags & COM_SET_TOOL_DURING_STROKE)) {
        return 0;
    }
    // The eraser tool carries TOOLF_NO_ERASER_END through the paint set, so it needs the exception
    // by id to stay selectable with the eraser end.
    if (EraserEndInUse() && (tool->flags & TOOLF_NO_ERASER_END) && id != TOOL_ERASER) {
        return 0;
    }
    if (com.paint_override != COM_OVERRIDE_PICK && old != nullptr) {
        Com_DispatchToolMessage(com_shell.view, TM_DEACTIVATE, &no_sample, COM_LEAVE_SWITCH, flags, nullptr, old);
    }
    int32_t previous = com.selected_tool;
    // The new tool is told the previous one as the place to return to. Going from TOOL_RESIZE to
    // TOOL_EXPORT, both transient, it is told TOOL_PAINT, so that leaving the second does not
    // reopen the first.
    if (old != nullptr && (old->flags & TOOLF_TRANSIENT) && (tool->flags & TOOLF_TRANSIENT)) {
        previous = TOOL_PAINT;
    }
    com.selected_tool = id;
    // Com_DispatchToolMessage makes the same test, but under the pick override ActivateSelected
    // sends nothing, so the lock has to be checked here as well.
    if ((tool->flags & TOOLF_NEEDS_UNLOCKED) && Com_SelectedLayerLocked()) {
        Com_ShowLockedNotice();
        com.selected_tool = previous;
    } else {
        Shell_HideNotice(textLockedLayer);
        if (!ActivateSelected(tool, previous, flags)) {
            com.selected_tool = previous;
        }
    }
    Com_UpdateActiveTool();
    Com_UpdateBalloons();
    return 1;
}

// Leaves the selected tool and lets it name its successor through its answer to TM_DEACTIVATE. An
// answer equal to the current selection means stay, 0 means the paint tool, and an id missing from
// the table also ends at the paint tool. Under the pick override the old tool is not asked, so the
// answer counts as 0.
void Com_FallBackTool(int32_t how) {
    tool_t *old = Com_GetTool(com.selected_tool);
    int32_t fallback = 0;
    if (com.paint_override != COM_OVERRIDE_PICK && old != nullptr) {
        fallback = Com_DispatchToolMessage(com_shell.view, TM_DEACTIVATE, &no_sample, how, 0, nullptr, old);
    }
    if (fallback == com.selected_tool) {
        return;
    }
    int32_t previous = com.selected_tool;
    com.selected_tool = fallback ? fallback : TOOL_PAINT;
    tool_t *tool = Com_GetTool(com.selected_tool);
    if (tool == nullptr) {
        com.selected_tool = TOOL_PAINT;
        tool = Com_GetTool(TOOL_PAINT);
    }
    if ((tool->flags & TOOLF_NEEDS_UNLOCKED) && Com_SelectedLayerLocked()) {
        Com_ShowLockedNotice();
        Com_SetTool(TOOL_PAINT, 0);
    } else {
        Shell_HideNotice(textLockedLayer);
        if (!ActivateSelected(tool, previous, 0)) {
            Com_SetTool(TOOL_PAINT, 0);
        }
    }
    Com_UpdateActiveTool();
    Com_UpdateBalloons();
}

// Settings without a tool answer 0, which means no override. HOST_BUTTON_SHIFT is one of them:
// ChooseLineMode handles it, because it changes the line mode and not the tool.
int32_t Com_PenButtonTool(const int32_t *setting) {
    switch (*setting) {
    case HOST_BUTTON_BRUSH_SIZE:
        return TOOL_BRUSH_SIZE;
    case HOST_BUTTON_PICKER:
        return TOOL_PICKER;
    case HOST_BUTTON_MOVE:
        return TOOL_MOVE;
    case HOST_BUTTON_RULER:
        return TOOL_RULER;
    case HOST_BUTTON_LASSO:
        return TOOL_LASSO;
    case HOST_BUTTON_RECTANGLE:
        return TOOL_RECTANGLE;
    case HOST_BUTTON_GRADIENT:
        return TOOL_GRADIENT;
    case HOST_BUTTON_SLICE:
        return TOOL_SLICE;
    case HOST_BUTTON_ROTATE:
        return TOOL_ROTATE;
    case HOST_BUTTON_HAND:
        return TOOL_HAND;
    case HOST_BUTTON_BUCKET:
        return TOOL_BUCKET;
    default:
        return 0;
    }
}

// The line-mode word of the tool in effect.
static int32_t *OwnLineWord(int32_t tool) {
    // Returns the address and not the value, because com.line_mode points at one of these words
    // and is compared with them by address. Tools without a word of their own share
    // line_mode_main.
    switch (tool) {
    case TOOL_PIXEL:
        return &com.line_mode_pixel;
    case TOOL_ERASER:
        return &com.line_mode_eraser;
    case TOOL_SMUDGE:
        return &com.line_mode_smudge;
    default:
        return &com.line_mode_main;
    }
}

static int IsStraightMode(int32_t mode) { return mode == LM_SQUARE || mode == LM_ISOMETRIC || mode == LM_PERSPECTIVE; }

// The widget under a window point lies in the main view.
static int OverMainView(int32_t x, int32_t y) {
    widget_t *view = Com_MainViewWidget();
    widget_t *root = WG_GetRoot();
    if (view == nullptr || root == nullptr) {
        return 0;
    }
    // Climbs from the widget that was hit to the root, so children of the view count as the view,
    // while a panel lying over it counts only if it descends from it.
    for (widget_t *w = WG_HitTest(root, x, y); w != nullptr; w = w->parent) {
        if (w == view) {
            return 1;
        }
    }
    return 0;
}

static int PointerOverView(void) { return OverMainView((int32_t)wg.last_pointer.x, (int32_t)wg.last_pointer.y); }

// The first match wins, in this order: held key, resting finger, Alt, secondary button, tertiary
// button; 0 means no override. The call also changes state: once the held key is up or keys no
// longer reach the canvas, com.held is cleared, so pressing that key again does not revive the old
// override by itself.
int32_t Com_GetOverrideTool(void) {
    if (com.held.tool != 0) {
        if (Com_KeysReachCanvas() && VI_IsKeyDown(com.held.key)) {
            return com.held.tool;
        }
        com.held.tool = com.held.key = 0;
    }
    int32_t selected = com.selected_tool;
    if (selected == TOOL_EXPOSE) {
        return 0;
    }
    int brush_tool = selected == TOOL_PAINT || selected == TOOL_ERASER || selected == TOOL_SMUDGE;
    // A single finger on the canvas resizes the brush only while the last pointer input came from
    // another device, such as a pen; if the finger itself is the pointer, this override stays out
    // of its way.
    if (host_values.one_finger_touch == 1 && wg.contact_count == 1 && brush_tool && host_values.one_finger_resize &&
        OverMainView(wg.contact_x[0], wg.contact_y[0]) && wg.last_pointer.device != WG_DEVICE_TOUCH) {
        return TOOL_BRUSH_SIZE;
    }
    tool_t *tool = Com_GetTool(selected);
    if (VI_GetModifierKeys() == 4 && tool && (tool->flags & TOOLF_ALT_PICKS)) {
        return TOOL_PICKER;
    }
    if (wg.last_pointer.flags & WG_POINTER_SECONDARY) {
        // In the straight-line modes the secondary button belongs to the line mode.
        int32_t *own = OwnLineWord(selected);
        // The address comparison matters: while Shift has com.line_mode pointing at
        // line_mode_straight, it differs from the tool's own word, and the button keeps its
        // configured tool. If the line mode does claim the button, the tertiary button is still
        // examined below.
        if (!(com.line_mode == own && IsStraightMode(*own))) {
            int32_t o = Com_PenButtonTool(&host_values.right_button);
            if (o != 0) {
                return o;
            }
        }
    }
    if (wg.last_pointer.flags & WG_POINTER_TERTIARY) {
        int32_t o = Com_PenButtonTool(&host_values.middle_button);
        if (o != 0) {
            return o;
        }
    }
    return 0;
}

static void SelectBrushSlot(int32_t tool) {
    brush_t *brush = nullptr;
    brush_params_t *params = nullptr;
    if (tool == TOOL_PAINT) {
        brush = br.paint, params = br.paint_params;
    } else if (tool == TOOL_ERASER) {
        brush = br.eraser, params = br.eraser_params;
    } else if (tool == TOOL_SMUDGE) {
        brush = br.smudge, params = br.smudge_params;
    }
    // Tools without a brush slot leave br.active as it was. When TOOL_BRUSH_SIZE overrides the
    // eraser, for example, the eraser's brush remains the active one and is not replaced by the
    // paint brush.
    if (brush != nullptr) {
        br.active = brush;
        br.params = params;
    }
}

static void ChooseLineMode(void) {
    int32_t before = com.line_mode ? *com.line_mode : com.line_mode_main;
    int32_t *own = OwnLineWord(com.active_tool);
    int32_t secondary = (wg.last_pointer.flags & WG_POINTER_SECONDARY) != 0;
    int32_t tertiary = (wg.last_pointer.flags & WG_POINTER_TERTIARY) != 0;
    int shift = VI_IsKeyDown(KEY_SHIFT) && !VI_IsKeyDown(KEY_SPACE);
    // Only stabilizer and smoothing give way to the temporary straight mode. The pointer is moved
    // and the tool's word is not written: with LM_SMOOTHING stored, Shift points com.line_mode at
    // line_mode_straight, and releasing it points back at the unchanged LM_SMOOTHING.
    if ((*own == LM_STABILIZER || *own == LM_SMOOTHING) &&
        ((secondary && host_values.right_button == HOST_BUTTON_SHIFT) ||
         (tertiary && host_values.middle_button == HOST_BUTTON_SHIFT) || shift)) {
        com.line_mode = &com.line_mode_straight;
    } else {
        if (com.line_mode == &com.line_mode_straight) {
            lm_guides.selected_handle = -1;
        }
        com.line_mode = own;
    }
    int32_t after = *com.line_mode;
    // Values are compared, not pointers, so a guide is placed when the mode really changes.
    // Repeated calls, or a switch between two tools that both use LM_RULER, leave a guide where it
    // is.
    if (after != before) {
        if (after == LM_RULER) {
            Com_PlaceRulerGuide();
        } else if (after == LM_CIRCLE) {
            Com_PlaceLineMode4Guide();
        } else if (after == LM_ELLIPSE) {
            Com_PlaceEllipseGuide();
        }
    }
}

static void UpdateActiveTool(int captured) {
    // Asked even during a stroke, when the answer goes unused, because the call also notices that
    // a held key was released.
    int32_t o = Com_GetOverrideTool();
    if (!captured) {
        if (o != 0) {
            // The override is activated once, on entry, since later calls find it already active.
            // It is told the selected tool, and com.selected_tool itself does not change, so the
            // selection comes back when the override ends.
            if (o != com.active_tool) {
                tool_t *tool = Com_GetTool(o);
                if (tool != nullptr) {
                    Deliver(tool, TM_ACTIVATE, com.selected_tool, 0);
                }
                // The picker starts out showing the current colour at full opacity, so it has
                // something to display before its first sample.
                if (o == TOOL_PICKER) {
                    com.picker.sample[0] = color_current[0];
                    com.picker.sample[1] = color_current[1];
                    com.picker.sample[2] = color_current[2];
                    com.picker.sample[3] = 1.0f;
                    com.picker.has_color = 1;
                }
            }
            com.active_tool = o;
        } else {
            if (com.active_tool == TOOL_PICKER && com.selected_tool != TOOL_PICKER) {
                com.picker.has_color = 0;
            }
            com.active_tool = com.selected_tool;
        }
    }
    SelectBrushSlot(com.active_tool);
    if (!captured) {
        ChooseLineMode();
    }
}

void Com_UpdateActiveTool(void) { UpdateActiveTool(Com_IsCanvasCaptured()); }

// Ignores the capture, so override and line mode are chosen afresh for the stroke about to begin.
// Calling it later in a stroke could change the tool under the stroke.
void Com_UpdateActiveToolAtPress(void) { UpdateActiveTool(0); }

void Com_ToolThink(int32_t msec) {
    tool_t *selected = Com_GetTool(com.selected_tool);
    if (selected != nullptr) {
        Deliver(selected, TM_THINK, msec, 0);
    }
    // The test keeps a tool that is both selected and active from receiving the same time twice.
    if (com.active_tool != com.selected_tool) {
        tool_t *active = Com_GetTool(com.active_tool);
        if (active != nullptr) {
            Deliver(active, TM_THINK, msec, 0);
        }
    }
    int16_t result[4];
    // The job is polled without waiting, and clearing the pointer makes sure its result is taken
    // once. The channels count 16384 as 1.0, so 8192 becomes 0.5, and the colour is stored as HSL.
    if (com.screen_pick_job != nullptr && OS_FinishJob(com.screen_pick_job, result)) {
        com.screen_pick_job = nullptr;
        float rgb[3] = {result[0] / 16384.0f, result[1] / 16384.0f, result[2] / 16384.0f};
        Color_RgbToHsl(color_current, rgb);
    }
}

void Com_UpdateBalloons(void) {
    int over = PointerOverView();
    int32_t now = (int32_t)Std_Milliseconds();
    // A wheel action at 1000 ms keeps the balloon up to 1599 ms; at 1600 the difference is 600 and
    // it goes. Each balloon is updated on every call, shown or not, as that is also how it gets
    // hidden.
    Shell_UpdateBalloon(COM_BALLOON_VALUE, over && now - com.last_wheel_time < VALUE_BALLOON_MS, 0, 0, com.value_text);

    int32_t contacts = wg.contact_count < 10 ? wg.contact_count : 10;
    float sum_x = 0, min_y = 0;
    for (int32_t i = 0; i < contacts; i++) {
        sum_x += (float)wg.contact_x[i];
        // The hint is placed at the mean x and the topmost y of the fingers: contacts at (100,
        // 50), (200, 40) and (300, 60) give (200, 40). Without contacts the sum is not divided.
        min_y = i == 0 || wg.contact_y[i] < min_y ? (float)wg.contact_y[i] : min_y;
    }
    int tap = (VI_IsThreeFingerTap() || VI_IsFourFingerTap() || VI_IsFiveFingerTap()) && contacts > 0;
    Shell_UpdateBalloon(COM_BALLOON_TAP_HINT, tap, contacts ? sum_x / contacts : 0, min_y, textReleaseThreeFingers);

    int32_t min[2], max[2];
    // Com_ContentExceedsView stands last so that it runs only when the cheaper conditions hold;
    // the bounds it takes are not used afterwards.
    int expose = host_values.pinch_zoom_expose && contacts == 2 && vi_pinch.gesture_active && vi_pinch.beyond_max &&
                 !vi_pinch.was_inside && com.selected_tool != TOOL_EXPORT && Com_ContentExceedsView(min, max);
    float mid_y = contacts == 2 ? (wg.contact_y[0] + wg.contact_y[1]) * 0.5f : 0;
    Shell_UpdateBalloon(COM_BALLOON_EXPOSE, expose, contacts ? sum_x / contacts : 0, mid_y, textReleaseBothFingers);

    int zoom = com.active_tool == TOOL_HAND && Com_KeysReachCanvas() && VI_IsKeyDown(KEY_CTRL) && over &&
               !com.view_locked;
    Shell_UpdateBalloon(COM_BALLOON_ZOOM, zoom, 0, 0, nullptr);
    Shell_UpdateBalloon(COM_BALLOON_BRUSH_SIZE, com.active_tool == TOOL_BRUSH_SIZE && over, 0, 0, nullptr);
    Shell_UpdateBalloon(COM_BALLOON_BRUSH_ANGLE, com.active_tool == TOOL_BRUSH_ANGLE && over, 0, 0, nullptr);
    // The pick override counts too, because it redirects messages to the picker without making
    // TOOL_PICKER the active tool.
    int picker = (com.active_tool == TOOL_PICKER || com.paint_override == COM_OVERRIDE_PICK) &&
                 host_values.picker_style_v2 == 2 && over;
    Shell_UpdateBalloon(COM_BALLOON_PICKER, picker, 0, 0, nullptr);
}
