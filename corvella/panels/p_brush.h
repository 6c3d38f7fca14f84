// The brush pages: the options panel of the active brush (a try-out strip
// over a mount that shows the parameter sliders or one of the option
// sub-pages) and the brush list. Their records are here so that tests can
// drive a page the way its controls do.
#pragma once

#include <stdint.h>

#include "brush/br_brush.h"
#include "corvella/shell/ui_panel.h"

// ---- the options panel --------------------------------------------------------------------

enum {
    BRUSH_OPTIONS_CMD_DONE = 1001,
    BRUSH_OPTIONS_CMD_MENU = 1002,  // p: the widget the menu hangs from
    BRUSH_OPTIONS_CMD_SIZE_PAGE = 1003,  // to BRUSH_OPTIONS_CMD_STABILIZER_PAGE in this order
    BRUSH_OPTIONS_CMD_FLOW_PAGE = 1004,
    BRUSH_OPTIONS_CMD_OPACITY_PAGE = 1005,
    BRUSH_OPTIONS_CMD_INTERIOR_PAGE = 1006,
    BRUSH_OPTIONS_CMD_TEXTURE_PAGE = 1007,
    BRUSH_OPTIONS_CMD_STABILIZER_PAGE = 1008,
    BRUSH_OPTIONS_CMD_HEIGHT = MOUNT_CMD_HEIGHT,
};

struct brush_options_page_t {
    page_t *page;
    widget_t *scratchpad;
    mount_t *mount;
    int32_t brush_serial;  // of the active brush when the title was last set
};

// Where the options page's mount opens next: the sub-page the user left
// it on. Lives for the run only.
extern char ui_options_mount_path[PAGE_PATH_SIZE];

// A slider label's double click: on to that parameter's page.
enum {
    PARAMETERS_CMD_SIZE = 1001,  // to PARAMETERS_CMD_TEXTURE in this order
    PARAMETERS_CMD_FLOW = 1002,
    PARAMETERS_CMD_OPACITY = 1003,
    PARAMETERS_CMD_INTERIOR = 1004,
    PARAMETERS_CMD_TEXTURE = 1005,
};

struct parameters_page_t {
    page_t *page;
    i_slider_t *sliders[BR_PARAM_COUNT];  // only the parameters with a slider on this page
    int32_t shown[BR_PARAM_COUNT];
    int32_t height;  // last reported
};

// The scratchpad slot that tries out the active brush: paint, eraser, else
// smudge (BRUSH_SLOT_).
int32_t UI_ActiveBrushSlot(void);
// 1 when the parameter's slider is shown for the active brush: exposed, or
// smudge and blur while Ctrl and Alt are held.
int32_t UI_IsParameterShown(int32_t index);
// 1 when the mount shows that page (paths compared without regard to case).
int32_t UI_MountShows(const mount_t *mount, const char *path);

// ---- the brush list -----------------------------------------------------------------------

enum {
    BRUSH_LIST_CMD_CHOOSE = 1001,  // a: the row's brush serial
    BRUSH_LIST_CMD_BACK = 1003,
    BRUSH_LIST_CMD_DONE = 1004,
};

struct brush_list_page_t {
    page_t *page;
    brush_t **slot;  // the slot whose brush is highlighted
    i_list_t *list;
    int32_t tool;  // the tool a choice selects
};

// Hovering a row this long opens the try-out bubble.
#define BRUSH_BUBBLE_DELAY 650

// 1 when the entry's path lies directly under the page's path: it begins
// with it (case ignored) and the rest is one name, without a further "/".
int32_t UI_IsBrushListed(const char *entry_path, const char *page_path);

// ---- builders and handlers ----------------------------------------------------------------

void UI_BuildBrushOptionsPage(page_t *page, uint32_t direction);
void UI_BuildParametersPage(page_t *page, uint32_t direction);
void UI_BuildBrushListPage(page_t *page, uint32_t direction);
int32_t UI_BrushOptionsPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_ParametersPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_BrushListPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
