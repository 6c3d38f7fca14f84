// The canvas view: widgets that show the document through a camera (the
// camera and the conversions between their screen pixels and canvas
// coordinates that the whole interface uses are the core's, included here),
// the drawing of guides and overlays in canvas coordinates, the guide
// handles, and the turning of pen, mouse, touch and wheel input on a view
// into tool messages and camera changes. Everything here runs on the main
// thread.
#pragma once

#include <stdint.h>

#include "corvella/app/com_public.h"
#include "corvella/app/vi_view.h"
#include "corvella/widgets/vi_keys.h"
#include "corvella/widgets/wg_public.h"
#include "corvella/widgets/wg_taps.h"

struct r_color_t;
struct r_image_t;
struct r_vertex_t;

// ---- the view widgets ----------------------------------------------------------------
// The view record, the view list, the camera's conversions and the pointer
// queries are the core's (corvella/app/vi_view.h); the keys are the
// toolkit's (corvella/widgets/vi_keys.h).

view_t *VI_Create(widget_t *parent, int32_t layer, r_image_t *chessboard, int32_t thumbnail);
int32_t VI_ViewProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
void VI_Think(view_t *view, int32_t elapsed);
// Returns the module to its start state: the view ids count from 1 again and
// the shared input, drag and throttle records are cleared. The views
// themselves go with their widgets.
void VI_Shutdown(void);

// 1 when the view has to show a transparency pattern behind the document.
int32_t VI_ShowsTransparency(view_t *view);

// The ruler guide's end handles sit beside the guide, 38 interface pixels
// of the view's zoom away: one side and the other side of a coordinate.
float VI_RulerSideX(view_t *view, float x);
float VI_RulerSideY(view_t *view, float y);
float VI_RulerOtherSideX(view_t *view, float x);
float VI_RulerOtherSideY(view_t *view, float y);

// ---- canvas input ----------------------------------------------------------------------

// The view input state shared by all views; the finger taps are the
// toolkit's (wg_taps), the pinch's state that the core reads the core's
// (vi_pinch).
struct vi_input_t {
    int32_t secondary_held, tertiary_held;
    int32_t finger_x, finger_y;
    int32_t hint_shown;
    float start_pan_x, start_pan_y, start_zoom, start_rotation;
    float start_scale;
    float start_angle;
    float start_distance;
    float anchor_x, anchor_y;
    float band_min, band_max;  // the soft zoom band of the gesture
    int32_t latched;
    float wheel_undo;
};
extern vi_input_t vi_input;

// The pen-move throttle: TM_PEN_MOVE_SLOW at most once per 16 ms, the last
// move of a burst kept until the next slow move or the pen up.
struct vi_throttle_t {
    int32_t slow_move_time;
    int32_t pending_move;
    float pending_x, pending_y, pending_pressure;
};
extern vi_throttle_t vi_throttle;

#define VI_SLOW_MOVE_MS 16

void VI_HandleInput(view_t *view, int32_t message, int32_t a, int32_t b, void *p);
// 1 when the press was taken.
int32_t VI_PointerDown(view_t *view, const wg_pointer_t *packet);
void VI_GestureBegin(view_t *view, const wg_touch_t *touch);
void VI_GestureUpdate(view_t *view, const wg_touch_t *touch);
void VI_TouchEnd(void);
void VI_WheelAction(view_t *view, int32_t delta);

// ---- guide handles ---------------------------------------------------------------------

enum {
    VI_HANDLE_NONE = 0,
    VI_HANDLE_LOCKED = 1,  // grabbed, but dragging moves nothing
    VI_HANDLE_RULER_A = 2,
    VI_HANDLE_RULER_B = 3,
    VI_HANDLE_RULER_LABEL = 4,
    VI_HANDLE_CIRCLE = 5,
    VI_HANDLE_ELLIPSE_0 = 6,  // to VI_HANDLE_ELLIPSE_3 = 9
    VI_HANDLE_ELLIPSE_3 = 9,
    VI_HANDLE_ELLIPSE_CENTER = 10,
    VI_HANDLE_ELLIPSE_ROTATE = 11,
    VI_HANDLE_VANISH_0 = 12,  // to VI_HANDLE_VANISH_2 = 14
    VI_HANDLE_VANISH_2 = 14,
    VI_HANDLE_SYMMETRY_A = 15,
    VI_HANDLE_SYMMETRY_B = 16,
    VI_HANDLE_SYMMETRY_LABEL = 17,
};

// The pictures of the handles.
#define VI_HANDLE_IMAGE "cvl_canvas_handle.png"
#define VI_HANDLE_IMAGE_HOT "cvl_canvas_handle_crosshair.png"
#define VI_HANDLE_IMAGE_LOCKED "cvl_canvas_handle_locked.png"

