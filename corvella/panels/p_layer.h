// The layer pages: the layer list with the details of the selected layer,
// the small live views of single layers, and the background page. Every
// edit goes through the image engine as an undoable change, and every page
// reads the engine's current snapshot again on each think, so undo and
// changes made elsewhere show up by themselves.
#pragma once

#include <stdint.h>

#include "corvella/shell/ui_panel.h"

struct view_t;

// ---- layer thumbnails --------------------------------------------------------------------

// The private data of a thumbnail widget: a canvas view of one layer and
// the layers of its group, framed on their content every think.
struct layer_strip_t {
    view_t *view;
    int32_t layer_id;  // kept for the owner
    int32_t group_id;  // whose layers the view shows
};

widget_t *UI_CreateLayerStrip(widget_t *parent, int32_t layer_id, int32_t group_id);
int32_t UI_LayerStripProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
void UI_RefreshLayerStrip(widget_t *widget);

// ---- layer details -------------------------------------------------------------------------

#define LAYER_DETAILS_HEIGHT 62

struct layer_details_t {
    int32_t layer_id, group_id;
    widget_t *thumbnail;
    float opacity;
    int32_t opacity_changed;
    int32_t blend;
    int32_t blend_changed;
};

// Builds the details of the first selected top-level layer into the slot;
// the slide direction, 3 (down from above) or 4 (up from below).
int32_t UI_BuildLayerDetails(widget_t *slot, widget_t *page_widget);
int32_t UI_LayerDetailsProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
// The widest blend-mode name in the interface font.
int32_t UI_WidestBlendName(void);

// ---- the layer page ---------------------------------------------------------------------------

struct layer_page_t {
    page_t *page;
    widget_t *widget;
    i_list_t *list;
    uint64_t selection_hash;
    int32_t details_slot;
    int32_t slide;  // 0 settled, else 3 or 4
    float slide_progress;
    widget_t *details;  // the clipping container of the two slots
    widget_t *slots[2];
    int32_t rows_in;  // the build has made every row: the scroll can be bound
    int32_t scroll_bound;
    int32_t height;  // the page height last set
    int32_t preview_layer;  // the layer the hover preview (a bubble the page owns) shows last, or 0
    int32_t reveal_selection;  // the selection changed: its row is scrolled into view
};

// The layer page's commands; b is the layer's id where one is named.
enum {
    LAYER_CMD_SELECT = 1001,
    LAYER_CMD_ROW_MENU = 1002,  // right click on a row
    LAYER_CMD_TOGGLE_VISIBLE = 1003,
    LAYER_CMD_BACKGROUND = 1004,  // on to the background page
    LAYER_CMD_MENU = 1005,        // p: the icon the menu hangs from
    LAYER_CMD_RENAME = 1006,
    LAYER_CMD_RENAMED = 1007,  // p: the typed name
    LAYER_CMD_DRAG_DOWN = 1008,
    LAYER_CMD_DRAG_UP = 1009,
    LAYER_CMD_DELETE = 1010,
    LAYER_CMD_HEIGHT = 1011,
};

void UI_BuildLayerPage(page_t *page, uint32_t direction);
int32_t UI_LayerPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);

// The page's edits, each one undoable change of the engine's document.
// Modifier bits as VI_GetModifierKeys: 1 Shift, 2 Ctrl.
void UI_SelectLayer(int32_t id, int32_t modifiers);
void UI_ToggleLayerVisible(int32_t id);
void UI_RenameLayer(int32_t id, const char16_t *text);
void UI_DeleteLayerFromRow(int32_t id);
// A typed name as a layer keeps it: the first line, double quotes turned
// into spaces, at most 63 characters.
void UI_CleanLayerName(char16_t out[64], const char16_t *text);
// The text flags of a layer name: the script decides the font.
uint32_t UI_LayerNameTextFlags(const char16_t *name);

// ---- the background page -----------------------------------------------------------------------

struct background_page_t {
    page_t *page;
    float colour[3];  // hue degrees, saturation, value
    int32_t colour_changed;
    int32_t visibility_changed;
    int32_t transparent;
};

enum {
    BACKGROUND_CMD_BACK = 1001,
    BACKGROUND_CMD_PICK = 1002,  // the colour picker: the background tool
};

void UI_BuildBackgroundPage(page_t *page, uint32_t direction);
int32_t UI_BackgroundPageProc(widget_t *widget, int32_t message, int32_t a, int32_t b, void *p);
