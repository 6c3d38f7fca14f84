// The settings pages of the pen and mouse buttons and of multi-touch, and
// the page of the document's unit and resolution. Their records are here so
// that tests can drive a page the way its controls do.
#pragma once

#include <stdint.h>

#include "corvella/shell/ui_panel.h"

enum { BUTTONS_CMD_OK = 1005 };

struct button_settings_page_t {
    page_t *page;
    i_list_t *list;
};

enum {
    TOUCH_CMD_ONE_FINGER = 1001,   // a: the choice
    TOUCH_CMD_TWO_FINGERS = 1002,  // a: the choice's row, 1000 + the choice
    TOUCH_CMD_OK = 1003,
};

struct multi_touch_page_t {
    page_t *page;
    i_list_t *list;
    i_row_t *tap_row;
    i_row_t *expose_row;
    i_row_t *resize_row;
};

enum {
    UNIT_RES_CMD_UNIT = 1001,  // a: the unit
    UNIT_RES_CMD_RESOLUTION_UP = 1002,
    UNIT_RES_CMD_RESOLUTION_TYPED = 1003,  // p: the typed text
    UNIT_RES_CMD_RESOLUTION_DOWN = 1004,
};

struct unit_resolution_page_t {
    page_t *page;
    i_list_t *list;
    i_cell_t *resolution_cell;
    int32_t resolution;  // what the field shows
};

#define UI_RESOLUTION_MIN 1
#define UI_RESOLUTION_MAX 9600

void UI_BuildButtonSettingsPage(page_t *page, uint32_t direction);
void UI_BuildMultiTouchPage(page_t *page, uint32_t direction);
void UI_BuildUnitResolutionPage(page_t *page, uint32_t direction);
int32_t UI_ButtonSettingsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_MultiTouchPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_UnitResolutionPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// The steppers' next resolution up and down from r, within 1..9600.
int32_t UI_ResolutionUp(int32_t r);
int32_t UI_ResolutionDown(int32_t r);
// The document's resolution as one undoable change under the key
// "resolution", like the unit's (UI_ChangeCanvasUnit); it also
// becomes the resolution offered to new documents.
int32_t UI_ChangeCanvasResolution(int32_t resolution);
