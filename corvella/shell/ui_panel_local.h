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
// 1 when a modal panel other than `panel` is up (not on its way out): among
// the panels opened after it only (`newer_only`), or among all of them.
int32_t UI_OtherModalUp(const panel_t *panel, int32_t newer_only);
// Stores the panel's current page path under its settings key, if it has one.
void UI_StorePanelPath(panel_t *panel);
// The most height a panel can show in the window: from the highest its top
// may go (under its opener, that opener's bottom) to the window's bottom,
// never less than a title, a footer and a row.
int32_t UI_PanelRoom(const panel_t *panel);
// A panel that has just grown rises as far as the highest its top may go
// so that it shows whole in the window, its top easing with its height
// (`ease` null: at once). One hung under its opener stays there.
void UI_RisePanelIntoWindow(panel_t *panel, wg_easing_t ease, float rate);
// Cuts a panel to the room the window leaves it, or gives it its whole
// page's height back; a cut panel scrolls its page. Run by every think and
// whenever the page's height changes.
void UI_FitPanel(panel_t *panel);
// The panel widget's width for a page width: the page, the frame and, while
// the page scrolls, the scroll bar beside it.
int32_t UI_PanelWidthFor(const panel_t *panel, int32_t page_width);
// Whether the page scrolls now that the panel has its height, and the page
// slots, the scroll bar and the scroll position that follow from it.
void UI_LayOutPanelScroll(panel_t *panel);
// The scroll bar beside a cut panel's page, hidden until the page scrolls.
widget_t *UI_CreatePanelScrollBar(panel_t *panel);
// Up, Down, Page Up and Page Down, and the wheel, on a cut panel: 1 when
// they scrolled its page (the wheel only when no scroller inside took it).
int32_t UI_PanelScrollKey(panel_t *panel, int32_t key, int32_t state);
int32_t UI_PanelScrollWheel(panel_t *panel, int32_t delta);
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

// The keys a panel answers (Return, Escape, Up and Down); 1 when it took
// the key. A panel that is not modal takes the window's keyboard focus when
// it opens, and holds it until a press elsewhere.
int32_t UI_PanelKey(panel_t *panel, int32_t key, int32_t state);
void UI_PanelTakeKeys(panel_t *panel);
int32_t UI_PanelHoldsKeys(const panel_t *panel);
