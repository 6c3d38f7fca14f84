// The two rulers that frame the main view's free canvas area: a scale of the
// document coordinate along each edge that follows the camera (rotation
// included), a label per guide crossing the edge, and a corner box with the
// trash can that guides are dropped on. Guides are made, moved, snapped and
// deleted on them (ui_ruler_guide.cpp). Main thread only.
#pragma once

#include <stdint.h>

struct widget_t;
struct view_t;
struct guide_t;
struct snapshot_t;
struct balloon_t;
struct i_icon_t;

enum { RULER_RIGHT = 1, RULER_BOTTOM = 4 };

#define RULER_MAX_LABELS 1024
#define RULER_LABEL_TEXT 32
#define RULER_BALLOON_TEXT 128

// The ruler's guide balloon id (the other ids belong to other owners).
#define RULER_BALLOON_ID 5

// Menu commands the ruler's guide menu sends back (a = the guide id).
#define RULER_SNAP_GUIDE 1001
#define RULER_DELETE_GUIDE 1002

struct ruler_label_t {
    int32_t guide_id;
    double pos;   // along the ruler
    double x, y;  // where the guide crosses the ruler's edge, ruler coordinates
    char16_t text[RULER_LABEL_TEXT];
    int32_t text_width;
    int32_t shown;  // 0 when it would cover a neighbour's label or lie under one
};

struct ruler_t {
    widget_t *widget;
    widget_t *corner;
    i_icon_t *resize_icon;  // right ruler only
    i_icon_t *trash_icon;
    int32_t kind;
    balloon_t *balloon;
    int32_t grab_dx, grab_dy;
    int32_t held_guide;
    int32_t press_x, press_y;
    ruler_label_t labels[RULER_MAX_LABELS];
    int32_t label_count;
};

extern ruler_t *ruler_bottom;
extern ruler_t *ruler_right;
extern float ruler_trash_fade;
extern int32_t ruler_delete_armed;
extern int32_t ruler_created_guide;

widget_t *UI_CreateVerticalRuler(widget_t *parent);
widget_t *UI_CreateHorizontalRuler(widget_t *parent);
int32_t UI_RulerProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_RulerCornerProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Forgets the rulers (the tree is going).
void UI_ForgetRulers(void);

// The scale step in canvas pixels (0 when none fits) and its number format;
// finer 0 for numbered ticks, 2 for minor ticks.
float UI_RulerTickStep(view_t *view, int32_t finer, const char16_t **format);
// The ruler's edge as a segment in canvas coordinates; 0 for an unknown kind.
int32_t UI_RulerCanvasSpan(ruler_t *ruler, view_t *view, double p0[2], double p1[2]);
void UI_DrawRulerTicksX(ruler_t *ruler, view_t *view, int32_t numbered);
void UI_DrawRulerTicksY(ruler_t *ruler, view_t *view, int32_t numbered);
void UI_DrawRulerMark(ruler_t *ruler, int32_t type, int32_t pos, float alpha, const char16_t *text);
void UI_DrawGuideLabelH(int32_t start, int32_t length, const float color[3]);
void UI_DrawGuideLabelV(int32_t start, int32_t length, const float color[3]);
void UI_BuildRulerLabels(ruler_t *ruler);
// The ruler's ticks, numbers and guide labels, clipped to its content.
void UI_PaintRuler(ruler_t *ruler);
int UI_CompareRulerLabels(const ruler_t *ruler, const ruler_label_t *a, const ruler_label_t *b);
// The guide's position from the frame's corner in the document's unit, with
// the unit's short name when asked, cut to the capacity.
char16_t *UI_GuideText(const guide_t *guide, int32_t with_unit, char16_t *buffer, int32_t capacity);
void UI_StripNegativeZero(char16_t *text);
// The ruler's content origin relative to the main view's content origin.
void UI_RulerOrigin(ruler_t *ruler, int32_t *ox, int32_t *oy);
// The alpha of the scale for a camera rotation, and whether the x or the y
// coordinate lines show on that ruler kind.
float UI_RulerScaleAlpha(float rotation, int32_t kind, int32_t y_lines, int32_t *shown);

// ---- guide editing ---------------------------------------------------------------------

// The guide of the current snapshot (or of that snapshot) with that id, or null.
guide_t *UI_FindGuide(int32_t id);
guide_t *UI_GuideIn(snapshot_t *snapshot, int32_t id);
int32_t UI_RulerHitLabel(ruler_t *ruler, int32_t x, int32_t y, int32_t *dx, int32_t *dy);
int32_t UI_RulerOverTrash(ruler_t *ruler);
void UI_UpdateGuideBalloon(ruler_t *ruler, int32_t x, int32_t y);
// The value rounded for the snap entry, written as text into the buffer
// (or a scratch buffer); 0 for an unknown unit.
double UI_RoundGuideValue(int32_t unit, double value, char16_t *buffer, int32_t capacity);
// A dragged guide's canvas coordinate rounded to what its label shows.
double UI_RoundGuideDrag(double position);
// The menu commands.
void UI_SnapGuide(int32_t id);
void UI_DeleteGuide(int32_t id);
