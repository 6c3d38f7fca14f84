// What the core keeps of the canvas views: the view record and the list of
// views, the camera applied to a view with the conversions between its
// screen pixels and the canvas, the pointer as the canvas sees it, the
// finger taps the core asks about and the state of the two-finger pinch.
// The view widgets (corvella/view) fill and use them; the core reads them
// without calling up into the view. Everything here runs on the main thread.
#pragma once

#include <stdint.h>

#include "corvella/app/com_public.h"
#include "corvella/widgets/wg_public.h"

struct r_image_t;

// ---- the view record and the view list ---------------------------------------------

// The private data of a view widget, in the view list from the front.
struct view_t {
    view_t *next;
    view_t *prev;
    widget_t *widget;
    int32_t id;
    int32_t layer;  // -1: all layers
    int32_t pen_down;
    int32_t thumbnail;
    // Pixels of the widget that the window's chrome covers on each side.
    int32_t inset_top, inset_left, inset_right, inset_bottom;
    camera_t camera;  // the camera last given to VI_SetCamera, pan snapped
    float width, height;
    float scale;  // 2^zoom: canvas pixels per screen pixel
    float rot[4];  // screen direction to canvas direction
    float rot_inv[4];
    float canvas_to_screen[4];
    float offset_x, offset_y;  // rubber band, screen pixels
    r_image_t *chessboard;
};

// Sentinel of the circular view list; VI_Create puts a view at the front.
extern view_t vi_views;

// ---- camera and conversions ------------------------------------------------------------
// Screen points are relative to the view widget's content origin.

void VI_SetCamera(view_t *view, const camera_t *camera);
float VI_ScreenToCanvasX(view_t *view, float x, float y);
float VI_ScreenToCanvasY(view_t *view, float x, float y);
double VI_ScreenToCanvasXD(view_t *view, double x, double y);
double VI_ScreenToCanvasYD(view_t *view, double x, double y);
float VI_PointToCanvasX(view_t *view, const float *point);
float VI_PointToCanvasY(view_t *view, const float *point);
// The screen point of a canvas point.
void VI_CanvasToScreen(view_t *view, float x, float y, float *out_x, float *out_y);
// The screen direction, in [0, 360), of a canvas direction.
float VI_CanvasToScreenAngle(view_t *view, float degrees);

// ---- the pointer as the canvas sees it ---------------------------------------------------
// The results live in shared records that the next call of any of these
// overwrites.

const wg_pointer_t *VI_GetPointerInView(view_t *view);
float *VI_GetPointerXY(view_t *view);
// One coordinate of VI_GetPointerInView; both also fill VI_GetPointerXY's pair.
float VI_GetPointerX(view_t *view);
float VI_GetPointerY(view_t *view);
// The last pointer packet in canvas coordinates, its tilt turned with the view.
const wg_pointer_t *VI_GetPointerOnCanvas(view_t *view);
float *VI_GetPointerOnCanvasXY(view_t *view);

// ---- finger taps and the pinch ------------------------------------------------------------

// The bound shortcut of an n-finger tap (3 to 5) with the modifiers held, or null.
shortcut_t *VI_TapShortcut(int32_t fingers);
// 1 while a tap of that many fingers would run its action now.
int32_t VI_IsThreeFingerTap(void);
int32_t VI_IsFourFingerTap(void);
int32_t VI_IsFiveFingerTap(void);

// The two-finger pinch as the view's gesture leaves it; releasing opens the
// Exposé view when it went beyond the zoom-out limit without having been
// inside it.
struct vi_pinch_t {
    int32_t gesture_active;  // a two-finger gesture began since the last touch end
    int32_t beyond_max;      // the pinched zoom lies more than 0.25 above the zoom-out limit
    int32_t was_inside;      // the pinched zoom was below the zoom-out limit at some update
};
extern vi_pinch_t vi_pinch;
