// What the modules of the application core share among themselves.
#pragma once

#include "brush/br_brush.h"
#include "brush/lm_main.h"
#include "corvella/app/com_extern.h"
#include "corvella/app/com_public.h"
#include "corvella/app/com_shell.h"
#include "utilities/im_pixel.h"

// The snapshot the interface shows, or null while no engine runs.
static inline snapshot_t *Com_Snapshot(void) { return SV_IsRunning() ? sv_current_snapshot : nullptr; }

// The main view's widget when the shell has made it.
static inline widget_t *Com_MainViewWidget(void) { return com_shell.view ? com_shell.view->widget : nullptr; }

// 1 while the keyboard target is the main window widget and the main window
// has the system's focus: the condition of held keys and held-key tools.
int32_t Com_KeysReachCanvas(void);

// Builds the action hash and the display paths (Com_Init).
void Com_InitActions(void);

// The picture of a file to import as a new layer, or null: refused (the
// error shows in the next frame) when the document has no room for another
// layer, and null when the file cannot be read (the engine says why).
im_q14_t *Com_LoadImageForLayer(const char16_t *path, int32_t *width, int32_t *height);


// ---- the tools ------------------------------------------------------------------------

// Each has the signature of a tool handler (tool_proc_t).
typedef int32_t tool_handler_t(tool_t *tool, view_t *view, int32_t message, const pen_sample_t *sample, int32_t value,
                               int32_t arg, void *p);
tool_handler_t Com_PaintToolProc;
tool_handler_t Com_PixelToolProc;
tool_handler_t Com_BucketToolProc;
tool_handler_t Com_PickerToolProc;
tool_handler_t Com_MoveToolProc;
tool_handler_t Com_MagicToolProc;
tool_handler_t Com_LassoToolProc;
tool_handler_t Com_RectangleToolProc;
tool_handler_t Com_GradientToolProc;
tool_handler_t Com_SliceToolProc;
tool_handler_t Com_RulerToolProc;
tool_handler_t Com_ZoomToolProc;
tool_handler_t Com_RotateToolProc;
tool_handler_t Com_HandToolProc;
tool_handler_t Com_ExportToolProc;
tool_handler_t Com_ExposeToolProc;
tool_handler_t Com_BackgroundToolProc;
tool_handler_t Com_CropToolProc;
tool_handler_t Com_ResizeToolProc;
tool_handler_t Com_AdjustToolProc;
tool_handler_t Com_TransformToolProc;
tool_handler_t Com_BrushGestureToolProc;

// The default answer of a tool handler to a message.
static inline int32_t Com_DefaultAnswer(int32_t message) {
    return message == TM_ACTIVATE || message == TM_PEN_DOWN ? 1 : message == TM_CURSOR ? COM_CURSOR_DEFAULT : 0;
}

// A frame rectangle {centre, size, angle in degrees} of the transform tool.
struct com_box_t {
    float cx, cy;
    float width, height;
    float angle;
};

// A line a x + b y + c = 0 with a unit normal, when set.
struct com_diagonal_t {
    int32_t set;
    float a, b, c;
};

// One stroke of a painting tool from its pen-down sample to its pen up:
// what it was begun with, where it hands its samples, and where the pen has
// been. Nothing of it is read from the pointer record of the toolkit: the
// samples carry their own device and buttons.
struct com_stroke_t {
    int32_t tool;    // TOOL_*
    int32_t device;  // WG_DEVICE_* of the pen-down sample
    int32_t flags;   // STROKE_*
    const brush_params_t *params;  // the tool's brush, null for the pixel tool
    int32_t blend;   // BLEND_* when neither erasing nor copying
    int32_t seed;
    const lm_sinks_t *sinks;
    float scale;     // of the view the stroke was begun on
    pen_sample_t start;  // the pen-down sample
    int32_t start_time;
    pen_sample_t last;  // the latest, with the largest pressure so far for the paint tools
    int32_t last_time;
    // The place and time the pen last went beyond its tremble: a rest there
    // long enough turns the stroke into a line.
    float anchor[2];
    int32_t anchor_time;
    int32_t holding;
    // When the last move came (the program's clock, not the pen's), and
    // whether the stroke was drawn up to it since.
    int32_t last_move_clock;
    int32_t rested;
};

