// The new-file pages: the size, unit, resolution and background of a new
// document of fixed size, started in a process of its own.
#pragma once

#include <stdint.h>

#include "corvella/shell/ui_panel.h"
#include "corvella/widgets/i_public.h"

// The new file page's commands.
enum {
    NEW_FILE_CMD_PRESET = 1001,
    NEW_FILE_CMD_UNIT = 1002,
    NEW_FILE_CMD_WIDTH = 1003,
    NEW_FILE_CMD_HEIGHT = 1004,
    NEW_FILE_CMD_RESOLUTION = 1005,
    NEW_FILE_CMD_SWAP = 1006,
    NEW_FILE_CMD_BACKGROUND = 1007,
    NEW_FILE_CMD_CREATE = 1008,
};

// Its background page's commands.
enum {
    NEW_FILE_BG_CMD_DONE = 1001,
    NEW_FILE_BG_CMD_BACK = 1002,
    NEW_FILE_BG_CMD_HEX = 1003,
    NEW_FILE_BG_CMD_HEX_COMMIT = 1004,
    NEW_FILE_BG_CMD_HEX_LOST = 1005,
};

// Preset ids of the "/new-file/" combo.
enum {
    NEW_FILE_CUSTOM = 0,
    NEW_FILE_CURRENT = 1,
    NEW_FILE_A4 = 2,
    NEW_FILE_A3 = 3,
    NEW_FILE_LETTER = 4,
    NEW_FILE_LEGAL = 5,
    NEW_FILE_TABLOID = 6,
};

struct new_file_page_t {
    page_t *page;
    widget_t *widget;
    i_list_t *list;
    i_field_t *width_field, *height_field, *resolution_field;
    widget_t *swatch;
    int32_t preset;
    int32_t unit;
    int32_t previous_unit;
};

struct new_file_background_page_t {
    page_t *page;
    widget_t *sliders;
    i_text_t *hex_label;
    i_field_t *hex_field;
    int32_t checkbox_y;
    float fade;
};

// The printf format of a size in a unit: the plain one for showing a stored
// size, the precise one after a conversion.
const char16_t *UI_NewFileUnitFormat(int32_t unit, int32_t precise);
// A size in a unit as whole pixels at the resolution, rounded, at least 1
// and never more than a document can hold.
int32_t UI_NewFilePixels(double value, int32_t unit, int32_t resolution);
// A typed size ("," counts as the decimal point); 0 when it holds no number.
double UI_NewFileNumber(const char16_t *text);
// Rewrites a committed size in place: at least 1, whole pixels, and in the
// other units as many decimals as the unit's precise format keeps, without
// trailing zeros (8.5 inches stays 8.5).
void UI_NewFileCommitSize(char16_t *text, int32_t capacity, int32_t unit);

void UI_BuildNewFilePage(page_t *page, uint32_t direction);
void UI_BuildNewFileBackgroundPage(page_t *page, uint32_t direction);
int32_t UI_NewFilePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_NewFileBackgroundPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// The cloud-folder warning and the performance page.

// A performance page's record, also a node of the list of open ones.
struct performance_page_t {
    page_t *page;
    performance_page_t *next, *prev;
    i_row_t *fps_row, *cpu_row, *mem_row, *engine_row, *database_row;
};

void UI_BuildCloudWarningPage(page_t *page, uint32_t direction);
void UI_BuildPerformancePage(page_t *page, uint32_t direction);
enum { CLOUD_WARNING_CMD_CHOOSE_FOLDER = 1001, CLOUD_WARNING_CMD_TAKE_RISK = 1002 };
int32_t UI_CloudWarningPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_PerformancePageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Writes the value texts of every open performance page; the frame loop
// calls it after the engine's frame.
void UI_WritePerformancePages(void);
