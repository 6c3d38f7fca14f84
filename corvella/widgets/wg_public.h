// The widget toolkit: every element of the interface is a widget_t in one
// tree under a single root. Widgets talk through numbered messages that pass
// two global hooks; their places come from four edge constraints, laid out
// lazily; once a frame the think pass animates them and carries out deferred
// destruction, and the paint pass records them into the renderer's command
// buffer. Everything here runs on the main thread.
#pragma once

#include <stdint.h>

struct widget_t;
struct mem_heap_t;
struct r_image_t;

// The one handler signature; every handler ends in WG_DefaultProc.
typedef int32_t (*wg_proc_t)(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// A global hook; the pre-hook's 0 swallows the message.
typedef wg_proc_t wg_hook_t;
typedef float (*wg_easing_t)(float t);

// x1 and y1 exclusive.
struct wg_rect_t {
    int32_t x0, y0, x1, y1;
};

struct wg_size_t {
    int32_t width, height;
};

// The four sides of margins, outline, frame band, padding and overlay bands,
// and the four frame colours.
enum { WG_SIDE_TOP = 0, WG_SIDE_LEFT = 1, WG_SIDE_RIGHT = 2, WG_SIDE_BOTTOM = 3 };
// The four edge values and their animations.
enum { WG_AT_LEFT = 0, WG_AT_TOP = 1, WG_AT_RIGHT = 2, WG_AT_BOTTOM = 3 };
// The corner radii, in the order of R_DrawRoundedRect.
enum { WG_CORNER_TOP_LEFT = 0, WG_CORNER_TOP_RIGHT = 1, WG_CORNER_BOTTOM_LEFT = 2, WG_CORNER_BOTTOM_RIGHT = 3 };
// The five nested boxes, from the outside in.
enum {
    WG_BOX_OUTER = 0,
    WG_BOX_MARGIN = 1,   // inside the margin
    WG_BOX_FRAME = 2,    // inside the outline: the frame rectangle
    WG_BOX_INNER = 3,    // inside the frame band
    WG_BOX_CONTENT = 4,  // inside the padding
    WG_BOX_COUNT = 5,
};

// Edge constraint modes.
enum {
    WG_EDGE_LEFT = 0,    // left, right: v from the parent's left
    WG_EDGE_RIGHT = 1,   // left, right: v from the parent's right
    WG_EDGE_WIDTH = 2,   // right: the left edge + v
    WG_EDGE_TOP = 3,     // top, bottom: v from the parent's top
    WG_EDGE_BOTTOM = 4,  // top, bottom: v from the parent's bottom
    WG_EDGE_HEIGHT = 5,  // bottom: the top edge + v
    WG_EDGE_CENTER = 6,  // all: v from the parent's centre
};

enum : uint32_t {
    WG_FLAG_CLIP_CHILDREN = 0x1,
    WG_FLAG_CLIP_SHADOW = 0x2,
    WG_FLAG_TEXT_INPUT = 0x4,
    WG_FLAG_SECONDARY_PRESS = 0x8,
    WG_FLAG_TERTIARY_PRESS = 0x10,
    WG_FLAG_GLOW = 0x20,
    WG_FLAG_HEADER = 0x40,
    WG_FLAG_BACKGROUND = 0x80,
    WG_FLAG_SHADOW = 0x100,
    WG_FLAG_OVERLAY = 0x200,
    WG_FLAG_TOP_OVERLAY = 0x400,
    WG_FLAG_COMMAND_ON_DBLCLICK = 0x800,
    WG_FLAG_COMMAND_ON_PRESS = 0x1000,
    WG_FLAG_HIT_OUTER = 0x2000,
    WG_FLAG_KEEP_FOCUS = 0x4000,
    WG_FLAG_MODAL_EXEMPT = 0x8000,
    WG_FLAG_PRESS_IN = 0x10000,
    // A keyboard target that passes every key it does not take on to the
    // main window (a panel that is not modal): the keys still count as the
    // window's, for the canvas and the shortcuts. On a modal root it marks
    // a level on its way out, which lets the pointer pass too.
    WG_FLAG_PASSES_KEYS = 0x20000,
};

enum {
    WG_TRANSITION_NONE = 0,
    WG_TRANSITION_SHRINK_FADE = 2,
    WG_TRANSITION_SHRINK = 3,
    WG_TRANSITION_GROW_FADE = 4,
    WG_TRANSITION_GROW = 5,
    WG_TRANSITION_FROM_RIGHT = 6,
    WG_TRANSITION_FROM_LEFT = 7,
    WG_TRANSITION_FROM_ABOVE = 8,
    WG_TRANSITION_FROM_BELOW = 9,
};

// What MSG_KEY's second argument says of the key; a shortcut's repeat field
// takes the same values.
enum { KEY_PRESS = 0, KEY_REPEAT = 1, KEY_RELEASE = 2 };

enum {
    MSG_NONE = 0,
    MSG_KEY = 2,
    MSG_IME_START = 3,
    MSG_IME_COMPOSE = 4,
    MSG_IME_RESULT = 5,
    MSG_CHAR = 6,
    MSG_POINTER_DOWN = 7,
    MSG_POINTER_DRAG = 8,
    MSG_POINTER_HOVER = 9,
    MSG_POINTER_UP = 10,
    MSG_POINTER_CANCEL = 11,
    MSG_TOUCH1_BEGIN = 12,
    MSG_TOUCH1_MOVE = 13,
    MSG_TOUCH1_END = 14,
    MSG_TOUCH2_BEGIN = 15,
    MSG_TOUCH2_MOVE = 16,
    MSG_TOUCH2_END = 17,
    MSG_TOUCH3_BEGIN = 18,
    MSG_TOUCH3_MOVE = 19,
    MSG_TOUCH3_END = 20,
    MSG_TOUCH4_BEGIN = 21,
    MSG_TOUCH4_MOVE = 22,
    MSG_TOUCH4_END = 23,
    MSG_TOUCH5_BEGIN = 24,
    MSG_TOUCH5_MOVE = 25,
    MSG_TOUCH5_END = 26,
    MSG_TOUCH_CANCEL = 27,
    MSG_LBUTTON_DOWN = 28,
    MSG_LBUTTON_UP = 29,
    MSG_RBUTTON_DOWN = 30,
    MSG_RBUTTON_UP = 31,
    MSG_MBUTTON_DOWN = 32,
    MSG_MBUTTON_UP = 33,
    MSG_HWHEEL = 34,
    MSG_WHEEL = 35,
    MSG_HITTEST_FRAME = 36,
    MSG_ACCEPT_POINT = 37,
    MSG_CHILD_POINT = 38,
    MSG_CHILD_POINTER_DOWN = 39,
    MSG_CHILD_POINTER_DRAG = 40,
    MSG_CHILD_POINTER_UP = 41,
    MSG_CHAIN_LBUTTON_DOWN = 42,
    MSG_CHAIN_RBUTTON_DOWN = 43,
    MSG_CHAIN_MBUTTON_DOWN = 44,
    MSG_CHAIN_HWHEEL = 45,
    MSG_CHAIN_WHEEL = 46,
    MSG_CLICK = 47,
    MSG_RCLICK = 48,
    MSG_DBLCLICK = 49,
    MSG_DESTROY = 50,
    MSG_WIDTH_CHANGED = 51,
    MSG_HEIGHT_CHANGED = 52,
    MSG_THINK_BEGIN = 53,
    MSG_THINK = 54,
    MSG_THINK_CHILDREN = 55,
    MSG_THINK_END = 56,
    MSG_GET_CURSOR = 57,
    MSG_FOCUS_IN = 61,
    MSG_FOCUS_LOST = 62,
    MSG_FOCUS_OUT = 63,
    MSG_PAINT_BEGIN = 64,
    MSG_PAINT_END = 65,
    MSG_PAINT_GLOW = 66,
    MSG_PAINT_SHADOW = 67,
    MSG_PAINT_OUTLINE = 68,
    MSG_PAINT_FRAME = 69,
    MSG_PAINT_HEADER = 70,
    MSG_PAINT_BACKGROUND = 71,
    MSG_PAINT = 72,
    MSG_PAINT_TOP = 73,
    MSG_PAINT_OVERLAY = 74,
    MSG_APP_LAYER_NEXT = 75,
    MSG_APP_LAYER_PREV = 76,
    MSG_APP_UNDO = 77,
    MSG_APP_REDO = 78,
    MSG_APP_CUT = 79,
    MSG_APP_COPY = 80,
    MSG_APP_PASTE = 81,
    MSG_APP_HELP = 82,
    MSG_DROP_FILE = 83,
    MSG_EDGE_SWIPE = 84,
    MSG_LOCAL_COMMAND = 1001,    // numbers from here are local to an item kind or a page
    MSG_ACTION_FIRST = 1000000,  // application actions, 1000000 to 2000000
    MSG_ACTION_LAST = 2000000,
};

#define WG_MODAL_LEVELS 4

// The pointer packet: window coordinates in the queue, relative to the
// receiving widget's content origin when passed with a message.
struct wg_pointer_t {
    float x, y;
    float pressure;  // 0..1
    float tangent_pressure;
    float tilt_x, tilt_y, tilt_z;  // (0, 0, 1) is upright
    float rotation;                // degrees
    int32_t time;                  // ms
    int32_t device;                // 1 pen, 2 mouse, 3 touch
    int32_t flags;                 // WG_POINTER_*
};

enum {
    WG_POINTER_CONTACT = 0x1,
    WG_POINTER_ERASER = 0x2,
    WG_POINTER_SECONDARY = 0x4,
    WG_POINTER_TERTIARY = 0x8,
    WG_POINTER_SIMULATED = 0x10,  // produced by mouse or touch
};
static_assert(sizeof(wg_pointer_t) == 44, "a pointer packet is 44 bytes");

// Device kinds of packets, button events and focus causes.
enum { WG_DEVICE_OTHER = 0, WG_DEVICE_PEN = 1, WG_DEVICE_MOUSE = 2, WG_DEVICE_TOUCH = 3 };

// ---- the input queue ------------------------------------------------------------
// The platform queues pointer input as events; WG_PumpInput routes them once
// a frame, oldest first.
enum {
    WG_EV_BUTTON = 1,
    WG_EV_TOUCH_BEGIN = 2,
    WG_EV_TOUCH_MOVE = 3,
    WG_EV_TOUCH_END = 4,
    WG_EV_POINTER_DOWN = 5,  // mouse
    WG_EV_POINTER_MOVE = 6,
    WG_EV_HOVER = 7,
    WG_EV_POINTER_UP = 8,
    WG_EV_PEN_DOWN = 9,  // pen and pointer-API input
    WG_EV_PEN_MOVE = 10,
    WG_EV_PEN_HOVER = 11,
    WG_EV_PEN_UP = 12,
};

enum {
    WG_BTN_LEFT_DOWN = 1,
    WG_BTN_LEFT_UP = 2,
    WG_BTN_RIGHT_DOWN = 3,
    WG_BTN_RIGHT_UP = 4,
    WG_BTN_MIDDLE_DOWN = 5,
    WG_BTN_MIDDLE_UP = 6,
    WG_BTN_DOUBLE_CLICK = 7,
    WG_BTN_HWHEEL = 8,
    WG_BTN_WHEEL = 9,
};

#define WG_MAX_TOUCH 10

// One finger of a touch event, window coordinates.
struct wg_touch_point_t {
    int32_t x, y;
    int32_t id;  // the system's pointer id
};

// The queued input event (152 bytes).
struct wg_event_t {
    wg_event_t *next;  // toward the newer events
    wg_event_t *prev;  // toward the older events
    int32_t kind;      // WG_EV_*
    int32_t deferrals;
    union {
        struct {
            int32_t wheel_delta;
            int32_t target_pressed;  // 1: the release lands on the press target
            int32_t device;          // WG_DEVICE_*
            int32_t code;            // WG_BTN_*
            int32_t x, y;
        } button;
        // Touch points received in one input frame are one event; an end
        // event holds the fingers still down.
        struct {
            int32_t frame;
            int32_t count;  // at most WG_MAX_TOUCH
            wg_touch_point_t points[WG_MAX_TOUCH];  // by pointer id
        } touch;
        struct {
            int32_t x, y;
            int32_t secondary;  // buttons held
            int32_t tertiary;
        } mouse;
        wg_pointer_t pen;
        uint8_t payload[128];
    };
};
static_assert(sizeof(wg_event_t) == 152, "an input event is 152 bytes");
// The release's target-was-pressed when the press was still queued at the
// time: it is judged when the release is dispatched, after the press.
#define WG_TARGET_PRESSED_AT_DISPATCH 2

// A finger that is down, kept by the platform's touch code (32 bytes).
struct wg_touch_record_t {
    wg_touch_record_t *next;
    wg_touch_record_t *prev;
    int32_t x, y;
    int32_t id;
};

// The points passed as p with the touch messages, relative to the receiving
// widget's content origin, in the order of their pointer ids.
struct wg_touch_t {
    int32_t x[WG_MAX_TOUCH];
    int32_t y[WG_MAX_TOUCH];
    int32_t count;
};

// The queue's head node: its next is the newest event, its previous the
// oldest. The touch list's head node, in the order fingers came down.
extern wg_event_t wg_input_queue;
extern wg_touch_record_t wg_touch_list;

struct widget_t {
    widget_t *free_next;  // only while the record is free
    widget_t *parent;     // null for the root
    int32_t serial;       // 0 while free
    int32_t touch_points;
    uint32_t flags;
    int32_t private_size;
    void *private_data;
    mem_heap_t *heap;  // the widget's own heap; private records live in it
    char name[128];
    uint64_t name_hash[2];
    int32_t user_value;  // argument a of the command sent on release
    int32_t z_order;
    int32_t child_capacity;
    int32_t child_count;  // the used slots are the first ones
    widget_t **children;
    wg_proc_t handler;
    wg_proc_t saved_handler;  // the handler an item kind replaced; never called
    widget_t *command_target;
    int32_t command_id;
    int32_t keyboard_kind;  // 1 text, 2 number, 3 hex
    int32_t cursor_id;
    int32_t tab_index;
    int32_t tab_count;
    int32_t destroy_requested;
    int32_t enabled;
    int32_t visible;
    int32_t takes_pointer_down;
    int32_t hit_testable;
    int32_t interactive;  // 0 takes the subtree out of hit testing
    int32_t hovered;
    int32_t pressed;
    int32_t hover_target;
    int32_t press_target;
    int32_t pointer_x, pointer_y;
    int32_t press_counter;
    int32_t hover_start;
    int32_t hovered_last_frame;
    int32_t press_start;
    int32_t pressed_last_frame;
    int32_t shake_time;  // ms left
    // Edge constraints: modes left, right, top, bottom; values WG_AT_*.
    int32_t mode_left, mode_right, mode_top, mode_bottom;
    int32_t edge_value[4];
    int32_t children_offset_x, children_offset_y;
    int32_t shake_offset_x;
    float edge_rate;  // progress per second
    wg_easing_t edge_easing;
    float edge_progress[4];  // WG_AT_*
    int32_t edge_running[4];
    int32_t edge_start[4];
    int32_t edge_target[4];
    float offset_rate;
    wg_easing_t offset_easing;
    float offset_progress[2];  // x, y
    int32_t offset_running[2];
    int32_t offset_target_x, offset_start_x, offset_target_y, offset_start_y;
    int32_t margin[4];  // WG_SIDE_*
    int32_t radius[4];  // WG_CORNER_*
    float outline_opacity;
    float outline_color[3];
    int32_t outline_width[4];
    float frame_opacity;
    float frame_color[4][3];  // WG_SIDE_*
    float frame_target[4][3];
    float frame_rate;  // colour units per second
    int32_t frame_width[4];
    int32_t padding[4];
    float header_color[3];
    int32_t header_height;
    float background[2][3];  // top, bottom of the vertical gradient
    float background_target[2][3];
    float background_rate;
    float opacity;  // of the background
    int32_t overlay_width[4];
    float overlay_opacity[4];
    float overlay_color[3];
    int32_t shadow_offset_x, shadow_offset_y;
    int32_t shadow_blur;
    int32_t shadow_spread;
    float shadow_opacity;  // below 0.01 no shadow is drawn
    float shadow_color[3];
    r_image_t *shadow_image;  // null: the generated one
    int32_t transition;
    float transition_progress;  // 0..1, advanced by whoever started it
    int32_t layout_dirty;
    wg_size_t size[WG_BOX_COUNT];   // never negative
    wg_rect_t rect[WG_BOX_COUNT];   // window coordinates
    wg_rect_t clip[WG_BOX_COUNT];   // cut by the parent's clipped content rectangle
    widget_t *inline_children[16];  // the child array until it grows
    alignas(16) uint8_t inline_private[192];
    float glow;
};

// The toolkit's one global state.
struct wg_state_t {
    int32_t widget_count;
    wg_hook_t pre_hook;
    wg_hook_t post_hook;
    widget_t *root;
    widget_t *title_bar;  // stays interactive under every modal level
    widget_t *focused[WG_MODAL_LEVELS];
    widget_t *modal_root[WG_MODAL_LEVELS];
    widget_t *scoped_focus;
    widget_t *focus_scope;
    widget_t *window_focus;
    widget_t *window;
    widget_t *touch_capture;
    widget_t *pointer_capture;
    int32_t captured_fingers;
    wg_pointer_t last_pointer;
    // What the platform keeps here: the widget last asked for the cursor
    // and the touch contacts of this frame, in window coordinates.
    widget_t *cursor_widget;
    int32_t contact_x[10];
    int32_t contact_y[10];
    int32_t contact_count;
    int32_t initialised;
    // Raised by whatever may change the picture: a message other than the
    // think and paint passes' own and the pointer queries, a layout made
    // stale, a widget made or destroyed, a step of an animation.
    uint32_t changes;
    // Set by a scroller that took the wheel step being dispatched, so that
    // the scrollers around it (a panel around a list) leave it; cleared
    // before each wheel step.
    int32_t wheel_taken;
};

extern wg_state_t wg;

// The tag of a widget's creation: the creating source file and line.
#define WG_STRINGIFY2(x) #x
#define WG_STRINGIFY(x) WG_STRINGIFY2(x)
#define WG_HERE __FILE__ ":" WG_STRINGIFY(__LINE__)

// ---- state ----------------------------------------------------------------------
// Raises wg.changes: for a change the toolkit cannot see, as a widget's own
// clock switching what it shows.
void WG_MarkChanged(void);
// Clears the state and installs hooks that let every message through;
// a second call without WG_Shutdown is a program fault.
void WG_Init(void);
// Destroys the tree and returns the toolkit to its start state.
void WG_Shutdown(void);

// ---- tree and lifetime ----------------------------------------------------------
widget_t *WG_Create(widget_t *parent, const char *tag);
void *WG_AllocData(widget_t *widget, int32_t size);
void *WG_GetData(widget_t *widget);
// WG_GetData for a handler that knows its record: a record of another size
// is a fault.
void *WG_GetDataSized(widget_t *widget, int32_t size);
// Destroys the widget and its subtree now. Inside a handler set
// destroy_requested instead: the think pass destroys it.
void WG_Destroy(widget_t *widget);
void WG_RaiseToTop(widget_t *widget);
void WG_LowerToBottom(widget_t *widget);
int32_t WG_SortChildren(widget_t *widget);
int WG_CompareZOrder(const void *a, const void *b);
void WG_HashName(const char *name, uint64_t *low, uint64_t *high);
widget_t *WG_FindNamedAncestor(widget_t *widget, const char *name);
// A temporary buffer (release with locked_Free) of the widget and every
// descendant, breadth first.
widget_t **WG_CollectSubtree(widget_t *widget, int32_t *count);
int32_t WG_PrintTree(int32_t depth, widget_t *widget);
widget_t *WG_GetRoot(void);

// ---- messages -------------------------------------------------------------------
int32_t WG_Send(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t WG_DefaultProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- layout ---------------------------------------------------------------------
void WG_SetLeft(widget_t *widget, int32_t mode, int32_t value);
void WG_SetRight(widget_t *widget, int32_t mode, int32_t value);
void WG_SetTop(widget_t *widget, int32_t mode, int32_t value);
void WG_SetBottom(widget_t *widget, int32_t mode, int32_t value);
void WG_InvalidateLayout(widget_t *widget);
void WG_UpdateLayout(widget_t *widget);
// Edge positions relative to the parent's content origin.
int32_t WG_CalcLeft(widget_t *widget);
int32_t WG_CalcRight(widget_t *widget);
int32_t WG_CalcTop(widget_t *widget);
int32_t WG_CalcBottom(widget_t *widget);
int32_t WG_GetWidth(widget_t *widget);
int32_t WG_GetHeight(widget_t *widget);
int32_t WG_GetInnerWidth(widget_t *widget);
int32_t WG_GetInnerHeight(widget_t *widget);
// The rectangles stay valid until the widget's next layout update.
const wg_rect_t *WG_GetFrameRect(widget_t *widget);
const wg_rect_t *WG_GetContentRect(widget_t *widget);
const wg_rect_t *WG_GetFrameClip(widget_t *widget);
const wg_rect_t *WG_GetContentClip(widget_t *widget);
int32_t WG_GetX(widget_t *widget);
int32_t WG_GetY(widget_t *widget);
int32_t WG_GetContentX(widget_t *widget);
int32_t WG_GetContentY(widget_t *widget);
int32_t WG_GetCenterX(widget_t *widget);
int32_t WG_GetBottom(widget_t *widget);
int WG_IsClippedOut(widget_t *widget);
int WG_IsBackgroundClippedOut(widget_t *widget);
int WG_IsContentClippedOut(widget_t *widget);

// ---- think pass -----------------------------------------------------------------
// Returns 1 when the widget was destroyed during its think.
int WG_ThinkRecursive(widget_t *widget, int32_t ms);
void WG_DefaultThink(widget_t *widget, int32_t ms);
void WG_BlendColor(float current[3], const float target[3], float rate, int32_t ms);
// Animates the top edge, measured from the parent's bottom, to target.
void WG_AnimateTop(widget_t *widget, int32_t target);
int WG_IsAnimating(widget_t *widget);

// ---- paint pass and looks ---------------------------------------------------------
void WG_Paint(widget_t *widget);
widget_t *WG_SetMargins(widget_t *widget, int32_t v);
widget_t *WG_SetPadding(widget_t *widget, int32_t v);
widget_t *WG_SetFrameWidth(widget_t *widget, int32_t v);
widget_t *WG_SetRadius(widget_t *widget, int32_t v);
widget_t *WG_SetBottomRadius(widget_t *widget, int32_t v);
widget_t *WG_SetFrameColor(widget_t *widget, const float rgb[3]);
widget_t *WG_SetFrameColorHex(widget_t *widget, const char *text);
// A null colour sets white and turns the background off.
widget_t *WG_SetBackground(widget_t *widget, const float rgb[3]);
widget_t *WG_SetBackgroundHex(widget_t *widget, const char *text);

// ---- off-screen transitions -------------------------------------------------------
void WG_BeginOffscreen(widget_t *widget, r_image_t **previous_target, r_image_t **target);
void WG_CompositeOffscreen(widget_t *widget, r_image_t *previous_target, r_image_t *target);

// ---- hit testing, focus and modal levels --------------------------------------------
widget_t *WG_HitTest(widget_t *widget, int32_t x, int32_t y);
widget_t *WG_GetFocus(void);
// 1 when the keys go to the main window: it is the keyboard target, or the
// target passes the keys it does not take on to it (WG_FLAG_PASSES_KEYS).
int WG_KeysReachWindow(void);
int WG_SetFocus(widget_t *widget, int32_t cause);
void WG_ClearFocus(widget_t *widget, int32_t flags);
#define WG_FOCUS_SILENT 0x1
// Makes the widget the modal root of the lowest free level. With all levels
// taken nothing changes: the push is reported on the console and 0 returned.
int WG_PushModal(widget_t *widget);
void WG_SetFocusScope(widget_t *widget);
void WG_SetFocusSlot(widget_t **slot, widget_t *widget, int32_t cause, int32_t flags);
widget_t *WG_FindByTabIndex(widget_t *widget, int32_t index);
void WG_SendChar(int32_t code_unit);
// 1 when the widget passes the modal test (no level open, inside the highest
// level's root, exempt, or under the title bar).
int WG_PassesModal(widget_t *widget);
int WG_IsHovered(widget_t *widget);
int WG_IsPressed(widget_t *widget);
int WG_IsHoverTarget(widget_t *widget);
int WG_IsPressTarget(widget_t *widget);

// ---- the input queue and pump --------------------------------------------------------
// A zeroed event of that kind, already in the queue; the caller fills it.
wg_event_t *WG_NewInputEvent(int32_t kind);
// Unlinks a queued event the platform has merged away and recycles it.
void WG_FreeInputEvent(wg_event_t *event);
void WG_QueueMouseButton(int32_t code, int32_t x, int32_t y, int32_t device, int32_t wheel_delta);
void WG_QueueHover(int32_t x, int32_t y, int32_t secondary, int32_t tertiary);
void WG_QueuePenMove(const wg_pointer_t *packet);
// A zeroed touch record appended to the touch list, and giving one back.
wg_touch_record_t *WG_NewTouch(void);
void WG_FreeTouch(wg_touch_record_t *touch);
// Orders two wg_touch_point_t by pointer id (for qsort): a touch event's
// points are kept in this order.
int WG_CompareTouchId(const void *a, const void *b);
// Routes every queued event; the platform calls it once a frame.
void WG_PumpInput(void);

// ---- pointer, button, wheel and touch dispatch ------------------------------------------
void WG_UpdateHover(int32_t x, int32_t y);
void WG_ClearHover(void);
void WG_ClearPressed(void);
void WG_DispatchButton(int32_t code, int32_t x, int32_t y, int32_t device, int32_t delta, int32_t target_was_pressed);
void WG_SendPointerDown(const wg_pointer_t *packet, widget_t *widget);
void WG_SendPointerDrag(const wg_pointer_t *packet);
void WG_SendPointerHover(const wg_pointer_t *packet);
void WG_SendPointerUp(void);
// `points` in window coordinates.
void WG_BeginTouch(const wg_touch_t *points, widget_t *widget, int32_t cancel);
void WG_EndTouch(void);
void WG_CancelTouch(widget_t *widget);
// The last pointer packet relative to the widget's content origin, in one
// static record that the next call overwrites.
const wg_pointer_t *WG_GetPointer(widget_t *widget);

#include "corvella/widgets/i_public.h"