// The working state of the tools between the messages of one press, drag
// or activation; all zero after Com_Init.
struct com_tool_work_t {
    com_stroke_t stroke;
    struct {
        int32_t combine;
        int32_t locked;
        int32_t inside;
        int32_t moving;   // the press moves the selected pixels
        int32_t polygon;
        int32_t ellipse;  // the rectangle tool's path is the inscribed ellipse
        float press[2];   // the rectangle tool's points, view-widget pixels
        float current[2];
    } select;
    struct {
        int32_t grabbed;
        float direction[2];
        float press[2];    // canvas
        float pointer[2];  // export: view-widget pixels; resize: canvas
        float frame[4];    // resize: the frame at the press
        com_diagonal_t diagonal;
        float saved_camera[3];  // pan x, pan y, zoom
        int32_t previous_tool;
        // resize: the document's frame before the edit opened, when it had one
        int32_t had_frame;
        int32_t frame_before[4];
    } frame;
    struct {
        com_box_t base;      // B: where the edit began
        com_box_t drag;      // D: the frame when the press began
        com_box_t preview;   // P: what the engine last previewed
        int32_t pending;
    } transform;
    struct {
        int32_t sampled;  // the press sampled the canvas
        int32_t point[2];
        uint64_t raw;
    } picker;
    int32_t background_previous;
    struct {
        float press[2];
        float last_y;
        float z;
        float lower, upper;
        int32_t latch_done;
    } zoom;
    struct {
        int32_t rotating;
        float last[2];
    } rotate;
    struct {
        float start[2];
        float last[2];
        int32_t axis_lock;  // 1 vertical only, 2 horizontal only
        int32_t ctrl;
        int32_t alt;
        int32_t panning;
    } hand;
    struct {
        float saved[3];  // target pan x, pan y and zoom
        int32_t previous_tool;
        float zoom;
    } expose;
    struct {
        int32_t panel;
        int32_t previous_tool;
    } adjust;
    float gesture_last_x;
};

extern com_tool_work_t com_work;
// A paste whose picture was still being read when the end came and did not
// arrive (its owner stopped answering): the end names it.
extern int32_t com_paste_cut_by_end;

// The effect of an action that Com_ExecuteAction found available; the last
// action id and time still name the action before it.
void Com_PerformAction(int32_t id, int32_t value, void *a, void *b, int32_t modifiers, int32_t key);

// ---- helpers the tools share ------------------------------------------------------------

// An interface metric given at 96 dpi, scaled for the interface.
float Com_Metric(int32_t value);
// 2^zoom of a view: canvas pixels per screen pixel.
static inline float Com_ViewScale(const view_t *view) { return view ? view->scale : 1.0f; }
// A canvas point in view-widget pixels, through the view's own mapping.
void Com_CanvasToView(const view_t *view, float x, float y, float out[2]);
// The screen angle clockwise of a direction, in 2^20 steps per turn.
float Com_ScreenAngle(float dx, float dy);
// The pointer relative to the main view's widget.
void Com_PointerInView(view_t *view, float out[2]);
// Layers: the first selected layer of the current snapshot, and the tests
// on the selected layers that the tools make before they edit.
int32_t Com_SelectedLayerLocked(void);
// The notice that a locked layer refuses the edit.
void Com_ShowLockedNotice(void);
// The press of a selection tool inside the selection in replace mode moves
// the selected pixels: 1 when it began (or was refused: *answer says which),
// 0 when the tool makes its own selection.
int32_t Com_SelectionPress(float x, float y, int32_t combine, int32_t *answer);