// The grabbed handle and where the pointer and the grabbed guide were when
// it was grabbed.
struct vi_drag_t {
    int32_t grabbed;  // VI_HANDLE_*
    float pointer[2];
    float points[4][2];
};
extern vi_drag_t vi_drag;

// The ellipse guide's style and its "Keep proportions" flag (not saved).
enum { VI_ELLIPSE_CIRCLE = 0, VI_ELLIPSE_PLAIN = 1, VI_ELLIPSE_3D = 2 };
struct vi_ellipse_t {
    int32_t kind;
    int32_t keep_proportions;
};
extern vi_ellipse_t vi_ellipse;

// The tools that show the ruler and ellipse guides, the circle guide and the
// perspective guide: their handles are drawn, so they can be grabbed.
int32_t VI_ToolShowsLineGuides(void);
int32_t VI_ToolShowsCircleGuide(void);
int32_t VI_ToolShowsPerspective(void);

// Hit tests at a screen point; each answers VI_HANDLE_NONE or a handle id.
int32_t VI_HitRulerHandle(view_t *view, const float *point);
int32_t VI_HitCircleHandle(view_t *view, const float *point);
// With VI_HANDLE_ELLIPSE_ROTATE the pointer's screen angle around the
// guide's centre goes to out_angle (when given).
int32_t VI_HitEllipseHandle(view_t *view, const float *point, float *out_angle);
int32_t VI_HitPerspectiveHandle(view_t *view, const float *point);
int32_t VI_HitSymmetryHandle(view_t *view, const float *point);
// The pointer in canvas coordinates.
void VI_BeginHandleDrag(view_t *view, float x, float y);
void VI_DragHandle(view_t *view, float x, float y);

// ---- drawing in canvas coordinates ------------------------------------------------------
// Flags pass on to the renderer (RF_*) except these bits, which the drawing
// functions read themselves.
enum : uint32_t {
    VI_DRAW_FADE_POINTER = 0x8000,  // fades out near the pointer
    VI_DRAW_FADE_STROKE = 0x10000,  // fades out near the line mode's last point
    VI_DRAW_CLIP_PAGE = 0x40000,    // a line stops at the page, when there is one
    VI_DRAW_CLIP_LIMIT = 0x80000,   // a line stops at the canvas limit, without a page
};
#define VI_DRAW_OWN_FLAGS (VI_DRAW_FADE_POINTER | VI_DRAW_FADE_STROKE | VI_DRAW_CLIP_PAGE | VI_DRAW_CLIP_LIMIT)
// The canvas limit square, -100000..100000 on both axes.
#define VI_CANVAS_LIMIT 100000.0f

// A null colour draws grey of the alpha with the inverting blend.
void VI_DrawImageAtCanvas(view_t *view, float x, float y, r_image_t *image, float alpha);
void VI_DrawGuideRay(view_t *view, const float *p, const float *q, const r_color_t *color, float alpha,
                     uint32_t flags);
void VI_DrawClippedSegment(view_t *view, const float *p, const float *q, const r_color_t *color, float alpha,
                           uint32_t flags);
void VI_DrawInfiniteLine(view_t *view, float x, float y, float degrees, const r_color_t *color, float alpha,
                         uint32_t flags);
// `points` holds x, y pairs.
void VI_DrawCanvasPolyline(view_t *view, int32_t count, const float *points, const r_color_t *color, float alpha,
                           uint32_t flags);
void VI_DrawLassoPath(view_t *view, int32_t count, const float *xs, const float *ys, float alpha);
// `points` holds x, y pairs: consecutive pairs of points are the segments.
void VI_DrawMarchingAnts(view_t *view, int32_t count, const float *points, float alpha);
// Four x, y pairs.
void VI_FillCanvasQuad(view_t *view, const float *corners, float alpha);
void VI_DrawGridColumns(view_t *view, double step, const r_color_t *color, float alpha);
void VI_DrawGridRows(view_t *view, double step, const r_color_t *color, float alpha);
// Four corners in screen positions with their texture positions.
void VI_DrawCanvasBackground(view_t *view, const r_vertex_t *corners);
// The opaque colour the background shows, unless it shows the chessboard of
// transparency: 1 and the colour, else 0.
int VI_PaperColor(view_t *view, uint8_t *rgb);
void VI_DrawGappedSegment(view_t *view, const float *p, const float *q, float gap, const r_color_t *color,
                          float alpha);
void VI_DrawGappedRay(view_t *view, const float *p, const float *q, float gap, const r_color_t *color, float alpha);
// The canvas point from which the main view draws the line-mode guides, and
// the flags to draw them with.
const float *VI_GetGuideOrigin(uint32_t *out_flags);
