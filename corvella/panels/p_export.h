// The export page and the waiting pages of the tools.
#pragma once

#include <stdint.h>

#include "corvella/shell/ui_panel.h"
#include "corvella/widgets/i_public.h"

// The export page's commands; a field's carries its text in p.
enum {
    EXPORT_CMD_EXPORT = 1001,
    EXPORT_CMD_WIDTH = 1002,
    EXPORT_CMD_HEIGHT = 1003,
    EXPORT_CMD_RESOLUTION = 1004,
    EXPORT_CMD_QUALITY = 1005,
    EXPORT_CMD_PROPORTIONS = 1006,
};

// Extensions of "export_format", indexed by its value: stored values 0 to 4
// keep their meaning, TIFF came later as 5.
#define EXPORT_FORMAT_COUNT 6
#define EXPORT_FORMAT_JPG 1
#define EXPORT_LOCATION_FOLDER 5
extern const char16_t *const ui_export_extensions[EXPORT_FORMAT_COUNT];

// The first numbered file name in `folder` that does not exist yet, named
// after the document ("export" while it is untitled). 0 when every number up
// to 9999 is taken or the path would not fit: nothing is ever overwritten.
int32_t UI_MakeExportPath(char16_t out[261], const char16_t *folder, const char16_t *extension);
// Width from height (and back) with the proportions kept: rounded half up,
// at least 1.
int32_t UI_ExportKeepAspect(int32_t side, float aspect);

// The export page's private record.
struct export_page_t {
    page_t *page;
    widget_t *widget;
    i_list_t *list;
    i_field_t *width_field, *height_field, *resolution_field, *quality_field;
    i_icon_t *lock_icon;
    int32_t resolution;
    int32_t height;
    int32_t height_short;
    int32_t height_full;
    float aspect;
    // The area's size the width, height and aspect were taken from.
    int32_t area_width, area_height;
    int32_t placed;  // the panel stands where it opened (after the build)
};

void UI_BuildExportPage(page_t *page, uint32_t direction);
// Runs the engine for the export's sampling, for at most `milliseconds`, with
// as many reads in flight as the storage thread can answer.
void UI_RunExportSampling(int32_t milliseconds);
int32_t UI_ExportPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

void UI_BuildWaitMagicWandPage(page_t *page, uint32_t direction);
void UI_BuildWaitPaintBucketPage(page_t *page, uint32_t direction);
void UI_BuildWaitSelectAllPage(page_t *page, uint32_t direction);
void UI_BuildWaitClipboardPage(page_t *page, uint32_t direction);
int32_t UI_WaitFloodPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_WaitSelectAllPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
int32_t UI_WaitClipboardPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

