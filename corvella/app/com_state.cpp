// The parts of the common context that other subsystems change: the view's
// lock and camera, the tool options behind ribbon labels, the brush-size
// preview, the wheel's value balloon and the channel display. They change
// only here, so the core can tell every place that moves its state.
#include <string.h>

#include "corvella/app/com_local.h"
#include "utilities/standard.h"

void Com_SetViewLocked(int32_t locked) { com.view_locked = locked; }

void Com_SetPaintOverride(int32_t mode) { com.paint_override = mode; }

void Com_SetChannelShown(int32_t shown) { com.show_channel = shown; }

void Com_SetChannel(int32_t channel) { com.channel = channel; }

void Com_SetExportCountdown(int32_t frames) { com.export_countdown = frames; }

void Com_SetMoveMode(int32_t mode) { com.options.move_mode = mode; }

void Com_MarkFlipChanged(int32_t vertical) {
    if (vertical) {
        com.options.flip_y_changed = 1;
    } else {
        com.options.flip_x_changed = 1;
    }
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
