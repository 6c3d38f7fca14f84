// The scratchpad: a small pad on which a brush is tried out with the brush
// engine itself. It shows a default S-shaped stroke, takes a scribble from
// the pen, and renders whatever it shows again when the brush's parameters
// or the zoom change. Its strokes never touch the document. The ribbon's
// try-out balloon, the brush options page and the brush list's bubble
// put one into their widgets through this header.
#pragma once

#include <stdint.h>

struct widget_t;
struct stroke_t;
struct brush_t;
struct brush_params_t;
struct r_image_t;
struct im_q14_t;

#define UI_SCRATCHPAD_SAMPLES 300

// The brush slots a ribbon label, a scratchpad or the options page works on.
// The pixel tool's label has a slot for its line mode only.
enum { BRUSH_SLOT_PAINT = 1, BRUSH_SLOT_PIXEL = 2, BRUSH_SLOT_ERASER = 3, BRUSH_SLOT_SMUDGE = 4 };

struct scratchpad_t {
    widget_t *widget;
    stroke_t *stroke;
    r_image_t *image;
    brush_t *brush;
    brush_params_t *params;
    int32_t slot;  // BRUSH_SLOT_
    im_q14_t *background;
    int32_t width, height;
    int32_t press_x, press_y;
    int32_t press_time;
    int32_t tap;
    int64_t checksum;
    float zoom;
    int32_t default_shown;
    int32_t dirty;
    float throbber_angle;
    float throbber_alpha;
    int32_t sample_count;
    float sample_x[UI_SCRATCHPAD_SAMPLES];
    float sample_y[UI_SCRATCHPAD_SAMPLES];
    float sample_pressure[UI_SCRATCHPAD_SAMPLES];
    float sample_time[UI_SCRATCHPAD_SAMPLES];
};

// A null brush tries out the active one.
widget_t *UI_CreateScratchpad(widget_t *parent, brush_t *brush, int32_t width, int32_t height, int32_t slot);
int32_t UI_ScratchpadProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// The pad's record, or null for another widget.
scratchpad_t *UI_GetScratchpad(widget_t *widget);

int64_t UI_ScratchpadChecksum(scratchpad_t *pad);
void UI_ScratchpadBeginStroke(scratchpad_t *pad);
void UI_ScratchpadAddPoint(scratchpad_t *pad, float x, float y, float pressure, float time);
void UI_ScratchpadDrawDefault(scratchpad_t *pad);
void UI_ScratchpadPreloadTiles(scratchpad_t *pad);
// Renders pending dabs for at most the frame's budget; 1 when the stroke
// has just been completed.
int32_t UI_ScratchpadRenderDabs(scratchpad_t *pad);
void UI_ScratchpadCompose(scratchpad_t *pad);
