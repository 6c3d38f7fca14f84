// Test stand-ins for the neighbours of the platform's window side that are
// not in the tree yet (win/win_extern.h): a small widget tree that records
// the messages it receives, the input queue, the renderer's start and
// resize, the application core's actions and settings, the shell's notices,
// a dictionary and the frame loop's counters. This file and its .cpp go
// when the widget toolkit, the renderer and the application core land.
#pragma once

#include <string>
#include <vector>

#include "win/win_extern.h"

// One message a fake widget received.
struct fake_message_t {
    widget_t *widget;
    int32_t message;
    int32_t a;
    int32_t b;
    std::u16string text;  // p as UTF-16 text, for the messages that carry one
};

// A fake widget: a rectangle of the window that answers the frame hit test
// and the cursor query with fixed values.
struct widget_t {
    widget_t *parent;
    std::vector<widget_t *> children;
    wg_proc_t proc;
    int32_t x0, y0, x1, y1;  // window rectangle, x1 and y1 exclusive
    int32_t hit_frame;       // answer to MSG_HITTEST_FRAME
    int32_t cursor_id;       // answer to MSG_GET_CURSOR
    float cursor_angle;      // written into the cursor query
    int32_t destroyed;
};

extern std::vector<fake_message_t> fake_messages;
extern std::vector<int32_t> fake_actions;
extern std::vector<std::u16string> fake_notices;
extern int32_t fake_panel_invalidations;
extern int32_t fake_menu_closes;
extern int32_t fake_pressed_clears;
extern int32_t fake_paints;
extern widget_t *fake_focus;

// Test text variables and the metric that the dictionary and the metric
// table hold.
extern const char16_t *fake_text_hello;
extern const char16_t *fake_text_cancel;
extern int32_t fake_metric_ten;
extern int32_t *metric_table[];

// Clears every record, the queue, the touch list and the toolkit state.
void Fake_Reset(void);
// A child of `parent` covering the rectangle.
widget_t *Fake_AddWidget(widget_t *parent, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
// The queued events, oldest first.
std::vector<wg_event_t> Fake_QueuedEvents(void);
void Fake_ClearQueue(void);
int Fake_TouchCount(void);
// 1 once Metric_ScaleTable has scaled the table.
int Fake_MetricsScaled(void);
