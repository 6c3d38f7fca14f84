// The parts of the common context that other subsystems change: the view's
// lock and camera, the tool options behind ribbon labels, the brush-size
// preview, the wheel's value balloon and the channel display. They change
// only here, so the core can tell every place that moves its state.
#include <string.h>

#include <array>

#include "corvella/app/com_local.h"
#include "corvella/widgets/i_list.h"
#include "utilities/standard.h"

void Com_SetViewLocked(int32_t locked) { com.view_locked = locked; }

void Com_SetPaintOverride(int32_t mode) { com.paint_override = mode; }

void Com_SetChannelShown(int32_t shown) { com.show_channel = shown; }

void Com_SetChannel(int32_t channel) { com.channel = channel; }

void Com_SetExportCountdown(int32_t frames) { com.export_countdown = frames; }

void Com_SetMoveMode(int32_t mode) { com.options.move_mode = mode; }

static int32_t *OptionField(int32_t key) {
    switch (key) {
    case COM_OPTION_MOVE_MODE: return &com.options.move_mode;
    case COM_OPTION_WAND_COMBINE: return &com.options.wand_combine;
    case COM_OPTION_LASSO_COMBINE: return &com.options.lasso_combine;
    case COM_OPTION_RECT_COMBINE: return &com.options.rect_combine;
    case COM_OPTION_LASSO_POLYGON: return &com.options.lasso_polygon;
    case COM_OPTION_RECT_SHAPE: return &com.options.rect_shape;
    case COM_OPTION_RECT_SQUARE: return &com.options.rect_square;
    case COM_OPTION_RECT_CENTER: return &com.options.rect_center;
    case COM_OPTION_GRADIENT_SHAPE: return &com.options.gradient_shape;
    case COM_OPTION_GRADIENT_BEHAVIOR: return &com.options.gradient_behavior;
    case COM_OPTION_RULER_KIND: return &com.options.ruler_kind;
    case COM_OPTION_FLIP_X: return &com.options.flip_x;
    case COM_OPTION_FLIP_Y: return &com.options.flip_y;
    case COM_OPTION_KEEP_PROPORTIONS: return &com.options.keep_proportions;
    case COM_OPTION_SHOW_SELECTION_OUTLINE: return &com.show_selection_outline;
    case COM_OPTION_SHOW_CHANNEL: return &com.show_channel;
    case COM_OPTION_VIEW_LOCKED: return &com.view_locked;
    default: return nullptr;
    }
}

int32_t Com_GetOption(int32_t key) {
    const int32_t *field = OptionField(key);
    return field ? *field : 0;
}

// The options a tool's think also writes carry a changed flag: the think,
// which runs before the label's in the same frame, takes a set value only
// when the flag says a control changed it, and would otherwise put its own
// back over the user's choice.
static int32_t *OptionChangedFlag(int32_t key) {
    switch (key) {
    case COM_OPTION_FLIP_X: return &com.options.flip_x_changed;
    case COM_OPTION_FLIP_Y: return &com.options.flip_y_changed;
    default: return nullptr;
    }
}

void Com_SetOption(int32_t key, int32_t value) {
    int32_t *field = OptionField(key);
    if (field == nullptr) {
        return;
    }
    int32_t *changed = OptionChangedFlag(key);
    if (changed && *field != value) {
        *changed = 1;
    }
    *field = value;
}

static constexpr std::array<i_accessor_t, COM_OPTION_COUNT> option_accessors = [] {
    std::array<i_accessor_t, COM_OPTION_COUNT> accessors{};
    for (int32_t key = 0; key < COM_OPTION_COUNT; key++) {
        accessors[key] = {Com_GetOption, Com_SetOption, key};
    }
    return accessors;
}();

const i_accessor_t *Com_OptionAccessor(int32_t key) {
    return key >= 0 && key < COM_OPTION_COUNT ? &option_accessors[key] : nullptr;
}

void Com_SetTargetZoom(float zoom) { com.target.zoom = zoom; }

void Com_SetTargetRotation(float degrees) { com.target.rotation = degrees; }

void Com_SetTargetPosition(float x, float y) {
    com.target.x = x;
    com.target.y = y;
}

void Com_SetCamera(const camera_t *camera) { com.target = com.camera = *camera; }

void Com_SetZoomAtOnce(float zoom) { com.target.zoom = com.camera.zoom = zoom; }

void Com_DetachBrushPreview(void) { com.brush_preview.anchor = nullptr; }

void Com_HideBrushPreview(void) {
    com.brush_preview.anchor = nullptr;
    com.brush_preview.opacity = 0.0f;
}

void Com_ShowBrushPreviewSize(float size) {
    com.brush_preview.size = com.brush_preview.target = size;
    com.brush_preview.opacity = 1.0f;
}

void Com_SetZoomAnchor(float x, float y) {
    com.anchor[0] = x;
    com.anchor[1] = y;
    com.anchor_set = 1;
}

void Com_ClearZoomAnchor(void) { com.anchor_set = 0; }

// The balloon shows while the wheel time is recent; a time of 0 puts it away.
void Com_ShowWheelValue(const char16_t *text) {
    int32_t n = 0;
    for (; text[n] && n < 63; n++) {
        com.value_text[n] = text[n];
    }
    com.value_text[n] = 0;
    com.last_wheel_time = (int32_t)Std_Milliseconds();
}

void Com_EndWheelValue(void) { com.last_wheel_time = 0; }

void Com_CountViewDraw(void) { com.view_draws++; }

void Com_StoreLineMode(int32_t mode) {
    int32_t *word = com.line_mode ? com.line_mode : &com.line_mode_main;
    *word = mode;
}
