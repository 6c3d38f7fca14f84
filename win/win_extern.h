// What the platform's window side calls of its neighbours that are not in
// this tree yet: the widget toolkit, the renderer, the application core, the
// shell, the pages and the frame loop. The declarations carry the names and
// arguments those modules export; until they land, only test programs define
// them (tests/platform/fake_neighbours.cpp). When a neighbour lands, its
// block here becomes an include of its public header.
#pragma once

#include <stdint.h>

// ---- widget toolkit (corvella/widgets/wg_public.h) ----------------------------

struct widget_t;
typedef int32_t (*wg_proc_t)(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

enum {
    MSG_KEY = 2,
    MSG_IME_START = 3,
    MSG_IME_COMPOSE = 4,
    MSG_IME_RESULT = 5,
    MSG_CHAR = 6,
    MSG_HITTEST_FRAME = 36,
    MSG_DESTROY = 50,
    MSG_GET_CURSOR = 57,
    MSG_APP_UNDO = 77,
    MSG_APP_REDO = 78,
    MSG_APP_CUT = 79,
    MSG_APP_COPY = 80,
    MSG_APP_PASTE = 81,
    MSG_APP_HELP = 82,
    MSG_DROP_FILE = 83,
};

enum {
    WG_EV_BUTTON = 1,
    WG_EV_TOUCH_BEGIN = 2,
    WG_EV_TOUCH_MOVE = 3,
    WG_EV_TOUCH_END = 4,
    WG_EV_POINTER_DOWN = 5,
    WG_EV_POINTER_MOVE = 6,
    WG_EV_HOVER = 7,
    WG_EV_POINTER_UP = 8,
    WG_EV_PEN_DOWN = 9,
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

#define WG_MODAL_LEVELS 4
#define WG_MAX_TOUCH 10

// The pointer sample (44 bytes).
struct wg_pointer_t {
    float x;
    float y;
    float pressure;
    float tangent_pressure;
    float tilt_x;
    float tilt_y;
    float tilt_z;
    float rotation;
    int32_t time;
    int32_t device;  // 1 pen, 2 mouse, 3 touch
    int32_t flags;   // 1 contact, 2 eraser, 4 secondary, 8 tertiary, 0x10 mouse or touch
};

struct wg_touch_point_t {
    int32_t x;
    int32_t y;
    int32_t id;
};

// The queued input event (152 bytes).
struct wg_event_t {
    wg_event_t *next;
    wg_event_t *prev;
    int32_t kind;
    int32_t deferrals;
    union {
        struct {
            int32_t wheel_delta;
            int32_t target_pressed;
            int32_t device;
            int32_t code;
            int32_t x;
            int32_t y;
        } button;
        struct {
            int32_t frame;
            int32_t count;
            wg_touch_point_t points[WG_MAX_TOUCH];
        } touch;
        struct {
            int32_t x;
            int32_t y;
            int32_t secondary;
            int32_t tertiary;
        } mouse;
        wg_pointer_t pen;
        uint8_t payload[128];
    };
};

// A finger that is down, kept by the platform's touch code.
struct wg_touch_t {
    wg_touch_t *next;
    wg_touch_t *prev;
    int32_t x;
    int32_t y;
    int32_t id;
};

// The toolkit state fields the platform reads and writes (named as in the
// toolkit's wg_state_t).
struct wg_state_t {
    widget_t *root;
    widget_t *modal_root[WG_MODAL_LEVELS];
    widget_t *touch_capture;
    widget_t *pointer_capture;
    widget_t *cursor_widget;
    wg_pointer_t last_pointer;
};
extern wg_state_t wg;

widget_t *WG_Create(widget_t *parent, const char *tag);
int32_t WG_DefaultProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Installs a widget's handler (the toolkit's widget_t: widget->handler).
void WG_SetProc(widget_t *widget, wg_proc_t proc);
void WG_Destroy(widget_t *widget);
int32_t WG_Send(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
widget_t *WG_GetFocus(void);
void WG_SendChar(int32_t unit);
widget_t *WG_HitTest(widget_t *widget, int32_t x, int32_t y);
void WG_SetRight(widget_t *widget, int32_t mode, int32_t value);
void WG_SetBottom(widget_t *widget, int32_t mode, int32_t value);
// The window position of the widget's content origin.
int32_t WG_GetContentX(widget_t *widget);
int32_t WG_GetContentY(widget_t *widget);
void WG_ClearPressed(void);
void I_CloseMenus(void);

wg_event_t *WG_NewInputEvent(int32_t kind);
void WG_QueueMouseButton(int32_t code, int32_t x, int32_t y, int32_t device, int32_t wheel_delta);
void WG_QueueHover(int32_t x, int32_t y, int32_t secondary, int32_t tertiary);
void WG_QueuePenMove(const wg_pointer_t *packet);
// The queue's head node: its next is the newest event, its previous the oldest.
extern wg_event_t wg_input_queue;
// Unlinks an event and gives it back to the event pool.
void WG_FreeInputEvent(wg_event_t *event);
wg_touch_t *WG_NewTouch(void);
// The list of fingers that are down (head node), and giving one back.
extern wg_touch_t wg_touch_list;
void WG_FreeTouch(wg_touch_t *touch);

// Interface metrics: sizes at 96 dpi, scaled once at start
// (corvella/widgets/metric.h).
int32_t Metric_Scale(int32_t value, int32_t level);
// Scales every metric of the table for the level, once per process.
int Metric_ScaleTable(int32_t level);
// The ribbon labels' metric (the shell's): 64, or 68 for German and Japanese.
extern int32_t metric_ribbon_label;

// ---- renderer (corvella/render/r_public.h) ----------------------------------------

#if __has_include("corvella/render/r_public.h")
#include "corvella/render/r_public.h"
#else
// 1 when the renderer runs on the window.
int R_Init(int32_t width, int32_t height, void *window);
void R_Shutdown(void);
void R_Resize(int32_t width, int32_t height);
// The client size the renderer draws for.
extern int32_t r_window_width;
extern int32_t r_window_height;
#endif

// ---- application core (corvella/app/com_public.h, corvella/app/host.h) --------

void Com_RunAction(int32_t id);
void Com_InvalidatePanels(void);

// The settings of the registry that this layer reads and writes.
struct host_values_t {
    int32_t corvella_window_x;
    int32_t corvella_window_y;
    int32_t corvella_window_w;
    int32_t corvella_window_h;
    int32_t corvella_window_maximized;
    int32_t stylus_mapping;
    int32_t mouse_mode;
};
extern host_values_t host_values;

// ---- shell and pages -------------------------------------------------------------

void UI_ShowNotice(const char16_t *title, const char16_t *second_line, int32_t duration, int32_t flags);

struct dictionary_entry_t {
    int32_t language;
    const char16_t *text;
};
struct dictionary_t {
    const char16_t **text;  // the text variable; null ends the table
    dictionary_entry_t entries[5];
};
extern const dictionary_t dictionary_list[];

// ---- frame loop -----------------------------------------------------------------

extern int32_t win_frame_count;
struct win_quit_t {
    int32_t quit;
    char text[1024];
};
extern win_quit_t win_quit;
void Win_Paint(int32_t force);
