// The brush's own pages: the pressure pages of size, opacity, flow and
// interior, the stabilizer and texture pages, the option pages of the
// selection tools, the magic wand and the picker, resetting every brush, and
// the developer pages that show the brush engine's textures, a scanned dab
// and the smudge pick-up. Their records are here so that tests can drive a
// page the way its controls do.
#pragma once

#include <stdint.h>

#include "corvella/shell/ui_panel.h"

struct brush_t;

// ---- pressure, stabilizer and texture ----------------------------------------------------------

// The four pressure pages, in the order of their table.
enum { PRESSURE_SIZE = 0, PRESSURE_OPACITY = 1, PRESSURE_FLOW = 2, PRESSURE_INTERIOR = 3, PRESSURE_KINDS = 4 };

// Every page here goes back to the parameters with BRUSH_SUB_CMD_BACK.
enum { BRUSH_SUB_CMD_BACK = 1001, PRESSURE_CMD_DONE = 1002 };
enum { STABILIZER_CMD_PLUS = 1002, STABILIZER_CMD_MINUS = 1003, STABILIZER_CMD_TYPED = 1004 };

struct pressure_page_t {
    page_t *page;
    int32_t kind;  // PRESSURE_*
    i_graph_t *graph;
    i_slider_t *value;
    i_slider_t *minimum;
    i_slider_t *firmness;
    i_checkbox_t *checkbox;
};

struct stabilizer_page_t {
    page_t *page;
    i_row_t *stabilize_row;
    i_row_t *use_row;
    i_cell_t *value_cell;
};

struct texture_page_t {
    page_t *page;
    i_slider_t *flow;
    i_slider_t *texture;
    i_slider_t *dampen;
    i_slider_t *scale;
};

#define BRUSH_STABILIZER_MAX 10

// A slider stacked at `cursor` across its parent, bound to the float at
// `offset` in the record `binding` points at (the record read at every use);
// a null binding leaves the slider its own value.
// Stands in a slider table for the unit after a brush size: the slider
// shows " px" in the interface language, the word the ribbon writes.
extern const char16_t UI_SUFFIX_PIXELS[];
// What a slider shows after its number for a table's suffix.
const char16_t *UI_SliderSuffix(const char16_t *suffix);

i_slider_t *UI_BoundSlider(widget_t *parent, int32_t *cursor, const char16_t *label, void **binding, int32_t offset,
                           float minimum, float maximum, const char16_t *format, const char16_t *suffix, float scale,
                           int32_t flags);

void UI_BuildSizePage(page_t *page, uint32_t direction);
void UI_BuildOpacityPage(page_t *page, uint32_t direction);
void UI_BuildFlowPage(page_t *page, uint32_t direction);
void UI_BuildInteriorPage(page_t *page, uint32_t direction);
void UI_BuildStabilizerPage(page_t *page, uint32_t direction);
void UI_BuildTexturePage(page_t *page, uint32_t direction);
int32_t UI_SizePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_OpacityPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_FlowPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_InteriorPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_StabilizerPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_TexturePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- tool options and brush reset -------------------------------------------------------------

struct lasso_options_page_t {
    page_t *page;
    i_row_t *deselect_row;
};

struct magic_options_page_t {
    page_t *page;
};

struct picker_options_page_t {
    page_t *page;
};

// The rows of "/brush-reset/", by id.
enum {
    BRUSH_RESET_EVERYTHING = 0,
    BRUSH_RESET_PARAMETERS = 1,
    BRUSH_RESET_STABILIZATION = 2,
    BRUSH_RESET_TEXTURES = 3,
};

enum { RESET_CMD_DONE = 1001, RESET_CMD_APPLY = 1002 };  // apply: a is what is reset

struct brush_reset_page_t {
    page_t *page;
    i_list_t *list;
};

void UI_BuildLassoOptionsPage(page_t *page, uint32_t direction);
void UI_BuildMagicOptionsPage(page_t *page, uint32_t direction);
void UI_BuildPickerOptionsPage(page_t *page, uint32_t direction);
void UI_BuildBrushResetPage(page_t *page, uint32_t direction);
int32_t UI_LassoOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_MagicOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_PickerOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_BrushResetPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// 1 while a brush of the list differs from its defaults in what the row resets.
int32_t UI_BrushResetApplies(int32_t row, const brush_t *brush);
// The row's reset applied to one brush.
void UI_ApplyBrushReset(int32_t row, brush_t *brush);

// ---- debug brush pages ------------------------------------------------------------------------

struct debug_texture_page_t {
    page_t *page;
    int32_t grain;  // 0 the deckle, 1 the grain
};

struct debug_scan_page_t {
    page_t *page;
    r_image_t *image;
    float size_x, size_y;
    float angle;
    float fade_1, fade_2;
};

struct debug_smudge_page_t {
    page_t *page;
    r_image_t *picture;
    int32_t shown_width, shown_height;  // the page size last asked for
};

struct debug_render_target_page_t {
    page_t *page;
};

#define DEBUG_SCAN_SIDE 300

void UI_BuildDebugDecklePage(page_t *page, uint32_t direction);
void UI_BuildDebugGrainPage(page_t *page, uint32_t direction);
void UI_BuildDebugScanPage(page_t *page, uint32_t direction);
void UI_BuildDebugSmudgePage(page_t *page, uint32_t direction);
void UI_BuildDebugRenderTargetPage(page_t *page, uint32_t direction);
int32_t UI_DebugDecklePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_DebugGrainPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_DebugScanPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_DebugSmudgePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_DebugRenderTargetPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Scans one dab of the active brush into a 300 x 300 RGBA buffer (coverage
// in all four channels). 0 when there is no active brush.
int32_t UI_ScanDebugDab(uint8_t *rgba, float size_x, float size_y, float angle, float fade_1, float fade_2);
// How many scans the scan pages made since start.
extern int32_t ui_debug_scan_count;
