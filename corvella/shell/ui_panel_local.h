// What the panel framework's modules share among themselves.
#pragma once

#include "corvella/shell/ui_panel.h"
#include "corvella/shell/ui_local.h"

// Finds the ribbon label segment that carries a panel id, with its
// horizontal centre and bottom edge in window pixels; null when none does.
// The ribbon fills it when it is built; until then panels open centred.
typedef void *(*ui_segment_finder_t)(int32_t id, int32_t *x, int32_t *y);
extern ui_segment_finder_t ui_find_panel_segment;

int32_t UI_PanelLeft(const panel_t *panel);
int32_t UI_PanelTop(const panel_t *panel);
void UI_PlacePanel(panel_t *panel, int32_t left, int32_t top);
// Starts (or retargets) an edge animation of a widget, keeping the edge's mode.
void UI_AnimateEdge(widget_t *widget, int32_t edge, wg_easing_t ease, float rate, int32_t target);
void UI_UnlinkPanel(panel_t *panel);
// Stores the panel's current page path under its settings key, if it has one.
void UI_StorePanelPath(panel_t *panel);
int32_t UI_PanelHeightFor(const panel_t *panel, int32_t page_height);
// Gives a panel the footer band when it has none: the content ends above
// it and the panel grows by it, so that what goes into the footer never
// lies over the page.
void UI_GivePanelFooter(panel_t *panel);
// Widens the panel when its title, as it stands now, is too long for it.
void UI_FitPanelTitle(panel_t *panel, int32_t animate);
// A page slot: a container with a 1-pixel top frame band.
widget_t *UI_CreateSlot(widget_t *parent);
// Places the two slots of a two-slot container for the slide's progress;
// frees the old page once it settles. 1 while the slide runs.
int32_t UI_SlideSlots(widget_t *slot[2], page_t *page[2], int32_t current, int32_t *direction, float *progress,
                      float rate, int32_t ms, int32_t width);

// Frees both page records of a panel or mount that is being destroyed: the
// page widgets, its descendants, are already gone and are not touched.
void UI_DropPages(page_t *pages[2]);
