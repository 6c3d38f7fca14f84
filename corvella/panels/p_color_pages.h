// The colour history page, the paint bucket's options page and the swatches
// page with its palette file. Their records are here so that tests can drive
// a page the way its controls do.
#pragma once

#include <stdint.h>

#include "corvella/shell/ui_panel.h"

// The commands a colour sub-page shares: Done closes its panel, Back goes
// back to the colour panel's list of pages.
enum { COLOR_SUB_CMD_DONE = 1001, COLOR_SUB_CMD_BACK = 1002 };
void UI_ColorSubPageCommand(page_t *page, int32_t command);

// ---- colour history -------------------------------------------------------------------------

struct color_history_page_t {
    page_t *page;
    widget_t *widget;
    i_list_t *list;
};

void UI_BuildColorHistoryPage(page_t *page, uint32_t direction);
int32_t UI_ColorHistoryPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Brings the rows in line with the colour history: newest first, a row per
// entry kept by its serial, rows of entries that left removed.
void UI_RefreshColorHistory(color_history_page_t *record, int32_t animate);

// ---- bucket options -------------------------------------------------------------------------

struct bucket_options_page_t {
    page_t *page;
    i_list_t *list;
    i_cell_t *spread_cell;
    i_cell_t *blur_cell;
};

void UI_BuildBucketOptionsPage(page_t *page, uint32_t direction);
int32_t UI_BucketOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// ---- swatches -------------------------------------------------------------------------------

#define SWATCH_COLUMNS 5
// A palette file above this is refused: a palette is hand-made, and this
// already holds some 300,000 swatches.
#define SWATCHES_FILE_LIMIT (8 * 1024 * 1024)
// Why a palette could not be shown.
enum { SWATCHES_PARSE_FAILED = 0, SWATCHES_READ_FAILED = 1, SWATCHES_TOO_LARGE = 2 };

struct swatch_page_t;

struct swatch_t {
    swatch_t *next, *prev;  // in the page's list, in the order they were made
    swatch_page_t *owner;
    widget_t *widget;
    int32_t kind;    // 0 a colour, 1 the add button (always one, always last)
    int32_t serial;  // renewed when picked; the highest is the most recently used
    int32_t slot;    // 0 top left, five to a row
    int32_t grab_x, grab_y;
    uint32_t press_ms;
    int32_t dragging;  // moved more than 5 pixels since the press
    int32_t moved;     // moved more than 15 pixels: the release is no pick
    float colour[3];   // HSL
    uint8_t rgb[3];    // the colour as the bytes it is written and matched as
    int32_t flying;
    float flow_target, flow;
    float target_x, target_y, x, y;
    float trash_fade;
};

struct swatch_page_t {
    page_t *page;
    widget_t *widget;
    int32_t failed;   // the file could not be read: nothing is written
    int32_t failure;  // SWATCHES_*: why, when it failed
    int32_t error_line;  // the file's line where parsing stopped, 0 when not known
    char16_t error_member[64];  // the member whose value could not be read, or that is missing or wrong
    int32_t changed;  // added, moved, deleted or converted from the old file
    int32_t from_old_file;  // read from "swatches.xsw", which goes once the palette is written
    int64_t created;
    int32_t press_x, press_y;
    int32_t scroll;
    int32_t scroll_start, scroll_pointer;
    int32_t show_bar;
    int32_t height;  // the last page height asked for
    swatch_t swatches;  // the list's sentinel
    int32_t colour_count;
    swatch_t *add_button;
    swatch_t *matching;  // where the check mark goes, found once a frame
};

void UI_BuildSwatchesPage(page_t *page, uint32_t direction);
int32_t UI_SwatchesPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// Loads "swatches.json" (or the older "swatches.xsw") from the Color folder,
// or the default palette when neither exists. 0 when the file is unreadable
// or not a palette; the reason is printed.
int32_t UI_ReadSwatches(swatch_page_t *record);
// Writes the palette to "swatches.json" in the Color folder; a palette read
// from the old "swatches.xsw" deletes that file once the new one is in
// place. 1 when the palette was written.
int32_t UI_WriteSwatches(swatch_page_t *record);
swatch_t *UI_AddSwatch(swatch_page_t *record, int32_t kind, const float hsl[3]);
// The colour swatches, in slot order, into `out` (at most `size`); the count.
int32_t UI_SwatchesInOrder(swatch_page_t *record, swatch_t **out, int32_t size);
// The colour swatch that the check mark sits on, or null.
swatch_t *UI_MatchingSwatch(swatch_page_t *record);
// Seconds since 1970 for "created" and "modified"; tests put their own in place.
extern int64_t (*ui_swatch_time)(void);
