// The colour panel: the disc, square and wheel pickers, the root list of
// ways to pick a colour, its sub-pages, and the compare colour they share.
// The records are here so that the sibling colour pages and tests can reach
// them the way the pages' own controls do.
#pragma once

#include <stdint.h>

#include "corvella/app/com_public.h"
#include "corvella/shell/ui_panel.h"

// The colour panel's commands: the root page's and its sub-pages'.
enum {
    COLOR_CMD_LEAVE = 1001,  // root: a row; sub-pages: the panel's leave notice
    COLOR_CMD_DONE = 1002,
    COLOR_CMD_BACK = 1003,
    COLOR_CMD_PICKER = 1004,
    COLOR_CMD_ERASER = 1005,
    COLOR_CMD_BLUR = 1006,
};

// What the slider pages' footer sends its page.
enum {
    COLOR_FOOTER_COPY = 1001,
    COLOR_FOOTER_FIELD = 1002,
    COLOR_FOOTER_PICKER = 1003,
    COLOR_FOOTER_ENTER = 1004,
    COLOR_FOOTER_FIELD_GONE = 1005,
};

// ---- the compare colour ------------------------------------------------------------------------

// The first press of a capture keeps the colour of that moment; later
// presses keep it.
void UI_CaptureCompareColor(void);

// ---- the pickers -------------------------------------------------------------------------------

// Sizes at 96 dpi, scaled like every interface metric.
#define COLOR_DISK_SIZE 228
#define COLOR_DISK_INSET 8
#define COLOR_DISK_GRAB 8
#define COLOR_SQUARE_INSET 8
#define COLOR_SQUARE_GRAB 12
#define COLOR_SQUARE_HEIGHT 200
#define COLOR_WHEEL_SIZE 228
#define COLOR_WHEEL_MARGIN 10
#define COLOR_WHEEL_RING 17

struct color_disk_t {
    widget_t *widget;
    int32_t *changed;
    float *x, *y;  // a point of the unit disc, y downwards
    float gamma;
    int32_t grab_dx, grab_dy;
};

struct color_square_t {
    widget_t *widget;
    int32_t grab_dx, grab_dy;
    int32_t mode;
    float *hue, *saturation, *lightness;  // bound HSL
    float last_saturation, last_lightness;
    float press_x, press_y;
    float pos_x, pos_y;  // x = HSV saturation, y = 1 - HSV value
};

enum { WHEEL_DRAG_RING = 0, WHEEL_DRAG_TRIANGLE = 1, WHEEL_DRAG_NOTHING = 2 };

struct color_wheel_t {
    int32_t drag;  // WHEEL_DRAG_*
    float hue_offset;
    float x_offset, lightness_offset;
};

int32_t UI_ColorDiskProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ColorSquareProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ColorWheelProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// Mask tests in 0..1 across the mask: 1 inside.
int32_t UI_InsideColorDisk(float u, float v);
int32_t UI_InsideWheelFill(float u, float v);
int32_t UI_InsideWheelRing(float u, float v);
int32_t UI_InsideWheelTriangle(float u, float v);

// A hue in 0..360 from an angle in degrees, in steps of 2^20 a turn, so a
// negative angle or one past a turn wraps round.
float UI_HueFromAngle(float degrees);
// The inner radius of the hue ring in wheel units (the outer edge is 1).
float UI_WheelRingInner(void);
// A point of the wheel (-1..1) in the triangle's frame: tx from the left
// side to the pure-hue corner, tl from the black corner to the white one.
void UI_WheelTriangleCoords(float x, float y, float *tx, float *tl);
// The triangle's corners in wheel units: 0 black, 1 pure hue, 2 white.
void UI_WheelTriangleCorner(int32_t corner, float out[2]);
// HSL saturation of a triangle point (0 where the triangle has no width).
float UI_WheelSaturation(float tx, float tl);
// The pen on the wheel at (x, y) in wheel units; these change the current
// paint colour. A press returns 0 when it is ignored.
int32_t UI_ColorWheelPress(color_wheel_t *wheel, float x, float y);
void UI_ColorWheelDrag(color_wheel_t *wheel, float x, float y);
// The square at (x, y) 0..1 of its field; `lock` holds the axis of the
// smaller movement since the press.
void UI_ColorSquareSet(color_square_t *square, float x, float y, int32_t lock);
// Follows a colour changed elsewhere.
void UI_ColorSquareFollow(color_square_t *square);
// The disc's value for a pointer at (px, py) in the disc widget of width w.
void UI_ColorDiskPoint(float out[2], int32_t px, int32_t py, int32_t w);
// Hue and saturation of a point of the unit disc, as RGB at the value.
float *Com_WheelToHueSat(float rgb[3], float x, float y, float value, float gamma);

// ---- the pages ---------------------------------------------------------------------------------

struct color_wheel_page_t {
    page_t *page;
    widget_t *wheel;
    i_icon_t *blur_icon, *eraser_icon, *picker_icon;
    float mode_fade;
};

void UI_BuildColorRootPage(page_t *page, uint32_t direction);
void UI_BuildColorSquarePage(page_t *page, uint32_t direction);
void UI_BuildColorWheelPage(page_t *page, uint32_t direction);
void UI_BuildColorRgbPage(page_t *page, uint32_t direction);
void UI_BuildColorHsvPage(page_t *page, uint32_t direction);
void UI_BuildColorHslPage(page_t *page, uint32_t direction);
int32_t UI_ColorRootProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ColorSquarePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ColorWheelPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// What every colour sub-page does first: the title, "Done" under a ribbon
// segment, the back icon (1003) and the leave notice (1001) that ends the
// compare capture.
void UI_SetupColorSubPage(page_t *page, uint32_t direction, const char16_t *title);
// The commands every colour sub-page shares (1001 leave, 1002 Done, 1003
// back) and the capture on any press; 1 when the message was one of them.
int32_t UI_ColorSubPageMessage(page_t *page, int32_t message);
// A mode's fade toward on (1) or off (0) at 10 a second.
float UI_ColorModeFade(float fade, int32_t on, int32_t ms);
// "Color picker mode", "Eraser mode" or "Blur mode" with the cancel hint,
// over a widget's area of the page.
void UI_PaintColorModeText(widget_t *over, float fade);

// ---- the slider pages and the footer -----------------------------------------------------------

enum { COLOR_MODEL_RGB = 0, COLOR_MODEL_HSV = 1, COLOR_MODEL_HSL = 2 };

struct color_sliders_t {
    page_t *page;
    widget_t *sliders;
    widget_t *footer;
    int32_t model;
    float values[3];
    int32_t edited;
    float mode_fade;
    i_slider_t *slider[3];
};

struct color_footer_t {
    widget_t *widget;
    i_text_t *code;
    i_field_t *field;
    float *colour;  // HSL
    i_text_t *copy;
    i_icon_t *picker;
};

#define COLOR_FOOTER_HEIGHT 36

widget_t *UI_CreateColorFooter(widget_t *parent);
// One frame of a slider page: the page's values and the current colour
// brought together (edited values win).
void UI_ColorSlidersThink(color_sliders_t *record, int32_t ms);
