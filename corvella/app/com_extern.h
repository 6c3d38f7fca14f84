// What the application core calls of its neighbours: the canvas view,
// which is not in this tree yet (the declarations
// carry the names, records and arguments those modules export; until they
// land, only test programs define them, in tests/app/fake_neighbours.cpp),
// and the platform's window side. When a
// neighbour lands, its block here becomes an include of its public header.
// The shell, the panels and the drop-down menus are reached through the
// shell interface (com_shell.h) instead.
#pragma once

#include <stdint.h>

#include "corvella/app/com_public.h"

struct r_image_t;
struct widget_t;

// ---- canvas view (corvella/view) ---------------------------------------------------

// The private data of a view widget, in the view list from the front.
struct view_t {
    view_t *next;
    view_t *prev;
    widget_t *widget;
    int32_t id;
    int32_t layer;  // -1: all layers
    int32_t pen_down;
    int32_t thumbnail;
    int32_t inset_top, inset_left, inset_right, inset_bottom;
    camera_t camera;  // the camera last given to VI_SetCamera
    float width, height;
    float scale;  // 2^zoom
    float rot[4];  // screen direction to canvas direction
    float rot_inv[4];
    float canvas_to_screen[4];
    float offset_x, offset_y;  // rubber band, screen pixels
    r_image_t *chessboard;
};

// The view input state shared by all views.
struct vi_input_t {
    int32_t tap_begin_time[3];
    int32_t tap_end_time[3];
    int32_t cancel_time;
    int32_t max_fingers;
    int32_t secondary_held, tertiary_held;
    int32_t finger_x, finger_y;
    int32_t hint_shown;
    float start_pan_x, start_pan_y, start_zoom, start_rotation;
    float start_scale;
    float start_angle;
    float start_distance;
    float anchor_x, anchor_y;
    float band_min, band_max;
    int32_t latched;
    int32_t gesture_active;
    int32_t beyond_max;
    int32_t was_inside;
    float wheel_undo;
};

extern view_t vi_views;  // sentinel of the circular view list
extern vi_input_t vi_input;
extern uint8_t key_latch[117];

void VI_SetCamera(view_t *view, const camera_t *camera);
float VI_ScreenToCanvasX(view_t *view, float x, float y);
float VI_ScreenToCanvasY(view_t *view, float x, float y);
// The pointer relative to the view widget, in a shared pair.
float *VI_GetPointerXY(view_t *view);
// The pointer in canvas coordinates, in a shared pair.
float *VI_GetPointerOnCanvasXY(view_t *view);
// The screen angle in [0, 360) of a canvas direction given in degrees.
float VI_CanvasToScreenAngle(view_t *view, float degrees);
int32_t VI_IsKeyDown(int32_t key);
int32_t VI_GetModifierKeys(void);
int32_t VI_IsThreeFingerTap(void);
int32_t VI_IsFourFingerTap(void);
int32_t VI_IsFiveFingerTap(void);

// ---- sliders (corvella/widgets) -----------------------------------------------------------

// The quadratic mapping of the size sliders (corvella/widgets/i_list.h;
// declared here alone, since that header's row names clash with the
// action table's).
float I_SliderValueToPosQuad(float value, float min, float max);
float I_SliderPosToValueQuad(float pos, float min, float max);

// ---- platform window side (win/) ------------------------------------------------------------

// The frame counter, the exit request, the window's focus and caption, the
// pen service in use; the characters of the keys.
#include "win/win_input.h"
#include "win/win_keys.h"
